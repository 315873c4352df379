// The console as a user meets it: the real vkpanel on an X server of its
// own, in private mount and network namespaces whose /usr/sbin, /etc,
// /var/run and /proc/partitions are fixtures and whose one link is a pair of
// virtual interfaces, so nothing on this machine changes. A click on the
// service page's start button must run the service's control program; a
// click held while a password terminal runs must be applied when it closes;
// the traffic monitor, opened through the speed dialog, must draw the traffic
// sent over the virtual link. On a server with a dead disk, the console must
// still open with every page, and its bonding page must write back exactly
// the members it found, keep another program's bonding file, and report a
// cancel that cannot delete the file.
#include "testutil.h"
#include "testutil_fuse.h"
#include "testutil_x11.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kTitle[] = "Velkora Linux Console";

// Window-relative click points, from the main window's layout: the
// navigation list at (8, 42) with a one-pixel frame and 24-pixel rows, the
// page area at (134, 39), the service group box filling it.
constexpr int kNavX = 8 + 60;
int navY(int row) { return 42 + 1 + row * 24 + 12; }
constexpr int kServiceRow = 7;   // the eighth listed page, "服务管理"
constexpr int kSystemRow = 9;    // the tenth, "系统管理": its two password buttons
constexpr int kPassX = 134 + 32 + 60;
constexpr int kAdminPassY = 39 + 24 + 12;
constexpr int kRemotePassY = 39 + 76 + 12;
constexpr int kFyrStartX = 134 + 16 + 37;
constexpr int kFyrStartY = 39 + 40 + 12;
// The network page's monitor button, and the speed dialog's OK button.
constexpr int kNicDetailX = 134 + 72 + 37;
constexpr int kNicDetailY = 39 + 224 + 12;
constexpr int kNicMonX = 134 + 72 + 37;
constexpr int kNicMonY = 39 + 256 + 12;
constexpr int kSpeedOkX = 67 + 37;
constexpr int kSpeedOkY = 113 + 12;
// The bonding page (second row): its check box and Apply; the disk page
// (third row): its disk list and partition list.
constexpr int kBondingRow = 1;
constexpr int kDiskRow = 2;
constexpr int kBondBoxX = 134 + 27 + 8;
constexpr int kBondBoxY = 39 + 24 + 11;
constexpr int kApplyX = 134 + 72 + 37;
constexpr int kApplyY = 39 + 245 + 12;
constexpr int kDiskListX = 134 + 72 + 60;
constexpr int kDiskListY = 39 + 32 + 10;
const QRect kPartitionList(134 + 72, 39 + 120, 313, 161);

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The most memory the process Pid has held so far (VmHWM), in KiB; -1
// when it cannot be read.
qint64 peakMemoryKiB(qint64 Pid)
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/status").arg(Pid)).split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Hands every pixel of the window (x, y, 0xRRGGBB) to Visit.
bool visitPixels(const TXSession &x, const TXSession::TWindow &win,
                 const std::function<void(int, int, unsigned long)> &Visit)
{
    const QList<quint32> pixels = x.picture(win);
    if (pixels.isEmpty())
        return false;
    for (int y = 0; y < win.Height; ++y)
        for (int px = 0; px < win.Width; ++px)
            Visit(px, y, pixels[qsizetype(y) * win.Width + px]);
    return true;
}

// Counts the window's pixels of exactly these colours.
bool countColours(const TXSession &x, const TXSession::TWindow &win, const QList<unsigned long> &colours,
                  QList<int> &counts)
{
    counts = QList<int>(colours.size(), 0);
    return visitPixels(x, win, [&](int, int, unsigned long px) {
        const qsizetype i = colours.indexOf(px);
        if (i >= 0)
            ++counts[i];
    });
}

// Pixels of text (dark in every channel) inside Area of the window; -1
// when the window cannot be read.
int darkPixels(const TXSession &x, const TXSession::TWindow &win, const QRect &area)
{
    int n = 0;
    const bool read = visitPixels(x, win, [&](int col, int row, unsigned long px) {
        if (area.contains(col, row) && (px >> 16 & 0xFF) < 0x60 && (px >> 8 & 0xFF) < 0x60 && (px & 0xFF) < 0x60)
            ++n;
    });
    return read ? n : -1;
}

// A datagram socket in the network namespace of process pid.
int socketIn(qint64 pid)
{
    const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int theirs = ::open(QByteArray("/proc/" + QByteArray::number(pid) + "/ns/net").constData(),
                              O_RDONLY | O_CLOEXEC);
    int sock = -1;
    if (own >= 0 && theirs >= 0 && setns(theirs, CLONE_NEWNET) == 0) {
        sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (setns(own, CLONE_NEWNET) != 0)
            qFatal("cannot return to the test's own network namespace");
    }
    if (own >= 0)
        ::close(own);
    if (theirs >= 0)
        ::close(theirs);
    return sock;
}

// The maker's programs, and all that could end this machine's session, as
// stand-ins in the fixture /usr/sbin and first on the path that record how
// they were called in the file calls; the recording script's head.
QByteArray writeRecordingStandIns(const QString &w, const QString &calls)
{
    const QByteArray record = "#!/bin/sh\necho \"$0 $*\" >> '" + QFile::encodeName(calls) + "'\n";
    for (const char *name : {"fyr", "fyq", "kelvask", "fyrman", "fyqman", "kvman", "fyqbootmgr", "fyqiomgr",
                             "bond", "halt", "reboot", "poweroff", "shutdown", "killall"}) {
        writeFile(w + "/fixture/sbin/" + name, record, true);
        writeFile(w + "/bin/" + name, record, true);
    }
    return record;
}

// A 64 MB disk image at path holding two partitions.
bool makeTwoPartitionDisk(const QString &path)
{
    int rc = -1;
    RunProgram(QStringLiteral("sh"),
               {"-c", "truncate -s 64M \"$0\" && printf 'label: dos\\n,8192,83\\n,8192,82\\n' | sfdisk -q \"$0\"",
                path},
               QProcessEnvironment::systemEnvironment(), &rc);
    return rc == 0;
}

// The page area, right of the navigation list.
const QRect kPageArea(134, 39, 461, 305);

// Clicks the navigation entry of a page and waits until the page is drawn.
bool showPage(const TXSession &x, const TXSession::TWindow &win, int row)
{
    return x.actAndWaitChange(win, kPageArea, [&] { return x.click(win.X + kNavX, win.Y + navY(row)); });
}

// Clicks a control of the page shown and waits until the page shows its answer.
bool clickOnPage(const TXSession &x, const TXSession::TWindow &win, int px, int py)
{
    return x.actAndWaitChange(win, kPageArea, [&] { return x.click(win.X + px, win.Y + py); });
}
// Answers the box with Return; with win, the main window must then
// appear. No box stays: each error is shown once.
bool answerBox(const TXSession &x, const TXSession::TWindow &box, TXSession::TWindow *win = nullptr)
{
    TXSession::TWindow still;
    return x.keys({"Return"}, box.Id) && (!win || x.waitWindow(QString::fromLatin1(kTitle), *win, 15000))
           && waitFor([&] { return !x.findWindow(QStringLiteral("vkpanel"), still); }, 5000);
}
} // namespace

class TestE2EConsole : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serviceButtonRunsItsControlProgram();
    void oneFaultLeavesTheRestWorking();
    void deadDisksDoNotHoldTheWindow();
    void hungCommandsEndAtTheirLimit();
};

void TestE2EConsole::serviceButtonRunsItsControlProgram()
{
    SKIP_UNLESS_END_TO_END({"unshare", "Xvfb", "xdotool"});

    const QString vkpanel = QStringLiteral(TEST_BINARY_DIR "/console/vkpanel");
    QVERIFY2(QFileInfo(vkpanel).isExecutable(), qPrintable(vkpanel + " is not built"));
    const bool fyrExisted = QFileInfo::exists(QStringLiteral("/usr/sbin/fyr"));
    const bool velkoraEtcExisted = QFileInfo::exists(QStringLiteral("/etc/velkora"));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString w = work.path();
    const QString calls = w + QStringLiteral("/calls");

    // A started service leaves its pid file as the real one would.
    const QByteArray record = writeRecordingStandIns(w, calls);
    writeFile(w + "/fixture/sbin/fyr",
              record + "[ \"$1\" = start ] && : > /var/run/velkora/fyrsrv.pid\n"
                       "[ \"$1\" = stop ] && rm -f /var/run/velkora/fyrsrv.pid\nexit 0\n",
              true);
    for (const char *name : {"xterm", "passwd", "vncpasswd"})
        writeFile(w + "/bin/" + name, record, true);
    // The administrator's password terminal stays open a while; the time it
    // closes, and the time the next terminal opens, are kept.
    const QByteArray stamps = QFile::encodeName(w + "/stamps");
    writeFile(w + "/bin/xterm",
              record + "case \"$*\" in\n"
                       "*vncpasswd) echo \"open $(date +%s%N)\" >> '" + stamps + "' ;;\n"
                       "*passwd) sleep 1.5; echo \"closed $(date +%s%N)\" >> '" + stamps + "' ;;\n"
                       "esac\n",
              true);
    writeFile(w + "/bin/lspci", "#!/bin/sh\necho '00:00.0 Host bridge: Maker Bridge'\n", true);
    writeFile(w + "/fixture/etc/velkora/bond.conf",
              "DEVICE=\"bond0\"\nSLAVES=\"eth0 eth1\"\nIP=\"10.0.0.5\"\nMASK=\"255.255.255.0\"\n"
              "GATEWAY=\"10.0.0.1\"\n");
    writeFile(w + "/fixture/run/velkora/fyqsrv.pid", "4242\n");
    writeFile(w + "/fixture/partitions", "major minor  #blocks  name\n\n");
    MakeNamespaceDirs(w, w);

    // Inside the namespace: each system directory becomes an overlay whose
    // upper layer holds the fixture; then the console replaces the shell.
    const QString runDir = QFileInfo(QStringLiteral("/var/run")).canonicalFilePath();
    writeFile(w + "/setup.sh",
              OverlayScriptHead(w) + "layer sbin /usr/sbin\nlayer etc /etc\nlayer run '"
                  + QFile::encodeName(runDir) + "'\n"
                  "mount --bind \"$W/fixture/partitions\" /proc/partitions || exit 97\n"
                  // The namespace's one link: traffic sent to 10.9.0.2 leaves by
                  // vkv0 and arrives at vkv1.
                  "{ ip link add vkv0 type veth peer name vkv1 && ip link set vkv0 up && ip link set vkv1 up\n"
                  "  ip addr add 10.9.0.1/24 dev vkv0 && ip neigh replace 10.9.0.2 lladdr 02:00:00:00:00:02 dev vkv0\n"
                  "} >\"$W/link.log\" 2>&1 || : > \"$W/nolink\"\n"
                  "exec '" + QFile::encodeName(vkpanel) + "'\n",
              true);

    TNamespaceRun app;
    QVERIFY2(app.start(w + "/setup.sh", w, {"-m", "-n"}), qPrintable(app.Error));   // a network of its own too
    TXSession &x = app.X;
    QProcess &console = app.Proc;

    TXSession::TWindow win;
    QVERIFY2(app.waitWindowOrEnd(QString::fromLatin1(kTitle), win, 30000),
             qPrintable("no window \"" + QString::fromLatin1(kTitle) + "\" appeared; vkpanel said:\n" + app.said()));
    if (console.state() != QProcess::Running) {
        SKIP_IF_NO_FIXTURES(app);
        QFAIL(qPrintable("vkpanel ended early (" + QString::number(console.exitCode()) + "): " + app.said()));
    }
    QCOMPARE(win.Width, 600);
    QCOMPARE(win.Height, 380);

    // The service page first, then its Fyr Me start button.
    QVERIFY(showPage(x, win, kServiceRow));
    QVERIFY(x.click(win.X + kFyrStartX, win.Y + kFyrStartY));

    QVERIFY2(waitFor([&] { return readFile(calls).contains("/usr/sbin/fyr start"); }, 20000),
             qPrintable("the stand-in recorded: " + readFile(calls) + "\nvkpanel said:\n"
                        + app.said()));
    // Only the start button was pressed.
    const QList<QByteArray> lines = readFile(calls).trimmed().split('\n');
    QCOMPARE(lines, QList<QByteArray>{"/usr/sbin/fyr start"});
    QVERIFY(console.state() == QProcess::Running);

    // A click made while the console waits for a command is applied as soon
    // as the command ends, not when some later input arrives.
    QVERIFY(showPage(x, win, kSystemRow));
    QVERIFY(x.click(win.X + kPassX, win.Y + kAdminPassY));
    QVERIFY(waitFor([&] { return readFile(calls).contains("xterm -e passwd"); }, 10000));   // the first terminal is open
    QVERIFY(x.click(win.X + kPassX, win.Y + kRemotePassY));
    QVERIFY(waitFor([&] { return readFile(w + "/stamps").contains("open"); }, 10000));
    const QList<QByteArray> stampLines = readFile(w + "/stamps").trimmed().split('\n');
    QCOMPARE(stampLines.size(), 2);
    QVERIFY(stampLines[0].startsWith("closed ") && stampLines[1].startsWith("open "));
    const double late = (stampLines[1].mid(5).toLongLong() - stampLines[0].mid(7).toLongLong()) / 1e9;
    qInfo("the held click came %.3f s after the wait", late);
    QVERIFY2(late < 0.8, qPrintable(QStringLiteral("the held click came %1 s after the wait").arg(late)));

    // The traffic monitor: the network page, its monitor button, OK on the
    // speed dialog (100Mbit/s chosen), then a window whose graphs show what
    // is sent over the virtual link.
    const bool link = !QFileInfo::exists(w + "/nolink");
    QVERIFY(showPage(x, win, 0));
    QVERIFY(x.click(win.X + kNicMonX, win.Y + kNicMonY));
    TXSession::TWindow speed;
    QVERIFY2(x.waitWindow(QStringLiteral("Select Speed"), speed, 15000), "no speed dialog appeared");
    QVERIFY(x.click(speed.X + kSpeedOkX, speed.Y + kSpeedOkY));
    TXSession::TWindow monitor;
    QVERIFY2(x.waitWindow(QStringLiteral("Network Traffic Watch - 100Mbit/s"), monitor, 15000), "no monitor window appeared");
    QCOMPARE(monitor.Width, 620);
    QCOMPARE(monitor.Height, 440);
    if (!link)
        QSKIP(qPrintable("the service path passed; no virtual link can be made here for the monitor: "
                         + readFile(w + "/link.log")));

    // About 4 MB/s for three ticks: bars a third of a graph high, green for
    // what vkv0 sends, red for what vkv1 receives.
    const int sock = socketIn(console.processId());
    QVERIFY2(sock >= 0, "no socket in the console's network namespace");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, "10.9.0.2", &to.sin_addr);
    const QByteArray datagram(1400, 'x');
    QList<int> counts;
    QElapsedTimer clock;
    clock.start();
    for (int round = 1; clock.elapsed() < 20000; ++round) {
        for (int i = 0; i < 30; ++i)
            sendto(sock, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr *>(&to),
                   sizeof to);
        QThread::msleep(10);   // paces the sending at about 4 MB/s: the rate is what the bars show
        if (clock.elapsed() > 5000 && round % 50 == 0) {   // two samples taken: look about twice a second
            QVERIFY(countColours(x, monitor, {0x00FF00, 0xFF0000}, counts));
            if (counts[0] > 40 && counts[1] > 40)
                break;
        }
    }
    ::close(sock);
    qInfo("monitor bar pixels: green %d, red %d", counts.value(0), counts.value(1));
    QVERIFY2(counts.size() == 2 && counts[0] > 40 && counts[1] > 40,
             qPrintable(QStringLiteral("bar pixels green %1, red %2")
                            .arg(counts.value(0))
                            .arg(counts.value(1))));

    StopProcess(console);
    // The fixtures lived in the namespace only.
    QCOMPARE(QFileInfo::exists(QStringLiteral("/usr/sbin/fyr")), fyrExisted);
    QCOMPARE(QFileInfo::exists(QStringLiteral("/etc/velkora")), velkoraEtcExisted);
}

// A server with a disk that has dropped off its bus, a bonding file naming
// eth10 and eth11 beside an eth1, and a vkpanel.ini of 16 MB in 4 million
// short entries (under the byte bound, over the line bound): the language
// file's error shows, then the disk's, without the memory the file once
// took; still every page is there (the file's page switch unread), the
// other disk with its partitions, the bonding members by whole name; a
// cancel whose delete fails says so.
void TestE2EConsole::oneFaultLeavesTheRestWorking()
{
    SKIP_UNLESS_END_TO_END({"unshare", "Xvfb", "xdotool", "setpriv", "sfdisk"});
    const QString vkpanel = QStringLiteral(TEST_BINARY_DIR "/console/vkpanel");
    QVERIFY2(QFileInfo(vkpanel).isExecutable(), qPrintable(vkpanel + " is not built"));
    const bool velkoraEtcExisted = QFileInfo::exists(QStringLiteral("/etc/velkora"));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString w = work.path();
    const QString calls = w + QStringLiteral("/calls");
    writeRecordingStandIns(w, calls);
    writeFile(w + "/bin/lspci", "#!/bin/sh\necho '00:00.0 Host bridge: Maker Bridge'\n", true);
    const QByteArray bond = "DEVICE=\"bond0\"\nSLAVES=\"eth10 eth11\"\nIP=\"10.0.0.5\"\n"
                            "MASK=\"255.255.255.0\"\nGATEWAY=\"10.0.0.1\"\n";
    writeFile(w + "/fixture/etc/velkora/bond.conf", bond);
    const QString programDir = QFileInfo(vkpanel).canonicalPath();
    writeFile(w + "/fixture/prog/vkpanel.ini", "[General]\ntsService=0\n" + QByteArray("k=1\n").repeated(4000000));
    // sdz is listed first and has no node; sdy after it holds two partitions.
    writeFile(w + "/fixture/partitions", "major minor  #blocks  name\n\n"
                                         "   8      400     409600 sdz\n   8      384      65536 sdy\n");
    QVERIFY(makeTwoPartitionDisk(w + "/sdy.img"));
    MakeNamespaceDirs(w, w);
    // Inside the namespace: /dev a tmpfs with the basic nodes and sdy, the
    // interfaces eth1, eth10 and eth11, and a console that, like any
    // program, cannot write where the permissions forbid it.
    writeFile(w + "/setup.sh",
              OverlayScriptHead(w) + "layer sbin /usr/sbin\nlayer etc /etc\nlayer prog '" + QFile::encodeName(programDir)
                  + "'\n" + PrivateDevScript()
                  + "ln -s \"$W/sdy.img\" /dev/sdy || exit 97\n"
                  "mount --bind \"$W/fixture/partitions\" /proc/partitions || exit 97\n"
                  "{ ip link add eth1 type veth peer name eth10 && ip link add eth11 type veth peer name vkp0\n"
                  "} >\"$W/link.log\" 2>&1 || : > \"$W/nolink\"\n"
                  "exec setpriv --bounding-set -dac_override,-dac_read_search '" + QFile::encodeName(vkpanel) + "'\n",
              true);

    TNamespaceRun app;
    QVERIFY2(app.start(w + "/setup.sh", w, {"-m", "-n"}), qPrintable(app.Error));
    TXSession &x = app.X;
    QProcess &console = app.Proc;

    // The language file's open error, then the disk's, before the window.
    TXSession::TWindow box, win;
    QVERIFY2(app.waitWindowOrEnd(QStringLiteral("vkpanel"), box, 30000),
             qPrintable("no error box at start; vkpanel said:\n" + app.said()));
    SKIP_IF_NO_FIXTURES(app);
    const qint64 peak = peakMemoryKiB(console.processId());
    QVERIFY2(peak > 0 && peak < 300 * 1024, qPrintable(QStringLiteral("peak memory %1 KiB").arg(peak)));
    const QString first = box.Id;
    QVERIFY(x.keys({"Return"}, box.Id));
    QVERIFY2(waitFor([&] { return x.findWindow(QStringLiteral("vkpanel"), box) && box.Id != first; }, 15000),
             qPrintable("no second error box; vkpanel said:\n" + app.said()));
    QVERIFY2(answerBox(x, box, &win), qPrintable(app.said()));

    // The navigation list is full: the service page's start button works.
    QVERIFY(showPage(x, win, kServiceRow));
    QVERIFY(x.click(win.X + kFyrStartX, win.Y + kFyrStartY));
    QVERIFY2(waitFor([&] { return readFile(calls).contains("/usr/sbin/fyr start"); }, 20000),
             qPrintable("no start recorded: " + readFile(calls)));

    // The disk page: sdy first, with its partitions; sdz below it, with none.
    QVERIFY(showPage(x, win, kDiskRow));
    const int withPartitions = darkPixels(x, win, kPartitionList);
    // The click gives the list the focus (X delivers it before the key).
    QVERIFY(x.actAndWaitChange(win, kPartitionList, [&] {
        return x.click(win.X + kDiskListX, win.Y + kDiskListY) && x.keys({"Down"});
    }));
    const int without = darkPixels(x, win, kPartitionList);
    qInfo("text pixels in the partition list: sdy %d, sdz %d", withPartitions, without);
    QVERIFY2(without >= 0 && withPartitions > without + 40,
             qPrintable(QStringLiteral("partition list text: sdy %1, sdz %2").arg(withPartitions).arg(without)));

    if (QFileInfo::exists(w + "/nolink"))
        QSKIP(qPrintable("the disk path passed; no interfaces can be made here for bonding: "
                         + readFile(w + "/link.log")));
    // Bonding: the box off and on, Apply. The file holds exactly the members
    // ticked at start, and the script ran.
    const QString root = QStringLiteral("/proc/%1/root").arg(console.processId());
    const QString conf = root + QStringLiteral("/etc/velkora/bond.conf");
    QVERIFY(showPage(x, win, kBondingRow));
    QVERIFY(clickOnPage(x, win, kBondBoxX, kBondBoxY));
    QVERIFY(clickOnPage(x, win, kBondBoxX, kBondBoxY));
    struct stat before{};
    QVERIFY(::stat(QFile::encodeName(conf).constData(), &before) == 0);
    QVERIFY(x.click(win.X + kApplyX, win.Y + kApplyY));
    QVERIFY2(waitFor([&] { return readFile(calls).contains("/usr/sbin/bond start"); }, 20000),
             qPrintable("no bonding script recorded: " + readFile(calls)));
    struct stat after{};
    QVERIFY(::stat(QFile::encodeName(conf).constData(), &after) == 0);
    QVERIFY2(after.st_ino != before.st_ino, "the file was not written anew");   // replaced, never rewritten
    QCOMPARE(readFile(conf), bond);
    QVERIFY(!x.waitWindow(QStringLiteral("vkpanel"), box, 1000));

    // Configuration management rewrites the address while the page is
    // open: the box off and on, Apply. The other program's file stays, the
    // script does not run again, and a box says why.
    const QByteArray theirs = "DEVICE=\"bond0\"\nSLAVES=\"eth10 eth11\"\nIP=\"10.0.0.9\"\n"
                              "MASK=\"255.255.0.0\"\nGATEWAY=\"10.0.0.254\"\n";
    writeFile(conf, theirs);
    QVERIFY(clickOnPage(x, win, kBondBoxX, kBondBoxY));
    QVERIFY(clickOnPage(x, win, kBondBoxX, kBondBoxY));
    QVERIFY(x.click(win.X + kApplyX, win.Y + kApplyY));
    QVERIFY2(x.waitWindow(QStringLiteral("vkpanel"), box, 10000), "another program's change showed no message");
    QVERIFY(answerBox(x, box));
    QCOMPARE(readFile(conf), theirs);
    QCOMPARE(readFile(calls).count("/usr/sbin/bond start"), 1);

    // A cancel whose delete fails: /etc/velkora read-only. Its error shows
    // after the confirmation, and the file stays.
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/etc/velkora"),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    QVERIFY(clickOnPage(x, win, kBondBoxX, kBondBoxY));
    QVERIFY(x.click(win.X + kApplyX, win.Y + kApplyY));
    TXSession::TWindow confirm;
    QVERIFY2(x.waitWindow(QStringLiteral("vkpanel"), confirm, 10000), "no confirmation asked");
    QVERIFY(x.keys({"Return"}, confirm.Id));   // Yes, the default
    QVERIFY2(waitFor([&] { return x.findWindow(QStringLiteral("vkpanel"), box) && box.Id != confirm.Id; }, 10000),
             "the failed delete showed no error");
    QCOMPARE(readFile(conf), theirs);
    QVERIFY(answerBox(x, box));
    QVERIFY(console.state() == QProcess::Running);

    StopProcess(console);
    QCOMPARE(QFileInfo::exists(QStringLiteral("/etc/velkora")), velkoraEtcExisted);
}

// A server whose disks have died in three ways: sdz's reads never get an
// answer, every read of sdx fails with EIO, and a FIFO stands in sdw's
// place. The console still opens within the disks' time limit, after one
// error box that names each of them; the healthy sdy keeps its partitions.
void TestE2EConsole::deadDisksDoNotHoldTheWindow()
{
    SKIP_UNLESS_END_TO_END({"unshare", "Xvfb", "xdotool", "xclip", "sfdisk"});
    const QString vkpanel = QStringLiteral(TEST_BINARY_DIR "/console/vkpanel");
    QVERIFY2(QFileInfo(vkpanel).isExecutable(), qPrintable(vkpanel + " is not built"));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString w = work.path();
    // Ended before the program is stopped: its hung read then fails at
    // once, where otherwise it would keep the program from ending.
    TNamespaceRun app;
    TFaultyFiles faulty;
    QString error;
    if (!faulty.startDeadDisks(w + "/faulty", error))
        QSKIP(qPrintable("no failing disks can be made here: " + error));
    writeFile(w + "/bin/lspci", "#!/bin/sh\necho '00:00.0 Host bridge: Maker Bridge'\n", true);
    QDir().mkpath(w + "/fixture/etc");
    writeFile(w + "/fixture/partitions", "major minor  #blocks  name\n\n   8 400 1048576 sdz\n   8 384 65536 sdy\n"
                                         "   8 416 1048576 sdx\n   8 432 1048576 sdw\n");
    QVERIFY(makeTwoPartitionDisk(w + "/sdy.img"));
    MakeNamespaceDirs(w, w);
    writeFile(w + "/setup.sh",
              OverlayScriptHead(w) + "layer etc /etc\n" + PrivateDevScript()
                  + "ln -s \"$W/sdy.img\" /dev/sdy && ln -s \"$W/faulty/hang\" /dev/sdz &&"
                  " ln -s \"$W/faulty/eio\" /dev/sdx && mkfifo /dev/sdw || exit 97\n"
                  "mount --bind \"$W/fixture/partitions\" /proc/partitions || exit 97\n"
                  "exec '" + QFile::encodeName(vkpanel) + "'\n",
              true);

    QElapsedTimer clock;
    clock.start();
    QVERIFY2(app.start(w + "/setup.sh", w), qPrintable(app.Error));
    TXSession &x = app.X;

    // The error box, within the limit (with room for the program's start),
    // while sdz's read is still out.
    TXSession::TWindow box, win;
    QVERIFY2(app.waitWindowOrEnd(QStringLiteral("vkpanel"), box, 20000),
             qPrintable("no error box at start; vkpanel said:\n" + app.said()));
    SKIP_IF_NO_FIXTURES(app);
    const qint64 shownAfter = clock.elapsed();
    qInfo("error box after %lld ms", shownAfter);
    QVERIFY2(shownAfter < 3000 + 10000, qPrintable(QString::number(shownAfter)));
    QVERIFY2(faulty.hungReads() >= 1, qPrintable("no read waited; the program said:\n" + app.said()));
    // The box's text, selected with the mouse from its end back past its
    // start, to the clipboard; again until the clipboard holds its last
    // line (a box not yet drawn selects nothing).
    QString text;
    waitFor([&] {
        RunProgram(QStringLiteral("xdotool"),
                   {"mousemove", QString::number(box.X + box.Width - 12), QString::number(box.Y + box.Height - 58),
                    "mousedown", "1", "mousemove", QString::number(box.X + 2), QString::number(box.Y + 2), "mouseup",
                    "1"},
                   x.env());
        x.keys({"ctrl+c"}, box.Id);
        text = QString::fromUtf8(RunProgram(QStringLiteral("xclip"), {"-selection", "clipboard", "-o"}, x.env()));
        return text.contains(QLatin1String("/dev/sdw"));
    }, 10000);
    for (const char *line : {"error 110 open file \"/dev/sdz\"", "error 5 read file \"/dev/sdx\"",
                             "error 22 open file \"/dev/sdw\""})
        QVERIFY2(text.contains(QLatin1String(line)), qPrintable("the box said:\n" + text));
    QVERIFY2(!text.contains(QLatin1String("sdy")), qPrintable("the box said:\n" + text));
    QVERIFY2(answerBox(x, box, &win), qPrintable(app.said()));

    // The window answers: the disk page shows sdy's partitions (sdz first,
    // sdy below it; the click gives the list the focus).
    QVERIFY(showPage(x, win, kDiskRow));
    QVERIFY(x.actAndWaitChange(win, kPageArea, [&] {
        return x.click(win.X + kDiskListX, win.Y + kDiskListY) && x.keys({"Down"});
    }));
    int most = 0;
    waitFor([&] { return (most = darkPixels(x, win, kPartitionList)) > 40; }, 10000);
    QVERIFY2(most > 40, qPrintable(QString::number(most)));
    QVERIFY(app.Proc.state() == QProcess::Running);
    // Closing the window ends the console, though sdz's read is still out.
    QVERIFY(x.click(win.X + 503 + 37, win.Y + 348 + 12));
    QVERIFY2(app.Proc.waitForFinished(10000) || !x.findWindow(QString::fromLatin1(kTitle), win),
             "the window did not close");
}

// An lspci that hangs and an ethtool that hangs on the detail (a wedged
// driver): the window appears once the listing's limit has passed, with
// the error naming the command; a click made while the detail hangs is
// answered once its limit has passed; both hung commands are ended.
void TestE2EConsole::hungCommandsEndAtTheirLimit()
{
    SKIP_UNLESS_END_TO_END({"unshare", "Xvfb", "xdotool"});
    const QString vkpanel = QStringLiteral(TEST_BINARY_DIR "/console/vkpanel");
    QVERIFY2(QFileInfo(vkpanel).isExecutable(), qPrintable(vkpanel + " is not built"));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString w = work.path();
    const QString calls = w + QStringLiteral("/calls");
    writeRecordingStandIns(w, calls);
    const QByteArray hang = "echo $$ > '" + QFile::encodeName(w) + "/%1.pid'\nexec sleep 1000\n";
    writeFile(w + "/bin/lspci", "#!/bin/sh\necho '00:00.0 Host bridge: Maker Bridge'\n" + QByteArray(hang).replace("%1", "lspci"), true);
    writeFile(w + "/bin/ethtool", "#!/bin/sh\n" + QByteArray(hang).replace("%1", "ethtool"), true);
    writeFile(w + "/fixture/partitions", "major minor  #blocks  name\n\n");
    MakeNamespaceDirs(w, w);
    writeFile(w + "/setup.sh",
              OverlayScriptHead(w) + "layer sbin /usr/sbin\n"
                  "mount --bind \"$W/fixture/partitions\" /proc/partitions || exit 97\n"
                  "ip link add vkv0 type veth peer name vkv1 >\"$W/link.log\" 2>&1 || : > \"$W/nolink\"\n"
                  "exec '" + QFile::encodeName(vkpanel) + "'\n",
              true);
    // Ended: gone, or a zombie its new parent has not reaped yet.
    auto ended = [&](const QString &name) {
        const QByteArray pid = readFile(w + "/" + name + ".pid").trimmed();
        if (pid.isEmpty())
            return false;
        const QByteArray stat = readFile("/proc/" + pid + "/stat");
        return stat.isEmpty() || stat.contains(") Z ");
    };

    TNamespaceRun app;
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(app.start(w + "/setup.sh", w, {"-m", "-n"}), qPrintable(app.Error));
    TXSession &x = app.X;
    TXSession::TWindow box, win;
    QVERIFY2(app.waitWindowOrEnd(QStringLiteral("vkpanel"), box, 30000),
             qPrintable("no error box at start; vkpanel said:\n" + app.said()));
    SKIP_IF_NO_FIXTURES(app);
    const qint64 shown = clock.elapsed();
    qInfo("the listing's error came after %lld ms", shown);
    QVERIFY2(shown >= 9000 && shown < 25000, qPrintable(QString::number(shown)));
    QVERIFY(waitFor([&] { return ended(QStringLiteral("lspci")); }, 5000));
    QVERIFY2(answerBox(x, box, &win), qPrintable(app.said()));
    if (QFileInfo::exists(w + "/nolink"))
        QSKIP(qPrintable("the listing passed; no interface can be made here for the detail: " + readFile(w + "/link.log")));

    // The detail of the first interface hangs; meanwhile the service page
    // is asked for, and its start button once the window answers again.
    QVERIFY(x.click(win.X + kNicDetailX, win.Y + kNicDetailY));
    QVERIFY(waitFor([&] { return !readFile(w + "/ethtool.pid").isEmpty(); }, 10000));
    clock.restart();
    QVERIFY(x.click(win.X + kNavX, win.Y + navY(kServiceRow)));
    QVERIFY2(waitFor([&] { return x.findWindow(QStringLiteral("vkpanel"), box); }, 25000),
             qPrintable("no error for the hung detail; vkpanel said:\n" + app.said()));
    qInfo("the detail's error came %lld ms after the click", clock.elapsed());
    QVERIFY(waitFor([&] { return ended(QStringLiteral("ethtool")); }, 5000));
    QVERIFY(answerBox(x, box));
    QVERIFY(showPage(x, win, kServiceRow));
    QVERIFY(x.click(win.X + kFyrStartX, win.Y + kFyrStartY));
    QVERIFY2(waitFor([&] { return readFile(calls).contains("/usr/sbin/fyr start"); }, 20000),
             qPrintable("the window did not answer after the limit: " + readFile(calls) + "\n" + app.said()));
    QVERIFY(app.Proc.state() == QProcess::Running);
}

QTEST_GUILESS_MAIN(TestE2EConsole)
#include "tst_e2e_console.moc"
