// The interface list: the name pass, the kernel's enumeration (real and
// stand-in), the configuration tool's refresh and the lookup rules.
#include "testutil.h"
#include "vkErrors.h"
#include "vkPaths.h"
#include "vkFileUtils.h"
#include "vkSocket.h"
#include "vkSysUtils.h"
#include "vkVariant.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QScopeGuard>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Parses a dotted IPv4 text into network byte order, the order that s_addr, the kernel's records
// and TNIC::Addr all use, so the values compare directly.
uint32_t ip(const char *text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

uint32_t maskOfPrefix(int prefix)
{
    // For example, prefix 24 gives 0xFFFFFFFF << 8 = 0xFFFFFF00, which htonl lays out in memory as
    // 255.255.255.0. Prefix 0 is answered before the shift, because shifting a 32-bit value by 32
    // is undefined.
    return prefix <= 0 ? 0 : htonl(uint32_t(0xFFFFFFFFu << (32 - prefix)));
}

// Reads colon-separated hex bytes, as the /sys address file and the tool's JSON write them. Bytes
// past the sixth part are ignored, and missing parts leave zero bytes.
std::array<uint8_t, 6> macOf(const QString &text)
{
    std::array<uint8_t, 6> mac{};
    const QStringList parts = text.trimmed().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (int i = 0; i < 6 && i < parts.size(); ++i)
        mac[size_t(i)] = uint8_t(parts[i].toUInt(nullptr, 16));
    return mac;
}

// A missing or unreadable file gives an empty string, which the callers' toUInt and toInt turn
// into 0.
QString sysText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).trimmed();
}

// What the kernel's own tool says of the IPv4 addresses: per interface, the
// first address whose label is not an alias.
struct TKernelAddr {
    // Both fields hold network byte order, as ip() and maskOfPrefix() produce it.
    uint32_t addr = 0;
    uint32_t mask = 0;
};

// Builds the expected address per interface from the tool's JSON output, one entry per link at
// most, for comparison with what Refresh reads through the kernel requests.
QMap<QString, TKernelAddr> kernelAddresses()
{
    QMap<QString, TKernelAddr> out;
    const QJsonArray links = QJsonDocument::fromJson(runTool(QStringLiteral("ip -4 -j addr show"))).array();
    for (const QJsonValue &link : links) {
        const QString name = link[QLatin1String("ifname")].toString();
        for (const QJsonValue &a : link[QLatin1String("addr_info")].toArray()) {
            const QString label = a[QLatin1String("label")].toString(name);
            // A label holding a colon marks an alias such as eth0:1. The contains check keeps the
            // first address listed, so secondary addresses on the same link never replace it. A
            // missing label defaults to the link's name.
            if (label.contains(QLatin1Char(':')) || out.contains(name))
                continue;
            out[name] = {ip(a[QLatin1String("local")].toString().toLatin1().constData()),
                         maskOfPrefix(a[QLatin1String("prefixlen")].toInt())};
        }
    }
    return out;
}

// Returns the first link object from the tool. When the device is unknown or the output is not a
// JSON array, the result is an empty object, whose fields read as 0 or empty.
QJsonObject kernelLink(const QString &name)
{
    const QJsonArray links = QJsonDocument::fromJson(
        runTool(QStringLiteral("ip -j link show dev %1").arg(name))).array();
    return links.isEmpty() ? QJsonObject() : links.first().toObject();
}

// Keeps the list's own order, so tests can check ordering as well as membership.
QStringList names(const TNICs &nics)
{
    QStringList out;
    for (int i = 0; i < nics.Count(); ++i)
        out << nics.Items(i)->Name;
    return out;
}

// True for an entry that was named but never filled by any kernel request: every field still holds
// its default.
bool allZero(const TNIC &n)
{
    return n.Addr == 0 && n.Mask == 0 && n.IfIndex == 0 && n.MAC == std::array<uint8_t, 6>{}
        && !n.IsLoopback && !n.IsUp && !n.IsRunning && !n.IsMaster && !n.IsSlave;
}

// The two heading lines of the /proc/net/dev layout. The parser skips them, and tests append
// interface lines after them.
const QByteArray kHeads = "Inter-|   Receive                  |  Transmit\n"
                          " face |bytes    packets errs drop|bytes    packets\n";

// A stand-in kernel for the interface requests.
struct TFakeNic {
    QByteArray name;
    uint32_t addr = 0, mask = 0;
    // Same width and bit layout as ifr_flags, so the value is handed back unchanged.
    short flags = 0;
    int index = 0;
    std::array<uint8_t, 6> mac{};
};

// Answers the interface ioctls through the SysFakes hook for as long as it lives. Its records play
// the part of the kernel's address list, and the failing entries make chosen requests fail for
// chosen names.
class TFakeKernel {
public:
    std::vector<TFakeNic> records;          // the enumeration, in order
    int confErrno = 0;                      // SIOCGIFCONF fails with it
    QMap<QByteArray, QPair<unsigned long, int>> failing;   // name -> request, errno
    // Counts SIOCGIFCONF calls, including those that fail through confErrno.
    int confCalls = 0;

    TFakeKernel()
    {
        // The hook captures this, so the object must outlive every Refresh that uses it. The
        // destructor clears the hook so that later tests reach the real ioctl.
        SysFakes().Ioctl = [this](int, unsigned long req, void *arg) { return call(req, arg); };
    }
    ~TFakeKernel() { SysFakes().Ioctl = nullptr; }

    // Derives the mask and MAC from the index so each record differs. Index 7 gives prefix 8 + 7 %
    // 17 = 15; index 300 gives a MAC ending 0x01, 0x2C. Records may repeat a name, as aliases and
    // secondary addresses do.
    void add(const QByteArray &name, const char *addr, int index, short flags = IFF_UP)
    {
        TFakeNic n;
        n.name = name;
        n.addr = ip(addr);
        n.mask = maskOfPrefix(8 + index % 17);
        n.flags = flags;
        n.index = index;
        n.mac = {0x02, 0, 0, 0, uint8_t(index >> 8), uint8_t(index)};
        records.push_back(n);
    }

private:
    const TFakeNic *find(const char *name) const
    {
        // The name is compared only up to IFNAMSIZ bytes or the first zero byte, since ifr_name
        // need not be terminated. With duplicate names the first record answers every per-name
        // request.
        for (const auto &n : records)
            if (n.name == QByteArray(name, qsizetype(strnlen(name, IFNAMSIZ))))
                return &n;
        return nullptr;
    }

    int call(unsigned long req, void *arg)
    {
        // Fills only as many records as the caller's buffer holds, then shrinks ifc_len to the
        // bytes written. With 33 records and room for 32, it returns 32 records and an ifc_len
        // equal to the whole buffer, which is how a caller learns that it may need a larger
        // buffer.
        if (req == SIOCGIFCONF) {
            ++confCalls;
            if (confErrno) {
                errno = confErrno;
                return -1;
            }
            auto *ifc = static_cast<ifconf *>(arg);
            // Whole records only: a buffer length that is not a multiple of sizeof(ifreq) loses
            // the partial tail.
            const size_t room = size_t(ifc->ifc_len) / sizeof(ifreq);
            size_t n = 0;
            for (; n < records.size() && n < room; ++n) {
                ifreq &r = ifc->ifc_req[n];
                std::memset(&r, 0, sizeof r);
                // A name of IFNAMSIZ bytes or more fills the field with no terminating zero, which
                // find() and the key below tolerate.
                std::memcpy(r.ifr_name, records[n].name.constData(),
                            size_t(std::min<qsizetype>(records[n].name.size(), IFNAMSIZ)));
                sockaddr_in sin{};
                sin.sin_family = AF_INET;
                sin.sin_addr.s_addr = records[n].addr;
                std::memcpy(&r.ifr_addr, &sin, sizeof sin);
            }
            ifc->ifc_len = int(n * sizeof(ifreq));
            return 0;
        }
        // Every other request carries an ifreq. An unknown name fails with ENODEV. A name listed
        // in failing fails only for its one request, with the given errno.
        auto *r = static_cast<ifreq *>(arg);
        const TFakeNic *n = find(r->ifr_name);
        const QByteArray key(r->ifr_name, qsizetype(strnlen(r->ifr_name, IFNAMSIZ)));
        if (!n || (failing.contains(key) && failing[key].first == req)) {
            errno = n ? failing[key].second : ENODEV;
            return -1;
        }
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        // Each answer goes into the ifreq member the real kernel uses. There is no case for the
        // address request, so it falls through to EINVAL: the code under test must take the
        // address from the enumeration record.
        switch (req) {
        case SIOCGIFNETMASK:
            sin.sin_addr.s_addr = n->mask;
            std::memcpy(&r->ifr_netmask, &sin, sizeof sin);
            return 0;
        case SIOCGIFFLAGS:
            r->ifr_flags = n->flags;
            return 0;
        case SIOCGIFINDEX:
            r->ifr_ifindex = n->index;
            return 0;
        case SIOCGIFHWADDR:
            // Only the six address bytes are written; sa_family is left untouched.
            std::memcpy(r->ifr_hwaddr.sa_data, n->mac.data(), 6);
            return 0;
        }
        errno = EINVAL;
        return -1;
    }
};

// A private network namespace for the calling thread while it lives.
class TPrivateNetns {
public:
    TPrivateNetns()
    {
        // The current namespace is opened before unshare, because afterwards
        // /proc/thread-self/ns/net names the new one and there would be no way back.
        FHome = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (FHome < 0) {
            FWhy = QString::fromLocal8Bit(strerror(errno));
            return;
        }
        // Usually needs privilege. On failure active() stays false and why() carries the system's
        // text, so the test can skip with that reason.
        if (::unshare(CLONE_NEWNET) != 0) {
            FWhy = QString::fromLocal8Bit(strerror(errno));
            return;
        }
        FActive = true;
    }
    ~TPrivateNetns()
    {
        // Returning must not fail silently, or the rest of the run would see the private namespace
        // and its virtual links instead of the host's.
        if (FActive && ::setns(FHome, CLONE_NEWNET) != 0)
            qFatal("cannot return to the original network namespace");
        if (FHome >= 0)
            ::close(FHome);
    }
    bool active() const { return FActive; }
    QString why() const { return FWhy; }

private:
    int FHome = -1;
    bool FActive = false;
    QString FWhy;
};

// Tests point the program file under a scratch root, so the log read here is the one this test run
// wrote. A missing log gives an empty array.
QByteArray logText()
{
    QFile f(GetAppDir() + QStringLiteral("syslog.txt"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestNics : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test, so a variant, fake hook or program path set by one test never reaches
    // the next.
    void cleanup()
    {
        SetLibVariant(TLibVariant::Console);
        ResetSysFakes();
        SetAppFileNameForTesting(QString());
    }

    // ---- the real kernel ---------------------------------------------------

    void refreshMatchesKernel()
    {
        // Uses the real ioctl and /proc/net/dev. The sets of names are compared sorted, since
        // Refresh's order need not match the directory listing's.
        TNICs nics;
        nics.Refresh();

        QStringList sysNames = QDir(QStringLiteral("/sys/class/net"))
                                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
        QStringList got = names(nics);
        sysNames.sort();
        got.sort();
        QCOMPARE(got, sysNames);

        const auto addrs = kernelAddresses();
        for (int i = 0; i < nics.Count(); ++i) {
            const TNIC &n = *nics.Items(i);
            // An interface without an IPv4 address must come only from the name pass and carry no
            // kernel data.
            if (!addrs.contains(n.Name)) {
                QVERIFY2(allZero(n), qPrintable(n.Name));
                continue;
            }
            const QString dir = QStringLiteral("/sys/class/net/") + n.Name;
            const unsigned flags = sysText(dir + QStringLiteral("/flags")).toUInt(nullptr, 16);
            QCOMPARE(n.GetIPText(), QString::fromLatin1(inet_ntoa(in_addr{addrs[n.Name].addr})));
            QCOMPARE(n.Addr, addrs[n.Name].addr);
            QCOMPARE(n.Mask, addrs[n.Name].mask);
            QCOMPARE(n.IfIndex, sysText(dir + QStringLiteral("/ifindex")).toInt());
            QCOMPARE(n.MAC, macOf(sysText(dir + QStringLiteral("/address"))));
            // The /sys flags file holds the interface flag bits in hex: 0x1 up, 0x8 loopback,
            // 0x400 master, 0x800 slave.
            QCOMPARE(n.IsLoopback, bool(flags & 0x8));
            QCOMPARE(n.IsUp, bool(flags & 0x1));
            // The kernel adds "running" to the stored flags from the operational state.
            const QString oper = sysText(dir + QStringLiteral("/operstate"));
            QCOMPARE(n.IsRunning, bool(flags & 0x1) && (oper == QLatin1String("up") || oper == QLatin1String("unknown")));
            QCOMPARE(n.IsMaster, bool(flags & 0x400));
            QCOMPARE(n.IsSlave, bool(flags & 0x800));
        }
    }

    // Builds 46 addressed interfaces in a private namespace, so the host's links are untouched and
    // the vk names cannot collide with existing ones.
    void moreThan32AddressedInterfaces()
    {
        TPrivateNetns ns;
        if (!ns.active())
            QSKIP(qPrintable(QStringLiteral("no private network namespace here (%1)").arg(ns.why())));

        // The b side's prefix, 16 + i % 9, runs from 16 to 24, so the masks differ across pairs.
        constexpr int kPairs = 23;   // 46 addressed interfaces
        QStringList batch;
        for (int i = 0; i < kPairs; ++i) {
            batch << QStringLiteral("link add vk%1a type veth peer name vk%1b").arg(i)
                  << QStringLiteral("addr add 10.%1.0.1/24 dev vk%2a").arg(i + 1).arg(i)
                  << QStringLiteral("addr add 10.%1.1.1/%2 dev vk%3b").arg(i + 1).arg(16 + i % 9).arg(i)
                  << QStringLiteral("link set vk%1a up").arg(i) << QStringLiteral("link set vk%1b up").arg(i);
        }
        // An alias and a secondary address: the primary one stays.
        batch << QStringLiteral("addr add 10.200.0.1/16 dev vk0a label vk0a:1")
              << QStringLiteral("addr add 10.1.0.77/24 dev vk0a");
        QFile script(QDir::tempPath() + QStringLiteral("/vk-nics-batch.txt"));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(batch.join(QLatin1Char('\n')).toLatin1() + '\n');
        script.close();
        // Removes the script on every way out, QSKIP included.
        auto drop = qScopeGuard([&] { script.remove(); });
        int rc = 0;
        runTool(QStringLiteral("ip -batch %1 2>&1").arg(script.fileName()), &rc);
        if (rc != 0)
            QSKIP("virtual ethernet pairs cannot be made here");

        TNICs nics;
        nics.Refresh();
        // A fresh namespace has only lo besides the pairs. It has no address there, so it comes
        // from the name pass alone.
        QCOMPARE(nics.Count(), 2 * kPairs + 1);   // and lo from the name pass
        QVERIFY(!nics.FindNIC(QStringLiteral("vk0a:1"), false));
        for (int i = 0; i < kPairs; ++i) {
            for (const char side : {'a', 'b'}) {
                const QString name = QStringLiteral("vk%1%2").arg(i).arg(QLatin1Char(side));
                const TNIC *n = nics.FindNIC(name, false);
                QVERIFY2(n, qPrintable(name));
                const QString addr = side == 'a' ? QStringLiteral("10.%1.0.1").arg(i + 1)
                                                 : QStringLiteral("10.%1.1.1").arg(i + 1);
                QCOMPARE(n->GetIPText(), addr);
                QCOMPARE(n->Mask, side == 'a' ? maskOfPrefix(24) : maskOfPrefix(16 + i % 9));
                const QJsonObject link = kernelLink(name);
                QCOMPARE(n->IfIndex, link[QLatin1String("ifindex")].toInt());
                QCOMPARE(n->MAC, macOf(link[QLatin1String("address")].toString()));
                QVERIFY(n->IsUp);
                QVERIFY(!n->IsLoopback);
            }
        }
    }

    // ---- the name pass -----------------------------------------------------

    void namePassFollowsFile()
    {
        // The two heading lines are skipped whatever they hold. Lines with no colon or an empty
        // name are dropped, names are trimmed of blanks and tabs, and the last line counts without
        // a line feed.
        ScratchRoot root;
        root.write(QStringLiteral("/proc/net/dev"),
                   "hdr0: this heading holds a colon\n"
                   "hdr1: and so does this one\n"
                   "  vkx7:123 0 0\n"
                   "\t vkdumy9 \t: 0 0\n"
                   "no colon on this line\n"
                   "   : 0 0\n"
                   "  VKX7: 0 0\n"
                   "  vktail1: 0 0");   // no final line feed
        TFakeKernel kernel;
        kernel.add("f9", "10.0.0.9", 9);
        kernel.add("vkX7", "10.0.0.7", 7);
        TNICs nics;
        // Lookup ignores ASCII case, so the file's later VKX7 adds nothing, and the kernel's vkX7
        // record fills the entry that keeps the file's spelling.
        nics.Refresh();
        // File order first, then what only the kernel reported; the kernel's
        // vkX7 fills the file's vkx7.
        QCOMPARE(names(nics), QStringList({"vkx7", "vkdumy9", "vktail1", "f9"}));
        QCOMPARE(nics.Items(0)->IfIndex, 7);
        QVERIFY(allZero(*nics.Items(1)));   // named, not enumerated

        // Each Refresh rebuilds the list, so without the file only the kernel's records remain, in
        // their order.
        root.remove(QStringLiteral("/proc/net/dev"));
        nics.Refresh();
        QCOMPARE(names(nics), QStringList({"f9", "vkX7"}));
    }

    // A listing that exists but cannot be read raises the input/output
    // error; past the reader's bounds the open error, which names it.
    void unreadableNetDevRaises_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("a directory") << "dir" << "I/O error 21";
        QTest::newRow("past the line bound") << "lines" << "Cannot open file \"%1/proc/net/dev\". File too large";
    }
    void unreadableNetDevRaises()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        ScratchRoot root;
        // Opening a directory reads as EISDIR, 21. The other fault puts kMaxFileLines line feeds
        // after three lines, which passes the reader's line bound.
        if (fault == "dir")
            root.mkdir(QStringLiteral("/proc/net/dev"));
        else
            root.write(QStringLiteral("/proc/net/dev"), "h1\nh2\n  vkx0: 0\n" + QByteArray(kMaxFileLines, '\n'));
        TNICs nics;
        // The entry added beforehand shows that a failed Refresh leaves the list empty rather than
        // keeping old entries.
        nics.FindNIC(QStringLiteral("old0"), true);
        QString got;
        try {
            nics.Refresh();
        } catch (const Exception &e) {
            got = e.Message();
        }
        QCOMPARE(got, message.arg(root.root()));
        QCOMPARE(nics.Count(), 0);
    }

    // The one parser of /proc/net/dev, for the name pass and the traffic
    // monitor: lines after the two headings that name an interface before
    // a colon, name and counters trimmed; any line end ends a line.
    void parseNetDev_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("lines");   // "name|counters"
        QTest::newRow("kernel layout") << QByteArray("h1\nh2\n  eth0: 1 2\n    lo:3 4\n") << QStringList{"eth0|1 2", "lo|3 4"};
        // Only the third line counts: the first two are headings even though they look like
        // interface lines.
        QTest::newRow("headings skipped, colon or not") << QByteArray("a: 1\nb: 2\nc: 3\n") << QStringList{"c|3"};
        QTest::newRow("CR and CR LF end lines") << QByteArray("h1\r\nh2\rx0: 1\r\ny0: 2\r") << QStringList{"x0|1", "y0|2"};
        QTest::newRow("no name, no colon: no line") << QByteArray("h1\nh2\n \t: 1\nnone\nz0:\t9 \t\n")
                                                    << QStringList{"z0|9"};
        // Only the first colon splits a line; the rest, colons included, is the counters.
        QTest::newRow("first colon ends the name") << QByteArray("h1\nh2\nv:1: 2\n") << QStringList{"v|1: 2"};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }
    void parseNetDev()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, lines);
        QStringList got;
        // Name and counters are joined with '|' so a whole parse compares as one string list.
        for (const TNetDevLine &line : ParseNetDev(text))
            got << line.Name + '|' + line.Counters;
        QCOMPARE(got, lines);
    }

    // ---- lookup ------------------------------------------------------------

    void findNIC_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("autoAdd");
        QTest::addColumn<int>("expected");   // index, or -1 for none
        QTest::newRow("exact") << "eth0" << false << 0;
        QTest::newRow("other case") << "ETH0" << false << 0;
        QTest::newRow("mixed case, later entry") << "Bond0" << false << 2;
        QTest::newRow("prefix only") << "eth" << false << -1;
        QTest::newRow("trailing blank") << "eth0 " << false << -1;
        // Case folding covers ASCII only, so Ä does not match ä.
        QTest::newRow("non-ASCII letters keep case") << QString::fromUtf8("w\xc3\x84n") << false << -1;
        QTest::newRow("non-ASCII exact") << QString::fromUtf8("w\xc3\xa4n") << false << 3;
        QTest::newRow("missing, added at the end") << "eth9" << true << 4;
        QTest::newRow("present, not added") << "ETH1" << true << 1;
    }
    void findNIC()
    {
        QFETCH(QString, query);
        QFETCH(bool, autoAdd);
        QFETCH(int, expected);
        // Every entry added here gets IfIndex 7, so a found entry can be told apart from a freshly
        // added, all-zero one.
        TNICs nics;
        for (const char *n : {"eth0", "eth1", "bond0"})
            nics.FindNIC(QString::fromLatin1(n), true)->IfIndex = 7;
        nics.FindNIC(QString::fromUtf8("w\xc3\xa4n"), true)->IfIndex = 7;
        const int before = nics.Count();

        TNIC *found = nics.FindNIC(query, autoAdd);
        if (expected < 0) {
            QVERIFY(!found);
            QCOMPARE(nics.Count(), before);
            return;
        }
        QCOMPARE(found, nics.Items(expected));
        // An index equal to the old count means a new entry was appended: it must carry the
        // query's spelling exactly and hold no data.
        if (expected == before) {
            QCOMPARE(nics.Count(), before + 1);
            QCOMPARE(found->Name, query);
            QVERIFY(allZero(*found));
        } else {
            QCOMPARE(nics.Count(), before);
        }
    }

    void itemsOutsideRangeAreNull()
    {
        TNICs nics;
        QCOMPARE(nics.Count(), 0);
        // Out-of-range indexes, negative ones included, give a null pointer rather than failing.
        QVERIFY(!nics.Items(0));
        QVERIFY(!nics.Items(-1));
        nics.FindNIC(QStringLiteral("a"), true);
        nics.FindNIC(QStringLiteral("b"), true);
        QVERIFY(!nics.Items(-1));
        QVERIFY(!nics.Items(2));
        QCOMPARE(nics.Items(1)->Name, QStringLiteral("b"));
        nics.Clear();
        QCOMPARE(nics.Count(), 0);
    }

    void ipText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("private") << "192.168.0.1";
        QTest::newRow("zero") << "0.0.0.0";
        QTest::newRow("broadcast") << "255.255.255.255";
        // Its four bytes differ, so a reversed byte order would show.
        QTest::newRow("byte order") << "10.0.1.254";
    }
    void ipText()
    {
        QFETCH(QString, text);
        TNIC n;
        n.Addr = ip(text.toLatin1().constData());
        QCOMPARE(n.GetIPText(), text);
        QCOMPARE(n.GetIPText(), QString::fromLatin1(inet_ntoa(in_addr{n.Addr})));
    }

    // ---- a stand-in kernel ---------------------------------------------------

    void enumerationHasNoRecordLimit_data()
    {
        // Counts at and one past 32 and 64 records, plus one far above, so the whole enumeration
        // must come through whatever size the first answer has.
        QTest::addColumn<int>("count");
        for (int n : {0, 1, 32, 33, 64, 65, 300})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void enumerationHasNoRecordLimit()
    {
        QFETCH(int, count);
        ScratchRoot root;   // no /proc/net/dev: the enumeration alone
        TFakeKernel kernel;
        for (int i = 0; i < count; ++i)
            kernel.add("f" + QByteArray::number(i),
                       qPrintable(QStringLiteral("10.%1.%2.1").arg(i / 250).arg(i % 250)), i + 1);
        TNICs nics;
        nics.Refresh();
        QCOMPARE(nics.Count(), count);
        for (int i = 0; i < count; ++i) {
            const TNIC *n = nics.Items(i);
            QCOMPARE(n->Name, QStringLiteral("f%1").arg(i));
            QCOMPARE(n->Addr, kernel.records[size_t(i)].addr);
            QCOMPARE(n->Mask, kernel.records[size_t(i)].mask);
            QCOMPARE(n->IfIndex, i + 1);
            QCOMPARE(n->MAC, kernel.records[size_t(i)].mac);
        }
    }

    void flagBits_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("expected");   // loopback up running master slave
        QTest::newRow("none") << 0 << "00000";
        QTest::newRow("loopback up running") << 0x49 << "11100";
        QTest::newRow("bond master") << 0x1443 << "01110";
        QTest::newRow("bond member") << 0x1843 << "01101";
        QTest::newRow("all bits") << 0xFFFF << "11111";
        // 0xC49 is the union of the five bits read (0x800, 0x400, 0x40, 0x8, 0x1), so every other
        // bit set must map to nothing.
        QTest::newRow("neighbours only") << (0xFFFF & ~0xC49) << "00000";
    }
    void flagBits()
    {
        QFETCH(int, flags);
        QFETCH(QString, expected);
        ScratchRoot root;
        TFakeKernel kernel;
        // 0xFFFF narrows to a short with all bits kept, as ifr_flags holds them.
        kernel.add("f0", "10.0.0.1", 3, short(flags));
        TNICs nics;
        nics.Refresh();
        const TNIC *n = nics.Items(0);
        const QString got = QStringLiteral("%1%2%3%4%5")
                                .arg(int(n->IsLoopback)).arg(int(n->IsUp)).arg(int(n->IsRunning))
                                .arg(int(n->IsMaster)).arg(int(n->IsSlave));
        QCOMPARE(got, expected);
    }

    void aliasesAndSecondaryAddresses()
    {
        ScratchRoot root;
        TFakeKernel kernel;
        kernel.add("f0", "10.0.0.1", 1);
        // An alias record, whose name holds a colon, is skipped.
        kernel.add("f0:1", "10.9.9.9", 1);
        // A second record for f0 is a secondary address; the first one listed is kept.
        kernel.add("f0", "10.0.0.2", 1);
        // An alias alone does not create its base interface.
        kernel.add("g0:1", "10.8.8.8", 2);   // an alias whose interface has no own address
        TNICs nics;
        nics.Refresh();
        QCOMPARE(names(nics), QStringList({QStringLiteral("f0")}));
        QCOMPARE(nics.Items(0)->GetIPText(), QStringLiteral("10.0.0.1"));
    }

    void failedRequestIsLogged_data()
    {
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("err");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("fieldsRead");   // 0 mask, 1 flags, 2 index, 3 MAC
        // The log message pairs a number that rises with the request order (mask, flags, index,
        // MAC) with the errno value.
        QTest::newRow("netmask") << int(SIOCGIFNETMASK) << EADDRNOTAVAIL << "3: 99" << 0;
        QTest::newRow("flags") << int(SIOCGIFFLAGS) << ENODEV << "4: 19" << 1;
        QTest::newRow("index") << int(SIOCGIFINDEX) << ENODEV << "5: 19" << 2;
        QTest::newRow("hardware address") << int(SIOCGIFHWADDR) << EINVAL << "6: 22" << 3;
    }
    void failedRequestIsLogged()
    {
        QFETCH(int, request);
        QFETCH(int, err);
        QFETCH(QString, message);
        QFETCH(int, fieldsRead);
        ScratchRoot root;
        root.mkdir(QStringLiteral("/opt/app"));
        SetAppFileNameForTesting(root.path(QStringLiteral("/opt/app/vktest")));
        TFakeKernel kernel;
        kernel.add("f0", "10.0.0.1", 1);
        kernel.add("f1", "10.0.0.2", 2);
        kernel.add("f2", "10.0.0.3", 3);
        // Only f1 fails, and only at this one request.
        kernel.failing["f1"] = {unsigned(request), err};
        TNICs nics;
        nics.Refresh();

        QVERIFY(logText().contains(QStringLiteral("C=\"RTL\" ID=10301 M=\"%1\"").arg(message).toUtf8()));
        QCOMPARE(nics.Count(), 3);
        const TNIC *f1 = nics.Items(1);
        QCOMPARE(f1->GetIPText(), QStringLiteral("10.0.0.2"));   // set before the requests
        // The requests run in the order mask, flags, index, MAC and stop at the failing one, so
        // fields read before it keep their values and later ones stay zero.
        QCOMPARE(f1->Mask != 0, fieldsRead > 0);
        QCOMPARE(f1->IsUp, fieldsRead > 1);
        // The fake's index for f1 is 2.
        QCOMPARE(f1->IfIndex, fieldsRead > 2 ? 2 : 0);
        QCOMPARE(f1->MAC != (std::array<uint8_t, 6>{}), fieldsRead > 3);
        // The interfaces around it are read whole.
        QCOMPARE(nics.Items(2)->IfIndex, 3);
        QCOMPARE(nics.Items(2)->MAC, kernel.records[2].mac);
    }

    void failedEnumerationKeepsNamePass()
    {
        ScratchRoot root;
        root.write(QStringLiteral("/proc/net/dev"), kHeads + "  vka0: 0\n  vkb0: 0\n");
        root.mkdir(QStringLiteral("/opt/app"));
        SetAppFileNameForTesting(root.path(QStringLiteral("/opt/app/vktest")));
        TFakeKernel kernel;
        kernel.add("f0", "10.0.0.1", 1);
        // A failed enumeration keeps the name-pass entries, unfilled. The kernel's f0 never
        // appears, and the failure is logged as step 1 with EINVAL, 22.
        kernel.confErrno = EINVAL;
        TNICs nics;
        nics.Refresh();
        QCOMPARE(names(nics), QStringList({QStringLiteral("vka0"), QStringLiteral("vkb0")}));
        QVERIFY(allZero(*nics.Items(0)) && allZero(*nics.Items(1)));
        QVERIFY(logText().contains("C=\"RTL\" ID=10301 M=\"1: 22\""));
    }

    // ---- the configuration tool's refresh -------------------------------------

    void toolRefreshKeepsAndDrops()
    {
        const auto addrs = kernelAddresses();
        if (addrs.isEmpty())
            QSKIP("no interface with an IPv4 address here");
        const QString real = addrs.firstKey();
        // In the tool variant Refresh keeps the existing TNIC objects for interfaces it reads
        // again, and drops entries from earlier refreshes that it did not read this time.
        SetLibVariant(TLibVariant::Tool);
        ScratchRoot root;
        root.write(QStringLiteral("/proc/net/dev"), kHeads + "  vkghost0: 0\n");

        TNICs nics;
        // Added before the first refresh and never filled, so that refresh drops it.
        nics.FindNIC(QStringLiteral("vkstale1"), true);   // never read: dropped
        nics.Refresh();
        QVERIFY(!nics.FindNIC(QStringLiteral("vkstale1"), false));
        TNIC *ghost = nics.FindNIC(QStringLiteral("vkghost0"), false);
        QVERIFY(ghost);
        // Name-pass entries come first, and this one has no kernel data.
        QCOMPARE(ghost->IfIndex, 0);   // new in this refresh: stays
        QCOMPARE(nics.Items(0), ghost);
        TNIC *kept = nics.FindNIC(real, false);
        QVERIFY(kept);
        QVERIFY(kept->IfIndex > 0);
        const int index = kept->IfIndex;

        // Second refresh: the ghost entry is now an old entry that was not enumerated, so it is
        // dropped, while the real interface keeps its object.
        nics.Refresh();
        QCOMPARE(nics.FindNIC(real, false), kept);   // the same object, read again
        QCOMPARE(kept->IfIndex, index);
        QVERIFY(!nics.FindNIC(QStringLiteral("vkghost0"), false));   // kept but not enumerated

        // Third refresh: the name pass meets the ghost as new again, so it returns as a fresh
        // entry.
        nics.Refresh();
        QVERIFY(nics.FindNIC(QStringLiteral("vkghost0"), false));   // back as a new entry
        QCOMPARE(nics.FindNIC(real, false), kept);
    }

    void toolRefreshDropsKeptEntryWhoseIndexFails()
    {
        SetLibVariant(TLibVariant::Tool);
        ScratchRoot root;
        TFakeKernel kernel;
        kernel.add("f0", "10.0.0.1", 1);
        kernel.add("f1", "10.0.0.2", 2);
        TNICs nics;
        nics.Refresh();
        TNIC *f1 = nics.FindNIC(QStringLiteral("f1"), false);

        kernel.add("f2", "10.0.0.3", 3);
        // Which request fails decides the outcome for a kept entry. A failure before the index
        // drops it; a failure after it keeps the object with what was read.
        kernel.failing["f0"] = {SIOCGIFFLAGS, ENODEV};    // before the index: dropped
        kernel.failing["f1"] = {SIOCGIFHWADDR, ENODEV};   // after it: kept
        kernel.failing["f2"] = {SIOCGIFNETMASK, ENODEV};  // new: stays
        nics.Refresh();
        QCOMPARE(names(nics), QStringList({QStringLiteral("f1"), QStringLiteral("f2")}));
        QCOMPARE(nics.Items(0), f1);
        // The mask request failed first, so nothing after it, index included, was read.
        QCOMPARE(nics.Items(1)->IfIndex, 0);

        // With no enumeration, Refresh leaves the list as it was.
        kernel.confErrno = EINVAL;   // a failed enumeration drops nothing
        nics.Refresh();
        QCOMPARE(nics.Count(), 2);
    }
};

QTEST_GUILESS_MAIN(TestNics)
#include "tst_nics.moc"
