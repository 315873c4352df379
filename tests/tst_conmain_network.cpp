// The network and bonding pages of the console's main window. The
// interface lists hold the names of a scratch /proc/net/dev plus whatever
// interfaces this machine has addresses on, so the tests look at their own
// names ("vkt...") and never at the machine's.
#include "conmain_fixture.h"

#include <csignal>
#include "vkCmdUtils.h"
#include "vkSocket.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <csignal>

namespace {
// The window's bonding file, given as a path under the scratch root; each test turns it into a
// real path with s.root.path().
const QString kBondConf = QStringLiteral("/etc/velkora/bond.conf");

uint32_t ip(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Gathers the ticked entries in row order, not in the order they were ticked or written. Expected
// lists must therefore follow the interface order given to netDev.
QStringList checkedNames(const QListWidget *list)
{
    QStringList t;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            t << list->item(i)->text();
    return t;
}

// The bonding controls other than the check box.
const char *const kBondControls[] = {"lblIP", "edBondIP", "lblNetMask", "edBondMask", "lblGateway",
                                     "edBondGateway", "lblSelNic", "clbNIC"};
} // namespace

// Each slot builds its own ConsoleScratch, so the only state shared between slots is the library
// scope. That scope is made once in initTestCase and dropped in cleanupTestCase.
class TestConMainNetwork : public QObject {
    Q_OBJECT
    std::unique_ptr<TLibraryScope> library;

private Q_SLOTS:
    // A message built with an argument it has no place for is a fault of
    // the test's own making; it must not pass as a mere warning.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("^QString::arg"))); }

    void initTestCase() { library = std::make_unique<TLibraryScope>(); }
    void cleanupTestCase() { library.reset(); }

    // The scratch interfaces come first and in file order, which is why only the first two names
    // are compared while "lo" is checked against the whole list.
    void listsShowInterfacesButLoopback()
    {
        ConsoleScratch s;
        s.netDev({QStringLiteral("lo"), QStringLiteral("vkt0"), QStringLiteral("vkt1")});
        const auto w = s.open();
        auto *nics = part<QListWidget>(*w, "lbNicList");
        const QStringList names = listTexts(nics);
        QCOMPARE(names.mid(0, 2), (QStringList{"vkt0", "vkt1"}));
        QVERIFY(!names.contains(QStringLiteral("lo")));
        // The member list holds the same names in the same order as the interface list.
        QCOMPARE(listTexts(part<QListWidget>(*w, "clbNIC")), names);
        // Every member entry is drawn with its check box, clear.
        const auto *members = part<QListWidget>(*w, "clbNIC");
        for (int i = 0; i < members->count(); ++i) {
            QVERIFY(members->item(i)->flags() & Qt::ItemIsUserCheckable);
            QCOMPARE(members->item(i)->data(Qt::CheckStateRole), QVariant(int(Qt::Unchecked)));
        }
        // The first interface is shown: a name-only entry has no address and no flags.
        QCOMPARE(nics->currentRow(), 0);
        // vkt0 comes from a name-only netDev line, so its address reads as all zeros and its
        // status lines match the "down" row of stateLines.
        QCOMPARE(part<QLineEdit>(*w, "edtIP")->text(), QStringLiteral("0.0.0.0"));
        QCOMPARE(listTexts(part<QListWidget>(*w, "lbNicStatus")), (QStringList{"已禁用", "已断开"}));
    }

    void stateLines_data()
    {
        // The flags are summed as bits. For example, 9 = 1 + 8 gives up and slave but not running,
        // so three lines. 15 sets all four bits, and the master line comes before the slave line.
        QTest::addColumn<int>("flags");   // up 1, running 2, master 4, slave 8
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("down") << 0 << QStringList{"已禁用", "已断开"};
        QTest::newRow("up running") << 3 << QStringList{"已启用", "已连接"};
        QTest::newRow("up, not running, slave") << 9 << QStringList{"已启用", "已断开", "绑定：从设备"};
        QTest::newRow("master and slave") << 15 << QStringList{"已启用", "已连接", "绑定：主设备", "绑定：从设备"};
    }
    void stateLines()
    {
        QFETCH(int, flags);
        QFETCH(QStringList, lines);
        ConsoleScratch s;
        const auto w = s.open();
        // The TNIC is built by hand and passed straight to ShowNicInfo, so no interface file is
        // involved. The /22 mask shows that a mask not on a byte boundary is displayed whole.
        TNIC nic;
        nic.Addr = ip("192.168.10.7");
        nic.Mask = ip("255.255.252.0");
        nic.IsUp = flags & 1;
        nic.IsRunning = flags & 2;
        nic.IsMaster = flags & 4;
        nic.IsSlave = flags & 8;
        w->ShowNicInfo(&nic);
        QCOMPARE(part<QLineEdit>(*w, "edtIP")->text(), QStringLiteral("192.168.10.7"));
        QCOMPARE(part<QLineEdit>(*w, "edtMask")->text(), QStringLiteral("255.255.252.0"));
        QCOMPARE(listTexts(part<QListWidget>(*w, "lbNicStatus")), lines);
    }

    void stateLinesFromLanguageFile()
    {
        ConsoleScratch s;
        // LAN=EN selects the [EN] section, but it replaces only two keys. The not-running line
        // keeps its built-in text, so each key falls back on its own.
        s.ini("[General]\nLAN=EN\n[EN]\nGeneral.Enabled=Up\nGeneral.SlaBind=Slave\n");
        const auto w = s.open();
        TNIC nic;
        nic.IsUp = nic.IsSlave = true;
        w->ShowNicInfo(&nic);
        QCOMPARE(listTexts(part<QListWidget>(*w, "lbNicStatus")), (QStringList{"Up", "已断开", "Slave"}));
    }

    void detailRunsEthtoolOnSelected()
    {
        ConsoleScratch s;
        // A name may carry shell characters: it must reach ethtool as one word.
        const QString odd = QStringLiteral("vkq;touch %1").arg(s.root.path("/pwned"));
        s.netDev({QStringLiteral("vkt0"), QStringLiteral("vkt1"), odd});
        // The recorder prints the same text for any argument. The trailing blanks, tab and newline
        // vanish from what is shown, while the leading tab stays.
        s.tools.addRecorder(QStringLiteral("ethtool"), "Settings for vkt1:\n\tLink detected: no  \t\n");
        QStringList shown;
        int windows = 0;
        s.dialogs.onWindow([&](QDialog *m) {
            ++windows;
            shown = part<QPlainTextEdit>(*m, "Memo1")->toPlainText().split(QLatin1Char('\n'));
        });
        const auto w = s.open();
        auto *nics = part<QListWidget>(*w, "lbNicList");
        // Row 1 is vkt1, the second name given to netDev.
        nics->setCurrentRow(1);
        part<QPushButton>(*w, "btnNicDetail")->click();
        QCOMPARE(shown, (QStringList{"Settings for vkt1:", "\tLink detected: no"}));
        nics->setCurrentRow(2);
        part<QPushButton>(*w, "btnNicDetail")->click();
        // Each call records its argument as one entry, so the odd name arriving whole proves it
        // was passed as a single word.
        QCOMPARE(s.tools.calls(QStringLiteral("ethtool")), (QStringList{"vkt1", odd}));
        // Its complaints stay out of the console's terminal.
        QCOMPARE(s.tools.shellLines(QStringLiteral("ethtool")),
                 (QStringList{"ethtool vkt1 2> /dev/null", "ethtool " + ShellQuote(odd) + " 2> /dev/null"}));
        QVERIFY(!s.root.exists(QStringLiteral("/pwned")));
        // The two message windows, and no message box.
        QCOMPARE(windows, 2);
        // Message boxes are recorded in requests(), apart from the windows counted by onWindow.
        QVERIFY(s.dialogs.requests().isEmpty());
    }

    // An ethtool that hangs (a wedged driver) is ended at its limit: its
    // error names it, and no message window opens.
    void detailOfHungDriverEndsAtTheLimit()
    {
        ConsoleScratch s;
        // The fakes scope replaces the clock that the window reads. It is set only after open(),
        // so only the detail command runs under the stepping clock and the 10 s limit is reached
        // without waiting in real time.
        TSysFakesScope fakes;
        s.netDev({QStringLiteral("vkt0")});
        const QByteArray pid = s.root.path("/ethtool.pid").toUtf8();
        // The script writes its own pid and then execs sleep. exec keeps the same pid, so the
        // recorded pid is the sleeping process that must be ended.
        s.tools.addScript(QStringLiteral("ethtool"), "echo 'Settings for vkt0:'\necho $$ > '" + pid + "'\nexec sleep 100\n");
        bool shown = false;
        s.dialogs.onWindow([&](QDialog *) { shown = true; });
        const auto w = s.open();
        fakes->MonotonicNow = SteppingClock(std::chrono::milliseconds(1000));
        part<QPushButton>(*w, "btnNicDetail")->click();
        // The error quotes the full command, redirection included, together with the limit.
        QCOMPARE(s.dialogs.texts(),
                 QStringList{"Command \"ethtool vkt0 2> /dev/null\" did not end within 10 s and has been ended."});
        QVERIFY(!shown);
        const pid_t hung = s.root.read("/ethtool.pid").trimmed().toInt();
        QVERIFY(hung > 0);
        // kill with signal 0 only probes whether the pid still exists. QTRY_VERIFY retries because
        // the process may disappear a little after the click returns.
        QTRY_VERIFY(::kill(hung, 0) != 0);
    }

    void detailWithoutSelectionIsIndexError()
    {
        ConsoleScratch s;
        const auto w = s.open();
        // With the list empty, the current row is -1. That index appears in the error, and ethtool
        // is never run.
        part<QListWidget>(*w, "lbNicList")->clear();
        part<QPushButton>(*w, "btnNicDetail")->click();
        QCOMPARE(s.dialogs.texts(), QStringList{QStringLiteral("List index out of bounds (-1)")});
        QVERIFY(s.tools.calls(QStringLiteral("ethtool")).isEmpty());
    }

    // No file, or one that cannot be read: the box clear, its controls and
    // Apply disabled; the unreadable file's error shown.
    void restoreWithoutFile_data()
    {
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("no file") << false;
        QTest::newRow("file cannot be read") << true;
    }
    void restoreWithoutFile()
    {
        QFETCH(bool, unreadable);
        ConsoleScratch s;
        // A directory where the file belongs makes it exist but impossible to read as a file.
        if (unreadable)
            s.root.mkdir(kBondConf);
        const auto w = s.open();
        // The error names the full scratch path, not the bare /etc path.
        const QStringList shown{QStringLiteral("Cannot open file ") + s.root.path(kBondConf)};
        QCOMPARE(s.dialogs.texts(), unreadable ? shown : QStringList());
        QVERIFY(!part<QCheckBox>(*w, "chkEnableBound")->isChecked());
        // Only the check box stays enabled, so bonding can still be switched on.
        QVERIFY(part(*w, "chkEnableBound")->isEnabled());
        for (const char *name : kBondControls)
            QVERIFY2(!part(*w, name)->isEnabled(), name);
        // Nothing on the page has changed yet, so Apply is off.
        QVERIFY(!part(*w, "btnSetBound")->isEnabled());
        QCOMPARE(part<QLineEdit>(*w, "edBondIP")->text(), QString());
    }

    // Members are ticked by whole name; switching the box off and on and
    // applying writes back exactly the ticked names.
    void restoreTicksWholeNames_data()
    {
        QTest::addColumn<QByteArray>("slaves");
        QTest::addColumn<QStringList>("ticked");
        // vkt1 is a prefix of both vkt10 and vkt11 but must stay unticked, because matching is by
        // whole name.
        QTest::newRow("eth1 is no member of eth10 eth11") << QByteArray("vkt10 vkt11")
                                                           << QStringList{"vkt10", "vkt11"};
        QTest::newRow("a prefix of the others") << QByteArray("vkt1") << QStringList{"vkt1"};
        // The members come back in list order (vkt1 before vkt2), whatever their order or
        // separators in the file.
        QTest::newRow("blanks and tabs between") << QByteArray("vkt2\t  vkt1") << QStringList{"vkt1", "vkt2"};
        QTest::newRow("part of a name") << QByteArray("vkt") << QStringList();
    }
    void restoreTicksWholeNames()
    {
        QFETCH(QByteArray, slaves);
        QFETCH(QStringList, ticked);
        ConsoleScratch s;
        s.netDev({QStringLiteral("vkt1"), QStringLiteral("vkt10"), QStringLiteral("vkt11"), QStringLiteral("vkt2")});
        // The recorder is placed at the window's script path under the root but is logged under
        // the short name "bond".
        s.tools.addRecorderAt(s.root.path("/usr/sbin/bond"), QStringLiteral("bond"));
        s.root.write(kBondConf, "DEVICE=\"bond0\"\nSLAVES=\"" + slaves + "\"\nIP=\"10.1.1.5\"\n"
                                "MASK=\"255.0.0.0\"\nGATEWAY=\"10.0.0.1\"\n");
        const auto w = s.open();
        QVERIFY(part<QCheckBox>(*w, "chkEnableBound")->isChecked());
        QCOMPARE(checkedNames(part<QListWidget>(*w, "clbNIC")), ticked);
        QCOMPARE(part<QLineEdit>(*w, "edBondIP")->text(), QStringLiteral("10.1.1.5"));
        QCOMPARE(part<QLineEdit>(*w, "edBondMask")->text(), QStringLiteral("255.0.0.0"));
        QCOMPARE(part<QLineEdit>(*w, "edBondGateway")->text(), QStringLiteral("10.0.0.1"));
        for (const char *name : kBondControls)
            QVERIFY2(part(*w, name)->isEnabled(), name);
        // A freshly restored page counts as unchanged, so Apply stays off even though every
        // control is on.
        QVERIFY(!part(*w, "btnSetBound")->isEnabled());

        if (ticked.isEmpty())
            return;
        // Two clicks leave the box checked but mark the page as changed, which enables Apply
        // without touching any value.
        part<QCheckBox>(*w, "chkEnableBound")->click();
        part<QCheckBox>(*w, "chkEnableBound")->click();
        part<QPushButton>(*w, "btnSetBound")->click();
        QCOMPARE(s.dialogs.texts(), QStringList());
        // The file is rewritten as DEVICE, SLAVES, IP, MASK, GATEWAY, with the members joined by
        // single blanks in list order. So "vkt2\t  vkt1" comes back as "vkt1 vkt2".
        QCOMPARE(s.root.read(kBondConf), "DEVICE=\"bond0\"\nSLAVES=\"" + ticked.join(' ').toUtf8()
                                             + "\"\nIP=\"10.1.1.5\"\nMASK=\"255.0.0.0\"\nGATEWAY=\"10.0.0.1\"\n");
    }

    void applyWritesFileThenRunsScript()
    {
        ConsoleScratch s;
        s.netDev({QStringLiteral("vkt0"), QStringLiteral("vkt1"), QStringLiteral("vkt2")});
        // The script finds the file already written.
        s.tools.addRecorderAt(s.root.path("/usr/sbin/bond"), QStringLiteral("bond"),
                              "cat '" + s.root.path(kBondConf).toUtf8() + "' > '"
                                  + s.root.path("/bond.seen").toUtf8() + "'\n");
        const auto w = s.open();
        part<QCheckBox>(*w, "chkEnableBound")->click();
        QVERIFY(part(*w, "btnSetBound")->isEnabled());
        part<QLineEdit>(*w, "edBondIP")->setText(QStringLiteral("10.0.0.5"));
        part<QLineEdit>(*w, "edBondMask")->setText(QStringLiteral("255.255.255.0 "));
        auto *members = part<QListWidget>(*w, "clbNIC");
        findEntry(members, QStringLiteral("vkt2"))->setCheckState(Qt::Checked);
        findEntry(members, QStringLiteral("vkt0"))->setCheckState(Qt::Checked);
        part<QPushButton>(*w, "btnSetBound")->click();

        const QByteArray expected = "DEVICE=\"bond0\"\nSLAVES=\"vkt0 vkt2\"\nIP=\"10.0.0.5\"\n"
                                    "MASK=\"255.255.255.0 \"\nGATEWAY=\"\"\n";
        QCOMPARE(s.root.read(kBondConf), expected);
        QCOMPARE(s.root.read(QStringLiteral("/bond.seen")), expected);
        // The script is run exactly once, with the single argument "start".
        QCOMPARE(s.tools.calls(QStringLiteral("bond")), QStringList{QStringLiteral("start")});
        QVERIFY(!part(*w, "btnSetBound")->isEnabled());
        QVERIFY(s.dialogs.requests().isEmpty());
    }

    void applyRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<bool>("blockDir");
        QTest::addColumn<QString>("message");
        // An address of blanks only counts as empty.
        QTest::newRow("blank address") << "   " << "255.0.0.0" << true << false << "Ip Address is empty!";
        QTest::newRow("no mask") << "10.0.0.5" << "" << true << false << "Mask is empty!";
        QTest::newRow("nothing ticked") << "10.0.0.5" << "255.0.0.0" << false << false
                                        << "NO NIC adapter selected!";
        // A regular file sits where the /etc/velkora directory belongs, so the directory cannot be
        // made and neither can bond.conf.
        QTest::newRow("file cannot be made") << "10.0.0.5" << "255.0.0.0" << true << true
                                             << "Cannot create file %1";
    }
    void applyRefused()
    {
        QFETCH(QString, address);
        QFETCH(QString, mask);
        QFETCH(bool, tick);
        QFETCH(bool, blockDir);
        QFETCH(QString, message);
        ConsoleScratch s;
        s.netDev({QStringLiteral("vkt0")});
        s.tools.addRecorderAt(s.root.path("/usr/sbin/bond"), QStringLiteral("bond"));
        if (blockDir)
            s.root.write(QStringLiteral("/etc/velkora"), "a file where the directory belongs");
        const auto w = s.open();
        part<QCheckBox>(*w, "chkEnableBound")->click();
        part<QLineEdit>(*w, "edBondIP")->setText(address);
        part<QLineEdit>(*w, "edBondMask")->setText(mask);
        if (tick)
            findEntry(part<QListWidget>(*w, "clbNIC"), QStringLiteral("vkt0"))->setCheckState(Qt::Checked);
        part<QPushButton>(*w, "btnSetBound")->click();
        // Only messages holding %1 get the path. Calling arg on a string without a place for it
        // would raise the warning that init turns into a failure.
        if (message.contains(QLatin1String("%1")))
            message = message.arg(s.root.path(kBondConf));
        // Every refusal shows one error box, writes no file, runs no script and leaves Apply
        // enabled for another try.
        QCOMPARE(s.dialogs.texts(), QStringList{message});
        QCOMPARE(s.dialogs.requests().first().Type, TMsgDlgType::Error);
        QVERIFY(!QFileInfo(s.root.path(kBondConf)).isFile());
        QVERIFY(s.tools.calls(QStringLiteral("bond")).isEmpty());
        QVERIFY(part(*w, "btnSetBound")->isEnabled());
    }

    // The script that cannot be run or fails is reported with its status
    // once it has ended; the file is written, and Apply stays enabled.
    void applyScriptFails_data()
    {
        QTest::addColumn<QByteArray>("script");   // empty: no script there
        QTest::addColumn<QString>("status");   // empty: the script succeeds
        QTest::addColumn<bool>("reaped");      // by someone else: no status to be had
        QTest::newRow("exits 3") << QByteArray("exit 3\n") << "exit status 3" << false;
        // With no script installed, the shell reports status 127, its usual code for a command not
        // found.
        QTest::newRow("missing") << QByteArray() << "exit status 127" << false;
        // The shell that ran the script is killed (never the test, should the shell have given way to it).
        QTest::newRow("killed") << QByteArray("[ \"$(cat /proc/$PPID/comm)\" = sh ] && kill -9 $PPID\n")
                                << "ended by signal 9" << false;
        // While SIGCHLD is ignored, the system reaps ended children at once. The window's wait
        // then gets no status, and it reports "could not be started" although the script exits 0.
        QTest::newRow("no status, though it exits 0") << QByteArray("exit 0\n") << "could not be started" << true;
        // An empty status marks success, and this row also moves the system root to the odd path.
        QTest::newRow("succeeds under an odd root") << QByteArray("exit 0\n") << QString() << false;
    }
    void applyScriptFails()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, status);
        QFETCH(bool, reaped);
        ConsoleScratch s;
        s.netDev({QStringLiteral("vkt0")});
        if (!script.isEmpty())
            s.tools.addRecorderAt(s.root.path("/usr/sbin/bond"), QStringLiteral("bond"), script);
        if (status.isEmpty()) {
            // The script's path reaches the shell as one word, whatever the root it lies under.
            QVERIFY(QFile::link(QStringLiteral("."), s.root.path(QStringLiteral("/odd root;$x"))));
            SetSystemRootForTesting(s.root.path(QStringLiteral("/odd root;$x")));
        }
        const auto w = s.open();
        part<QCheckBox>(*w, "chkEnableBound")->click();
        part<QLineEdit>(*w, "edBondIP")->setText(QStringLiteral("10.0.0.5"));
        part<QLineEdit>(*w, "edBondMask")->setText(QStringLiteral("255.0.0.0"));
        findEntry(part<QListWidget>(*w, "clbNIC"), QStringLiteral("vkt0"))->setCheckState(Qt::Checked);
        // The old SIGCHLD action is saved and restored right after the click, so the change covers
        // only the Apply step.
        struct sigaction ign {}, old {};
        ign.sa_handler = SIG_IGN;
        if (reaped)
            sigaction(SIGCHLD, &ign, &old);
        part<QPushButton>(*w, "btnSetBound")->click();
        if (reaped)
            sigaction(SIGCHLD, &old, nullptr);
        // On success there is no message, the script runs once with "start", and Apply turns off.
        if (status.isEmpty()) {
            QCOMPARE(s.dialogs.texts(), QStringList());
            QCOMPARE(s.tools.calls(QStringLiteral("bond")), QStringList{QStringLiteral("start")});
            QVERIFY(!part(*w, "btnSetBound")->isEnabled());
            return;
        }
        QCOMPARE(s.dialogs.texts(),
                 QStringList{QStringLiteral("Bonding script %1 start failed (%2); file %3 has been written.")
                                 .arg(s.root.path("/usr/sbin/bond"), status, s.root.path(kBondConf))});
        QCOMPARE(s.dialogs.requests().first().Type, TMsgDlgType::Error);
        // The file is written even though the script failed.
        QVERIFY(s.root.read(kBondConf).contains("SLAVES=\"vkt0\""));
        QVERIFY(part(*w, "btnSetBound")->isEnabled());
    }

    // Apply and Cancel change bond.conf only while it holds what the page
    // was filled from (or is still absent): another program's file wins,
    // nothing is written or run, and the page shows the file as it now is.
    void changedFileWinsOverThePage_data()
    {
        QTest::addColumn<QByteArray>("start");     // empty: no file
        QTest::addColumn<QByteArray>("outside");   // "-": removed; "=": rewritten as it was
        QTest::addColumn<bool>("apply");           // else cancel
        // The two contents differ in every field value, so any field on the page shows which file
        // it came from.
        const QByteArray ours = "DEVICE=\"bond0\"\nSLAVES=\"vkt0\"\nIP=\"10.0.0.5\"\nMASK=\"255.0.0.0\"\nGATEWAY=\"\"\n";
        const QByteArray theirs = "DEVICE=\"bond0\"\nSLAVES=\"vkt1\"\nIP=\"10.9.9.9\"\nMASK=\"255.255.0.0\"\nGATEWAY=\"10.9.0.1\"\n";
        QTest::newRow("values rewritten, apply") << ours << theirs << true;
        QTest::newRow("values rewritten, cancel") << ours << theirs << false;
        QTest::newRow("absent, then written") << QByteArray() << theirs << true;
        QTest::newRow("removed, apply") << ours << QByteArray("-") << true;
        // The file grows past 16 MiB, so reading it again fails and the page cannot show it.
        QTest::newRow("grown past the bound") << ours << ours + QByteArray(16 << 20, '#') << true;
        // The same bytes written again do not count as a change, so Apply goes through.
        QTest::newRow("rewritten as it was") << ours << QByteArray("=") << true;
    }
    void changedFileWinsOverThePage()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, outside);
        QFETCH(bool, apply);
        ConsoleScratch s;
        s.netDev({QStringLiteral("vkt0"), QStringLiteral("vkt1")});
        s.tools.addRecorderAt(s.root.path("/usr/sbin/bond"), QStringLiteral("bond"));
        if (!start.isEmpty())
            s.root.write(kBondConf, start);
        const auto w = s.open();
        // The outside change is made after open(), once the page has been filled from the first
        // state of the file.
        if (outside == "-")
            s.root.remove(kBondConf);
        else if (outside == "=")
            s.root.write(kBondConf, start);
        else
            s.root.write(kBondConf, outside);
        auto *box = part<QCheckBox>(*w, "chkEnableBound");
        // A checked box means Apply and a clear one means Cancel. If the box already matches, two
        // clicks mark the page changed without changing its state. For the "absent" row the box
        // starts clear, so one click checks it.
        if (box->isChecked() != apply)
            box->click();
        else {
            box->click();
            box->click();
        }
        part<QLineEdit>(*w, "edBondIP")->setText(QStringLiteral("10.1.1.1"));
        part<QLineEdit>(*w, "edBondMask")->setText(QStringLiteral("255.0.0.0"));
        findEntry(part<QListWidget>(*w, "clbNIC"), QStringLiteral("vkt0"))->setCheckState(Qt::Checked);
        // Yes is set up in advance for the Cancel rows, which ask before deleting.
        s.dialogs.answer(mrYes);
        part<QPushButton>(*w, "btnSetBound")->click();
        const QString path = s.root.path(kBondConf);
        if (outside == "=") {
            QCOMPARE(s.dialogs.texts(), QStringList());
            QCOMPARE(s.tools.calls(QStringLiteral("bond")), QStringList{QStringLiteral("start")});
            QVERIFY(s.root.read(kBondConf).contains("IP=\"10.1.1.1\""));
            return;
        }
        QString said = "The file \"" + path + "\" was changed by another program. The page shows it again.";
        // Past the bound, a second line saying the file cannot be opened is added to the same
        // message.
        const bool huge = outside.size() > (16 << 20);
        if (huge)
            said += "\nCannot open file " + path;
        // Only the last message is compared, because Cancel rows show their confirmation first.
        QCOMPARE(s.dialogs.texts().isEmpty() ? QString() : s.dialogs.texts().last(), said);
        QVERIFY(s.tools.calls(QStringLiteral("bond")).isEmpty());
        // The file is left as the other program left it; "-" stands for absent.
        QCOMPARE(s.root.exists(kBondConf) ? s.root.read(kBondConf) : QByteArray("-"), outside);
        // The page is the file's again: its values, its members, Apply off.
        const bool shown = outside != "-" && !huge;
        QCOMPARE(box->isChecked(), shown);
        QCOMPARE(part<QLineEdit>(*w, "edBondIP")->text(), shown ? QStringLiteral("10.9.9.9") : QString());
        // The vkt0 tick made by the test is dropped, and vkt1 from the other file is ticked
        // instead.
        QCOMPARE(findEntry(part<QListWidget>(*w, "clbNIC"), QStringLiteral("vkt0"))->checkState(), Qt::Unchecked);
        QCOMPARE(findEntry(part<QListWidget>(*w, "clbNIC"), QStringLiteral("vkt1"))->checkState(),
                 shown ? Qt::Checked : Qt::Unchecked);
        QVERIFY(!part(*w, "btnSetBound")->isEnabled());
        // Applied again over the file as shown, the change goes through.
        if (!shown)
            return;
        // The page now matches the file again. Two clicks keep the box checked, so even the Cancel
        // row now applies, and the file's own members are written back.
        s.dialogs.clear();
        box->click();
        box->click();
        s.dialogs.answer(mrYes);
        part<QPushButton>(*w, "btnSetBound")->click();
        QCOMPARE(s.dialogs.texts(), QStringList());
        QVERIFY(s.root.read(kBondConf).contains("SLAVES=\"vkt1\""));
        QCOMPARE(s.tools.calls(QStringLiteral("bond")), QStringList{QStringLiteral("start")});
    }

    void cancelAsksAndDeletes_data()
    {
        QTest::addColumn<QString>("state");   // of bond.conf at start
        QTest::addColumn<QString>("error");   // after Yes
        QTest::newRow("a file") << "file" << QString();
        QTest::newRow("already gone") << "none" << QString();
        // Never read, so never deleted.
        QTest::newRow("a directory") << "dir" << "Cannot open file %1";
    }
    void cancelAsksAndDeletes()
    {
        QFETCH(QString, state);
        QFETCH(QString, error);
        ConsoleScratch s;
        s.tools.addRecorderAt(s.root.path("/usr/sbin/bond"), QStringLiteral("bond"));
        // The directory row gives a bond.conf that exists but cannot be read.
        if (state == "file")
            s.root.write(kBondConf, "DEVICE=\"bond0\"\n");
        else if (state == "dir")
            s.root.mkdir(kBondConf);
        const auto w = s.open();
        // This drops the error the directory row raised at open(), so only the Cancel messages are
        // counted below.
        s.dialogs.clear();
        auto *box = part<QCheckBox>(*w, "chkEnableBound");
        // The box is checked first when needed, so the next click switching it off counts as a
        // change.
        if (!box->isChecked())
            box->click();
        box->click();   // off
        QVERIFY(!part(*w, "edBondIP")->isEnabled());

        // Answering No deletes nothing and leaves Apply enabled.
        s.dialogs.answer(mrNo);
        part<QPushButton>(*w, "btnSetBound")->click();
        QCOMPARE(s.dialogs.texts(), QStringList{QStringLiteral("Confirm to Cancel Bounding?")});
        QCOMPARE(s.dialogs.requests().first().Type, TMsgDlgType::Warning);
        // Buttons is a bit mask holding both Yes and No.
        QCOMPARE(s.dialogs.requests().first().Buttons, unsigned(mbYes | mbNo));
        QCOMPARE(s.root.exists(kBondConf), state != "none");
        QVERIFY(part(*w, "btnSetBound")->isEnabled());

        s.dialogs.clear();
        part<QPushButton>(*w, "btnSetBound")->click();   // Yes
        QStringList shown{QStringLiteral("Confirm to Cancel Bounding?")};
        // For the directory row, the open error follows the confirmation.
        if (!error.isEmpty())
            shown << error.arg(s.root.path(kBondConf));
        QCOMPARE(s.dialogs.texts(), shown);
        // A file is deleted and an absent one stays absent; the directory remains. Apply turns off
        // only when Cancel succeeds.
        QCOMPARE(s.root.exists(kBondConf), !error.isEmpty());
        QCOMPARE(part(*w, "btnSetBound")->isEnabled(), !error.isEmpty());
        // Cancel never runs the bonding script, whatever the outcome.
        QVERIFY(s.tools.calls(QStringLiteral("bond")).isEmpty());
    }
};

// The class is declared in this .cpp file with Q_OBJECT, so its moc output is included here;
// QTEST_MAIN runs every private slot.
QTEST_MAIN(TestConMainNetwork)
#include "tst_conmain_network.moc"
