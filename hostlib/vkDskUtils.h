#pragma once
// The in-memory picture of the host's disks and partitions, and the
// partition-table reader that fills it.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Copy protocol of the model: Assign from an unrelated class fails with
// EConvertError("Cannot assign a <source> to a <target>").
class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual const char *ClassName() const = 0;
    virtual void Assign(const TPersistent &Source);
};

class TVolItems;
class TDiskItems;

// An ordered collection that owns its items; TSelf is the collection class,
// which each item receives at construction. Items stay valid until the next
// Clear, Assign or the collection's destruction.
template <class TItem, class TSelf>
class TOwnedCollection {
public:
    TItem *Add()
    {
        FItems.push_back(std::make_unique<TItem>(static_cast<TSelf *>(this)));
        return FItems.back().get();
    }
    int Count() const { return int(FItems.size()); }
    TItem *GetItem(int Index) const   // nullptr outside the range
    {
        return Index < 0 || Index >= Count() ? nullptr : FItems[size_t(Index)].get();
    }
    void Clear() { FItems.clear(); }
    // New copies of the source's items; made aside first, so a failure
    // leaves this collection as it was.
    void Assign(const TSelf &Source)
    {
        if (&Source == this)
            return;
        const TOwnedCollection &from = Source;
        std::vector<std::unique_ptr<TItem>> copies;
        copies.reserve(from.FItems.size());
        for (const auto &item : from.FItems) {
            copies.push_back(std::make_unique<TItem>(static_cast<TSelf *>(this)));
            copies.back()->Assign(*item);
        }
        FItems.swap(copies);
    }

private:
    std::vector<std::unique_ptr<TItem>> FItems;
};

class TVolItem : public TPersistent {
public:
    explicit TVolItem(TVolItems *Collection) : FCollection(Collection) {}
    const char *ClassName() const override { return "TVolItem"; }
    void Assign(const TPersistent &Source) override;
    TVolItems *Collection() const { return FCollection; }

    QString Name;
    int64_t StartingOffset = 0;
    int64_t PartitionLength = 0;
    uint32_t HiddenSectors = 0;
    uint32_t PartitionNumber = 0;
    uint8_t PartitionType = 0;
    bool BootIndicator = false;
    bool RecognizedPartition = false;
    bool RewritePartition = false;
    QString RootName;
    QString VolName;
    QString MountVolName;

    int64_t GetSize() const { return PartitionLength; }
    QString GetSizeText() const;
    QString GetTypeName() const;

private:
    TVolItems *FCollection;
};

class TDiskItem;

class TVolItems : public TOwnedCollection<TVolItem, TVolItems> {
public:
    explicit TVolItems(TDiskItem *Owner) : FOwner(Owner) {}
    TDiskItem *Owner() const { return FOwner; }

private:
    TDiskItem *FOwner;
};

class TDiskItem : public TPersistent {
public:
    explicit TDiskItem(TDiskItems *Collection);
    const char *ClassName() const override { return "TDiskItem"; }
    void Assign(const TPersistent &Source) override;
    TDiskItems *Collection() const { return FCollection; }

    QString Name;          // "/dev/sda"
    int64_t Size = 0;      // bytes
    uint32_t PartitionCount = 0;
    uint32_t Signature = 0;
    int32_t Product = 0;
    int32_t LunType = 0;
    QString DiskStr;
    TVolItems *VolItems() const { return FVolItems.get(); }
    uint32_t Setting = 0;
    QString PartStr;
    QString WriteDrv;
    int32_t DiskIp = 0;
    int32_t DiskIndex = 0;
    // Only the configuration tool's build declares these; carried, never read.
    uint32_t DiskVersion = 0;
    QString HostName;
    // Why the partition table could not be read: the error number of the
    // failed open or read, ETIMEDOUT when the disk did not answer within
    // DiskAnswerLimitMs; 0 when it was read. Such a disk may well hold
    // partitions that are not listed.
    int TableError = 0;

    QString GetSizeText() const;

private:
    TDiskItems *FCollection;
    std::unique_ptr<TVolItems> FVolItems;
};

// Owns its disks; a disk or partition pointer stays valid until the next
// Clear, Refresh or destruction.
class TDiskItems : public TOwnedCollection<TDiskItem, TDiskItems> {
public:
    // Rebuilds from /proc/partitions and each disk's partition table. The
    // tables are read off the calling thread, all disks at once, and the
    // call returns within DiskAnswerLimitMs whatever the disks do. A disk
    // whose table cannot be read (failed open, failed read, no answer in
    // time, or a read from an earlier refresh still out) keeps no
    // partitions and has TableError set; every other disk is read as usual.
    // The console then raises one exception carrying a line per such disk,
    // "error <n> open file "<path>"" or "error <n> read file "<path>"" (a
    // disk without an answer: error 110, open); the tool writes the same
    // through DebugLog ("error: <n> open file:<path>") and raises nothing.
    // A disk that could not be opened keeps its listed size in the console
    // and -1 in the tool.
    void Refresh();
    // The first half of Refresh: appends one disk per whole disk of at least
    // 32 MiB listed in /proc/partitions, its Size the listed blocks x 1024.
    // A line that is not a listing line is skipped, and only it. A listing
    // that is not there gives no disks; one that cannot be read raises
    // EFOpenError.
    void ScanKernelDisks();
};

// How long a refresh waits for the disks' partition tables (README, "Time
// limits"). Past it a disk that has not answered counts as not opened with
// ETIMEDOUT; its read may go on in the background, and the disk is not read
// again until that read has returned.
constexpr int DiskAnswerLimitMs = 3000;

// One whole disk of the kernel's listing.
struct TKernelDisk {
    QString Name;   // "/dev/sda"
    int64_t Size;   // bytes
};
// The whole disks of at least 32 MiB in a /proc/partitions text, in order.
// The text is read as pieces of at most 255 bytes (a longer line gives
// several), each split into four blank-separated fields of at most 63
// bytes; a piece that is no listing line (too few or too long fields, the
// header, a partition's name, a block count that is no integer) is skipped.
std::vector<TKernelDisk> ParseProcPartitions(const QByteArray &Text);

QString GetPartTypeName(uint8_t PartType);
QString FormatDiskSize(int64_t Bytes);
bool IsWholeDiskName(const QString &Name);

// The parsing core, free of any file: readSector(sector, buf) fills 512 bytes
// and answers whether all of them arrived. Used by the disk refresh, the
// tests and the fuzzer.
//
// Primary partitions come first in slot order (numbers 1-4), then the logical
// ones in chain order (5 upward). The chain of extended boot records ends at
// a record that is short or unsigned, at a link to a record already read (so
// a loop cannot repeat), after MaxEmptyChainRecords records in a row that
// hold no partition, and once the disk has MaxDiskPartitions partitions (as
// many as the kernel can address on one disk; those found stay).
constexpr int MaxEmptyChainRecords = 100;
constexpr int MaxDiskPartitions = 256;
struct TPartEntry {
    uint32_t Number;
    uint8_t Type;
    int64_t StartingOffset;
    int64_t PartitionLength;
};
using TSectorReader = std::function<bool(uint64_t sector, uint8_t *buf)>;
std::vector<TPartEntry> ParsePartitionTable(const TSectorReader &readSector);
