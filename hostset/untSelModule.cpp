/*
 * Runs the driver chooser, a modal list of module names with descriptions. The constructor fixes
 * the frame and column widths, allows one selected row, and connects OK, Cancel, selection changes
 * and double-clicks to their handlers. FillModuleList reads modinfo.ini into a TModuleInfo and
 * adds one row per name. SelectModule creates the dialog, fills it, runs it modally and then reads
 * the selected row's first column, so filling must come before ExecDialog.
 */
#include "untSelModule.h"
#include "ui_untSelModule.h"

#include "untRunCmd.h"
#include "vkFileUtils.h"
#include "vkFormUtils.h"
#include "vkGuard.h"
#include "vkLangUtils.h"
#include "vkDialogs.h"
#include "vkLineFile.h"
#include "vkPaths.h"
#include "vkSysUtils.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include <memory>

namespace {
// The list's columns: the module's name, then its description.
constexpr int kNameWidth = 180;
constexpr int kDescriptionWidth = 400;
} // namespace

TfmSelModule::TfmSelModule(QWidget *Owner) : QDialog(Owner), ui(std::make_unique<Ui::TfmSelModule>())
{
    ui->setupUi(this);

    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ApplyAnchors(this);
    ui->btnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    ui->btnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    QHeaderView *header = ui->lbModules->header();
    header->resizeSection(0, kNameWidth);
    header->resizeSection(1, kDescriptionWidth);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    ui->lbModules->setSelectionMode(QAbstractItemView::SingleSelection);

    connect(ui->btnOK, &QPushButton::clicked, this, Guard(this, &TfmSelModule::btnOKClick));
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->lbModules, &QTreeWidget::itemSelectionChanged, this,
            Guard(this, &TfmSelModule::lbModulesChange));
    connect(ui->lbModules, &QTreeWidget::itemDoubleClicked, this,
            Guard(this, &TfmSelModule::lbModulesDblClick));

    TranslateForm(this);
    ui->btnOK->setFocus();
    // The list is still empty here, so this leaves OK disabled until a row is selected.
    RunGuarded(this, [this] { FormCreate(); });
}

TfmSelModule::~TfmSelModule() = default;

// OK is there exactly when a row is chosen.
void TfmSelModule::FormCreate() { lbModulesChange(); }

void TfmSelModule::lbModulesChange()
{
    ui->btnOK->setEnabled(!ui->lbModules->selectedItems().isEmpty());
}

void TfmSelModule::btnOKClick()
{
    // Checked again because the handler can also run while OK is disabled, for example from a
    // double-click with no row selected; then nothing happens.
    if (!ui->lbModules->selectedItems().isEmpty())
        accept();
}

void TfmSelModule::lbModulesDblClick() { btnOKClick(); }

size_t TModuleInfo::TFoldedHash::operator()(const QString &Name) const
{
    // Each character case-folded on its own, as the case-blind text
    // comparison folds them: names equal ignoring case hash alike.
    size_t h = 0;
    // A surrogate pair is joined into one code point before folding, so characters outside the BMP
    // fold as a whole; a lone surrogate is hashed as it stands.
    for (qsizetype i = 0; i < Name.size(); ++i) {
        char32_t c = Name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < Name.size() && Name[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), Name[++i].unicode());
        // Example: "E1000" and "e1000" fold the same way, so they give the same h.
        h = h * 31 + QChar::toCaseFolded(c);
    }
    return h;
}

bool TModuleInfo::TFoldedEqual::operator()(const QString &A, const QString &B) const
{
    // Must agree with TFoldedHash: any two names that compare equal here have to hash alike, or
    // look-ups would miss.
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

TModuleInfo::TModuleInfo(const QStringList &InfoLines)
{
    FByName.reserve(size_t(InfoLines.size()));
    for (const QString &line : InfoLines) {
        // Lines without "=" are skipped. The key is everything before the first "=", blanks
        // included: "a=b=c" gives key "a" and description "b=c", and "e1000 =x" gives key "e1000
        // ".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0)
            FByName.emplace(line.left(eq), line.mid(eq + 1));   // the first line of a name stays
    }
}

QString TModuleInfo::Description(const QString &Module) const
{
    const auto found = FByName.find(Module);
    // An unknown module gets an empty description, which leaves its second column blank.
    return found == FByName.end() ? QString() : found->second;
}

void FillModuleList(TfmSelModule *Dialog, const QStringList &List)
{
    // Clearing first means a second fill does not add its rows after the old ones.
    Dialog->ui->lbModules->clear();
    // The descriptions only decorate the list: a file that cannot be read
    // shows its error as the chooser is about to open, and the chooser then
    // offers the modules without descriptions.
    const QString info = GetAppDir() + QStringLiteral("modinfo.ini");
    QStringList infoLines;
    RunGuarded(Dialog, [&] {
        if (FileExists(info))
            infoLines = LoadTextLines(info);
    });
    // With no readable file, infoLines is empty and every description comes out empty.
    const TModuleInfo descriptions(infoLines);
    QList<QTreeWidgetItem *> rows;
    rows.reserve(List.size());
    for (const QString &name : List)
        rows << new QTreeWidgetItem(QStringList{name, descriptions.Description(name)});
    Dialog->ui->lbModules->addTopLevelItems(rows);
}

bool SelectModule(const QStringList &List, QString &Name)
{
    // Freed on every way out.
    std::unique_ptr<TfmSelModule> dialog(new TfmSelModule(ToolOwnerWindow()));
    FillModuleList(dialog.get(), List);
    const bool ok = ExecDialog(dialog.get()) == QDialog::Accepted;
    // The selection is read whatever the result, so Name also changes after Cancel if a row was
    // selected.
    const QList<QTreeWidgetItem *> chosen = dialog->ui->lbModules->selectedItems();
    if (!chosen.isEmpty())
        Name = chosen.first()->text(0);
    return ok;
}
