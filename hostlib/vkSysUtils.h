#pragma once
// Stateless helpers, the 64-bit open routines and the process start.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <initializer_list>
#include <sys/stat.h>

// ---- 64-bit open ----------------------------------------------------------
// Creates or truncates Name read-write (O_RDWR|O_CREAT|O_TRUNC) with the
// permission bits Rights (umask applies). Descriptor or -1 (errno set).
// Descriptors of both routines are closed on exec.
int FileCreate64(const QString &Name, int Rights);
// Opens an existing file or device by the mode word (fmOpen... | fmShare...,
// vkClasses.h; fmShareExclusive takes a non-waiting whole-file write lock,
// which needs write access). Descriptor or -1 with errno set: ENOENT for a
// missing name, EINVAL for access bits 3 or a share value above
// fmShareDenyNone. Rights is
// accepted and unused. The open never waits, and only a regular file or a
// block device opens: EISDIR for a directory, EINVAL for a FIFO, a socket
// or a character device.
int FileOpen64(const QString &Name, unsigned Mode, int Rights);
// FileOpen64 of mode fmOpenRead | fmShareDenyNone (read-only, no lock) by
// the name's bytes, giving the file's status as well: the partition-table
// reader's open.
int FileOpenRead64(const char *Name, struct stat &St);

// ---- paths and small helpers ---------------------------------------------
QString IncludeTrailingSlash(const QString &S);
QString BuildPath(const QString &Base, const QStringList &Parts, const QString &FileName,
                  bool ForceDirs);
QString GetAppFileName();   // absolute path of the running program; empty when unknown
QString GetAppDir();        // its directory with a trailing "/"; empty when unknown
// The running program's file as GetAppFileName finds it without a test's
// name (SetAppFileNameForTesting): the longer of Link, where the process's
// link /proc/self/exe leads, and the loader's record of the main program
// (the path it was started by, resolved); the loader's on a tie or when Link
// is empty (the link cannot be read).
QString ChooseAppFileName(const QByteArray &Link);
QString IfThenStr(bool Cond, const QString &TrueText, const QString &FalseText);
// Raises Exception(Msg) when Value holds nothing but blanks and control characters.
void CheckNotEmpty(const QString &Value, const QString &Msg);
// UTF-8 bytes to UTF-16 units by the reference tables, without validity
// checks (malformed input gives meaningless but well-defined units). Never
// reads past the end of S: a lead byte whose sequence is cut off by the end
// gives one U+FFFD.
QString UTF8ToWide(const QByteArray &S);
// Trims leading and trailing characters up to and including the space
// (blanks and control characters).
QString TrimCtl(const QString &S);
QStringView TrimCtl(QStringView S);
// Fmt with its placeholders filled in from Args, for the placeholders the
// programs' messages use: %s (text), %d and %u (decimal), %x (hexadecimal)
// and %%; each placeholder takes the next argument. Arguments left over are ignored; a placeholder without an
// argument, or one of another kind, raises EConvertError.
QString Format(const QString &Fmt, std::initializer_list<QVariant> Args);

// ---- process start ---------------------------------------------------------
// Run first in main, before any file or the display connection is opened:
// descriptors 0 to 2 that are closed are opened on /dev/null, so that nothing
// opened later (the X connection, a disk) takes the place of standard output
// and receives what is written there; and SIGPIPE is ignored, so that a write
// to a pipe whose reader has gone fails with EPIPE instead of ending the
// program. Every command the programs start gets the default SIGPIPE back.
void PrepareProcessStart();
