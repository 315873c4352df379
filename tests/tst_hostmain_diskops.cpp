// What the disks tab runs and writes: partitioning, arrays, formatting,
// mounts. Every command runs through the shell against recording stand-ins;
// the files it keeps are compared byte for byte.
#include "hostdisks_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <chrono>

#include <iterator>

#include <fcntl.h>
#include <csignal>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// A private mount namespace for the whole process, made while it still has
// one thread: the failure tests mount small file systems in the scratch root.
const bool g_privateMounts = [] {
    // Both calls need root, so a non-root run stops at geteuid and leaves the flag false. Making
    // "/" recursively private keeps the tmpfs mounts of filesStayWholeOnFailure inside this
    // process's namespace. If any step fails, that test skips rather than mounting into the shared
    // tree.
    return geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
           && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// The mount options the tool is expected to pass: they appear in the expected mount command, in
// each mount.conf record "dev=point xfs <opts>", and as one argument in mount.calls.
const QByteArray kOpts = "noatime,nobarrier,logbufs=8,logbsize=256k";

// The scratch server with a stand-in for every command the tab runs: no
// test can reach a real disk.
struct TDiskOps : HostScratch {
    // Directory of the fake tools; their call logs land here, and file() reads them back by bare
    // name.
    QString dir;
    TDiskOps()
    {
        dir = tools.dir();
        const QByteArray d = QFile::encodeName(dir);
        // The fake sfdisk appends its arguments, records the octal mode of whatever its stdin
        // resolves to (-L follows the /dev/stdin link to the redirected script), then copies
        // stdin. This lets partitioning() check both the table text and that the script was
        // created mode 600.
        tools.addScript(QStringLiteral("sfdisk"), "echo \"$*\" >> '" + d + "/sfdisk.calls'\nstat -L -c %a /dev/stdin > '" + d + "/sfdisk.mode'\n"
                                                 "cat > '" + d + "/sfdisk.stdin'\n");
        // The fake mount writes the argument count and then each argument, each followed by '|'.
        // Any word splitting therefore shows in the log: "-o opts dev point" gives 4, and a point
        // split at a blank would give 5.
        tools.addScript(QStringLiteral("mount"), "printf '%s|' \"$#\" \"$@\" >> '" + d + "/mount.calls'\n");
        // These three only record their arguments; tests read them back through tools.calls().
        for (const char *name : {"mdadm", "mkfs.xfs", "umount"})
            tools.addRecorder(QString::fromLatin1(name));
        // The layout every test starts from. sda has three partitions, one of type 0x05. sdb has
        // one partition and sdc none, which makes sdc the candidate for whole-disk partitioning
        // and for array membership. md0's 200 GiB (200 × 1024 = 204800 MiB) is what the format
        // rows expect as agsize=204800m. md1 carries a partition, md1p1.
        writeDisks(*this, {{QStringLiteral("sda"), 64LL << 20, {{0x83, 2048, 8192}, {0x83, 10240, 8192}, {0x05, 18432, 16384}}},
                           {QStringLiteral("sdb"), 64LL << 20, {{0x83, 2048, 8192}}},
                           {QStringLiteral("sdc"), 64LL << 20, {}},
                           {QStringLiteral("md0"), 200LL << 30, {}},
                           {QStringLiteral("md1"), 64LL << 20, {{0x83, 2048, 8192}}}});
        // sda1 is mounted at /a: the partitioning refusals for /dev/sda and /dev/sda1, and the
        // umount rows, depend on this entry.
        mtab("/dev/sda1 /a xfs rw 0 0\n");
        // /tmp must exist because the partition script is written to /tmp/parttable under the
        // scratch root.
        root.mkdir(QStringLiteral("/tmp"));
    }
    // Commands of every recorded run, in run order; callers compare them with expected strings
    // that end in " 2>&1".
    QStringList commands() const
    {
        QStringList c;
        for (const TRunRecord &r : runs)
            c << r.Command;
        return c;
    }
    // A missing log reads as an empty array, so an empty result also means the tool never ran.
    QByteArray file(const QString &name) const
    {
        QFile f(dir + QLatin1Char('/') + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Selects dev and clicks the named button or menu item; a sentinel in the
    // member list tells whether the tree was rebuilt (a rebuild empties it).
    void act(const TfmMain &w, const QString &dev, const char *control) const
    {
        selectNode(w, dev);
        part<QListWidget>(w, "lbDev")->addItem(QStringLiteral("sentinel"));
        if (auto *action = w.findChild<QAction *>(QLatin1String(control)))
            action->trigger();
        else
            part<QAbstractButton>(w, control)->click();
        // Lets anything the click queued finish before the caller inspects dialogs, runs or the
        // member list.
        QCoreApplication::processEvents();
    }
    // True only once the sentinel added by act() is gone. A list that act() never touched and that
    // is simply empty also reads as rebuilt.
    bool rebuilt(const TfmMain &w) const { return part<QListWidget>(w, "lbDev")->count() == 0; }
};

// mount.conf, md.conf and /etc/fstab as the status rows start them.
QByteArrayList initialFiles()
{
    // Index order is fixed: 0 mount.conf, 1 md.conf, 2 fstab, matching the file lists of
    // commandStatusGuardsFiles and unreadableRecordRunsNothing. The "x=1" line in mount.conf is
    // unrelated text that the umount row must keep, and md.conf holds arrays 0 and 1 so that
    // create and stop each have a line to replace or drop.
    return {"/dev/sda1=/a xfs " + kOpts + "\nx=1\n", "md[0]=\"/dev/sda1\"\nmd[1]=\"/dev/sdb1\"\n",
            "/dev/sdb1 /old xfs defaults 0 0\nUUID=1 / ext4 defaults 0 1\n"};
}

} // namespace

// Each slot builds its own TDiskOps, so scratch files, dialog answers and run records never carry
// over from one test to the next. QtTest runs the private slots in order, feeding each _data
// slot's rows to the slot of the same name.
class TestHostMainDiskOps : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows pair queued answers with the dialog texts expected in order. A refusal shows as one
    // more text than there are answers, and a row with an empty command expects nothing to run.
    void partitioning_data()
    {
        QTest::addColumn<QString>("dev");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QString>("command");   // without the scratch root; empty: none
        QTest::addColumn<QString>("fault");     // what is wrong with /dev/sdc's table
        // Three confirmation texts (whole-disk, already-partitioned, type change); the rows
        // combine them to say which questions come in which order.
        const QString whole = QStringLiteral("分区将清除所有的数据，确定要继续吗？");
        const QString exists = QStringLiteral("这个磁盘已经存在分区了，确定要重新分区吗？");
        const QString change = QStringLiteral("重新设定分区类型可能会丢失数据，确定要继续吗？");
        // An empty disk gets only the whole-disk question; miPartData feeds sfdisk a one-line
        // table of type 83.
        QTest::newRow("empty disk: one question") << "/dev/sdc" << "miPartData" << QList<int>{mrYes}
                                                  << QStringList{whole} << "sfdisk -q /dev/sdc < /tmp/parttable" << "";
        QTest::newRow("No: nothing") << "/dev/sdc" << "miPartData" << QList<int>{mrNo} << QStringList{whole} << "" << "";
        // A disk that already has partitions is asked about first, then about the whole disk;
        // miPartMd writes type fd instead of 83.
        QTest::newRow("partitions: asked first") << "/dev/sdb" << "miPartMd" << QList<int>{mrYes, mrYes}
                                                 << QStringList{exists, whole} << "sfdisk -q /dev/sdb < /tmp/parttable" << "";
        QTest::newRow("partitions, No") << "/dev/sdb" << "miPartMd" << QList<int>{mrNo} << QStringList{exists} << "" << "";
        // sda1 is in mtab, so after Yes to the first question the tool refuses outright: no second
        // question and no command.
        QTest::newRow("mounted partition: refused")
            << "/dev/sda" << "miPartData" << QList<int>{mrYes}
            << QStringList{exists, QStringLiteral("磁盘\"/dev/sda\"已经有分区被挂载，不能分区")} << "" << "";
        // A partition node changes only its type, as "sfdisk -c <disk> <number> <type>". sda2 is
        // allowed although sda1 on the same disk is mounted.
        QTest::newRow("type, beside a mounted one") << "/dev/sda2" << "miPartMd" << QList<int>{mrYes}
                                                    << QStringList{change} << "sfdisk -c /dev/sda 2 fd" << "";
        // The partition number comes from the node name: sda5 gives 5, and miPartData gives type
        // 83.
        QTest::newRow("type of a logical partition") << "/dev/sda5" << "miPartData" << QList<int>{mrYes}
                                                     << QStringList{change} << "sfdisk -c /dev/sda 5 83" << "";
        // A mounted partition is refused before any question is put, hence the empty answer list.
        QTest::newRow("type, mounted: refused") << "/dev/sda1" << "miPartData" << QList<int>{}
                                                << QStringList{QStringLiteral("磁盘\"/dev/sda1\"已经有分区被挂载，不能分区")}
                                                << "" << "";
        QTest::newRow("type, No") << "/dev/sda2" << "miPartData" << QList<int>{mrNo} << QStringList{change} << "" << "";
        // A table that could not be read may hide partitions: asked first.
        for (const char *fault : {"device missing", "FIFO in its place", "read error", "no answer"})
            QTest::newRow(qPrintable(QStringLiteral("unreadable table, %1").arg(QLatin1String(fault))))
                << "/dev/sdc" << "miPartData" << QList<int>{mrYes, mrYes} << QStringList{exists, whole}
                << "sfdisk -q /dev/sdc < /tmp/parttable" << fault;
        // A failed read followed by No stops after the first question.
        QTest::newRow("unreadable table, No") << "/dev/sdc" << "miPartData" << QList<int>{mrNo} << QStringList{exists}
                                              << "" << "read error";
    }

    // Sets up the row's fault on /dev/sdc, opens the window, queues the answers and triggers the
    // control. It then checks the questions, the single command, the script's contents and mode,
    // that the script was removed, and that the tree is rebuilt exactly when something ran.
    void partitioning()
    {
        QFETCH(QString, dev);
        QFETCH(QString, item);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, asked);
        QFETCH(QString, command);
        QFETCH(QString, fault);
        TDiskOps s;
        TSysFakesScope fakes;
        // The device path under the scratch root; the fault hooks compare file descriptors against
        // this path.
        const QString sdc = s.root.path(QStringLiteral("/dev/sdc"));
        QSemaphore letGo;
        std::atomic<int> hung{0};
        // With the device file removed, opening it fails before any read.
        if (fault == QLatin1String("device missing")) {
            QFile::remove(sdc);
        } else if (fault == QLatin1String("FIFO in its place")) {
            QFile::remove(sdc);
            // A FIFO in the device's place has no writer, so a blocking open or read of it would
            // not return; the row expects the tool to treat it as unreadable.
            QVERIFY(::mkfifo(QFile::encodeName(sdc).constData(), 0600) == 0);
        } else if (!fault.isEmpty()) {
            // Here "answers" means that a failing read returns at once with EIO. In the "no
            // answer" row the read blocks on letGo first, simulating a device that never replies.
            const bool answers = fault == QLatin1String("read error");
            fakes->Pread = [&, answers](int fd, void *buf, size_t count, off_t offset) -> ssize_t {
                // The fd is matched to the device by resolving /proc/self/fd; reads of every other
                // file go to the real pread.
                if (QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)) == sdc) {
                    errno = EIO;
                    if (!answers) {
                        // hung counts the readers parked on the semaphore, so the release guard
                        // can wait until they have left before the locals they captured by
                        // reference go away.
                        ++hung;
                        letGo.acquire();
                        --hung;   // the last the read touches of this test
                    }
                    return -1;
                }
                return ::pread(fd, buf, count, offset);
            };
            if (!answers) {
                // A fake monotonic clock. Each read from the test's own thread moves it on 1000 ms
                // (first read 1000, then 2000, and so on), while reads from other threads see the
                // value unchanged. A timed wait in the tool therefore expires after a few looks
                // instead of real seconds.
                auto &clock = fakes->MonotonicNow;   // each look at it from here is a second later
                const Qt::HANDLE here = QThread::currentThreadId();
                clock = [here, ms = std::make_shared<std::atomic<qint64>>(0)] {
                    if (QThread::currentThreadId() == here)
                        *ms += 1000;
                    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load()));
                };
            }
        }
        // Declared after letGo and hung, so it is destroyed before them. It frees up to 100
        // blocked reads and spins until none is left inside the hook, even when a QCOMPARE returns
        // early.
        const auto release = qScopeGuard([&] {
            letGo.release(100);
            while (hung > 0)
                QThread::msleep(10);
        });
        const auto w = s.open();
        for (int a : answers)
            s.dialogs.answer(a);
        s.act(*w, dev, qPrintable(item));
        QCOMPARE(s.dialogs.texts(), asked);
        const QString parttable = s.root.path(QStringLiteral("/tmp/parttable"));
        // The expected command names the real script path under the root; the tool appends " 2>&1"
        // to every command it runs.
        QCOMPARE(s.commands(),
                 command.isEmpty() ? QStringList() : QStringList{QString(command).replace(QLatin1String("/tmp/parttable"), parttable) + " 2>&1"});
        // Only whole-disk runs read a script from stdin; the -c type changes have none.
        if (command.startsWith(QLatin1String("sfdisk -q"))) {
            QCOMPARE(s.file(QStringLiteral("sfdisk.stdin")), item == QLatin1String("miPartMd") ? QByteArray(",,fd\n") : QByteArray(",,83\n"));
            // stat %a prints the octal mode plus a newline, so "600\n" means readable and writable
            // by the owner alone.
            QCOMPARE(s.file(QStringLiteral("sfdisk.mode")), QByteArray("600\n"));   // no one else reads it
        }
        // The script is removed after every row, whether or not sfdisk ran.
        QVERIFY(!QFileInfo::exists(parttable));
        QCOMPARE(s.rebuilt(*w), !command.isEmpty());
    }

    // A symlink planted at /tmp/parttable before the window opens must not be followed: the victim
    // it points to keeps its text, and the link itself is gone afterwards.
    void partTableIsMadeAfresh()
    {
        TDiskOps s;
        s.root.write(QStringLiteral("/etc/victim"), "victim\n");
        QVERIFY(QFile::link(s.root.path(QStringLiteral("/etc/victim")), s.root.path(QStringLiteral("/tmp/parttable"))));
        const auto w = s.open();
        // The script's path reaches the shell as one word, whatever the root it lies under.
        QVERIFY(QFile::link(QStringLiteral("."), s.root.path(QStringLiteral("/odd root;$x"))));
        SetSystemRootForTesting(s.root.path(QStringLiteral("/odd root;$x")));
        s.act(*w, QStringLiteral("/dev/sdc"), "miPartData");
        SetSystemRootForTesting(s.root.root());
        // sfdisk still received the table, so the script path reached it through the odd root as a
        // single word.
        QCOMPARE(s.file(QStringLiteral("sfdisk.stdin")), QByteArray(",,83\n"));
        QCOMPARE(s.root.read(QStringLiteral("/etc/victim")), QByteArray("victim\n"));
        QVERIFY(!QFileInfo(s.root.path(QStringLiteral("/tmp/parttable"))).isSymLink());

        // What cannot be removed stops the partitioning before anything runs.
        s.root.mkdir(QStringLiteral("/tmp/parttable"));
        s.runs.clear();
        s.dialogs.clear();
        s.act(*w, QStringLiteral("/dev/sdc"), "miPartData");
        QCOMPARE(s.dialogs.texts().last(), QStringLiteral("Cannot create file \"%1\". Is a directory")
                                               .arg(s.root.path(QStringLiteral("/tmp/parttable"))));
        QVERIFY(s.runs.isEmpty() && !s.rebuilt(*w));
    }

    // level, block and array are combo indexes. Traced from the rows: level 0, 1, 2 give "-l 0",
    // "-l 1", "-l 5"; block 1, 2, 3 give chunk sizes 32, 64, 128; array n gives /dev/mdn. A single
    // member is forced with "-fn 1", while several use "-n <count>".
    void arrays_data()
    {
        QTest::addColumn<QStringList>("members");   // added in this order
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("array");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("one member") << QStringList{"/dev/sdb1"} << 1 << 1 << 3 << QByteArray()
                                    << "yes | mdadm -C /dev/md3 -l 1 -fn 1 -c 32 /dev/sdb1"
                                    << QByteArray("md[3]=\"/dev/sdb1\"\n");
        // sda1 is added twice but listed once, so three distinct members give "-n 3". A whole disk
        // (sdc) may be a member. The new line is appended after the existing "x=1".
        QTest::newRow("several, twice one, a whole disk")
            << QStringList{"/dev/sda1", "/dev/sdb1", "/dev/sda1", "/dev/sdc"} << 2 << 3 << 1 << QByteArray("x=1\n")
            << "yes | mdadm -C /dev/md1 -l 5 -n 3 -c 128 /dev/sda1 /dev/sdb1 /dev/sdc"
            << QByteArray("x=1\nmd[1]=\"/dev/sda1 /dev/sdb1 /dev/sdc\"\n");
        QTest::newRow("two members") << QStringList{"/dev/sdb1", "/dev/sdc"} << 2 << 2 << 4 << QByteArray()
                                     << "yes | mdadm -C /dev/md4 -l 5 -n 2 -c 64 /dev/sdb1 /dev/sdc"
                                     << QByteArray("md[4]=\"/dev/sdb1 /dev/sdc\"\n");
        // md0 and md1p1 are refused as members, leaving sda2 alone. The upper-case "MD[12]" key
        // still matches: its line is rewritten in lower case in the same place, and the lines
        // around it are kept.
        QTest::newRow("arrays are no members; key replaced in place")
            << QStringList{"/dev/md0", "/dev/md1p1", "/dev/sda2"} << 0 << 2 << 12
            << QByteArray("a=1\nMD[12]=\"old\"\nb=2\n") << "yes | mdadm -C /dev/md12 -l 0 -fn 1 -c 64 /dev/sda2"
            << QByteArray("a=1\nmd[12]=\"/dev/sda2\"\nb=2\n");
    }
    // Create must stay disabled until members are listed, and after it runs the member list is
    // emptied and create is disabled again.
    void arrays()
    {
        QFETCH(QStringList, members);
        QFETCH(int, level);
        QFETCH(int, block);
        QFETCH(int, array);
        QFETCH(QByteArray, before);
        QFETCH(QString, command);
        QFETCH(QByteArray, after);
        TDiskOps s;
        if (!before.isEmpty())
            s.root.write(QStringLiteral("/etc/velkora/md.conf"), before);
        const auto w = s.open();
        auto *create = part(*w, "btnMdCreate");
        part<QComboBox>(*w, "cmbRAIDLevel")->setCurrentIndex(level);
        part<QComboBox>(*w, "cmbBlock")->setCurrentIndex(block);
        part<QComboBox>(*w, "cmbMdList")->setCurrentIndex(array);
        QVERIFY(!create->isEnabled());
        for (const QString &m : members) {
            selectNode(*w, m);
            part<QAbstractButton>(*w, "btnAddDev")->click();
        }
        QVERIFY(create->isEnabled());
        part<QAbstractButton>(*w, "btnMdCreate")->click();
        QCOMPARE(s.commands(), QStringList{command + " 2>&1"});
        QCOMPARE(s.root.read(QStringLiteral("/etc/velkora/md.conf")), after);
        QCOMPARE(part<QListWidget>(*w, "lbDev")->count(), 0);
        QVERIFY(!create->isEnabled());
    }

    // Covers the enable rule for create, adding members by double click, removing one by double
    // click, and array view and stop with their effect on md.conf.
    void memberListAndArrayStop()
    {
        TDiskOps s;
        s.root.write(QStringLiteral("/etc/velkora/md.conf"), "md[0]=\"/dev/sda1\"\nmd[1]=\"/dev/sdb1\"\n");
        const auto w = s.open();
        auto *list = part<QListWidget>(*w, "lbDev");
        // A member alone is not enough: an array must be chosen too.
        selectNode(*w, QStringLiteral("/dev/sdc"));
        part<QAbstractButton>(*w, "btnAddDev")->click();
        QVERIFY(!part(*w, "btnMdCreate")->isEnabled());
        part<QComboBox>(*w, "cmbMdList")->setCurrentIndex(0);
        QVERIFY(part(*w, "btnMdCreate")->isEnabled());
        selectNode(*w, QStringLiteral("/dev/sda"));
        // sda has partitions, so the double click adds nothing; the following double click on sdc
        // adds it, leaving exactly one entry.
        doubleClick(part<QTreeWidget>(*w, "tvDev"));   // a disk with partitions is not added by a double click
        selectNode(*w, QStringLiteral("/dev/sdc"));
        doubleClick(part<QTreeWidget>(*w, "tvDev"));
        QCOMPARE(listTexts(list), QStringList{"/dev/sdc"});
        list->setCurrentRow(0);
        doubleClick(list);
        QVERIFY(list->count() == 0 && !part(*w, "btnMdCreate")->isEnabled());

        // Viewing runs "mdadm -D" but does not rebuild the tree.
        s.act(*w, QStringLiteral("/dev/md0"), "btnMdView");
        QVERIFY(!s.rebuilt(*w));
        // Stopping md0 runs --stop and drops only the md[0] line.
        s.act(*w, QStringLiteral("/dev/md0"), "btnMdDelete");
        QCOMPARE(s.commands(), (QStringList{"mdadm -D /dev/md0 2>&1", "mdadm --stop /dev/md0 2>&1"}));
        QCOMPARE(s.root.read(QStringLiteral("/etc/velkora/md.conf")), QByteArray("md[1]=\"/dev/sdb1\"\n"));
        s.root.remove(QStringLiteral("/etc/velkora/md.conf"));
        // With md.conf gone, stopping an array still leaves an empty md.conf behind.
        s.act(*w, QStringLiteral("/dev/md0"), "btnMdDelete");
        QVERIFY(s.root.exists(QStringLiteral("/etc/velkora/md.conf")) && s.root.read(QStringLiteral("/etc/velkora/md.conf")).isEmpty());
        // The key takes up to three digits: /dev/md127 is array 127, not 12.
        writeDisks(s, {{QStringLiteral("md127"), 64LL << 20, {}}});
        s.root.write(QStringLiteral("/etc/velkora/md.conf"), "md[12]=\"/dev/sdb1\"\nmd[127]=\"/dev/sdc\"\n");
        // The tree must be rebuilt to show the newly listed md127 before it can be selected.
        w->RefreshDiskTree();
        s.act(*w, QStringLiteral("/dev/md127"), "btnMdDelete");
        QCOMPARE(s.root.read(QStringLiteral("/etc/velkora/md.conf")), QByteArray("md[12]=\"/dev/sdb1\"\n"));
    }

    // The member list's remove button takes the selected row, not the one
    // the keyboard focus stands on; with nothing selected (the list tabbed
    // into) it takes none.
    void memberRemovalTakesTheSelectedRow_data()
    {
        // Indexes into the three members added below: sdb1, sdc, sda2.
        QTest::addColumn<int>("selected");   // -1: none
        QTest::addColumn<int>("focused");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("focus on the selected row") << 1 << 1 << QStringList{"/dev/sdb1", "/dev/sda2"};
        QTest::newRow("focus on a later row") << 0 << 2 << QStringList{"/dev/sdc", "/dev/sda2"};
        QTest::newRow("focus on an earlier row") << 2 << 0 << QStringList{"/dev/sdb1", "/dev/sdc"};
        QTest::newRow("focus, nothing selected") << -1 << 1 << QStringList{"/dev/sdb1", "/dev/sdc", "/dev/sda2"};
    }
    // The window is shown and made active so that the mouse click really selects a row;
    // setCurrentRow with NoUpdate then moves the current row without touching the selection.
    void memberRemovalTakesTheSelectedRow()
    {
        QFETCH(int, selected);
        QFETCH(int, focused);
        QFETCH(QStringList, left);
        TDiskOps s;
        const auto w = s.open();
        w->show();
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        auto *list = part<QListWidget>(*w, "lbDev");
        for (const char *dev : {"/dev/sdb1", "/dev/sdc", "/dev/sda2"}) {
            selectNode(*w, QString::fromLatin1(dev));
            part<QAbstractButton>(*w, "btnAddDev")->click();
        }
        QCOMPARE(listTexts(list), (QStringList{"/dev/sdb1", "/dev/sdc", "/dev/sda2"}));
        list->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        // The click goes to the centre of the row's rectangle in viewport coordinates; with no
        // click, tab focus alone leaves nothing selected.
        if (selected >= 0)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(selected)).center());
        list->setCurrentRow(focused, QItemSelectionModel::NoUpdate);
        QCOMPARE(list->currentRow(), focused);
        QCOMPARE(list->selectedItems().size(), selected >= 0 ? 1 : 0);
        if (selected >= 0)
            QVERIFY(list->item(selected)->isSelected());
        part<QAbstractButton>(*w, "btnRmDev")->click();
        QCOMPARE(listTexts(list), left);
    }

    // Sizes of a sparse scratch file read by GetAgSize. 1 TiB is 2^20 MiB, hence "1048576m". Both
    // sizes above 1 TiB give the same byte figure.
    void agSize_data()
    {
        QTest::addColumn<qint64>("bytes");   // (no such device: the format rows of a partition)
        QTest::addColumn<QString>("agsize");
        QTest::newRow("3073 MiB") << (3073LL << 20) << "3072m";
        QTest::newRow("1 TiB") << (1LL << 40) << "1048576m";
        QTest::newRow("1 TiB + 2 MiB") << ((1LL << 40) + (2LL << 20)) << "268435184b";
        QTest::newRow("4 TiB") << (4LL << 40) << "268435184b";
    }
    void agSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, agsize);
        TDiskOps s;
        s.root.write(QStringLiteral("/dev/sdq"), {});
        // resize() makes the file sparse, so even the 4 TiB row needs no real disk space.
        QVERIFY(QFile(s.root.path(QStringLiteral("/dev/sdq"))).resize(bytes));
        QCOMPARE(s.open()->GetAgSize(QStringLiteral("/dev/sdq")), agsize);
    }

    // Expected mkfs.xfs lines. sunit is the chunk size times two: block 1 (32k) gives 64, block 2
    // gives 128, block 3 gives 256, block 0 (16k) gives 32. swidth is sunit times the member count
    // read from md.conf for the array being formatted; a non-array, or an array without a usable
    // line, counts as one.
    void format_data()
    {
        QTest::addColumn<QString>("dev");
        QTest::addColumn<QByteArray>("release");   // "-": no release file
        QTest::addColumn<int>("block");
        QTest::addColumn<QByteArray>("mdconf");
        QTest::addColumn<QString>("command");
        // The two option sets differ only in "lazy-count=1", which the rows choose by release
        // text.
        const QString lazy = QStringLiteral("mkfs.xfs -f -i size=512 -b size=4096 -l size=128m,lazy-count=1,version=2,sunit=128 -d ");
        const QString plain = QStringLiteral("mkfs.xfs -f -i size=512 -b size=4096 -l size=128m,version=2,sunit=128 -d ");
        const QByteArray three = "md[0]=\"/dev/sda1 /dev/sdb1 /dev/sdc1\"\n";
        // 3.1 selects lazy; three members give swidth 128 × 3 = 384; agsize=204800m is md0's 200
        // GiB in MiB.
        QTest::newRow("array of 3, 3.1") << "/dev/md0" << QByteArray("3.1") << 2 << three
                                         << lazy + "agsize=204800m,sunit=128,swidth=384 /dev/md0";
        QTest::newRow("3.0") << "/dev/sdb1" << QByteArray("3.0\n") << 2 << QByteArray() << lazy + "agsize=0m,sunit=128,swidth=128 /dev/sdb1";
        // Blanks, tabs and blank lines around the release text are ignored, and "4" still selects
        // lazy.
        QTest::newRow("4, blanks around") << "/dev/sdb1" << QByteArray(" \t4\n\n") << 2 << three
                                          << lazy + "agsize=0m,sunit=128,swidth=128 /dev/sdb1";
        // These release texts, the empty one included, all select the plain options.
        for (const char *old : {"2.9", "3", "10.0", ""})
            QTest::newRow(qPrintable(QStringLiteral("release \"%1\"").arg(QLatin1String(old))))
                << "/dev/sdb1" << QByteArray(old) << 1 << QByteArray() << plain + "agsize=0m,sunit=64,swidth=64 /dev/sdb1";
        QTest::newRow("no release file") << "/dev/sdb1" << QByteArray("-") << 3 << QByteArray()
                                         << plain + "agsize=0m,sunit=256,swidth=256 /dev/sdb1";
        // 16k chunks give sunit=32, and four members give swidth 32 × 4 = 128.
        QTest::newRow("16k, 4 members") << "/dev/md0" << QByteArray("3.1") << 0
                                        << QByteArray("md[0]=\"/dev/sda1 /dev/sdb1 /dev/sdc1 /dev/sdd1\"\n")
                                        << lazy + "agsize=204800m,sunit=32,swidth=128 /dev/md0";
        // A partition of an array is no array: its number is no number.
        QTest::newRow("partition of an array") << "/dev/md1p1" << QByteArray("3.1") << 2 << three
                                               << lazy + "agsize=0m,sunit=128,swidth=128 /dev/md1p1";
        // Without quotes, with a trailing blank, the line still counts two members: 128 × 2 = 256.
        QTest::newRow("hand-written line, trailing blank") << "/dev/md0" << QByteArray("3.1") << 2
                                                           << QByteArray("md[0]=/dev/sda1 /dev/sdb1 \n")
                                                           << lazy + "agsize=204800m,sunit=128,swidth=256 /dev/md0";
        QTest::newRow("array, no array file") << "/dev/md0" << QByteArray("3.1") << 2 << QByteArray()
                                              << lazy + "agsize=204800m,sunit=128,swidth=128 /dev/md0";
        // md[1] does not count for md0, and an empty md[0] value counts as one member.
        QTest::newRow("array without a line") << "/dev/md0" << QByteArray("3.1") << 2 << QByteArray("md[1]=\"a b\"\nmd[0]=\n")
                                              << lazy + "agsize=204800m,sunit=128,swidth=128 /dev/md0";
    }
    // Every format asks one question, runs one command and leaves the tree as it was.
    void format()
    {
        QFETCH(QString, dev);
        QFETCH(QByteArray, release);
        QFETCH(int, block);
        QFETCH(QByteArray, mdconf);
        QFETCH(QString, command);
        TDiskOps s;
        if (release != "-")
            s.root.write(QStringLiteral("/etc/orvix/version"), release);
        if (!mdconf.isEmpty())
            s.root.write(QStringLiteral("/etc/velkora/md.conf"), mdconf);
        const auto w = s.open();
        part<QComboBox>(*w, "cmbBlock")->setCurrentIndex(block);
        s.act(*w, dev, "btnFormatDevice");
        QCOMPARE(s.dialogs.texts(), QStringList{QStringLiteral("格式化将清除所有的数据，确定要继续吗？")});
        QCOMPARE(s.commands(), QStringList{command + " 2>&1"});
        QVERIFY(!s.rebuilt(*w));
    }

    // The format slot is called directly because the button is disabled on a mounted node; it must
    // refuse with an error-type dialog. Then No on sdb1 runs nothing, and a directory in place of
    // the release file is reported before any run.
    void formatRefused()
    {
        TDiskOps s;
        const auto w = s.open();
        selectNode(*w, QStringLiteral("/dev/sda1"));
        handle(*w, "btnFormatDeviceClick");   // the button is off: a mounted node is refused all the same
        s.dialogs.answer(mrNo);
        s.act(*w, QStringLiteral("/dev/sdb1"), "btnFormatDevice");
        QCOMPARE(s.dialogs.texts(), (QStringList{QStringLiteral("分区\"/dev/sda1\"已经挂载，不能格式化"),
                                                 QStringLiteral("格式化将清除所有的数据，确定要继续吗？")}));
        QCOMPARE(s.dialogs.requests().first().Type, TMsgDlgType::Error);
        QVERIFY(s.runs.isEmpty());
        // A release file that is there but cannot be read stops the format.
        s.root.mkdir(QStringLiteral("/etc/orvix/version"));
        s.dialogs.answer(mrYes);
        s.act(*w, QStringLiteral("/dev/sdb1"), "btnFormatDevice");
        QCOMPARE(s.dialogs.texts().last(), QStringLiteral("Cannot open file \"%1\". Is a directory")
                                               .arg(s.root.path(QStringLiteral("/etc/orvix/version"))));
        QVERIFY(s.runs.isEmpty());
    }

    // Walks mount cancelled, mount, umount twice, umount with mount.conf deleted, then mount
    // without an fstab, checking the command, both records and the tree after each step.
    void mountAndUnmount()
    {
        TDiskOps s;
        // The upper-case "/DEV/SDB1" key is the line a mount of /dev/sdb1 replaces: afterwards
        // only a lower-case sdb1 line remains.
        s.root.write(QStringLiteral("/etc/velkora/mount.conf"), "/dev/sda1=/a xfs " + kOpts + "\n/DEV/SDB1=/x xfs o\n");
        // Lines it keeps come back byte for byte, whatever their encoding; CR LF ends become LF.
        s.root.write(QStringLiteral("/etc/fstab.real"), "# caf\xe9 \xff\r\n/dev/sdb1 /old xfs defaults 0 0\n"
                                                        "/dev/sdc1 /data ext3 defaults 1 2\n/dev/sdb1\t/data\txfs\n"
                                                        "#x /data\nUUID=1 / ext4 defaults 0 1");
        // fstab is a relative symlink; after the edit it must still be a link, so the new text
        // goes through it into fstab.real.
        QVERIFY(QFile::link(QStringLiteral("fstab.real"), s.root.path(QStringLiteral("/etc/fstab"))));
        const auto w = s.open();
        s.dialogs.answer(mrCancel);
        s.act(*w, QStringLiteral("/dev/sdb1"), "btnMount");
        QVERIFY(s.runs.isEmpty() && !s.rebuilt(*w));

        // The mount dialog offers "/mnt" as the default, and the answer "/data" is taken as the
        // mount point.
        s.dialogs.answer(mrOk, QStringLiteral("/data"));
        s.act(*w, QStringLiteral("/dev/sdb1"), "btnMount");
        QCOMPARE(s.dialogs.requests().last().Text, QStringLiteral("Mount \"/dev/sdb1\" to..."));
        QCOMPARE(s.dialogs.requests().last().Value, QStringLiteral("/mnt"));
        QCOMPARE(s.commands(), QStringList{"mount -o " + kOpts + " /dev/sdb1 /data 2>&1"});
        QCOMPARE(s.root.read(QStringLiteral("/etc/velkora/mount.conf")),
                 "/dev/sda1=/a xfs " + kOpts + "\n/dev/sdb1=/data xfs " + kOpts + "\n");
        QVERIFY(QFileInfo(s.root.path(QStringLiteral("/etc/fstab"))).isSymLink());
        // Dropped: the sdb1 line with its blanks, the sdc1 line whose second field is /data, and
        // "#x /data". Kept: the comment line, the line whose fields are joined by tabs, and the
        // last line, which gains a trailing newline.
        QCOMPARE(s.root.read(QStringLiteral("/etc/fstab")),
                 QByteArray("# caf\xe9 \xff\n/dev/sdb1\t/data\txfs\nUUID=1 / ext4 defaults 0 1\n"));
        QVERIFY(s.rebuilt(*w));

        // sdb1 now shows as mounted, so the refresh enables umount for it.
        s.mtab("/dev/sdb1 /data xfs rw 0 0\n");
        part<QAbstractButton>(*w, "btnDiskRefresh")->click();
        s.act(*w, QStringLiteral("/dev/sdb1"), "btnUmount");
        s.act(*w, QStringLiteral("/dev/sdb1"), "btnUmount");
        // The first run was the mount. Both umounts run, and the second one leaves mount.conf just
        // as the first did.
        QCOMPARE(s.commands().mid(1), (QStringList{"umount /dev/sdb1 2>&1", "umount /dev/sdb1 2>&1"}));
        QCOMPARE(s.root.read(QStringLiteral("/etc/velkora/mount.conf")), "/dev/sda1=/a xfs " + kOpts + "\n");
        s.root.remove(QStringLiteral("/etc/velkora/mount.conf"));
        s.act(*w, QStringLiteral("/dev/sdb1"), "btnUmount");
        // An umount with no mount.conf creates the file; the later check shows it empty.
        QVERIFY(s.root.exists(QStringLiteral("/etc/velkora/mount.conf")));

        // No fstab: its error, before anything runs or is recorded; the tree stays.
        s.root.remove(QStringLiteral("/etc/fstab"));
        // An empty mtab and a rebuilt tree make sdb1 mountable again.
        s.mtab({});
        w->RefreshDiskTree();
        s.dialogs.answer(mrOk, QStringLiteral("/d"));
        const int ran = s.runs.size();
        s.act(*w, QStringLiteral("/dev/sdb1"), "btnMount");
        QCOMPARE(s.dialogs.texts().last(), QStringLiteral("Cannot open file \"%1\". No such file or directory")
                                               .arg(s.root.path(QStringLiteral("/etc/fstab"))));
        QCOMPARE(s.runs.size(), ran);
        QVERIFY(s.root.exists(QStringLiteral("/etc/velkora/mount.conf")));
        QCOMPARE(s.root.read(QStringLiteral("/etc/velkora/mount.conf")), QByteArray());
        QVERIFY(!s.rebuilt(*w));
    }

    // Shell metacharacters typed as a mount point must reach mount as one argument and run
    // nothing. Line breaks, carriage returns and blank-only text are refused with their own
    // messages.
    void hostileMountPoints_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");   // empty: the mount runs
        QTest::newRow("semicolon") << "/mnt; touch MARK" << "";
        QTest::newRow("command substitution") << "/mnt$(touch MARK)" << "";
        QTest::newRow("backquotes") << "/mnt`touch MARK`" << "";
        QTest::newRow("quotes") << "/mnt' ; touch MARK; echo '\"" << "";
        QTest::newRow("blanks") << "/mnt/my data && touch MARK" << "";
        QTest::newRow("a blank alone") << "/mnt/my data" << "";   // one word all the same
        const QString lineBreak = QStringLiteral("The mount point must not contain a line break");
        const QString empty = QStringLiteral("The mount point must not be empty");
        QTest::newRow("line break") << "/mnt\ntouch MARK" << lineBreak;
        QTest::newRow("carriage return") << "/mnt\rtouch MARK" << lineBreak;   // read back, CR ends a line too
        QTest::newRow("empty") << "" << empty;
        QTest::newRow("blanks only") << "  " << empty;
        QTest::newRow("tab only") << "\t" << empty;
    }
    void hostileMountPoints()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        TDiskOps s;
        // Lines without a second blank-separated field: an empty mount point matched them all.
        const QByteArray fstab = "UUID=1\t/\text4\tdefaults\t0 1\n\nproc /proc proc defaults 0 0\nnone\n";
        s.root.write(QStringLiteral("/etc/fstab"), fstab);
        const QString mark = s.root.path(QStringLiteral("/MARK"));
        // MARK becomes an absolute path under the scratch root, so a command that ran would leave
        // a file there.
        typed.replace(QLatin1String("MARK"), mark);
        const auto w = s.open();
        s.dialogs.answer(mrOk, typed);
        s.act(*w, QStringLiteral("/dev/sdb1"), "btnMount");
        QVERIFY(!QFileInfo::exists(mark));
        QCOMPARE(s.root.read(QStringLiteral("/etc/fstab")), fstab);
        if (!refusal.isEmpty()) {
            QCOMPARE(s.dialogs.texts().last(), refusal);
            QVERIFY(s.runs.isEmpty() && !s.root.exists(QStringLiteral("/etc/velkora/mount.conf")) && !s.rebuilt(*w));
            return;
        }
        // Four arguments, with the typed text intact as the last one.
        QCOMPARE(QString::fromLocal8Bit(s.file(QStringLiteral("mount.calls"))), "4|-o|" + kOpts + "|/dev/sdb1|" + typed + "|");
        QCOMPARE(s.root.read(QStringLiteral("/etc/velkora/mount.conf")), "/dev/sdb1=" + typed.toLocal8Bit() + " xfs " + kOpts + "\n");
    }

    // A command that fails leaves the tool's files as they were; the window
    // still shows its result and the tree is rebuilt either way. The umount
    // stand-in takes the device out of the mount table when it succeeds, as
    // the real one does: only a rebuild shows that.
    void commandStatusGuardsFiles_data()
    {
        // The tool's exit status decides whether the records change. The rebuild happens in both
        // cases and shows the mount state through the node's fourth column.
        QTest::addColumn<QString>("dev");       // selected
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArrayList>("after");   // mount.conf, md.conf, fstab on success
        QTest::addColumn<QString>("mounted");   // the node's mount point after the rebuild, "-": none
        const QByteArrayList before = initialFiles();
        // One action per row, with its expected file contents on success and its mount column
        // after success and after failure.
        struct TRow {
            const char *name, *dev, *control;
            QByteArrayList after;
            const char *mountedOnSuccess, *mountedOnFailure;
        };
        // mount appends to mount.conf and drops fstab's sdb1 line. umount drops sda1's line,
        // keeping "x=1". Create with array 0 rewrites md[0] to sdc in place, and stop of md1 drops
        // md[1]. Only a successful umount clears mtab, so only that row shows "-" on success and
        // "/a" on failure.
        const TRow rows[] = {
            {"mount", "/dev/sdb1", "btnMount",
             {before[0] + "/dev/sdb1=/data xfs " + kOpts + "\n", before[1], "UUID=1 / ext4 defaults 0 1\n"}, "-", "-"},
            {"umount", "/dev/sda1", "btnUmount", {"x=1\n", before[1], before[2]}, "-", "/a"},
            {"mdadm -C", "/dev/sdc", "btnMdCreate", {before[0], "md[0]=\"/dev/sdc\"\nmd[1]=\"/dev/sdb1\"\n", before[2]}, "-", "-"},
            {"mdadm --stop", "/dev/md1", "btnMdDelete", {before[0], "md[0]=\"/dev/sda1\"\n", before[2]}, "-", "-"},
        };
        // Each row runs with exit 0 and exit 1; a failing run expects all three files unchanged.
        for (const TRow &r : rows)
            for (int code : {0, 1})
                QTest::addRow("%s, exit %d", r.name, code)
                    << r.dev << r.control << code << (code == 0 ? r.after : before)
                    << (code == 0 ? r.mountedOnSuccess : r.mountedOnFailure);
    }
    void commandStatusGuardsFiles()
    {
        QFETCH(QString, dev);
        QFETCH(QString, control);
        QFETCH(int, exitCode);
        QFETCH(QByteArrayList, after);
        QFETCH(QString, mounted);
        TDiskOps s;
        // The exit line overrides the default fake tools; the mdadm recorder is given the same
        // exit code.
        const QByteArray code = "exit " + QByteArray::number(exitCode) + "\n";
        const QByteArray mtab = QFile::encodeName(s.root.path(QStringLiteral("/etc/mtab")));
        s.tools.addScript(QStringLiteral("mount"), code);
        // On success the fake umount empties mtab, as a real unmount would remove the entry.
        s.tools.addScript(QStringLiteral("umount"), (exitCode == 0 ? ": > '" + mtab + "'\n" : QByteArray()) + code);
        s.tools.addRecorder(QStringLiteral("mdadm"), {}, exitCode);
        const QStringList files{"/etc/velkora/mount.conf", "/etc/velkora/md.conf", "/etc/fstab"};
        for (int i = 0; i < files.size(); ++i)
            s.root.write(files[i], initialFiles()[i]);
        const auto w = s.open();
        part<QComboBox>(*w, "cmbMdList")->setCurrentIndex(0);
        s.dialogs.answer(mrOk, QStringLiteral("/data"));
        if (control == QLatin1String("btnMdCreate")) {   // the member list itself shows the rebuild
            selectNode(*w, dev);
            part<QAbstractButton>(*w, "btnAddDev")->click();
            part<QAbstractButton>(*w, "btnMdCreate")->click();
        } else {
            s.act(*w, dev, qPrintable(control));
        }
        QCOMPARE(s.runs.size(), 1);
        // The recorded result is the raw wait status, the exit code shifted left by eight bits:
        // exit 1 gives 256.
        QVERIFY(s.runs[0].Output.endsWith("  RESULT: " + QString::number(exitCode * 256)));
        for (int i = 0; i < files.size(); ++i)
            QCOMPARE(s.root.read(files[i]), after[i]);
        QVERIFY(s.rebuilt(*w));
        const QTreeWidgetItem *node = findNode(part<QTreeWidget>(*w, "tvDev"), dev);
        // Column 3 holds the mount point; a node with fewer columns is read as "-".
        QCOMPARE(node->columnCount() > 3 ? node->text(3) : QStringLiteral("-"), mounted);
    }

    // A command whose result could not be recorded does not run: each file
    // it records into (or, for a format, reads its options from) is read
    // first, and one that cannot be read (a directory, a file over the
    // bound) is reported, naming the file, before anything runs.
    void unreadableRecordRunsNothing_data()
    {
        // broken indexes the file list below, where index 3 is the release file. huge files are
        // written and then grown sparse to 30 GiB; otherwise a directory stands at that path.
        QTest::addColumn<QString>("dev");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("broken");   // index into mount.conf, md.conf, fstab
        QTest::addColumn<bool>("huge");    // else a directory
        QTest::newRow("mount, mount.conf a directory") << "/dev/sdb1" << "btnMount" << 0 << false;
        QTest::newRow("mount, fstab over the bound") << "/dev/sdb1" << "btnMount" << 2 << true;
        QTest::newRow("umount, mount.conf over the bound") << "/dev/sda1" << "btnUmount" << 0 << true;
        QTest::newRow("array create, md.conf a directory") << "/dev/sdc" << "btnMdCreate" << 1 << false;
        QTest::newRow("array stop, md.conf over the bound") << "/dev/md1" << "btnMdDelete" << 1 << true;
        QTest::newRow("format, md.conf over the bound") << "/dev/md0" << "btnFormatDevice" << 1 << true;
        QTest::newRow("format, release file over the bound") << "/dev/md0" << "btnFormatDevice" << 3 << true;
    }
    void unreadableRecordRunsNothing()
    {
        QFETCH(QString, dev);
        QFETCH(QString, control);
        QFETCH(int, broken);
        QFETCH(bool, huge);
        TDiskOps s;
        const QStringList files{"/etc/velkora/mount.conf", "/etc/velkora/md.conf", "/etc/fstab", "/etc/orvix/version"};
        const QByteArrayList initial = initialFiles() << "3.1\n";
        // The broken file is still written when it is to be grown, so that resize has something to
        // extend.
        for (int i = 0; i < files.size(); ++i)
            if (i != broken || huge)
                s.root.write(files[i], initial[i]);
        const QString path = s.root.path(files[broken]);
        if (huge)
            QVERIFY(QFile::resize(path, qint64(30) << 30));
        else
            s.root.mkdir(files[broken]);
        const auto w = s.open();
        part<QComboBox>(*w, "cmbMdList")->setCurrentIndex(0);
        // Format answers a Yes/No question, while mount needs OK plus the "/data" text.
        s.dialogs.answer(control == QLatin1String("btnFormatDevice") ? mrYes : mrOk, QStringLiteral("/data"));
        selectNode(*w, dev);
        if (control == QLatin1String("btnMdCreate"))
            part<QAbstractButton>(*w, "btnAddDev")->click();
        // Added by hand because this test clicks instead of calling act(); for create it sits
        // after the member.
        part<QListWidget>(*w, "lbDev")->addItem(QStringLiteral("sentinel"));
        part<QAbstractButton>(*w, qPrintable(control))->click();
        // The error names the broken file with "File too large" or "Is a directory".
        QCOMPARE(s.dialogs.texts().last(), QStringLiteral("Cannot open file \"%1\". %2")
                                               .arg(path, huge ? "File too large" : "Is a directory"));
        QCOMPARE(s.commands(), QStringList());
        for (int i = 0; i < files.size(); ++i)
            if (i != broken)
                QCOMPARE(s.root.read(files[i]), initial[i]);
        QCOMPARE(QFileInfo(path).size(), huge ? qint64(30) << 30 : QFileInfo(path).size());
        QVERIFY(!s.rebuilt(*w));
    }

    // Which fstab lines a mount takes away: the device's and the mount
    // point's, each line judged on its own, wherever it stands.
    void fstabEdit_data()
    {
        QTest::addColumn<QString>("dev");
        QTest::addColumn<QString>("point");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray proc = "proc /proc proc defaults 0 0\n";
        QTest::newRow("a line naming both, then another") << "/dev/sdb1" << "/data"
                                                          << "/dev/sdb1 /data xfs defaults 0 0\n" + proc << proc;
        QTest::newRow("a line naming both, last") << "/dev/sdb1" << "/data" << proc + "/dev/sdb1 /data xfs defaults 0 0\n"
                                                  << proc;
        QTest::newRow("device, then mount point, then both")
            << "/dev/sdb1" << "/data"
            << "/dev/sdb1 /old xfs\n" + proc + "/dev/sdc1 /data ext3\n/dev/sdb1 /data xfs\n#x /data\n" << proc;
        // Kept: "/DEV/SDB1" (case), "a\t/data" (a single tab-joined field), "/dev/sdb10" and
        // "/data1" (longer names) and the empty line. Dropped: the indented sdb1 line, "b
        // /data" and sdb1 alone.
        QTest::newRow("blank runs, case, tabs, prefixes")
            << "/dev/sdb1" << "/data"
            << QByteArray("  /dev/sdb1   /x\n/DEV/SDB1 /y\na\t/data\n/dev/sdb10 /data1\nb    /data\n\n/dev/sdb1\n")
            << QByteArray("/DEV/SDB1 /y\na\t/data\n/dev/sdb10 /data1\n\n");
        // A tab is no separator: one that begins a field is part of it.
        QTest::newRow("tab before a field")
            << "/dev/sdb1" << "/data" << QByteArray("\t/dev/sdb1 /x\nb \t/data\n\t/y /data\n")
            << QByteArray("\t/dev/sdb1 /x\nb \t/data\n");
        // Only the first field is the device and only the second the mount
        // point; a field shorter than the name is not it.
        QTest::newRow("other fields, shorter fields")
            << "/dev/sdb1" << "/data"
            << QByteArray("/data /dev/sdb1\nnone /x /data\n/dev/sdb /x\n/dev/sdb11 /dat\nb /DATA\n")
            << QByteArray("/data /dev/sdb1\nnone /x /data\n/dev/sdb /x\n/dev/sdb11 /dat\nb /DATA\n");
        QTest::newRow("every line goes") << "/dev/sdb1" << "/data" << QByteArray("/dev/sdb1 /x\nb /data\n") << QByteArray();
        // A 5 MiB comment line keeps the file above 4 MiB; it must survive untouched while the
        // sdb1 line goes.
        const QByteArray large = '#' + QByteArray(5 << 20, 'x') + '\n';
        QTest::newRow("a file over 4 MiB") << "/dev/sdb1" << "/data" << large + "/dev/sdb1 /data xfs\n" + proc
                                           << large + proc;
    }
    void fstabEdit()
    {
        QFETCH(QString, dev);
        QFETCH(QString, point);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        TDiskOps s;
        s.root.write(QStringLiteral("/etc/fstab"), before);
        const auto w = s.open();
        s.dialogs.answer(mrOk, point);
        s.act(*w, dev, "btnMount");
        QCOMPARE(s.root.read(QStringLiteral("/etc/fstab")), after);
    }

    // Device names come from the kernel's listing and reach the shell only
    // as single words: a name built to run a command runs nothing, through
    // every action, and each command gets the name as it is.
    void hostileDeviceNames_data()
    {
        QTest::addColumn<QString>("shape");   // X: where the name's command goes
        QTest::newRow("semicolons") << ";X;";
        QTest::newRow("command substitution") << "$(X)";
        QTest::newRow("backquotes") << "`X`";
        QTest::newRow("quotes in a word") << "'\"$(X)\"'\\";
    }
    // Every action is run against names holding shell syntax. After each one, the marks directory
    // must still be empty and the tool must have received the name unchanged.
    void hostileDeviceNames()
    {
        QFETCH(QString, shape);
        TDiskOps s;
        const QString mark = s.root.path(QStringLiteral("/marks"));
        QDir().mkpath(mark);
        // The payload reaches the mark directory through this variable and ${IFS}, so the name
        // needs no blank; the guard unsets it even when a check fails.
        qputenv("VKMARK", QFile::encodeName(mark));
        const auto unsetMark = qScopeGuard([] { qunsetenv("VKMARK"); });
        // An array (a name with "md", no "p") and a controller disk with one partition.
        const QString array = "md9" + QString(shape).replace(QLatin1String("X"), QStringLiteral("touch${IFS}${VKMARK}/a"));
        const QString disk = "abcde/c0d0" + QString(shape).replace(QLatin1String("X"), QStringLiteral("touch${IFS}${VKMARK}/d"));
        writeDisks(s, {{array, 64LL << 20, {}}, {disk, 64LL << 20, {{0x83, 2048, 8192}}}});
        const QString md = "/dev/" + array, dsk = "/dev/" + disk;
        // A name ending in a digit gets "p1", any other "1"; every shape here ends in a non-digit,
        // so the partition is dsk + "1".
        const QString partition = dsk + (dsk.back().isDigit() ? "p1" : "1");
        // The array is listed as mounted so that umount applies to it.
        s.mtab((md + " /m xfs rw 0 0\n").toLocal8Bit());
        s.root.write(QStringLiteral("/etc/fstab"), {});
        const auto w = s.open();
        QVERIFY(findNode(part<QTreeWidget>(*w, "tvDev"), partition));
        // Index 2 picks /dev/md2, the array the create action is expected to name.
        part<QComboBox>(*w, "cmbMdList")->setCurrentIndex(2);
        struct TAction {
            QString Dev;
            const char *Handler;
            QString Tool, Args;   // the stand-in and the arguments it must get
        };
        // Format has no release file, so it uses the plain options; 64 MiB gives agsize=64m, and
        // with no md.conf line swidth equals sunit. Mount is checked through mount.calls and the
        // rest through the recorders.
        const TAction actions[] = {
            {md, "btnMdViewClick", "mdadm", "-D " + md},
            {md, "btnFormatDeviceClick", "mkfs.xfs", "-f -i size=512 -b size=4096 -l size=128m,version=2,sunit=128 "
                                                             "-d agsize=64m,sunit=128,swidth=128 " + md},
            {partition, "btnMountClick", "mount.calls", "4|-o|" + kOpts + "|" + partition + "|/data|"},
            {md, "btnUmountClick", "umount", "" + md},
            {md, "btnMdDeleteClick", "mdadm", "--stop " + md},
            {dsk, "miPartDataClick", "sfdisk", "-q " + dsk},
            {partition, "miPartMdClick", "sfdisk", "-c " + dsk + " 1 fd"},
            {partition, "btnMdCreateClick", "mdadm", "-C /dev/md2 -l 0 -n 2 -c 64 " + partition + " " + dsk},
        };
        // Slots are called by name, so disabled buttons do not stop any action; create first lists
        // the partition and then the disk.
        for (const TAction &a : actions) {
            selectNode(*w, a.Dev);
            if (qstrcmp(a.Handler, "btnMdCreateClick") == 0) {
                part<QAbstractButton>(*w, "btnAddDev")->click();
                selectNode(*w, dsk);
                part<QAbstractButton>(*w, "btnAddDev")->click();
            }
            if (qstrcmp(a.Handler, "btnMountClick") == 0)
                s.dialogs.answer(mrOk, QStringLiteral("/data"));
            handle(*w, a.Handler);
            QCoreApplication::processEvents();
            QCOMPARE(QDir(mark).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
            // mount.calls is read whole; only one mount runs, so the file holds exactly one entry.
            const QStringList calls = a.Tool.endsWith(QLatin1String(".calls"))
                                          ? QStringList{QString::fromLocal8Bit(s.file(a.Tool))}
                                          : s.tools.calls(a.Tool);
            QVERIFY2(!calls.isEmpty() && calls.last() == a.Args, qPrintable(calls.join(QLatin1Char('\n'))));
        }
        // One run per action: nothing ran twice and nothing extra ran.
        QCOMPARE(s.runs.size(), int(std::size(actions)));
        // The array file holds the names themselves, not their shell quoting.
        QCOMPARE(s.root.read(QStringLiteral("/etc/velkora/md.conf")), ("md[2]=\"" + partition + ' ' + dsk + "\"\n").toLocal8Bit());
    }

    // The script's name is free for a moment between its removal and its
    // making: a link or a second name for another file planted there then
    // is refused, and nothing runs.
    void partTablePlantedInTheGap_data()
    {
        // PartTableGap is called after the old script is removed and before the new one is
        // created; the hook puts a link in that spot.
        QTest::addColumn<bool>("symlink");   // else a hard link
        QTest::newRow("symbolic link") << true;
        QTest::newRow("hard link") << false;
    }
    void partTablePlantedInTheGap()
    {
        QFETCH(bool, symlink);
        TDiskOps s;
        s.root.write(QStringLiteral("/tmp/victim"), "victim\n");
        const QByteArray victim = QFile::encodeName(s.root.path(QStringLiteral("/tmp/victim")));
        const QByteArray table = QFile::encodeName(s.root.path(QStringLiteral("/tmp/parttable")));
        bool planted = false;
        TSysFakesScope fakes;
        fakes->PartTableGap = [&] {
            planted = (symlink ? ::symlink(victim.constData(), table.constData())
                               : ::link(victim.constData(), table.constData())) == 0;
        };
        const auto w = s.open();
        s.act(*w, QStringLiteral("/dev/sdc"), "miPartData");
        // Checks that the hook ran and the link exists, so the refusal is due to it.
        QVERIFY(planted);
        QCOMPARE(s.dialogs.texts().last(),
                 QStringLiteral("Cannot create file \"%1\". File exists").arg(QFile::decodeName(table)));
        QCOMPARE(s.root.read(QStringLiteral("/tmp/victim")), QByteArray("victim\n"));
        QVERIFY(s.runs.isEmpty() && !s.rebuilt(*w));
    }

    // A script that cannot be written whole is removed, and nothing runs.
    void partTableWriteFails()
    {
        TDiskOps s;
        const auto w = s.open();
        // The soft file-size limit is set to 0 in the gap, so writing the script fails with EFBIG.
        // SIGXFSZ is ignored because its default action would end the test process.
        struct rlimit saved {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        TSysFakesScope fakes;
        fakes->PartTableGap = [&] {
            struct rlimit none = saved;
            none.rlim_cur = 0;
            ::setrlimit(RLIMIT_FSIZE, &none);
        };
        // Restores the limit and the handler even if a check returns early.
        const auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        });
        // The limit is lifted right away, before the checks below write or read any file.
        s.act(*w, QStringLiteral("/dev/sdc"), "miPartData");
        ::setrlimit(RLIMIT_FSIZE, &saved);
        QCOMPARE(s.dialogs.texts().last(), QStringLiteral("Cannot create file \"%1\". File too large")
                                               .arg(s.root.path(QStringLiteral("/tmp/parttable"))));
        QVERIFY(!s.root.exists(QStringLiteral("/tmp/parttable")));
        QVERIFY(s.runs.isEmpty() && !s.rebuilt(*w));
    }

    // A record that cannot be written stops the action before its command
    // runs: mount and array create, each with the record's error, and every
    // record left whole (no half record: mount.conf without its fstab edit).
    // A disk that fills while the command runs is named afterwards, with
    // the word that the command has run.
    void filesStayWholeOnFailure_data()
    {
        // "ro" remounts read-only; "full" fills the file system before the action; "filled" has
        // the fake mount fill it while it runs, so the record fails only after the command has
        // run.
        QTest::addColumn<QString>("where");   // the file system (or file) that fails
        QTest::addColumn<QString>("how");     // "ro", "full", "filled" (by the mount command)
        QTest::addColumn<QString>("broken");  // the file named in the error
        QTest::newRow("read-only /etc/velkora") << "/etc/velkora" << "ro" << "/etc/velkora/mount.conf";
        QTest::newRow("read-only /etc") << "/etc" << "ro" << "/etc/fstab";
        QTest::newRow("read-only /etc/fstab alone") << "/etc/fstab" << "ro" << "/etc/fstab";
        QTest::newRow("full /etc/velkora") << "/etc/velkora" << "full" << "/etc/velkora/mount.conf";
        QTest::newRow("full /etc") << "/etc" << "full" << "/etc/fstab";
        QTest::newRow("/etc/velkora filled by the mount") << "/etc/velkora" << "filled" << "/etc/velkora/mount.conf";
    }
    void filesStayWholeOnFailure()
    {
        QFETCH(QString, where);
        QFETCH(QString, how);
        QFETCH(QString, broken);
        if (!g_privateMounts)
            QSKIP("needs root and a private mount namespace");
        TDiskOps s;
        const QByteArray etc = QFile::encodeName(s.root.path(QStringLiteral("/etc")));
        const QByteArray velkora = etc + "/velkora";
        // Contents written into the two tmpfs mounts; fstab keeps its sdb1 line and every file
        // must survive a failed action.
        const QByteArray files[3][2] = {{"/etc/fstab", "/dev/sdb1 /old xfs defaults 0 0\nproc /proc proc defaults 0 0\n"},
                                        {"/etc/velkora/md.conf", "md[0]=\"/dev/sda1\"\n"},
                                        {"/etc/velkora/mount.conf", "/dev/sdb1=/old xfs o\n"}};
        // Read before /etc is covered by tmpfs, which hides the real mtab, and written back
        // afterwards.
        QByteArray keep = s.root.read(QStringLiteral("/etc/mtab"));
        const QByteArray target = QFile::encodeName(s.root.path(where));
        // Detaches the mounts in reverse order (any bind of fstab, then velkora, then etc) when
        // the test ends, however it ends.
        struct TUnmount {
            QByteArrayList At;
            ~TUnmount()
            {
                for (auto it = At.crbegin(); it != At.crend(); ++it)
                    ::umount2(it->constData(), MNT_DETACH);
            }
        } unmount{{etc, velkora}};
        QVERIFY(::mount("tmpfs", etc.constData(), "tmpfs", 0, "size=256k") == 0);
        s.mtab(keep);
        s.root.mkdir(QStringLiteral("/etc/velkora"));
        QVERIFY(::mount("tmpfs", velkora.constData(), "tmpfs", 0, "size=256k") == 0);
        for (const auto &f : files)
            s.root.write(QString::fromLatin1(f[0]), f[1]);
        // The first dd fills the tmpfs in 4096-byte blocks until it runs out, the second fills the
        // remaining bytes one by one, and "true" makes the script succeed anyway.
        const QByteArray fill = "dd if=/dev/zero of='" + target + "/filler' bs=4096 2>/dev/null; "
                                "dd if=/dev/zero of='" + target + "/filler2' bs=1 2>/dev/null; true\n";
        if (how == QLatin1String("filled"))
            s.tools.addScript(QStringLiteral("mount"), "echo \"$*\" >> '" + QFile::encodeName(s.dir) + "/mount.calls'\n" + fill);
        const auto w = s.open();
        if (how == QLatin1String("full")) {
            QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLocal8Bit(fill)}), 0);
        } else if (how == QLatin1String("ro")) {
            // A single file cannot be remounted on its own: it is bind-mounted onto itself first,
            // and that bind is then remounted read-only.
            if (where.endsWith(QLatin1String("fstab"))) {
                QVERIFY(::mount(target.constData(), target.constData(), nullptr, MS_BIND, nullptr) == 0);
                unmount.At << target;
                QVERIFY(::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
            } else {
                QVERIFY(::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0);
            }
        }
        s.dialogs.answer(mrOk, QStringLiteral("/data"));
        s.act(*w, QStringLiteral("/dev/sdb1"), "btnMount");
        const QString path = s.root.path(broken);
        // Only the "filled" case lets the mount run, and only then does the message add that the
        // command has run.
        const bool ran = how == QLatin1String("filled");
        QVERIFY2(s.dialogs.texts().last().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(path)),
                 qPrintable(s.dialogs.texts().last()));
        QCOMPARE(s.dialogs.texts().last().endsWith(QStringLiteral("\nThe command has run, but \"%1\" was not changed.").arg(path)),
                 ran);
        QCOMPARE(s.file(QStringLiteral("mount.calls")).isEmpty(), !ran);
        s.dialogs.clear();
        // Array create writes only md.conf, in /etc/velkora, so it fails just in the rows that
        // break that directory; elsewhere mdadm runs once.
        part<QComboBox>(*w, "cmbMdList")->setCurrentIndex(0);
        selectNode(*w, QStringLiteral("/dev/sdc"));
        part<QAbstractButton>(*w, "btnAddDev")->click();
        part<QAbstractButton>(*w, "btnMdCreate")->click();
        const bool velkoraFails = where == QLatin1String("/etc/velkora");
        QCOMPARE(s.dialogs.texts().size(), velkoraFails ? 1 : 0);
        QCOMPARE(s.tools.calls(QStringLiteral("mdadm")).size(), velkoraFails ? 0 : 1);
        for (const auto &f : files)
            if (velkoraFails || f[0] == "/etc/fstab")
                QCOMPARE(s.root.read(QString::fromLatin1(f[0])), f[1]);
        // No hidden file may be left in the broken file's directory after either action.
        const QString dir = QFileInfo(path).path();
        QCOMPARE(QDir(dir).entryList({QStringLiteral(".*")}, QDir::Hidden | QDir::Files), QStringList());
    }
};

// Builds the test executable: creates the application object the widgets need and runs the slots.
QTEST_MAIN(TestHostMainDiskOps)
#include "tst_hostmain_diskops.moc"
