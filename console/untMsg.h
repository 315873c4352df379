#pragma once
// The console's message window: a read-only text view of a list of lines,
// shown modally. Its texts are built in and never translated.
#include <QDialog>
#include <QStringList>
#include <memory>

namespace Ui {
class TfmMsg;
}

class TfmMsg : public QDialog {
    Q_OBJECT
public:
    explicit TfmMsg(QWidget *parent = nullptr);
    ~TfmMsg() override;

    // Shows Lines, one a line.
    void SetLines(const QStringList &Lines);

private:
    std::unique_ptr<Ui::TfmMsg> ui;
};

// Shows a copy of Lines in a new message window, centred over the main
// window, and returns once the window has been closed; the window is freed.
// The window runs through the dialog seam (ExecDialog).
void ShowMessageWindow(const QStringList &Lines);
