/*
 * Serves a tiny FUSE file system from a thread of the test process. start opens /dev/fuse, runs
 * Serve on it and mounts the device at a directory. Serve then answers kernel requests one at a
 * time from the file list. Lookups and attributes come from that list; reads of a Hang file are
 * counted and left unanswered, and all other reads fail with EIO. The destructor stops the thread,
 * then closes the device and detaches the mount.
 */
#include "testutil_fuse.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A mount namespace of the test process's own, made while it still has one
// thread, so that nothing mounted here is seen outside the test.
const bool g_privateMounts = [] {
    // Making "/" recursively private after unshare keeps later mounts from propagating back to the
    // parent namespace.
    return geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
           && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

void reply(int fd, uint64_t unique, int error, const void *data = nullptr, size_t size = 0)
{
    fuse_out_header out {};
    // len covers header plus payload, and the error is sent negated, so reply(fd, u, ENOENT) sends
    // -ENOENT.
    out.len = uint32_t(sizeof out + size);
    out.error = -error;
    out.unique = unique;
    char buf[sizeof out + 256];
    memcpy(buf, &out, sizeof out);
    if (size)
        memcpy(buf + sizeof out, data, size);
    (void)!::write(fd, buf, sizeof out + size);
}

} // namespace

TFaultyFiles::~TFaultyFiles()
{
    if (FFd < 0)
        return;
    FStop = true;
    // Serve polls with a 100 ms timeout and checks FStop after each wake, so the join waits about
    // that long plus any request in hand.
    FThread.join();
    // Closing the device ends the connection: every read still waiting for
    // an answer fails with ENOTCONN.
    ::close(FFd);
    ::umount2(QFile::encodeName(FDir).constData(), MNT_DETACH);
}

bool TFaultyFiles::start(const QString &Dir, const std::vector<TFile> &Files, QString &Error)
{
    if (!g_privateMounts) {
        Error = QStringLiteral("no private mount namespace for the test");
        return false;
    }
    FFiles = Files;
    FDir = Dir;
    FFd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (FFd < 0) {
        Error = QStringLiteral("/dev/fuse: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // The fd option hands the open device to the kernel mount; allow_other lets processes other
    // than the mounter use it.
    const QByteArray opts = "fd=" + QByteArray::number(FFd) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    FThread = std::thread([this] { Serve(); });
    if (::mount("faulty", QFile::encodeName(Dir).constData(), "fuse", MS_NOSUID | MS_NODEV, opts.constData()) != 0) {
        Error = QStringLiteral("mount of the fault file system: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        // After a failed mount the thread is stopped and FFd set to -1, so the destructor does
        // nothing.
        FStop = true;
        FThread.join();
        ::close(FFd);
        FFd = -1;
        return false;
    }
    return true;
}

bool TFaultyFiles::startDeadDisks(const QString &Dir, QString &Error)
{
    QDir().mkpath(Dir);
    // 1LL << 30 bytes is 1 GiB. By list order, hang becomes node 2 and eio node 3.
    return start(Dir, {{QStringLiteral("hang"), 1LL << 30, Hang}, {QStringLiteral("eio"), 1LL << 30, Fail}}, Error);
}

void TFaultyFiles::Serve()
{
    std::vector<char> buf(1 << 20 | 4096);
    auto attrOf = [this](uint64_t node) {
        fuse_attr a {};
        a.ino = node;
        a.nlink = 1;
        a.blksize = 4096;
        // The root is FUSE_ROOT_ID; file i of FFiles is node i + 2, which is why other nodes index
        // FFiles[node - 2]. blocks counts 512-byte units.
        if (node == FUSE_ROOT_ID) {
            a.mode = S_IFDIR | 0755;
        } else {
            a.mode = S_IFREG | 0444;
            a.size = uint64_t(FFiles[node - 2].Size);
            a.blocks = a.size / 512;
        }
        return a;
    };
    while (!FStop) {
        pollfd p {FFd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(FFd, buf.data(), buf.size());
        // Interrupted or short reads are dropped and the loop polls again.
        if (n < ssize_t(sizeof(fuse_in_header)))
            continue;
        const auto *in = reinterpret_cast<const fuse_in_header *>(buf.data());
        const char *arg = buf.data() + sizeof(fuse_in_header);
        switch (in->opcode) {
        case FUSE_INIT: {
            fuse_init_out out {};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = 0;
            out.max_write = 4096;
            reply(FFd, in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_LOOKUP: {
            const QString name = QString::fromLocal8Bit(arg);
            int found = -1;
            for (size_t i = 0; i < FFiles.size(); ++i)
                if (FFiles[i].Name == name)
                    found = int(i);
            // Only names directly under the root are found; with duplicate names the last one
            // wins.
            if (in->nodeid != FUSE_ROOT_ID || found < 0) {
                reply(FFd, in->unique, ENOENT);
                break;
            }
            fuse_entry_out out {};
            out.nodeid = uint64_t(found) + 2;
            // The kernel may cache entries and attributes for an hour, so repeated opens need no
            // new lookups.
            out.entry_valid = out.attr_valid = 3600;
            out.attr = attrOf(out.nodeid);
            reply(FFd, in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out out {};
            out.attr_valid = 3600;
            out.attr = attrOf(in->nodeid);
            reply(FFd, in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_OPEN: {
            fuse_open_out out {};
            out.open_flags = FOPEN_DIRECT_IO;   // every read reaches this server
            reply(FFd, in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_READ:
            // The unanswered read stays pending in the kernel until the destructor closes the
            // device.
            if (in->nodeid >= 2 && FFiles[in->nodeid - 2].Fault == Hang)
                ++FHung;   // never answered
            else
                reply(FFd, in->unique, EIO);
            break;
        case FUSE_FLUSH:
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_DESTROY:
            reply(FFd, in->unique, 0);
            break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            break;   // no answer expected
        default:
            // Every other opcode gets ENOSYS, the kernel's sign that an operation is not
            // supported.
            reply(FFd, in->unique, ENOSYS);
        }
    }
}
