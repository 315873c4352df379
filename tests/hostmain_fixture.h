#pragma once
// A scratch server for driving the configuration tool's main window: a
// program directory for vkhostset.ini and modinfo.ini, the pseudo-files the
// window reads, a kernel module directory, and recording stand-ins on PATH.
// Nothing is there unless a test puts it there: no disks, no mount table, no
// modules file, no modules. Command windows run to their end and are closed
// with their OK (runToEnd); every run is kept in `runs`. Driver choosers are
// cancelled unless a test says what to do with them (choose, onChooser).
#include "testutil.h"
#include "untMain.h"
#include "untRunCmd.h"
#include "untSelModule.h"
#include "vkLangUtils.h"
#include "vkPaths.h"
#include "vkSysUtils.h"
#include "vkSystem.h"
#include "vkVariant.h"

#include <QCoreApplication>
#include <QAbstractItemView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

// Runs a window's handler by its name, as its control would, also where the
// control is off: a handler must refuse on its own what it cannot do. What
// the handler raises reaches the test.
inline void handle(QObject &window, const char *handler)
{
    if (!QMetaObject::invokeMethod(&window, handler, Qt::DirectConnection))
        qFatal("no handler %s", handler);
}

// Double-clicks a list or tree on its current entry, as the mouse would (with
// no current entry, outside its entries), then lets the handlers it queued run.
inline void doubleClick(QAbstractItemView *view)
{
    QWidget *port = view->viewport();
    const QModelIndex current = view->currentIndex();
    QPoint at = view->visualRect(current).center();
    if (!current.isValid() || view->indexAt(at) != current)
        at = QPoint(-1, -1);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, port->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(port, &event);
    }
    QCoreApplication::processEvents();
}

struct TRunRecord {
    QString Command;   // the full line, with its " 2>&1"
    QString Output;    // the memo's text, status lines included
};

// Runs a command window modally until its command has ended (or been
// stopped), then presses its OK, as a user would who waits for the result:
// the command runs through the shell with PATH as the test set it. Gives
// the full command line and the memo's text (lines joined by "\n", status
// lines included) as they were at the end.
inline TRunRecord runToEnd(TfmRunCmd *window)
{
    TRunRecord run;
    // The window runs its command from this timer's one tick; this runs after
    // the window's own handler of it, once the command has ended.
    const QMetaObject::Connection ended = QObject::connect(
        part<QTimer>(*window, "Timer1"), &QTimer::timeout, window, [window, &run] {
            if (!window->Ended())
                return;
            run = {window->Command, part<QPlainTextEdit>(*window, "Memo1")->toPlainText()};
            if (window->isVisible())
                part<QPushButton>(*window, "btnOK")->click();
        });
    window->exec();
    QObject::disconnect(ended);
    return run;
}

class HostScratch {
public:
    ScratchRoot root;
    StandIns tools;
    DialogRecorder dialogs;
    QList<TRunRecord> runs;

    HostScratch()
    {
        if (!SystemInfo)
            FLibrary = std::make_unique<TLibraryScope>();
        SetLibVariant(TLibVariant::Tool);
        SetAppFileNameForTesting(root.path(QStringLiteral("/opt/vkhostset/vkhostset")));
        root.mkdir(QStringLiteral("/opt/vkhostset"));
        ResetLanguageForTesting();
        root.write(QStringLiteral("/proc/partitions"), "major minor  #blocks  name\n\n");
        root.write(QStringLiteral("/proc/net/dev"),
                   "Inter-|   Receive                            |  Transmit\n"
                   " face |bytes    packets errs drop fifo frame compressed multicast|"
                   "bytes    packets errs drop fifo colls carrier compressed\n");
        tools.addRecorder(QStringLiteral("modprobe"));
        dialogs.onWindow([this](QDialog *d) {
            if (auto *window = qobject_cast<TfmRunCmd *>(d))
                runs.append(runToEnd(window));
            else if (auto *chooser = qobject_cast<TfmSelModule *>(d); chooser && FChooser)
                FChooser(chooser);
            else
                d->reject();
        });
    }
    ~HostScratch()
    {
        SetAppFileNameForTesting(QString());
        ResetLanguageForTesting();
        SetLibVariant(TLibVariant::Console);
    }

    // The kernel's module directory as the window names it ("/lib/modules/<release>").
    static QString modulesDir() { return TfmMain::GetModulesDir(); }
    // An empty module file at a path below the module directory
    // ("kernel/drivers/net/e1000/e1000.ko").
    void module(const QString &relPath) const { root.write(modulesDir() + QLatin1Char('/') + relPath, {}); }
    void modulesConf(const QByteArray &text) const { root.write(QStringLiteral("/etc/velkora/modules.conf"), text); }
    QByteArray modulesConf() const { return root.read(QStringLiteral("/etc/velkora/modules.conf")); }
    void programFile(const QString &name, const QByteArray &text) const
    {
        root.write(QStringLiteral("/opt/vkhostset/") + name, text);
    }
    void mtab(const QByteArray &text) const { root.write(QStringLiteral("/etc/mtab"), text); }

    // From now on every driver chooser, filled, is handed to `act`, which
    // acts on it as a user would; the chooser's result is what it ends with.
    void onChooser(std::function<void(TfmSelModule *)> act) { FChooser = std::move(act); }
    // From now on every driver chooser picks the row of this module and
    // presses OK (an empty name: presses Cancel). Each chooser is handed to
    // `inspect` first when given.
    void choose(const QString &module, std::function<void(TfmSelModule *)> inspect = {})
    {
        onChooser([module, inspect](TfmSelModule *d) {
            if (inspect)
                inspect(d);
            if (module.isEmpty()) {
                part<QPushButton>(*d, "btnCancel")->click();
                return;
            }
            auto *list = part<QTreeWidget>(*d, "lbModules");
            const auto rows = list->findItems(module, Qt::MatchExactly, 0);
            if (!rows.isEmpty())
                list->setCurrentItem(rows.first());
            part<QPushButton>(*d, "btnOK")->click();
        });
    }

    // The window as the program builds it, after the event loop delivered
    // what construction queued.
    std::unique_ptr<TfmMain> open() const
    {
        auto w = std::make_unique<TfmMain>();
        QCoreApplication::processEvents();
        return w;
    }

private:
    std::unique_ptr<TLibraryScope> FLibrary;
    std::function<void(TfmSelModule *)> FChooser;
};
