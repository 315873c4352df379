#pragma once
// The two loggers (the list log and the stream log), the configuration
// tool's debug output and the clock they stamp with.
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// ---- loggers --------------------------------------------------------------
// List log: "syslog.txt" in the program directory, at most 1000 entries;
// the 1001st saves all of them aside as "yymmddhhnn.txt" and empties it.
// LogFmt's printf-style format is checked against its arguments at compile
// time. AppendLogList never raises either.
void LogFmt(const QString &Cat, int ID, const char *Fmt, ...) Q_ATTRIBUTE_FORMAT_PRINTF(3, 4);
void LogLine(const QString &Cat, int ID, const QString &Msg);
void AppendLogList(const QString &Text);
// Stream log: log/<program>/syslog.txt, kept open between lines, moved aside
// as "yyyymmddhhnnss.txt" once it grows past 256 KiB. Serialised by a lock;
// never raises. A later archive or rotated file of the same minute or second
// takes the name with "-1", "-2", ... before ".txt" instead of replacing one.
void WriteLog(const QString &Cat, int ID, const QString &Msg);
// Closes the stream log's file (program exit, and tests that move the program).
void CloseLogStream();

// ---- the configuration tool's debug output -------------------------------
// Set by the tool's start-up: DebugLog writes to standard output instead of
// the stream log.
extern bool DebugToConsole;
// "[hh:nn:ss.zzz] " + Msg + line feed on standard output (flushed); with
// DebugToConsole false, WriteLog("DEBUG", 0, Msg). A failed write to
// standard output raises EInOutError.
void DebugLog(const QString &Msg);

// ---- clock ----------------------------------------------------------------
// The local time the loggers and DebugLog stamp with (a test sets
// TSysFakes::LocalNow).
QDateTime LogNow();
