// The main window's network and bonding pages: the interfaces with their
// addresses and state, and the bond the bonding script sets up from bond.conf.
#include "untConMain.h"
#include "ui_untConMain.h"

#include "untConMainItems.h"
#include "untMsg.h"
#include "vkCmdUtils.h"
#include "vkDialogs.h"
#include "vkErrors.h"
#include "vkFileUtils.h"
#include "vkGuard.h"
#include "vkLangUtils.h"
#include "vkPaths.h"
#include "vkSysUtils.h"
#include "vkSystem.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <exception>

namespace {

const QString kBondScript = QStringLiteral("/usr/sbin/bond");
const QString kBondConf = QStringLiteral("/etc/velkora/bond.conf");

QString DottedQuad(uint32_t NetOrder)
{
    in_addr a{};
    a.s_addr = NetOrder;
    return QString::fromLatin1(inet_ntoa(a));
}

} // namespace

void TfmConMain::ConnectNetworkPages()
{
    ConnectListClick(ui->lbNicList, Guard(this, &TfmConMain::lbNicListClick));
    ConnectClick(ui->btnNicDetail, &TfmConMain::btnNicDetailClick);
    ConnectClick(ui->chkEnableBound, &TfmConMain::chkEnableBoundClick);
    ConnectClick(ui->btnSetBound, &TfmConMain::btnSetBoundClick);
}

// ---- network page -------------------------------------------------------------

void TfmConMain::RefreshNicList()
{
    ui->edtIP->clear();
    ui->edtMask->clear();
    ui->lbNicStatus->clear();
    ui->clbNIC->clear();
    ui->lbNicList->clear();

    if (!FNICs)
        FNICs = std::make_unique<TNICs>();
    FNICs->Refresh();
    for (int i = 0; i < FNICs->Count(); ++i) {
        TNIC *nic = FNICs->Items(i);
        if (!nic || nic->IsLoopback)
            continue;
        auto *entry = new QListWidgetItem(nic->Name, ui->lbNicList);
        SetItemObject(entry, nic);
        auto *member = new QListWidgetItem(nic->Name, ui->clbNIC);
        member->setFlags(member->flags() | Qt::ItemIsUserCheckable);
        member->setCheckState(Qt::Unchecked);
    }
    if (ui->lbNicList->count() > 0) {
        ui->lbNicList->setCurrentRow(0);
        lbNicListClick();
    }
}

void TfmConMain::ShowNicInfo(const TNIC *Nic)
{
    ui->edtIP->setText(DottedQuad(Nic->Addr));
    ui->edtMask->setText(DottedQuad(Nic->Mask));
    ui->lbNicStatus->clear();
    ui->lbNicStatus->addItem(Nic->IsUp ? GetLangStr(QStringLiteral("Enabled"), QStringLiteral("已启用"))
                                       : GetLangStr(QStringLiteral("Disabled"), QStringLiteral("已禁用")));
    ui->lbNicStatus->addItem(Nic->IsRunning
                                 ? GetLangStr(QStringLiteral("Connected"), QStringLiteral("已连接"))
                                 : GetLangStr(QStringLiteral("DisConnected"), QStringLiteral("已断开")));
    if (Nic->IsMaster)
        ui->lbNicStatus->addItem(GetLangStr(QStringLiteral("PriBind"), QStringLiteral("绑定：主设备")));
    if (Nic->IsSlave)
        ui->lbNicStatus->addItem(GetLangStr(QStringLiteral("SlaBind"), QStringLiteral("绑定：从设备")));
}

void TfmConMain::lbNicListClick()
{
    const int i = ListItemIndex(ui->lbNicList);
    const TNIC *nic = i >= 0 ? ItemObject<TNIC>(ui->lbNicList->item(i)) : nullptr;
    if (nic) {
        ShowNicInfo(nic);
    } else {
        ui->edtIP->clear();
        ui->edtMask->clear();
        ui->lbNicStatus->clear();
    }
}

void TfmConMain::btnNicDetailClick()
{
    const int i = ListItemIndex(ui->lbNicList);
    if (i < 0 || i >= ui->lbNicList->count())
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(i));
    QStringList lines;
    // The kernel lets an interface name hold shell characters (";", "$",
    // quotes): the name goes into the line as one word. A driver that hangs
    // costs the time limit, after which its error is shown instead.
    ReadCmdOutput(TCommandLine(QStringLiteral("ethtool"), {ui->lbNicList->item(i)->text()}).Syntax("2> /dev/null"),
                  lines);
    ShowMessageWindow(lines);
}

// ---- bonding page -------------------------------------------------------------

void TfmConMain::RestoreBonding()
{
    TBondInfo bond;
    bool on = false;
    // A file that exists but cannot be read leaves the page as no file
    // would, and its error is shown once the page is in that state.
    std::exception_ptr unread;
    try {
        on = ReadBondConfig(bond, &FBondMark);
    } catch (...) {
        unread = std::current_exception();
    }
    ui->chkEnableBound->setChecked(on);
    // Shown again after another program changed the file: no tick of the
    // page's own edits stays.
    for (int i = 0; i < ui->clbNIC->count(); ++i)
        ui->clbNIC->item(i)->setCheckState(Qt::Unchecked);
    if (on) {
        ui->edBondIP->setText(bond.IP);
        ui->edBondMask->setText(bond.Mask);
        ui->edBondGateway->setText(bond.Gateway);
        // Members by whole name: eth1 is no member of "eth10 eth11".
        const QStringList members = bond.Slaves.split(QRegularExpression(QStringLiteral("[ \\t]+")),
                                                      Qt::SkipEmptyParts);
        for (int i = 0; i < ui->clbNIC->count(); ++i) {
            QListWidgetItem *member = ui->clbNIC->item(i);
            if (members.contains(member->text()))
                member->setCheckState(Qt::Checked);
        }
    } else {
        ui->edBondIP->clear();
        ui->edBondMask->clear();
        ui->edBondGateway->clear();
    }
    chkEnableBoundClick();
    ui->btnSetBound->setEnabled(false);
    if (unread)
        std::rethrow_exception(unread);
}

void TfmConMain::ChangeBondFile(const std::function<void()> &Change)
{
    try {
        Change();
    } catch (const EFileChanged &e) {
        // Another program's bonding file wins over the page: the page shows
        // it as it now is, and nothing runs.
        QString message = e.Message() + QStringLiteral(" The page shows it again.");
        try {
            RestoreBonding();
        } catch (const Exception &unread) {
            message += QLatin1Char('\n') + unread.Message();
        }
        throw Exception(message);
    } catch (const EFOpenError &) {   // unread at start and still: the console's form
        throw EFOpenError(QStringLiteral("Cannot open file %1").arg(SysPath(kBondConf)));
    }
}

void TfmConMain::chkEnableBoundClick()
{
    const bool on = ui->chkEnableBound->isChecked();
    const auto controls = ui->GrpBoundSetting->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *control : controls) {
        if (control != ui->chkEnableBound)
            control->setEnabled(on);
    }
    ui->btnSetBound->setEnabled(true);
}

void TfmConMain::btnSetBoundClick()
{
    if (!ui->chkEnableBound->isChecked()) {
        if (MessageDlg(QStringLiteral("Confirm to Cancel Bounding?"), TMsgDlgType::Warning, mbYes | mbNo, this)
            == mrYes) {
            // Left in place, the file brings bonding back at the next boot:
            // only a file that is already gone counts as deleted.
            ChangeBondFile([this] { DeleteMarked(SysPath(kBondConf), FBondMark); });
            ui->btnSetBound->setEnabled(false);
        }
        return;
    }

    CheckNotEmpty(ui->edBondIP->text(), QStringLiteral("Ip Address is empty!"));
    CheckNotEmpty(ui->edBondMask->text(), QStringLiteral("Mask is empty!"));
    QString slaves;
    for (int i = 0; i < ui->clbNIC->count(); ++i) {
        const QListWidgetItem *member = ui->clbNIC->item(i);
        if (member->checkState() == Qt::Checked)
            slaves += member->text() + QLatin1Char(' ');
    }
    if (slaves.isEmpty())
        throw Exception(QStringLiteral("NO NIC adapter selected!"));

    TBondInfo bond;
    bond.Device = QStringLiteral("bond0");
    bond.Slaves = TrimCtl(slaves);
    bond.IP = ui->edBondIP->text();
    bond.Mask = ui->edBondMask->text();
    bond.Gateway = ui->edBondGateway->text();
    ChangeBondFile([&] { WriteBondConfig(bond, &FBondMark); });
    const QString script = SysPath(kBondScript) + QStringLiteral(" start");
    const int status = RunShell(TCommandLine(SysPath(kBondScript), {QStringLiteral("start")}));
    // A script that failed leaves Apply enabled for another try; the file
    // stays written, and the message says so.
    if (status != 0)
        throw Exception(QStringLiteral("Bonding script %1 failed (%2); file %3 has been written.")
                            .arg(script, ShellStatusText(status), SysPath(kBondConf)));
    ui->btnSetBound->setEnabled(false);
}
