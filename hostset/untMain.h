#pragma once
// The configuration tool's main window: the drivers tab (the boot-time
// driver list in /etc/velkora/modules.conf) and the disks tab (disk tree,
// partitioning, software arrays, XFS format and mounts).
#include "vkLineFile.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

namespace Ui {
class TfmMain;
}
class QListWidgetItem;
class QTreeWidgetItem;

class TfmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfmMain(QWidget *Owner = nullptr);
    ~TfmMain() override;

    // Working lists, filled by FormCreate. The two module lists are sorted
    // ignoring case and hold each name once, whatever its case.
    QStringList NetModules;
    QStringList ScsiModules;
    QStringList MtabLines;   // the mount table as last read, in file order

    // "/lib/modules/<release>"; the release part is empty when uname fails.
    static QString GetModulesDir();
    // Adds to List every non-directory name below Dir, without its last
    // extension. A symbolic link to a directory is neither followed nor
    // listed; a link to anything else is listed by its own name.
    static void ScanModules(const QString &Dir, QStringList &List);

    // Fills the driver list from modules.conf and notes what it came from. A
    // read that fails in any way leaves the list empty and guarded, and raises.
    void LoadModules();

    // Mount table and disk tree (untMainDisks.cpp). A node's text is its
    // device path; a node is mounted when it has more than two sub-items
    // (columns after the first).
    // ReadMtab: MtabLines from /etc/mtab (ParseMountTable), none when it is
    // missing; the open error when it cannot be read, which leaves the
    // tree empty.
    void ReadMtab();
    // The first line of MtabLines whose device is Dev, else the first whose
    // device is the target of Dev when Dev is a symbolic link (one level).
    bool FindMount(const QString &Dev, QString &MountPoint, QString &FsType) const;
    void RefreshDiskTree();
    // Raises "Internal Error: D001" for a node below the partition level.
    bool DiskHasMountedPart(const QTreeWidgetItem *Node) const;
    // The allocation group size mkfs.xfs is given for Dev.
    QString GetAgSize(const QString &Dev) const;

private Q_SLOTS:
    // ---- drivers tab
    void btnModuleAddClick();
    void menuNICClick();
    void menuDiskClick();
    void btnModuleEditClick();
    void lbModulesDblClick();
    void btnModuleDelClick();
    void btnModuleInsertClick();
    void lbModulesClick();
    void btnModuleUpClick();
    void btnModuleDownClick();

    // ---- disks tab (untMainDisks.cpp)
    void tvDevChange();
    void btnDiskRefreshClick();
    // Partitioning
    void btnDiskPartClick();
    void miPartDataClick();
    void miPartMdClick();
    // Software arrays
    void btnAddDevClick();
    void tvDevDblClick();
    void btnRmDevClick();
    void lbDevDblClick();
    void cmbMdListChange();
    void btnMdCreateClick();
    void btnMdDeleteClick();
    void btnMdViewClick();
    // XFS format and mounts
    void btnFormatDeviceClick();
    void btnMountClick();
    void btnUmountClick();

private:
    const std::unique_ptr<Ui::TfmMain> ui;

    // ---- start-up
    void FormCreate();
    void ConnectHandlers();

    // ---- drivers tab
    bool ModuleListed(const QString &Name) const;
    void AddModule(const QStringList &Offered);
    // Writes the list over modules.conf, but only over the bytes it came
    // from: a file another program changed meanwhile is left as it is, the
    // list is read again, and an error says so.
    void SaveModules();
    // Why modules.conf, which exists, could not be read into the list; empty
    // when the list is the file's. The list then did not come from the file
    // and must never be written over it: every change raises the error
    // again instead (CheckModulesRead).
    QString FModulesUnread;
    void CheckModulesRead() const;
    // What the list was read from, or last saved as: the file's bytes, or
    // its absence.
    TFileMark FModulesMark;
    // The line's bytes: as read from the file unless it was edited.
    static QByteArray ModuleLineBytes(const QListWidgetItem *Item);

    // ==== disks tab (untMainDisks.cpp) =======================================
    // Wires the tab's signals; called once by the constructor.
    void ConnectDisksTab();
    QTreeWidgetItem *SelectedNode() const;
    void PartitionDisk(const QString &PartType);
    void SetPartitionType(const QString &PartType);
    // A disk node: one partition of the type over it; a partition node: its new type.
    void PartitionSelected(const QString &PartType);
    void ApplyMdCreateRule();
    void GetMdMembers(int &Members) const;
    // MtabLines indexed by device: each device's first line. Rebuilt when
    // MtabLines is no longer the list it was built from.
    int MtabLineOf(const QString &Dev) const;
    mutable QStringList FMtabIndexed;
    mutable QHash<QString, int> FMtabIndex;
    // While a rebuild looks its nodes up: the links directly in /dev, from
    // one listing, so that a device that is no link needs no call of its own.
    void ListDevLinks();
    bool FDevLinksKnown = false;
    QSet<QString> FDevLinks;
};

// The one main window of the tool.
extern TfmMain *fmMain;

// The one parser of the mount table: an entry for every line, cut at a
// zero byte, with trailing blanks and control characters removed.
QStringList ParseMountTable(const QByteArray &Text);
