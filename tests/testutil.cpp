/*
 * Sets up the scaffolding the tests share. ScratchRoot redirects system paths into a temporary
 * directory. StandIns puts its own directory first on PATH and fills it with shell scripts that
 * log each call to side files, which calls and shellLines read back. DialogRecorder installs
 * itself as the dialog responder. Each one changes process-wide state in its constructor and
 * restores it in its destructor, so their lifetimes must nest within a test. findTool and runTool
 * search PATH with /usr/sbin and /sbin added.
 */
#include "testutil.h"

#include "vkPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

ScratchRoot::ScratchRoot()
{
    // The root stays set while this object lives; the destructor passes an empty string in its
    // place.
    SetSystemRootForTesting(FDir.path());
}

ScratchRoot::~ScratchRoot()
{
    SetSystemRootForTesting(QString());
}

void ScratchRoot::write(const QString &sysPath, const QByteArray &content) const
{
    const QString p = path(sysPath);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(p));
    f.write(content);
}

QByteArray ScratchRoot::read(const QString &sysPath) const
{
    QFile f(path(sysPath));
    // A missing or unreadable file reads as an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool ScratchRoot::exists(const QString &sysPath) const { return QFileInfo::exists(path(sysPath)); }

void ScratchRoot::mkdir(const QString &sysPath) const { QDir().mkpath(path(sysPath)); }

void ScratchRoot::remove(const QString &sysPath) const
{
    const QString p = path(sysPath);
    if (QFileInfo(p).isDir())
        QDir(p).removeRecursively();
    else
        QFile::remove(p);
}

StandIns::StandIns()
{
    FOldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(FDir.path()) + ':' + FOldPath);
}

StandIns::~StandIns()
{
    qputenv("PATH", FOldPath);
}

void writeFile(const QString &path, const QByteArray &text, bool executable)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(text);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                         | QFileDevice::ExeOther);
}

static void writeExecutable(const QString &path, const QByteArray &text)
{
    writeFile(path, text, true);
}

// The recorder's first lines: its arguments to <label>.calls, and the line
// of the shell that started it (the argument after "-c" in the parent's
// command line, whose arguments end in NUL) to <label>.lines; a line feed
// inside that line is kept as \001, so that each call stays one line.
static QByteArray recordingLines(const QString &dir, const QString &label)
{
    // With dir "/tmp/x" and label "ip", base is "/tmp/x/ip", so the recorder appends to
    // /tmp/x/ip.calls and /tmp/x/ip.lines.
    const QByteArray base = QFile::encodeName(dir + QLatin1Char('/') + label);
    // printf, not echo: the shell's echo would take a backslash in an argument as an escape.
    QByteArray body = "printf '%s\\n' \"$*\" >> '" + base + ".calls'\n";
    // tr turns each NUL into a line feed and each line feed into \001. sed then prints the line
    // after the first one that is exactly "-c" and quits. With no such line nothing is appended.
    body += "tr '\\000\\n' '\\n\\001' < /proc/$PPID/cmdline 2>/dev/null"
            " | sed -n '/^-c$/{n;p;q;}' >> '" + base + ".lines'\n";
    return body;
}

void StandIns::addRecorder(const QString &name, const QByteArray &output, int exitCode)
{
    // The output goes to a side file printed with cat, so its bytes need no shell quoting.
    const QString out = FDir.path() + QLatin1Char('/') + name + QStringLiteral(".out");
    QFile f(out);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(output);
    f.close();
    QByteArray body = "#!/bin/sh\n" + recordingLines(FDir.path(), name);
    body += "cat '" + QFile::encodeName(out) + "'\n";
    body += "exit " + QByteArray::number(exitCode) + "\n";
    writeExecutable(FDir.path() + QLatin1Char('/') + name, body);
}

void StandIns::addScript(const QString &name, const QByteArray &body)
{
    writeExecutable(FDir.path() + QLatin1Char('/') + name, "#!/bin/sh\n" + body);
}

void StandIns::addRecorderAt(const QString &absPath, const QString &label, const QByteArray &extraBody)
{
    // The logs go under FDir by label, not beside absPath, so calls(label) finds them; extraBody
    // runs after the recording.
    QByteArray body = "#!/bin/sh\n" + recordingLines(FDir.path(), label);
    body += extraBody;
    writeExecutable(absPath, body);
}

static QStringList recordedLines(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // The final line feed leaves an empty last piece, dropped so each call gives exactly one
    // entry.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList StandIns::calls(const QString &name) const
{
    return recordedLines(FDir.path() + QLatin1Char('/') + name + QStringLiteral(".calls"));
}

QStringList StandIns::shellLines(const QString &name) const
{
    return recordedLines(FDir.path() + QLatin1Char('/') + name + QStringLiteral(".lines"));
}

DialogRecorder::DialogRecorder()
{
    // Windows go to the onWindow function or are rejected. Their result is returned without being
    // recorded and without using a queued answer.
    SetDialogResponder([this](const TDialogRequest &r) {
        if (r.kind == TDialogRequest::Window) {
            if (FWindow)
                FWindow(r.Dialog);
            else
                r.Dialog->reject();
            return TDialogAnswer{r.Dialog->result(), {}};
        }
        FRequests.append(r);
        // With an empty queue, a Message gets mrYes and every other kind gets mrCancel, each with
        // an empty value.
        if (FAnswers.empty())
            return TDialogAnswer{r.kind == TDialogRequest::Message ? int(mrYes) : int(mrCancel), {}};
        TDialogAnswer a = FAnswers.front();
        FAnswers.pop_front();
        return a;
    });
}

DialogRecorder::~DialogRecorder()
{
    SetDialogResponder(nullptr);
}

QStringList DialogRecorder::texts() const
{
    QStringList t;
    for (const auto &r : FRequests)
        t << r.Text;
    return t;
}

// The search path with the directories of the administrator's tools
// added at its end: a user's PATH leaves /usr/sbin and /sbin out, yet sfdisk
// writes a table into an image file for anyone.
static QStringList ToolSearchPath()
{
    // Empty entries are skipped, and the two directories are appended only when absent, after the
    // user's own.
    QStringList dirs = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &dir : {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
        if (!dirs.contains(dir))
            dirs << dir;
    return dirs;
}

QString findTool(const QString &name)
{
    return QStandardPaths::findExecutable(name, ToolSearchPath());
}

QByteArray runTool(const QString &command, int *exitCode)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets the extended PATH, so "sfdisk ..." runs even when the test's PATH lacks
    // /usr/sbin.
    env.insert(QStringLiteral("PATH"), ToolSearchPath().join(QLatin1Char(':')));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}
