#pragma once
// The console's main window: a navigation list of pages on the left and the
// chosen page on the right (network, bonding, disks, devices, drivers,
// install, remote debug, services, boot and I/O managers, system).
#include "vkCmdUtils.h"
#include "vkFormUtils.h"
#include "vkLineFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TfmConMain;
}
class QLabel;
class QPainter;
class TDiskItem;
class TNIC;
class TNICs;

class TfmConMain : public QWidget {
    Q_OBJECT
public:
    explicit TfmConMain(QWidget *Owner = nullptr);
    ~TfmConMain() override;

    // The window definition's components, reachable by name as the
    // runtime's published components are.
    Ui::TfmConMain *const ui;
    // The install page's file dialog (a component without a widget).
    TOpenDialog OpenDialog1;

    // ---- start-up and navigation
    void FillDebugNote();
    void FormCreate();
    bool IsPageEnabled(const QString &PageName) const;
    void listboxFuncDrawItem(QPainter *Canvas, int Index, const QRect &Rect, unsigned State,
                             bool &Handled);
    void listboxFuncClick();
    void btnOKClick();
    void FormClose();

    // ---- network and bonding pages
    void RefreshNicList();
    void ShowNicInfo(const TNIC *Nic);
    void lbNicListClick();
    void btnNicDetailClick();
    void RestoreBonding();
    void chkEnableBoundClick();
    void btnSetBoundClick();
    // Runs a change of bond.conf; when another program changed the file
    // since the page read it, the page shows the file again and the change
    // ends with "The file "<path>" was changed by another program. The
    // page shows it again."
    void ChangeBondFile(const std::function<void()> &Change);
    // The window's own interface list; empty before FormCreate and after closing.
    TNICs *NICs() const { return FNICs.get(); }

    // ---- disk, device and module pages
    void LoadDiskList();
    void lbDiskListClick();
    void ShowPartitions(const TDiskItem *Disk);
    void LoadPciTree();
    // Fills the device tree from lspci's output.
    void FillPciTree(QByteArrayView Output);
    void LoadModuleList();

    // ---- service pages
    using TRefreshProc = void (TfmConMain::*)();
    void UpdateServiceState(const QString &ExePath, const QString &PidFile, const QString &Caption,
                            QLabel *StateLabel, QWidget *StartButton, QWidget *StopButton,
                            QWidget *ManagerButton, QWidget *CloseButton);
    void RefreshFyrMeState();
    void RefreshFyrXpState();
    void RefreshFyq5State();
    void RefreshKelvaskState();
    void ServiceCommand(const QString &ExePath, bool Start, TRefreshProc Refresh);
    void RunManager(const QString &ExePath, TRefreshProc Refresh);
    void CloseManager(const QString &Question, const TCommandLine &Command);

    void btnFyrStartClick();
    void btnFyrStopClick();
    void btnFyqStartClick();
    void btnFyqStopClick();
    void btnKVStartClick();
    void btnKVStopClick();
    void btnFyrManClick();
    void btnFyqManClick();
    void btnKVManClick();
    void btnFyq5BootMgrClick();
    void btnFyq5IOMgrClick();
    void btnKillFyqManClick();
    void btnKillFyq5BootMgrClick();
    void btnKillFyq5IoMgrClick();

    // ---- traffic monitor, install, remote debug and system pages
    void btnNicMonClick();
    void SpeedButton1Click();
    void Edit3Change();
    void btnInstClick();
    void btnRdebugClick();
    void chgAmdinPassClick();
    void chgRemotePassClick();
    void btnShutDownClick();
    void btnRebootClick();

protected:
    void closeEvent(QCloseEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;

private:
    void ConnectHandlers();
    void ConnectSystemPages();

    std::unique_ptr<TNICs> FNICs;
    // What the bonding page was filled from: Apply and Cancel change
    // bond.conf only while it still holds that.
    TFileMark FBondMark;
    // The device listing, started before the window is built so that it runs
    // meanwhile; the first LoadPciTree reads it.
    std::unique_ptr<TCmdOutputAhead> FPciListing;
};

// The one main window of the console.
extern TfmConMain *fmConMain;

// One line of /proc/modules as the module page shows it: the first three
// blank-separated fields (name, size, use count) and the rest of the line.
struct TModuleLine {
    QString Name, Size, Used, Rest;
};
// The one parser of the module list: a row for every line of Text.
QList<TModuleLine> ParseModuleList(const QByteArray &Text);

// Ends the traffic monitor, when there is one (with the console's main window).
void DestroyNicMonitor();
