// The disk, device and module pages of the console's main window.
#include "conmain_fixture.h"
#include "vkSocket.h"

#include <QFile>
#include <QStandardPaths>
#include <QTreeWidget>

namespace {
// Reads a file from TEST_DATA_DIR whole. A file that cannot be opened ends the entire run through
// qFatal, so a data row never compares against an empty listing.
QByteArray dataFile(const char *name)
{
    QFile f(QStringLiteral(TEST_DATA_DIR "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", name);
    return f.readAll();
}

// The tree below the host name: each class, then its devices indented.
QStringList treeLines(const QTreeWidgetItem *root)
{
    // Flattens only two levels below the root: each class caption, then its devices' captions with
    // two leading spaces. One list comparison then checks order and nesting together, and deeper
    // items are skipped.
    QStringList lines;
    for (int i = 0; i < root->childCount(); ++i) {
        lines << root->child(i)->text(0);
        for (int j = 0; j < root->child(i)->childCount(); ++j)
            lines << QStringLiteral("  ") + root->child(i)->child(j)->text(0);
    }
    return lines;
}

// Gives one string per top-level item, its cells in column order joined by '|'. An empty cell
// shows as adjacent bars, as in "three|4096|1|". Child items are not visited.
QStringList rows(const QTreeWidget *view)
{
    QStringList r;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *it = view->topLevelItem(i);
        QStringList cells;
        for (int c = 0; c < view->columnCount(); ++c)
            cells << it->text(c);
        r << cells.join(QLatin1Char('|'));
    }
    return r;
}

// A sparse disk image with a partition table written by the real sfdisk.
bool makeDisk(const ConsoleScratch &s, const QString &name, int mib, const QByteArray &table)
{
    const QString path = s.root.path(QStringLiteral("/dev/") + name);
    // QFile makes no directories, so /dev under the scratch root must exist before the image is
    // opened.
    s.root.mkdir(QStringLiteral("/dev"));
    QFile img(path);
    // The cast comes before the shift so large sizes cannot overflow int: 64 MiB becomes 64 << 20
    // = 67108864 bytes.
    if (!img.open(QIODevice::WriteOnly) || !img.resize(qint64(mib) << 20))
        return false;
    img.close();
    // makeDisk reports success only when runTool leaves rc at 0; starting from -1 means a code
    // that is never set counts as failure.
    int rc = -1;
    // The table sits inside single quotes for printf, which turns its backslash-n escapes into the
    // lines sfdisk reads, so a table must hold no single quote. --no-reread and --no-tell-kernel
    // keep sfdisk working on the plain image file without asking the kernel to reload a partition
    // table.
    runTool(QStringLiteral("printf '%1' | sfdisk -q --no-reread --no-tell-kernel '%2'")
                .arg(QString::fromLatin1(table), path),
            &rc);
    return rc == 0;
}
} // namespace

class TestConMainPages : public QObject {
    Q_OBJECT
    std::unique_ptr<TLibraryScope> library;

private Q_SLOTS:
    void initTestCase() { library = std::make_unique<TLibraryScope>(); }
    void cleanupTestCase() { library.reset(); }

    void diskListSortedFirstShown()
    {
        SKIP_WITHOUT_TOOL("sfdisk");
        ConsoleScratch s;
        // sdb is made before sda and listed first in /proc/partitions, so the sorted order checked
        // below comes from the window, not from creation or listing order. Its table gives a 32
        // MiB type 83 partition and a type fd one filling the rest.
        QVERIFY(makeDisk(s, QStringLiteral("sdb"), 64, "label: dos\\n,32MiB,83\\n,,fd\\n"));
        QVERIFY(makeDisk(s, QStringLiteral("sda"), 40, "label: dos\\n,,7\\n"));
        s.root.write(QStringLiteral("/proc/partitions"),
                     "major minor  #blocks  name\n\n   8       16      65536 sdb\n"
                     "   8       17      32768 sdb1\n   8        0      40960 sda\n");
        const auto w = s.open();
        QVERIFY(s.dialogs.requests().isEmpty());
        auto *disks = part<QListWidget>(*w, "lbDiskList");
        auto *parts = part<QTreeWidget>(*w, "lvPartitions");
        QCOMPARE(listTexts(disks), (QStringList{"/dev/sda 40 MB", "/dev/sdb 64 MB"}));
        // The first disk is selected on opening, and its partitions are filled without any click.
        QCOMPARE(disks->currentRow(), 0);
        QCOMPARE(rows(parts), QStringList{"/dev/sda1|NTFS|39 MB"});
        QCOMPARE(parts->headerItem()->text(0), QStringLiteral("Partiton"));

        disks->setCurrentRow(1);
        QCoreApplication::processEvents();
        QCOMPARE(rows(parts), (QStringList{"/dev/sdb1|Linux|32 MB", "/dev/sdb2|Linux RAID|31 MB"}));
        disks->setCurrentRow(-1);   // no selection: the partitions go
        QCoreApplication::processEvents();
        QCOMPARE(parts->topLevelItemCount(), 0);
    }

    void noDisks()
    {
        // Nothing is written to the scratch root, so there is no /proc/partitions: the disk list
        // stays empty with no current row, and no partitions are shown.
        ConsoleScratch s;
        const auto w = s.open();
        QCOMPARE(part<QListWidget>(*w, "lbDiskList")->count(), 0);
        QCOMPARE(part<QListWidget>(*w, "lbDiskList")->currentRow(), -1);
        QCOMPARE(part<QTreeWidget>(*w, "lvPartitions")->topLevelItemCount(), 0);
    }

    void deviceTree_data()
    {
        // output is what the lspci script prints, tree is the expected flattened tree, and hangs
        // says whether the script keeps running after printing.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<bool>("hangs");   // lspci writes its output, then never ends
        QTest::newRow("captured") << dataFile("lspci.txt") << QStringList{
            "Ethernet controller",
            "  Generic Systems Paravirtual 1.0 network device (rev 01) (00:03.0)",
            "Host bridge",
            "  Generic Semiconductor Device 0d57 (00:00.0)",
            "Mass storage controller",
            "  Generic Systems Paravirtual 1.0 block device (rev 01) (00:02.0)",
            "Unassigned class [ffff]",
            "  Generic Systems Paravirtual 1.0 RNG (rev 01) (00:05.0)",
            "  Generic Systems Paravirtual 1.0 memory balloon (rev 01) (00:01.0)",
            "  Generic Systems Paravirtual 1.0 socket (rev 01) (00:04.0)"} << false;
        // What a listing that hangs wrote before its limit is shown, after its error.
        QTest::newRow("hangs") << QByteArray("00:00.0 Host bridge: Maker Bridge\n")
                               << QStringList{"Host bridge", "  Maker Bridge (00:00.0)"} << true;
        // Same class twice gives one node; classes differing in case give two.
        QTest::newRow("classes") << dataFile("lspci-classes.txt") << QStringList{
            "",
            "  Device line without a class (03:00.0)",
            "SATA controller",
            "  Example Chipset SATA AHCI Controller (rev 02) (00:1f.2)",
            "  Example Chipset SATA IDE Controller (rev 02) (00:1f.5)",
            "SMBus",
            "  Example Chipset SMBus Controller (rev 02) (00:1f.3)",
            "VGA Compatible Controller",
            "  Example Graphics Adapter 2 (02:00.0)",
            "VGA compatible controller",
            "  Example Graphics Adapter: rev a1 (01:00.0)"} << false;
        // An empty listing exits with status 1 through the recorder below, and leaves the host
        // root without children.
        QTest::newRow("no output") << QByteArray() << QStringList() << false;
    }
    void deviceTree()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, tree);
        QFETCH(bool, hangs);
        ConsoleScratch s;
        TSysFakesScope fakes;
        if (hangs) {
            // The limit passes at once: a second a look at the clock.
            fakes->MonotonicNow = SteppingClock(std::chrono::milliseconds(1000));
            // exec replaces the shell with sleep, so the process keeps running with its output
            // already written, and the window has to end it.
            s.tools.addScript(QStringLiteral("lspci"), "printf '" + output + "'\nexec sleep 100\n");
        } else {
            s.tools.addRecorder(QStringLiteral("lspci"), output, output.isEmpty() ? 1 : 0);
        }
        const auto w = s.open();
        // Only the hanging row raises a dialog: exactly one, naming the command and its limit.
        QCOMPARE(s.dialogs.texts(), hangs ? QStringList{"Command \"lspci\" did not end within 10 s and has been ended."}
                                          : QStringList());
        QCOMPARE(part<QListWidget>(*w, "listboxFunc")->count(), 10);   // the rest went on
        auto *view = part<QTreeWidget>(*w, "TreeView1");
        // The tree has a single root, the local host name. The root is expanded, while every class
        // under it stays collapsed.
        QCOMPARE(view->topLevelItemCount(), 1);
        const QTreeWidgetItem *root = view->topLevelItem(0);
        QCOMPARE(root->text(0), GetLocalHostName());
        QVERIFY(root->isExpanded());
        QCOMPARE(treeLines(root), tree);
        for (int i = 0; i < root->childCount(); ++i)
            QVERIFY(!root->child(i)->isExpanded());
        // The hanging listing is set up with addScript, not a recorder, so calls are checked only
        // for the other rows. There must be one call with an empty argument string, meaning lspci
        // runs without arguments.
        if (!hangs)
            QCOMPARE(s.tools.calls(QStringLiteral("lspci")), QStringList{QString()});
    }

    void deviceTreeFromRealTool()
    {
        // Skips unless lspci is on PATH; the wrapper below then runs that binary with whatever
        // arguments the window passes.
        const QString lspci = QStandardPaths::findExecutable(QStringLiteral("lspci"));
        if (lspci.isEmpty())
            QSKIP("lspci is not installed");
        ConsoleScratch s;
        s.tools.addScript(QStringLiteral("lspci"), "exec '" + lspci.toUtf8() + "' \"$@\"\n");
        const QStringList real = QString::fromLocal8Bit(runTool(lspci)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const auto w = s.open();
        const QTreeWidgetItem *root = part<QTreeWidget>(*w, "TreeView1")->topLevelItem(0);
        int devices = 0;
        for (int i = 0; i < root->childCount(); ++i)
            devices += root->child(i)->childCount();
        // Each non-empty output line of the real lspci must become exactly one device node,
        // whatever class it falls under.
        QCOMPARE(devices, real.size());
    }

    void moduleRows()
    {
        ConsoleScratch s;
        // Each line gives four columns: name, size, count, and the rest of the line verbatim after
        // the single space that follows the third field. In "spaced", two spaces follow "0", so
        // the cell is " a  b ", with inner and trailing spaces kept. "three" has no rest and gets
        // an empty cell. "crlf" loses its carriage return.
        s.root.write(QStringLiteral("/proc/modules"),
                     "vkmod_a 16384 0 - Live 0x0000000000000000\n"
                     "vkmod_b 20480 2 vkmod_a,vkmod_c, Live 0xffffffffc0a00000 (OE)\n"
                     "three 4096 1\n"
                     "spaced 8192 0  a  b \n"
                     "crlf 4096 0 -\r\n");
        const auto w = s.open();
        auto *view = part<QTreeWidget>(*w, "ListView2");
        QCOMPARE(rows(view), (QStringList{"vkmod_a|16384|0|- Live 0x0000000000000000",
                                          "vkmod_b|20480|2|vkmod_a,vkmod_c, Live 0xffffffffc0a00000 (OE)",
                                          "three|4096|1|", "spaced|8192|0| a  b ",
                                          "crlf|4096|0|-"}));
        QVERIFY(view->topLevelItem(0)->textAlignment(1) & Qt::AlignRight);
        QVERIFY(view->headerItem()->textAlignment(2) & Qt::AlignRight);
    }

    void moduleFileMissingOrUnreadable()
    {
        ConsoleScratch s;
        {
            // This first window lives only inside the block, so it is gone before a directory
            // takes the place of the missing file.
            const auto w = s.open();
            // A missing file gives one placeholder row, with its other three cells empty.
            QCOMPARE(rows(part<QTreeWidget>(*w, "ListView2")), QStringList{"Read System Info Fail!|||"});
        }
        // A directory exists but cannot be read as text: the read error is shown.
        s.root.mkdir(QStringLiteral("/proc/modules"));
        const auto w = s.open();
        QCOMPARE(s.dialogs.texts(), QStringList{QStringLiteral("I/O error 21")});
        QCOMPARE(part<QTreeWidget>(*w, "ListView2")->topLevelItemCount(), 0);
    }
};

QTEST_MAIN(TestConMainPages)
#include "tst_conmain_pages.moc"
