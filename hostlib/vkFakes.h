#pragma once
// The one place where tests replace the system calls and clocks the
// library and the windows make. Production never sets a member: an empty
// member means the real call. A test sets what it needs through SysFakes()
// and calls ResetSysFakes() (the fixtures' TSysFakesScope does both ends).
//
// Naming rule: a member is named after the call or clock it stands in for
// (Fsync, Fchmod, Ioctl, MonotonicNow, ...); a member that marks a moment for
// a test to act in, rather than replacing a call, ends in "Gap"; one that is
// told of a call the code made, without replacing it, is named for what
// happened (Opened).
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <sys/types.h>

struct TSysFakes {
    // pread(2) of the partition-table reader (it runs on the disk readers'
    // threads: a test leaves it set until every read it started has returned).
    std::function<ssize_t(int Fd, void *Buf, size_t Count, off_t Offset)> Pread;
    // fsync(2) of the file writer (vkFileUtils: the new file's data before
    // it is renamed into place, then its directory).
    std::function<int(int Fd)> Fsync;
    // fchmod(2) of ReplaceFileAtomically's new file.
    std::function<int(int Fd, mode_t Mode)> Fchmod;
    // ioctl(2) of the interface requests (NicIoctl: TNICs::Refresh, the
    // traffic monitor's flag query): a stand-in kernel.
    std::function<int(int Fd, unsigned long Request, void *Arg)> Ioctl;
    // The monotonic clock (CLOCK_MONOTONIC) that the disk refresh and the
    // command time limits are measured with, and that stamps the traffic
    // monitor's samples.
    std::function<std::chrono::steady_clock::time_point()> MonotonicNow;
    // The local time the loggers and DebugLog stamp with (LogNow).
    std::function<QDateTime()> LocalNow;
    // Called by ReplaceFileAtomically between its look at the target and the
    // open or creation that follows, where a test swaps the target.
    std::function<void()> ReplaceGap;
    // Told of each descriptor ReadWholeFile, CheckReplaceable and the
    // in-place writes open, right after the open.
    std::function<void(int Fd)> Opened;
    // The one reader, ReadWholeFile (vkFileUtils.h), asked with the path
    // before it opens the file: 0 lets the real read go on, another value is
    // the errno the read fails with; what it raises leaves the read.
    std::function<int(const QString &Path)> ReadWholeFile;
    // The configuration tool's partitioning, between the removal of the
    // sfdisk script (/tmp/parttable) and its making afresh: where a file
    // planted at its name would have to be refused.
    std::function<void()> PartTableGap;
};

TSysFakes &SysFakes();
void ResetSysFakes();
