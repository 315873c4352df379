/*
 * Drives end-to-end GUI tests. TXSession starts an Xvfb server and learns its display number. It
 * then finds, photographs, clicks and types into windows by running xdotool with DISPLAY set to
 * that server. TNamespaceRun pairs a session with a program started through unshare in a private
 * mount namespace. That program's script builds its fixtures from the shell pieces of
 * OverlayScriptHead and PrivateDevScript and exits with 97 when they fail. Helper programs run
 * under time limits, and started processes are set to die with the test process.
 */
#include "testutil_x11.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

QString EndToEndUnavailable(const QStringList &Tools)
{
    // Checks run in order: root, then each tool on PATH, then a trial unshare. The first failure
    // becomes the reason; an empty string means the test can run.
    if (geteuid() != 0)
        return QStringLiteral("needs root: the fixtures are mounted in a private mount namespace");
    QStringList missing;
    for (const QString &tool : Tools)
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    if (!missing.isEmpty())
        return QStringLiteral("missing tools: ") + missing.join(QStringLiteral(", "));
    int probe = -1;
    // unshare running true exits 0 only when a private mount namespace can actually be made, which
    // root alone does not prove.
    RunProgram(QStringLiteral("unshare"), {"-m", "--propagation", "private", "true"},
               QProcessEnvironment::systemEnvironment(), &probe);
    if (probe != 0)
        return QStringLiteral("no private mount namespace can be made here");
    return QString();
}

QByteArray RunProgram(const QString &Program, const QStringList &Args, const QProcessEnvironment &Env,
                      int *ExitCode)
{
    QProcess p;
    p.setProcessEnvironment(Env);
    p.start(Program, Args);
    // The program gets 15 s, then is killed and given 3 s more. A timed-out or crashed program
    // reports -1, yet whatever it printed is still returned.
    const bool ok = p.waitForFinished(15000);
    if (!ok) {
        p.kill();
        p.waitForFinished(3000);
    }
    if (ExitCode)
        *ExitCode = ok && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

void StopProcess(QProcess &P)
{
    if (P.state() == QProcess::NotRunning)
        return;
    // terminate sends SIGTERM so the process can exit cleanly; kill follows only after 5 s.
    P.terminate();
    if (!P.waitForFinished(5000)) {
        P.kill();
        P.waitForFinished(5000);
    }
}

void DieWithParent(QProcess &P)
{
    // The modifier runs in the child before exec, so the kernel sends it SIGKILL when its parent
    // dies and no Xvfb or program outlives a crashed test.
    P.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

TXSession::TXSession() { DieWithParent(FServer); }

TXSession::~TXSession() { StopProcess(FServer); }

bool TXSession::start(QString &Error)
{
    FServer.setProgram(QStringLiteral("Xvfb"));
    // -displayfd 1 makes Xvfb choose a free display and write its number to standard output;
    // -noreset keeps the server from resetting when its last client leaves.
    FServer.setArguments({"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
    FServer.start();
    if (!FServer.waitForStarted(10000)) {
        Error = QStringLiteral("Xvfb does not start");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray displayNo;
    // Output is gathered in 500 ms waits until a full line arrives, 20 s pass or the server exits.
    while (!displayNo.contains('\n') && clock.elapsed() < 20000 && FServer.state() == QProcess::Running) {
        FServer.waitForReadyRead(500);
        displayNo += FServer.readAllStandardOutput();
    }
    if (!displayNo.contains('\n')) {
        Error = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(FServer.readAllStandardError());
        return false;
    }
    // A reply of "99\n" gives ":99".
    FDisplay = QLatin1Char(':') + QString::fromLatin1(displayNo.trimmed());
    return true;
}

QProcessEnvironment TXSession::env() const
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DISPLAY"), FDisplay);
    return e;
}

namespace {
bool WindowGeometry(const QProcessEnvironment &Env, const QString &Id, TXSession::TWindow &Win)
{
    const QByteArray geometry = RunProgram(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", Id}, Env);
    // Matches xdotool's --shell lines such as X=10, Y=-5, WIDTH=300, HEIGHT=200; only X and Y may
    // be negative.
    const QRegularExpression re(QStringLiteral("X=(-?\\d+)\\nY=(-?\\d+)\\nWIDTH=(\\d+)\\nHEIGHT=(\\d+)"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(geometry));
    if (!m.hasMatch())
        return false;
    Win.Id = Id;
    Win.X = m.captured(1).toInt();
    Win.Y = m.captured(2).toInt();
    Win.Width = m.captured(3).toInt();
    Win.Height = m.captured(4).toInt();
    return true;
}
} // namespace

bool TXSession::findWindow(const QString &Title, TWindow &Win) const
{
    // The title is escaped and anchored because --name takes a regular expression, so "Save (2)"
    // matches only that exact title.
    const QString pattern = QLatin1Char('^') + QRegularExpression::escape(Title) + QLatin1Char('$');
    const QByteArray ids = RunProgram(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", pattern}, env());
    const QList<QByteArray> found = ids.trimmed().split('\n');
    // No output means no window; with several matches, the last id listed is used.
    if (found.isEmpty() || found.first().isEmpty())
        return false;
    return WindowGeometry(env(), QString::fromLatin1(found.last()), Win);
}

QList<TXSession::TWindow> TXSession::windowsOf(qint64 Pid) const
{
    QList<TWindow> windows;
    const QByteArray ids = RunProgram(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", QString::number(Pid)},
                                      env());
    for (const QByteArray &id : ids.trimmed().split('\n')) {
        TWindow win;
        if (!id.isEmpty() && WindowGeometry(env(), QString::fromLatin1(id), win))
            windows << win;
    }
    return windows;
}

bool TXSession::waitWindow(const QString &Title, TWindow &Win, int Ms) const
{
    return waitFor([&] { return findWindow(Title, Win); }, Ms);
}

// Xlib is loaded at run time: the build links no X library.
QList<quint32> TXSession::picture(const TWindow &Win, const QRect &Area) const
{
    // An empty Area means the whole window.
    const QRect area = Area.isEmpty() ? QRect(0, 0, Win.Width, Win.Height) : Area;
    QList<quint32> pixels;
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return pixels;
    auto open = reinterpret_cast<Display *(*)(const char *)>(dlsym(lib, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<int (*)(Display *)>(dlsym(lib, "XCloseDisplay"));
    auto getImage = reinterpret_cast<XImage *(*)(Display *, Drawable, int, int, unsigned, unsigned,
                                                 unsigned long, int)>(dlsym(lib, "XGetImage"));
    // The display opens only when all three symbols resolve; otherwise the result is an empty
    // list, as when Xlib fails to load.
    Display *d = open && closeDisplay && getImage ? open(FDisplay.toLocal8Bit().constData()) : nullptr;
    if (!d) {
        dlclose(lib);
        return pixels;
    }
    // Base 0 accepts the id in decimal or 0x hex; the all-ones plane mask requests every bit of
    // each pixel.
    XImage *img = getImage(d, Drawable(Win.Id.toULong(nullptr, 0)), area.x(), area.y(), unsigned(area.width()),
                           unsigned(area.height()), ~0UL, ZPixmap);
    if (img) {
        pixels.reserve(qsizetype(area.width()) * area.height());
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                pixels << quint32(img->f.get_pixel(img, x, y) & 0xFFFFFF);
        img->f.destroy_image(img);
    }
    closeDisplay(d);
    dlclose(lib);
    return pixels;
}

bool TXSession::actAndWaitChange(const TWindow &Win, const QRect &Area, const std::function<bool()> &Act,
                                 int Ms) const
{
    const QList<quint32> before = picture(Win, Area);
    // An empty first picture fails at once, since a change could not be told apart from a failed
    // capture; Act returning false also fails without waiting.
    if (before.isEmpty() || !Act())
        return false;
    return waitFor([&] { return picture(Win, Area) != before; }, Ms);
}

bool TXSession::actAndWaitNewWindow(qint64 Pid, const std::function<bool()> &Act, TWindow &New, int Ms) const
{
    QStringList before;
    // The ids of Pid's windows before Act are remembered, so only a window that appears afterwards
    // counts as new.
    for (const TWindow &win : windowsOf(Pid))
        before << win.Id;
    if (!Act())
        return false;
    return waitFor([&] {
        for (const TWindow &win : windowsOf(Pid))
            if (!before.contains(win.Id)) {
                New = win;
                return true;
            }
        return false;
    }, Ms);
}

bool TXSession::click(int X, int Y) const
{
    // "mousemove --sync" waits for the pointer to leave where it is, which
    // it never does when it is there already: then it only clicks.
    const QByteArray at = RunProgram(QStringLiteral("xdotool"), {"getmouselocation"}, env());
    // The trailing blank stops x:10 y:20 from matching a pointer at y:200.
    const bool there = at.startsWith("x:" + QByteArray::number(X) + " y:" + QByteArray::number(Y) + ' ');
    QStringList args{"mousemove", "--sync", QString::number(X), QString::number(Y)};
    // Clearing leaves only "click 1", which clicks where the pointer already is.
    if (there)
        args.clear();
    args << QStringLiteral("click") << QStringLiteral("1");
    int rc = -1;
    RunProgram(QStringLiteral("xdotool"), args, env(), &rc);
    return rc == 0;
}

bool TXSession::keys(const QStringList &Names, const QString &FocusId) const
{
    int rc = -1;
    QStringList args;
    // windowfocus --sync waits until the window has focus before any key is sent; keys then go 100
    // ms apart.
    if (!FocusId.isEmpty())
        args << QStringLiteral("windowfocus") << QStringLiteral("--sync") << FocusId;
    RunProgram(QStringLiteral("xdotool"), args + QStringList{"key", "--delay", "100"} + Names, env(), &rc);
    return rc == 0;
}

bool TXSession::type(const QString &Text) const
{
    int rc = -1;
    RunProgram(QStringLiteral("xdotool"), {"type", "--delay", "20", Text}, env(), &rc);
    return rc == 0;
}

void TXSession::startInNamespace(QProcess &Proc, const QString &Script, const QString &Home,
                                 const QStringList &Flags) const
{
    DieWithParent(Proc);
    QProcessEnvironment e = env();
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Home/bin comes first, so scripts placed there shadow the system tools. XDG_RUNTIME_DIR is
    // Home/xdg, which MakeNamespaceDirs creates.
    e.insert(QStringLiteral("PATH"), Home + QStringLiteral("/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
    e.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home + QStringLiteral("/xdg"));
    Proc.setProcessEnvironment(e);
    // Merged channels let said() read standard output and error as one stream.
    Proc.setProcessChannelMode(QProcess::MergedChannels);
    // Flags choose the namespaces to unshare, and private propagation keeps the script's mounts
    // from leaking out.
    Proc.start(QStringLiteral("unshare"), Flags + QStringList{"--propagation", "private", "/bin/sh", Script});
}

TNamespaceRun::~TNamespaceRun() { StopProcess(Proc); }

bool TNamespaceRun::start(const QString &Script, const QString &Home, const QStringList &Flags)
{
    // Each run starts its own X server before the program.
    if (!X.start(Error))
        return false;
    X.startInNamespace(Proc, Script, Home, Flags);
    if (Proc.waitForStarted(10000))
        return true;
    Error = QStringLiteral("unshare does not start");
    return false;
}

void TNamespaceRun::Poll()
{
    // A zero-timeout wait lets QProcess take in pending output and state changes without blocking.
    if (Proc.state() == QProcess::Running)
        Proc.waitForReadyRead(0);
}

QString TNamespaceRun::said()
{
    Poll();
    // Output accumulates, so each call returns everything said since the start.
    return FOutput += QString::fromLocal8Bit(Proc.readAll());
}

bool TNamespaceRun::waitWindowOrEnd(const QString &Title, TXSession::TWindow &Win, int Ms)
{
    // The wait ends when the window shows or the program ends, so a program that dies early does
    // not cost the full wait.
    return waitFor([&] { Poll(); return X.findWindow(Title, Win) || Proc.state() != QProcess::Running; }, Ms);
}

bool TNamespaceRun::fixturesFailed()
{
    Poll();
    // 97 is the exit code the fixture scripts use when a mount, copy or mknod fails.
    return Proc.state() != QProcess::Running && Proc.exitCode() == 97;
}

QByteArray OverlayScriptHead(const QString &WorkDir)
{
    // layer NAME DIR copies fixture/NAME into a fresh upper directory on the tmpfs and mounts an
    // overlay over DIR. The program sees the fixture's files on top of DIR, while writes go to the
    // tmpfs and the real DIR stays untouched.
    return "#!/bin/sh\nW='" + QFile::encodeName(WorkDir) + "'\n"
           "mount -t tmpfs tmpfs \"$W/ns\" || exit 97\n"
           "layer() {\n"
           "  mkdir -p \"$W/ns/$1.up\" \"$W/ns/$1.work\" || exit 97\n"
           "  cp -a \"$W/fixture/$1/.\" \"$W/ns/$1.up/\" || exit 97\n"
           "  mount -t overlay overlay -o \"lowerdir=$2,upperdir=$W/ns/$1.up,workdir=$W/ns/$1.work\" \"$2\" || exit 97\n"
           "}\n";
}

QByteArray PrivateDevScript()
{
    // /dev is replaced by a tmpfs holding only null, zero, urandom and tty, a /dev/fd link, and
    // empty pts and shm directories.
    return "mount -t tmpfs -o mode=755 tmpfs /dev || exit 97\n"
           "mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/zero c 1 5 &&"
           " mknod -m 666 /dev/urandom c 1 9 && mknod -m 666 /dev/tty c 5 0 || exit 97\n"
           "ln -s /proc/self/fd /dev/fd && mkdir /dev/pts /dev/shm || exit 97\n";
}

void MakeNamespaceDirs(const QString &WorkDir, const QString &Home)
{
    QDir().mkpath(WorkDir + QStringLiteral("/ns"));
    QDir().mkpath(Home + QStringLiteral("/xdg"));
    // The runtime directory is made owner-only, mode 0700, as the XDG runtime directory rules
    // require.
    QFile::setPermissions(Home + QStringLiteral("/xdg"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
