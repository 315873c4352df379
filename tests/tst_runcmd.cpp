// The command window through the real shell: what the memo shows, the wait
// status, saving, the font, and a window that stays alive and shut while
// its command runs.
#include "hostmain_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <QScrollBar>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kRule = QString(64, QLatin1Char('-'));

QStringList memoLines(const QString &text) { return text.split(QLatin1Char('\n')); }

int openFds() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()); }
} // namespace

class TestRunCmd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void output_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("reaped");   // by someone else (SIGCHLD ignored)
        const QString a1024(1024, QLatin1Char('a'));
        QTest::newRow("silent, exit 0") << "true" << QStringList{"", kRule, "  RESULT: 0"} << false;
        QTest::newRow("missing command")
            << "no-such-command-here"
            << QStringList{"sh: 1: no-such-command-here: not found", "", kRule, "  RESULT: 32512"} << false;
        QTest::newRow("3000-byte line")
            << "printf '%03000d\\n' 0 | tr 0 a"
            << QStringList{a1024, a1024, QString(952, QLatin1Char('a')), "", kRule, "  RESULT: 0"} << false;
        QTest::newRow("blanks, empty lines, last line without newline")
            << "printf '\\n  x \\t \\n\\n\\ty\\nb'" << QStringList{"", "  x", "", "\ty", "b", "", kRule, "  RESULT: 0"} << false;
        QTest::newRow("error output merged") << "(echo out; echo err >&2; exit 3)"
                                             << QStringList{"out", "err", "", kRule, "  RESULT: 768"} << false;
        QTest::newRow("UTF-8 cut by a piece")
            << "printf '%01023d\\n' 0 | tr 0 a | sed 's/$/é/'"
            << QStringList{QString(1023, QLatin1Char('a')), QString(QChar(0xe9)), "", kRule, "  RESULT: 0"} << false;
        // A zero byte ends what a piece shows, not the line: the next piece
        // of a long line shows again.
        QTest::newRow("zero bytes")
            << "printf 'ab\\0cd\\n\\0x\\nef\\0'; printf '%01500d\\n' 0 | tr 0 a"
            << QStringList{"ab", "", "ef", QString(1500 - 1021, QLatin1Char('a')), "", kRule, "  RESULT: 0"} << false;
        // The raw wait status of a shell killed by a signal is the signal's number.
        QTest::newRow("killed") << "echo before; kill -9 $$" << QStringList{"before", "", kRule, "  RESULT: 9"} << false;
        // A command reaped by someone else has no status: -1, never a success.
        QTest::newRow("no status to be had") << "true" << QStringList{"", kRule, "  RESULT: -1"} << true;
    }
    void output()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, lines);
        QFETCH(bool, reaped);
        HostScratch s;
        struct sigaction ign {}, old {};
        ign.sa_handler = SIG_IGN;
        if (reaped)
            sigaction(SIGCHLD, &ign, &old);
        RunCommand(command);
        if (reaped)
            sigaction(SIGCHLD, &old, nullptr);
        QCOMPARE(s.runs.size(), 1);
        QCOMPARE(s.runs[0].Command, command + " 2>&1");
        QCOMPARE(memoLines(s.runs[0].Output), lines);
        QVERIFY(!QApplication::overrideCursor());
    }

    // The window's texts come from the language file.
    void translated()
    {
        qputenv("LC_ALL", "C");
        HostScratch s;
        s.programFile("vkhostset.ini", "[EN]\nfmRunCmd=Running\nfmRunCmd.btnSave=Keep\n");
        InitLanguage(QStringLiteral("vkhostset.ini"));
        TfmRunCmd w;
        part<QTimer>(w, "Timer1")->stop();
        QCOMPARE(w.windowTitle() + '|' + part<QPushButton>(w, "btnSave")->text(), QStringLiteral("Running|Keep"));
    }

    // The line is formatted; the window takes back its own hourglass only,
    // not one its caller shows.
    void formatsTheLine()
    {
        HostScratch s;
        QApplication::setOverrideCursor(Qt::BusyCursor);
        RunCommandFmt(QStringLiteral("echo %s-%d%%"), {QStringLiteral("a b"), 42});
        QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor);
        QApplication::restoreOverrideCursor();
        QCOMPARE(s.runs.size(), 1);
        QCOMPARE(s.runs[0].Command, QStringLiteral("echo a b-42% 2>&1"));
        QCOMPARE(memoLines(s.runs[0].Output).first(), QStringLiteral("a b-42%"));
    }

    void pipeRunStatusAndPieces()
    {
        QStringList pieces;
        const int status = PipeRun(QStringLiteral("printf 'ab\\n\\ncd'; exit 2"),
                                   [&](const QString &p) { pieces << p; });
        QCOMPARE(status, 512);
        QCOMPARE(pieces, (QStringList{"ab\n", "\n", "cd"}));
        QCOMPARE(PipeRun(QStringLiteral("kill -9 $$"), {}), 9);
    }

    // No descriptor outlives a run; with none left to make the pipe the
    // command cannot start: -1 and no output.
    void pipeRunDescriptors()
    {
        const int before = openFds();
        QCOMPARE(PipeRun(QStringLiteral("echo x"), {}), 0);
        QCOMPARE(openFds(), before);
        rlimit old {};
        getrlimit(RLIMIT_NOFILE, &old);
        rlimit low = old;
        low.rlim_cur = 64;
        QList<int> fillers;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
        for (int fd; (fd = ::dup(0)) >= 0;)
            fillers << fd;
        int pieces = 0;
        const int status = PipeRun(QStringLiteral("echo x"), [&](const QString &) { ++pieces; });
        for (int fd : fillers)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &old);
        QCOMPARE(status, -1);
        QCOMPARE(pieces, 0);
    }

    // The event loop is served while output keeps coming (however the reads
    // cut it), while the command is silent, and after it has closed its
    // output but still runs: from the moment the command says so (file
    // "go"), a timer must answer it (file "stop") before it gives up
    // waiting (status 256).
    void servedWhileRunning_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("output");       // the timer starts with the first piece
        const QString wait = QStringLiteral(": > go; i=0; while [ $i -lt 100 ]; do %1 sleep 0.01; i=$((i+1)); "
                                            "[ $i -gt 3 ] && [ -e stop ] && exit 0; done; exit 1");
        QTest::newRow("output keeps coming") << wait.arg("echo x;") << true;
        QTest::newRow("silent") << wait.arg("") << false;
        QTest::newRow("output closed, still running") << "exec >&-; " + wait.arg("") << false;
    }
    void servedWhileRunning()
    {
        QFETCH(QString, command);
        QFETCH(bool, output);
        QTemporaryDir dir;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            if (QFile::exists(dir.filePath("go")))
                QFile(dir.filePath("stop")).open(QIODevice::WriteOnly);
        });
        if (!output)
            answer.start(5);
        const int status = PipeRun("cd " + dir.path() + " && " + command, [&](const QString &) {
            if (!answer.isActive())
                answer.start(5);
            ::usleep(20000);   // slower than the command: output is always waiting
        });
        QVERIFY(answer.isActive());
        QCOMPARE(status, 0);
    }

    // The command starts about 300 ms after the window opens, and the
    // hourglass shows all the while it runs; the shell gets the default
    // SIGPIPE although the program ignores it.
    void runCommandStartsSoonUnderTheHourglass()
    {
        HostScratch s;
        struct sigaction ign {}, old {};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ign, &old);
        int samples = 0, withoutHourglass = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            auto *w = qobject_cast<TfmRunCmd *>(QApplication::activeModalWidget());
            if (!w || w->Ended())
                return;
            ++samples;
            const QCursor *c = QApplication::overrideCursor();
            if (!c || c->shape() != Qt::WaitCursor)
                ++withoutHourglass;
        });
        sampler.start(10);
        QElapsedTimer clock;
        clock.start();
        RunCommand(QStringLiteral("sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status; sleep 0.4"));
        const qint64 took = clock.elapsed();
        sigaction(SIGPIPE, &old, nullptr);
        QVERIFY2(took >= 650 && took < 2500, qPrintable(QString::number(took)));
        QVERIFY2(samples >= 20 && withoutHourglass == 0,
                 qPrintable(QStringLiteral("%1 of %2 looks without the hourglass").arg(withoutHourglass).arg(samples)));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(s.runs.size(), 1);
        bool ok = false;
        const qulonglong ignored = memoLines(s.runs[0].Output).first().toULongLong(&ok, 16);
        QVERIFY(ok);
        QCOMPARE(ignored & (1ULL << (SIGPIPE - 1)), 0ULL);
    }

    // While the command is silent the window is served: timers run, Font
    // works, OK and Save stay off and the window will not close; the
    // hourglass shows until the end.
    void windowDuringARun()
    {
        HostScratch s;
        TfmRunCmd w;
        const QFont memoFont = part<QPlainTextEdit>(w, "Memo1")->font();   // 12 pixels at the window's 96 per inch
        QCOMPARE(memoFont.family(), QStringLiteral("Courier"));
        QCOMPARE(memoFont.pixelSize() > 0 ? memoFont.pixelSize() : qRound(memoFont.pointSizeF() * 96 / 72), 12);
        w.Command = QStringLiteral("echo first; sleep 1; echo done 2>&1");
        QApplication::setOverrideCursor(Qt::WaitCursor);
        w.show();
        bool checked = false;
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        s.dialogs.answer(mrOk, QFont(QStringLiteral("Monospace"), 17).toString());
        QTimer::singleShot(600, [&] {
            checked = true;
            QVERIFY(!w.Ended());
            QVERIFY(!part<QPushButton>(w, "btnOK")->isEnabled());
            QVERIFY(!part<QPushButton>(w, "btnSave")->isEnabled());
            QVERIFY(part<QPushButton>(w, "btnFont")->isEnabled());
            QVERIFY(QApplication::overrideCursor());
            QCOMPARE(part<QPlainTextEdit>(w, "Memo1")->toPlainText(), QStringLiteral("first"));   // shown as it came
            part<QPushButton>(w, "btnFont")->click();
            QCOMPARE(part<QPlainTextEdit>(w, "Memo1")->font().pointSize(), 17);
            // Closing asks first; No keeps the window and its command.
            s.dialogs.answer(mrNo);
            s.dialogs.answer(mrNo);
            QVERIFY(!w.close());
            QVERIFY(w.isVisible());
            w.reject();
            QVERIFY(w.isVisible());
            QCOMPARE(s.dialogs.texts().mid(1), QStringList(2, TfmRunCmd::StopQuestionText()));
        });
        QElapsedTimer clock;
        clock.start();
        while (!w.Ended() && clock.elapsed() < 10000)
            QTest::qWait(20);
        QVERIFY(checked);
        QVERIFY(w.Ended());
        QVERIFY2(ticks >= 25, qPrintable(QString::number(ticks)));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(part<QPushButton>(w, "btnOK")->isEnabled() && part<QPushButton>(w, "btnSave")->isEnabled());
        QCOMPARE(memoLines(part<QPlainTextEdit>(w, "Memo1")->toPlainText()), (QStringList{"first", "done", "", kRule, "  RESULT: 0"}));
        QTest::qWait(400);   // the command runs once only
        QCOMPARE(memoLines(part<QPlainTextEdit>(w, "Memo1")->toPlainText()).size(), 5);
        QVERIFY(w.close());
    }

    // Closing the window while its command runs asks; Yes ends the
    // command's whole process group, the status line says it was stopped,
    // and the command counts as failed, also when its shell answers 0.
    void closingStopsTheCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("result");
        const QString child = QStringLiteral("sleep 100 & echo $! > pid; ");
        QTest::newRow("hung") << child + "wait" << "  RESULT: 15 (stopped)";
        QTest::newRow("ends with 0 when told") << child + "trap 'exit 0' TERM; wait" << "  RESULT: 0 (stopped)";
        QTest::newRow("ignores the request") << "trap '' TERM; " + child + "wait" << "  RESULT: 9 (stopped)";
    }
    void closingStopsTheCommand()
    {
        QFETCH(QString, command);
        QFETCH(QString, result);
        HostScratch s;
        QTemporaryDir dir;
        QTimer::singleShot(1000, [] {
            if (QWidget *w = QApplication::activeModalWidget())
                w->close();
        });
        const int status = RunCommand("cd " + dir.path() + "; " + command);
        QCOMPARE(s.dialogs.texts(), QStringList{TfmRunCmd::StopQuestionText()});
        QVERIFY(status != 0);
        QCOMPARE(s.runs.size(), 1);
        QCOMPARE(memoLines(s.runs[0].Output).last(), result);
        QFile pidFile(dir.filePath("pid"));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        bool ok = false;
        const pid_t child = pidFile.readAll().trimmed().toInt(&ok);
        QVERIFY(ok);
        QTRY_VERIFY(::kill(child, 0) != 0);   // the group went with it
        QVERIFY(!QApplication::overrideCursor());
    }

    // The memo keeps the first 1,000 and the last 9,000 lines of the output
    // and one line in between with the count of those dropped, however the
    // lines reach it.
    void memoKeepsHeadAndTail_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("flushEvery");   // 0: once, at the end
        QTest::newRow("at the bound") << 10000 << 1;
        QTest::newRow("one over") << 10001 << 1;
        QTest::newRow("line by line") << 12345 << 1;
        QTest::newRow("in large batches") << 30000 << 4096;
        QTest::newRow("all at once") << 30000 << 0;
        QTest::newRow("head not yet full, then a flood") << 30000 << 700;
    }
    void memoKeepsHeadAndTail()
    {
        QFETCH(int, lines);
        QFETCH(int, flushEvery);
        HostScratch s;
        TfmRunCmd w;
        part<QTimer>(w, "Timer1")->stop();
        for (int i = 1; i <= lines; ++i) {
            w.AddOutputLine(QString::number(i));
            if (flushEvery && i % flushEvery == 0)
                w.FlushOutput();
        }
        w.FlushOutput();
        QStringList expected;
        for (int i = 1; i <= std::min(lines, 1000); ++i)
            expected << QString::number(i);
        if (lines > 10000)
            expected << TfmRunCmd::DroppedLinesText(lines - 10000);
        for (int i = std::max(1001, lines - 8999); i <= lines; ++i)
            expected << QString::number(i);
        QCOMPARE(memoLines(part<QPlainTextEdit>(w, "Memo1")->toPlainText()), expected);
    }

    // A command that floods the window: its end status shows under the
    // last lines, and the window's memory stays within the bound.
    void floodStaysWithinTheBound()
    {
        HostScratch s;
        auto rssKiB = [] {
            QFile f(QStringLiteral("/proc/self/status"));
            f.open(QIODevice::ReadOnly);
            for (const QByteArray &l : f.readAll().split('\n'))
                if (l.startsWith("VmRSS:"))
                    return l.mid(6).trimmed().split(' ').first().toLong();
            return 0L;
        };
        const long before = rssKiB();
        RunCommand(QStringLiteral("yes 'a line of the flood' | head -n 400000"));
        const long grown = rssKiB() - before;
        qInfo("grown %ld KiB", grown);
        QVERIFY2(grown < 64 * 1024 || !kResidentBoundsHold, qPrintable(QString::number(grown)));
        const QStringList shown = memoLines(s.runs.value(0).Output);
        QCOMPARE(shown.size(), 10001);
        QCOMPARE(shown.at(1000), TfmRunCmd::DroppedLinesText(400003 - 10000));
        QCOMPARE(shown.mid(9997), (QStringList{"a line of the flood", "", kRule, "  RESULT: 0"}));
    }

    // The memo follows new lines while it shows its end, and stays where
    // the user scrolled to otherwise.
    void memoFollowsItsEnd()
    {
        HostScratch s;
        TfmRunCmd w;
        part<QTimer>(w, "Timer1")->stop();
        w.show();
        QScrollBar *bar = part<QPlainTextEdit>(w, "Memo1")->verticalScrollBar();
        for (int i = 0; i < 100; ++i)
            w.AddOutputLine(QString::number(i));
        w.FlushOutput();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(3);
        w.AddOutputLine(QStringLiteral("more"));
        w.FlushOutput();
        QCOMPARE(bar->value(), 3);
    }

    // Save writes the memo's lines to a new file (its mode as the umask
    // leaves it) or over what the file held; a cancel writes nothing; a
    // file that cannot be made or written is reported.
    void save()
    {
        HostScratch s;
        TfmRunCmd w;
        w.Command = QStringLiteral("printf ' a\\n\\nb\\303\\251 \\n' 2>&1");
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QTRY_VERIFY_WITH_TIMEOUT(w.Ended(), 10000);   // the command runs from the window's timer
        const QString file = s.root.path(QStringLiteral("/out/run.txt"));
        const QByteArray saved = " a\n\nb\xc3\xa9\n\n" + kRule.toLatin1() + "\n  RESULT: 0\n";
        s.dialogs.answer(mrCancel);
        part<QPushButton>(w, "btnSave")->click();
        QCOMPARE(s.dialogs.texts().size(), 1);
        s.dialogs.answer(mrOk, file);
        part<QPushButton>(w, "btnSave")->click();
        QCOMPARE(s.dialogs.texts().at(2), "Cannot create file \"" + file + "\". No such file or directory");
        s.dialogs.answer(mrOk, QStringLiteral("/dev/full"));
        part<QPushButton>(w, "btnSave")->click();
        QCOMPARE(s.dialogs.texts().at(4), QStringLiteral("Cannot create file \"/dev/full\". No space left on device"));
        // A new file.
        s.root.mkdir(QStringLiteral("/out"));
        const mode_t mask = ::umask(022);
        s.dialogs.answer(mrOk, file);
        part<QPushButton>(w, "btnSave")->click();
        ::umask(mask);
        QCOMPARE(s.root.read(QStringLiteral("/out/run.txt")), saved);
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(file).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
        // Over a longer file, which it replaces whole.
        s.root.write(QStringLiteral("/out/run.txt"), QByteArray(4096, 'x') + '\n');
        s.dialogs.answer(mrOk, file);
        part<QPushButton>(w, "btnSave")->click();
        QCOMPARE(s.dialogs.requests().size(), 7);
        QCOMPARE(s.root.read(QStringLiteral("/out/run.txt")), saved);
    }
};

QTEST_MAIN(TestRunCmd)
#include "tst_runcmd.moc"
