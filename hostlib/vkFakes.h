#pragma once
// The one place where tests replace the system calls and clocks the
// library and the windows make. Production never sets a member: an empty
// member means the real call. A test sets what it needs through SysFakes()
// and calls ResetSysFakes() (the fixtures' TSysFakesScope does both ends).
//
// Naming rule: a member is named after the call or clock it stands in for
// (Fsync, Fchmod, Now, ...); a member that marks a moment for a test to act
// in, rather than replacing a call, ends in "Gap".
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <sys/types.h>

struct TSysFakes {
    // pread(2) of the partition-table reader (it runs on the disk readers'
    // threads: a test leaves it set until every read it started has returned).
    std::function<ssize_t(int Fd, void *Buf, size_t Count, off_t Offset)> Pread;
    // The monotonic clock the disk refresh measures its time limit with.
    std::function<std::chrono::steady_clock::time_point()> SteadyNow;
    // The monotonic clock in milliseconds that command time limits are
    // measured with (clock_gettime(CLOCK_MONOTONIC)).
    std::function<qint64()> MonotonicNow;
    // The traffic monitor's clock in milliseconds (monotonic), which stamps
    // its samples.
    std::function<qint64()> TrafficNow;
};

TSysFakes &SysFakes();
void ResetSysFakes();
