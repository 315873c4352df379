#pragma once
// How both programs reach the system's commands, and the field cutter they share.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sys/types.h>

// Cuts the next field off the front of S at separator C, skipping leading
// separators; S loses the field and the one separator behind it.
void CutToken(QString &S, QChar C, QString &Token);
// The same cut on a view: returns the field and moves S past it, copying nothing.
QStringView CutToken(QStringView &S, QChar C);

// ---- command lines ----------------------------------------------------------
// A shell line built from a program and its words. Each word goes in as one
// word of the shell, quoted when it needs it: a word of ASCII letters, digits
// and "/._+:-" stays bare (an ordinary device name or path reads as typed),
// and so, after the program's name, do "=" and ","; any other word is quoted
// (ShellQuote, or ShellQuoteBytes for bytes). Only the pieces of shell syntax
// written in the code ("2>&1", "|", "<", a trailing "&") go in as they are.
class TCommandLine {
public:
    TCommandLine() = default;
    explicit TCommandLine(const QString &Program, std::initializer_list<QString> Args = {});
    // NAME=value in front of the program (the value quoted as an argument).
    TCommandLine &Env(const char *Name, const QString &Value);
    // The program of the next command (at the start, or after a "|").
    TCommandLine &Program(const QString &Name);
    TCommandLine &Arg(const QString &Word);
    TCommandLine &Arg(const QByteArray &Word);
    TCommandLine &Arg(qint64 Number);
    // A piece of shell syntax written in the code, put in as it is.
    TCommandLine &Syntax(const char *Piece);
    const QString &Text() const { return FText; }

private:
    void Add(const QString &Piece);
    QString FText;
};

// ---- time limits and the output bound ----------------------------------------
// A command whose output a program reads (lspci, ethtool, ReadCmdOutput):
// past this limit its process group is ended and ECommandError names it.
constexpr int kCmdOutputLimitMs = 10 * 1000;
// A command waited for without its output being read (service start and
// stop, the bonding script, killall): past this limit the wait ends with
// ECommandError saying that the command is still running.
constexpr int kCmdWaitLimitMs = 120 * 1000;
// A command that the administrator works in (a terminal, a manager
// program) is waited for as long as it runs.
constexpr int kNoTimeLimit = 0;
// The output read from a command is bounded as a file read is
// (kMaxReadFileSize): past it the rest is not kept, the command is ended
// and ECommandError names it.

// ---- the runner ---------------------------------------------------------------
// One started command: "/bin/sh -c Line" in a process group of its own,
// with the default SIGPIPE whatever this program does with it (a pipeline's
// first command must end when its reader goes). With ReadOutput its standard
// output is a pipe whose read end (close-on-exec, non-blocking) is ReadFd.
// A command whose end was not waited for is ended with its group when this
// goes; one that will not end is reaped by a later start.
struct TSystemSignalsState;
class TShellCommand {
public:
    TShellCommand(const QByteArray &Line, bool ReadOutput, const TSystemSignalsState *Signals = nullptr);
    ~TShellCommand();
    TShellCommand(const TShellCommand &) = delete;
    TShellCommand &operator=(const TShellCommand &) = delete;

    bool Started() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    // Its end was collected elsewhere.
    void Forget() { FEnded = true; }
    int ReadFd() const { return FFd; }
    void CloseRead();
    // Ends the command's process group (SIGTERM; SIGKILL once a wait for
    // it has waited a second).
    void Stop();
    bool Stopped() const { return FStopped; }
    // True once the shell has ended; Status then holds its wait status (-1
    // when someone else reaped it).
    bool Poll(int &Status);
    // Waits up to Ms for the end, serving Idle between looks; after a Stop
    // the group is killed a second in. False when it has not ended.
    bool WaitEnd(int &Status, int Ms, const std::function<void()> &Idle = {});
    // Stop, then a wait of a few seconds at most; a shell that still has
    // not ended (stuck in the kernel) is left to a later reaping, Status -1.
    void StopAndWait(int &Status, const std::function<void()> &Idle = {});
    // No more waiting for it: a later start reaps it.
    void Abandon();

private:
    pid_t FPid = -1;
    int FFd = -1;
    bool FStopped = false;
    bool FEnded = false;
    bool FKilled = false;
    int FStatus = -1;   // once ended
    qint64 FStopAt = 0;
};

// The monotonic clock the limits are measured with, in milliseconds.
qint64 CmdClockMs();

// Cuts output into fgets(3)'s pieces (TPieceCutter) and hands each on as
// text up to its first zero byte, the whole output decoded as one stream so
// that a character cut between two pieces arrives whole with the second.
class TPieceReader {
public:
    using TSink = std::function<void(const QString &Piece)>;
    explicit TPieceReader(TSink Sink);
    void feed(const char *Data, qsizetype Len);
    void finish();

private:
    struct TState;
    std::shared_ptr<TState> FState;
};
// The lines ReadCmdOutput makes of an output: its pieces, trailing
// characters <= ' ' removed.
QStringList CmdOutputLines(QByteArrayView Output);

// Runs the line through /bin/sh as system(3) does and waits for the shell,
// at most LimitMs (kNoTimeLimit: as long as it runs); past the limit the
// wait ends with ECommandError and the command runs on. While it waits, the
// idle hook (if any) is called every few milliseconds so a window can keep
// repainting. Returns the shell's wait status as system(3) does (an exit
// code times 256), -1 when the shell could not be started.
int RunShell(const TCommandLine &Command, int LimitMs = kCmdWaitLimitMs);
// The same for a line written whole in the code (no text from elsewhere).
int RunShell(const QString &Line, int LimitMs = kCmdWaitLimitMs);
// A wait status of RunShell in words: "exit status 3", "ended by signal 9",
// "could not be started".
QString ShellStatusText(int Status);
// Appends the command's standard output, one entry per line (pieces of at
// most 1024 characters), trailing characters <= ' ' removed. Past the output
// bound or kCmdOutputLimitMs the command is ended, the lines read so far
// stay appended, and ECommandError names the command.
void ReadCmdOutput(const TCommandLine &Command, QStringList &Lines);
void ReadCmdOutput(const QString &Line, QStringList &Lines);

// A command whose output is wanted later: it starts at construction and runs
// while the caller does other work; Take then reads what ReadCmdOutput would
// have read, its time limit counted from the start. Its output is taken
// once; an output never taken is dropped and the command ended.
class TCmdOutputAhead {
public:
    explicit TCmdOutputAhead(const TCommandLine &Command, int LimitMs = kCmdOutputLimitMs);
    explicit TCmdOutputAhead(const QString &Line, int LimitMs = kCmdOutputLimitMs);
    ~TCmdOutputAhead();
    TCmdOutputAhead(const TCmdOutputAhead &) = delete;
    TCmdOutputAhead &operator=(const TCmdOutputAhead &) = delete;
    // Appends the output's lines to Lines; later calls add nothing.
    void Take(QStringList &Lines);
    // Appends the output's bytes (up to the bound) to Output; the error
    // past a limit is raised after they are appended.
    void Take(QByteArray &Output);

private:
    QString FLine;
    std::unique_ptr<TShellCommand> FCommand;
    qint64 FDeadline = 0;
    int FLimitMs = 0;
};

// `hook` is called while RunShell or ReadCmdOutput waits; `done` after each
// such wait. The console installs a pair that repaints without taking user
// input and hands on, afterwards, input that arrived meanwhile.
void SetShellIdleHook(std::function<void()> hook, std::function<void()> done = {});
// True while a command is waited for (nested waits included).
bool ShellWaitActive();

// Quotes S for a POSIX shell line so that it is always one plain word.
QString ShellQuote(const QString &S);
QByteArray ShellQuote(const QByteArray &S);
// The same for bytes that go into a line the shell is handed as UTF-8 (as
// the commands of both programs are): bytes that are not UTF-8 are made by
// printf inside the word, so the command gets exactly these bytes.
QString ShellQuoteBytes(const QByteArray &Word);
// Splits a line into words as /bin/sh would, with none of its other
// powers: blanks (spaces, tabs) and line feeds separate words; an unquoted
// "#" that starts a word starts a comment, to the end of its line; single
// quotes group text literally; double quotes group it, a backslash there
// escaping only \\, ", $, ` and a line feed; elsewhere a backslash takes the
// next byte literally; a backslash and a line feed join the text around
// them. ;, |, >, $( ) and backquotes are ordinary text. An unterminated
// quote runs to the end of the line.
QList<QByteArray> SplitShellWords(const QByteArray &Line);

// Cuts a byte stream, arriving in chunks of any size, into the pieces
// fgets(3) with a buffer of 1025 bytes makes: up to and with a line feed, at
// most 1024 bytes, and the unterminated rest at the end (finish).
class TPieceCutter {
public:
    static constexpr qsizetype kPiece = 1024;
    using TSink = std::function<void(QByteArrayView Piece)>;
    explicit TPieceCutter(TSink Sink) : FSink(std::move(Sink)) {}
    void feed(const char *Data, qsizetype Len);
    void finish();

private:
    TSink FSink;
    QByteArray FPiece;   // the start of a piece whose end has not come yet
};
