// /proc/net/dev on arbitrary bytes: its one parser, fed the bytes directly,
// and both of its readers over the same bytes in the file.
//
// The parser gives, in file order, every line after the two headings (a
// line ends at LF, CR or CR LF) whose trimmed text before the first colon
// is not empty, with that name.
//
// The interface list's name pass (TNICs::Refresh; the kernel's interface
// enumeration answers with nothing) must hold those names once each (letter
// case of ASCII ignored), and nothing else.
//
// The traffic monitor's counter reader hands on one record per parsed line,
// in file order; a counter that is no number stops it with the conversion
// error, and nothing else may.
#include "fuzz_support.h"
#include "untNetFlux.h"
#include "vkDialogs.h"
#include "vkErrors.h"
#include "vkFakes.h"
#include "vkSocket.h"
#include "vkSysUtils.h"

#include <QApplication>

#include <net/if.h>
#include <sys/ioctl.h>

namespace {
bool sameName(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        ushort x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x >= 'a' && x <= 'z')
            x = ushort(x - 32);
        if (y >= 'a' && y <= 'z')
            y = ushort(y - 32);
        if (x != y)
            return false;
    }
    return true;
}
// The names the parser must give.
QStringList parsedNames(const QByteArray &bytes)
{
    QByteArray text = bytes;
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    const QList<QByteArray> lines = text.split('\n');
    QStringList names;
    for (int i = 2; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QString name = colon < 0 ? QString() : TrimCtl(QString::fromLocal8Bit(lines[i].left(colon)));
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

void checkMonitorReader(const QStringList &want)
{
    static int argc = 1;
    static char arg0[] = "fuzz_netdev";
    static char *argv[] = {arg0, nullptr};
    static const bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    static TfmNicStat *monitor = [] {
        // An error the window shows would wait for an answer: none may come.
        SetDialogResponder([](const TDialogRequest &) -> TDialogAnswer { std::abort(); });
        return new TfmNicStat;
    }();
    (void)offscreen;

    QStringList names;
    bool stopped = false;
    try {
        monitor->ReadNetDev([&](const TNicStat &rec) { names << rec.Name; });
    } catch (const EConvertError &e) {
        FuzzCheck(e.Message().endsWith(QLatin1String("' is not a valid integer value")));
        stopped = true;
    }
    FuzzCheck(stopped ? names.size() < want.size() : names.size() == want.size());
    FuzzCheck(names == want.mid(0, names.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool once = [] {
        SysFakes().Ioctl = [](int, unsigned long request, void *arg) {
            if (request == SIOCGIFCONF)
                static_cast<ifconf *>(arg)->ifc_len = 0;   // no addressed interfaces
            return 0;
        };
        return true;
    }();
    (void)once;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList parsed = parsedNames(bytes);
    QStringList got;
    for (const TNetDevLine &line : ParseNetDev(bytes)) {
        FuzzCheck(!line.Name.contains(QLatin1Char(':')));
        got << line.Name;
    }
    FuzzCheck(got == parsed);

    FuzzWrite(QStringLiteral("/proc/net/dev"), data, size);
    TNICs nics;
    nics.Refresh();
    QStringList want;
    for (const QString &name : parsed) {
        bool known = false;
        for (const QString &w : want)
            known = known || sameName(w, name);
        if (!known)
            want << name;
    }
    FuzzCheck(nics.Count() == want.size());
    for (int i = 0; i < nics.Count(); ++i) {
        const TNIC *n = nics.Items(i);
        FuzzCheck(n->Name == want[i] && n->Addr == 0 && n->IfIndex == 0 && !n->IsUp);
    }
    checkMonitorReader(parsed);
    return 0;
}
