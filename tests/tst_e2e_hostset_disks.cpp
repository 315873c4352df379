// The configuration tool's disks tab on real devices: the real vkhostset on
// an X server of its own, in a private mount namespace whose /dev is a
// tmpfs holding two loop devices as /dev/sdb and /dev/sdb1 (the disk image,
// and the same image from its first partition's start), whose
// /proc/partitions lists sdb alone and whose /etc is an overlay of
// fixtures. The tool partitions the disk with the real sfdisk, formats the
// partition with the real mkfs.xfs, tries the real mount (which this kernel
// refuses, so nothing is recorded), is stopped before the mount runs while
// a record cannot be written (read-only, full), mounts through a stand-in that drops the
// refused option and runs the real mount, which records the mount and edits
// the fixture fstab, and unmounts with the real umount; mdadm is a recording
// stand-in, as this kernel has no software RAID. The tool writes its files
// just after the command window closes: each is waited for.
#include "hostmain_fixture.h"
#include "testutil_fuse.h"
#include "testutil_x11.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
const char kTitle[] = "Velkora系统配置工具 - Velkora System Configuration";
// A little over 1 TiB: with less, the fixed allocation-group size makes one
// group, which current mkfs.xfs refuses. Sparse, so only what mkfs.xfs
// writes takes room (about 130 MB).
constexpr qint64 kDiskBytes = 1126LL << 30;
constexpr qint64 kPartStart = 1LL << 20;   // where sfdisk puts the one partition
constexpr int kCmdWidth = 640, kCmdHeight = 420;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray readAt(const QString &path, qint64 offset, int size)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return {};
    return f.read(size);
}

quint32 bigEndian32(const QByteArray &b, int at)
{
    return quint32(uchar(b[at])) << 24 | quint32(uchar(b[at + 1])) << 16 | quint32(uchar(b[at + 2])) << 8
           | quint32(uchar(b[at + 3]));
}

// Loop devices for the test. Each is held open and detached at once: the
// kernel frees it when the last user closes it, so none outlives the test,
// however the test ends.
class TLoops {
public:
    ~TLoops()
    {
        for (int fd : FFds)
            ::close(fd);
    }
    // The loop device now showing the image from offset, or empty.
    QString attach(const QString &image, qint64 offset)
    {
        int rc = -1;
        const QString dev = QString::fromLocal8Bit(
            RunProgram(QStringLiteral("losetup"), {"-f", "--show", "-o", QString::number(offset), image},
                       QProcessEnvironment::systemEnvironment(), &rc)
                .trimmed());
        if (rc != 0 || !dev.startsWith(QLatin1String("/dev/loop")))
            return {};
        const int fd = ::open(QFile::encodeName(dev).constData(), O_RDONLY | O_CLOEXEC);
        RunProgram(QStringLiteral("losetup"), {"-d", dev});
        if (fd < 0)
            return {};
        FFds << fd;
        return dev;
    }

private:
    QList<int> FFds;
};

QByteArray nodeNumbers(const QString &dev)
{
    struct stat st {};
    if (::stat(QFile::encodeName(dev).constData(), &st) != 0)
        return {};
    return QByteArray::number(major(st.st_rdev)) + ' ' + QByteArray::number(minor(st.st_rdev));
}

// Where the disks tab's page and its tab sit in the main window, measured
// on the window itself.
struct TLayout {
    QPoint page, disksTab;
};
TLayout measureLayout()
{
    HostScratch scratch;
    const auto w = scratch.open();
    w->show();
    auto *pages = part<QTabWidget>(*w, "PageControl1");
    QWidget *disks = part(*w, "tsDisks");
    pages->setCurrentWidget(disks);
    QCoreApplication::processEvents();
    QTabBar *tabs = pages->tabBar();
    return {disks->mapTo(w.get(), QPoint()), tabs->mapTo(w.get(), tabs->tabRect(pages->indexOf(disks)).center())};
}
} // namespace

class TestE2EHostsetDisks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void partitionFormatMountUnmount();
    void unreadableDisksAskFirst();
    void endlessAndHungCommands();
};

void TestE2EHostsetDisks::partitionFormatMountUnmount()
{
    SKIP_UNLESS_END_TO_END(
        {"unshare", "nsenter", "losetup", "sfdisk", "mkfs.xfs", "mount", "umount", "Xvfb", "xdotool"});
    const QString vkhostset = QStringLiteral(TEST_BINARY_DIR "/hostset/vkhostset");
    QVERIFY2(QFileInfo(vkhostset).isExecutable(), qPrintable(vkhostset + " is not built"));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString w = work.path();
    const QString image = w + QStringLiteral("/disk.img");
    {
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(kDiskBytes));
    }
    TLoops loops;
    const QString diskLoop = loops.attach(image, 0);
    const QString partLoop = diskLoop.isEmpty() ? QString() : loops.attach(image, kPartStart);
    if (partLoop.isEmpty())
        QSKIP("no free loop devices here");

    // The namespace has a /tmp of its own (the tool's sfdisk script goes
    // there), holding the mount point and the mdadm stand-in.
    const QByteArray data = "/tmp/data";
    QDir().mkpath(w + "/tmp/data");
    const QByteArray fstab = "# static file system information\n"
                             "UUID=1234 / ext4 errors=remount-ro 0 1\n"
                             "/dev/sdb1 /old xfs defaults 0 0\n"
                             "/dev/sdb1\t/data\txfs\tdefaults\t0 0\n"
                             "#x /tmp/data\n"
                             "/dev/sdc1 /tmp/data ext3 defaults 1 2\n"
                             "proc /proc proc defaults 0 0\n";
    writeFile(w + "/fixture/etc/fstab", fstab);
    writeFile(w + "/fixture/etc/orvix/version", "3.1\n");
    writeFile(w + "/fixture/partitions",
              "major minor  #blocks  name\n\n   8       16 " + QByteArray::number(kDiskBytes / 1024) + " sdb\n");
    writeFile(w + "/tmp/bin/mdadm", "#!/bin/sh\necho \"$*\" >> /tmp/mdadm.calls\n", true);
    // The program runs from the namespace's own /tmp: a build directory
    // below the real /tmp would be hidden there.
    QVERIFY(QFile::copy(vkhostset, w + "/tmp/bin/vkhostset"));
    MakeNamespaceDirs(w, w + "/tmp");

    // Inside the namespace: /etc becomes an overlay whose upper layer holds
    // the fixtures, /dev a tmpfs with the basic nodes and the two disks.
    const QByteArray setup = OverlayScriptHead(w) + "layer etc /etc\n" + PrivateDevScript()
                             + "mknod -m 666 /dev/full c 1 7 && mknod -m 666 /dev/random c 1 8 || exit 97\n"
                             "mknod -m 660 /dev/sdb b " + nodeNumbers(diskLoop) + " || exit 97\n"
                             "mknod -m 660 /dev/sdb1 b " + nodeNumbers(partLoop) + " || exit 97\n"
                             "mount --bind \"$W/fixture/partitions\" /proc/partitions || exit 97\n"
                             "mount --bind \"$W/tmp\" /tmp || exit 97\n"
                             "exec /tmp/bin/vkhostset\n";
    writeFile(w + "/setup.sh", setup, true);

    const TLayout layout = measureLayout();
    TXSession x;
    QString xError;
    QVERIFY2(x.start(xError), qPrintable(xError));
    QProcess tool;
    struct TStop {
        QProcess &P;
        ~TStop() { StopProcess(P); }
    } stopTool{tool};
    // The namespace's own /tmp holds the stand-ins and the runtime directory.
    x.startInNamespace(tool, w + "/setup.sh", QStringLiteral("/tmp"));
    QVERIFY2(tool.waitForStarted(10000), "unshare does not start");
    const qint64 pid = tool.processId();   // unshare, sh and vkhostset in turn
    const QString inside = QStringLiteral("/proc/%1/root").arg(pid);
    auto said = [&] { return QString::fromLocal8Bit(tool.readAll()); };

    TXSession::TWindow main;
    const bool shown = waitFor([&] {
        tool.waitForFinished(0);   // takes in its end
        return x.findWindow(QString::fromUtf8(kTitle), main) || tool.state() != QProcess::Running;
    }, 30000);
    if (tool.state() != QProcess::Running) {
        if (tool.exitCode() == 97)
            QSKIP(qPrintable(QStringLiteral("the fixture mounts cannot be made here: ") + said()));
        QFAIL(qPrintable(QStringLiteral("vkhostset ended early: ") + said()));
    }
    QVERIFY2(shown, qPrintable(QStringLiteral("no main window appeared; vkhostset said:\n") + said()));

    auto pageClick = [&](int px, int py) { return x.click(main.X + layout.page.x() + px, main.Y + layout.page.y() + py); };
    // The window other than the main one that appears next.
    auto waitDialog = [&](TXSession::TWindow &dlg, int timeoutMs) {
        return waitFor([&] {
            for (const TXSession::TWindow &win : x.windowsOf(pid))
                if (win.Id != main.Id) {
                    dlg = win;
                    return true;
                }
            return false;
        }, timeoutMs);
    };
    auto gone = [&](const TXSession::TWindow &dlg) {
        for (const TXSession::TWindow &win : x.windowsOf(pid))
            if (win.Id == dlg.Id)
                return false;
        return true;
    };
    // A question box: answered by its default button, Yes.
    auto answerYes = [&] {
        TXSession::TWindow dlg;
        if (!waitDialog(dlg, 10000) || dlg.Width == kCmdWidth)
            return false;
        x.keys({"Return"}, dlg.Id);
        return waitFor([&] { return gone(dlg); }, 5000);
    };
    // The command window: OK, enabled only once its command has ended, is
    // clicked until the window goes; each click is given a second to close
    // it, so that none lands on the main window behind.
    auto closeCommandWindow = [&] {
        TXSession::TWindow dlg;
        if (!waitDialog(dlg, 10000) || dlg.Width != kCmdWidth || dlg.Height != kCmdHeight)
            return false;
        return waitFor([&] {
            x.click(dlg.X + 547 + 37, dlg.Y + 386 + 12);
            return waitFor([&] { return gone(dlg); }, 1000);
        }, 120000);
    };
    // Row n of the tree (0: the disk, 1: its partition) becomes the selection.
    auto selectRow = [&](int n) {
        pageClick(200, 340);   // below the rows: focus, no selection change
        QStringList keys{"Home"};
        for (int i = 0; i < n; ++i)
            keys << QStringLiteral("Down");
        return x.keys(keys, main.Id);
    };
    const QString failInfo = QStringLiteral("\nvkhostset said:\n");

    // The disks tab, then the empty disk: a data partition over all of it.
    QVERIFY(x.actAndWaitChange(main, QRect(), [&] {
        return x.click(main.X + layout.disksTab.x(), main.Y + layout.disksTab.y());
    }));
    QVERIFY(selectRow(0));
    TXSession::TWindow menu;
    QVERIFY(x.actAndWaitNewWindow(pid, [&] { return pageClick(106 + 37, 368 + 12); }, menu));
    QVERIFY(x.keys({"Down", "Return"}));
    QVERIFY2(answerYes(), qPrintable(failInfo + said()));   // partitioning erases all data
    QVERIFY2(closeCommandWindow(), qPrintable(failInfo + said()));
    const QByteArray mbr = readAt(image, 0, 512);
    QCOMPARE(mbr.mid(510, 2), QByteArray("\x55\xAA"));
    QCOMPARE(uchar(mbr[446 + 4]), uchar(0x83));
    QCOMPARE(mbr.mid(446 + 8, 4), QByteArray("\x00\x08\x00\x00", 4));   // first sector 2048
    QVERIFY(waitFor([&] { return !QFileInfo::exists(inside + "/tmp/parttable"); }, 10000));

    // The new partition: formatted with the exact command.
    QVERIFY(selectRow(1));
    QVERIFY(pageClick(196 + 37, 368 + 12));
    QVERIFY2(answerYes(), qPrintable(failInfo + said()));   // formatting erases all data
    QVERIFY2(closeCommandWindow(), qPrintable(failInfo + said()));
    const QByteArray sb = readAt(image, kPartStart, 512);
    QCOMPARE(sb.left(4), QByteArray("XFSB"));
    QCOMPARE(bigEndian32(sb, 84), quint32(268435184));   // allocation-group blocks

    // A record that cannot be read or written stops the mount before it
    // runs, so no mount is made that could not be recorded, and nothing is
    // recorded: an /etc/fstab that cannot be read (a directory in its
    // place), an /etc/velkora that is read-only (an error-remounted root,
    // here a read-only bind mount) or full (a tiny tmpfs, filled).
    const QString fstabInside = inside + QStringLiteral("/etc/fstab");
    const auto inNamespace = [&](const QString &Line) {
        int rc = -1;
        RunProgram(QStringLiteral("nsenter"), {"-t", QString::number(pid), "-m", "sh", "-c", Line},
                   QProcessEnvironment::systemEnvironment(), &rc);
        return rc == 0;
    };
    struct TFault {
        const char *Name;
        std::function<bool()> Make, Undo;
    };
    const TFault faults[] = {
        {"fstab a directory", [&] { return QFile::remove(fstabInside) && QDir().mkdir(fstabInside); },
         [&] {
             writeFile(w + "/fstab.tmp", fstab);
             return QDir().rmdir(fstabInside) && QFile::copy(w + "/fstab.tmp", fstabInside);
         }},
        {"/etc/velkora read-only",
         [&] { return inNamespace("mount --bind /etc/velkora /etc/velkora && mount -o remount,bind,ro /etc/velkora"); },
         [&] { return inNamespace("umount /etc/velkora"); }},
        {"/etc/velkora full",
         [&] {
             return inNamespace("mount -t tmpfs -o size=16k tmpfs /etc/velkora"
                                " && { dd if=/dev/zero of=/etc/velkora/filler bs=4096 2>/dev/null; true; }");
         },
         [&] { return inNamespace("umount /etc/velkora"); }},
    };
    writeFile(w + "/tmp/bin/mount", "#!/bin/sh\necho \"$*\" >> /tmp/mount.calls\n", true);
    for (const TFault &fault : faults) {
        QVERIFY2(fault.Make(), fault.Name);
        QVERIFY(selectRow(1));
        QVERIFY(pageClick(286 + 37, 368 + 12));
        TXSession::TWindow input, box;
        QVERIFY2(waitDialog(input, 10000), qPrintable(failInfo + said()));
        QVERIFY(x.keys({"ctrl+a"}, input.Id) && x.type(QString::fromLatin1(data)) && x.keys({"Return"}));
        QVERIFY(waitFor([&] { return gone(input); }, 5000));
        QVERIFY2(waitDialog(box, 10000), qPrintable(failInfo + said()));
        QVERIFY2(box.Width != kCmdWidth || box.Height != kCmdHeight,
                 qPrintable(QStringLiteral("%1: a command window came instead of the error").arg(fault.Name)));
        QVERIFY(x.keys({"Return"}, box.Id));
        QVERIFY(waitFor([&] { return gone(box); }, 5000));
        // Proves a mount is not run after the error either: it would have been by now.
        QThread::msleep(500);
        QVERIFY2(!QFileInfo::exists(w + "/tmp/mount.calls"), fault.Name);
        QVERIFY2(!QFileInfo::exists(inside + "/etc/velkora/mount.conf"), fault.Name);
        QVERIFY2(fault.Undo(), fault.Name);
        QCOMPARE(readFile(fstabInside), fstab);
    }
    QVERIFY(QFile::remove(w + "/tmp/bin/mount"));

    // Mounted on the data directory: this kernel refuses "nobarrier", and a
    // failed mount leaves mount.conf and fstab as they were.
    auto typeMountPoint = [&] {
        TXSession::TWindow input;
        return waitDialog(input, 10000) && x.keys({"ctrl+a"}, input.Id) && x.type(QString::fromLatin1(data))
               && x.keys({"Return"});
    };
    QVERIFY(selectRow(1));
    QVERIFY(pageClick(286 + 37, 368 + 12));
    QVERIFY2(typeMountPoint(), qPrintable(failInfo + said()));
    QVERIFY2(closeCommandWindow(), qPrintable(failInfo + said()));
    QVERIFY(!readFile(QStringLiteral("/proc/%1/mounts").arg(pid)).contains("/dev/sdb1"));

    // The same through a mount that drops the refused option: mounted,
    // recorded, fstab edited, and the rebuilt tree offers the unmount. The
    // tool has long finished with the failed mount when it asks again.
    writeFile(w + "/tmp/bin/mount",
              "#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin exec mount \"$1\" \"$(echo \"$2\" | sed s/nobarrier,//)\" \"$3\" \"$4\"\n",
              true);
    QVERIFY(selectRow(1));
    QVERIFY(pageClick(286 + 37, 368 + 12));
    QVERIFY2(typeMountPoint(), qPrintable(failInfo + said()));
    QVERIFY(!QFileInfo::exists(inside + "/etc/velkora/mount.conf"));
    QCOMPARE(readFile(inside + "/etc/fstab"), fstab);
    QVERIFY2(closeCommandWindow(), qPrintable(failInfo + said()));
    const QByteArray recorded = "/dev/sdb1=" + data + " xfs noatime,nobarrier,logbufs=8,logbsize=256k\n";
    QVERIFY2(waitFor([&] { return readFile(inside + "/etc/velkora/mount.conf") == recorded; }, 10000),
             qPrintable(failInfo + said()));
    const QByteArray edited = "# static file system information\n"
                              "UUID=1234 / ext4 errors=remount-ro 0 1\n"
                              "/dev/sdb1\t/data\txfs\tdefaults\t0 0\n"
                              "proc /proc proc defaults 0 0\n";
    QVERIFY(waitFor([&] { return readFile(inside + "/etc/fstab") == edited; }, 10000));
    QVERIFY(readFile(QStringLiteral("/proc/%1/mounts").arg(pid)).contains("/dev/sdb1 " + data));
    // (The tool rebuilds the tree before it reads these keys.)
    QVERIFY(selectRow(1));
    QVERIFY(pageClick(376 + 37, 368 + 12));
    QVERIFY2(closeCommandWindow(), qPrintable(failInfo + said()));
    QVERIFY(!readFile(QStringLiteral("/proc/%1/mounts").arg(pid)).contains("/dev/sdb1"));
    QVERIFY(waitFor([&] { return readFile(inside + "/etc/velkora/mount.conf").isEmpty(); }, 10000));

    // An array of the one partition: the stand-in is called, md.conf records it.
    QVERIFY(selectRow(1));
    QVERIFY(pageClick(428 + 12, 70 + 12));
    TXSession::TWindow list;   // the list opens on its first entry
    QVERIFY(x.actAndWaitNewWindow(pid, [&] { return pageClick(458 + 90, 170 + 10); }, list));
    QVERIFY(x.keys({"Return"}));
    QVERIFY(waitFor([&] { return gone(list); }, 5000));
    QVERIFY(pageClick(458 + 90, 256 + 12));
    QVERIFY2(closeCommandWindow(), qPrintable(failInfo + said()));
    QVERIFY(waitFor([&] { return readFile(w + "/tmp/mdadm.calls") == "-C /dev/md0 -l 0 -fn 1 -c 64 /dev/sdb1\n"; }, 10000));
    QVERIFY(waitFor([&] { return readFile(inside + "/etc/velkora/md.conf") == "md[0]=\"/dev/sdb1\"\n"; }, 10000));

    QVERIFY(tool.state() == QProcess::Running);
}

// Disks that cannot be read: sdz's reads never get an answer, every read of
// sdx fails with EIO. The tool's window still opens within the disks' time
// limit, standard output names both, and partitioning sdx, which shows no
// partitions, first asks whether to repartition a disk that has some.
void TestE2EHostsetDisks::unreadableDisksAskFirst()
{
    SKIP_UNLESS_END_TO_END({"unshare", "Xvfb", "xdotool"});
    const QString vkhostset = QStringLiteral(TEST_BINARY_DIR "/hostset/vkhostset");
    QVERIFY2(QFileInfo(vkhostset).isExecutable(), qPrintable(vkhostset + " is not built"));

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
    writeFile(w + "/fixture/partitions", "major minor  #blocks  name\n\n   8 400 1048576 sdz\n   8 416 1048576 sdx\n");
    writeFile(w + "/tmp/bin/sfdisk", "#!/bin/sh\necho \"$*\" >> /tmp/sfdisk.calls\n", true);
    QVERIFY(QFile::copy(vkhostset, w + "/tmp/bin/vkhostset"));
    MakeNamespaceDirs(w, w + "/tmp");
    // /etc an overlay too: the tool makes /etc/velkora at its start.
    QDir().mkpath(w + "/fixture/etc");
    const QByteArray setup = OverlayScriptHead(w) + "layer etc /etc\n" + PrivateDevScript()
                             // Mounted, not linked: $W is hidden under the namespace's own /tmp.
                             + "touch /dev/sdz /dev/sdx && mount --bind \"$W/faulty/hang\" /dev/sdz &&"
                             " mount --bind \"$W/faulty/eio\" /dev/sdx || exit 97\n"
                             "mount --bind \"$W/fixture/partitions\" /proc/partitions || exit 97\n"
                             "mount --bind \"$W/tmp\" /tmp || exit 97\n"
                             "exec /tmp/bin/vkhostset\n";
    writeFile(w + "/setup.sh", setup, true);

    const TLayout layout = measureLayout();
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(app.start(w + "/setup.sh", QStringLiteral("/tmp")), qPrintable(app.Error));
    TXSession &x = app.X;
    TXSession::TWindow main;
    QVERIFY2(app.waitWindowOrEnd(QString::fromUtf8(kTitle), main, 20000),
             qPrintable("no main window; vkhostset said:\n" + app.said()));
    SKIP_IF_NO_FIXTURES(app);
    const qint64 shownAfter = clock.elapsed();
    qInfo("window after %lld ms", shownAfter);
    QVERIFY2(shownAfter < 3000 + 10000, qPrintable(QString::number(shownAfter)));
    QVERIFY2(faulty.hungReads() >= 1, qPrintable("no read waited; the program said:\n" + app.said()));
    const QString said = app.said();
    QVERIFY2(said.contains(QLatin1String("] error: 110 open file:/dev/sdz\n")), qPrintable(said));
    QVERIFY2(said.contains(QLatin1String("] error: 5 read file:/dev/sdx\n")), qPrintable(said));

    const qint64 pid = app.Proc.processId();
    // The disks tab; sdx is the first row of the sorted tree. Its data
    // partition: the first question is the one about existing partitions.
    QVERIFY(x.actAndWaitChange(main, QRect(), [&] {
        return x.click(main.X + layout.disksTab.x(), main.Y + layout.disksTab.y());
    }));
    QVERIFY(x.click(main.X + layout.page.x() + 200, main.Y + layout.page.y() + 340));
    QVERIFY(x.keys({"Home"}, main.Id));
    TXSession::TWindow menu;
    QVERIFY(x.actAndWaitNewWindow(pid, [&] {
        return x.click(main.X + layout.page.x() + 106 + 37, main.Y + layout.page.y() + 368 + 12);
    }, menu));
    QVERIFY(x.keys({"Down", "Return"}));
    // Yes to the first question brings a second one, the erase question,
    // and not the command window: the first asked about partitions.
    auto nextBox = [&](TXSession::TWindow &box, const QString &notId) {
        return waitFor([&] {
            for (const TXSession::TWindow &win : x.windowsOf(pid))
                if (win.Id != main.Id && win.Id != menu.Id && win.Id != notId) {
                    box = win;
                    return true;
                }
            return false;
        }, 10000);
    };
    TXSession::TWindow first, second;
    QVERIFY2(nextBox(first, QString()), qPrintable("no question; vkhostset said:\n" + app.said()));
    QVERIFY(first.Width != kCmdWidth || first.Height != kCmdHeight);
    QVERIFY(x.keys({"Return"}, first.Id));   // Yes, the default
    QVERIFY2(nextBox(second, first.Id), qPrintable("no second question; vkhostset said:\n" + app.said()));
    QVERIFY2(second.Width != kCmdWidth || second.Height != kCmdHeight, "the command window came after one question");
    QVERIFY(x.keys({"Escape"}, second.Id));   // No
    QVERIFY(waitFor([&] {
        for (const TXSession::TWindow &win : x.windowsOf(pid))
            if (win.Id == second.Id)
                return false;
        return true;
    }, 5000));
    // Proves no partitioning runs after the No either: it would have by now.
    QThread::msleep(500);
    QVERIFY(!QFileInfo::exists(w + "/tmp/sfdisk.calls"));
    QVERIFY(app.Proc.state() == QProcess::Running);
}

// An "mdadm -D" that writes without end: after a minute the tool is alive
// and within its bound, and closing the command window (after its question)
// ends the command. A mount that hangs: closing the window ends it too, and
// the failed mount records nothing.
void TestE2EHostsetDisks::endlessAndHungCommands()
{
    SKIP_UNLESS_END_TO_END({"unshare", "Xvfb", "xdotool", "sfdisk"});
    const QString vkhostset = QStringLiteral(TEST_BINARY_DIR "/hostset/vkhostset");
    QVERIFY2(QFileInfo(vkhostset).isExecutable(), qPrintable(vkhostset + " is not built"));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString w = work.path();
    writeFile(w + "/fixture/etc/fstab", "proc /proc proc defaults 0 0\n");
    writeFile(w + "/fixture/partitions",
              "major minor  #blocks  name\n\n   9        0      65536 md0\n   8       16      65536 sdb\n");
    writeFile(w + "/tmp/bin/mdadm", "#!/bin/sh\necho $$ > /tmp/mdadm.pid\nexec yes '    0       8       17        0      active sync   /dev/sdb1'\n", true);
    writeFile(w + "/tmp/bin/mount", "#!/bin/sh\necho $$ > /tmp/mount.pid\nexec sleep 1000\n", true);
    QVERIFY(QFile::copy(vkhostset, w + "/tmp/bin/vkhostset"));
    QDir().mkpath(w + "/tmp/data");
    MakeNamespaceDirs(w, w + "/tmp");
    writeFile(w + "/setup.sh",
              OverlayScriptHead(w) + "layer etc /etc\n" + PrivateDevScript()
                  + "mount --bind \"$W/fixture/partitions\" /proc/partitions || exit 97\n"
                  "mount --bind \"$W/tmp\" /tmp || exit 97\n"
                  "truncate -s 64M /dev/md0 /dev/sdb || exit 97\n"
                  "printf 'label: dos\\n,8192,83\\n' | sfdisk -q /dev/sdb >/dev/null || exit 97\n"
                  "exec /tmp/bin/vkhostset\n",
              true);

    const TLayout layout = measureLayout();
    TNamespaceRun app;
    QVERIFY2(app.start(w + "/setup.sh", QStringLiteral("/tmp")), qPrintable(app.Error));
    TXSession &x = app.X;
    const qint64 pid = app.Proc.processId();
    const QString inside = QStringLiteral("/proc/%1/root").arg(pid);
    TXSession::TWindow main;
    QVERIFY2(app.waitWindowOrEnd(QString::fromUtf8(kTitle), main, 30000), qPrintable(app.said()));
    SKIP_IF_NO_FIXTURES(app);
    QVERIFY2(app.Proc.state() == QProcess::Running, qPrintable(app.said()));
    auto pageClick = [&](int px, int py) { return x.click(main.X + layout.page.x() + px, main.Y + layout.page.y() + py); };
    auto commandWindow = [&](TXSession::TWindow &dlg) {
        return waitFor([&] {
            for (const TXSession::TWindow &win : x.windowsOf(pid))
                if (win.Width == kCmdWidth && win.Height == kCmdHeight) {
                    dlg = win;
                    return true;
                }
            return false;
        }, 10000);
    };
    auto shown = [&](const TXSession::TWindow &dlg) {
        for (const TXSession::TWindow &win : x.windowsOf(pid))
            if (win.Id == dlg.Id)
                return true;
        return false;
    };
    auto rssKiB = [&] {
        for (const QByteArray &l : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
            if (l.startsWith("VmRSS:"))
                return l.mid(6).trimmed().split(' ').first().toLong();
        return -1L;
    };
    auto ended = [&](const char *file) {
        const QByteArray p = readFile(w + "/tmp/" + file).trimmed();
        const QByteArray stat = p.isEmpty() ? QByteArray("x") : readFile("/proc/" + p + "/stat");
        return !p.isEmpty() && (stat.isEmpty() || stat.contains(") Z "));
    };
    // Closing the command window: its question, answered Yes (the default).
    auto closeAndStop = [&](const TXSession::TWindow &dlg) {
        x.keys({"Escape"}, dlg.Id);
        TXSession::TWindow question;
        const bool asked = waitFor([&] {
            for (const TXSession::TWindow &win : x.windowsOf(pid))
                if (win.Id != main.Id && win.Id != dlg.Id) {
                    question = win;
                    return true;
                }
            return false;
        }, 10000);
        if (!asked)
            return false;
        x.keys({"Return"}, question.Id);
        return waitFor([&] { return !shown(dlg); }, 10000);
    };

    QVERIFY(x.actAndWaitChange(main, QRect(), [&] {
        return x.click(main.X + layout.disksTab.x(), main.Y + layout.disksTab.y());
    }));
    pageClick(200, 340);
    QVERIFY(x.keys({"Home"}, main.Id));
    QVERIFY(pageClick(458 + 44, 290 + 12));   // the array's details
    TXSession::TWindow run;
    QVERIFY2(commandWindow(run), qPrintable(app.said()));
    QThread::msleep(10000);   // memory is looked at after 10 s and after 60 s of output: the time is the test
    const long early = rssKiB();
    QThread::msleep(qEnvironmentVariableIntValue("VKT_FLOOD_MS") ? qEnvironmentVariableIntValue("VKT_FLOOD_MS") : 50000);
    const long late = rssKiB();
    qInfo("resident memory of the tool under endless output: %ld KiB after 10 s, %ld KiB after 60 s", early, late);
    QVERIFY2(app.Proc.state() == QProcess::Running, qPrintable(app.said()));
    QVERIFY(early > 0 && late > 0);
    QVERIFY2((late < 256 * 1024 && late - early < 32 * 1024) || !kResidentBoundsHold, qPrintable(QString::number(late)));
    QVERIFY(!ended("mdadm.pid"));
    QVERIFY2(closeAndStop(run), qPrintable(app.said()));
    QVERIFY(waitFor([&] { return ended("mdadm.pid"); }, 5000));

    // The hung mount, on the partition of the other disk (the last row).
    pageClick(200, 340);
    QVERIFY(x.keys({"End"}, main.Id));
    QVERIFY(pageClick(286 + 37, 368 + 12));
    TXSession::TWindow input;
    QVERIFY(waitFor([&] {
        for (const TXSession::TWindow &win : x.windowsOf(pid))
            if (win.Id != main.Id) {
                input = win;
                return true;
            }
        return false;
    }, 10000));
    QVERIFY(x.keys({"ctrl+a"}, input.Id) && x.type(QStringLiteral("/tmp/data")) && x.keys({"Return"}));
    QVERIFY2(commandWindow(run), qPrintable(app.said()));
    QVERIFY(waitFor([&] { return !readFile(w + "/tmp/mount.pid").isEmpty(); }, 10000));
    QThread::msleep(1000);   // proves the hung mount is left to run while its window is open
    QVERIFY(!ended("mount.pid"));
    QVERIFY2(closeAndStop(run), qPrintable(app.said()));
    QVERIFY(waitFor([&] { return ended("mount.pid"); }, 5000));
    QThread::msleep(1000);   // proves the stopped mount is not recorded: the record would be written by now
    QVERIFY(readFile(inside + "/etc/velkora/mount.conf").isEmpty());   // a stopped mount records nothing
    QCOMPARE(readFile(inside + "/etc/fstab"), QByteArray("proc /proc proc defaults 0 0\n"));
    QVERIFY(app.Proc.state() == QProcess::Running);
}

QTEST_MAIN(TestE2EHostsetDisks)
#include "tst_e2e_hostset_disks.moc"
