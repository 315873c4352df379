// The disk model, the /proc/partitions scan and the partition-table reader,
// the latter on images written by the real sfdisk.
#include "testutil.h"
#include "testutil_locale.h"
#include "testutil_stdout.h"
#include "testutil_x11.h"
#include "vkDskUtils.h"
#include "vkErrors.h"
#include "vkLog.h"
#include "vkPaths.h"
#include "vkVariant.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <limits>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One partition as these tests compare it: its number, its type byte, and its start and size in
// bytes. operator== matches all four fields, so QCOMPARE can compare whole QList<Part> values
// element by element. A list from the reader and one from sfdisk are equal only if they agree in
// order as well.
struct Part {
    uint32_t number;
    int type;
    int64_t start;   // bytes
    int64_t size;    // bytes
    bool operator==(const Part &o) const
    {
        return number == o.number && type == o.type && start == o.start && size == o.size;
    }
};

// QTest finds this overload by argument-dependent lookup and prints it when a Part comparison
// fails. It returns a qstrdup copy, which QTest frees with delete[]. For example, number 5, type
// 0x83, start 1048576 and size 4096 print as "#5 type 83 @1048576 +4096".
char *toString(const Part &p)
{
    return qstrdup(QString::asprintf("#%u type %x @%lld +%lld", p.number, p.type, qlonglong(p.start),
                                     qlonglong(p.size))
                       .toLatin1()
                       .constData());
}

// Reads the disk's volumes in collection order, so the result keeps the order the reader produced
// them in.
QList<Part> partsOf(const TDiskItem *disk)
{
    QList<Part> parts;
    for (int i = 0; i < disk->VolItems()->Count(); ++i) {
        const TVolItem *v = disk->VolItems()->GetItem(i);
        parts.append({v->PartitionNumber, v->PartitionType, v->StartingOffset, v->PartitionLength});
    }
    return parts;
}

// What sfdisk itself reads from an image, in its own order (primaries, then logicals).
QList<Part> sfdiskParts(const QString &image)
{
    const QJsonObject table = QJsonDocument::fromJson(runTool(QStringLiteral("sfdisk -J '%1'").arg(image)))
                                  .object()
                                  .value(QStringLiteral("partitiontable"))
                                  .toObject();
    QList<Part> parts;
    for (const QJsonValue &v : table.value(QStringLiteral("partitions")).toArray()) {
        const QJsonObject o = v.toObject();
        // A node is the image path followed by the number, sometimes with a 'p' between them. For
        // an image ".../dev/md0", the node ".../dev/md0p5" leaves "p5" after mid(), and the 'p' is
        // stripped to give "5".
        QString n = o.value(QStringLiteral("node")).toString().mid(image.size());
        if (n.startsWith(QLatin1Char('p')))
            n.remove(0, 1);
        // The type is a hex string, so "83" parses to 0x83 and "fd" to 0xfd.
        parts.append({n.toUInt(), o.value(QStringLiteral("type")).toString().toInt(nullptr, 16),
                      qint64(o.value(QStringLiteral("start")).toDouble()) * 512,
                      qint64(o.value(QStringLiteral("size")).toDouble()) * 512});
    }
    return parts;
}

// Drops extended entries (types 0x05 and 0x0F), which the reader under test never lists as
// partitions, and every entry numbered above maxNumber. With maxNumber 4 only primaries remain.
// The list is taken by value, so the caller's copy is unchanged.
QList<Part> withoutChainsAndAbove(QList<Part> parts, uint32_t maxNumber)
{
    parts.erase(std::remove_if(parts.begin(), parts.end(),
                               [&](const Part &p) {
                                   return p.type == 0x05 || p.type == 0x0F || p.number > maxNumber;
                               }),
                parts.end());
    return parts;
}

// A sparse image of `mib` MiB written by sfdisk from `script`.
void makeImage(const QString &path, const QByteArray &script, int mib = 64)
{
    // Image paths such as root/dev/ctrl0/c0d0 have subdirectories that may not exist yet.
    QDir().mkpath(QFileInfo(path).path());
    // truncate keeps the old contents of an existing file, so removing it first makes every image
    // start as all zeros.
    QFile::remove(path);
    const QString scriptFile = path + QStringLiteral(".sfdisk");
    QFile f(scriptFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Every script gets the dos label header, so sfdisk writes an MBR table with extended and
    // logical partitions rather than another kind of table.
    f.write("label: dos\n" + script);
    f.close();
    int rc = -1;
    // Placeholder %1 is the size in MiB, %2 the image and %3 the script. truncate makes a sparse
    // file of that size, and sfdisk reads the script from standard input. rc receives the shell's
    // exit status.
    runTool(QStringLiteral("truncate -s %1M '%2' && sfdisk -q '%2' < '%3'").arg(mib).arg(path, scriptFile), &rc);
    QCOMPARE(rc, 0);
    QFile::remove(scriptFile);
}

// Returns the 512 bytes at sector*512, or fewer if the file ends earlier.
QByteArray readSector(const QString &image, uint64_t sector)
{
    QFile f(image);
    f.open(QIODevice::ReadOnly);
    f.seek(qint64(sector) * 512);
    return f.read(512);
}

// Uses ReadWrite because QFile's WriteOnly implies Truncate, which would wipe the rest of the
// image.
void writeSector(const QString &image, uint64_t sector, const QByteArray &data)
{
    QFile f(image);
    f.open(QIODevice::ReadWrite);
    f.seek(qint64(sector) * 512);
    f.write(data);
}

// Decodes a little-endian 32-bit value, the byte order of the MBR fields.
uint32_t le32At(const QByteArray &s, int off)
{
    return uint32_t(uchar(s[off])) | uint32_t(uchar(s[off + 1])) << 8 | uint32_t(uchar(s[off + 2])) << 16
         | uint32_t(uchar(s[off + 3])) << 24;
}

// Entry i of the table starting at byte 446 occupies 16 bytes: i = 3 starts at byte 494. The
// function sets byte 4 (the type), bytes 8–11 (the first sector, relative) and bytes 12–15 (the
// count), low byte first. The status and CHS bytes keep whatever they held.
void setEntry(QByteArray &s, int i, uint8_t type, uint32_t first, uint32_t count)
{
    const int e = 446 + 16 * i;
    s[e + 4] = char(type);
    for (int b = 0; b < 4; ++b) {
        s[e + 8 + b] = char(first >> (8 * b));
        s[e + 12 + b] = char(count >> (8 * b));
    }
}

// The sector of the record that the link of the record at `ebr` points to.
uint64_t linkOf(const QString &image, uint64_t base, uint64_t ebr)
{
    // Offset 446+16+8 is the first-sector field of a record's second entry, the chain link. It is
    // relative to base, the start of the outermost extended partition. With base 10240 and a field
    // of 8192, the next record lies at sector 18432.
    return base + le32At(readSector(image, ebr), 446 + 16 + 8);
}

} // namespace

// Each private slot is run by QTest as a test function. A slot with the suffix _data supplies the
// rows for the slot of the same name.
class TestDisks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls cleanup() after every test function, so a test that switches to the Tool variant
    // cannot leak it into the next one.
    void cleanup() { SetLibVariant(TLibVariant::Console); }

    // Per these rows, sizes under 1 GiB show whole MiB rounded down: 1048575 gives "0 MB" and
    // 2^30-1 gives "1023 MB". From 1 GiB the size shows in GiB with one decimal, so 2^30+1048575
    // is still "1.0 GB". Negatives round toward zero: -1 gives "0 MB" but -1 MiB gives "-1 MB".
    void formatDiskSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        const qint64 gib = qint64(1) << 30;
        QTest::newRow("zero") << qint64(0) << "0 MB";
        QTest::newRow("under 1 MiB") << qint64(1048575) << "0 MB";
        QTest::newRow("1 GiB - 1") << gib - 1 << "1023 MB";
        QTest::newRow("1 GiB") << gib << "1.0 GB";
        QTest::newRow("1.5 GiB") << gib + gib / 2 << "1.5 GB";
        QTest::newRow("1 GiB + 1 MiB - 1") << gib + 1048575 << "1.0 GB";
        QTest::newRow("2^40") << (qint64(1) << 40) << "1024.0 GB";
        QTest::newRow("-1") << qint64(-1) << "0 MB";
        QTest::newRow("-1 MiB") << qint64(-1048576) << "-1 MB";
    }
    void formatDiskSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FormatDiskSize(bytes), text);
    }
    void formatDiskSizeUsesNumberFormat()
    {
        // The decimal separator is the one of the process's number format.
        FakeLocales locales;
        // FakeLocales builds a locale whose decimal separator is a comma. Building it needs
        // localedef, so without it the test is skipped rather than failed.
        if (!locales.useNumeric(QStringLiteral("xx_COMMA"), QLatin1Char(',')))
            QSKIP("localedef cannot make a locale here");
        const qint64 gib = qint64(1) << 30;
        QCOMPARE(FormatDiskSize(gib + gib / 2), QStringLiteral("1,5 GB"));
        // The MB form has no fraction, so the separator never shows in it.
        QCOMPARE(FormatDiskSize(gib - 1), QStringLiteral("1023 MB"));
    }

    void partTypeName_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        // Any code not mapped to a name gives "<UNKNOWN>", including 0x00, 0x85 and 0x8E.
        const std::pair<int, const char *> rows[] = {
            {0x00, "<UNKNOWN>"}, {0x05, "Extern"}, {0x0F, "Extern"}, {0x06, "FAT16"},
            {0x0E, "FAT16"},     {0x07, "NTFS"},   {0x0B, "FAT32"},  {0x0C, "FAT32"},
            {0x0D, "<UNKNOWN>"}, {0x82, "Linux Swap"}, {0x83, "Linux"}, {0x85, "<UNKNOWN>"},
            {0x8E, "<UNKNOWN>"}, {0xFD, "Linux RAID"}, {0xFF, "<UNKNOWN>"}};
        for (const auto &r : rows)
            QTest::addRow("0x%02x", r.first) << r.first << QString::fromLatin1(r.second);
    }
    void partTypeName()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QCOMPARE(GetPartTypeName(uint8_t(type)), name);
    }

    // GetItem answers null for any index below zero or at or beyond Count, in both collections.
    // Add returns the new item, already linked to its collection. A new disk comes with an empty
    // VolItems whose Owner is that disk.
    void collectionsAnswerNilOutsideTheirRange()
    {
        TDiskItems disks;
        QVERIFY(!disks.GetItem(0));
        TDiskItem *disk = disks.Add();
        QCOMPARE(disk->Collection(), &disks);
        QVERIFY(disk->VolItems() && disk->VolItems()->Count() == 0);
        QCOMPARE(disk->VolItems()->Owner(), disk);
        QVERIFY(!disk->VolItems()->GetItem(0));
        disk->VolItems()->Add();
        QVERIFY(!disk->VolItems()->GetItem(-1));
        QVERIFY(!disk->VolItems()->GetItem(1));
        QVERIFY(disk->VolItems()->GetItem(0));
        QVERIFY(!disks.GetItem(-1) && !disks.GetItem(1));
        QCOMPARE(disks.GetItem(0), disk);
    }

    // Assign copies the disk's fields and replaces the target's volumes with new copies of the
    // source's. The target keeps its own TVolItems object.
    void assignReplacesPartitionsWithCopies()
    {
        TDiskItems disks;
        TDiskItem *src = disks.Add();
        src->Name = QStringLiteral("/dev/sdb");
        src->Size = 123456789;
        src->DiskIndex = 7;
        src->HostName = QStringLiteral("h");
        src->DiskVersion = 3;
        for (int i = 1; i <= 3; ++i) {
            TVolItem *v = src->VolItems()->Add();
            v->Name = QStringLiteral("/dev/sdb%1").arg(i);
            v->PartitionNumber = uint32_t(i);
            v->StartingOffset = i * 1000;
            v->PartitionLength = i * 4096;
            v->PartitionType = uint8_t(0x80 + i);
            v->HiddenSectors = uint32_t(i * 7);
            v->RootName = QStringLiteral("r%1").arg(i);
            v->VolName = QStringLiteral("v%1").arg(i);
            v->MountVolName = QStringLiteral("m%1").arg(i);
            v->BootIndicator = i == 2;
            v->RecognizedPartition = i == 1;
            v->RewritePartition = i == 3;
        }
        // The target starts with five volumes, so Assign must also drop the two beyond the
        // source's three.
        TDiskItem *dst = disks.Add();
        for (int i = 0; i < 5; ++i)
            dst->VolItems()->Add()->Name = QStringLiteral("old");
        // The pointer is kept to show that Assign refills the existing collection instead of
        // replacing it.
        TVolItems *dstVols = dst->VolItems();

        dst->Assign(*src);
        QCOMPARE(dst->VolItems(), dstVols);
        QCOMPARE(dst->Name, src->Name);
        QCOMPARE(qint64(dst->Size), qint64(src->Size));
        QCOMPARE(dst->DiskIndex, 7);
        QCOMPARE(dst->HostName, QString());   // the console's build has no such property
        QCOMPARE(partsOf(dst), partsOf(src));
        for (int i = 0; i < 3; ++i) {
            const TVolItem *a = src->VolItems()->GetItem(i), *b = dstVols->GetItem(i);
            // Each volume is a separate copy that belongs to the target's collection, not a shared
            // pointer.
            QVERIFY(a != b);
            QCOMPARE(b->Collection(), dstVols);
            QCOMPARE(b->Name, a->Name);
            QCOMPARE(b->HiddenSectors, a->HiddenSectors);
            QCOMPARE(b->RootName, a->RootName);
            QCOMPARE(b->VolName, a->VolName);
            QCOMPARE(b->MountVolName, a->MountVolName);
            QCOMPARE(b->BootIndicator, a->BootIndicator);
            QCOMPARE(b->RecognizedPartition, a->RecognizedPartition);
            QCOMPARE(b->RewritePartition, a->RewritePartition);
        }

        // HostName and DiskVersion are copied only under the Tool variant; cleanup() switches back
        // afterwards.
        SetLibVariant(TLibVariant::Tool);
        dst->Assign(*src);
        QCOMPARE(dst->HostName, QStringLiteral("h"));
        QCOMPARE(dst->DiskVersion, 3u);
    }

    // Assigning across the two classes throws EConvertError with a message naming the source
    // class, then the target class. Neither object changes, and the disk keeps its one volume.
    void assignFromAnotherClassFailsAndKeepsTarget()
    {
        TDiskItems disks;
        TDiskItem *disk = disks.Add();
        disk->Name = QStringLiteral("/dev/sda");
        TVolItem *vol = disk->VolItems()->Add();
        vol->Name = QStringLiteral("/dev/sda1");
        try {
            vol->Assign(*disk);
            QFAIL("no error");
        } catch (const EConvertError &e) {
            QCOMPARE(e.Message(), QStringLiteral("Cannot assign a TDiskItem to a TVolItem"));
        }
        try {
            disk->Assign(*vol);
            QFAIL("no error");
        } catch (const EConvertError &e) {
            QCOMPARE(e.Message(), QStringLiteral("Cannot assign a TVolItem to a TDiskItem"));
        }
        QCOMPARE(vol->Name, QStringLiteral("/dev/sda1"));
        QCOMPARE(disk->Name, QStringLiteral("/dev/sda"));
        QCOMPARE(disk->VolItems()->Count(), 1);
    }

    // Per these rows, whole disks are "sd" or "hd" followed by one more character, "md" followed
    // by digits, and "ctrl0/c<n>d" followed by optional digits. Case matters. Partition suffixes,
    // loop, ram, floppy, optical, nvme names and the empty string are rejected.
    void wholeDiskName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("whole");
        for (const char *n : {"sda", "sdz", "hdc", "sd0", "md0", "md12", "ctrl0/c0d0", "ctrl0/c1d12", "ctrl0/c0d"})
            QTest::newRow(n) << QString::fromLatin1(n) << true;
        for (const char *n : {"sda1", "sdaa", "Sda", "sDa", "md0p1", "loop0", "ram0", "fd0", "sr0",
                              "ctrl0/c0d0p1", "ctrl0/c0", "nvme0n1", ""})
            QTest::newRow(n) << QString::fromLatin1(n) << false;
    }
    void wholeDiskName()
    {
        QFETCH(QString, name);
        QFETCH(bool, whole);
        QCOMPARE(IsWholeDiskName(name), whole);
    }

    // Each row gives the text of /proc/partitions, the disks expected from it, and their sizes
    // (#blocks × 1024).
    void scanListing_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<qint64>>("sizes");
        const QByteArray head = "major minor  #blocks  name\n\n";
        QTest::newRow("disks, not partitions")
            << head + "   8        0   41943040 sda\n   8        1   41942016 sda1\n   9        0   83884032 md0\n"
            << QStringList{"/dev/sda", "/dev/md0"} << QList<qint64>{41943040LL * 1024, 83884032LL * 1024};
        // 32768 KiB (32 MiB) is the least size accepted: 32767 is dropped, as is a negative count.
        QTest::newRow("32 MiB is the least")
            << head + "8 0 32767 sda\n8 16 32768 sdb\n8 32 -5 sdc\n"
            << QStringList{"/dev/sdb"} << QList<qint64>{32768LL * 1024};
        QTest::newRow("tabs, extra fields, no final newline")
            << QByteArray("8\t0\t65536\tsda\textra fields\n8 16 65536 sdb")
            << QStringList{"/dev/sda", "/dev/sdb"} << QList<qint64>{65536LL * 1024, 65536LL * 1024};
        // "md" plus 61 characters is a 63-character name and is kept; with 'y' appended it has 64
        // and the line is skipped.
        const QByteArray name63 = "md" + QByteArray(61, 'x');
        QTest::newRow("field of 63 kept, of 64 skipped")
            << head + "9 1 65536 " + name63 + "\n9 2 65536 " + name63 + "y\n9 3 65536 md3\n"
            << QStringList{"/dev/" + QString::fromLatin1(name63), "/dev/md3"}
            << QList<qint64>{65536LL * 1024, 65536LL * 1024};
        // Every piece of the 1000-character line is unusable, either because its name is too long
        // or because it is all 'x', so only sda survives.
        QTest::newRow("very long line read in pieces")
            << head + "9 1 65536 md" + QByteArray(1000, 'x') + "\n8 0 65536 sda\n"
            << QStringList{"/dev/sda"} << QList<qint64>{65536LL * 1024};
        QTest::newRow("header only") << QByteArray("major minor  #blocks  name\n") << QStringList{}
                                     << QList<qint64>{};
        // A line of more than 255 characters is read as pieces, each a line.
        QTest::newRow("piece of 255 characters, then the rest")
            << "9 0 65536 md0" + QByteArray(255 - 13, ' ') + "8 0 65536 sda\n" << QStringList{"/dev/md0", "/dev/sda"}
            << QList<qint64>{65536LL * 1024, 65536LL * 1024};
        // Vertical tab, form feed, tab and carriage return all separate fields like spaces.
        QTest::newRow("every kind of blank") << QByteArray("8\v0\f65536\tsda\r\n") << QStringList{"/dev/sda"}
                                             << QList<qint64>{65536LL * 1024};
        // A leading zero does not switch the count to octal: 0032768 is 32768.
        QTest::newRow("leading zeros are decimal") << QByteArray("8 0 0032768 sda\n") << QStringList{"/dev/sda"}
                                                   << QList<qint64>{32768LL * 1024};
        // One line the scan cannot use costs that line and nothing else.
        QTest::newRow("block count no integer: that line only")
            << head + "8 0 65536 sda\n8 16 12x sdb\n8 32 65536 sdc\n8 48 +99999 sdd\n8 64 0x9999 sde\n"
            << QStringList{"/dev/sda", "/dev/sdc", "/dev/sdd"}
            << QList<qint64>{65536LL * 1024, 65536LL * 1024, 99999LL * 1024};
        QTest::newRow("zero byte, short line between good ones")
            << QByteArray("8 0 65536 sda\n8 16 65\0""536 sdb\n8 32\n8 48 65536 sdd\n", 50)
            << QStringList{"/dev/sda", "/dev/sdd"} << QList<qint64>{65536LL * 1024, 65536LL * 1024};
        // Sizes whose count × 1024 would pass 2^63-1 are clamped to qint64's maximum. Both rows
        // do: 2^53 × 1024 is 2^63.
        QTest::newRow("bytes past 63 bits")
            << QByteArray("8 0 9223372036854775807 sda\n8 16 9007199254740992 sdb\n")
            << QStringList{"/dev/sda", "/dev/sdb"}
            << QList<qint64>{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()};
    }
    void scanListing()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QStringList, names);
        QFETCH(QList<qint64>, sizes);
        ScratchRoot root;
        // The listing is written under the scratch root at the path the scan reads as
        // /proc/partitions.
        root.write(QStringLiteral("/proc/partitions"), listing);
        TDiskItems disks;
        disks.ScanKernelDisks();
        QStringList gotNames;
        QList<qint64> gotSizes;
        for (int i = 0; i < disks.Count(); ++i) {
            gotNames << disks.GetItem(i)->Name;
            gotSizes << disks.GetItem(i)->Size;
            // A scan lists disks only and reads no partition table, so every disk has zero
            // volumes.
            QCOMPARE(disks.GetItem(i)->VolItems()->Count(), 0);
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotSizes, sizes);
    }

    // Refresh with no listing file empties the collection, dropping the disk added beforehand.
    void missingListingGivesNoDisks()
    {
        ScratchRoot root;
        TDiskItems disks;
        disks.Add();
        disks.Refresh();
        QCOMPARE(disks.Count(), 0);
    }

    // Each row: an image written by sfdisk (then maybe patched), read by
    // Refresh and compared with what sfdisk reads from it (or from the image
    // the patch took its records from).
    void realImages_data()
    {
        // Each row gives the disk name under /dev, the sfdisk script, the patch to apply, and the
        // expected prefix of partition names.
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QString>("prefix");
        // This script makes a primary of 8192 sectors and an extended partition over the rest,
        // holding three logicals. The logicals become #5–#7 and the primary #1.
        const QByteArray logicals = ",8192,83\n,,5\n,8192,83\n,4096,82\n,,fd\n";
        QTest::newRow("primaries") << "sda" << QByteArray(",8192,83\n,8192,c\n,4096,82\n,,fd\n") << ""
                                   << "/dev/sda";
        QTest::newRow("three logicals") << "sdb" << logicals << "" << "/dev/sdb";
        // X is replaced by the image path, so "X3" names node 3 and the entry lands in slot 3
        // alone.
        QTest::newRow("slot 3 only") << "sdc" << QByteArray("X3 : start=4096, size=8192, type=7\n")
                                     << "" << "/dev/sdc";
        QTest::newRow("0x85 is no chain")
            << "sdd"
            << QByteArray("X1 : start=2048, size=8192, type=83\nX2 : start=10240, size=40960, type=85\n"
                          "X5 : start=12288, size=8192, type=83\n")
            << "not followed" << "/dev/sdd";
        // Names that end in a digit, such as md0 and the controller name, get a 'p' before the
        // partition number.
        QTest::newRow("array name") << "md0" << logicals << "" << "/dev/md0p";
        QTest::newRow("array name ending in 9") << "md9" << logicals << "" << "/dev/md9p";
        QTest::newRow("controller name") << "ctrl0/c0d0" << logicals << "" << "/dev/ctrl0/c0d0p";
        QTest::newRow("two extended entries") << "hda" << logicals << "second extended" << "/dev/hda";
        QTest::newRow("second record unsigned") << "sde" << logicals << "unsign second" << "/dev/sde";
        QTest::newRow("table unsigned") << "sdh" << logicals << "unsign first" << "/dev/sdh";
        // Records past 4 GiB: their offsets and the disk's size take 64 bits.
        QTest::newRow("logicals past 4 GiB") << "sdi" << QByteArray(",8388608,83\n,,5\n,8192,83\n,8192,83\n")
                                            << "on a 5 GiB disk" << "/dev/sdi";
        QTest::newRow("chain loops back") << "sdf" << logicals << "loop" << "/dev/sdf";
        QTest::newRow("record links to itself") << "sdg" << logicals << "self link" << "/dev/sdg";
    }
    void realImages()
    {
        SKIP_WITHOUT_TOOL("sfdisk");
        QFETCH(QString, disk);
        QFETCH(QByteArray, script);
        QFETCH(QString, patch);
        QFETCH(QString, prefix);
        ScratchRoot root;
        const QString image = root.path("/dev/" + disk);
        // The 5 GiB row needs a 5120 MiB image so that its records lie past 4 GiB; every other row
        // uses 64 MiB.
        makeImage(image, script.replace("X", QFile::encodeName(image)), patch == "on a 5 GiB disk" ? 5120 : 64);
        const QList<Part> written = sfdiskParts(image);
        QVERIFY(!written.isEmpty());
        // By default the reader should list every entry sfdisk lists except the extended ones.
        QList<Part> expected = withoutChainsAndAbove(written, 99);

        // base is the first sector of the type 0x05 entry, the point that chain links are counted
        // from; it is 0 when there is none.
        const uint64_t base = [&] {
            for (const Part &p : written)
                if (p.type == 5)
                    return uint64_t(p.start / 512);
            return uint64_t(0);
        }();
        if (patch == "not followed") {
            // sfdisk follows 0x85 into its logical partition; this reader lists
            // the entry itself and nothing behind it.
            QCOMPARE(written.last().number, 5u);
            // Only the primaries and the 0x85 entry itself remain; the logical #5 that sfdisk
            // found inside it is dropped.
            expected = withoutChainsAndAbove(written, 4);
        } else if (patch == "second extended") {
            // sfdisk writes only one extended entry: take a second chain from
            // another image and enter it in slot 4 of this one's table.
            const QString other = root.path("/other");
            makeImage(other, ",51200,83\n,,5\n,4096,83\n,,83\n");
            const QList<Part> otherParts = sfdiskParts(other);
            const Part ext = otherParts.at(1);
            QCOMPARE(ext.type, 5);
            // The other image's chain starts past its own primary of 51200 sectors, clear of this
            // image's records, so copying it leaves them intact.
            QVERIFY(ext.start / 512 > 30000);   // beyond this image's own records
            // dd copies the other image's whole extended area to the same sector offsets in this
            // image. conv=notrunc leaves everything else in this image as it was.
            runTool(QStringLiteral("dd if='%1' of='%2' bs=512 skip=%3 seek=%3 count=%4 conv=notrunc status=none")
                        .arg(other, image)
                        .arg(ext.start / 512)
                        .arg(ext.size / 512));
            QByteArray mbr = readSector(image, 0);
            // Slot 4 (index 3) of this table becomes a type 0x0F entry covering the copied chain.
            setEntry(mbr, 3, 0x0F, uint32_t(ext.start / 512), uint32_t(ext.size / 512));
            writeSector(image, 0, mbr);
            // Primaries of this table, then the later entry's logicals.
            expected = withoutChainsAndAbove(written, 4) + withoutChainsAndAbove(otherParts, 99).mid(1);
        } else if (patch == "unsign first") {
            // Byte 511 here, byte 510 in the chain's record below: each half
            // of the signature counts.
            QByteArray mbr = readSector(image, 0);
            // With byte 511 of the signature cleared, sector 0 is not taken as a table, so no
            // partition is expected at all.
            mbr[511] = 0;
            writeSector(image, 0, mbr);
            expected.clear();
        } else if (patch == "on a 5 GiB disk") {
            // 8388608 sectors is 4 GiB; the extended partition must begin past it for the row to
            // reach into 64-bit offsets.
            QVERIFY(base > 8388608);
        } else if (!patch.isEmpty()) {
            // The first link, read from the record at base, gives the sector of the second
            // logical's record.
            const uint64_t second = linkOf(image, base, base);
            QByteArray rec = readSector(image, second);
            if (patch == "unsign second") {
                rec[510] = 0;
                // An unsigned second record ends the chain there, so only #5, from the first
                // record, remains.
                expected = withoutChainsAndAbove(written, 5);
            } else {
                // Link of the second record back to the first, or to itself.
                setEntry(rec, 1, 0x05, patch == "loop" ? 0 : uint32_t(second - base), 1);
                expected = withoutChainsAndAbove(written, 6);
            }
            writeSector(image, second, rec);
        }

        // /proc/partitions counts 1 KiB blocks. The images are whole MiB, so blocks × 1024 equals
        // the file size exactly.
        const qint64 blocks = QFileInfo(image).size() / 1024;
        root.write("/proc/partitions", "major minor  #blocks  name\n\n 8 0 "
                                           + QByteArray::number(blocks) + " " + QFile::encodeName(disk) + "\n");
        TDiskItems disks;
        disks.Refresh();
        QCOMPARE(disks.Count(), 1);
        const TDiskItem *d = disks.GetItem(0);
        QCOMPARE(d->Name, "/dev/" + disk);
        // The disk's size must equal the image's byte size.
        QCOMPARE(qint64(d->Size), QFileInfo(image).size());
        QCOMPARE(partsOf(d), expected);
        for (int i = 0; i < d->VolItems()->Count(); ++i) {
            const TVolItem *v = d->VolItems()->GetItem(i);
            // Each partition name is the prefix followed by its number, for example "/dev/md0p5"
            // or "/dev/sda1".
            QCOMPARE(v->Name, prefix + QString::number(v->PartitionNumber));
        }
    }

    void chainOfEmptyRecordsIsBounded_data()
    {
        // With MaxEmptyChainRecords - 1 link-only records the partition after them is still
        // listed; with exactly the bound it is not.
        QTest::addColumn<int>("empties");
        QTest::addColumn<bool>("listed");
        QTest::newRow("bound - 1") << MaxEmptyChainRecords - 1 << true;
        QTest::newRow("bound") << MaxEmptyChainRecords << false;
    }
    void chainOfEmptyRecordsIsBounded()
    {
        // Records at sectors 100, 101, ...: `empties` holding only a link,
        // then one with a partition.
        QFETCH(int, empties);
        QFETCH(bool, listed);
        std::map<uint64_t, QByteArray> disk;
        QByteArray mbr(512, 0);
        mbr[510] = char(0x55);
        mbr[511] = char(0xAA);
        // The extended entry puts base at sector 100.
        setEntry(mbr, 0, 0x05, 100, 100000);
        disk[0] = mbr;
        for (int i = 0; i <= empties; ++i) {
            QByteArray rec(512, 0);
            rec[510] = char(0x55);
            rec[511] = char(0xAA);
            if (i < empties)
                setEntry(rec, 1, 0x0F, uint32_t(i + 1), 1);
            else
                setEntry(rec, 0, 0x83, 1, 8);
            disk[100 + uint64_t(i)] = rec;
        }
        int reads = 0;
        const auto parts = ParsePartitionTable([&](uint64_t sector, uint8_t *buf) {
            ++reads;
            const auto it = disk.find(sector);
            if (it == disk.end())
                return false;
            memcpy(buf, it->second.constData(), 512);
            return true;
        });
        QCOMPARE(parts.size(), size_t(listed ? 1 : 0));
        // However the chain ends, the reader reads sector 0 and at most MaxEmptyChainRecords
        // records.
        QVERIFY(reads <= MaxEmptyChainRecords + 1);
        if (listed) {
            QCOMPARE(parts[0].Number, 5u);
            // The data starts one sector after its record, which sits at 100+empties, hence
            // (100+empties+1) × 512 bytes.
            QCOMPARE(qint64(parts[0].StartingOffset), (100 + empties + 1) * 512LL);
        }
    }

    void chainStopsAtPartitionLimit_data()
    {
        QTest::addColumn<int>("primaries");
        QTest::addColumn<int>("perRecord");   // data entries in every chain record
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("listed");
        // The limit is 256 partitions in all, primaries included: 255 records give 255 logicals,
        // but 5000 give only 256.
        QTest::newRow("one short of the limit") << 0 << 1 << 255 << 255;
        QTest::newRow("exactly the limit") << 0 << 1 << 256 << 256;
        QTest::newRow("every sector a record") << 0 << 1 << 5000 << 256;
        QTest::newRow("primaries count too") << 3 << 1 << 400 << 256;
        // With 1 primary and 3 entries per record, the 255 logicals allowed run out within record
        // 85.
        QTest::newRow("limit inside a record") << 1 << 3 << 200 << 256;
    }
    void chainStopsAtPartitionLimit()
    {
        // A stick whose every sector is a chain record with data: records at
        // sectors 1, 2, 3, ... each linking to the next.
        QFETCH(int, primaries);
        QFETCH(int, perRecord);
        QFETCH(int, records);
        QFETCH(int, listed);
        QByteArray mbr(512, 0);
        mbr[510] = char(0x55);
        mbr[511] = char(0xAA);
        for (int i = 0; i < primaries; ++i)
            setEntry(mbr, i, 0x83, uint32_t(100000 + i), 1);
        // The extended entry sits in slot 4 and starts the chain at sector 1, so base is 1.
        setEntry(mbr, 3, 0x05, 1, uint32_t(records));
        QByteArray rec(512, 0);
        rec[510] = char(0x55);
        rec[511] = char(0xAA);
        for (int i = 0; i < perRecord; ++i)
            setEntry(rec, i, 0x83, uint32_t(i + 1), 1);
        int reads = 0;
        uint64_t last = 0;
        const auto parts = ParsePartitionTable([&](uint64_t sector, uint8_t *buf) {
            ++reads;
            last = sector;
            // Sectors past the last record cannot be read.
            if (sector > uint64_t(records))
                return false;
            if (sector == 0) {
                memcpy(buf, mbr.constData(), 512);
                return true;
            }
            QByteArray s = rec;
            if (sector < uint64_t(records))
                setEntry(s, 3, 0x05, uint32_t(sector), 1);   // the next record, counted from the base
            memcpy(buf, s.constData(), 512);
            return true;
        });
        QCOMPARE(int(parts.size()), listed);
        const int logicals = listed - primaries;
        // Logical numbers start at 5 whatever the number of primaries, so the last one is 4 +
        // logicals.
        QCOMPARE(parts.back().Number, uint32_t(4 + logicals));
        // The last sector read is the record holding the last allowed partition, ceil(logicals /
        // perRecord). For 1 primary and 3 per record that is (255 + 2) / 3 = 85.
        QCOMPARE(int(last), (logicals + perRecord - 1) / perRecord);   // no record read past the limit
        // One read for sector 0 plus one for each of sectors 1 to last; no sector is read twice.
        QCOMPARE(reads, 1 + int(last));
    }

    void chainLinkingBackwardsIsFollowed()
    {
        // A logical partition added in a gap before the others: its record
        // sits earlier on the disk but comes last in the chain.
        auto record = [](uint32_t dataStart, uint32_t link) {
            QByteArray rec(512, 0);
            rec[510] = char(0x55);
            rec[511] = char(0xAA);
            setEntry(rec, 0, 0x83, dataStart, 8);
            if (link)
                setEntry(rec, 1, 0x05, link, 1);
            return rec;
        };
        std::map<uint64_t, QByteArray> disk;
        QByteArray mbr(512, 0);
        mbr[510] = char(0x55);
        mbr[511] = char(0xAA);
        setEntry(mbr, 0, 0x05, 100, 100000);
        disk[0] = mbr;
        // Links count from base 100: 200 leads to sector 300, and 300's link of 100 leads back to
        // sector 200.
        disk[100] = record(1, 200);   // -> 300
        disk[300] = record(1, 100);   // -> 200, backwards
        disk[200] = record(1, 0);
        const auto parts = ParsePartitionTable([&](uint64_t sector, uint8_t *buf) {
            const auto it = disk.find(sector);
            if (it == disk.end())
                return false;
            memcpy(buf, it->second.constData(), 512);
            return true;
        });
        QCOMPARE(parts.size(), size_t(3));
        QCOMPARE(parts[2].Number, 7u);
        // The third logical, #7, comes from the record at sector 200, with its data one sector on
        // at 201.
        QCOMPARE(qint64(parts[2].StartingOffset), 201 * 512LL);
    }

    // Tables made by hand, sector by sector: entries as {sector, slot, type,
    // first, count}; a sector named by no entry cannot be read, one listed
    // in `unreadable` is filled all the same but reported short.
    void handMadeTables_data()
    {
        // Each entry has five numbers: sector, slot, type, first and count.
        QTest::addColumn<QList<QList<qint64>>>("entries");
        QTest::addColumn<QList<qint64>>("unreadable");
        QTest::addColumn<QStringList>("parts");
        using E = QList<qint64>;
        const qint64 top = 0xFFFFFFFFLL;
        // An extended entry whose first sector is 0 would lead back to sector 0; per this row no
        // chain is read and only #1 is listed.
        QTest::newRow("extended entry at sector 0 starts no chain")
            << QList<E>{{0, 0, 0x83, 2048, 8}, {0, 1, 0x05, 0, 100}} << E{} << QStringList{"#1 type 83 @1048576 +4096"};
        // top is the largest 32-bit value; an entry in slot 1 becomes #2. Both fields multiplied
        // by 512 need 64 bits: (top - 255) × 512 and top × 512.
        QTest::newRow("32-bit fields at their top")
            << QList<E>{{0, 1, 0x83, top - 255, top}} << E{}
            << QStringList{QStringLiteral("#2 type 83 @%1 +%2").arg((top - 255) * 512).arg(top * 512)};
        // The second record lies past 2^32 sectors: base and link add up in 64 bits.
        const qint64 base = top - 4095;
        // The first record is at base, just under 2^32; its link of 65536 leads to base + 65536,
        // past 2^32. Both logicals' offsets count from their own records.
        QTest::newRow("chain past 2^32 sectors")
            << QList<E>{{0, 3, 0x0F, base, top}, {base, 0, 0x83, 2048, 8}, {base, 1, 0x05, 65536, 8},
                        {base + 65536, 0, 0x07, 2048, 8}}
            << E{}
            << QStringList{QStringLiteral("#5 type 83 @%1 +4096").arg((base + 2048) * 512),
                           QStringLiteral("#6 type 7 @%1 +4096").arg((base + 65536 + 2048) * 512)};
        // Runs of records that hold only a link, each shorter than the bound
        // but longer together: a record with data starts the count afresh.
        QList<E> runs{{0, 0, 0x05, 100, 100000}};
        // Each run has run records holding only a link, followed by one record with data. The
        // three runs together pass the bound, but each run alone stays under it.
        const int run = MaxEmptyChainRecords - 10;
        QStringList found;
        for (int i = 0; i < 3 * (run + 1); ++i) {
            const bool data = i % (run + 1) == run;
            if (data) {
                // A data entry with first 1 in the record at 100+i starts at sector 101+i,
                // numbered in the order found starting from 5.
                runs << E{100 + i, 0, 0x83, 1, 8};
                found << QStringLiteral("#%1 type 83 @%2 +4096").arg(5 + found.size()).arg((101 + i) * 512LL);
            }
            // Every record except the last links to the next (i+1 from base 100, that is sector
            // 101+i).
            if (i + 1 < 3 * (run + 1))
                runs << E{100 + i, 1, 0x05, i + 1, 1};
        }
        QTest::newRow("empty runs under the bound") << runs << E{} << found;
        // Record 100 has links in slots 0 and 2, to sectors 150 and 110. The expected #6 at 111 ×
        // 512 = 56832 shows the link in slot 2 is followed and sector 150 is never listed. #5 is
        // record 100's own data at 101 × 512 = 51712.
        QTest::newRow("the last link of a record counts")
            << QList<E>{{0, 0, 0x05, 100, 100}, {100, 0, 0x05, 50, 1}, {100, 1, 0x83, 1, 8}, {100, 2, 0x05, 10, 1},
                        {110, 0, 0x83, 1, 8}, {150, 0, 0x07, 1, 8}}
            << E{} << QStringList{"#5 type 83 @51712 +4096", "#6 type 83 @56832 +4096"};
        // A short read of sector 0 gives no partitions, even though its bytes were filled.
        QTest::newRow("short read of sector 0")
            << QList<E>{{0, 0, 0x83, 2048, 8}} << E{0} << QStringList{};
        // A short read of a chain record ends the chain but keeps the primaries already read.
        QTest::newRow("short read of a chain record")
            << QList<E>{{0, 0, 0x83, 2048, 8}, {0, 1, 0x05, 100, 100}, {100, 0, 0x83, 1, 8}} << E{100}
            << QStringList{"#1 type 83 @1048576 +4096"};
    }
    void handMadeTables()
    {
        QFETCH(QList<QList<qint64>>, entries);
        QFETCH(QList<qint64>, unreadable);
        QFETCH(QStringList, parts);
        std::map<uint64_t, QByteArray> disk;
        for (const QList<qint64> &e : entries) {
            // Entries that name the same sector fill one signed 512-byte record.
            QByteArray &s = disk[uint64_t(e[0])];
            if (s.isEmpty()) {
                s = QByteArray(512, 0);
                s[510] = char(0x55);
                s[511] = char(0xAA);
            }
            setEntry(s, int(e[1]), uint8_t(e[2]), uint32_t(e[3]), uint32_t(e[4]));
        }
        const auto got = ParsePartitionTable([&](uint64_t sector, uint8_t *buf) {
            const auto it = disk.find(sector);
            if (it == disk.end())
                return false;
            memcpy(buf, it->second.constData(), 512);
            // A sector listed as unreadable still gets its bytes copied but returns false, so any
            // use of those bytes after a failed read would show up.
            return !unreadable.contains(qint64(sector));
        });
        QStringList texts;
        for (const TPartEntry &p : got)
            texts << QStringLiteral("#%1 type %2 @%3 +%4")
                         .arg(p.Number)
                         .arg(p.Type, 0, 16)
                         .arg(qint64(p.StartingOffset))
                         .arg(qint64(p.PartitionLength));
        QCOMPARE(texts, parts);
    }

    // A disk whose table cannot be read keeps no partitions and says why,
    // once, in disk order (console: one exception, tool: a line each on
    // standard output); every other disk is read; a short device is no error.
    void unreadableTables_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<QByteArray>("partitions");
        // %1 in each expected error is replaced by the scratch root's path.
        QTest::addColumn<QStringList>("errors");   // %1: the scratch root
        // A disk's size comes from the device when it can be opened (hda's 100 bytes, sdf's 64 MiB
        // image). Otherwise it is the listed #blocks × 1024 under the console variant and -1 under
        // the tool variant. TableError holds the errno: ENOENT for the missing sdb, 22 for the
        // FIFO sdd, 21 for the directory sde and EIO for sdf.
        QTest::addColumn<QStringList>("disks");    // name, size in bytes, partitions, TableError
        const QByteArray all = "3 0 40000 hda\n8 0 65536 sda\n8 16 409600 sdb\n8 32 65536 sdc\n"
                               "8 48 70000 sdd\n8 64 70000 sde\n8 80 70000 sdf\n";
        const QStringList allErrors{"error 2 open file \"%1/dev/sdb\"", "error 22 open file \"%1/dev/sdd\"",
                                    "error 21 open file \"%1/dev/sde\"", "error 5 read file \"%1/dev/sdf\""};
        QTest::newRow("console") << false << all << allErrors
                                 << QStringList{"/dev/hda 100 0 0", "/dev/sda 67108864 1 0", "/dev/sdb 419430400 0 2",
                                                "/dev/sdc 67108864 2 0", "/dev/sdd 71680000 0 22",
                                                "/dev/sde 71680000 0 21", "/dev/sdf 67108864 0 5"};
        QStringList toolErrors;
        // The tool variant writes each error as a log line, with the time from the faked clock and
        // without quotes.
        for (QString e : allErrors)
            toolErrors << e.replace(QLatin1String("error "), QLatin1String("[10:15:02.417] error: "))
                              .replace(QLatin1String(" file \""), QLatin1String(" file:"))
                              .remove(QLatin1Char('"'));
        QTest::newRow("tool") << true << all << toolErrors
                              << QStringList{"/dev/hda 100 0 0", "/dev/sda 67108864 1 0", "/dev/sdb -1 0 2",
                                             "/dev/sdc 67108864 2 0", "/dev/sdd -1 0 22", "/dev/sde -1 0 21",
                                             "/dev/sdf 67108864 0 5"};
        // Errors come in listing order, not name order.
        QTest::newRow("first and last") << false << QByteArray("8 16 409600 sdb\n8 0 65536 sda\n8 48 70000 sdd\n")
                                        << QStringList{allErrors[0], allErrors[1]}
                                        << QStringList{"/dev/sdb 419430400 0 2", "/dev/sda 67108864 1 0",
                                                       "/dev/sdd 71680000 0 22"};
        QTest::newRow("none") << false << QByteArray("8 0 65536 sda\n8 32 65536 sdc\n") << QStringList()
                              << QStringList{"/dev/sda 67108864 1 0", "/dev/sdc 67108864 2 0"};
    }
    void unreadableTables()
    {
        SKIP_WITHOUT_TOOL("sfdisk");
        QFETCH(bool, tool);
        QFETCH(QByteArray, partitions);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, disks);
        ScratchRoot root;
        TSysFakesScope fakes;
        makeImage(root.path("/dev/sda"), ",8192,83\n");
        makeImage(root.path("/dev/sdc"), ",8192,83\n,8192,82\n");
        makeImage(root.path("/dev/sdf"), ",8192,83\n");
        root.write("/dev/hda", QByteArray(100, 'x'));   // shorter than one sector
        // The FIFO has no writer, so opening it as a disk yields error 22 rather than a table.
        QVERIFY(::mkfifo(QFile::encodeName(root.path("/dev/sdd")).constData(), 0600) == 0);   // nobody writes
        root.mkdir("/dev/sde");
        root.write("/proc/partitions", partitions);
        // Every read of sdf fails; the others are real, and none is made on
        // this thread.
        std::atomic<bool> readHere{false};
        const QByteArray sdf = QFile::encodeName(root.path("/dev/sdf"));
        fakes->Pread = [&](int fd, void *buf, size_t count, off_t offset) -> ssize_t {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                readHere = true;
            // The descriptor's /proc/self/fd link names the opened path, so only sdf's reads fail,
            // with EIO.
            if (QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)).toLocal8Bit() == sdf) {
                errno = EIO;
                return -1;
            }
            return ::pread(fd, buf, count, offset);
        };
        for (QString &e : errors)
            e = e.arg(root.root());
        SetLibVariant(tool ? TLibVariant::Tool : TLibVariant::Console);
        const bool oldDebug = DebugToConsole;
        DebugToConsole = true;
        // A fixed local time makes the tool variant's log timestamps predictable.
        fakes->LocalNow = [] { return QDateTime(QDate(2026, 12, 7), QTime(10, 15, 2, 417)); };
        TDiskItems items;
        QStringList raised;
        const QByteArray out = captureStdout([&] {
            try {
                items.Refresh();
            } catch (const Exception &e) {
                raised = e.Message().split(QLatin1Char('\n'));
            }
        });
        DebugToConsole = oldDebug;
        QStringList written = QString::fromLocal8Bit(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Under the tool variant the errors are stdout lines and nothing may be raised; under the
        // console variant they are the lines of one exception message and nothing may be printed.
        QCOMPARE(tool ? written : raised, errors);
        QVERIFY((tool ? raised : written).isEmpty());
        QVERIFY(!readHere);
        QStringList got;
        for (int i = 0; i < items.Count(); ++i) {
            const TDiskItem *d = items.GetItem(i);
            got << QStringLiteral("%1 %2 %3 %4").arg(d->Name).arg(d->Size).arg(d->VolItems()->Count()).arg(d->TableError);
        }
        QCOMPARE(got, disks);
    }

    // Disks whose reads hang: the refresh gives up on them at the limit,
    // reads the others (however many are queued behind the hung ones), and
    // reports each hung disk as not opened, error 110. A later refresh reads
    // a hung disk again only once its read has come back.
    void hungDisks_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<int>("hung");
        QTest::addColumn<int>("healthy");
        QTest::newRow("console, one hung") << false << 1 << 3;
        QTest::newRow("tool, one hung") << true << 1 << 3;
        QTest::newRow("more hung than readers, many behind") << false << 6 << 40;
        // Every reader the pool may have is stuck: the rest are never
        // started, taken back and reported as not answering.
        QTest::newRow("more hung than the pool has readers") << false << 70 << 4;
    }
    void hungDisks()
    {
        SKIP_WITHOUT_TOOL("sfdisk");
        QFETCH(bool, tool);
        QFETCH(int, hung);
        QFETCH(int, healthy);
        // stuck is the number of reads that actually hang: at most the pool's readers.
        constexpr int maxReaders = 64;   // the pool's readers in all, stuck ones included
        const int stuck = std::min(hung, maxReaders);
        // When the hung disks take every reader, no disk after them is read at all, and healthy
        // disks too are reported with error 110.
        const bool noneLeft = hung >= maxReaders;
        ScratchRoot root;
        TSysFakesScope fakes;
        QByteArray listing;
        QSet<QByteArray> hungPaths;
        QStringList expected, errors;
        makeImage(root.path("/image"), ",8192,83\n", 40);
        root.mkdir("/dev");
        for (int i = 0; i < hung + healthy; ++i) {
            const QString name = QStringLiteral("md%1").arg(i);
            const QString path = root.path("/dev/" + name);
            // The same image under every name (a hard link: an open names the disk).
            QVERIFY(::link(QFile::encodeName(root.path("/image")).constData(), QFile::encodeName(path).constData()) == 0);
            // 40960 blocks is 40 MiB, the image's size.
            listing += "9 " + QByteArray::number(i) + " 40960 " + name.toLatin1() + "\n";
            if (i < hung)
                hungPaths << QFile::encodeName(path);
            if (i < hung || noneLeft) {
                // A hung disk's size is -1 under the tool variant and the listed 40 MiB under the
                // console variant.
                expected << QStringLiteral("/dev/%1 %2 0 110").arg(name).arg(tool ? -1 : 40LL << 20);
                errors << (tool ? QStringLiteral("[10:15:02.417] error: 110 open file:%1").arg(path)
                                : QStringLiteral("error 110 open file \"%1\"").arg(path));
            } else {
                expected << QStringLiteral("/dev/%1 %2 1 0").arg(name).arg(40LL << 20);
            }
        }
        root.write("/proc/partitions", listing);

        // The clock moves only as the refresh looks at it; a hung read waits
        // until it is let go, or gives up (EIO) after a while of real time.
        const Qt::HANDLE waiter = QThread::currentThreadId();
        std::atomic<qint64> fakeMs{0};
        // Only the test thread advances the clock, by 100 ms each time it reads it. The refresh's
        // time limit is therefore reached after a fixed number of looks at the clock, however
        // slowly the readers run.
        fakes->MonotonicNow = [&] {
            if (QThread::currentThreadId() == waiter)
                fakeMs += 100;
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fakeMs.load()));
        };
        QSemaphore letGo, cameBack;
        std::atomic<int> hungReads{0};
        // A read of a hung path waits up to 20 s for letGo and fails with EIO if it is not
        // released. Either way it releases cameBack, so the test can wait for every hung read to
        // finish.
        fakes->Pread = [&](int fd, void *buf, size_t count, off_t offset) -> ssize_t {
            if (hungPaths.contains(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)).toLocal8Bit())) {
                ++hungReads;
                const bool released = letGo.tryAcquire(1, 20000);
                cameBack.release();
                if (!released) {
                    errno = EIO;
                    return -1;
                }
            }
            return ::pread(fd, buf, count, offset);
        };
        SetLibVariant(tool ? TLibVariant::Tool : TLibVariant::Console);
        const bool oldDebug = DebugToConsole;
        DebugToConsole = true;
        fakes->LocalNow = [] { return QDateTime(QDate(2026, 12, 7), QTime(10, 15, 2, 417)); };
        auto refresh = [&](TDiskItems &items) {
            QStringList said;
            const QByteArray out = captureStdout([&] {
                try {
                    items.Refresh();
                } catch (const Exception &e) {
                    said = e.Message().split(QLatin1Char('\n'));
                }
            });
            if (tool)
                said = QString::fromLocal8Bit(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QStringList got;
            for (int i = 0; i < items.Count(); ++i) {
                const TDiskItem *d = items.GetItem(i);
                got << QStringLiteral("%1 %2 %3 %4").arg(d->Name).arg(d->Size).arg(d->VolItems()->Count()).arg(d->TableError);
            }
            return qMakePair(said, got);
        };
        // On any exit, every read still hung is released and waited for, so none of them uses the
        // fakes after they are gone.
        const auto cleanup = qScopeGuard([&] {
            letGo.release(hungReads.load());
            cameBack.acquire(hungReads.load());   // no read left using the fakes
            DebugToConsole = oldDebug;
        });
        TDiskItems first;
        const auto one = refresh(first);
        QCOMPARE(one.first, errors);
        QCOMPARE(one.second, expected);
        // Only min(hung, 64) hung reads ever start; any disk queued behind a stuck reader is never
        // read.
        QCOMPARE(hungReads.load(), stuck);

        // Still hung: not read again, the same error.
        TDiskItems second;
        const auto two = refresh(second);
        QCOMPARE(two.first, errors);
        QCOMPARE(two.second, expected);
        // The second refresh must not retry a disk whose earlier read has not yet come back.
        QCOMPARE(hungReads.load(), stuck);

        // Once the reads have come back, the disks are read again as any.
        letGo.release(stuck);
        // Waiting on cameBack makes sure every stuck read has returned before the healed refresh
        // starts.
        cameBack.acquire(stuck);
        hungPaths.clear();
        QStringList healed;
        for (int i = 0; i < hung + healthy; ++i)
            healed << QStringLiteral("/dev/md%1 %2 1 0").arg(i).arg(40LL << 20);
        TDiskItems third;
        // The refresh is repeated until every disk reads normally, for up to 10 s, since the
        // returned reads may not be noticed at once.
        QVERIFY(waitFor([&] { return refresh(third).second == healed; }, 10000));
        // Resetting hungReads makes the cleanup guard release and wait for nothing.
        hungReads = 0;
    }

    void fuzzRegressions_data()
    {
        QTest::addColumn<QString>("file");
        // One row per stored input file. TEST_DATA_DIR is a compile-time string joined to the
        // literal.
        const QDir dir(QStringLiteral(TEST_DATA_DIR "/fuzz-regressions"));
        for (const QString &f : dir.entryList(QDir::Files))
            QTest::newRow(qPrintable(f)) << dir.filePath(f);
        // With no files, a placeholder row lets the test skip instead of QTest failing for having
        // no data.
        if (dir.entryList(QDir::Files).isEmpty())
            QTest::newRow("none") << QString();
    }
    void fuzzRegressions()
    {
        QFETCH(QString, file);
        if (file.isEmpty())
            QSKIP("no stored inputs");
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray image = f.readAll();
        int reads = 0;
        const auto parts = ParsePartitionTable([&](uint64_t sector, uint8_t *buf) {
            ++reads;
            // Sector n is readable only if all 512 of its bytes lie in the file, so a partial tail
            // sector is not readable.
            if (sector >= uint64_t(image.size()) / 512)
                return false;
            memcpy(buf, image.constData() + sector * 512, 512);
            return true;
        });
        // Whatever the input, the reader may read no more sectors than the image holds, plus one.
        QVERIFY(reads <= image.size() / 512 + 1);
        uint32_t logical = 4;
        for (const TPartEntry &p : parts) {
            // Every listed partition has a number of at least 1, a nonnegative start and length,
            // and a type that is neither empty nor extended. Logicals are numbered 5, 6, 7, … with
            // no gap.
            QVERIFY(p.Number >= 1 && p.PartitionLength >= 0 && p.StartingOffset >= 0);
            QVERIFY(p.Type != 0 && p.Type != 0x05 && p.Type != 0x0F);
            if (p.Number > 4)
                QCOMPARE(p.Number, ++logical);
        }
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI. The moc output is
// included because the class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestDisks)
#include "tst_disks.moc"
