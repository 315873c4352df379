#pragma once
// Network interfaces, the bonding file and the host name.
#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TNIC {
public:
    QString Name;
    int32_t IfIndex = 0;
    std::array<uint8_t, 6> MAC{};
    uint32_t Addr = 0;   // IPv4, network byte order
    uint32_t Mask = 0;   // IPv4, network byte order
    bool IsLoopback = false;
    bool IsUp = false;
    bool IsRunning = false;
    bool IsMaster = false;
    bool IsSlave = false;

    QString GetIPText() const;   // dotted decimal of Addr, as inet_ntoa forms it
};

// Owns its entries; a TNIC* taken from it is valid until the next Clear,
// Refresh or destruction.
class TNICs {
public:
    TNICs() = default;
    ~TNICs() { Clear(); }
    TNICs(const TNICs &) = delete;
    TNICs &operator=(const TNICs &) = delete;

    void Clear();
    int Count() const { return int(FItems.size()); }
    TNIC *Items(int Index) const;   // nullptr outside 0..Count-1
    // First entry whose Name equals Name with ASCII letters folded; with
    // AutoAdd a missing name is appended as a zeroed entry.
    TNIC *FindNIC(const QString &Name, bool AutoAdd);
    // Names from /proc/net/dev, then every IPv4-addressed interface the
    // kernel enumerates on a datagram socket, with mask, flags, index and
    // MAC. EInOutError when /proc/net/dev exists but cannot be read, the
    // open error past the reader's bounds; no names are then added.
    // The configuration tool's build keeps the entries it has and drops the
    // old ones whose index was not read again.
    void Refresh();

private:
    std::vector<std::unique_ptr<TNIC>> FItems;
};

// One interface line of /proc/net/dev: the text before its first colon,
// trimmed of blanks and control characters, and the counters after it,
// trimmed the same way.
struct TNetDevLine {
    QString Name;
    QString Counters;
};
// The one parser of /proc/net/dev, for the interface list's name pass and
// the traffic monitor alike: every line after the two headings that names
// an interface before a colon, in file order.
QList<TNetDevLine> ParseNetDev(const QByteArray &Text);

struct TBondInfo {
    QString Device;
    QString Slaves;
    QString IP;
    QString Mask;
    QString Gateway;
};

struct TFileMark;
// False when /etc/velkora/bond.conf does not exist (Info untouched);
// EFOpenError("Cannot open file %s") when it exists but cannot be read.
// Mark, when given, is set to what was read, for WriteBondConfig.
bool ReadBondConfig(TBondInfo &Info, TFileMark *Mark = nullptr);
// Replaces /etc/velkora/bond.conf; EFCreateError("Cannot create file %s").
// With a Mark, only while the file is still what was read (WriteMarked,
// vkLineFile.h): else EFileChanged, and nothing written.
bool WriteBondConfig(const TBondInfo &Info, TFileMark *Mark = nullptr);
QString GetLocalHostName();

// An interface request (SIOCGIF...) to the kernel: ioctl(2), or the stand-in
// kernel a test has set (TSysFakes::Ioctl).
int NicIoctl(int Fd, unsigned long Request, void *Arg);

