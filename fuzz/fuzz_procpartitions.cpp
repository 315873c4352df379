// The kernel's partition listing (/proc/partitions) on arbitrary bytes: the
// parser lists only whole disks of at least 32 MiB, in bytes, each from one
// line of its own, and a line it cannot use costs only that line.
#include "fuzz_support.h"
#include "vkDskUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::vector<TKernelDisk> disks = ParseProcPartitions(text);
    // Every listed disk came from one line: a line is at least 8 bytes.
    FuzzCheck(disks.size() <= size / 8 + 1);
    for (const TKernelDisk &d : disks) {
        FuzzCheck(d.Name.startsWith(QLatin1String("/dev/")));
        const QString name = d.Name.mid(5);
        FuzzCheck(IsWholeDiskName(name) && !name.isEmpty() && name.size() <= 63);
        FuzzCheck(d.Size >= 32LL << 20);
    }
    // Whatever came before, a good line after it is listed, and nothing
    // before it changes.
    const std::vector<TKernelDisk> more = ParseProcPartitions(text + "\n8 0 65536 sda\n");
    FuzzCheck(more.size() == disks.size() + 1);
    FuzzCheck(more.back().Name == QLatin1String("/dev/sda") && more.back().Size == 65536LL * 1024);
    return 0;
}
