// The disks tab's tree: the mount table and its lookups, the rows and the
// mounted rule, the partition test that guards destructive actions, and the
// buttons each selection allows.
#include "hostdisks_fixture.h"

#include "vkFileUtils.h"

#include <QDir>
#include <QPushButton>

// Runs as its own test program; each case builds a fresh HostScratch root, so no mount table, /dev
// link or window carries over from one case to the next.
class TestHostMainDiskTree : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void findMount_data()
    {
        QTest::addColumn<QByteArray>("mtab");
        QTest::addColumn<QString>("dev");
        QTest::addColumn<QString>("found");   // "mount point|type", or "-"
        // Names the array by /dev/md/0, the target of the links that findMount makes for /dev/md0,
        // /dev/md1 and /dev/md2.
        const QByteArray md = "/dev/md/0 /data xfs rw 0 0\n";
        // Fields are split on spaces only, and blanks before the first field are skipped, so this
        // line gives "/dev/sda1", "/boot", "ext4".
        QTest::newRow("runs of blanks, leading blanks") << QByteArray("  /dev/sda1   /boot   ext4\n") << "/dev/sda1"
                                                        << "/boot|ext4";
        QTest::newRow("first of duplicates") << QByteArray("/dev/sda1 /a xfs\n/dev/sda1 /b ext4\n") << "/dev/sda1"
                                             << "/a|xfs";
        // With tabs alone between the fields the whole line is one token, so nothing matches
        // "/dev/sda1".
        QTest::newRow("tabs separate nothing") << QByteArray("/dev/sda1\t/boot\text4 rw\n") << "/dev/sda1" << "-";
        // A device matches only as a whole token with its letter case: "/dev/sda10" and
        // "/DEV/SDA1" both miss "/dev/sda1".
        QTest::newRow("whole tokens, case kept") << QByteArray("/dev/sda10 /x xfs\n/DEV/SDA1 /y xfs\n") << "/dev/sda1"
                                                 << "-";
        // md0 links to "md/0" and md1 links to "/dev/md/0"; both resolve to the name the table
        // uses. md2 links to md0, which is a second level, and is not followed.
        QTest::newRow("relative link") << md << "/dev/md0" << "/data|xfs";
        QTest::newRow("absolute link") << md << "/dev/md1" << "/data|xfs";
        QTest::newRow("one level only") << md << "/dev/md2" << "-";
        // A line that names the device itself wins, even when a line naming its link target comes
        // first.
        QTest::newRow("the device's own line first") << QByteArray("/dev/md/0 /data xfs\n/dev/md0 /own ext4\n")
                                                     << "/dev/md0" << "/own|ext4";
        // The device text follows 4095 bytes with no newline between them, so it belongs to the
        // first token of one line and must not match.
        QTest::newRow("a long line stays one line")
            << QByteArray(4095, 'x') + "/dev/sdb1 /cut xfs\n" << "/dev/sdb1" << "-";
        // The explicit length keeps the bytes after the zero byte, which the char pointer
        // constructor would drop. The entry ends at that byte, so the mount point is "/a" and the
        // type is empty.
        QTest::newRow("a zero byte ends the entry") << QByteArray("/dev/sda1 /a\0/b xfs\n", 21) << "/dev/sda1" << "/a|";
        QTest::newRow("trailing tab and CR") << QByteArray("/dev/sda1 /boot ext4\t\r\n") << "/dev/sda1" << "/boot|ext4";
        // An empty table means no file is written (see findMount), so the lookup runs against a
        // missing /etc/mtab.
        QTest::newRow("no mount table") << QByteArray() << "/dev/sda1" << "-";
    }
    void findMount()
    {
        QFETCH(QByteArray, mtab);
        QFETCH(QString, dev);
        QFETCH(QString, found);
        HostScratch s;
        if (!mtab.isEmpty())
            s.mtab(mtab);
        s.root.mkdir(QStringLiteral("/dev/md"));
        QFile::link(QStringLiteral("md/0"), s.root.path(QStringLiteral("/dev/md0")));
        QFile::link(QStringLiteral("/dev/md/0"), s.root.path(QStringLiteral("/dev/md1")));
        QFile::link(QStringLiteral("md0"), s.root.path(QStringLiteral("/dev/md2")));
        const auto w = s.open();
        // The "keep" values show that a miss leaves both output strings as they were.
        QString point = QStringLiteral("keep"), type = QStringLiteral("keep");
        const bool hit = w->FindMount(dev, point, type);
        QCOMPARE(hit ? point + QLatin1Char('|') + type : QStringLiteral("-"), found);
        if (!hit)
            QCOMPARE(point + type, QStringLiteral("keepkeep"));
        // A table read again, or set directly, is what the next lookup sees.
        s.mtab(dev.toLatin1() + " /later xfs\n");
        // Rewrites the table after the window has opened; only ReadMtab, or assigning MtabLines,
        // changes what FindMount sees.
        w->ReadMtab();
        QVERIFY(w->FindMount(dev, point, type) && point == QLatin1String("/later"));
        w->MtabLines = QStringList{dev + QStringLiteral(" /set ext2")};
        QVERIFY(w->FindMount(dev, point, type) && point == QLatin1String("/set"));
    }

    // A mount table that cannot be read is named, and the tree is left
    // empty rather than showing every partition free to format; once it
    // reads again, so does the tree.
    void unreadMountTableEmptiesTheTree_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a link to /dev/zero") << "zero" << "File too large";
        QTest::newRow("past the line bound") << "lines" << "File too large";
        QTest::newRow("a directory") << "dir" << "Is a directory";
    }
    void unreadMountTableEmptiesTheTree()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        HostScratch s;
        writeDisks(s, {{QStringLiteral("sda"), 64LL << 20, {{0x83, 2048, 65536}}}});
        s.mtab("/dev/sda1 /boot xfs rw 0 0\n");
        const auto w = s.open();
        auto *tree = part<QTreeWidget>(*w, "tvDev");
        // A partition of 65536 sectors shows as 32 MB; child rows are indented by two spaces.
        const QStringList rows{"/dev/sda|64 MB ", "  /dev/sda1|32 MB | Linux|/boot|xfs"};
        QCOMPARE(treeRows(tree), rows);

        const QString mtab = s.root.path(QStringLiteral("/etc/mtab"));
        QVERIFY(QFile::remove(mtab));
        // /dev/zero never ends and a file of kMaxFileLines + 1 lines passes the bound; both report
        // "File too large".
        if (fault == "zero")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), mtab));
        else if (fault == "lines")
            s.mtab(QByteArray(kMaxFileLines + 1, '\n'));
        else
            s.root.mkdir(QStringLiteral("/etc/mtab"));
        part<QPushButton>(*w, "btnDiskRefresh")->click();
        // The refresh shows exactly one dialog, the open error for the table's path.
        QCOMPARE(s.dialogs.texts(), QStringList{"Cannot open file \"" + mtab + "\". " + reason});
        QCOMPARE(tree->topLevelItemCount(), 0);
        QVERIFY(w->MtabLines.isEmpty());

        // Removes the fault whether it is a file, a link or a directory, so a readable table can
        // take its place.
        QVERIFY(QFile::remove(mtab) || QDir(mtab).removeRecursively());
        s.mtab("/dev/sda1 /boot xfs rw 0 0\n");
        part<QPushButton>(*w, "btnDiskRefresh")->click();
        QCOMPARE(treeRows(tree), rows);
    }

    void treeRowsAndMountedRule()
    {
        HostScratch s;
        // The disks are given out of order; the tree lists top-level devices sorted by name.
        writeDisks(s, {{QStringLiteral("sdb"), 64LL << 20, {}},
                       {QStringLiteral("sda"), 64LL << 20, {{0x83, 2048, 65536}, {0x82, 67584, 16384}}},
                       {QStringLiteral("md0"), 96LL << 20, {}},
                       {QStringLiteral("cciss/c0d0"), 64LL << 20, {}}});
        // The array's node is a link that the mount table knows by its target.
        s.root.mkdir(QStringLiteral("/dev/md"));
        // Moves the array's node to /dev/md/0 and leaves a relative link at /dev/md0, so the table
        // names only the target.
        QVERIFY(QFile::rename(s.root.path(QStringLiteral("/dev/md0")), s.root.path(QStringLiteral("/dev/md/0"))));
        QVERIFY(QFile::link(QStringLiteral("md/0"), s.root.path(QStringLiteral("/dev/md0"))));
        // A link below a directory of /dev is followed too.
        QVERIFY(QFile::rename(s.root.path(QStringLiteral("/dev/cciss/c0d0")), s.root.path(QStringLiteral("/dev/cciss/real"))));
        QVERIFY(QFile::link(QStringLiteral("real"), s.root.path(QStringLiteral("/dev/cciss/c0d0"))));
        s.mtab("/dev/sda1 /boot ext4 rw 0 0\n/dev/md/0 /data xfs rw 0 0\n/dev/cciss/real /c xfs rw 0 0\n");
        const auto w = s.open();
        auto *tree = part<QTreeWidget>(*w, "tvDev");
        // Whole devices that are mounted show their mount point and file system on the device's
        // own row; sda2 of 16384 sectors shows as 8 MB, type Linux Swap.
        QCOMPARE(treeRows(tree), (QStringList{"/dev/cciss/c0d0|64 MB ||/c|xfs", "/dev/md0|96 MB ||/data|xfs", "/dev/sda|64 MB ",
                                              "  /dev/sda1|32 MB | Linux|/boot|ext4", "  /dev/sda2|8 MB | Linux Swap",
                                              "/dev/sdb|64 MB "}));
        QVERIFY(findNode(tree, QStringLiteral("/dev/sda"))->isExpanded());
        // Sizes line up on the right, header and cells alike.
        QVERIFY(tree->headerItem()->textAlignment(1) & Qt::AlignRight);
        for (const char *dev : {"/dev/md0", "/dev/sda", "/dev/sda1", "/dev/sda2", "/dev/sdb"})
            QVERIFY2(findNode(tree, QLatin1String(dev))->textAlignment(1) & Qt::AlignRight, dev);

        // A disk counts as mounted through any mounted partition, and a partition counts only when
        // it is mounted itself.
        QVERIFY(w->DiskHasMountedPart(findNode(tree, QStringLiteral("/dev/sda"))));
        QVERIFY(w->DiskHasMountedPart(findNode(tree, QStringLiteral("/dev/sda1"))));
        QVERIFY(!w->DiskHasMountedPart(findNode(tree, QStringLiteral("/dev/sda2"))));
        // md0 is mounted as a whole device but has no partitions, so the rule reports false.
        QVERIFY(!w->DiskHasMountedPart(findNode(tree, QStringLiteral("/dev/md0"))));   // mounted whole, no partitions
        // What a rebuild learnt of /dev's links is not kept past it: a link made since is followed.
        QVERIFY(QFile::link(QStringLiteral("md/0"), s.root.path(QStringLiteral("/dev/md5"))));
        QString point, type;
        QVERIFY(w->FindMount(QStringLiteral("/dev/md5"), point, type) && point == QLatin1String("/data"));
    }

    void enableRules_data()
    {
        QTest::addColumn<QString>("dev");
        // Each digit is 1 for an enabled button; the caption is the Part button's text, which
        // shows the partition-type text for partitions.
        QTest::addColumn<QString>("states");   // part, caption, view and delete, mount, umount, format
        QTest::newRow("disk") << "/dev/sda" << "1 分区 0 000";
        QTest::newRow("array, not mounted") << "/dev/md0" << "0 分区 1 101";
        QTest::newRow("array, mounted") << "/dev/md3" << "0 分区 1 010";
        QTest::newRow("Linux partition") << "/dev/sda1" << "1 分区类型 0 101";
        QTest::newRow("Linux partition, mounted") << "/dev/sda2" << "1 分区类型 0 010";
        QTest::newRow("logical Linux partition") << "/dev/sda5" << "1 分区类型 0 101";
        QTest::newRow("swap partition") << "/dev/sda3" << "1 分区类型 0 000";
        // A partition of an array turns off the Part button and the array buttons, but can still
        // be mounted and formatted.
        QTest::newRow("partition of an array") << "/dev/md1p1" << "0 分区类型 0 101";
        // The "md" inside "xmd4" is enough for the array buttons to turn on.
        QTest::newRow("array named md inside") << "/dev/xmd4" << "0 分区 1 101";
        // Selecting nothing after md0 keeps the array buttons on and turns mount, unmount and
        // format off.
        QTest::newRow("none after an array") << "" << "0 分区 1 000";
    }
    void enableRules()
    {
        QFETCH(QString, dev);
        QFETCH(QString, states);
        HostScratch s;
        writeDisks(s, {{QStringLiteral("sda"), 64LL << 20,
                        {{0x83, 2048, 8192}, {0x83, 10240, 8192}, {0x82, 18432, 8192}, {0x05, 26624, 16384}}},
                       {QStringLiteral("md0"), 64LL << 20, {}},
                       {QStringLiteral("md1"), 64LL << 20, {{0x83, 2048, 8192}}},
                       {QStringLiteral("md3"), 64LL << 20, {}},
                       {QStringLiteral("xmd4"), 64LL << 20, {}}});
        s.mtab("/dev/sda2 /b xfs rw 0 0\n/dev/md3 /m xfs rw 0 0\n");
        const auto w = s.open();
        // Selecting md0 first means each case shows how the buttons change from an array's state,
        // not from the window's start-up state.
        selectNode(*w, QStringLiteral("/dev/md0"));
        selectNode(*w, dev);
        auto on = [&](const char *name) { return part(*w, name)->isEnabled() ? '1' : '0'; };
        const QString got = QStringLiteral("%1 %2 %3 %4%5%6")
                                .arg(on("btnDiskPart"))
                                .arg(part<QPushButton>(*w, "btnDiskPart")->text())
                                .arg(on("btnMdView") == on("btnMdDelete") ? on("btnMdView") : '?')
                                .arg(on("btnMount"))
                                .arg(on("btnUmount"))
                                .arg(on("btnFormatDevice"));
        QCOMPARE(got, states);
    }
};

QTEST_MAIN(TestHostMainDiskTree)
#include "tst_hostmain_disktree.moc"
