#include "untConMain.h"
#include "ui_untConMain.h"

#include "untConMainItems.h"
#include "vkClxUtils.h"
#include "vkCmdUtils.h"
#include "vkDialogs.h"
#include "vkDskUtils.h"
#include "vkErrors.h"
#include "vkFileUtils.h"
#include "vkGuard.h"
#include "vkLangUtils.h"
#include "vkPaths.h"
#include "vkSocket.h"
#include "vkSysUtils.h"
#include "vkSystem.h"

#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <unistd.h>

TfmConMain *fmConMain = nullptr;

// The window's pictures are compiled in: reading them from resources would
// scan the image-format plugins at every start.
#include "res/close.xpm"
#include "res/close_disabled.xpm"
#include "res/ok.xpm"
#include "res/program.xpm"

static void SetPictures(Ui::TfmConMain *ui)
{
    ui->Image1->setPixmap(QPixmap(program_xpm));
    ui->btnRdebug->setIcon(QIcon(QPixmap(ok_xpm)));
    QIcon close{QPixmap(close_xpm)};
    close.addPixmap(QPixmap(close_disabled_xpm), QIcon::Disabled);
    ui->btnOK->setIcon(close);
}

namespace {

// A device-tree entry that knows its place among its siblings. The entries
// are put in the order of their texts before they join the tree (Qt's order
// of texts: UTF-16 units compared, letter case counting; stable, so equal
// texts keep their order), and their place is their sort key from then on:
// the tree's own sort, which would fetch both texts as variants at every
// step, compares two integers and finds nothing to move. Entries of the
// device tree are never edited, so the key stays true.
class TDeviceTreeItem : public QTreeWidgetItem {
public:
    static constexpr int KeyType = QTreeWidgetItem::UserType + 1;
    TDeviceTreeItem(const QString &Text, int Place) : QTreeWidgetItem(KeyType), FText(Text), FPlace(Place) {}
    QVariant data(int Column, int Role) const override
    {
        if (Column == 0 && (Role == Qt::DisplayRole || Role == Qt::EditRole))
            return FText;
        return QTreeWidgetItem::data(Column, Role);
    }
    bool operator<(const QTreeWidgetItem &Other) const override
    {
        if (Other.type() == KeyType)
            return FPlace < static_cast<const TDeviceTreeItem &>(Other).FPlace;
        return QTreeWidgetItem::operator<(Other);
    }

private:
    QString FText;
    int FPlace;
};

} // namespace

TfmConMain::TfmConMain(QWidget *Owner)
    : QWidget(Owner), ui(std::make_unique<Ui::TfmConMain>()), FPciListing(std::make_unique<TCmdOutputAhead>(TCommandLine(QStringLiteral("lspci"))))
{
    ui->setupUi(this);
    SetPictures(ui.get());

    // System menu only: a close button, no minimise or maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    if (QScreen *s = screen()) {
        const QRect area = s->geometry();   // the screen, panels included
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

    // Pages fill the page control from the start, so that their anchored
    // contents measure against the right size.
    for (int i = 0; i < ui->PageControl1->count(); ++i)
        ui->PageControl1->widget(i)->setGeometry(ui->PageControl1->contentsRect());
    ApplyAnchors(this);

    auto *draw = new TDrawItemDelegate(
        [this](QPainter *Canvas, int Index, const QRect &Rect, unsigned State) {
            bool handled = false;
            listboxFuncDrawItem(Canvas, Index, Rect, State, handled);
        },
        24, ui->listboxFunc);
    ui->listboxFunc->setItemDelegate(draw);

    ui->lvPartitions->header()->resizeSection(0, 80);
    ui->lvPartitions->header()->resizeSection(1, 80);
    ui->lvPartitions->header()->resizeSection(2, 90);
    ui->ListView2->header()->resizeSection(0, 110);
    ui->ListView2->header()->resizeSection(1, 60);
    ui->ListView2->header()->resizeSection(2, 40);
    ui->ListView2->header()->resizeSection(3, 210);
    for (QTreeWidget *view : {ui->lvPartitions, ui->ListView2}) {
        view->header()->setSectionsClickable(false);
        view->header()->setSectionsMovable(false);
    }
    // Sorted lists: the disks by their text, the device tree on every level.
    ui->lbDiskList->setSortingEnabled(true);
    ui->TreeView1->header()->setSortIndicator(0, Qt::AscendingOrder);
    ui->TreeView1->setSortingEnabled(true);
    ui->Memo1->setWordWrapMode(QTextOption::WrapAnywhere);

    OpenDialog1.Title = QStringLiteral("Open");
    OpenDialog1.Filter = QStringLiteral("安装包文件(*.run)|所有文件(*.*)");

    ConnectHandlers();
    ui->listboxFunc->setFocus();   // the window's active control

    // While the window is built it is not shown: the listings it waits for
    // (lspci) have nothing to repaint, and the page its first entry asks
    // for comes once the event loop runs, not from inside such a wait.
    SetShellIdleHook({});

    // A font or language file that cannot be read shows its error, and the
    // console opens with what it has, as a creation step that fails does.
    RunGuarded(this, [] { SetupLocaleFont(GetAppDir() + QStringLiteral("fyq5lan.ini"), QString()); });
    RunGuarded(this, [] { InitLanguage(QStringLiteral("vkpanel.ini")); });
    TranslateForm(this);
    AutoSizeLabels(this);
    FillDebugNote();

    RunGuarded(this, [this] { FormCreate(); });
    // A creation that failed before the device page leaves the listing unread.
    FPciListing.reset();
    // Commands are waited for with the window painting and taking no input.
    InstallShellIdleHook();
}

TfmConMain::~TfmConMain()
{
    // The monitor lasts as long as the console, which ends with this window.
    DestroyNicMonitor();
    if (fmConMain == this)
        fmConMain = nullptr;
}

void TfmConMain::ConnectClick(QAbstractButton *Button, void (TfmConMain::*Handler)())
{
    connect(Button, &QAbstractButton::clicked, this, Guard(this, Handler));
}

void TfmConMain::ConnectHandlers()
{
    ConnectListClick(ui->listboxFunc, Guard(this, &TfmConMain::listboxFuncClick));
    ConnectClick(ui->btnOK, &TfmConMain::btnOKClick);

    ConnectNetworkPages();
    ConnectListClick(ui->lbDiskList, Guard(this, &TfmConMain::lbDiskListClick));
    ConnectServicePages();
    ConnectSystemPages();
}

// ---- start-up and navigation --------------------------------------------------

void TfmConMain::FillDebugNote()
{
    // One text, not line by line: appending to an empty memo would swallow
    // the leading empty line.
    const QStringList lines = {
        QString(),
        GetLangStr(QStringLiteral("Line1"), QStringLiteral("Note: ")),
        GetLangStr(QStringLiteral("Line2"),
                   QStringLiteral("Please contact with us to get the RemoteServer Ip First.")),
        GetLangStr(QStringLiteral("Line3"), QStringLiteral("Tel: +86 10 0000 0000")),
        GetLangStr(QStringLiteral("Line4"), QStringLiteral("Web: http://www.velkora.example")),
        GetLangStr(QStringLiteral("Line5"), QStringLiteral("Mail: support@velkora.example")),
    };
    ui->Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

void TfmConMain::FormCreate()
{
    // Each step stands on its own: one that fails shows its error, and the
    // steps after it still run. A console opened because something on the
    // server is wrong must not lose its pages to that very fault.
    const auto step = [this](const std::function<void()> &Body) { RunGuarded(this, Body); };

    FNICs = std::make_unique<TNICs>();
    step([] { SystemInfo->Refresh(); });

    step([this] {
        ui->listboxFunc->setFrameStyle(QFrame::Box | QFrame::Plain);
        ui->listboxFunc->setLineWidth(1);
        ui->listboxFunc->clear();
        for (int i = 0; i < ui->PageControl1->count(); ++i) {
            QWidget *page = ui->PageControl1->widget(i);
            const QVariant tabVisible = page->property("tabVisible");   // unset: visible
            if (IsPageEnabled(page->objectName()) && (!tabVisible.isValid() || tabVisible.toBool())) {
                auto *entry = new QListWidgetItem(page->windowTitle(), ui->listboxFunc);
                SetItemObject(entry, page);
            }
        }
        ui->listboxFunc->setCurrentRow(0);
    });

    for (TRefreshProc filler : {&TfmConMain::RefreshNicList, &TfmConMain::LoadPciTree, &TfmConMain::LoadModuleList,
                                &TfmConMain::LoadDiskList, &TfmConMain::RefreshFyrMeState,
                                &TfmConMain::RefreshFyrXpState, &TfmConMain::RefreshFyq5State,
                                &TfmConMain::RefreshKelvaskState, &TfmConMain::RestoreBonding})
        step([this, filler] { (this->*filler)(); });
}

bool TfmConMain::IsPageEnabled(const QString &PageName) const
{
    // vkpanel.ini as the language service read it at construction: a file
    // that could not be read has shown its error there once, and switches
    // off no page.
    return LanguageFile().ReadBool(QStringLiteral("General"), PageName, true);
}

void TfmConMain::listboxFuncDrawItem(QPainter *Canvas, int Index, const QRect &Rect, unsigned State,
                                     bool &Handled)
{
    DrawListItem(ui->listboxFunc, Canvas, Index, Rect, State, Handled, false);
}

void TfmConMain::listboxFuncClick()
{
    const int i = ListItemIndex(ui->listboxFunc);
    if (i < 0)
        return;
    const QListWidgetItem *entry = ui->listboxFunc->item(i);
    if (QWidget *page = ItemObject<QWidget>(entry))
        ui->PageControl1->setCurrentWidget(page);
    ui->lblTitle->setText(entry->text());
}

void TfmConMain::btnOKClick()
{
    close();
}

void TfmConMain::FormClose()
{
    // The interface list's entries point into FNICs: they let go first.
    for (int i = 0; i < ui->lbNicList->count(); ++i)
        SetItemObject<TNIC>(ui->lbNicList->item(i), nullptr);
    FNICs.reset();
}

void TfmConMain::closeEvent(QCloseEvent *Event)
{
    FormClose();
    QWidget::closeEvent(Event);
}

void TfmConMain::keyPressEvent(QKeyEvent *Event)
{
    // The close button is the window's default button: Enter presses it,
    // unless another button has the focus, which then takes the press.
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        QPushButton *target = focused ? focused : ui->btnOK;
        if (target->isEnabled() && target->isVisible())
            target->click();
        Event->accept();
        return;
    }
    QWidget::keyPressEvent(Event);
}

// ---- disk page ------------------------------------------------------------------

void TfmConMain::LoadDiskList()
{
    ui->lbDiskList->clear();
    TDiskItems *disks = SystemInfo->Disks();
    for (int i = 0; i < disks->Count(); ++i) {
        TDiskItem *disk = disks->GetItem(i);
        auto *entry = new QListWidgetItem(disk->Name + QLatin1Char(' ') + disk->GetSizeText());
        SetItemObject(entry, disk);
        ui->lbDiskList->addItem(entry);   // sorted in by its text
    }
    if (ui->lbDiskList->count() > 0) {
        ui->lbDiskList->setCurrentRow(0);
        lbDiskListClick();
    }
}

void TfmConMain::lbDiskListClick()
{
    const int i = ListItemIndex(ui->lbDiskList);
    ShowPartitions(i >= 0 ? ItemObject<TDiskItem>(ui->lbDiskList->item(i)) : nullptr);
}

void TfmConMain::ShowPartitions(const TDiskItem *Disk)
{
    ui->lvPartitions->clear();
    if (!Disk)
        return;
    const TVolItems *vols = Disk->VolItems();
    for (int i = 0; i < vols->Count(); ++i) {
        const TVolItem *vol = vols->GetItem(i);
        new QTreeWidgetItem(ui->lvPartitions, {vol->Name, vol->GetTypeName(), vol->GetSizeText()});
    }
}

// ---- device page ----------------------------------------------------------------

void TfmConMain::LoadPciTree()
{
    // What lspci wrote before a limit ended it is shown, and then its error.
    QByteArray output;
    std::exception_ptr failed;
    try {
        std::unique_ptr<TCmdOutputAhead> listing = std::move(FPciListing);
        if (!listing)
            listing = std::make_unique<TCmdOutputAhead>(TCommandLine(QStringLiteral("lspci")));
        listing->Take(output);
    } catch (...) {
        failed = std::current_exception();
    }
    FillPciTree(output);
    if (failed)
        std::rethrow_exception(failed);
}

void TfmConMain::FillPciTree(QByteArrayView Output)
{
    auto *root = new QTreeWidgetItem(ui->TreeView1, {GetLocalHostName()});
    const QStringList lines = CmdOutputLines(Output);

    // The tree is built apart and sorted before it is shown: a sorted tree
    // sorts itself again after every insert, which makes a long listing
    // quadratic. Classes are told apart by their exact text, as the search
    // among the root's children does; each level is put in the order the
    // sorted tree keeps (stable: equal texts stay in output order), so the
    // tree's own sort, when sorting is switched back on, finds nothing to move.
    ui->TreeView1->setSortingEnabled(false);
    QHash<QStringView, QStringList> devices;   // views into `lines`
    for (const QString &line : std::as_const(lines)) {
        QStringView rest(line);
        const QStringView bus = CutToken(rest, QLatin1Char(' '));
        QStringView cls, description;
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            description = TrimCtl(rest);
        } else {
            cls = TrimCtl(rest.left(colon));
            description = TrimCtl(rest.mid(colon + 1));
        }
        QString text;
        text.reserve(description.size() + bus.size() + 3);
        text.append(description).append(QLatin1String(" (")).append(bus).append(QLatin1Char(')'));
        devices[cls] << text;
    }
    QList<QStringView> classes = devices.keys();
    std::sort(classes.begin(), classes.end());
    QList<QTreeWidgetItem *> classNodes;
    classNodes.reserve(classes.size());
    for (QStringView cls : std::as_const(classes)) {
        QStringList &texts = devices[cls];
        std::stable_sort(texts.begin(), texts.end());
        QList<QTreeWidgetItem *> children;
        children.reserve(texts.size());
        for (const QString &text : std::as_const(texts))
            children << new TDeviceTreeItem(text, int(children.size()));
        auto *classNode = new TDeviceTreeItem(cls.toString(), int(classNodes.size()));
        classNode->addChildren(children);
        classNodes << classNode;
    }
    root->addChildren(classNodes);
    ui->TreeView1->setSortingEnabled(true);
    root->setExpanded(true);
}

// ---- module page ----------------------------------------------------------------

void TfmConMain::LoadModuleList()
{
    const QString path = SysPath(QStringLiteral("/proc/modules"));
    if (!FileExists(path)) {
        new QTreeWidgetItem(ui->ListView2, {QStringLiteral("Read System Info Fail!")});
        return;
    }
    QList<QTreeWidgetItem *> rows;
    for (const TModuleLine &module : ParseModuleList(LoadListingBytes(path))) {
        auto *row = new QTreeWidgetItem({module.Name, module.Size, module.Used, module.Rest});
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        rows << row;
    }
    ui->ListView2->addTopLevelItems(rows);
}

QList<TModuleLine> ParseModuleList(const QByteArray &Text)
{
    QList<TModuleLine> modules;
    ForEachLine(Text, [&](qsizetype Start, qsizetype Length) {
        QString line = QString::fromLocal8Bit(QByteArrayView(Text).sliced(Start, Length));
        TModuleLine module;
        CutToken(line, QLatin1Char(' '), module.Name);
        CutToken(line, QLatin1Char(' '), module.Size);
        CutToken(line, QLatin1Char(' '), module.Used);
        module.Rest = line;
        modules << std::move(module);
        return true;
    });
    return modules;
}
