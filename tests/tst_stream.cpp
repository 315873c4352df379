// The 64-bit file stream, its open routines, and the configuration tool's
// variant of opening with its debug output.
#include "testutil.h"
#include "testutil_stdout.h"
#include "vkClasses.h"
#include "vkErrors.h"
#include "vkLog.h"
#include "vkPaths.h"
#include "vkSysUtils.h"
#include "vkVariant.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <cstdio>
#include <stdio_ext.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Shifting 1 by 30 gives one gibibyte, so the sizes built from it need 64-bit arithmetic; 5 * GiB
// already lies past what 32 bits hold.
constexpr qint64 GiB = qint64(1) << 30;

// Runs `attempt` in a child process: 0 when it succeeded, 1 when it failed
// at once, -1 when it did not come back (it waited on a lock, say).
template <typename F>
int inOtherProcess(F attempt)
{
    // Pending stdio output is flushed before forking, so the child, which inherits copies of the
    // buffers, cannot write that output a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // In the child, alarm(5) ends an attempt that blocks with SIGALRM, which the parent then sees
    // as -1. _exit skips atexit handlers and Qt's teardown in the copied process.
    if (pid == 0) {
        ::alarm(5);
        ::_exit(attempt() ? 0 : 1);
    }
    // If waitpid fails, status stays 0, which reads as a normal exit with code 0.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal, such as the alarm, did not exit normally, so it maps to -1.
    // Otherwise the exit code 0 or 1 is returned as is.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// FileOpen64 in a child process.
int openInOtherProcess(const QString &name, unsigned mode)
{
    // The descriptor opened in the child is never closed there; it and any lock it holds go away
    // when the child exits.
    return inOtherProcess([&] { return FileOpen64(name, mode, 0) >= 0; });
}

// A child's own write lock on `len` bytes from `start`, next to a lock
// FileOpen64 holds: 0 when it is granted.
int lockRangeInOtherProcess(const QString &name, off_t start, off_t len)
{
    // The range is locked through a separate open of its own, so the only conflict is with the
    // parent's lock.
    return inOtherProcess([&] {
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDWR);
        // The struct is zero-filled first so fields not set here, such as l_pid, hold nothing
        // stale.
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = len;
        // F_SETLK does not wait: a conflicting lock makes it fail at once, so the child exits with
        // 1 and does not hang until the alarm. A failed open also counts as 1.
        return fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0;
    });
}

// The lowest free descriptor number.
int lowestFreeDescriptor()
{
    // dup takes the lowest unused number. Closing it again leaves the table as before, so two
    // calls compare equal unless something in between kept a descriptor.
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

// This guard switches the library to the Tool variant and, on scope exit, back to Console, even
// when a QCOMPARE returns early.
struct ToolVariant {
    ToolVariant() { SetLibVariant(TLibVariant::Tool); }
    ~ToolVariant() { SetLibVariant(TLibVariant::Console); }
};

} // namespace

// FDir is one temporary directory shared by every test function and data row. It is removed when
// the test object is destroyed.
class TestStream : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    QString file(const char *name) const { return FDir.filePath(QLatin1String(name)); }

private Q_SLOTS:
    // Qt runs cleanup after each test function. It puts back the variant, the fakes and console
    // debugging, so a test that fails halfway does not leak that state into the next one.
    void cleanup()
    {
        SetLibVariant(TLibVariant::Console);
        ResetSysFakes();
        DebugToConsole = false;
    }

    void sparseFileBeyond4GiB()
    {
        const QString name = file("big.img");
        // 5 * 2^30 + 512 = 5368709632 bytes. SetSize only extends the file, so it is sparse and
        // takes almost no disk.
        const qint64 size = 5 * GiB + 512;
        {
            TFileStream64 s(name, fmCreate);
            // After SetSize, the position is at the new end, as the next two checks show.
            s.SetSize(size);
            QCOMPARE(s.Size(), size);
            QCOMPARE(s.Position(), size);
        }
        // 2^32 + 4103 = 4294971399. A 32-bit offset would wrap to 4103, so reading the payload
        // back proves the full width is kept.
        const qint64 far = (qint64(1) << 32) + 4096 + 7;
        const QByteArray payload("beyond four gigabytes");
        {
            TFileStream64 s(name, fmOpenReadWrite);
            QCOMPARE(s.Seek(far, soBeginning), far);
            QCOMPARE(s.Position(), far);
            QCOMPARE(s.Write(payload.constData(), payload.size()), qint64(payload.size()));
            QCOMPARE(s.Position(), far + payload.size());
        }
        TFileStream64 s(name, fmOpenRead | fmShareDenyNone);
        QCOMPARE(s.Size(), size);
        QCOMPARE(s.Position(), qint64(0));   // Size seeks back where it was
        // soEnd adds the offset to the size: 5368709632 + (4294971399 - 5368709632) = 4294971399.
        QCOMPARE(s.Seek(far - size, soEnd), far);
        QByteArray back(payload.size(), '\0');
        QCOMPARE(s.Read(back.data(), back.size()), qint64(back.size()));
        QCOMPARE(back, payload);
        // The last byte was never written, so it reads back as the zero a sparse region holds.
        s.SetPosition(size - 1);
        char last = 'x';
        QCOMPARE(s.Read(&last, 1), qint64(1));
        QCOMPARE(last, '\0');
        QCOMPARE(s.Read(&last, 1), qint64(0));   // at the end
        // A negative absolute offset is refused with -1.
        QCOMPARE(s.Seek(-1, soBeginning), qint64(-1));
        QCOMPARE(s.Position(), size);            // a failed seek leaves the position
    }

    void blockDeviceSizeIsItsLength()
    {
        // Read-only look at the first block device this process may open.
        const QStringList devs = QDir(QStringLiteral("/sys/block"))
                                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // Each /sys/block entry is tried in turn, and the test stops at the first usable one. The
        // sysfs size file counts 512-byte sectors.
        for (const QString &dev : devs) {
            QFile sizeFile(QStringLiteral("/sys/block/%1/size").arg(dev));
            const qint64 sectors =
                sizeFile.open(QIODevice::ReadOnly) ? sizeFile.readAll().trimmed().toLongLong() : 0;
            // The probe only checks that this process may open the node. It is closed at once,
            // before the stream opens the device again.
            const int probe =
                FileOpen64(QStringLiteral("/dev/") + dev, fmOpenRead | fmShareDenyNone, 0);
            if (probe >= 0)
                ::close(probe);
            // Devices with no readable size, or that this process may not open, are skipped.
            if (sectors <= 0 || probe < 0)
                continue;
            TFileStream64 s(QStringLiteral("/dev/") + dev, fmOpenRead | fmShareDenyNone);
            QCOMPARE(s.Size(), sectors * 512);
            QCOMPARE(s.Position(), qint64(0));
            return;
        }
        QSKIP("no block device may be opened here");
    }

    void openModes_data()
    {
        // The low two bits pick the access (0 read, 1 write, 2 read-write). The next four bits
        // pick sharing: 1 exclusive, 2 deny write, 3 deny none. Access 3 and share values above 3
        // are refused.
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<bool>("opens");
        QTest::newRow("read, share compat") << 0x00u << true;
        QTest::newRow("write") << 0x01u << true;
        QTest::newRow("read-write") << 0x02u << true;
        QTest::newRow("access bits 3") << 0x03u << false;
        // Exclusive sharing with read-only access fails, while write and read-write exclusive
        // open.
        QTest::newRow("read, exclusive") << 0x10u << false;
        QTest::newRow("read-write, exclusive") << 0x12u << true;
        QTest::newRow("write, exclusive") << 0x11u << true;
        QTest::newRow("read, deny write") << 0x20u << true;
        QTest::newRow("read, deny none") << 0x30u << true;
        QTest::newRow("share value 4") << 0x40u << false;
        QTest::newRow("share value 8") << 0x80u << false;
        QTest::newRow("share value 15") << 0xF2u << false;
        QTest::newRow("create word") << 0xFFFFu << false;
    }
    void openModes()
    {
        QFETCH(unsigned, mode);
        QFETCH(bool, opens);
        const QString name = file("modes");
        writeFile(name, "content");
        const int fd = FileOpen64(name, mode, 0);
        QCOMPARE(fd >= 0, opens);
        if (fd >= 0) {
            // The descriptor's access mode is exactly the low two bits of the mode.
            QCOMPARE(::fcntl(fd, F_GETFL) & O_ACCMODE, int(mode & 3));
            QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);   // never inherited by a command
            ::close(fd);
        }
        QCOMPARE(QFile(name).size(), qint64(7));   // opening never truncates
    }

    // What a failed open answers: the result, errno, and the tool's debug
    // line, which carries that errno. The name's kind decides before the
    // mode does: a name that is not there says so whatever the mode.
    void openFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<int>("err");   // 0: the open succeeds
        // One path component of NAME_MAX + 1 characters is too long for the kernel, so the open
        // fails with ENAMETOOLONG.
        const QString longName(NAME_MAX + 1, QLatin1Char('n'));
        // Invalid access or share bits still give ENOENT for a missing name, so existence is
        // tested before the mode is validated.
        QTest::newRow("missing") << QStringLiteral("nothing") << 0x30u << ENOENT;
        QTest::newRow("missing, access bits 3") << QStringLiteral("nothing") << 0x33u << ENOENT;
        QTest::newRow("missing, share 4") << QStringLiteral("nothing") << 0x40u << ENOENT;
        QTest::newRow("missing, exclusive") << QStringLiteral("nothing") << 0x12u << ENOENT;
        QTest::newRow("empty name") << QString() << 0x30u << ENOENT;
        QTest::newRow("empty name, access bits 3") << QString() << 0x03u << ENOENT;
        QTest::newRow("dangling link") << QStringLiteral("dangling") << 0x30u << ENOENT;
        QTest::newRow("dangling link, access bits 3") << QStringLiteral("dangling") << 0x03u << ENOENT;
        // The link points to itself, so resolving it fails with ELOOP.
        QTest::newRow("link loop") << QStringLiteral("loop") << 0x30u << ELOOP;
        QTest::newRow("link loop, share 5") << QStringLiteral("loop") << 0x50u << ELOOP;
        // A path that goes through a regular file as if it were a directory fails with ENOTDIR.
        QTest::newRow("below a plain file") << QStringLiteral("plain/x") << 0x30u << ENOTDIR;
        QTest::newRow("below a plain file, access bits 3") << QStringLiteral("plain/x") << 0x03u << ENOTDIR;
        QTest::newRow("name too long") << longName << 0x30u << ENAMETOOLONG;
        // For a name that exists, invalid bits give EINVAL.
        QTest::newRow("plain, access bits 3") << QStringLiteral("plain") << 0x33u << EINVAL;
        QTest::newRow("plain, share 4") << QStringLiteral("plain") << 0x42u << EINVAL;
        // Read-only exclusive gives EBADF, the errno of a write lock on a descriptor opened only
        // for reading.
        QTest::newRow("plain, read exclusive") << QStringLiteral("plain") << 0x10u << EBADF;
        QTest::newRow("plain through a link") << QStringLiteral("link") << 0x30u << 0;
        // Only a regular file or a block device opens, and nothing waits:
        // a FIFO nobody writes to, a socket, a directory, a character device.
        QTest::newRow("directory, read") << QStringLiteral("dir") << 0x30u << EISDIR;
        QTest::newRow("FIFO, read") << QStringLiteral("fifo") << 0x30u << EINVAL;
        QTest::newRow("FIFO, read-write") << QStringLiteral("fifo") << 0x02u << EINVAL;
        // Unlike the read modes, a write-only FIFO open with no reader gives ENXIO, not EINVAL.
        QTest::newRow("FIFO, write, no reader") << QStringLiteral("fifo") << 0x01u << ENXIO;
        QTest::newRow("FIFO through a link") << QStringLiteral("fifolink") << 0x30u << EINVAL;
        QTest::newRow("socket") << QStringLiteral("socket") << 0x30u << ENXIO;
        QTest::newRow("character device") << QStringLiteral("/dev/null") << 0x30u << EINVAL;
        QTest::newRow("directory, write") << QStringLiteral("dir") << 0x01u << EISDIR;
        QTest::newRow("directory, read-write") << QStringLiteral("dir") << 0x02u << EISDIR;
        // A directory with invalid bits gives EINVAL rather than EISDIR, so for an existing name
        // the mode is checked before the directory case.
        QTest::newRow("directory, access bits 3") << QStringLiteral("dir") << 0x03u << EINVAL;
        QTest::newRow("directory, share 6") << QStringLiteral("dir") << 0x60u << EINVAL;
    }
    void openFailures()
    {
        QFETCH(QString, name);
        QFETCH(unsigned, mode);
        QFETCH(int, err);
        QDir(FDir.path()).mkpath(QStringLiteral("dir"));
        writeFile(file("plain"), "x");
        // The data rows share one directory, and mkfifo, bind and link all fail when the name
        // already exists. The leftovers of an earlier row are therefore removed first.
        for (const char *link : {"dangling", "loop", "link", "fifo", "fifolink", "socket"})
            QFile::remove(file(link));
        QVERIFY(::mkfifo(QFile::encodeName(file("fifo")).constData(), 0600) == 0);
        QVERIFY(QFile::link(file("fifo"), file("fifolink")));
        {
            // bind creates the socket file. Closing the socket afterwards leaves that file behind
            // for the open to meet.
            const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            qstrncpy(addr.sun_path, QFile::encodeName(file("socket")).constData(), sizeof addr.sun_path);
            QVERIFY(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
            ::close(sock);
        }
        // The target "gone" is never created, so this link dangles.
        QVERIFY(QFile::link(file("gone"), file("dangling")));
        QVERIFY(QFile::link(file("loop"), file("loop")));
        QVERIFY(QFile::link(file("plain"), file("link")));
        // An empty name stays empty and is not turned into the directory's path. An absolute name
        // such as /dev/null is used as given, and any other name is placed in the temporary
        // directory.
        const QString path = name.isEmpty() ? QString() : name.startsWith(QLatin1Char('/')) ? name : FDir.filePath(name);

        const int freeBefore = lowestFreeDescriptor();
        // errno is cleared so a stale value cannot pass the comparison.
        errno = 0;
        const int fd = FileOpen64(path, mode, 0);
        // errno is read straight away, before close can change it.
        const int got = errno;
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(fd >= 0, err == 0);
        QCOMPARE(lowestFreeDescriptor(), freeBefore);   // a failed open keeps no descriptor
        if (err != 0)
            QCOMPARE(got, err);

        // In the Tool variant the stream constructor does not throw. A failed open shows only as a
        // negative handle and one debug line on standard output.
        ToolVariant tool;
        DebugToConsole = true;
        // A fixed clock makes the timestamp in the captured line exactly predictable.
        SysFakes().LocalNow = [] { return QDateTime(QDate(2026, 12, 7), QTime(10, 15, 2, 417)); };
        int handle = -1;
        const QByteArray out = captureStdout([&] {
            TFileStream64 s(path, quint16(mode));
            handle = s.Handle();
        });
        QCOMPARE(handle >= 0, err == 0);
        QCOMPARE(out, err == 0 ? QByteArray()
                               : QStringLiteral("[10:15:02.417] error: %1 open file:%2\n").arg(err).arg(path).toUtf8());
    }

    void exclusiveLockAcrossProcesses()
    {
        const QString name = file("locked");
        // The file is 4096 bytes long, so an offset of 1 MiB lies well past its end.
        writeFile(name, QByteArray(4096, 'x'));
        const unsigned mode = fmOpenReadWrite | fmShareExclusive;
        const int fd = FileOpen64(name, mode, 0);
        QVERIFY(fd >= 0);
        // A second locker fails at once, without waiting.
        QCOMPARE(openInOtherProcess(name, mode), 1);
        // The lock covers the whole file: its first byte and far past its end.
        QCOMPARE(lockRangeInOtherProcess(name, 0, 1), 1);
        // Locking one byte at 1 MiB also conflicts, so the parent's lock reaches past the end of
        // the file.
        QCOMPARE(lockRangeInOtherProcess(name, 1 << 20, 1), 1);
        // Openers that do not lock are not excluded by the advisory lock.
        QCOMPARE(openInOtherProcess(name, fmOpenRead | fmShareDenyNone), 0);
        ::close(fd);
        // Closing the descriptor drops the parent's fcntl lock, so the same exclusive open now
        // succeeds in a child.
        QCOMPARE(openInOtherProcess(name, mode), 0);
    }

    void createEmptiesAndUsesDefaultRights()
    {
        const QString name = file("created");
        writeFile(name, "old content");
        // With umask 002, the default rights 0666 become 0664. Any fixed rights such as 0644 would
        // show up as a different value.
        const mode_t old = ::umask(002);   // leaves group write, so fixed rights would show
        {
            // fmCreate on an existing file empties it and opens it read-write.
            TFileStream64 s(name, fmCreate, 0);   // Rights 0 is not used
            QCOMPARE(s.Size(), qint64(0));
            QCOMPARE(::fcntl(s.Handle(), F_GETFL) & O_ACCMODE, O_RDWR);
            QVERIFY(::fcntl(s.Handle(), F_GETFD) & FD_CLOEXEC);
        }
        const QString fresh = file("fresh");
        // The stream is built and destroyed at once, only to create the file.
        delete new TFileStream64(fresh, fmCreate, 0);
        ::umask(old);
        QCOMPARE(QFile(name).size(), qint64(0));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
        // 0666 & ~002 = 0664, so the Rights argument 0 was ignored and the umask alone applied.
        QCOMPARE(int(st.st_mode & 07777), 0664);
    }

    void consoleOpenFailureRaises_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<int>("err");
        QTest::newRow("missing") << QStringLiteral("no such file") << 0x30u << ENOENT;
        QTest::newRow("read-only exclusive") << QStringLiteral("plain") << 0x10u << EBADF;
    }
    // The Console variant throws instead, and its message quotes the path: error <errno> open file
    // "<path>".
    void consoleOpenFailureRaises()
    {
        QFETCH(QString, name);
        QFETCH(unsigned, mode);
        QFETCH(int, err);
        writeFile(file("plain"), "x");
        const QString path = FDir.filePath(name);
        try {
            TFileStream64 s(path, quint16(mode));
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.Message(), QStringLiteral("error %1 open file \"%2\"").arg(err).arg(path));
        }
    }

    void isDeviceRule_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<bool>("expected");
        QTest::newRow("console: contains /dev/") << false << true;
        QTest::newRow("tool: must begin with /dev/") << true << false;
    }
    void isDeviceRule()
    {
        QFETCH(bool, tool);
        QFETCH(bool, expected);
        // The path contains "/dev/" but does not begin with it. The Console rule counts that as a
        // device and the Tool rule does not.
        QDir(FDir.path()).mkpath(QStringLiteral("mnt/dev"));
        const QString name = file("mnt/dev/x");
        writeFile(name, "12345");
        SetLibVariant(tool ? TLibVariant::Tool : TLibVariant::Console);
        TFileStream64 s(name, fmOpenRead | fmShareDenyNone);
        QCOMPARE(s.IsDevice, expected);
        // Only the tool measures the size at open.
        QCOMPARE(s.OpenSize, tool ? qint64(5) : qint64(0));
    }

    void setSizeFailures()
    {
        const QString name = file("sized");
        writeFile(name, "0123456789");
        {
            TFileStream64 s(name, fmOpenRead | fmShareDenyNone);
            // Resizing a stream opened read-only throws EStreamError.
            QVERIFY_THROWS_EXCEPTION(EStreamError, s.SetSize(0));
        }
        {
            TFileStream64 s(name, fmOpenReadWrite);
            s.SetPosition(4);
            try {
                // A negative size is refused, and the position 4 set just before takes no part in
                // it.
                s.SetSize(-1);
                QFAIL("no exception");
            } catch (const EStreamError &e) {
                QCOMPARE(e.Message(), QStringLiteral("Error setting stream size"));
            }
            // Shrinking to 3, below the position 4, succeeds.
            s.SetSize(3);
            QCOMPARE(s.Size(), qint64(3));
        }
        // The negative size cut nothing.
        QCOMPARE(QFile(name).size(), qint64(3));
    }

    void toolFailedOpenWritesDebugLine()
    {
        if (QFile::exists(QStringLiteral("/dev/sdz")))
            QSKIP("this machine has a /dev/sdz");
        ToolVariant tool;
        DebugToConsole = true;
        SysFakes().LocalNow = [] { return QDateTime(QDate(2026, 12, 7), QTime(10, 15, 2, 417)); };
        // The starting values differ from the expected ones, so each check proves an assignment
        // took place.
        qint64 size = 0, read = 1, written = 1, seek = 0, openSize = 0;
        bool isDevice = false, setSizeRaised = false;
        const QByteArray out = captureStdout([&] {
            TFileStream64 s(QStringLiteral("/dev/sdz"), fmOpenRead | fmShareDenyNone);
            char buf[16];
            size = s.Size();
            read = s.Read(buf, sizeof buf);
            written = s.Write(buf, sizeof buf);
            seek = s.Seek(0, soBeginning);
            isDevice = s.IsDevice;
            openSize = s.OpenSize;
            try {
                s.SetSize(0);
            } catch (const EStreamError &) {
                setSizeRaised = true;
            }
        });
        // On Linux, ENOENT is 2.
        QCOMPARE(out, QByteArray("[10:15:02.417] error: 2 open file:/dev/sdz\n"));
        QCOMPARE(size, qint64(-1));
        QCOMPARE(openSize, qint64(-1));
        QCOMPARE(read, qint64(0));
        QCOMPARE(written, qint64(0));
        QCOMPARE(seek, qint64(-1));
        // The stream that failed to open still counts as a device, because its name begins with
        // /dev/. Size and Seek report -1, Read and Write report 0, and SetSize still raises.
        QVERIFY(isDevice);
        QVERIFY(setSizeRaised);
    }

    // Standard output on a full device: the line cannot be written out and
    // the caller hears of it.
    void toolDebugLogWriteFailureRaises()
    {
        // Every write to /dev/full fails with ENOSPC.
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0)
            QSKIP("no /dev/full here");
        DebugToConsole = true;
        // Earlier output is flushed to the real standard output before descriptor 1 is redirected.
        std::fflush(stdout);
        const int saved = ::dup(1);
        ::dup2(full, 1);
        ::close(full);
        QString message;
        try {
            DebugLog(QStringLiteral("x"));
        } catch (const EInOutError &e) {
            message = e.Message();
        }
        __fpurge(stdout);   // the unwritten line goes nowhere
        // clearerr drops the error flag, so later writes to the restored standard output are not
        // refused.
        std::clearerr(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        QCOMPARE(message, QStringLiteral("I/O error %1").arg(ENOSPC));
    }

    void toolDebugLogFallsBackToStreamLog()
    {
        QTemporaryDir app;
        // The program's file is placed in a temporary directory, so the log tree built under the
        // program's directory lands there.
        SetAppFileNameForTesting(app.filePath(QStringLiteral("vkhostset")));
        // Any open log stream is closed, so the next entry opens a fresh log under the new program
        // directory.
        CloseLogStream();
        ToolVariant tool;
        // With console debugging off, the debug line goes to the log file instead of standard
        // output.
        DebugToConsole = false;
        SysFakes().LocalNow = [] { return QDateTime(QDate(2026, 12, 7), QTime(10, 15, 2, 417)); };
        const QString missing = app.filePath(QStringLiteral("nothing"));
        const QByteArray out = captureStdout([&] {
            TFileStream64 s(missing, fmOpenRead | fmShareDenyNone);
            QCOMPARE(s.Handle() < 0, true);
        });
        // Closing the stream writes out the entry before the file is read, and the program's file
        // name is then restored.
        CloseLogStream();
        SetAppFileNameForTesting(QString());
        QVERIFY(out.isEmpty());
        QFile log(app.filePath(QStringLiteral("log/vkhostset/syslog.txt")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The log line also carries month and day, and its text sits in M="…" after C="DEBUG" and
        // ID=0.
        QCOMPARE(log.readAll(), QStringLiteral("[12-07 10:15:02.417] C=\"DEBUG\" ID=0 M=\"error: 2 "
                                               "open file:%1\"\n")
                                    .arg(missing)
                                    .toUtf8());
    }
};

// QTEST_GUILESS_MAIN builds main around a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestStream)
#include "tst_stream.moc"
