// The main window's service pages: the maker's services with their state,
// their control programs and managers, and the boot and I/O managers.
#include "untConMain.h"
#include "ui_untConMain.h"

#include "vkCmdUtils.h"
#include "vkDialogs.h"
#include "vkFileUtils.h"
#include "vkFormUtils.h"
#include "vkGuard.h"
#include "vkLangUtils.h"
#include "vkPaths.h"
#include "vkSysUtils.h"

#include <exception>

namespace {

// The maker's programs and the files that tell their state.
const QString kFyr = QStringLiteral("/usr/sbin/fyr");
// The XP control program is the install check for three rows: RefreshFyrXpState and both rows of
// RefreshFyq5State test it, so without it all three show as not installed.
const QString kFyq = QStringLiteral("/usr/sbin/fyq");
const QString kKelvask = QStringLiteral("/usr/sbin/kelvask");

// The service writes its pid file shortly after its control program or
// manager returns: its state is read that long after.
constexpr int kPidFileDelayMs = 500;

// Rows without a start, stop or close button pass nullptr, so one UpdateServiceState can serve
// every row.
void SetEnabledIfPresent(QWidget *Control, bool Enabled)
{
    if (Control)
        Control->setEnabled(Enabled);
}

} // namespace

// Each click goes through ConnectClick; the handlers below catch nothing themselves, so their
// errors and rethrows end at that guard.
void TfmConMain::ConnectServicePages()
{
    ConnectClick(ui->btnFyrStart, &TfmConMain::btnFyrStartClick);
    ConnectClick(ui->btnFyrStop, &TfmConMain::btnFyrStopClick);
    ConnectClick(ui->btnFyqStart, &TfmConMain::btnFyqStartClick);
    ConnectClick(ui->btnFyqStop, &TfmConMain::btnFyqStopClick);
    ConnectClick(ui->btnKVStart, &TfmConMain::btnKVStartClick);
    ConnectClick(ui->btnKVStop, &TfmConMain::btnKVStopClick);
    ConnectClick(ui->btnFyrMan, &TfmConMain::btnFyrManClick);
    ConnectClick(ui->btnFyqMan, &TfmConMain::btnFyqManClick);
    ConnectClick(ui->btnKVMan, &TfmConMain::btnKVManClick);
    ConnectClick(ui->btnFyq5BootMgr, &TfmConMain::btnFyq5BootMgrClick);
    ConnectClick(ui->btnFyq5IOMgr, &TfmConMain::btnFyq5IOMgrClick);
    ConnectClick(ui->btnKillFyqMan, &TfmConMain::btnKillFyqManClick);
    ConnectClick(ui->btnKillFyq5BootMgr, &TfmConMain::btnKillFyq5BootMgrClick);
    ConnectClick(ui->btnKillFyq5IoMgr, &TfmConMain::btnKillFyq5IoMgrClick);
}

// ---- service pages --------------------------------------------------------------

void TfmConMain::UpdateServiceState(const QString &ExePath, const QString &PidFile, const QString &Caption,
                                    QLabel *StateLabel, QWidget *StartButton, QWidget *StopButton,
                                    QWidget *ManagerButton, QWidget *CloseButton)
{
    // When the program is missing, the pid file is never looked at: the label says not installed
    // and every button the row has is disabled.
    if (!FileExists(SysPath(ExePath))) {
        StateLabel->setText(Caption + GetLangStr(QStringLiteral("NoInst"), QStringLiteral("未安装")));
        SetEnabledIfPresent(StartButton, false);
        SetEnabledIfPresent(StopButton, false);
        SetEnabledIfPresent(ManagerButton, false);
        SetEnabledIfPresent(CloseButton, false);
        return;
    }
    // An installed program's manager and close buttons stay usable whether or not its service
    // runs.
    SetEnabledIfPresent(ManagerButton, true);
    SetEnabledIfPresent(CloseButton, true);
    // Running and stopped only ever enable: the other button keeps its state.
    if (FileExists(SysPath(PidFile))) {
        StateLabel->setText(Caption + GetLangStr(QStringLiteral("Started"), QStringLiteral("已运行")));
        SetEnabledIfPresent(StopButton, true);
    } else {
        StateLabel->setText(Caption + GetLangStr(QStringLiteral("Stopped"), QStringLiteral("已停止")));
        SetEnabledIfPresent(StartButton, true);
    }
}

void TfmConMain::RefreshFyrMeState()
{
    // The Fyr Me row has no close button, so nullptr is passed for it.
    UpdateServiceState(kFyr, QStringLiteral("/var/run/velkora/fyrsrv.pid"),
                       GetLangStr(QStringLiteral("ProdFyrme"), QStringLiteral("Fyr Me:")), ui->lbFyrState,
                       ui->btnFyrStart, ui->btnFyrStop, ui->btnFyrMan, nullptr);
}

void TfmConMain::RefreshFyrXpState()
{
    UpdateServiceState(kFyq, QStringLiteral("/var/run/velkora/fyqsrv.pid"),
                       GetLangStr(QStringLiteral("ProdFyrxp"), QStringLiteral("Fyr XP:")), ui->lbFyqState,
                       ui->btnFyqStart, ui->btnFyqStop, ui->btnFyqMan, ui->btnKillFyqMan);
}

void TfmConMain::RefreshFyq5State()
{
    // Both manager rows count as installed by the XP control program.
    UpdateServiceState(kFyq, QStringLiteral("/var/run/velkora/fyqboot.pid"),
                       GetLangStr(QStringLiteral("ProdFyqBoot"), QStringLiteral("Fyr XP 5 Boot: ")),
                       ui->lbFyq5BootState, nullptr, nullptr, ui->btnFyq5BootMgr, ui->btnKillFyq5BootMgr);
    // The second row reads its own pid file but the same install check. With null start and stop
    // buttons, the running state only changes the label, and the manager and close buttons follow
    // installation alone.
    UpdateServiceState(kFyq, QStringLiteral("/var/run/velkora/fyqio.pid"),
                       GetLangStr(QStringLiteral("ProdFyqIo"), QStringLiteral("Fyr XP 5 IO: ")),
                       ui->lbFyq5IoState, nullptr, nullptr, ui->btnFyq5IOMgr, ui->btnKillFyq5IoMgr);
}

void TfmConMain::RefreshKelvaskState()
{
    UpdateServiceState(kKelvask, QStringLiteral("/var/run/velkora/kvsrv.pid"),
                       GetLangStr(QStringLiteral("ProdKelvask"), QStringLiteral("Kelvask:")), ui->lbKVState,
                       ui->btnKVStart, ui->btnKVStop, ui->btnKVMan, nullptr);
}

// Runs "<ExePath> start" or "<ExePath> stop" under the system path, waits kPidFileDelayMs, then
// calls Refresh through the member pointer so the page reads the new pid file. For example,
// btnFyqStartClick runs kFyq with "start" and then RefreshFyrXpState. Only ECommandError is held
// back until after the refresh; any other exception from RunShell leaves at once, with no wait and
// no refresh.
void TfmConMain::ServiceCommand(const QString &ExePath, bool Start, TRefreshProc Refresh)
{
    // The guard's lifetime covers the wait and the refresh, and it ends on the rethrow as well.
    const TCursorGuard hourglass;
    // A control program past its limit still runs: its error is shown, and
    // the state is read all the same.
    std::exception_ptr late;
    try {
        RunShell(TCommandLine(SysPath(ExePath), {Start ? QStringLiteral("start") : QStringLiteral("stop")}));
    } catch (const ECommandError &) {
        late = std::current_exception();
    }
    // The wait comes after a failed command too, so the label shows what the service did even when
    // its control program ran late.
    WaitWithoutInput(kPidFileDelayMs);
    (this->*Refresh)();
    if (late)
        std::rethrow_exception(late);
}

// Nothing is caught here: a RunShell error skips the wait and the refresh, so the page keeps its
// earlier state.
void TfmConMain::RunManager(const QString &ExePath, TRefreshProc Refresh)
{
    const TCursorGuard hourglass;
    // The manager is a program the administrator works in: waited for as long as it runs.
    RunShell(TCommandLine(SysPath(ExePath)), kNoTimeLimit);
    // The manager may have started or stopped the service, so the state is read again after it
    // returns.
    WaitWithoutInput(kPidFileDelayMs);
    (this->*Refresh)();
}

// Only a Yes runs the command. The page's state labels are not refreshed afterwards.
void TfmConMain::CloseManager(const QString &Question, const TCommandLine &Command)
{
    if (MessageDlg(Question, TMsgDlgType::Warning, mbYes | mbNo, this) == mrYes)
        RunShell(Command);
}

// Each start or stop button pairs the control program that UpdateServiceState checks with the
// refresh of that same row.
void TfmConMain::btnFyrStartClick() { ServiceCommand(kFyr, true, &TfmConMain::RefreshFyrMeState); }
void TfmConMain::btnFyrStopClick() { ServiceCommand(kFyr, false, &TfmConMain::RefreshFyrMeState); }
void TfmConMain::btnFyqStartClick() { ServiceCommand(kFyq, true, &TfmConMain::RefreshFyrXpState); }
void TfmConMain::btnFyqStopClick() { ServiceCommand(kFyq, false, &TfmConMain::RefreshFyrXpState); }
void TfmConMain::btnKVStartClick() { ServiceCommand(kKelvask, true, &TfmConMain::RefreshKelvaskState); }
void TfmConMain::btnKVStopClick() { ServiceCommand(kKelvask, false, &TfmConMain::RefreshKelvaskState); }

void TfmConMain::btnFyrManClick()
{
    // The manager programs are separate executables from the control programs that decide whether
    // the row counts as installed.
    RunManager(QStringLiteral("/usr/sbin/fyrman"), &TfmConMain::RefreshFyrMeState);
}

void TfmConMain::btnFyqManClick()
{
    RunManager(QStringLiteral("/usr/sbin/fyqman"), &TfmConMain::RefreshFyrXpState);
}

void TfmConMain::btnKVManClick()
{
    RunManager(QStringLiteral("/usr/sbin/kvman"), &TfmConMain::RefreshKelvaskState);
}

// The boot and I/O managers both refresh RefreshFyq5State, so both rows are read again after
// either one closes.
void TfmConMain::btnFyq5BootMgrClick()
{
    RunManager(QStringLiteral("/usr/sbin/fyqbootmgr"), &TfmConMain::RefreshFyq5State);
}

void TfmConMain::btnFyq5IOMgrClick()
{
    RunManager(QStringLiteral("/usr/sbin/fyqiomgr"), &TfmConMain::RefreshFyq5State);
}

void TfmConMain::btnKillFyqManClick()
{
    // The name given to killall differs from the manager path that RunManager starts.
    CloseManager(QStringLiteral("Do you confirm to close Manager?"),
                 TCommandLine(QStringLiteral("killall"), {QStringLiteral("fyqman.exe")}));
}

void TfmConMain::btnKillFyq5BootMgrClick()
{
    CloseManager(QStringLiteral("Do you confirm to close Boot Manager?"),
                 TCommandLine(QStringLiteral("killall"), {QStringLiteral("fyqbootmgr.exe")}));
}

void TfmConMain::btnKillFyq5IoMgrClick()
{
    CloseManager(QStringLiteral("Do you confirm to close I/O Manager?"),
                 TCommandLine(QStringLiteral("killall"), {QStringLiteral("fyqiomgr.exe")}));
}
