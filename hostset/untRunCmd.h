#pragma once
// The command window: every system command of the configuration tool runs
// here. The window shows the command's standard and error output merged,
// line by line as it arrives, then the raw wait status; the output can be
// saved and its font changed. It stays responsive while a command is silent;
// closed while its command runs, it asks, then ends the command.
#include <QDialog>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <memory>

#include "vkCmdUtils.h"

namespace Ui {
class TfmRunCmd;
}
class QTimer;

// How a command window stops its command (PipeRun).
struct TPipeRunControl {
    std::function<void()> Stop;
    bool Stopped = false;
};

class TfmRunCmd : public QDialog {
    Q_OBJECT
public:
    explicit TfmRunCmd(QWidget *Owner = nullptr);
    ~TfmRunCmd() override;

    // The full command line: the caller's text followed by " 2>&1".
    QString Command;

    // Adds a line, its trailing blanks and control characters removed; lines
    // reach the memo together when the event loop next runs, or at
    // FlushOutput.
    void AddOutputLine(const QString &Line);
    void FlushOutput();

    // True once the command has ended (and the status line is shown).
    bool Ended() const { return FEnded; }
    // True when the command was stopped because the window was closed.
    bool Stopped() const { return FControl.Stopped; }
    // The memo's line in place of the lines dropped from the middle.
    static QString DroppedLinesText(qint64 Count);
    // The question asked when the window is closed while its command runs.
    static QString StopQuestionText();
    // The command's raw wait status once it has ended; -1 before.
    int Status() const { return FStatus; }
    // Escape and the title bar's close box end the window once the command
    // has ended; while it runs they ask whether to stop it, and on Yes end
    // its process group and close once it has ended.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *Event) override;

private Q_SLOTS:
    // Runs the command, once, shortly after the window has opened.
    void Timer1Timer();
    void btnSaveClick();
    void btnFontClick();

private:
    bool MayClose();

    const std::unique_ptr<Ui::TfmRunCmd> ui;
    QTimer *Timer1;
    // The save dialog's settings.
    const QString SaveDialogTitle = QStringLiteral("Save As");
    const QString SaveDialogFilter = QStringLiteral("Text File(*.txt)|All File(*.*)");
    bool FEnded = false;
    bool FCloseAsked = false;   // closing was asked for and confirmed while the command ran
    int FStatus = -1;
    int FLines = 0;               // lines in the memo, the dropped-lines line included
    qint64 FDropped = 0;          // output lines dropped from the middle
    QStringList FPending;         // lines on their way to the memo
    qint64 FPendingDropped = 0;   // lines dropped before they reached it
    QTimer *FFlush = nullptr;
    TPipeRunControl FControl;
};

// Runs Cmd through "/bin/sh -c" with its standard output read by the
// caller, handing Sink every piece of output as fgets(3) would cut it with a
// 1025-byte buffer: a line with its newline, or 1024 bytes of a longer line,
// or the last unterminated part. The event loop keeps running meanwhile.
// Returns the raw wait status (exit code x 256), -1 when it cannot start.
// The command runs in a process group of its own; with a Control, its Stop
// (set while the command runs) ends that group, and Stopped tells afterwards
// whether it was used.
using TLineSink = std::function<void(const QString &)>;
int PipeRun(const QString &Cmd, const TLineSink &Sink, TPipeRunControl *Control = nullptr);

// The window the tool's dialogs are centred over: the main window when there
// is one, else the active window.
QWidget *ToolOwnerWindow();

// Runs Cmd in a new modal command window (through ExecDialog) and returns
// once it is closed,
// with the command's raw wait status (-1 when it could not start, and when a
// stopped command's shell answered 0: a stopped command has failed). The
// hourglass shows from the window's opening until the command has ended;
// closing the window meanwhile asks to stop the command.
int RunCommand(const TCommandLine &Command);
// The same for a line written whole in the code (no text from elsewhere).
int RunCommand(const QString &Cmd);

// Formats a line written whole in the code with Format (vkSysUtils.h) and
// runs it with RunCommand; text from the user or the system goes through
// TCommandLine instead.
int RunCommandFmt(const QString &Fmt, std::initializer_list<QVariant> Args);
