#include "vkCmdUtils.h"

#include "vkErrors.h"
#include "vkFakes.h"
#include "vkFileUtils.h"

#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <limits>
#include <vector>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

QStringView CutToken(QStringView &S, QChar C)
{
    qsizetype start = 0;
    while (start < S.size() && S.at(start) == C)
        ++start;
    if (start == S.size())
        start = 0;   // empty, or nothing but separators: the field starts at the front
    qsizetype stop = S.indexOf(C, start);
    if (stop < 0)
        stop = S.size();
    const QStringView field = S.mid(start, stop - start);
    S = S.mid(qMin(stop + 1, S.size()));   // leading separators, the field and the one separator behind it
    return field;
}

void CutToken(QString &S, QChar C, QString &Token)
{
    QStringView rest(S);
    const QString field = CutToken(rest, C).toString();
    S.remove(0, S.size() - rest.size());
    Token = field;
}

namespace {
std::function<void()> g_idleHook;
std::function<void()> g_doneHook;
int g_waitDepth = 0;
// Shells that did not end when waited for (a read stuck in the kernel):
// reaped by a later start, so that none is left a zombie for long.
std::vector<pid_t> g_abandoned;

// How often the idle hook runs while a command is waited for: often enough
// for a window to repaint smoothly, rarely enough to cost nothing.
constexpr int kIdleIntervalMs = 15;
// How long a stopped command has to end before its group is killed, and
// how long it then has before it is left to a later reaping.
constexpr int kStopGraceMs = 1000;
constexpr int kKillGraceMs = 2000;

void SleepMs(int ms)
{
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

void ReapAbandoned()
{
    g_abandoned.erase(std::remove_if(g_abandoned.begin(), g_abandoned.end(),
                                     [](pid_t p) {
                                         const pid_t r = ::waitpid(p, nullptr, WNOHANG);
                                         return r == p || (r == -1 && errno == ECHILD);
                                     }),
                      g_abandoned.end());
}

void CallIdle()
{
    // Copied: the hook may replace itself while it runs.
    const std::function<void()> hook = g_idleHook;
    if (hook)
        hook();
}

// Marks a wait for a command; the done hook runs when it ends.
class TWaitScope {
public:
    TWaitScope() { ++g_waitDepth; }
    ~TWaitScope()
    {
        --g_waitDepth;
        const std::function<void()> done = g_doneHook;
        if (done)
            done();
    }
    TWaitScope(const TWaitScope &) = delete;
    TWaitScope &operator=(const TWaitScope &) = delete;
};
} // namespace

// What system(3) does around the wait: the caller ignores the terminal's
// interrupt and quit keys, and SIGCHLD is held so that no handler reaps the
// shell first. The child gets the caller's original dispositions and mask.
struct TSystemSignalsState {
    TSystemSignalsState()
    {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGINT, &ign, &FOldInt);
        sigaction(SIGQUIT, &ign, &FOldQuit);
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &chld, &FOldMask);
    }
    ~TSystemSignalsState()
    {
        sigaction(SIGINT, &FOldInt, nullptr);
        sigaction(SIGQUIT, &FOldQuit, nullptr);
        pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    }
    TSystemSignalsState(const TSystemSignalsState &) = delete;
    TSystemSignalsState &operator=(const TSystemSignalsState &) = delete;

    struct sigaction FOldInt {};
    struct sigaction FOldQuit {};
    sigset_t FOldMask;
};

qint64 CmdClockMs()
{
    if (const auto &fake = SysFakes().MonotonicNow)
        return std::chrono::duration_cast<std::chrono::milliseconds>(fake().time_since_epoch()).count();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- one started command ---------------------------------------------------------

TShellCommand::TShellCommand(const QByteArray &Line, bool ReadOutput, const TSystemSignalsState *Signals)
{
    ReapAbandoned();
    int fds[2] = {-1, -1};
    if (ReadOutput && ::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (ReadOutput)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // The programs ignore SIGPIPE for their own writes; a command must not
    // inherit that, or "yes | head -1" would never end.
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
    if (Signals) {
        if (Signals->FOldInt.sa_handler != SIG_IGN)
            sigaddset(&defaults, SIGINT);
        if (Signals->FOldQuit.sa_handler != SIG_IGN)
            sigaddset(&defaults, SIGQUIT);
        posix_spawnattr_setsigmask(&attr, &Signals->FOldMask);
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A group of its own, so that ending the command ends all it started.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, flags);
    char arg0[] = "sh";
    char arg1[] = "-c";
    char *argv[] = {arg0, arg1, const_cast<char *>(Line.constData()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (ReadOutput)
        ::close(fds[1]);
    if (rc != 0) {
        if (ReadOutput)
            ::close(fds[0]);
        return;
    }
    FPid = pid;
    if (ReadOutput) {
        FFd = fds[0];
        ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) | O_NONBLOCK);
    }
}

TShellCommand::~TShellCommand()
{
    // Closing the read end first lets a command still writing end by its
    // default SIGPIPE.
    CloseRead();
    if (!Started() || FEnded)
        return;
    int status = 0;
    if (!Poll(status))
        StopAndWait(status);
}

void TShellCommand::CloseRead()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

void TShellCommand::Stop()
{
    if (!Started() || FEnded || FStopped)
        return;
    FStopped = true;
    FStopAt = CmdClockMs();
    ::kill(-FPid, SIGTERM);
    ::kill(-FPid, SIGCONT);
}

bool TShellCommand::Poll(int &Status)
{
    if (!Started())
        return Status = -1, true;
    if (FEnded)
        return Status = FStatus, true;
    // Looked at without reaping first: while the shell is a zombie its group
    // cannot be taken by another, so what is left of a stopped one can
    // still be killed.
    siginfo_t info{};
    int r;
    while ((r = ::waitid(P_PID, id_t(FPid), &info, WEXITED | WNOHANG | WNOWAIT)) == -1 && errno == EINTR) {
    }
    if (r == 0 && info.si_pid == 0)
        return false;
    if (r == 0 && FStopped)
        ::kill(-FPid, SIGKILL);
    pid_t got;
    int status = 0;
    while ((got = ::waitpid(FPid, &status, WNOHANG)) == -1 && errno == EINTR) {
    }
    FEnded = true;
    FStatus = got == FPid ? status : -1;
    Status = FStatus;
    return true;
}

bool TShellCommand::WaitEnd(int &Status, int Ms, const std::function<void()> &Idle)
{
    const qint64 until = CmdClockMs() + Ms;
    for (;;) {
        if (Poll(Status))
            return true;
        const qint64 now = CmdClockMs();
        if (FStopped && !FKilled && now - FStopAt >= kStopGraceMs) {
            ::kill(-FPid, SIGKILL);
            FKilled = true;
        }
        if (now >= until)
            return false;
        if (Idle)
            Idle();
        SleepMs(Idle ? kIdleIntervalMs : 5);
    }
}

void TShellCommand::Abandon()
{
    if (!Started() || FEnded)
        return;
    // Stuck (in the kernel, say): a later start reaps it.
    g_abandoned.push_back(FPid);
    FEnded = true;
}

void TShellCommand::StopAndWait(int &Status, const std::function<void()> &Idle)
{
    Stop();
    if (!WaitEnd(Status, kStopGraceMs + kKillGraceMs, Idle)) {
        Abandon();
        Status = -1;
    }
}

// ---- the output ------------------------------------------------------------------

struct TPieceReader::TState {
    TSink Sink;
    QStringDecoder Decode{QStringDecoder::System};
    std::unique_ptr<TPieceCutter> Cutter;
};

TPieceReader::TPieceReader(TSink Sink) : FState(std::make_shared<TState>())
{
    TState *state = FState.get();
    state->Sink = std::move(Sink);
    state->Cutter = std::make_unique<TPieceCutter>([state](QByteArrayView Piece) {
        const QString text = state->Decode(Piece.first(qsizetype(strnlen(Piece.data(), size_t(Piece.size())))));
        if (state->Sink)
            state->Sink(text);
    });
}

void TPieceReader::feed(const char *Data, qsizetype Len) { FState->Cutter->feed(Data, Len); }

void TPieceReader::finish() { FState->Cutter->finish(); }

QStringList CmdOutputLines(QByteArrayView Output)
{
    QStringList lines;
    TPieceReader reader([&](const QString &Piece) {
        qsizetype len = Piece.size();
        while (len > 0 && Piece.at(len - 1).unicode() <= ' ')
            --len;
        lines.append(Piece.left(len));
    });
    reader.feed(Output.data(), Output.size());
    reader.finish();
    return lines;
}

namespace {
QString LateError(const QString &Line, int LimitMs)
{
    return QStringLiteral("Command \"%1\" did not end within %2 s and has been ended.").arg(Line).arg(LimitMs / 1000);
}

// Reads the command's output to its end, at most kMaxReadFileSize bytes, and
// waits for it, until Deadline; past either the group is ended. The idle
// hook runs while nothing arrives. The error's text, empty when none.
QString ReadToEnd(TShellCommand &Cmd, const QString &Line, qint64 Deadline, int LimitMs, QByteArray &Output)
{
    const TWaitScope waiting;
    QString error;
    qsizetype total = 0;
    qint64 lastIdle = CmdClockMs();
    char buf[65536];
    while (Cmd.ReadFd() >= 0) {
        const qint64 now = CmdClockMs();
        if (now >= Deadline) {
            error = LateError(Line, LimitMs);
            break;
        }
        if (g_idleHook && now - lastIdle >= kIdleIntervalMs) {
            CallIdle();
            lastIdle = CmdClockMs();
        }
        pollfd p{Cmd.ReadFd(), POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::min<qint64>(Deadline - now, g_idleHook ? kIdleIntervalMs : 100)));
        if (r <= 0)
            continue;
        const ssize_t n = ::read(Cmd.ReadFd(), buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            Cmd.CloseRead();   // the end of the output, or a read error as fgets sees it
            break;
        }
        const qsizetype take = std::min<qsizetype>(n, kMaxReadFileSize - total);
        Output.append(buf, take);
        total += take;
        if (take < n) {
            error = QStringLiteral("Command \"%1\" wrote more than %2 MiB; the rest was not read and the "
                                   "command has been ended.")
                        .arg(Line)
                        .arg(kMaxReadFileSize / (1024 * 1024));
            break;
        }
    }
    Cmd.CloseRead();
    const std::function<void()> idle = g_idleHook ? std::function<void()>(CallIdle) : std::function<void()>();
    int status = 0;
    if (error.isEmpty()) {
        // The output has ended; the command may still run.
        const qint64 left = Deadline - CmdClockMs();
        if (Cmd.WaitEnd(status, int(std::clamp<qint64>(left, 0, INT_MAX)), idle))
            return error;
        error = LateError(Line, LimitMs);
    }
    Cmd.StopAndWait(status, idle);
    return error;
}
} // namespace

// ---- running ----------------------------------------------------------------------

int RunShell(const QString &Line, int LimitMs)
{
    int status = -1;
    QString error;
    {
        const TWaitScope waiting;
        const TSystemSignalsState sig;
        TShellCommand cmd(Line.toLocal8Bit(), false, &sig);
        if (cmd.Started()) {
            const std::function<void()> idle = g_idleHook ? std::function<void()>(CallIdle) : std::function<void()>();
            if (LimitMs == kNoTimeLimit && !idle) {
                // Nothing to do meanwhile: one blocking wait.
                pid_t r;
                while ((r = ::waitpid(cmd.Pid(), &status, 0)) == -1 && errno == EINTR) {
                }
                cmd.Forget();
                if (r != cmd.Pid())
                    status = -1;
            } else if (!cmd.WaitEnd(status, LimitMs == kNoTimeLimit ? INT_MAX : LimitMs, idle)) {
                // It runs on: the administrator is told, and a later start reaps it.
                cmd.Abandon();
                status = -1;
                error = QStringLiteral("Command \"%1\" did not end within %2 s; it is still running.")
                            .arg(Line)
                            .arg(LimitMs / 1000);
            }
        }
    }
    if (!error.isEmpty())
        throw ECommandError(error);
    return status;
}

int RunShell(const TCommandLine &Command, int LimitMs) { return RunShell(Command.Text(), LimitMs); }

QString ShellStatusText(int Status)
{
    if (Status == -1)
        return QStringLiteral("could not be started");
    if (WIFEXITED(Status))
        return QStringLiteral("exit status %1").arg(WEXITSTATUS(Status));
    if (WIFSIGNALED(Status))
        return QStringLiteral("ended by signal %1").arg(WTERMSIG(Status));
    return QStringLiteral("wait status %1").arg(Status);
}

void ReadCmdOutput(const QString &Line, QStringList &Lines)
{
    TCmdOutputAhead(Line).Take(Lines);
}

void ReadCmdOutput(const TCommandLine &Command, QStringList &Lines)
{
    TCmdOutputAhead(Command).Take(Lines);
}

TCmdOutputAhead::TCmdOutputAhead(const QString &Line, int LimitMs)
    : FLine(Line), FCommand(std::make_unique<TShellCommand>(Line.toLocal8Bit(), true)),
      FDeadline(LimitMs == kNoTimeLimit ? std::numeric_limits<qint64>::max() : CmdClockMs() + LimitMs), FLimitMs(LimitMs)
{
}

TCmdOutputAhead::TCmdOutputAhead(const TCommandLine &Command, int LimitMs) : TCmdOutputAhead(Command.Text(), LimitMs)
{
}

TCmdOutputAhead::~TCmdOutputAhead() = default;

void TCmdOutputAhead::Take(QByteArray &Output)
{
    if (!FCommand)
        return;
    const std::unique_ptr<TShellCommand> cmd = std::move(FCommand);
    if (!cmd->Started())
        return;
    const QString error = ReadToEnd(*cmd, FLine, FDeadline, FLimitMs, Output);
    if (!error.isEmpty())
        throw ECommandError(error);
}

void TCmdOutputAhead::Take(QStringList &Lines)
{
    QByteArray output;
    try {
        Take(output);
    } catch (...) {
        Lines += CmdOutputLines(output);
        throw;
    }
    Lines += CmdOutputLines(output);
}

void SetShellIdleHook(std::function<void()> hook, std::function<void()> done)
{
    g_idleHook = std::move(hook);
    g_doneHook = std::move(done);
}

bool ShellWaitActive() { return g_waitDepth > 0; }

// ---- command lines ----------------------------------------------------------------

namespace {
// Characters that no shell treats specially anywhere in a word; after the
// program's name "=" and "," too (an assignment only counts before it).
bool plainInWord(char16_t u, bool Argument)
{
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '/' || u == '.'
           || u == '_' || u == '+' || u == ':' || u == '-' || (Argument && (u == '=' || u == ','));
}

bool IsPlainWord(const QString &Word, bool Argument)
{
    return !Word.isEmpty()
           && std::all_of(Word.begin(), Word.end(), [Argument](QChar c) { return plainInWord(c.unicode(), Argument); });
}

bool IsPlainWord(const QByteArray &Word, bool Argument)
{
    return !Word.isEmpty()
           && std::all_of(Word.begin(), Word.end(), [Argument](char c) { return plainInWord(uchar(c), Argument); });
}

// An argument as one word: bare when plain; in double quotes when only
// blanks keep it from being plain (a title such as "Remote Debug --- 1.2.3.4"
// reads as the administrator would type it, and nothing in it has a meaning
// inside double quotes); else in single quotes.
QString QuotedArg(const QString &Word)
{
    if (IsPlainWord(Word, true))
        return Word;
    if (std::all_of(Word.begin(), Word.end(), [](QChar c) { return c == QLatin1Char(' ') || plainInWord(c.unicode(), true); }))
        return QLatin1Char('"') + Word + QLatin1Char('"');
    return ShellQuote(Word);
}
} // namespace

TCommandLine::TCommandLine(const QString &Program, std::initializer_list<QString> Args)
{
    this->Program(Program);
    for (const QString &a : Args)
        Arg(a);
}

void TCommandLine::Add(const QString &Piece)
{
    if (!FText.isEmpty())
        FText += QLatin1Char(' ');
    FText += Piece;
}

TCommandLine &TCommandLine::Env(const char *Name, const QString &Value)
{
    Add(QLatin1String(Name) + QLatin1Char('=') + QuotedArg(Value));
    return *this;
}

TCommandLine &TCommandLine::Program(const QString &Name)
{
    Add(IsPlainWord(Name, false) ? Name : ShellQuote(Name));
    return *this;
}

TCommandLine &TCommandLine::Arg(const QString &Word)
{
    Add(QuotedArg(Word));
    return *this;
}

TCommandLine &TCommandLine::Arg(const QByteArray &Word)
{
    Add(IsPlainWord(Word, true) ? QString::fromLatin1(Word) : ShellQuoteBytes(Word));
    return *this;
}

TCommandLine &TCommandLine::Arg(qint64 Number)
{
    Add(QString::number(Number));
    return *this;
}

TCommandLine &TCommandLine::Syntax(const char *Piece)
{
    Add(QLatin1String(Piece));
    return *this;
}


QString ShellQuote(const QString &S)
{
    QString quoted = S;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QByteArray ShellQuote(const QByteArray &S)
{
    QByteArray quoted = S;
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

QString ShellQuoteBytes(const QByteArray &Word)
{
    // A byte-order mark at the start is part of the word, not a mark.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8(Word);
    if (!utf8.hasError())
        return ShellQuote(text);
    // ASCII in plain quotes, every run of other bytes as printf's octal
    // escapes: the line stays ASCII, the word stays one word.
    QString line;
    const qsizetype n = Word.size();
    for (qsizetype i = 0; i < n;) {
        qsizetype j = i;
        if (uchar(Word.at(i)) < 0x80) {
            while (j < n && uchar(Word.at(j)) < 0x80)
                ++j;
            line += ShellQuote(QString::fromLatin1(Word.constData() + i, j - i));
        } else {
            QString octal;
            for (; j < n && uchar(Word.at(j)) >= 0x80; ++j)
                octal += QStringLiteral("\\%1").arg(uint(uchar(Word.at(j))), 3, 8, QLatin1Char('0'));
            line += QStringLiteral("\"$(printf '") + octal + QStringLiteral("')\"");
        }
        i = j;
    }
    return line;
}

QList<QByteArray> SplitShellWords(const QByteArray &Line)
{
    QList<QByteArray> words;
    QByteArray word;
    bool inWord = false;   // a word has begun, if only with a pair of empty quotes
    const qsizetype n = Line.size();
    auto joinsLines = [&](qsizetype i) { return Line.at(i) == '\\' && i + 1 < n && Line.at(i + 1) == '\n'; };
    for (qsizetype i = 0; i < n; ++i) {
        const char c = Line.at(i);
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else if (joinsLines(i)) {
            ++i;
        } else if (c == '#' && !inWord) {
            while (i + 1 < n && Line.at(i + 1) != '\n')
                ++i;
        } else if (c == '\'') {
            inWord = true;
            const qsizetype close = Line.indexOf('\'', i + 1);
            const qsizetype end = close < 0 ? n : close;
            word.append(Line.constData() + i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            inWord = true;
            for (++i; i < n && Line.at(i) != '"'; ++i) {
                if (joinsLines(i)) {
                    ++i;
                    continue;
                }
                const char d = Line.at(i);
                if (d == '\\' && i + 1 < n && std::strchr("\\\"$`", Line.at(i + 1)) && Line.at(i + 1) != '\0')
                    word += Line.at(++i);
                else
                    word += d;
            }
        } else {
            inWord = true;
            if (c == '\\' && i + 1 < n)
                ++i;
            word += Line.at(i);
        }
    }
    if (inWord)
        words << word;
    return words;
}

void TPieceCutter::feed(const char *Data, qsizetype Len)
{
    while (Len > 0) {
        const qsizetype span = std::min(kPiece - FPiece.size(), Len);
        const void *nl = std::memchr(Data, '\n', size_t(span));
        const qsizetype take = nl ? static_cast<const char *>(nl) - Data + 1 : span;
        const bool ends = nl || FPiece.size() + take == kPiece;
        if (ends && FPiece.isEmpty()) {
            FSink(QByteArrayView(Data, take));   // the common case: no copy
        } else {
            FPiece.append(Data, take);
            if (ends) {
                FSink(FPiece);
                FPiece.clear();
            }
        }
        Data += take;
        Len -= take;
    }
}

void TPieceCutter::finish()
{
    if (FPiece.isEmpty())
        return;
    FSink(FPiece);
    FPiece.clear();
}
