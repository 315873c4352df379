// The main window's traffic-monitor button and its install, remote-debug and
// system pages: each hands its work to a system command.
#include "untConMain.h"
#include "ui_untConMain.h"

#include "untNetFlux.h"
#include "untSelSpeed.h"
#include "vkCmdUtils.h"
#include "vkDialogs.h"
#include "vkGuard.h"
#include "vkSysUtils.h"
#include "vkSystem.h"

void TfmConMain::ConnectSystemPages()
{
    ConnectClick(ui->btnNicMon, &TfmConMain::btnNicMonClick);
    ConnectClick(ui->SpeedButton1, &TfmConMain::SpeedButton1Click);
    connect(ui->Edit3, &QLineEdit::textChanged, this, Guard(this, &TfmConMain::Edit3Change));
    ConnectClick(ui->btnInst, &TfmConMain::btnInstClick);
    ConnectClick(ui->btnRdebug, &TfmConMain::btnRdebugClick);
    ConnectClick(ui->chgAmdinPass, &TfmConMain::chgAmdinPassClick);
    ConnectClick(ui->chgRemotePass, &TfmConMain::chgRemotePassClick);
    ConnectClick(ui->btnShutDown, &TfmConMain::btnShutDownClick);
    ConnectClick(ui->btnReboot, &TfmConMain::btnRebootClick);
}

void DestroyNicMonitor()
{
    delete fmNicStat;
    fmNicStat = nullptr;
}

// ---- traffic monitor -------------------------------------------------------------

void TfmConMain::btnNicMonClick()
{
    // The speed is asked once, before the first opening; a cancel asks again
    // at the next click.
    if (!fmNicStat && SelectSpeed())
        fmNicStat = new TfmNicStat();
    if (fmNicStat) {
        fmNicStat->show();
        fmNicStat->raise();
        fmNicStat->activateWindow();
    }
}

// ---- install page ----------------------------------------------------------------

void TfmConMain::SpeedButton1Click()
{
    OpenDialog1.InitialDir = QStringLiteral("/root");
    if (OpenDialog1.Execute(this))
        ui->Edit3->setText(OpenDialog1.FileName);
}

void TfmConMain::Edit3Change()
{
    ui->btnInst->setEnabled(!ui->Edit3->text().isEmpty());
}

void TfmConMain::btnInstClick()
{
    if (TrimCtl(ui->Edit3->text()).isEmpty()) {
        MessageDlg(ui->lblInstTitle->text(), TMsgDlgType::Error, mbYes, this);
        return;
    }
    // The path is one word to the shell, whatever its characters: a blank
    // does not split it and a ";" or "$(" in a file name runs nothing.
    RunShell(TCommandLine(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sh"), ui->Edit3->text()}),
             kNoTimeLimit);
}

// ---- remote-debug page -------------------------------------------------------------

void TfmConMain::btnRdebugClick()
{
    const QString server = ui->edtDebugServer->text();
    if (TrimCtl(server).isEmpty()) {
        MessageDlg(QStringLiteral("Remote Debug Server IP is Empty."), TMsgDlgType::Error, mbYes, this);
        return;
    }

    // This server's addresses as they were read at start, for the engineer's title bar.
    QString addresses;
    if (const TNICs *nics = SystemInfo ? SystemInfo->NICs() : nullptr) {
        for (int i = 0; i < nics->Count(); ++i) {
            const TNIC *nic = nics->Items(i);
            if (!nic || nic->IsLoopback)
                continue;
            const QString ip = nic->GetIPText();
            if (ip != QLatin1String("0.0.0.0"))
                addresses += QLatin1Char('/') + ip;
        }
    }
    if (!addresses.isEmpty())
        addresses.remove(0, 1);

    // The display is typed text and goes in as one word; the terminal text
    // names the program the administrator chose with its arguments, split
    // into words as a driver line is.
    const QString terminal = ui->cmbTerminal->currentText();
    TCommandLine command;
    command.Env("DISPLAY", server).Env("LC_CTYPE", QStringLiteral("en_US"));
    if (terminal.compare(QLatin1String("xterm"), Qt::CaseInsensitive) == 0) {
        command.Program(QStringLiteral("xterm"))
            .Arg(QStringLiteral("-title"))
            .Arg(QStringLiteral("Remote Debug --- ") + addresses);
    } else {
        const QList<QByteArray> words = SplitShellWords(terminal.toUtf8());
        command.Program(words.isEmpty() ? QString() : QString::fromUtf8(words.first()));
        for (qsizetype i = 1; i < words.size(); ++i)
            command.Arg(words.at(i));
    }
    RunShell(command.Syntax("&"));
    MessageDlg(QStringLiteral("Please contact with Remote Administrator!"), TMsgDlgType::Information, mbYes,
               this);
}

// ---- system page -------------------------------------------------------------------

void TfmConMain::chgAmdinPassClick()
{
    RunShell(TCommandLine(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("passwd")}), kNoTimeLimit);
}

void TfmConMain::chgRemotePassClick()
{
    RunShell(TCommandLine(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("vncpasswd")}), kNoTimeLimit);
}

void TfmConMain::btnShutDownClick()
{
    if (MessageDlg(QStringLiteral("Confirm to Shutdown the Server?"), TMsgDlgType::Warning, mbYes | mbNo, this)
        != mrYes)
        return;
    RunShell(TCommandLine(QStringLiteral("halt")).Syntax("&"));
    close();
}

void TfmConMain::btnRebootClick()
{
    if (MessageDlg(QStringLiteral("Confirm to Reboot the Server?"), TMsgDlgType::Warning, mbYes | mbNo, this)
        != mrYes)
        return;
    RunShell(TCommandLine(QStringLiteral("reboot")).Syntax("&"));
    close();
}
