// The service pages of the console's main window: the state rows, the
// start, stop and manager commands, and the close-manager questions. The
// maker's programs are stand-in scripts under the scratch root that record
// their command lines and make or remove their pid files.
#include "conmain_fixture.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <csignal>

namespace {
// Pid-file directory, relative to the scratch root; the trailing slash lets a file name be
// appended directly.
const QString kRun = QStringLiteral("/var/run/velkora/");

// A control program whose start and stop make and remove its pid file.
void addControl(ConsoleScratch &s, const QString &name, const QString &pid)
{
    // The script runs at /usr/sbin/<name> under the root, so it also counts as installed. "start"
    // creates an empty pid file, "stop" deletes it, and any other word changes nothing. mkdir -p
    // is needed because the run directory may not exist yet.
    const QByteArray file = s.root.path(kRun + pid).toUtf8();
    s.tools.addRecorderAt(s.root.path(QStringLiteral("/usr/sbin/") + name), name,
                          "mkdir -p \"$(dirname '" + file + "')\"\n"
                          "case \"$1\" in start) : > '" + file + "';; stop) rm -f '" + file + "';; esac\n");
}

bool enabled(const TfmConMain &w, const char *name) { return part(w, name)->isEnabled(); }
QString caption(const TfmConMain &w, const char *name) { return part<QLabel>(w, name)->text(); }
} // namespace

class TestConMainServices : public QObject {
    Q_OBJECT
    std::unique_ptr<TLibraryScope> library;

private Q_SLOTS:
    void initTestCase() { library = std::make_unique<TLibraryScope>(); }
    void cleanupTestCase() { library.reset(); }

    // Each row by its own program and pid file, whatever the others' are.
    void rowStates_data()
    {
        QTest::addColumn<QStringList>("present");   // control programs and pid files
        QTest::addColumn<QStringList>("labels");    // Fyr Me, Fyr XP, its boot and I/O rows, Kelvask
        QTest::addColumn<bool>("buttons");          // Fyr Me's start, stop and manager enabled
        // Pid files in the same order as the five labels, the first row's file first.
        const QStringList pids{"fyrsrv.pid", "fyqsrv.pid", "fyqboot.pid", "fyqio.pid", "kvsrv.pid"};
        // no, on and off are the not-installed, running and stopped words; each row shows its
        // caption followed by one of them.
        const QString no = QStringLiteral("未安装"), on = QStringLiteral("已运行"), off = QStringLiteral("已停止");
        // Builds the five expected captions by pasting each word after its row's caption. words
        // needs five entries, in the order rowStates reads the labels.
        const auto labels = [](const QStringList &words) {
            const QStringList captions{"Fyr Me:", "Fyr XP:", "Fyr XP 5 Boot: ", "Fyr XP 5 IO: ", "Kelvask:"};
            QStringList l;
            for (int i = 0; i < captions.size(); ++i)
                l << captions[i] + words[i];
            return l;
        };
        // A pid file without its program still reads as not installed: installation is decided
        // first, and the row's buttons stay disabled.
        QTest::newRow("absent, pid file too") << QStringList{"fyrsrv.pid"} << labels({no, no, no, no, no}) << false;
        QTest::newRow("stopped") << QStringList{"fyr"} << labels({off, no, no, no, no}) << true;
        QTest::newRow("running") << QStringList{"fyr", "fyrsrv.pid"} << labels({on, no, no, no, no}) << true;
        // The XP 5 boot and I/O rows follow fyq's installation rather than programs of their own.
        // With every pid file present, all three show running, while the rows whose programs are
        // missing stay not installed.
        QTest::newRow("XP alone, every pid file") << QStringList{"fyq"} + pids << labels({no, on, on, on, no}) << false;
        QTest::newRow("Kelvask alone, every pid file") << QStringList{"kelvask"} + pids << labels({no, no, no, no, on})
                                                       << false;
        // With all three installed, each row's state follows only its own pid file. fyqsrv.pid and
        // fyqio.pid give running for XP and I/O, while boot, lacking fyqboot.pid, shows stopped.
        QTest::newRow("all, pid files of XP and I/O")
            << QStringList{"fyr", "fyq", "kelvask", "fyqsrv.pid", "fyqio.pid"} << labels({off, on, off, on, off}) << true;
        QTest::newRow("all, the other pid files")
            << QStringList{"fyr", "fyq", "kelvask", "fyrsrv.pid", "fyqboot.pid", "kvsrv.pid"}
            << labels({on, off, on, off, on}) << true;
    }
    void rowStates()
    {
        QFETCH(QStringList, present);
        QFETCH(QStringList, labels);
        QFETCH(bool, buttons);
        ConsoleScratch s;
        for (const QString &f : present) {
            // Pid files are written empty: presence alone decides the running state in these rows.
            if (f.endsWith(QLatin1String(".pid")))
                s.root.write(kRun + f, {});
            else
                s.root.mkdir(QStringLiteral("/usr/sbin/") + f);   // any directory entry counts
        }
        const auto w = s.open();
        QStringList shown;
        for (const char *l : {"lbFyrState", "lbFyqState", "lbFyq5BootState", "lbFyq5IoState", "lbKVState"})
            shown << caption(*w, l);
        QCOMPARE(shown, labels);
        for (const char *b : {"btnFyrStart", "btnFyrStop", "btnFyrMan"})
            QCOMPARE(enabled(*w, b), buttons);
    }

    // Every button runs its own program with its own word and refreshes its
    // own rows: all are installed and stopped at start, then every pid file
    // appears, and only the rows the button refreshes learn of it.
    void eachButtonRunsItsProgramAndRefreshesItsRows_data()
    {
        // button names the widget clicked, and program the recorder expected to be called once.
        // args is its recorded argument string, empty for managers. refreshed lists the labels
        // that must read running after the click.
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QStringList>("refreshed");
        const QStringList me{"lbFyrState"}, xp{"lbFyqState"}, kv{"lbKVState"};
        const QStringList xp5{"lbFyq5BootState", "lbFyq5IoState"};
        QTest::newRow("Fyr Me start") << QByteArray("btnFyrStart") << "fyr" << "start" << me;
        QTest::newRow("Fyr Me stop") << QByteArray("btnFyrStop") << "fyr" << "stop" << me;
        QTest::newRow("Fyr XP start") << QByteArray("btnFyqStart") << "fyq" << "start" << xp;
        QTest::newRow("Fyr XP stop") << QByteArray("btnFyqStop") << "fyq" << "stop" << xp;
        QTest::newRow("Kelvask start") << QByteArray("btnKVStart") << "kelvask" << "start" << kv;
        QTest::newRow("Kelvask stop") << QByteArray("btnKVStop") << "kelvask" << "stop" << kv;
        QTest::newRow("Fyr Me manager") << QByteArray("btnFyrMan") << "fyrman" << "" << me;
        QTest::newRow("Fyr XP manager") << QByteArray("btnFyqMan") << "fyqman" << "" << xp;
        QTest::newRow("Kelvask manager") << QByteArray("btnKVMan") << "kvman" << "" << kv;
        // Both XP 5 managers refresh the boot and I/O rows together.
        QTest::newRow("boot manager") << QByteArray("btnFyq5BootMgr") << "fyqbootmgr" << "" << xp5;
        QTest::newRow("I/O manager") << QByteArray("btnFyq5IOMgr") << "fyqiomgr" << "" << xp5;
    }
    void eachButtonRunsItsProgramAndRefreshesItsRows()
    {
        QFETCH(QByteArray, button);
        QFETCH(QString, program);
        QFETCH(QString, args);
        QFETCH(QStringList, refreshed);
        ConsoleScratch s;
        // Recorders at the /usr/sbin paths make every program count as installed and log each
        // call; none of them creates a pid file.
        const QStringList programs{"fyr", "fyq", "kelvask", "fyrman", "fyqman", "kvman", "fyqbootmgr", "fyqiomgr"};
        for (const QString &p : programs)
            s.tools.addRecorderAt(s.root.path(QStringLiteral("/usr/sbin/") + p), p);
        const auto w = s.open();
        const char *const labels[] = {"lbFyrState", "lbFyqState", "lbFyq5BootState", "lbFyq5IoState", "lbKVState"};
        // Before any click every row reads stopped, since no pid file exists yet.
        for (const char *l : labels)
            QVERIFY2(caption(*w, l).endsWith(QStringLiteral("已停止")), l);
        for (const char *p : {"fyrsrv.pid", "fyqsrv.pid", "fyqboot.pid", "fyqio.pid", "kvsrv.pid"})
            s.root.write(kRun + QLatin1String(p), {});
        part<QPushButton>(*w, button.constData())->click();
        // Only the clicked program is called, exactly once, with its word; a manager's single call
        // has an empty argument string.
        for (const QString &p : programs)
            QCOMPARE(s.tools.calls(p), p == program ? QStringList{args} : QStringList());
        for (const char *l : labels)
            QCOMPARE(caption(*w, l).endsWith(QStringLiteral("已运行")), refreshed.contains(QLatin1String(l)));
        // The click leaves no override cursor behind.
        QVERIFY(!QApplication::overrideCursor());
    }

    void installedStatesOnlyEnable()
    {
        ConsoleScratch s;
        const auto w = s.open();
        QVERIFY(!enabled(*w, "btnFyrStart") && !enabled(*w, "btnFyrStop"));
        s.root.mkdir(QStringLiteral("/usr/sbin/fyr"));
        // RefreshFyrMeState is called directly after each change, since nothing else re-reads the
        // scratch root here. Installing enables only start, and the pid file then enables stop as
        // well.
        w->RefreshFyrMeState();
        QVERIFY(enabled(*w, "btnFyrStart") && !enabled(*w, "btnFyrStop"));
        s.root.write(kRun + QStringLiteral("fyrsrv.pid"), {});
        w->RefreshFyrMeState();
        QVERIFY(enabled(*w, "btnFyrStart") && enabled(*w, "btnFyrStop"));
    }

    void xpProgramDecidesManagerRows()
    {
        ConsoleScratch s;
        // The three XP manager programs exist as files and their pid files are present, but
        // /usr/sbin/fyq does not exist, so every XP row reads not installed.
        for (const char *f : {"/usr/sbin/fyqman", "/usr/sbin/fyqbootmgr", "/usr/sbin/fyqiomgr"})
            s.root.write(QLatin1String(f), {});
        for (const char *p : {"fyqsrv.pid", "fyqboot.pid", "fyqio.pid"})
            s.root.write(kRun + QLatin1String(p), {});
        // LAN=EN picks the [EN] section, whose General.NoInst value replaces the not-installed
        // word. Row captions keep their defaults, including the space after "Boot:" and "IO:".
        s.ini("[General]\nLAN=EN\n[EN]\nGeneral.NoInst=(none)\n");
        const auto w = s.open();
        QCOMPARE(caption(*w, "lbFyqState"), QStringLiteral("Fyr XP:(none)"));
        QCOMPARE(caption(*w, "lbFyq5BootState"), QStringLiteral("Fyr XP 5 Boot: (none)"));
        QCOMPARE(caption(*w, "lbFyq5IoState"), QStringLiteral("Fyr XP 5 IO: (none)"));
        for (const char *b : {"btnFyqMan", "btnKillFyqMan", "btnFyq5BootMgr", "btnKillFyq5BootMgr",
                              "btnFyq5IOMgr", "btnKillFyq5IoMgr"})
            QVERIFY2(!enabled(*w, b), b);
        // The hidden Kelvask row is refreshed all the same.
        QVERIFY(part(*w, "lbKVState")->isHidden());
        QCOMPARE(caption(*w, "lbKVState"), QStringLiteral("Kelvask:(none)"));
    }

    void startAndStopUnderHourglass()
    {
        ConsoleScratch s;
        addControl(s, QStringLiteral("fyr"), QStringLiteral("fyrsrv.pid"));
        // General.ProdFyrme replaces the first row's caption and General.Started the running word.
        // The stopped word has no entry and keeps its default.
        s.ini("[General]\nLAN=EN\n[EN]\nGeneral.ProdFyrme=Me:\nGeneral.Started=on\n");
        const auto w = s.open();
        QCOMPARE(caption(*w, "lbFyrState"), QStringLiteral("Me:已停止"));

        bool hourglass = false;
        // A zero timer fires only when events are processed, so it runs during the click only if
        // the click processes events while the program runs. hourglass then records whether the
        // wait cursor was set at that moment.
        QTimer::singleShot(0, [&] {
            hourglass = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        });
        part<QPushButton>(*w, "btnFyrStart")->click();
        QVERIFY(hourglass);
        // Once the click returns, the override cursor is gone again.
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(caption(*w, "lbFyrState"), QStringLiteral("Me:on"));

        part<QPushButton>(*w, "btnFyrStop")->click();
        QCOMPARE(caption(*w, "lbFyrState"), QStringLiteral("Me:已停止"));
        // Each click ran the control program once: start, then stop.
        QCOMPARE(s.tools.calls(QStringLiteral("fyr")), (QStringList{"start", "stop"}));
        QVERIFY(!QApplication::overrideCursor());
    }

    void refreshWaitsForLatePidFile_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("delayMs");   // from the program's return to its pid file
        QTest::addColumn<QString>("label");
        // 200 ms falls inside the 500 ms wait and reads running; 1500 ms falls after it and reads
        // stopped.
        QTest::newRow("service, 200 ms late") << "btnFyrStart" << 200 << "Fyr Me:已运行";
        QTest::newRow("service, 1500 ms late") << "btnFyrStart" << 1500 << "Fyr Me:已停止";
        QTest::newRow("manager, 200 ms late") << "btnFyrMan" << 200 << "Fyr Me:已运行";
    }
    void refreshWaitsForLatePidFile()
    {
        // The service writes its pid file a moment after its control program
        // (or manager) returns; the console waits 500 ms before it looks.
        QFETCH(QString, button);
        QFETCH(int, delayMs);
        QFETCH(QString, label);
        ConsoleScratch s;
        const QByteArray pid = s.root.path(kRun + QStringLiteral("fyrsrv.pid")).toUtf8();
        s.root.mkdir(kRun);
        // The delay is turned into seconds for sleep: 200 gives "0.2" and 1500 gives "1.5". The
        // background subshell, with its output sent to /dev/null, lets the script return at once
        // while the pid file comes later.
        const QByteArray late = "(sleep " + QByteArray::number(delayMs / 1000.0) + "; : > '" + pid
                                + "') > /dev/null 2>&1 &\n";
        s.tools.addRecorderAt(s.root.path(QStringLiteral("/usr/sbin/fyr")), QStringLiteral("fyr"), late);
        s.tools.addRecorderAt(s.root.path(QStringLiteral("/usr/sbin/fyrman")), QStringLiteral("fyrman"), late);
        // A program's path reaches the shell as one word, whatever the root it lies under.
        QVERIFY(QFile::link(QStringLiteral("."), s.root.path(QStringLiteral("/odd root;$x"))));
        SetSystemRootForTesting(s.root.path(QStringLiteral("/odd root;$x")));
        const auto w = s.open();
        part<QPushButton>(*w, button.toLatin1().constData())->click();
        QCOMPARE(caption(*w, "lbFyrState"), label);
        // A manager is run with no argument, recorded as an empty string; the control program is
        // run with start.
        QCOMPARE(s.tools.calls(button == QLatin1String("btnFyrMan") ? QStringLiteral("fyrman") : QStringLiteral("fyr")),
                 QStringList{button == QLatin1String("btnFyrMan") ? QString() : QStringLiteral("start")});
    }

    void managersRunWithoutArgumentsAndRefreshTheirRows()
    {
        ConsoleScratch s;
        // The /usr/sbin/fyq directory makes the XP rows count as installed. The boot manager's
        // recorder is named bootmgr, so its calls are looked up by that name rather than by the
        // file name.
        s.root.mkdir(QStringLiteral("/usr/sbin/fyq"));
        const QByteArray bootPid = s.root.path(kRun + QStringLiteral("fyqboot.pid")).toUtf8();
        const QByteArray ioPid = s.root.path(kRun + QStringLiteral("fyqio.pid")).toUtf8();
        // The boot manager starts both managers' services; the console learns
        // of the second one because both rows refresh.
        s.tools.addRecorderAt(s.root.path(QStringLiteral("/usr/sbin/fyqbootmgr")), QStringLiteral("bootmgr"),
                              "mkdir -p \"$(dirname '" + bootPid + "')\"; : > '" + bootPid + "'; : > '" + ioPid + "'\n");
        s.tools.addRecorderAt(s.root.path(QStringLiteral("/usr/sbin/fyqman")), QStringLiteral("fyqman"));
        const auto w = s.open();
        // Before the click the I/O row reads stopped, so its running state below can only come
        // from the boot manager's click.
        QCOMPARE(caption(*w, "lbFyq5IoState"), QStringLiteral("Fyr XP 5 IO: 已停止"));
        part<QPushButton>(*w, "btnFyq5BootMgr")->click();
        QCOMPARE(s.tools.calls(QStringLiteral("bootmgr")), QStringList{QString()});
        QCOMPARE(caption(*w, "lbFyq5BootState"), QStringLiteral("Fyr XP 5 Boot: 已运行"));
        QCOMPARE(caption(*w, "lbFyq5IoState"), QStringLiteral("Fyr XP 5 IO: 已运行"));
        // The XP manager also runs once without arguments; it writes no pid file.
        part<QPushButton>(*w, "btnFyqMan")->click();
        QCOMPARE(s.tools.calls(QStringLiteral("fyqman")), QStringList{QString()});
        QVERIFY(!QApplication::overrideCursor());
    }

    // A control program that does not return is waited for up to its limit:
    // then its error says it still runs, and the row shows the state all
    // the same. A manager program is waited for as long as it runs.
    void waitLimits_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("late");
        QTest::newRow("control program") << "btnFyrStart" << "fyr" << true;
        QTest::newRow("manager program") << "btnFyrMan" << "fyrman" << false;
    }
    void waitLimits()
    {
        QFETCH(QString, button);
        QFETCH(QString, program);
        QFETCH(bool, late);
        ConsoleScratch s;
        TSysFakesScope fakes;
        const QByteArray pid = s.root.path(kRun + QStringLiteral("fyrsrv.pid")).toUtf8();
        const QByteArray hung = s.root.path(QStringLiteral("/hung")).toUtf8();
        s.root.mkdir(kRun);
        // Both scripts create the pid file, start a one-second sleep in the background, record its
        // pid in /hung, then wait for it.
        for (const QString &name : {QStringLiteral("fyr"), QStringLiteral("fyrman")})
            s.tools.addRecorderAt(s.root.path(QStringLiteral("/usr/sbin/") + name), name,
                                  ": > '" + pid + "'\nsleep 1 & echo $! > '" + hung + "'\nwait\n");
        const auto w = s.open();
        // The limit passes at once: ten seconds a look at the clock.
        fakes->MonotonicNow = SteppingClock(std::chrono::milliseconds(10000));
        part<QPushButton>(*w, button.toLatin1().constData())->click();
        // The expected command line is the full path under the root, plus " start" for the control
        // program; a manager gets no argument.
        const QString line = s.root.path(QStringLiteral("/usr/sbin/")) + program + (late ? " start" : "");
        QCOMPARE(s.dialogs.texts(), late ? QStringList{"Command \"" + line + "\" did not end within 120 s; it is still running."}
                                         : QStringList());
        // The row is refreshed even after the limit passes, and reads running from the pid file
        // the script made first.
        QCOMPARE(caption(*w, "lbFyrState"), QStringLiteral("Fyr Me:已运行"));
        QCOMPARE(s.root.exists(QStringLiteral("/hung")), true);
        const pid_t child = s.root.read(QStringLiteral("/hung")).trimmed().toInt();
        // kill with signal 0 only tests that the process exists. For the control program the sleep
        // is still alive when the click returns. For the manager the click returned only after the
        // script's wait, so the sleep is gone. QTRY_VERIFY then waits until the sleep has ended in
        // both rows.
        QCOMPARE(::kill(child, 0) == 0, late);   // a manager has ended when the wait does
        QTRY_VERIFY(::kill(child, 0) != 0);
    }

    void closeManagerAsks_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("question");
        // process is the single argument expected for killall.
        QTest::addColumn<QString>("process");
        QTest::newRow("manager") << "btnKillFyqMan" << "Do you confirm to close Manager?" << "fyqman.exe";
        QTest::newRow("boot") << "btnKillFyq5BootMgr" << "Do you confirm to close Boot Manager?" << "fyqbootmgr.exe";
        QTest::newRow("io") << "btnKillFyq5IoMgr" << "Do you confirm to close I/O Manager?" << "fyqiomgr.exe";
    }
    void closeManagerAsks()
    {
        QFETCH(QString, button);
        QFETCH(QString, question);
        QFETCH(QString, process);
        ConsoleScratch s;
        s.root.mkdir(QStringLiteral("/usr/sbin/fyq"));
        const auto w = s.open();
        const QString before = caption(*w, "lbFyqState") + caption(*w, "lbFyq5BootState") + caption(*w, "lbFyq5IoState");
        auto *b = part<QPushButton>(*w, button.toLatin1().constData());
        // The No answer covers the first question; the second click is answered Yes, as the single
        // killall call shows.
        s.dialogs.answer(mrNo);
        b->click();
        // Refusing runs nothing.
        QVERIFY(s.tools.calls(QStringLiteral("killall")).isEmpty());
        b->click();   // Yes
        QCOMPARE(s.tools.calls(QStringLiteral("killall")), QStringList{process});
        QCOMPARE(s.dialogs.texts(), (QStringList{question, question}));
        // The question is a warning offering Yes and No.
        QCOMPARE(s.dialogs.requests().first().Type, TMsgDlgType::Warning);
        QCOMPARE(s.dialogs.requests().first().Buttons, unsigned(mbYes | mbNo));
        // No refresh follows, even though the state changed meanwhile.
        s.root.write(kRun + QStringLiteral("fyqsrv.pid"), {});
        // The pid file appeared after the first two clicks, yet this third click leaves all three
        // XP captions as they were before any click.
        b->click();
        QCOMPARE(caption(*w, "lbFyqState") + caption(*w, "lbFyq5BootState") + caption(*w, "lbFyq5IoState"), before);
    }
};

QTEST_MAIN(TestConMainServices)
#include "tst_conmain_services.moc"
