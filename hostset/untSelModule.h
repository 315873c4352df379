#pragma once
// The driver chooser: a modal list of the kernel modules on offer, each
// with its description from modinfo.ini in the program directory.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>
#include <unordered_map>

namespace Ui {
class TfmSelModule;
}

class TfmSelModule : public QDialog {
    Q_OBJECT
public:
    explicit TfmSelModule(QWidget *Owner = nullptr);
    ~TfmSelModule() override;

private Q_SLOTS:
    void lbModulesChange();
    void btnOKClick();
    void lbModulesDblClick();

private:
    void FormCreate();

    const std::unique_ptr<Ui::TfmSelModule> ui;

    // They fill the list and read the choice.
    friend bool SelectModule(const QStringList &List, QString &Name);
    friend void FillModuleList(TfmSelModule *Dialog, const QStringList &List);
};

// Runs the chooser over List (modally, through ExecDialog); true when it
// ends with OK, Name then holding the chosen module.
bool SelectModule(const QStringList &List, QString &Name);
// Fills the chooser's list: one row per name of List, in List's order, with
// its description.
void FillModuleList(TfmSelModule *Dialog, const QStringList &List);
// The descriptions of modinfo.ini's lines, gathered in one pass so that a
// long list of modules costs one look-up each. A module's description is
// the text after the first "=" of the first line whose text before it is
// the module's name, letters compared without regard to case (as the
// case-blind text comparison does), blanks counting.
class TModuleInfo {
public:
    explicit TModuleInfo(const QStringList &InfoLines);
    QString Description(const QString &Module) const;

private:
    // Names hashed and compared as they fold, character by character: a
    // look-up makes no folded copy of the module's name.
    struct TFoldedHash {
        size_t operator()(const QString &Name) const;
    };
    struct TFoldedEqual {
        bool operator()(const QString &A, const QString &B) const;
    };
    std::unordered_map<QString, QString, TFoldedHash, TFoldedEqual> FByName;
};
