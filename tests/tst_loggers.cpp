// The list log and the stream log: line formats, limits, rotation and
// archive names, and that neither ever raises.
#include "testutil.h"
#include "vkFileUtils.h"
#include "vkLog.h"
#include "vkPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The fixed instant installed as the clock in init. Every timestamp reads "[12-07 22:03:20.123]",
// stream archives are named to the second (20261207220320) and list archives to the minute with a
// two-digit year (2612072203).
const QDateTime kAt(QDate(2026, 12, 7), QTime(22, 3, 20, 123));

// Returns "<missing>" for a file that cannot be opened, so comparisons can tell an absent file
// from an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Creates the parent directories and replaces any previous content. A failure stops the whole run
// through qFatal.
void writeAllTo(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(data);
}

// `size` bytes of complete lines.
QByteArray filler(qsizetype size)
{
    // Every hundredth byte and the last byte are line feeds, so filler(n * 100) is exactly n lines
    // of 100 bytes. For example filler(250) has line feeds at 99, 199 and 249, and filler(0) is
    // empty.
    QByteArray out(size, 'x');
    for (qsizetype i = 99; i < size; i += 100)
        out[i] = '\n';
    if (size > 0)
        out[size - 1] = '\n';
    return out;
}

// Sorted by name, "20261207220320-1.txt" comes before "20261207220320.txt" because '-' sorts
// before '.'.
QStringList entryNames(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Each test gets a fresh temporary directory as the program's location. The stream log lives under
// log/<program name>/syslog.txt there, and the list log is syslog.txt beside the program.
class TestLoggers : public QObject {
    Q_OBJECT
    QTemporaryDir *FApp = nullptr;
    // Needs FApp, which init sets, so it is only usable inside a test.
    QString app(const QString &rel = {}) const { return FApp->path() + QLatin1Char('/') + rel; }
    QString streamDir() const { return app(QStringLiteral("log/vkpanel/")); }
    QString streamLog() const { return streamDir() + QStringLiteral("syslog.txt"); }
    QString listLog() const { return app(QStringLiteral("syslog.txt")); }

private Q_SLOTS:
    void init()
    {
        // Closes the stream first so that nothing left open by an earlier test is written to
        // instead of the new location.
        FApp = new QTemporaryDir;
        CloseLogStream();
        SetAppFileNameForTesting(app(QStringLiteral("vkpanel")));
        SysFakes().LocalNow = [] { return kAt; };
    }
    void cleanup()
    {
        // The stream is closed before the temporary directory it writes into is deleted.
        CloseLogStream();
        SetAppFileNameForTesting(QString());
        ResetSysFakes();
        delete FApp;
        FApp = nullptr;
    }

    // ---- stream log ---------------------------------------------------------

    void streamLineFormat_data()
    {
        QTest::addColumn<QString>("cat");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("first line, fresh directory")
            << QStringLiteral("vkclx") << -1 << QStringLiteral("locale is empty.")
            << QByteArray("[12-07 22:03:20.123] C=\"vkclx\" ID=-1 M=\"locale is empty.\"\n");
        QTest::newRow("positive id") << QStringLiteral("RTL") << 10301 << QStringLiteral("scan")
                                     << QByteArray("[12-07 22:03:20.123] C=\"RTL\" ID=10301 M=\"scan\"\n");
        // Quotes and line feeds are written without escaping.
        QTest::newRow("quote and line feed unchanged")
            << QStringLiteral("a\"b") << 0 << QStringLiteral("x\ny\"")
            << QByteArray("[12-07 22:03:20.123] C=\"a\"b\" ID=0 M=\"x\ny\"\"\n");
        QTest::newRow("placeholders stay text")
            << QStringLiteral("%1") << 7 << QStringLiteral("%2 %s")
            << QByteArray("[12-07 22:03:20.123] C=\"%1\" ID=7 M=\"%2 %s\"\n");
        // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int. The
        // value is INT_MIN.
        QTest::newRow("utf-8") << QStringLiteral("字体") << -2147483647 - 1 << QStringLiteral("é")
                               << QByteArray("[12-07 22:03:20.123] C=\"\xE5\xAD\x97\xE4\xBD\x93\" "
                                             "ID=-2147483648 M=\"\xC3\xA9\"\n");
    }
    void streamLineFormat()
    {
        QFETCH(QString, cat);
        QFETCH(int, id);
        QFETCH(QString, msg);
        QFETCH(QByteArray, line);
        // The log directory must not exist yet, so WriteLog has to create log/vkpanel itself.
        QVERIFY(!QFileInfo::exists(app(QStringLiteral("log"))));
        WriteLog(cat, id, msg);
        QCOMPARE(readAll(streamLog()), line);
    }

    void rotationLimit_data()
    {
        QTest::addColumn<qint64>("sizeAfter");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("exactly 256 KiB stays") << qint64(262144) << false;
        QTest::newRow("one byte more rotates") << qint64(262145) << true;
    }
    void rotationLimit()
    {
        QFETCH(qint64, sizeAfter);
        QFETCH(bool, rotated);
        const QByteArray line("[12-07 22:03:20.123] C=\"c\" ID=1 M=\"crossing\"\n");
        // The filler is sized so that the file is exactly sizeAfter bytes once the line is
        // appended. At 262144 bytes the log stays; at 262145 it is moved aside after the crossing
        // line is written.
        const QByteArray before = filler(sizeAfter - line.size());
        writeAllTo(streamLog(), before);
        WriteLog(QStringLiteral("c"), 1, QStringLiteral("crossing"));
        const QString rotatedName = streamDir() + QStringLiteral("20261207220320.txt");
        if (!rotated) {
            QCOMPARE(QFileInfo(streamLog()).size(), sizeAfter);
            QVERIFY(!QFileInfo::exists(rotatedName));
            return;
        }
        QCOMPARE(entryNames(streamDir()), QStringList{QStringLiteral("20261207220320.txt")});
        QCOMPARE(readAll(rotatedName), before + line);   // the crossing line last
        // The next line opens a new file, making the directories again if
        // they were removed meanwhile.
        QVERIFY(QDir(app(QStringLiteral("log"))).removeRecursively());
        WriteLog(QStringLiteral("c"), 2, QStringLiteral("next"));
        QCOMPARE(readAll(streamLog()), QByteArray("[12-07 22:03:20.123] C=\"c\" ID=2 M=\"next\"\n"));
    }

    // Three rotations within one faked second: the first takes the plain name, the later ones take
    // "-1" and "-2".
    void rotationsInOneSecondKeepEveryFile()
    {
        const QByteArray big = filler(262145);
        for (int i = 0; i < 3; ++i) {
            // The log is refilled before each call so every WriteLog crosses the limit again.
            writeAllTo(streamLog(), big);
            WriteLog(QStringLiteral("c"), i, QStringLiteral("m"));
        }
        QCOMPARE(entryNames(streamDir()),
                 (QStringList{QStringLiteral("20261207220320-1.txt"),
                              QStringLiteral("20261207220320-2.txt"),
                              QStringLiteral("20261207220320.txt")}));
        QVERIFY(readAll(streamDir() + QStringLiteral("20261207220320.txt")).endsWith("ID=0 M=\"m\"\n"));
        QVERIFY(readAll(streamDir() + QStringLiteral("20261207220320-1.txt")).endsWith("ID=1 M=\"m\"\n"));
        QVERIFY(readAll(streamDir() + QStringLiteral("20261207220320-2.txt")).endsWith("ID=2 M=\"m\"\n"));
        // The next second takes its plain name again.
        SysFakes().LocalNow = [] { return kAt.addSecs(1); };
        writeAllTo(streamLog(), big);
        WriteLog(QStringLiteral("c"), 3, QStringLiteral("m"));
        QVERIFY(QFileInfo::exists(streamDir() + QStringLiteral("20261207220321.txt")));
    }

    void logThatCannotBeMovedAsideIsDeleted()
    {
        // Every name the rotation may take in this second is taken already:
        // the full log is deleted rather than left to grow without end, and
        // the files in the way stay as they were.
        const QString taken = streamDir() + QStringLiteral("20261207220320.txt");
        writeAllTo(taken, "kept\n");
        const QByteArray takenName = QFile::encodeName(taken);
        // Hard links give 9999 more names for the single "kept" file. With the plain name that
        // makes the 10000 entries counted below, and since they all share one file, one content
        // check covers them all.
        for (int n = 1; n < 10000; ++n) {
            const QByteArray other = QFile::encodeName(streamDir() + QStringLiteral("20261207220320-%1.txt").arg(n));
            QCOMPARE(::link(takenName.constData(), other.constData()), 0);
        }
        writeAllTo(streamLog(), filler(262145));
        WriteLog(QStringLiteral("c"), 1, QStringLiteral("crossing"));
        QVERIFY(!QFileInfo::exists(streamLog()));
        QCOMPARE(QDir(streamDir()).entryList(QDir::Files).size(), 10000);
        QCOMPARE(readAll(taken), QByteArray("kept\n"));
        WriteLog(QStringLiteral("c"), 2, QStringLiteral("next"));
        QCOMPARE(readAll(streamLog()), QByteArray("[12-07 22:03:20.123] C=\"c\" ID=2 M=\"next\"\n"));
    }

    // Only the last dot suffix is dropped: "a.b.c" becomes "a.b". The stream is closed in between
    // so the second name takes effect instead of the open stream.
    void programNameLosesItsExtension()
    {
        SetAppFileNameForTesting(app(QStringLiteral("name.bin")));
        WriteLog(QStringLiteral("c"), 1, QStringLiteral("m"));
        QVERIFY(QFileInfo::exists(app(QStringLiteral("log/name/syslog.txt"))));
        CloseLogStream();
        SetAppFileNameForTesting(app(QStringLiteral("a.b.c")));
        WriteLog(QStringLiteral("c"), 1, QStringLiteral("m"));
        QVERIFY(QFileInfo::exists(app(QStringLiteral("log/a.b/syslog.txt"))));
    }

    // Each line is over 230 bytes, so 1200 lines exceed the 262144-byte limit and at least one
    // rotation happens while the threads are writing.
    void threadsNeverInterleaveLines()
    {
        const int threads = 4, perThread = 300;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([t] {
                for (int i = 0; i < perThread; ++i)
                    WriteLog(QStringLiteral("T%1").arg(t), i, QString(200, QLatin1Char('a' + t)));
            });
        for (auto &th : pool)
            th.join();
        CloseLogStream();
        // Everything written, rotated or not, consists of whole lines.
        QByteArray all;
        for (const QString &name : entryNames(streamDir()))
            all += readAll(streamDir() + name);
        const QList<QByteArray> lines = all.split('\n');
        // split yields one empty element after the final line feed, hence the extra one.
        QCOMPARE(lines.size(), threads * perThread + 1);
        for (int i = 0; i < lines.size() - 1; ++i) {
            const QByteArray &l = lines.at(i);
            QVERIFY2(l.startsWith("[12-07 22:03:20.123] C=\"T") && l.endsWith("\""), l.constData());
            // The thread's digit follows "T". The next check wants that thread's own 200-letter
            // run, so a line mixed from two threads fails.
            const char who = l.at(int(qstrlen("[12-07 22:03:20.123] C=\"T")));
            QVERIFY(l.contains(QByteArray(200, char('a' + (who - '0')))));
        }
    }

    void unwritableLocationNeverRaises()
    {
        // A directory under /proc cannot be created. The three logging calls must all return
        // without throwing and create nothing.
        SetAppFileNameForTesting(QStringLiteral("/proc/no-such-dir/vkpanel"));
        WriteLog(QStringLiteral("c"), 1, QStringLiteral("m"));
        LogLine(QStringLiteral("c"), 1, QStringLiteral("m"));
        LogFmt(QStringLiteral("c"), 1, "%s %d", "m", 2);
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/no-such-dir")));
        // Once the location is usable again the stream log opens afresh.
        SetAppFileNameForTesting(app(QStringLiteral("vkpanel")));
        WriteLog(QStringLiteral("c"), 2, QStringLiteral("m"));
        QCOMPARE(readAll(streamLog()), QByteArray("[12-07 22:03:20.123] C=\"c\" ID=2 M=\"m\"\n"));
    }

    // The list log uses the same line format as the stream log. LogFmt fills in printf-style
    // arguments first.
    void listLogEntryFormat()
    {
        LogLine(QStringLiteral("RTL"), 10301, QStringLiteral("ioctl failed"));
        LogFmt(QStringLiteral("RTL"), -5, "%s=%d", "eth0", 3);
        QCOMPARE(readAll(listLog()), QByteArray("[12-07 22:03:20.123] C=\"RTL\" ID=10301 M=\"ioctl failed\"\n"
                                                "[12-07 22:03:20.123] C=\"RTL\" ID=-5 M=\"eth0=3\"\n"));
    }

    void listLogReloadSplitsLineFeeds()
    {
        // The existing text ends in CRLF, in CR and without any ending. After reloading, each of
        // its lines is written back ending in LF, while the line feed inside the new message stays
        // as it is.
        writeAllTo(listLog(), "one\r\ntwo\rthree");
        LogLine(QStringLiteral("c"), 1, QStringLiteral("a\nb"));
        QCOMPARE(readAll(listLog()), QByteArray("one\ntwo\nthree\n"
                                                "[12-07 22:03:20.123] C=\"c\" ID=1 M=\"a\nb\"\n"));
    }

    // A list log the reader refuses (past its line bound) ends the entry:
    // nothing is written over it.
    void listLogPastTheBoundIsKept()
    {
        // One line more than the reader accepts.
        const QByteArray lines(kMaxFileLines + 1, '\n');
        writeAllTo(listLog(), lines);
        LogLine(QStringLiteral("c"), 1, QStringLiteral("m"));
        QCOMPARE(readAll(listLog()), lines);
    }

    void listLogLimit_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("archived");
        QTest::newRow("1000th entry stays") << 999 << false;
        QTest::newRow("1001st entry archives all") << 1000 << true;
    }
    void listLogLimit()
    {
        QFETCH(int, before);
        QFETCH(bool, archived);
        // before * 100 bytes are exactly `before` lines: 999 plus the new entry make 1000 and
        // stay, while 1000 plus the new one make 1001 and move to the archive.
        const QByteArray old = filler(before * 100);
        writeAllTo(listLog(), old);
        LogLine(QStringLiteral("c"), 1001, QStringLiteral("newest"));
        const QByteArray all = old + "[12-07 22:03:20.123] C=\"c\" ID=1001 M=\"newest\"\n";
        // The archive is named to the minute and placed beside the list log.
        const QString archive = app(QStringLiteral("2612072203.txt"));
        if (!archived) {
            QCOMPARE(readAll(listLog()), all);
            QVERIFY(!QFileInfo::exists(archive));
            return;
        }
        QCOMPARE(readAll(archive), all);   // the newest last
        // After archiving, the list log exists and is empty; a missing file would read as
        // "<missing>".
        QCOMPARE(readAll(listLog()), QByteArray());
        LogLine(QStringLiteral("c"), 1, QStringLiteral("again"));
        QCOMPARE(readAll(listLog()), QByteArray("[12-07 22:03:20.123] C=\"c\" ID=1 M=\"again\"\n"));
    }

    void listArchivesInOneMinuteKeepEveryFile()
    {
        const QByteArray thousand = filler(1000 * 100);
        writeAllTo(listLog(), thousand);
        LogLine(QStringLiteral("c"), 1, QStringLiteral("first"));
        // Thirty seconds later falls in the same minute, so the second archive takes the "-1"
        // name.
        SysFakes().LocalNow = [] { return kAt.addSecs(30); };   // same minute
        writeAllTo(listLog(), thousand);
        LogLine(QStringLiteral("c"), 2, QStringLiteral("second"));
        QVERIFY(readAll(app(QStringLiteral("2612072203.txt"))).endsWith("M=\"first\"\n"));
        QVERIFY(readAll(app(QStringLiteral("2612072203-1.txt"))).endsWith("M=\"second\"\n"));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestLoggers)
#include "tst_loggers.moc"
