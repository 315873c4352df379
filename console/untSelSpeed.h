#pragma once
// The speed dialog: asks for the link speed that fills a traffic graph's
// full height. Its texts are built in and never translated.
#include <QDialog>
#include <memory>

namespace Ui {
class TfmSelSpeed;
}

class TfmSelSpeed : public QDialog {
    Q_OBJECT
public:
    explicit TfmSelSpeed(QWidget *Owner = nullptr);
    ~TfmSelSpeed() override;

private Q_SLOTS:
    void FormCreate();
    void ListBox1Click();
    // Sets MaxRate and SpeedLabel from the selected entry; "error selection"
    // when none is selected.
    void btnOKClick();

private:
    std::unique_ptr<Ui::TfmSelSpeed> ui;
};

// Runs the speed dialog modally through the dialog seam (ExecDialog); true
// when it ended with OK.
bool SelectSpeed();
