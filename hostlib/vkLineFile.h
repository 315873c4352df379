#pragma once
// Line files read and written as lines of bytes: the loading of a file as
// its lines, the one writer of the files the programs rewrite (bond.conf in
// the console; modules.conf, md.conf, mount.conf and /etc/fstab in the
// tool), and the tool's key=value files (md.conf, mount.conf) as whole lists
// of lines, edited by key, with its one edit of /etc/fstab.
//
// Every rule of writing lives here, not with the callers:
// - a form that edits a whole file writes only over the bytes it read, or
//   over no file when there was none (TFileMark);
// - nothing is written that the reader would refuse (kMaxWholeFileSize
//   bytes, kMaxFileLines lines);
// - the records an action changes are read and checked writable before its
//   command runs, and read afresh, changed and written after it succeeded
//   (TRecordEdit);
// - a file is replaced atomically, a bind-mounted one rewritten in place
//   (ReplaceFileAtomically).
#include "vkErrors.h"
#include "vkFileUtils.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

using TLines = QList<QByteArray>;

// ---- loading ----------------------------------------------------------------
// Line files are kept as bytes: what nobody changed goes back exactly as it
// was, whatever its encoding. Lines as ForEachLine ends them; the error of
// LoadFileBytes. Text, when given, receives the file's bytes.
QList<QByteArray> LoadLineBytes(const QString &path, QByteArray *text = nullptr);
// The lines of text, as ForEachLine ends them.
QList<QByteArray> SplitLineBytes(const QByteArray &text);
// The same lines, each a view into text (for a caller that cuts a large
// file in place).
QList<QByteArrayView> SplitLineViews(QByteArrayView text);
// How many lines SplitLineBytes makes of text, without making them.
qsizetype CountLineBytes(const QByteArray &text);
// The lines of a file (LoadLineBytes), each decoded on its own
// (DecodeLocalText; a file in UTF-8 throughout is checked once).
QStringList LoadTextLines(const QString &path);

// ---- writing ----------------------------------------------------------------

// What a form that edits a whole file was read from: the file's bytes, or
// that there was no file, or that it could not be read.
struct TFileMark {
    enum TState { Unread, Absent, Held };
    TState State = Unread;
    QByteArray Text;
};

// Another program changed the file since the form read it: "The file
// "<path>" was changed by another program." The form shows the file as it
// now is and adds what it did to its message.
class EFileChanged : public Exception { using Exception::Exception; };

// Reads Path whole for a form that edits it (LoadLineBytes: the reader's
// bounds and open error): its lines, with Mark set to its bytes; a missing
// file gives no lines and Mark Absent. On a failure Mark is Unread.
TLines ReadMarked(const QString &Path, TFileMark &Mark);
// The same read, the file's bytes uncut (empty for a missing file): Mark's
// own text, for a caller that cuts a large file into lines in place.
const QByteArray &ReadMarkedText(const QString &Path, TFileMark &Mark);
// Writes Text as the whole of Path (WriteRecordFile) only while the file
// still holds what Mark says; otherwise EFileChanged and nothing written.
// A file that cannot be read now counts as changed, unless it could not be
// read before either: then its open error. Mark then holds Text.
void WriteMarked(const QString &Path, const QByteArray &Text, TFileMark &Mark);
// Deletes Path on the same terms; a file already gone is no error.
// EInOutError "Cannot delete file <path>. <reason>".
void DeleteMarked(const QString &Path, TFileMark &Mark);

// Replaces Path with Text (ReplaceFileAtomically). EFCreateError "Cannot
// create file "<path>". <reason>", nothing written, when that fails or when
// Text is past what the reader takes (reason "File too large").
void WriteRecordFile(const QString &Path, const QByteArray &Text);
// The lines, each ended by a line feed.
QByteArray JoinLineBytes(const TLines &Lines);
// WriteRecordFile of the lines, each ended by a line feed; the text written.
QByteArray SaveLineBytes(const QString &Path, const TLines &Lines);

// One record an action changes: the file, whether it must exist (else a
// missing file is empty and is created), and the change to its lines.
struct TRecordEdit {
    QString Path;
    bool MustExist = false;
    std::function<void(TLines &Lines)> Change;
};
// Before the action's command: each record is read, changed in memory and
// checked: within the bound, the file openable for writing, its directory
// taking the new text (CheckReplaceable). The first that fails raises its
// error ("Cannot open file "<path>". <reason>" or "Cannot create file
// "<path>". <reason>"), and nothing is changed.
void CheckRecords(const QList<TRecordEdit> &Edits);
// After the command succeeded: each record read afresh, changed and
// written, in order. A failure raises the record's error followed by a line
// saying that the command has run and the record was not changed.
void WriteRecords(const QList<TRecordEdit> &Edits);

// The first line whose text before its first "=" equals Name, ASCII letters
// compared without case; -1 when none.
int IndexOfName(const TLines &Lines, const QByteArray &Name);
// Everything after the first "=" of that line; empty when there is none.
QByteArray ValueOf(const TLines &Lines, const QByteArray &Name);
// A non-empty Value replaces that line in place or becomes a new last line;
// an empty one deletes the line.
void SetValue(TLines &Lines, const QByteArray &Name, const QByteArray &Value);

// Deletes every fstab line whose first blank-separated field is Dev, or
// whose second is MountPoint (exact bytes; only spaces separate, so a line
// laid out with tabs is one field). The other lines keep their bytes and order.
void DropFstabLines(TLines &Lines, const QByteArray &Dev, const QByteArray &MountPoint);
