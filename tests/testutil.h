#pragma once
// Shared test scaffolding: a scratch system root, stand-in commands first on
// PATH, a recorder that answers the programs' dialogs, and the scope of the
// fakes of system calls and clocks.
#include "vkDialogs.h"
#include "vkFakes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <deque>
#include <functional>

#include <QDialog>
#include <QListWidget>
#include <QWidget>

// Points every system path (/proc, /etc, /dev, ...) at a fresh scratch
// directory for its lifetime.
class ScratchRoot {
public:
    ScratchRoot();
    ~ScratchRoot();
    QString root() const { return FDir.path(); }
    // The scratch location of a system path ("/etc/velkora/bond.conf").
    QString path(const QString &sysPath) const { return root() + sysPath; }
    // Writes a file under the root, creating its directories.
    void write(const QString &sysPath, const QByteArray &content) const;
    QByteArray read(const QString &sysPath) const;
    bool exists(const QString &sysPath) const;
    void mkdir(const QString &sysPath) const;
    void remove(const QString &sysPath) const;

private:
    QTemporaryDir FDir;
};

// A directory of small stand-in programs put first on PATH for its lifetime.
// Each recorder appends its command line (arguments joined by one blank) to
// <dir>/<name>.calls, and the line of the shell that ran it (what follows
// "sh -c", redirections included) to <dir>/<name>.lines.
class StandIns {
public:
    StandIns();
    ~StandIns();
    QString dir() const { return FDir.path(); }
    // A recorder that prints `output` and exits with `exitCode`.
    void addRecorder(const QString &name, const QByteArray &output = {}, int exitCode = 0);
    // A stand-in with a shell body of its own (run by /bin/sh).
    void addScript(const QString &name, const QByteArray &body);
    // Writes an executable script at an absolute location (a scratch-root
    // program such as <root>/usr/sbin/fyr) that records to <dir>/<label>.calls.
    void addRecorderAt(const QString &absPath, const QString &label, const QByteArray &extraBody = {});
    QStringList calls(const QString &name) const;
    // The shell lines that ran the recorder, one per call ("ethtool eth0
    // 2> /dev/null"); a call not made through "sh -c" adds none.
    QStringList shellLines(const QString &name) const;

private:
    QTemporaryDir FDir;
    QByteArray FOldPath;
};

// Answers dialogs from a queue (default: mrYes / empty value) and keeps
// every request for inspection. A window of the programs' own (ExecDialog)
// is handed to the function set with onWindow, which acts on it as a user
// would; with none set, the window is closed as by its Cancel. Such windows
// are not among the requests: those are the questions and prompts a window
// asks while it runs.
class DialogRecorder {
public:
    DialogRecorder();
    ~DialogRecorder();
    void answer(int result, const QString &value = {}) { FAnswers.push_back({result, value}); }
    void onWindow(std::function<void(QDialog *)> Act) { FWindow = std::move(Act); }
    const QList<TDialogRequest> &requests() const { return FRequests; }
    QStringList texts() const;
    void clear() { FRequests.clear(); }

private:
    std::deque<TDialogAnswer> FAnswers;
    QList<TDialogRequest> FRequests;
    std::function<void(QDialog *)> FWindow;
};

// The address sanitizer keeps freed memory in quarantine (up to 256 MiB by
// default), so a bound on a process's resident memory is checked in the
// plain build only; the sanitized build still runs everything else.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentBoundsHold = false;
#else
constexpr bool kResidentBoundsHold = true;
#endif

// Restores the real system calls and clocks when it ends: a test sets the
// fakes it needs through SysFakes() within its scope.
class TSysFakesScope {
public:
    TSysFakesScope() { ResetSysFakes(); }
    ~TSysFakesScope() { ResetSysFakes(); }
    TSysFakesScope(const TSysFakesScope &) = delete;
    TSysFakesScope &operator=(const TSysFakesScope &) = delete;
    TSysFakes &operator*() const { return SysFakes(); }
    TSysFakes *operator->() const { return &SysFakes(); }
};

// A clock for TSysFakes::MonotonicNow that moves Step further at each look.
inline std::function<std::chrono::steady_clock::time_point()> SteppingClock(std::chrono::milliseconds Step)
{
    return [Step, t = std::chrono::steady_clock::time_point()]() mutable { return t += Step; };
}

// Writes a file at an absolute path, creating its directories.
void writeFile(const QString &path, const QByteArray &text, bool executable = false);

// Runs a shell line and gives its standard output (for comparing with the
// real tools), the administrator's tools (/usr/sbin, /sbin) found also when
// PATH leaves them out; exitCode is the command's exit code.
QByteArray runTool(const QString &command, int *exitCode = nullptr);
// The real tool runTool would run under this name; empty when there is none.
QString findTool(const QString &name);
// Skips the test where the real tool Name (a string literal) is not installed.
#define SKIP_WITHOUT_TOOL(Name)                                                          \
    do {                                                                                 \
        if (findTool(QStringLiteral(Name)).isEmpty())                                    \
            QSKIP(Name " is not installed");                                             \
    } while (false)

// A widget of the window by its object name; the test stops when there is none.
template <class T = QWidget>
T *part(const QWidget &window, const char *name)
{
    T *c = window.findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("no component %s", name);
    return c;
}

inline QStringList listTexts(const QListWidget *list)
{
    QStringList t;
    for (int i = 0; i < list->count(); ++i)
        t << list->item(i)->text();
    return t;
}

inline QListWidgetItem *findEntry(const QListWidget *list, const QString &text)
{
    const auto found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}
