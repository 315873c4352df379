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
class QAbstractButton;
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

    // Steps the pages run on their own, reachable for the tests, benchmarks
    // and fuzz targets that feed them what no widget can.
    void ShowNicInfo(const TNIC *Nic);
    // The interface list the window holds; empty before FormCreate and after closing.
    TNICs *NICs() const { return FNICs.get(); }
    void RefreshFyrMeState();
    void LoadPciTree();
    // Fills the device tree from lspci's output.
    void FillPciTree(QByteArrayView Output);
    void LoadModuleList();

protected:
    void closeEvent(QCloseEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;

private Q_SLOTS:
    // ---- navigation
    void listboxFuncClick();
    void btnOKClick();

    // ---- network and bonding pages
    void lbNicListClick();
    void btnNicDetailClick();
    void chkEnableBoundClick();
    void btnSetBoundClick();

    // ---- disk page
    void lbDiskListClick();

    // ---- service pages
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

private:
    // ---- start-up and navigation (untConMain.cpp)
    void ConnectHandlers();
    // Runs Handler behind the guard at every click of Button.
    void ConnectClick(QAbstractButton *Button, void (TfmConMain::*Handler)());
    void FillDebugNote();
    void FormCreate();
    bool IsPageEnabled(const QString &PageName) const;
    void listboxFuncDrawItem(QPainter *Canvas, int Index, const QRect &Rect, unsigned State,
                             bool &Handled);
    void FormClose();

    // ---- network and bonding pages (untConMainNetwork.cpp)
    void ConnectNetworkPages();
    void RefreshNicList();
    void RestoreBonding();
    // Runs a change of bond.conf; when another program changed the file
    // since the page read it, the page shows the file again and the change
    // ends with "The file "<path>" was changed by another program. The
    // page shows it again."
    void ChangeBondFile(const std::function<void()> &Change);

    // ---- disk page (untConMain.cpp)
    void LoadDiskList();
    void ShowPartitions(const TDiskItem *Disk);

    // ---- service pages (untConMainServices.cpp)
    using TRefreshProc = void (TfmConMain::*)();
    void ConnectServicePages();
    void UpdateServiceState(const QString &ExePath, const QString &PidFile, const QString &Caption,
                            QLabel *StateLabel, QWidget *StartButton, QWidget *StopButton,
                            QWidget *ManagerButton, QWidget *CloseButton);
    void RefreshFyrXpState();
    void RefreshFyq5State();
    void RefreshKelvaskState();
    void ServiceCommand(const QString &ExePath, bool Start, TRefreshProc Refresh);
    void RunManager(const QString &ExePath, TRefreshProc Refresh);
    void CloseManager(const QString &Question, const TCommandLine &Command);

    // ---- traffic monitor, install, remote debug and system pages (untConMainSystem.cpp)
    void ConnectSystemPages();

    std::unique_ptr<Ui::TfmConMain> ui;
    // The install page's file dialog (a component without a widget).
    TOpenDialog OpenDialog1;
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
