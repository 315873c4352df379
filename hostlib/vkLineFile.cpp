/*
 * Reads, edits and writes files of lines, either name=value lines or lines of space-separated
 * fields. Text comes in through LoadFileBytes, is split into byte lines by ForEachLine, changed
 * with SetValue or DropFstabLines, joined with a line feed after every line and written through
 * ReplaceFileAtomically once checkBound passes. A TFileMark filled by ReadMarked or ReadMarkedText
 * records what the file held, and WriteMarked and DeleteMarked refuse with EFileChanged when the
 * file no longer matches it. CheckRecords tries each TRecordEdit's new text with CheckReplaceable
 * without writing the target, so a caller that runs it before WriteRecords hears of a failure
 * before any file changes.
 */
#include "vkLineFile.h"

#include "vkPaths.h"

#include <QFile>
#include <QUtf8StringView>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

QString reasonOf(int err)
{
    // WriteRecordFile and CheckRecords clear errno first, so a failure that sets none is reported
    // with the text of EIO rather than that of error 0.
    return QString::fromLocal8Bit(std::strerror(err ? err : EIO));
}

EFCreateError createError(const QString &path, int err)
{
    return EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reasonOf(err)));
}

EFOpenError openError(const QString &path, int err)
{
    return EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reasonOf(err)));
}

// A text the reader would refuse is never written: it would lock the file
// for good at the next start.
void checkBound(const QString &path, const QByteArray &text)
{
    // These are the bounds ReadWholeFile applies; with one line feed after each line,
    // CountLineBytes gives the number of lines for lines holding no CR or LF.
    if (text.size() > kMaxWholeFileSize || CountLineBytes(text) > kMaxFileLines)
        throw createError(path, EFBIG);
}

// Raises EFileChanged (or, for a file unreadable before and now, its open
// error) unless Path is still what Mark says.
void checkMark(const QString &path, const TFileMark &mark)
{
    const auto changed = [&] {
        return EFileChanged(QStringLiteral("The file \"%1\" was changed by another program.").arg(path));
    };
    // Absent needs the file still missing; a file that appeared since it was marked counts as
    // changed.
    if (!FileExists(path)) {
        if (mark.State != TFileMark::Absent)
            throw changed();
        return;
    }
    QByteArray now;
    // A file unreadable both when marked and now reports its own open error; one that was read
    // then but fails now counts as changed.
    if (!ReadWholeFile(path, now)) {
        if (mark.State == TFileMark::Unread)
            throw openError(path, errno);
        throw changed();
    }
    if (mark.State != TFileMark::Held || now != mark.Text)
        throw changed();
}

TLines loadRecord(const TRecordEdit &Edit)
{
    // Without MustExist a missing file starts as no lines, so the edit creates it; with it,
    // LoadLineBytes raises the open error.
    return Edit.MustExist || FileExists(Edit.Path) ? LoadLineBytes(Edit.Path) : TLines();
}

QByteArray changedText(const TRecordEdit &Edit)
{
    TLines lines = loadRecord(Edit);
    if (Edit.Change)
        Edit.Change(lines);
    return JoinLineBytes(lines);
}

char FoldAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool SameNameAscii(const QByteArray &line, qsizetype nameLen, const QByteArray &name)
{
    // The name is the bytes before the first "=", untrimmed: "Foo =1" does not match "FOO".
    if (nameLen != name.size())
        return false;
    for (qsizetype i = 0; i < nameLen; ++i)
        if (FoldAscii(line.at(i)) != FoldAscii(name.at(i)))
            return false;
    return true;
}

// The next blank-separated field of Line from From, as CutToken with a
// blank cuts it (empty when none is left); From moves past it.
QByteArrayView NextField(const QByteArray &Line, qsizetype &From)
{
    qsizetype start = From;
    // Only the space character separates; a tab stays inside a field. For "/dev/sda1 /mnt ext4"
    // the first call gives "/dev/sda1" and leaves From at 9, the second gives "/mnt".
    while (start < Line.size() && Line.at(start) == ' ')
        ++start;
    qsizetype stop = Line.indexOf(' ', start);
    if (stop < 0)
        stop = Line.size();
    From = stop;
    return QByteArrayView(Line).sliced(start, stop - start);
}

} // namespace

// ---- loading ----------------------------------------------------------------

QList<QByteArrayView> SplitLineViews(QByteArrayView text)
{
    QList<QByteArrayView> lines;
    ForEachLine(text, [&](qsizetype start, qsizetype length) {
        // The views point into text's bytes and hold only while that array lives unchanged.
        lines << text.sliced(start, length);
        return true;
    });
    return lines;
}

QList<QByteArray> SplitLineBytes(const QByteArray &text)
{
    QList<QByteArray> lines;
    for (const QByteArrayView line : SplitLineViews(text))
        lines << line.toByteArray();
    return lines;
}

qsizetype CountLineBytes(const QByteArray &text)
{
    return ForEachLine(text, [](qsizetype, qsizetype) { return true; });
}

QList<QByteArray> LoadLineBytes(const QString &path, QByteArray *text)
{
    QByteArray bytes = LoadFileBytes(path);
    QList<QByteArray> lines = SplitLineBytes(bytes);
    if (text)
        *text = std::move(bytes);
    return lines;
}

QStringList LoadTextLines(const QString &path)
{
    const QByteArray text = LoadFileBytes(path);
    // A file that is UTF-8 throughout is UTF-8 in every line: checked once.
    const bool utf8 = QUtf8StringView(text).isValidUtf8();
    QStringList lines;
    for (const QByteArrayView line : SplitLineViews(text))
        lines << (utf8 ? QString::fromUtf8(line) : DecodeLocalText(QByteArray::fromRawData(line.data(), line.size())));
    return lines;
}

// ---- writing ----------------------------------------------------------------

int IndexOfName(const TLines &Lines, const QByteArray &Name)
{
    for (int i = 0; i < Lines.size(); ++i) {
        const qsizetype eq = Lines[i].indexOf('=');
        if (eq >= 0 && SameNameAscii(Lines[i], eq, Name))
            return i;
    }
    return -1;
}

QByteArray ValueOf(const TLines &Lines, const QByteArray &Name)
{
    const int i = IndexOfName(Lines, Name);
    return i < 0 ? QByteArray() : Lines[i].mid(Lines[i].indexOf('=') + 1);
}

void SetValue(TLines &Lines, const QByteArray &Name, const QByteArray &Value)
{
    const int i = IndexOfName(Lines, Name);
    if (Value.isEmpty()) {
        if (i >= 0)
            Lines.removeAt(i);
        return;
    }
    // The line takes Name as given: SetValue(Lines, "FOO", "2") on "Foo=1" leaves "FOO=2".
    const QByteArray line = Name + '=' + Value;
    if (i >= 0)
        Lines[i] = line;
    else
        Lines << line;
}

void DropFstabLines(TLines &Lines, const QByteArray &Dev, const QByteArray &MountPoint)
{
    // One pass that keeps what stays: a line is judged once, whatever was
    // deleted before it.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < Lines.size(); ++i) {
        qsizetype at = 0;
        // The second field is read only when the first is not Dev: a line goes when its device or
        // its mount point matches.
        const bool drop = NextField(Lines[i], at) == Dev || NextField(Lines[i], at) == MountPoint;
        if (!drop) {
            if (kept != i)
                Lines[kept] = std::move(Lines[i]);
            ++kept;
        }
    }
    Lines.resize(kept);
}

QByteArray JoinLineBytes(const TLines &Lines)
{
    qsizetype size = 0;
    for (const QByteArray &line : Lines)
        size += line.size() + 1;
    QByteArray text;
    text.reserve(size);
    for (const QByteArray &line : Lines) {
        text += line;
        text += '\n';
    }
    return text;
}

void WriteRecordFile(const QString &Path, const QByteArray &Text)
{
    checkBound(Path, Text);
    errno = 0;
    if (!ReplaceFileAtomically(Path, Text))
        throw createError(Path, errno);
}

QByteArray SaveLineBytes(const QString &Path, const TLines &Lines)
{
    QByteArray text = JoinLineBytes(Lines);
    WriteRecordFile(Path, text);
    return text;
}

const QByteArray &ReadMarkedText(const QString &Path, TFileMark &Mark)
{
    // Reset first, so a read that throws leaves the mark default-constructed rather than holding
    // an older text.
    Mark = TFileMark();
    if (!FileExists(Path)) {
        Mark.State = TFileMark::Absent;
        return Mark.Text;
    }
    Mark.Text = LoadFileBytes(Path);
    Mark.State = TFileMark::Held;
    return Mark.Text;
}

TLines ReadMarked(const QString &Path, TFileMark &Mark)
{
    return SplitLineBytes(ReadMarkedText(Path, Mark));
}

void WriteMarked(const QString &Path, const QByteArray &Text, TFileMark &Mark)
{
    checkMark(Path, Mark);
    WriteRecordFile(Path, Text);
    Mark.State = TFileMark::Held;
    // The mark now matches the new content, so a later WriteMarked with it passes unless another
    // writer changes the file in between.
    Mark.Text = Text;
}

void DeleteMarked(const QString &Path, TFileMark &Mark)
{
    checkMark(Path, Mark);
    // ENOENT is accepted: a file that vanished between the check and the unlink still ends with no
    // file.
    if (::unlink(QFile::encodeName(Path).constData()) != 0 && errno != ENOENT) {
        const int err = errno;
        throw EInOutError(QStringLiteral("Cannot delete file %1. %2").arg(Path, reasonOf(err)));
    }
    Mark = TFileMark();
    Mark.State = TFileMark::Absent;
}

void CheckRecords(const QList<TRecordEdit> &Edits)
{
    for (const TRecordEdit &edit : Edits) {
        // changedText loads and edits the file as WriteRecords will, so the bound and the trial
        // write see the text that would be written now.
        const QByteArray text = changedText(edit);
        checkBound(edit.Path, text);
        errno = 0;
        if (!CheckReplaceable(edit.Path, text))
            throw createError(edit.Path, errno);
    }
}

void WriteRecords(const QList<TRecordEdit> &Edits)
{
    for (const TRecordEdit &edit : Edits) {
        try {
            // Each edit reloads its file and runs Change again; edits are written in order, so
            // those before a failing one stay written.
            WriteRecordFile(edit.Path, changedText(edit));
        } catch (const Exception &e) {
            throw EInOutError(e.Message() + QStringLiteral("\nThe command has run, but \"%1\" was not changed.")
                                                .arg(edit.Path));
        }
    }
}
