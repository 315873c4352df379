#include "untRunCmd.h"
#include "ui_untRunCmd.h"

#include "untMain.h"
#include "vkClxUtils.h"
#include "vkCmdUtils.h"
#include "vkDialogs.h"
#include "vkErrors.h"
#include "vkFileUtils.h"
#include "vkFormUtils.h"
#include "vkGuard.h"
#include "vkLangUtils.h"
#include "vkSysUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The memo keeps the first kHeadLines lines of the output and its last
// kTailLines; one line in between says how many were dropped.
constexpr int kHeadLines = 1000;
constexpr int kTailLines = 9000;
// The command starts this long after the window opens, so that the window
// shows first.
constexpr int kStartDelayMs = 300;
// The width of the rule above the status line.
constexpr int kRuleWidth = 64;
constexpr int kMemoPixelSize = 12;
// While it waits for an ended command's status, the event loop is served
// in pauses that grow up to this; stopping a command, in pauses of this.
constexpr int kLongestStatusPauseMs = 20;
constexpr int kStopPauseMs = 15;

// Serves the event loop for about Ms milliseconds.
void ServeEventLoop(int Ms)
{
    QEventLoop pause;
    QTimer::singleShot(Ms, &pause, &QEventLoop::quit);
    pause.exec();
}
} // namespace

int PipeRun(const QString &Cmd, const TLineSink &Sink, TPipeRunControl *Control)
{
    TShellCommand cmd(Cmd.toLocal8Bit(), true);
    if (!cmd.Started())
        return -1;
    TPieceReader reader(Sink);
    bool stopped = false;
    QEventLoop loop;
    if (Control) {
        Control->Stopped = false;
        Control->Stop = [&] {
            // A command that has ended meanwhile is not called stopped.
            int ended = 0;
            if (!cmd.Poll(ended)) {
                stopped = true;
                cmd.Stop();
            }
            loop.quit();
        };
    }
    const auto unhook = qScopeGuard([Control] {
        if (Control)
            Control->Stop = nullptr;
    });

    // The output is read as it arrives, with the event loop running between
    // reads: the window repaints and answers while the command is silent.
    {
        const int fd = cmd.ReadFd();
        QSocketNotifier notifier(fd, QSocketNotifier::Read);
        bool atEnd = false;
        auto drain = [&] {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) {
                    // One read, then back to the event loop: output that
                    // keeps coming, however it is cut, cannot starve it. The
                    // notifier calls again while more is waiting.
                    reader.feed(buf, n);
                    return;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return;
                atEnd = true;   // end of output, or a read error as fgets sees it
                notifier.setEnabled(false);
                loop.quit();
                return;
            }
        };
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, drain);
        drain();
        if (!atEnd && !stopped)
            loop.exec();
    }
    reader.finish();
    cmd.CloseRead();

    // What pclose returns: the shell's raw wait status.
    int status = 0;
    int pauseMs = 1;
    while (!stopped) {
        if (cmd.Poll(status))
            return status;
        ServeEventLoop(pauseMs);
        pauseMs = std::min(pauseMs * 2, kLongestStatusPauseMs);
    }
    cmd.StopAndWait(status, [] { ServeEventLoop(kStopPauseMs); });
    if (Control)
        Control->Stopped = true;
    return status;
}

// ---- the window ---------------------------------------------------------------

TfmRunCmd::TfmRunCmd(QWidget *Owner) : QDialog(Owner), ui(std::make_unique<Ui::TfmRunCmd>())
{
    ui->setupUi(this);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kStartDelayMs);

    // A dialog frame: a fixed size and a close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ApplyAnchors(this);

    ui->btnSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    ui->btnFont->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));

    QFont memoFont(QStringLiteral("Courier"));
    memoFont.setPixelSize(kMemoPixelSize);
    memoFont.setWeight(QFont::Normal);
    memoFont.setStyleHint(QFont::TypeWriter);
    SetFontCharSet(memoFont, ui->Memo1, fcsLatin1);
    ui->Memo1->setFont(memoFont);
    QPalette memoPal = ui->Memo1->palette();
    memoPal.setColor(QPalette::Text, Qt::black);
    ui->Memo1->setPalette(memoPal);
    ui->Memo1->setFocus();
    // The memo is written only from here: no edit of it is kept for undoing
    // (a flood would keep every dropped line there).
    ui->Memo1->setUndoRedoEnabled(false);

    connect(ui->btnOK, &QPushButton::clicked, this, [this] {
        if (FEnded)
            accept();
    });
    connect(ui->btnSave, &QPushButton::clicked, this, Guard(this, &TfmRunCmd::btnSaveClick));
    connect(ui->btnFont, &QPushButton::clicked, this, Guard(this, &TfmRunCmd::btnFontClick));
    connect(Timer1, &QTimer::timeout, this, [this] {
        RunGuarded(this, [this] { Timer1Timer(); });
        if (FEnded && FCloseAsked)
            accept();   // the window was being closed
    });
    Timer1->start();
    FFlush = new QTimer(this);
    FFlush->setSingleShot(true);
    FFlush->setInterval(0);
    connect(FFlush, &QTimer::timeout, this, [this] { FlushOutput(); });

    TranslateForm(this);
}

TfmRunCmd::~TfmRunCmd() = default;

void TfmRunCmd::Timer1Timer()
{
    Timer1->stop();
    // Whatever ends the run, the window can be closed afterwards.
    const auto ended = qScopeGuard([this] {
        FlushOutput();
        FEnded = true;
        QApplication::restoreOverrideCursor();
        ui->btnOK->setEnabled(true);
        ui->btnSave->setEnabled(true);
    });
    FStatus = PipeRun(Command, [this](const QString &Line) { AddOutputLine(Line); }, &FControl);
    AddOutputLine(QString());
    AddOutputLine(QString(kRuleWidth, QLatin1Char('-')));
    AddOutputLine(QStringLiteral("  RESULT: ") + QString::number(FStatus)
                  + (FControl.Stopped ? QStringLiteral(" (stopped)") : QString()));
}

void TfmRunCmd::AddOutputLine(const QString &Line)
{
    qsizetype len = Line.size();
    while (len > 0 && Line.at(len - 1).unicode() <= ' ')
        --len;
    // Lines gather until the event loop runs again and go into the memo
    // together: a flood of output costs one layout per read, not per line.
    FPending << Line.left(len);
    if (FPending.size() > kTailLines + kHeadLines) {
        // Only the first of these can still join the head, and only the
        // last kTailLines can stay in the tail.
        const qsizetype head = FDropped == 0 ? std::max(0, kHeadLines - FLines) : 0;
        const qsizetype drop = FPending.size() - head - kTailLines;
        FPending.remove(head, drop);
        FPendingDropped += drop;
    }
    if (!FFlush->isActive())
        FFlush->start();
}

void TfmRunCmd::FlushOutput()
{
    FFlush->stop();
    if (FPending.isEmpty())
        return;
    QScrollBar *bar = ui->Memo1->verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    QTextDocument *doc = ui->Memo1->document();
    QTextCursor cursor(doc);
    // Appending to an empty memo would fill its one empty line instead of
    // adding one, losing a leading empty line: the text goes in at the end,
    // starting with the line break that separates it from what is there.
    const auto append = [&](QStringList Lines) {
        if (Lines.isEmpty())
            return;
        cursor.movePosition(QTextCursor::End);
        cursor.insertText((FLines > 0 ? QStringLiteral("\n") : QString()) + Lines.join(QLatin1Char('\n')));
        FLines += int(Lines.size());
    };

    QStringList lines = std::move(FPending);
    FPending.clear();
    qsizetype dropped = FPendingDropped;
    FPendingDropped = 0;
    if (dropped == 0 && FDropped == 0 && FLines + lines.size() <= kHeadLines + kTailLines) {
        append(lines);
    } else {
        // The head fills first, while nothing follows it.
        const qsizetype head = FDropped == 0 && FLines < kHeadLines ? std::min<qsizetype>(kHeadLines - FLines, lines.size()) : 0;
        append(lines.mid(0, head));
        lines.remove(0, head);
        const bool marked = FDropped > 0;
        const int tailInMemo = FLines - kHeadLines - (marked ? 1 : 0);
        const int remove = int(std::max<qsizetype>(0, tailInMemo + lines.size() - kTailLines));
        if (remove > 0) {
            const int first = kHeadLines + (marked ? 1 : 0);
            const QTextBlock from = doc->findBlockByNumber(first);
            const QTextBlock to = doc->findBlockByNumber(first + remove);
            if (to.isValid()) {
                cursor.setPosition(from.position());
                cursor.setPosition(to.position(), QTextCursor::KeepAnchor);
            } else {
                cursor.setPosition(from.position() - 1);
                cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            }
            cursor.removeSelectedText();
            FLines -= remove;
            dropped += remove;
        }
        FDropped += dropped;
        const QString marker = DroppedLinesText(FDropped);
        if (marked) {
            cursor.setPosition(doc->findBlockByNumber(kHeadLines).position());
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.insertText(marker);
        } else if (const QTextBlock next = doc->findBlockByNumber(kHeadLines); next.isValid()) {
            cursor.setPosition(next.position());
            cursor.insertText(marker + QLatin1Char('\n'));
            ++FLines;
        } else {
            append({marker});
        }
        append(lines);
    }
    if (atBottom)
        bar->setValue(bar->maximum());
}

QString TfmRunCmd::DroppedLinesText(qint64 Count)
{
    return QStringLiteral("... %1 lines dropped ...").arg(Count);
}

void TfmRunCmd::btnSaveClick()
{
    const QString name = SaveFileDialog(SaveDialogTitle, QString(), SaveDialogFilter, this);
    if (name.isEmpty())
        return;
    FlushOutput();
    QStringEncoder encode(QStringEncoder::System);
    QByteArray text;
    for (const QString &line : ui->Memo1->toPlainText().split(QLatin1Char('\n'))) {
        text += encode(line);
        text += '\n';
    }
    const QByteArray path = QFile::encodeName(name);
    TFdCloser fd(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0 || !WriteAll(fd.get(), text) || fd.close() != 0) {
        const int err = errno;
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(name, QString::fromLocal8Bit(std::strerror(err))));
    }
}

void TfmRunCmd::btnFontClick()
{
    QFont font = ui->Memo1->font();
    if (FontDialog(font, this))
        ui->Memo1->setFont(font);
}

bool TfmRunCmd::MayClose()
{
    if (FEnded)
        return true;
    // Before the command has started, and once a stop is under way, the
    // window waits for it.
    if (!FControl.Stop)
        return false;
    if (MessageDlg(StopQuestionText(), TMsgDlgType::Warning, mbYes | mbNo, this) != mrYes)
        return false;
    // The window closes once the command has ended; the question ran an
    // event loop, so it may have ended meanwhile.
    FCloseAsked = true;
    if (FControl.Stop)
        FControl.Stop();
    return FEnded;
}

QString TfmRunCmd::StopQuestionText()
{
    return QStringLiteral("The command is still running. Stop it and close the window?");
}

void TfmRunCmd::closeEvent(QCloseEvent *Event)
{
    // The window goes once its command has ended, or been stopped.
    if (!MayClose()) {
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

void TfmRunCmd::reject()
{
    if (MayClose())
        QDialog::reject();
}

// ---- running a command --------------------------------------------------------

int RunCommand(const QString &Cmd)
{
    std::unique_ptr<TfmRunCmd> window(new TfmRunCmd(ToolOwnerWindow()));
    window->Command = Cmd + QStringLiteral(" 2>&1");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The hourglass goes when the command ends; should the modal run end
    // any other way, it goes here.
    struct TCursorBack {
        const TfmRunCmd *Window;
        ~TCursorBack()
        {
            if (!Window->Ended())
                QApplication::restoreOverrideCursor();
        }
    } cursorBack{window.get()};
    ExecDialog(window.get());
    // A stopped command counts as failed, whatever its shell answered.
    const int status = window->Status();
    return window->Stopped() && status == 0 ? -1 : status;
}

int RunCommand(const TCommandLine &Command) { return RunCommand(Command.Text()); }

int RunCommandFmt(const QString &Fmt, std::initializer_list<QVariant> Args)
{
    return RunCommand(Format(Fmt, Args));
}

QWidget *ToolOwnerWindow()
{
    return fmMain ? static_cast<QWidget *>(fmMain) : QApplication::activeWindow();
}
