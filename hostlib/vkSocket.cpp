/*
 * Lists the host's network interfaces and reads and writes the bonding file. TNICs::Refresh takes
 * interface names from /proc/net/dev, then asks the kernel (SIOCGIFCONF) for the IPv4 interfaces
 * and fills each TNIC's address, mask, flags, index and hardware address with one ioctl per field.
 * Every ioctl goes through NicIoctl, so a test can fake it. ReadBondConfig and WriteBondConfig map
 * TBondInfo to five quoted key=value lines; when given a TFileMark, a write fails if another
 * program changed the file since it was read.
 */
#include "vkSocket.h"

#include "vkErrors.h"
#include "vkFakes.h"
#include "vkFileUtils.h"
#include "vkLineFile.h"
#include "vkLog.h"
#include "vkPaths.h"
#include "vkSysUtils.h"
#include "vkVariant.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// Only 'a'..'z' are folded; every other code unit, non-ASCII ones included, is compared as it is.
ushort foldAscii(ushort c)
{
    return (c >= 'a' && c <= 'z') ? ushort(c - 'a' + 'A') : c;
}

// Equal lengths and equal units, ASCII letters compared without case.
bool sameTextAscii(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (foldAscii(a.at(i).unicode()) != foldAscii(b.at(i).unicode()))
            return false;
    return true;
}

// SIOCGIFCONF into a buffer that grows until the kernel's answer fits: the
// kernel fills what fits and says nothing of the rest, so an answer that
// leaves no room for one more record may have been cut short.
bool enumerateInterfaces(int sock, std::vector<ifreq> &records, int &err)
{
    // Caps the doubling. At the cap, an answer that filled the buffer is accepted even though it
    // may be cut short.
    constexpr size_t kMaxRecords = size_t(1) << 20;
    size_t capacity = 32;
    for (;;) {
        std::vector<ifreq> buf(capacity);
        ifconf ifc{};
        ifc.ifc_len = int(capacity * sizeof(ifreq));
        ifc.ifc_req = buf.data();
        if (NicIoctl(sock, SIOCGIFCONF, &ifc) < 0) {
            err = errno;
            return false;
        }
        // A negative ifc_len counts as zero records.
        const size_t bytes = size_t(std::max(ifc.ifc_len, 0));
        const size_t room = capacity * sizeof(ifreq);
        // With capacity 32, an answer of 31 records leaves room for one more and is accepted. An
        // answer of 32 fills the buffer, so the request is repeated with 64.
        if (bytes + sizeof(ifreq) <= room || capacity >= kMaxRecords) {
            // The min keeps a reported length past the buffer from growing it, and the integer
            // division drops any partial record.
            buf.resize(std::min(capacity, bytes / sizeof(ifreq)));
            records.swap(buf);
            return true;
        }
        capacity *= 2;
    }
}

// The memcpy reads the sockaddr as sockaddr_in without a pointer cast. The address stays in
// network byte order, as the kernel stored it.
uint32_t ipv4Of(const sockaddr &sa)
{
    sockaddr_in sin;
    std::memcpy(&sin, &sa, sizeof sin);
    return sin.sin_addr.s_addr;
}

// Mask, flags, index and hardware address of one enumerated interface. The
// first failing request is logged with its step number and ends the
// interface's requests; the fields read before it stay.
void readInterfaceDetails(int sock, const char (&name)[IFNAMSIZ], TNIC &nic)
{
    ifreq req;
    // Each ioctl overwrites the request's union, so it is cleared and given the name again before
    // every call.
    auto prepare = [&] {
        std::memset(&req, 0, sizeof req);
        std::memcpy(req.ifr_name, name, IFNAMSIZ);
    };

    prepare();
    if (NicIoctl(sock, SIOCGIFNETMASK, &req) < 0) {
        LogFmt(QStringLiteral("RTL"), 10301, "3: %d", errno);
        return;
    }
    nic.Mask = ipv4Of(req.ifr_netmask);

    prepare();
    if (NicIoctl(sock, SIOCGIFFLAGS, &req) < 0) {
        LogFmt(QStringLiteral("RTL"), 10301, "4: %d", errno);
        return;
    }
    // ifr_flags is a short; going through ushort keeps a set top bit from sign-extending into the
    // other bits.
    const unsigned flags = ushort(req.ifr_flags);
    nic.IsLoopback = flags & IFF_LOOPBACK;
    nic.IsUp = flags & IFF_UP;
    nic.IsRunning = flags & IFF_RUNNING;
    nic.IsMaster = flags & IFF_MASTER;
    nic.IsSlave = flags & IFF_SLAVE;

    prepare();
    if (NicIoctl(sock, SIOCGIFINDEX, &req) < 0) {
        LogFmt(QStringLiteral("RTL"), 10301, "5: %d", errno);
        return;
    }
    nic.IfIndex = req.ifr_ifindex;

    prepare();
    if (NicIoctl(sock, SIOCGIFHWADDR, &req) < 0) {
        LogFmt(QStringLiteral("RTL"), 10301, "6: %d", errno);
        return;
    }
    // Only MAC.size() bytes of sa_data are copied.
    std::memcpy(nic.MAC.data(), req.ifr_hwaddr.sa_data, nic.MAC.size());
}

} // namespace

// When the test seam TSysFakes::Ioctl is set, it answers every request instead of the kernel.
int NicIoctl(int Fd, unsigned long Request, void *Arg)
{
    if (const auto &fake = SysFakes().Ioctl)
        return fake(Fd, Request, Arg);
    return ::ioctl(Fd, Request, Arg);
}

// ---- /proc/net/dev --------------------------------------------------------------

QList<TNetDevLine> ParseNetDev(const QByteArray &Text)
{
    QList<TNetDevLine> lines;
    int lineNo = 0;
    ForEachLine(Text, [&](qsizetype Start, qsizetype Length) {
        // The first two lines are the headings. Lines without a colon, and names that are empty
        // after trimming, are skipped.
        if (++lineNo <= 2)
            return true;   // the two headings
        const QByteArrayView line = QByteArrayView(Text).sliced(Start, Length);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            return true;
        QString name = TrimCtl(QString::fromLocal8Bit(line.first(colon)));
        if (!name.isEmpty())
            lines.append({std::move(name), TrimCtl(QString::fromLocal8Bit(line.sliced(colon + 1)))});
        return true;
    });
    return lines;
}

// ---- TNIC -------------------------------------------------------------------

QString TNIC::GetIPText() const
{
    uint8_t b[4];
    std::memcpy(b, &Addr, sizeof b);   // first byte in memory first, as inet_ntoa
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

// ---- TNICs ------------------------------------------------------------------

void TNICs::Clear()
{
    for (auto &item : FItems)
        item.reset();
    FItems.clear();
}

TNIC *TNICs::Items(int Index) const
{
    // Out-of-range indexes, negative ones included, give nullptr instead of failing.
    if (Index < 0 || Index >= Count())
        return nullptr;
    return FItems[size_t(Index)].get();
}

TNIC *TNICs::FindNIC(const QString &Name, bool AutoAdd)
{
    // The first item whose name matches, ASCII letters compared without case, is returned. With
    // AutoAdd, a new TNIC with only Name set is appended. FItems owns it, so the pointer stays
    // valid as the vector grows, until Clear or the pruning in Refresh.
    for (const auto &item : FItems)
        if (sameTextAscii(item->Name, Name))
            return item.get();
    if (!AutoAdd)
        return nullptr;
    auto nic = std::make_unique<TNIC>();
    nic->Name = Name;
    FItems.push_back(std::move(nic));
    return FItems.back().get();
}

void TNICs::Refresh()
{
    // The configuration tool keeps its objects: each one is marked unread
    // and dropped at the end unless the kernel reports its index again.
    const bool keep = IsToolVariant();
    // Kept objects stay at the same addresses across a refresh, so pointers held elsewhere remain
    // valid for interfaces that survive.
    if (keep) {
        for (auto &item : FItems)
            item->IfIndex = -1;
    } else {
        Clear();
    }

    // The name pass.
    const QString devPath = SysPath(QStringLiteral("/proc/net/dev"));
    if (FileExists(devPath))
        for (const TNetDevLine &line : ParseNetDev(LoadListingBytes(devPath)))
            FindNIC(line.Name, true);

    // If the socket or the enumeration fails, Refresh returns before the pruning below. In keep
    // mode, the items then stay with IfIndex -1.
    TFdCloser sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0)
        return;

    std::vector<ifreq> records;
    int err = 0;
    if (!enumerateInterfaces(sock.get(), records, err)) {
        LogFmt(QStringLiteral("RTL"), 10301, "1: %d", err);
        return;
    }

    // An interface with several addresses appears once per address; its
    // first record (the primary address) is the one that pairs with the
    // netmask the kernel answers, so the later ones are passed over.
    std::unordered_set<const TNIC *> done;
    for (const ifreq &rec : records) {
        char name[IFNAMSIZ];
        std::memcpy(name, rec.ifr_name, IFNAMSIZ);
        // ifr_name need not be terminated, so its length is bounded by IFNAMSIZ.
        const QByteArray raw(name, qsizetype(strnlen(name, IFNAMSIZ)));
        if (raw.isEmpty() || raw.contains(':'))   // address aliases such as eth0:1
            continue;
        TNIC *nic = FindNIC(QString::fromLocal8Bit(raw), true);
        // insert fails for a TNIC already filled, so only its first record is used.
        if (!done.insert(nic).second)
            continue;
        nic->Addr = ipv4Of(rec.ifr_addr);
        readInterfaceDetails(sock.get(), name, *nic);
    }
    sock.close();

    if (keep) {
        // The walk goes backwards, so an erase never shifts an element still to be visited.
        for (size_t i = FItems.size(); i-- > 0;)
            if (FItems[i]->IfIndex == -1)
                FItems.erase(FItems.begin() + std::ptrdiff_t(i));
    }
}

// ---- bonding file -----------------------------------------------------------

namespace {

// The order of the keys gives the indexes of values[] in ReadBondConfig and fields[] in
// WriteBondConfig.
const char *const kBondKeys[5] = {"DEVICE", "SLAVES", "IP", "MASK", "GATEWAY"};

QString bondFilePath()
{
    return SysPath(QStringLiteral("/etc/velkora/bond.conf"));
}

} // namespace

bool ReadBondConfig(TBondInfo &Info, TFileMark *Mark)
{
    const QString path = bondFilePath();
    // Mark is reset to Unread first, so a read that throws leaves it Unread.
    if (Mark)
        *Mark = TFileMark();
    if (!FileExists(path)) {
        if (Mark)
            Mark->State = TFileMark::Absent;
        return false;
    }

    QByteArray data;
    // An unreadable file raises EFOpenError, and Mark stays Unread.
    if (!ReadWholeFile(path, data))
        throw EFOpenError(QStringLiteral("Cannot open file %1").arg(path));
    if (Mark) {
        Mark->State = TFileMark::Held;
        // Mark keeps the raw bytes, before the cut at NUL below, so that WriteMarked compares
        // against the file as it was.
        Mark->Text = data;
    }
    const qsizetype nul = data.indexOf('\0');
    if (nul >= 0)
        data.truncate(nul);
    QStringList lines;
    for (const QByteArray &line : SplitLineBytes(data))
        lines << QString::fromLocal8Bit(line);

    QString values[5];
    for (int k = 0; k < 5; ++k) {
        const QString key = QLatin1String(kBondKeys[k]);
        for (const QString &line : lines) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0 || !sameTextAscii(line.left(eq), key))
                continue;
            QString value = line.mid(eq + 1);
            value.remove(QLatin1Char('"'));
            values[k] = TrimCtl(value);
            break;
        }
    }
    Info.Device = values[0];
    Info.Slaves = values[1];
    Info.IP = values[2];
    Info.Mask = values[3];
    Info.Gateway = values[4];
    return true;
}

bool WriteBondConfig(const TBondInfo &Info, TFileMark *Mark)
{
    const QString *fields[5] = {&Info.Device, &Info.Slaves, &Info.IP, &Info.Mask, &Info.Gateway};
    QByteArray text;
    // Writes the keys in a fixed order, each value in quotes, whatever lines the old file held.
    for (int k = 0; k < 5; ++k)
        text += QByteArray(kBondKeys[k]) + "=\"" + fields[k]->toLocal8Bit() + "\"\n";

    // Whether the directory could be made shows in the create below.
    QDir().mkpath(SysPath(QStringLiteral("/etc/velkora")));

    const QString path = bondFilePath();
    // Create and open errors are raised again with a message that names only the path.
    // EFileChanged and other exceptions pass through unchanged.
    try {
        if (Mark)
            WriteMarked(path, text, *Mark);
        else
            WriteRecordFile(path, text);
    } catch (const EFCreateError &) {   // the console's forms
        throw EFCreateError(QStringLiteral("Cannot create file %1").arg(path));
    } catch (const EFOpenError &) {
        throw EFOpenError(QStringLiteral("Cannot open file %1").arg(path));
    }
    return true;
}

QString GetLocalHostName()
{
    // The zeroed buffer and strnlen bound the name when gethostname cuts it without a terminator.
    // A failed call gives an empty string.
    char buf[64];
    std::memset(buf, 0, sizeof buf);
    (void)::gethostname(buf, sizeof buf);
    return QString::fromLocal8Bit(buf, qsizetype(strnlen(buf, sizeof buf)));
}
