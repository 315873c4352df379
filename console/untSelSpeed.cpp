/*
 * The speed dialog lists link speeds and, on OK, stores the chosen entry's rate in MaxRate and its
 * text in SpeedLabel. Construction preselects kDefaultSpeed through FormCreate, and clicking the
 * list enables OK only while a row is selected. OK accepts only when btnOKClick returned normally,
 * so a rejected selection leaves the dialog open and both globals untouched. SelectSpeed runs it
 * modally and returns true when OK ended it.
 */
#include "untSelSpeed.h"
#include "ui_untSelSpeed.h"

#include "untConColours.h"
#include "untNetFlux.h"
#include "vkDialogs.h"
#include "vkErrors.h"
#include "vkFormUtils.h"
#include "vkGuard.h"

#include <QApplication>
#include <QPalette>
#include <QScreen>

#include <memory>

TfmSelSpeed::TfmSelSpeed(QWidget *Owner) : QDialog(Owner), ui(std::make_unique<Ui::TfmSelSpeed>())
{
    ui->setupUi(this);

    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(kWindowFace));
    pal.setColor(QPalette::Button, QColor(kWindowFace));
    setPalette(pal);
    setAutoFillBackground(true);
    if (QScreen *s = screen())
        move(s->geometry().center() - QPoint(width() / 2, height() / 2));

    ConnectListClick(ui->ListBox1, Guard(this, &TfmSelSpeed::ListBox1Click));
    // The OK button ends the dialog only once its choice has been applied.
    connect(ui->btnOK, &QPushButton::clicked, this, [this] {
        bool applied = false;
        RunGuarded(this, [&] {
            btnOKClick();
            applied = true;
        });
        if (applied)
            accept();
    });
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    ui->ListBox1->setFocus();
    RunGuarded(this, [this] { FormCreate(); });
}

TfmSelSpeed::~TfmSelSpeed() = default;

void TfmSelSpeed::FormCreate()
{
    ui->ListBox1->setCurrentRow(kDefaultSpeed);
}

void TfmSelSpeed::ListBox1Click()
{
    ui->btnOK->setEnabled(ListItemIndex(ui->ListBox1) >= 0);
}

void TfmSelSpeed::btnOKClick()
{
    const int i = ListItemIndex(ui->ListBox1);
    // The index is checked against kSpeedRates, not the list's row count, so a row beyond the
    // table throws instead of reading past it.
    if (i < 0 || i >= int(std::size(kSpeedRates)))
        throw Exception(QStringLiteral("error selection"));
    MaxRate = kSpeedRates[i];
    // The caption later shows this row's own text.
    SpeedLabel = ui->ListBox1->item(i)->text();
}

bool SelectSpeed()
{
    const auto dialog = std::make_unique<TfmSelSpeed>();
    return ExecDialog(dialog.get()) == QDialog::Accepted;
}
