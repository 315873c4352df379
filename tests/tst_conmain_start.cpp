// The console's main window: its definition, the page switches of
// vkpanel.ini, the navigation list, the remote-debug note, a creation
// handler that fails part-way, and closing.
#include "conmain_fixture.h"

#include "vkFileUtils.h"

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTreeWidget>

namespace {
// Page titles in stack order; a page's navigation entry and the title label both show this text.
const QStringList kCaptions = {"网络设定", "网卡绑定", "磁盘信息", "设备信息", "驱动程序",
                               "升级软件", "远程调试", "服务管理", "FYR XP 5", "系统管理"};

QStringList noteLines(const TfmConMain &w)
{
    // Splitting on '\n' keeps a leading empty line as an empty first element.
    return part<QPlainTextEdit>(w, "Memo1")->toPlainText().split(QLatin1Char('\n'));
}
} // namespace

class TestConMainStart : public QObject {
    Q_OBJECT
    std::unique_ptr<TLibraryScope> library;

private Q_SLOTS:
    void initTestCase() { library = std::make_unique<TLibraryScope>(); }
    void cleanupTestCase() { library.reset(); }

    void windowDefinition()
    {
        ConsoleScratch s;
        const auto w = s.open();
        QCOMPARE(w->objectName(), QStringLiteral("fmConMain"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Velkora Linux Console"));
        QCOMPARE(w->size(), QSize(600, 380));
        QCOMPARE(w->minimumSize(), QSize(600, 380));
        QVERIFY(!(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(w->palette().color(QPalette::Window), QColor(236, 233, 216));
        QVERIFY(!part<QLabel>(*w, "Image1")->pixmap().isNull());
        QVERIFY(!part<QPushButton>(*w, "btnOK")->icon().isNull());
        QVERIFY(part<QPushButton>(*w, "btnOK")->isDefault());

        auto *pages = part<QStackedWidget>(*w, "PageControl1");
        QStringList captions;
        for (int i = 0; i < pages->count(); ++i)
            captions << pages->widget(i)->windowTitle();
        QCOMPARE(captions, kCaptions);
        // Stack index 6 is tsRdebug, the page that is current before the event loop first runs.
        QCOMPARE(pages->widget(6)->objectName(), QStringLiteral("tsRdebug"));
        QVERIFY(part(*w, "lbKVState")->isHidden());
        // btnNicSet is both hidden and disabled, while btnInst is only disabled.
        QVERIFY(part(*w, "btnNicSet")->isHidden() && !part(*w, "btnNicSet")->isEnabled());
        QVERIFY(!part(*w, "btnInst")->isEnabled());
        QVERIFY(part<QPlainTextEdit>(*w, "Memo1")->isReadOnly());
    }

    void opensOnFirstListedPageOnceTheLoopRuns()
    {
        ConsoleScratch s;
        // A listing slow to come is waited for while the window is built;
        // the first page still comes only once the event loop runs.
        s.tools.addScript(QStringLiteral("lspci"), "sleep 0.3\n");
        // Built directly, and no event is processed before the first checks below.
        TfmConMain w;
        auto *pages = part<QStackedWidget>(w, "PageControl1");
        auto *title = part<QLabel>(w, "lblTitle");
        QCOMPARE(listTexts(part<QListWidget>(w, "listboxFunc")), kCaptions);
        // Until then tsRdebug is current and the title keeps its default text.
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("tsRdebug"));
        QCOMPARE(title->text(), QStringLiteral("系统高级设置"));
        // One pass of the event loop switches to the first listed page and sets the title to its
        // caption.
        QCoreApplication::processEvents();
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("tsNetwork"));
        QCOMPARE(title->text(), QStringLiteral("网络设定"));

        // Row 7 of the full list is the service page.
        part<QListWidget>(w, "listboxFunc")->setCurrentRow(7);
        QCoreApplication::processEvents();
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("tsService"));
        QCOMPARE(title->text(), QStringLiteral("服务管理"));
    }

    void pageSwitches_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("hidden");
        const QStringList none;
        const QStringList rdebug = {QStringLiteral("远程调试")};
        // 0, 0x0 and 0X0 hide a page, with blanks allowed around key and value; any other value,
        // such as 2 or yes, shows it. Section and key names must match in case, a line starting
        // with ';' is ignored, and 0x00 hides too.
        QTest::newRow("0 hides") << QByteArray("[General]\ntsRdebug=0\n") << rdebug;
        QTest::newRow("0x0 hides") << QByteArray("[General]\ntsRdebug=0x0\n") << rdebug;
        QTest::newRow("0X0 hides") << QByteArray("[General]\n tsRdebug = 0X0 \n") << rdebug;
        QTest::newRow("1 shows") << QByteArray("[General]\ntsRdebug=1\n") << none;
        QTest::newRow("2 shows") << QByteArray("[General]\ntsRdebug=2\n") << none;
        QTest::newRow("yes shows") << QByteArray("[General]\ntsRdebug=yes\n") << none;
        QTest::newRow("key in other case") << QByteArray("[General]\ntsnetwork=0\n") << none;
        QTest::newRow("section in other case") << QByteArray("[general]\ntsRdebug=0\n") << none;
        QTest::newRow("other section") << QByteArray("[EN]\ntsRdebug=0\n") << none;
        QTest::newRow("two pages") << QByteArray("[General]\ntsSetup=0\n;tsPci=0\ntsSystem=0x00\n")
                                   << QStringList{QStringLiteral("升级软件"), QStringLiteral("系统管理")};
    }
    void pageSwitches()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, hidden);
        ConsoleScratch s;
        s.ini(ini);
        const auto w = s.open();
        QStringList expected = kCaptions;
        // Hidden captions are removed from the full list, and the rest keep their order.
        for (const QString &h : hidden)
            expected.removeAll(h);
        QCOMPARE(listTexts(part<QListWidget>(*w, "listboxFunc")), expected);
        QCOMPARE(part<QStackedWidget>(*w, "PageControl1")->count(), 10);   // the pages stay
    }

    void firstPageOffOpensOnSecond()
    {
        ConsoleScratch s;
        s.ini("[General]\ntsNetwork=0\n");
        const auto w = s.open();
        // With the first page off, the window opens on the next listed page, tsBonding, and takes
        // its caption as title.
        QCOMPARE(part<QStackedWidget>(*w, "PageControl1")->currentWidget()->objectName(),
                 QStringLiteral("tsBonding"));
        QCOMPARE(part<QLabel>(*w, "lblTitle")->text(), QStringLiteral("网卡绑定"));
    }

    void allPagesOffKeepsDefinition()
    {
        ConsoleScratch s;
        QByteArray ini = "[General]\n";
        for (const char *p : {"tsNetwork", "tsBonding", "tsDisk", "tsPci", "tsModules", "tsSetup",
                              "tsRdebug", "tsService", "tsFYQ5", "tsSystem"})
            ini += QByteArray(p) + "=0\n";
        s.ini(ini);
        const auto w = s.open();
        auto *nav = part<QListWidget>(*w, "listboxFunc");
        // With every entry off, the list is empty with no current row. Title and stack keep the
        // state they had before the event loop ran.
        QCOMPARE(nav->count(), 0);
        QCOMPARE(nav->currentRow(), -1);
        QCOMPARE(part<QLabel>(*w, "lblTitle")->text(), QStringLiteral("系统高级设置"));
        QCOMPARE(part<QStackedWidget>(*w, "PageControl1")->currentWidget()->objectName(),
                 QStringLiteral("tsRdebug"));
    }

    void translatedCaptionIsEntryAndTitle()
    {
        ConsoleScratch s;
        // fmConMain sets the window title. fmConMain.<page name> sets the page's caption, which
        // serves as both its list entry and, once selected, the title.
        s.ini("[General]\nLAN=EN\n[EN]\nfmConMain=Server Console\nfmConMain.tsDisk=Disks\n");
        const auto w = s.open();
        auto *nav = part<QListWidget>(*w, "listboxFunc");
        QCOMPARE(w->windowTitle(), QStringLiteral("Server Console"));
        QCOMPARE(nav->item(2)->text(), QStringLiteral("Disks"));
        nav->setCurrentRow(2);
        QCoreApplication::processEvents();
        QCOMPARE(part<QLabel>(*w, "lblTitle")->text(), QStringLiteral("Disks"));
        QCOMPARE(part<QStackedWidget>(*w, "PageControl1")->currentWidget()->objectName(),
                 QStringLiteral("tsDisk"));
    }

    void debugNoteStartsWithEmptyLine()
    {
        ConsoleScratch s;
        {
            const auto w = s.open();
            const QStringList lines = noteLines(*w);
            // Six lines by default: an empty one, then five note lines.
            QCOMPARE(lines.size(), 6);
            QCOMPARE(lines[0], QString());
            QCOMPARE(lines[1], QStringLiteral("Note: "));
            QCOMPARE(lines[2], QStringLiteral("Please contact with us to get the RemoteServer Ip First."));
        }
        s.ini("[General]\nLAN=EN\n[EN]\nGeneral.Line1=L1\nGeneral.Line2=L2\nGeneral.Line3=L3\n"
              "General.Line4=L4\nGeneral.Line5=L5\n");
        // The language is reset before the second window so it reads the new file. Its five lines
        // replace the defaults, while the leading empty line stays.
        ResetLanguageForTesting();
        const auto w = s.open();
        QCOMPARE(noteLines(*w), (QStringList{QString(), "L1", "L2", "L3", "L4", "L5"}));
    }

    // A step of the creation that fails shows its error and costs only its
    // own page: the navigation list, the other pages and the bonding
    // restore at the very end are all filled.
    void creationFailureCostsOnlyItsStep_data()
    {
        // fault picks the step made to fail, and message is the one expected error text, with %1
        // standing for the scratch root. disks is the expected disk list.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("disks");
        const QStringList sdq{"/dev/sdq 64 MB"};
        // sdp is listed but has no node, so opening it fails, yet it stays in the list. Its 409600
        // blocks of 1 KiB in /proc/partitions show as 400 MB.
        QTest::newRow("disk cannot be opened")
            << "disk" << "error 2 open file \"%1/dev/sdp\"" << QStringList{"/dev/sdp 400 MB", "/dev/sdq 64 MB"};
        // A directory at /proc/modules cannot be read as text.
        QTest::newRow("module list unreadable") << "modules" << "I/O error 21" << sdq;
        // Past the reader's bounds a file fails with its open error, which
        // names it; the language file's page switch (tsRdebug=0) is unread.
        QTest::newRow("module list past the line bound")
            << "modules-long" << "Cannot open file \"%1/proc/modules\". File too large" << sdq;
        // kMaxFileLines empty lines follow two real ones, so the file is refused, and all ten
        // captions stay listed as checked below.
        QTest::newRow("language file past the line bound")
            << "lang-long" << "Cannot open file \"%1/opt/vkpanel/vkpanel.ini\". File too large" << sdq;
        QTest::newRow("font file a directory")
            << "font-dir" << "Cannot open file \"%1/opt/vkpanel/fyq5lan.ini\". Is a directory" << sdq;
    }
    void creationFailureCostsOnlyItsStep()
    {
        SKIP_WITHOUT_TOOL("sfdisk");
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(QStringList, disks);
        ConsoleScratch s;
        // sdp is listed first; only its node may be missing.
        s.root.mkdir(QStringLiteral("/dev"));
        const QString sdq = s.root.path(QStringLiteral("/dev/sdq"));
        // sdq is a 64 MiB image with one partition, so selecting it later shows a single partition
        // row.
        runTool(QStringLiteral("truncate -s 64M '%1' && printf 'label: dos\\n,8192,83\\n' | sfdisk -q '%1'").arg(sdq));
        s.root.write(QStringLiteral("/proc/partitions"),
                     QByteArray("major minor  #blocks  name\n\n") + (fault == "disk" ? "   8  240  409600 sdp\n" : "")
                         + "   8  16  65536 sdq\n");
        if (fault == "modules")
            s.root.mkdir(QStringLiteral("/proc/modules"));
        // kMaxFileLines + 1 newline characters make a file one line longer than the bound.
        if (fault == "modules-long")
            s.root.write(QStringLiteral("/proc/modules"), QByteArray(kMaxFileLines + 1, '\n'));
        if (fault == "lang-long")
            s.ini("[General]\ntsRdebug=0\n" + QByteArray(kMaxFileLines, '\n'));
        if (fault == "font-dir")
            s.root.mkdir(QStringLiteral("/opt/vkpanel/fyq5lan.ini"));
        // A network device, a device listing and a bond configuration naming that device are set
        // up. They show that the steps around the failing one still ran, down to the bonding
        // restore that ticks chkEnableBound.
        s.netDev({QStringLiteral("vkt0")});
        s.tools.addRecorder(QStringLiteral("lspci"), "00:00.0 Host bridge: Maker Bridge\n");
        s.root.write(QStringLiteral("/etc/velkora/bond.conf"), "SLAVES=\"vkt0\"\n");
        const auto w = s.open();

        // %1 becomes the scratch root, so messages name the actual paths.
        if (message.contains(QLatin1String("%1")))
            message = message.arg(s.root.root());
        // Exactly one dialog, of error type, for whichever step failed.
        QCOMPARE(s.dialogs.texts(), QStringList{message});
        QCOMPARE(s.dialogs.requests().first().Type, TMsgDlgType::Error);
        QCOMPARE(noteLines(*w).size(), 6);
        QCOMPARE(listTexts(part<QListWidget>(*w, "listboxFunc")), kCaptions);
        QCOMPARE(part<QLabel>(*w, "lblTitle")->text(), kCaptions.first());
        QVERIFY(findEntry(part<QListWidget>(*w, "lbNicList"), QStringLiteral("vkt0")));
        // The host root holds one class, from the single listing line.
        QCOMPARE(part<QTreeWidget>(*w, "TreeView1")->topLevelItem(0)->childCount(), 1);
        // The disk page: every listed disk, the readable one with its partition.
        auto *diskList = part<QListWidget>(*w, "lbDiskList");
        QCOMPARE(listTexts(diskList), disks);
        // The last entry is sdq in every row, the disk that can be read.
        diskList->setCurrentRow(disks.size() - 1);
        QCoreApplication::processEvents();
        QCOMPARE(part<QTreeWidget>(*w, "lvPartitions")->topLevelItemCount(), 1);
        QVERIFY(!part<QLabel>(*w, "lbFyrState")->text().isEmpty());
        QVERIFY(part<QCheckBox>(*w, "chkEnableBound")->isChecked());
        // The window still shows despite the failure.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    // vkpanel.ini is read once per start, for the language and the page
    // switches alike.
    void languageFileReadOncePerStart()
    {
        ConsoleScratch s;
        s.ini("[General]\nLAN=EN\ntsRdebug=0\n[EN]\nfmConMain=Console of the test\n");
        // Non-blocking, so that draining the events below ends with read failing instead of
        // waiting; IN_CLOEXEC keeps the descriptor out of child processes.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([&] { ::close(watch); });
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(s.root.path(QStringLiteral("/opt/vkpanel/vkpanel.ini"))),
                                    IN_OPEN | IN_CLOSE_NOWRITE) >= 0);   // one open alone would merge with the next
        const auto w = s.open();
        int opens = 0;
        char buf[4096];
        // Events have variable length: each is sizeof(inotify_event) plus its name length len, so
        // the inner loop steps by both. Only IN_OPEN events are counted.
        for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < n; at += ssize_t(sizeof(inotify_event)) + reinterpret_cast<inotify_event *>(buf + at)->len)
                opens += (reinterpret_cast<inotify_event *>(buf + at)->mask & IN_OPEN) ? 1 : 0;
        // One open served both the title and the page switch checked below.
        QCOMPARE(opens, 1);
        QCOMPARE(w->windowTitle(), QStringLiteral("Console of the test"));
        QStringList shown = kCaptions;
        shown.removeAll(QStringLiteral("远程调试"));
        QCOMPARE(listTexts(part<QListWidget>(*w, "listboxFunc")), shown);
    }

    // The device listing starts while the window is built; a step that
    // fails before the device page does not keep it from being shown, and
    // its command is not left behind: no process of it stays unreaped.
    void creationFailureLeavesNoListingBehind()
    {
        ConsoleScratch s;
        // sdq is listed without a node, so the disk step fails, and that step comes before the
        // device page.
        s.root.write(QStringLiteral("/proc/partitions"),
                     "major minor  #blocks  name\n\n   8        0     65536 sdq\n");
        s.tools.addRecorder(QStringLiteral("lspci"), "00:00.0 Host bridge: Maker Bridge\n");
        const auto w = s.open();
        QCOMPARE(part<QTreeWidget>(*w, "TreeView1")->topLevelItemCount(), 1);
        // waitpid returning -1 with WNOHANG means this process has no child left at all, running
        // or unreaped, so the lspci run was waited for.
        QCOMPARE(waitpid(-1, nullptr, WNOHANG), pid_t(-1));
    }

    void anchorsFollowWindowSize()
    {
        ConsoleScratch s;
        const auto w = s.open();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->resize(800, 500);
        // At 800x500, btnOK keeps its distance to the right and bottom edges: 800 - 703 - 75 = 22
        // and 500 - 468 - 25 = 7. The list and stack grow with the window, the stack to 661 by
        // 425.
        QCOMPARE(part(*w, "btnOK")->geometry(), QRect(703, 468, 75, 25));
        QCOMPARE(part(*w, "listboxFunc")->geometry(), QRect(8, 42, 121, 418));
        QCOMPARE(part(*w, "PageControl1")->geometry(), QRect(134, 39, 661, 425));
        QCOMPARE(part(*w, "grpAutoConfig")->size(), QSize(661, 425));
        QCOMPARE(part(*w, "lbNicList")->geometry(), QRect(72, 16, 241, 57));
    }

    // Enter presses the button that has the focus; elsewhere it presses Close.
    void enterPressesFocusedButtonElseClose_data()
    {
        QTest::addColumn<QByteArray>("focus");
        QTest::addColumn<QStringList>("xterm");   // the terminal's command lines
        QTest::newRow("navigation list: Close") << QByteArray("listboxFunc") << QStringList();
        // With chgRemotePass focused, Return runs xterm with "-e vncpasswd" and the window stays
        // open. With the list focused, Return closes the window without running xterm.
        QTest::newRow("a password button") << QByteArray("chgRemotePass") << QStringList{"-e vncpasswd"};
    }
    void enterPressesFocusedButtonElseClose()
    {
        QFETCH(QByteArray, focus);
        QFETCH(QStringList, xterm);
        ConsoleScratch s;
        s.tools.addRecorder(QStringLiteral("xterm"));
        const auto w = s.open();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // tsSystem is made current so its password button can take the focus.
        part<QStackedWidget>(*w, "PageControl1")->setCurrentWidget(part(*w, "tsSystem"));
        QWidget *target = part(*w, focus.constData());
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(s.tools.calls(QStringLiteral("xterm")), xterm);
        // The window is hidden exactly when no terminal was run.
        QCOMPARE(w->isVisible(), !xterm.isEmpty());
    }

    void closingFreesInterfaces()
    {
        ConsoleScratch s;
        const auto w = s.open();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // NICs() is non-null while the window is open, and null once Return on the list has closed
        // it.
        QVERIFY(w->NICs());
        QTest::keyClick(part(*w, "listboxFunc"), Qt::Key_Return);
        QVERIFY(!w->isVisible());
        QVERIFY(!w->NICs());
        // The interface entries no longer point anywhere: a late click shows nothing.
        auto *nics = part<QListWidget>(*w, "lbNicList");
        // Clearing the selection first makes each later setCurrentRow a real change, row 0
        // included.
        nics->setCurrentRow(-1);
        QCoreApplication::processEvents();
        for (int i = 0; i < nics->count(); ++i) {
            nics->setCurrentRow(i);
            QCoreApplication::processEvents();
            // lbNicStatus stays empty for every remaining entry.
            QCOMPARE(part<QListWidget>(*w, "lbNicStatus")->count(), 0);
        }
    }
};

QTEST_MAIN(TestConMainStart)
#include "tst_conmain_start.moc"
