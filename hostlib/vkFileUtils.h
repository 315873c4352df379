#pragma once
// Small file primitives shared by the library's readers and writers.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>
#include <unistd.h>

// Closes a descriptor when the scope ends, whatever ends it.
class TFdCloser {
public:
    explicit TFdCloser(int fd) : FFd(fd) {}
    ~TFdCloser() { close(); }
    TFdCloser(const TFdCloser &) = delete;
    TFdCloser &operator=(const TFdCloser &) = delete;
    int get() const { return FFd; }
    // Closes the descriptor now, where a caller needs close(2)'s answer (a
    // write only counts once the close succeeded); 0 when none was open.
    int close()
    {
        int rc = 0;
        if (FFd >= 0)
            rc = ::close(FFd);
        FFd = -1;
        return rc;
    }

private:
    int FFd;
};

// Writes all of data, going on after short writes and interruptions.
bool WriteAll(int fd, const QByteArray &data);
// The most ReadWholeFile takes of a file that reports no size: a device
// that never ends (a link to /dev/zero) must not eat the memory. The /proc
// files the programs read are far smaller.
constexpr qsizetype kMaxReadFileSize = 4 * 1024 * 1024;
// The most ReadWholeFile takes of a regular file. No file the programs read
// comes near it (a driver list of 800,000 lines is 16 MiB); at the bound the
// tool still shows its window within two seconds and stays well below
// 512 MiB (README, "Limits of what is read"), where a file read whole
// however large could take the server's memory.
constexpr qsizetype kMaxWholeFileSize = 16 * 1024 * 1024;
// The most lines ReadWholeFile takes of a file. Within kMaxWholeFileSize a
// file of empty lines has 16 million, and every line becomes an entry (a
// list row in the tool, some 250 bytes): no file the programs read comes
// near this many, and at it a driver list still stays below 512 MiB.
constexpr qsizetype kMaxFileLines = qsizetype(1) << 20;
// Where lines end, the one rule for every file and listing the programs
// read: at a line feed, a carriage return, or a carriage return and line
// feed; a line end at the very end adds no empty line. Calls Line(Start,
// Length) for each line in order while it returns true; the number of lines
// visited.
template <class F>
qsizetype ForEachLine(QByteArrayView Text, F &&Line)
{
    qsizetype lines = 0, start = 0;
    const qsizetype n = Text.size();
    const char *const p = Text.constData();
    while (start < n) {
        qsizetype end = start;
        while (end < n && p[end] != '\n' && p[end] != '\r')
            ++end;
        ++lines;
        if (!Line(start, end - start))
            return lines;
        if (end < n && p[end] == '\r' && end + 1 < n && p[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

// The one reader of every file either program reads (disk devices, read
// sector by sector by the partition-table stream, aside). Appends the whole
// content of the file to data; false when it cannot be read, with errno
// telling why. The open never waits (a FIFO, a terminal): a FIFO or socket
// fails with EINVAL, a read that would wait with EAGAIN. A regular file is
// read whole up to kMaxWholeFileSize bytes; one that reports no size (/proc)
// and any device up to kMaxReadFileSize. Past its bound, or past
// kMaxFileLines lines, the read fails with EFBIG, at once when the size says
// so.
bool ReadWholeFile(const QString &path, QByteArray &data);
// The file's bytes (ReadWholeFile); EFOpenError "Cannot open file "<path>".
// <reason>" when it cannot be read, "File too large" past the bounds.
QByteArray LoadFileBytes(const QString &path);
// A kernel listing (/proc/net/dev, /proc/modules) read whole: EInOutError
// "I/O error <errno>" when it cannot be read, as a text file that fails
// part-way; past the bounds the open error of LoadFileBytes, which names it.
QByteArray LoadListingBytes(const QString &path);
// Replaces the file at path with data so that a reader sees either the old
// content or the new, never a mix: a temp file in the same directory is
// written, synced and renamed over the target, taking the old file's mode and
// owner. Links are followed to the file they name, and stay links; a
// dangling link gets its file created. A character device (such as a link
// to /dev/null that switches a file off) is written in place; any other
// target that is not a regular file is left alone and refused (EISDIR for a
// directory, EINVAL else). A regular file that is itself a mount point (a
// file bind-mounted over it) cannot be renamed over: it is the one file
// rewritten in place, with the whole new text at hand and its room taken
// before the first byte changes. On failure the temp file is removed, the
// old file is whole, and the result is false with errno telling why.
bool ReplaceFileAtomically(const QString &path, const QByteArray &data);
// Whether ReplaceFileAtomically could put data at path now, changing
// nothing: the file is opened for writing and closed, and data is written
// whole into a temp file beside it, which is removed (where the file is
// written in place, the open is the check). False with errno telling why.
bool CheckReplaceable(const QString &path, const QByteArray &data);

// Text for showing: UTF-8 when the bytes are UTF-8, else the locale's
// encoding when they are valid in it (a file written under GB2312 or Big5),
// else UTF-8 with replacement characters. Each call stands alone: nothing of
// one text carries into the next.
QString DecodeLocalText(const QByteArray &bytes);
// The bytes of a line for writing back: Original itself when Text is still
// what DecodeLocalText makes of it (the line was not edited); else the
// unchanged start and end of the line keep Original's bytes and only the
// edited middle is encoded, in the encoding Original was shown in when that
// encoding can hold it, else UTF-8. Where kept bytes would show otherwise
// beside the new ones, the whole of Text is encoded so.
QByteArray EncodeEditedLine(const QString &Text, const QByteArray &Original);
