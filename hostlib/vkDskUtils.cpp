#include "vkDskUtils.h"

#include "vkClasses.h"
#include "vkErrors.h"
#include "vkLog.h"
#include "vkPaths.h"
#include "vkVariant.h"

#include <QFile>
#include <QStringList>

#include "vkFakes.h"
#include "vkFileUtils.h"
#include "vkSysUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>

// ---- copy protocol ----------------------------------------------------------

void TPersistent::Assign(const TPersistent &Source)
{
    throw EConvertError(QStringLiteral("Cannot assign a %1 to a %2")
                            .arg(QLatin1String(Source.ClassName()), QLatin1String(ClassName())));
}

// ---- partitions -------------------------------------------------------------

void TVolItem::Assign(const TPersistent &Source)
{
    const auto *src = dynamic_cast<const TVolItem *>(&Source);
    if (!src) {
        TPersistent::Assign(Source);
        return;
    }
    if (src == this)
        return;
    Name = src->Name;
    StartingOffset = src->StartingOffset;
    PartitionLength = src->PartitionLength;
    HiddenSectors = src->HiddenSectors;
    PartitionNumber = src->PartitionNumber;
    PartitionType = src->PartitionType;
    BootIndicator = src->BootIndicator;
    RecognizedPartition = src->RecognizedPartition;
    RewritePartition = src->RewritePartition;
    RootName = src->RootName;
    VolName = src->VolName;
    MountVolName = src->MountVolName;
}

QString TVolItem::GetSizeText() const { return FormatDiskSize(GetSize()); }

QString TVolItem::GetTypeName() const { return GetPartTypeName(PartitionType); }


// ---- disks ------------------------------------------------------------------

TDiskItem::TDiskItem(TDiskItems *Collection)
    : FCollection(Collection), FVolItems(std::make_unique<TVolItems>(this))
{
}

void TDiskItem::Assign(const TPersistent &Source)
{
    const auto *src = dynamic_cast<const TDiskItem *>(&Source);
    if (!src) {
        TPersistent::Assign(Source);
        return;
    }
    if (src == this)
        return;
    // The partitions are the only part that can fail (memory); they go first
    // so a failure leaves the whole disk unchanged.
    FVolItems->Assign(*src->FVolItems);
    Name = src->Name;
    Size = src->Size;
    PartitionCount = src->PartitionCount;
    Signature = src->Signature;
    Product = src->Product;
    LunType = src->LunType;
    DiskStr = src->DiskStr;
    Setting = src->Setting;
    PartStr = src->PartStr;
    WriteDrv = src->WriteDrv;
    DiskIp = src->DiskIp;
    DiskIndex = src->DiskIndex;
    TableError = src->TableError;
    if (IsToolVariant()) {
        HostName = src->HostName;
        DiskVersion = src->DiskVersion;
    }
}

QString TDiskItem::GetSizeText() const { return FormatDiskSize(Size); }


// ---- text rules -------------------------------------------------------------

QString GetPartTypeName(uint8_t PartType)
{
    switch (PartType) {
    case 0x05:
    case 0x0F:
        return QStringLiteral("Extern");
    case 0x06:
    case 0x0E:
        return QStringLiteral("FAT16");
    case 0x07:
        return QStringLiteral("NTFS");
    case 0x0B:
    case 0x0C:
        return QStringLiteral("FAT32");
    case 0x82:
        return QStringLiteral("Linux Swap");
    case 0x83:
        return QStringLiteral("Linux");
    case 0xFD:
        return QStringLiteral("Linux RAID");
    default:
        return QStringLiteral("<UNKNOWN>");
    }
}

QString FormatDiskSize(int64_t Bytes)
{
    // Whole MiB first (truncating toward zero), so the GB figure is that of
    // the MiB count. The C library formats the figure: its decimal separator
    // is that of the process's number format (the toolkit's start takes it
    // from the environment), where Qt's own formatting always writes a point.
    const int64_t mb = Bytes / 1048576;
    if (mb < 1024)
        return QString::asprintf("%d MB", int32_t(uint32_t(uint64_t(mb))));
    char text[64];
    std::snprintf(text, sizeof text, "%0.1f GB", double(mb) / 1024.0);
    return QString::fromLocal8Bit(text);
}

bool IsWholeDiskName(const QString &Name)
{
    const bool noP = !Name.contains(QLatin1Char('p'));
    // hda, sdb: three characters, "d" second, "h" or "s" first.
    if (Name.size() == 3 && Name.at(1) == QLatin1Char('d')
        && (Name.at(0) == QLatin1Char('h') || Name.at(0) == QLatin1Char('s')))
        return true;
    // Software arrays: md0, md15 (md0p1 is a partition).
    if (Name.contains(QLatin1String("md")) && noP)
        return true;
    // Controller disks: a five-character directory, "/c<n>d<n>".
    if (Name.size() >= 9 && Name.at(6) == QLatin1Char('c') && Name.at(8) == QLatin1Char('d') && noP)
        return true;
    return false;
}

// ---- partition table ----------------------------------------------------------

namespace {

constexpr int kSectorSize = 512;
constexpr int kEntryTable = 446;
constexpr int kEntrySize = 16;

struct TRawEntry {
    uint8_t Type;
    uint32_t FirstSector;
    uint32_t SectorCount;
};

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TRawEntry entryAt(const uint8_t *sector, int i)
{
    const uint8_t *e = sector + kEntryTable + kEntrySize * i;
    return {e[4], le32(e + 8), le32(e + 12)};
}

bool isSigned(const uint8_t *sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// Only these two lead to a chain; 0x85 is an ordinary partition here.
bool isExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

TPartEntry makeEntry(uint32_t number, const TRawEntry &e, uint64_t base)
{
    return {number, e.Type, int64_t((base + e.FirstSector) * kSectorSize),
            int64_t(uint64_t(e.SectorCount) * kSectorSize)};
}

} // namespace

std::vector<TPartEntry> ParsePartitionTable(const TSectorReader &readSector)
{
    std::vector<TPartEntry> parts;
    uint8_t sector[kSectorSize];
    if (!readSector(0, sector) || !isSigned(sector))
        return parts;

    // Only the last extended entry's chain is followed.
    uint64_t extendedBase = 0;
    for (int i = 0; i < 4; ++i) {
        const TRawEntry e = entryAt(sector, i);
        if (isExtended(e.Type))
            extendedBase = e.FirstSector;
        else if (e.Type != 0)
            parts.push_back(makeEntry(uint32_t(i + 1), e, 0));
    }

    // Links count from the extended base, data entries from their own record.
    // A chain may legitimately link backwards (a logical partition added in a
    // gap before the others), so it is followed in any direction, but no
    // record is read twice: a looping chain ends at the link that returns.
    // Records holding nothing but a link are bounded as well, so a crafted
    // run of them cannot keep the reader busy, and so is the number of
    // partitions: a stick whose every sector is a chain record would
    // otherwise list millions.
    uint64_t next = extendedBase;
    uint32_t number = 4;
    int emptyRun = 0;
    std::unordered_set<uint64_t> visited;
    while (next != 0 && visited.insert(next).second) {
        if (!readSector(next, sector) || !isSigned(sector))
            break;
        const uint64_t current = next;
        next = 0;
        bool anyData = false;
        for (int i = 0; i < 4; ++i) {
            const TRawEntry e = entryAt(sector, i);
            if (isExtended(e.Type)) {
                next = extendedBase + e.FirstSector;
            } else if (e.Type != 0) {
                parts.push_back(makeEntry(++number, e, current));
                if (parts.size() >= size_t(MaxDiskPartitions))
                    return parts;
                anyData = true;
            }
        }
        emptyRun = anyData ? 0 : emptyRun + 1;
        if (emptyRun >= MaxEmptyChainRecords)
            break;
    }
    return parts;
}

// ---- reading the tables ------------------------------------------------------

namespace {

using TClock = std::chrono::steady_clock;

TClock::time_point MonotonicNow()
{
    const auto &fake = SysFakes().MonotonicNow;
    return fake ? fake() : TClock::now();
}

// One disk's table read.
struct TTableJob {
    QByteArray PathBytes;
    TClock::time_point Started;
    bool Done = false;        // set by the reader
    bool Answered = false;    // set by the refresh as it stops waiting: the
                              // results are its to read only when true
    int64_t Size = -1;
    std::vector<TPartEntry> Parts;
    int Error = 0;            // errno of the failed open or read
    bool ReadFailed = false;  // Error came from a read, not the open
};

// One refresh's reads, in one block. The refresh and every reader that takes
// one of its jobs hold it, so a read that outlives its refresh writes into
// memory that is still there. The jobs are all in place before it is handed
// to the pool and never move; Next, each job's Done and its results are
// guarded by the pool's lock.
struct TTableBatch {
    std::vector<TTableJob> Jobs;
    size_t Next = 0;                   // the first job no reader has taken
    std::atomic<size_t> Pending{0};    // jobs not yet done; changed under the pool's lock
};

ssize_t TableRead(int Fd, void *Buf, size_t Count, off_t Offset)
{
    const auto &fake = SysFakes().Pread;
    return fake ? fake(Fd, Buf, Count, Offset) : ::pread(Fd, Buf, Count, Offset);
}

// Runs on a reader thread: opens the device read-only without waiting on
// it (FileOpenRead64), measures it and reads its table.
void ReadTable(TTableJob &Job)
{
    struct stat st {};
    const int fd = FileOpenRead64(Job.PathBytes.constData(), st);
    if (fd < 0) {
        Job.Error = errno;
        return;
    }
    TFdCloser closer(fd);
    Job.Size = S_ISREG(st.st_mode) ? int64_t(st.st_size) : int64_t(::lseek(fd, 0, SEEK_END));
    int readError = 0;
    Job.Parts = ParsePartitionTable([&](uint64_t sector, uint8_t *buf) {
        // A sector number of a table fits in 33 bits: its offset fits in 64.
        size_t got = 0;
        while (got < size_t(kSectorSize)) {
            const ssize_t n = TableRead(fd, buf + got, size_t(kSectorSize) - got,
                                        off_t(sector * kSectorSize + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                readError = errno;
                return false;
            }
            if (n == 0)
                break;   // the end of a short device: no error
            got += size_t(n);
        }
        return got == size_t(kSectorSize);
    });
    if (readError != 0) {
        Job.Error = readError;
        Job.ReadFailed = true;
    }
}

// The threads that read the disks. A few readers serve any number of disks;
// a reader whose disk has not answered for a while is left to it and
// another takes its place, up to kMaxReaders in all, so one dead disk does
// not hold up the healthy ones queued behind it. Readers are never joined or
// ended: one stuck in the kernel must not hold up the program's exit, so the
// pool is never freed either (nothing a reader touches goes away under it).
class TTablePool {
public:
    static TTablePool &Instance()
    {
        static TTablePool *pool = new TTablePool;
        return *pool;
    }

    // The devices of the reads handed out earlier that have not come back yet.
    std::vector<QByteArray> Running()
    {
        std::lock_guard<std::mutex> lock(FLock);
        std::vector<QByteArray> paths;
        paths.reserve(FRunning.size());
        for (const TTableJob *job : FRunning)
            paths.push_back(job->PathBytes);
        return paths;
    }

    // Reads every job's table, and waits for them until Limit has passed.
    // Answered tells which were done by then; those that never started are
    // taken back, those still reading go on in the background.
    void Run(const std::shared_ptr<TTableBatch> &Batch, TClock::duration Limit)
    {
        const size_t count = Batch->Jobs.size();
        if (count == 0)
            return;
        const TClock::time_point start = MonotonicNow();
        const TClock::time_point deadline = start + Limit;
        std::unique_lock<std::mutex> lock(FLock);
        Batch->Pending = count;
        FQueue.push_back(Batch);
        FWaiting += count;
        AddReaders(start);
        lock.unlock();
        FWork.notify_all();   // after the unlock: a reader woken takes the lock at once
        // Healthy disks answer in microseconds: with a processor to spare,
        // look for that without going to sleep first, which would cost more
        // than the reads themselves.
        if (FCpus > 1)
            for (const TClock::time_point spinEnd = TClock::now() + kSpin;
                 Batch->Pending.load() != 0 && TClock::now() < spinEnd;)
                std::this_thread::yield();
        lock.lock();
        for (;;) {
            if (Batch->Pending == 0)
                break;
            const TClock::time_point now = MonotonicNow();
            if (now >= deadline)
                break;
            AddReaders(now);
            // Woken when the batch is done; else looks again now and then for
            // readers that stalled, and at the clock.
            const auto wait = std::min<TClock::duration>(deadline - now, kLookAgain);
            FDone.wait_for(lock, wait);
        }
        const auto queued = std::find(FQueue.begin(), FQueue.end(), Batch);
        if (queued != FQueue.end()) {
            FWaiting -= count - Batch->Next;
            FQueue.erase(queued);
        }
        for (TTableJob &job : Batch->Jobs)
            job.Answered = job.Done;
    }

private:
    static constexpr int kMaxAnswering = 4;     // readers kept answering, at most
    static constexpr int kMaxReaders = 64;      // readers in all, stalled ones included
    static constexpr auto kStalled = std::chrono::milliseconds(200);
    static constexpr auto kLookAgain = std::chrono::milliseconds(20);
    static constexpr auto kSpin = std::chrono::milliseconds(2);

    TTablePool()
    {
        // Readers beyond the processors the program may run on only take
        // turns with each other.
        cpu_set_t set;
        CPU_ZERO(&set);
        FCpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        FAnswering = std::clamp(FCpus, 1, kMaxAnswering);
    }

    // Under FLock: starts readers while jobs wait and fewer than FAnswering
    // readers are free or still answering.
    void AddReaders(TClock::time_point Now)
    {
        int stalled = 0;
        for (const TTableJob *job : FRunning)
            if (Now - job->Started >= kStalled)
                ++stalled;
        while (FWaiting != 0 && FReaders < kMaxReaders && FReaders - stalled < FAnswering
               && FWaiting > size_t(FReaders) - FRunning.size()) {
            try {
                std::thread([this] { Serve(); }).detach();
            } catch (const std::system_error &) {
                return;   // no thread to be had now: the readers there are serve, or the limit ends the wait
            }
            ++FReaders;
        }
    }

    // A reader: one lock per disk, handing back the read just done and
    // taking the next in the same turn.
    void Serve()
    {
        std::shared_ptr<TTableBatch> batch;   // what the job below lives in
        TTableJob *job = nullptr;
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            if (job) {
                FRunning.erase(std::find(FRunning.begin(), FRunning.end(), job));
                job->Done = true;
                if (--batch->Pending == 0)
                    FDone.notify_all();
                job = nullptr;
            }
            if (FWaiting == 0) {
                // Idle: the last batch is let go outside the lock.
                lock.unlock();
                batch.reset();
                lock.lock();
                FWork.wait(lock, [this] { return FWaiting != 0; });
            }
            if (batch != FQueue.front())
                batch = FQueue.front();
            job = &batch->Jobs[batch->Next++];
            --FWaiting;
            if (batch->Next == batch->Jobs.size())
                FQueue.pop_front();
            job->Started = MonotonicNow();
            FRunning.push_back(job);
            lock.unlock();
            ReadTable(*job);
            lock.lock();
        }
    }

    std::mutex FLock;
    std::condition_variable FWork, FDone;
    std::deque<std::shared_ptr<TTableBatch>> FQueue;   // batches with jobs no reader has taken
    size_t FWaiting = 0;                                // those jobs, in all
    std::vector<const TTableJob *> FRunning;
    int FReaders = 0;
    int FCpus = 1;
    int FAnswering = 1;   // readers kept answering
};

} // namespace

// ---- discovery ----------------------------------------------------------------

namespace {

constexpr int kPieceSize = 256;   // one read of the listing: at most 255 characters
constexpr int kFieldMax = 63;     // longest field a listing line may carry

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits a piece into its first four blank-separated fields. A piece with
// fewer fields, or whose first four hold one longer than kFieldMax
// characters, is no listing line. The piece ends at End or at a zero byte.
bool splitFields(const char *p, const char *End, QByteArrayView (&fields)[4])
{
    for (QByteArrayView &field : fields) {
        while (p < End && *p && isBlank(*p))
            ++p;
        const char *start = p;
        while (p < End && *p && !isBlank(*p))
            ++p;
        const auto len = p - start;
        if (len == 0 || len > kFieldMax)
            return false;
        field = QByteArrayView(start, len);
    }
    return true;
}

} // namespace

std::vector<TKernelDisk> ParseProcPartitions(const QByteArray &Text)
{
    std::vector<TKernelDisk> disks;
    QByteArrayView fields[4];   // views into Text: a line costs no copy
    const char *p = Text.constData();
    const char *const end = p + Text.size();
    while (p < end) {
        // One piece as a 256-byte line buffer takes it: up to the line
        // feed, at most 255 bytes.
        const char *limit = std::min(end, p + (kPieceSize - 1));
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(limit - p)));
        const char *pieceEnd = lf ? lf + 1 : limit;
        const bool fieldsOk = splitFields(p, pieceEnd, fields);
        p = pieceEnd;
        if (!fieldsOk || fields[3] == QByteArrayView("name"))
            continue;
        const QString name = QString::fromLocal8Bit(fields[3]);
        if (!IsWholeDiskName(name))
            continue;
        bool ok = false;
        const qlonglong blocks = fields[2].toLongLong(&ok, 10);
        if (!ok || blocks < 32768)
            continue;
        // Bytes from the start, so a disk whose table is never read still
        // carries a true size.
        constexpr qlonglong maxBlocks = std::numeric_limits<int64_t>::max() / 1024;
        disks.push_back({QStringLiteral("/dev/") + name,
                         blocks > maxBlocks ? std::numeric_limits<int64_t>::max() : int64_t(blocks) * 1024});
    }
    return disks;
}

void TDiskItems::ScanKernelDisks()
{
    const QString path = SysPath(QStringLiteral("/proc/partitions"));
    QByteArray text;
    if (!ReadWholeFile(path, text)) {
        const int err = errno;
        if (err == ENOENT)
            return;
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(err))));
    }
    for (const TKernelDisk &k : ParseProcPartitions(text)) {
        TDiskItem *disk = Add();
        disk->Name = k.Name;
        disk->Size = k.Size;
    }
}

void TDiskItems::Refresh()
{
    Clear();
    ScanKernelDisks();

    // Every table is read on the pool's threads, never here: a disk whose
    // reads hang (every path of a multipath disk dead, a target gone) would
    // otherwise hold the window for as long as the kernel keeps trying.
    TTablePool &pool = TTablePool::Instance();
    const std::vector<QByteArray> busy = pool.Running();
    auto batch = std::make_shared<TTableBatch>();
    batch->Jobs.reserve(static_cast<size_t>(Count()));
    std::vector<int> jobOf(static_cast<size_t>(Count()), -1);   // each disk's job, -1 for none
    for (int i = 0; i < Count(); ++i) {
        QByteArray path = QFile::encodeName(SysPath(GetItem(i)->Name));
        // A disk still stuck in a read of an earlier refresh is left to it.
        if (std::find(busy.begin(), busy.end(), path) != busy.end())
            continue;
        jobOf[size_t(i)] = int(batch->Jobs.size());
        batch->Jobs.emplace_back();
        batch->Jobs.back().PathBytes = std::move(path);
    }
    pool.Run(batch, std::chrono::milliseconds(DiskAnswerLimitMs));

    // The results, in disk order. Each disk that could not be read is
    // reported (open or read, with its error number) and the rest goes on.
    QStringList failures;
    auto fail = [&failures](const QString &Message) {
        if (!failures.contains(Message))
            failures << Message;
    };
    const bool tool = IsToolVariant();
    for (int i = 0; i < Count(); ++i) {
        TDiskItem *disk = GetItem(i);
        TTableJob *job = jobOf[size_t(i)] < 0 ? nullptr : &batch->Jobs[size_t(jobOf[size_t(i)])];
        const bool answered = job && job->Answered;
        int error = ETIMEDOUT;
        bool readFailed = false;
        if (answered) {
            error = job->Error;
            readFailed = job->ReadFailed;
            if (job->Size >= 0 || tool)
                disk->Size = job->Size;
            TVolItems *vols = disk->VolItems();
            const QString &name = disk->Name;
            const bool endsInDigit = !name.isEmpty() && name.back() >= QLatin1Char('0') && name.back() <= QLatin1Char('9');
            const QString prefix = endsInDigit ? name + QLatin1Char('p') : name;
            for (const TPartEntry &p : job->Parts) {
                TVolItem *v = vols->Add();
                v->Name = prefix + QString::number(p.Number);
                v->PartitionType = p.Type;
                v->PartitionLength = p.PartitionLength;
                v->StartingOffset = p.StartingOffset;
                v->PartitionNumber = p.Number;
            }
        } else if (tool) {
            disk->Size = -1;   // as a disk that could not be opened
        }
        disk->TableError = error;
        if (error == 0)
            continue;
        const QString path = SysPath(disk->Name);
        const QLatin1String what(readFailed ? "read" : "open");
        try {
            if (tool)
                DebugLog(QStringLiteral("error: %1 %2 file:%3").arg(QString::number(error), what, path));
            else
                fail(QStringLiteral("error %1 %2 file \"%3\"").arg(QString::number(error), what, path));
        } catch (const Exception &e) {
            fail(e.Message());
        }
    }
    if (!failures.isEmpty())
        throw Exception(failures.join(QLatin1Char('\n')));
}
