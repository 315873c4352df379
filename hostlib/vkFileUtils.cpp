#include "vkFileUtils.h"

#include "vkErrors.h"
#include "vkFakes.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int syncFd(int fd)
{
    const auto &fake = SysFakes().Fsync;
    return fake ? fake(fd) : ::fsync(fd);
}

int modeFd(int fd, mode_t mode)
{
    const auto &fake = SysFakes().Fchmod;
    return fake ? fake(fd, mode) : ::fchmod(fd, mode);
}

void noteOpened(int fd)
{
    const auto &opened = SysFakes().Opened;
    if (opened && fd >= 0)
        opened(fd);
}
} // namespace

bool ReadWholeFile(const QString &path, QByteArray &data)
{
    if (const auto &fake = SysFakes().ReadWholeFile)
        if (const int err = fake(path)) {
            errno = err;
            return false;
        }
    // Non-blocking, so that neither the open nor a read waits on a FIFO, a
    // terminal or any device with nothing to say.
    TFdCloser fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    noteOpened(fd.get());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const qsizetype start = data.size();
    auto fail = [&](int err) {
        data.truncate(start);
        errno = err;
        return false;
    };
    // A regular file has a known size and a bound no real one reaches; what
    // reports no size (a device, a /proc file) may never end, and has a
    // tighter one. A file that grows while it is read meets its bound too.
    const bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
    const qsizetype bound = sized ? kMaxWholeFileSize : kMaxReadFileSize;
    if (sized && st.st_size > bound)
        return fail(EFBIG);
    if (sized)
        data.reserve(start + qsizetype(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        if (data.size() - start + n > bound)
            return fail(EFBIG);
        data.append(buf, n);
    }
    // Within the byte bound a file of short lines can still be millions of
    // entries, each costing far more than its bytes once it is shown.
    qsizetype lines = 0;
    ForEachLine(QByteArrayView(data).sliced(start), [&](qsizetype, qsizetype) { return ++lines <= kMaxFileLines; });
    if (lines > kMaxFileLines)
        return fail(EFBIG);
    return true;
}

// The process's umask, read without changing it: setting it to 0 for a
// moment, the classic way, would let a file another thread creates meanwhile
// come out world-writable.
static mode_t currentUmask()
{
    QByteArray status;
    mode_t mask = 022;
    if (ReadWholeFile(QStringLiteral("/proc/self/status"), status)) {
        ForEachLine(status, [&](qsizetype start, qsizetype length) {
            const QByteArray line = status.mid(start, length);
            if (!line.startsWith("Umask:"))
                return true;
            bool ok = false;
            const uint m = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                mask = mode_t(m);
            return !ok;
        });
    }
    return mask;
}

bool WriteAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

namespace {
// The directory part of a file name, as dirname(3) gives it.
QByteArray dirOf(const QByteArray &name)
{
    const qsizetype slash = name.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : name.left(slash);
}

// Follows the links that name is, to the name of the file they lead to,
// which need not exist. False with ELOOP on a circle or an endless chain.
bool followLinks(QByteArray &name)
{
    for (int hops = 0; hops < 40; ++hops) {
        char buf[4096];
        const ssize_t n = ::readlink(name.constData(), buf, sizeof buf);
        if (n < 0)
            return true;   // not a link, or nothing there: the name is the file's
        if (size_t(n) == sizeof buf) {
            errno = ENAMETOOLONG;
            return false;
        }
        QByteArray target(buf, n);
        name = target.startsWith('/') ? target : dirOf(name) + '/' + target;
    }
    errno = ELOOP;
    return false;
}

// Opens name for writing without waiting on it (a FIFO put in its place),
// and keeps it only while it is still of the kind it was looked at as
// (IsKind of its mode): a descriptor, or -1 with errno set.
int openToWrite(const QByteArray &name, bool (*IsKind)(mode_t))
{
    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    noteOpened(fd);
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!IsKind(st.st_mode))
        err = EINVAL;   // changed since it was looked at
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A character device takes the data as any writer would give it; it cannot
// be replaced, and replacing it (a /dev/null that switches a file off) would
// break everything else that uses it.
bool writeToDevice(const QByteArray &name, const QByteArray &data)
{
    TFdCloser fd(openToWrite(name, [](mode_t m) { return S_ISCHR(m); }));
    if (fd.get() < 0)
        return false;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 || !WriteAll(fd.get(), data))
        return false;
    return fd.close() == 0;
}

// A file that is itself a mount point (a file bind-mounted over it, as a
// container or a configuration manager does) cannot be renamed over:
// rename(2) answers EBUSY. The kernel says so directly where it can;
// elsewhere a file on another device than its directory is one.
bool isMountRoot(const QByteArray &name)
{
    struct statx sx{};
    if (::statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
        return false;
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct statx dir{};
    if (::statx(AT_FDCWD, dirOf(name).constData(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &dir) != 0)
        return false;
    if ((sx.stx_mask & STATX_MNT_ID) && (dir.stx_mask & STATX_MNT_ID))
        return sx.stx_mnt_id != dir.stx_mnt_id;
    return sx.stx_dev_major != dir.stx_dev_major || sx.stx_dev_minor != dir.stx_dev_minor;
}

// The one file the programs rewrite rather than replace: a regular file
// that is a mount point. The whole new text is at hand before the first
// byte changes, and the room for it is taken first where the file system
// can say, so that a full disk fails before anything is written; a reader
// may still see the text half written for that moment.
bool writeInPlace(const QByteArray &name, const QByteArray &data)
{
    TFdCloser fd(openToWrite(name, [](mode_t m) { return S_ISREG(m); }));
    if (fd.get() < 0)
        return false;
    if (!data.isEmpty() && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(data.size())) != 0
        && errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    if (::lseek(fd.get(), 0, SEEK_SET) != 0 || !WriteAll(fd.get(), data)
        || ::ftruncate(fd.get(), off_t(data.size())) != 0 || syncFd(fd.get()) != 0)
        return false;
    return fd.close() == 0;
}
} // namespace

bool ReplaceFileAtomically(const QString &path, const QByteArray &data)
{
    QByteArray targetName = QFile::encodeName(path);
    if (!followLinks(targetName))
        return false;
    struct stat old;
    const bool hasOld = ::lstat(targetName.constData(), &old) == 0;
    if (const auto &gap = SysFakes().ReplaceGap)
        gap();
    if (hasOld && S_ISCHR(old.st_mode))
        return writeToDevice(targetName, data);
    if (hasOld && S_ISREG(old.st_mode) && isMountRoot(targetName))
        return writeInPlace(targetName, data);
    if (hasOld && !S_ISREG(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return false;
    }

    const QByteArray dirName = dirOf(targetName);
    const QByteArray baseName = targetName.mid(targetName.lastIndexOf('/') + 1);
    QByteArray tmpName = dirName + "/." + baseName + ".XXXXXX";
    const int raw = ::mkostemp(tmpName.data(), O_CLOEXEC);
    if (raw < 0)
        return false;
    TFdCloser fd(raw);
    // The cause stays in errno for the caller's message.
    auto fail = [&] {
        const int err = errno;
        fd.close();
        ::unlink(tmpName.constData());
        errno = err;
        return false;
    };

    if (!WriteAll(fd.get(), data))
        return fail();
    if (hasOld && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Best effort: only a privileged writer can give the file away.
        const int rc = ::fchown(fd.get(), old.st_uid, old.st_gid);
        Q_UNUSED(rc);
    }
    const mode_t mode = hasOld ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    if (modeFd(fd.get(), mode) != 0)
        return fail();
    if (syncFd(fd.get()) != 0)
        return fail();
    if (fd.close() != 0 || ::rename(tmpName.constData(), targetName.constData()) != 0) {
        const int err = errno;
        ::unlink(tmpName.constData());
        errno = err;
        return false;
    }
    // Make the rename itself durable; the new content is in place either way.
    TFdCloser dir(::open(dirName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        syncFd(dir.get());
    return true;
}

bool CheckReplaceable(const QString &path, const QByteArray &data)
{
    QByteArray targetName = QFile::encodeName(path);
    if (!followLinks(targetName))
        return false;
    struct stat old;
    const bool hasOld = ::lstat(targetName.constData(), &old) == 0;
    if (hasOld && !S_ISREG(old.st_mode) && !S_ISCHR(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    if (hasOld) {
        // Opened for writing and closed again: nothing in it changes.
        TFdCloser fd(::open(targetName.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0)
            return false;
        noteOpened(fd.get());
        if (S_ISCHR(old.st_mode) || isMountRoot(targetName))
            return true;   // written in place, where it stands
    }
    // The new text written whole beside it, then removed: a directory that
    // is read-only or full fails here as the replace itself would.
    QByteArray tmpName = dirOf(targetName) + "/." + targetName.mid(targetName.lastIndexOf('/') + 1) + ".XXXXXX";
    const int raw = ::mkostemp(tmpName.data(), O_CLOEXEC);
    if (raw < 0)
        return false;
    TFdCloser fd(raw);
    const bool written = WriteAll(fd.get(), data);
    const int err = errno;
    const bool closed = fd.close() == 0;
    const int closeErr = errno;
    ::unlink(tmpName.constData());
    errno = !written ? err : closeErr;
    return written && closed;
}

namespace {
EFOpenError openError(const QString &path, int err)
{
    return EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(err))));
}
} // namespace

QByteArray LoadFileBytes(const QString &path)
{
    QByteArray text;
    if (!ReadWholeFile(path, text))
        throw openError(path, errno);
    return text;
}

QByteArray LoadListingBytes(const QString &path)
{
    QByteArray text;
    if (!ReadWholeFile(path, text)) {
        if (errno == EFBIG)
            throw openError(path, errno);
        throw EInOutError(QStringLiteral("I/O error %1").arg(errno));
    }
    return text;
}

namespace {
enum class TShownAs { Utf8, Local };

QString decodeShown(const QByteArray &bytes, TShownAs &how)
{
    how = TShownAs::Utf8;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    const char *codeset = nl_langinfo(CODESET);
    QStringDecoder local(codeset ? codeset : "", QStringDecoder::Flag::Stateless);
    if (local.isValid()) {
        QString decoded = local(bytes);
        if (!local.hasError()) {
            how = TShownAs::Local;
            return decoded;
        }
    }
    return text;
}
} // namespace

QString DecodeLocalText(const QByteArray &bytes)
{
    TShownAs how;
    return decodeShown(bytes, how);
}

namespace {
QByteArray encodeShown(const QString &Text, TShownAs how)
{
    if (how == TShownAs::Local) {
        const char *codeset = nl_langinfo(CODESET);
        QStringEncoder local(codeset ? codeset : "", QStringEncoder::Flag::Stateless);
        QByteArray bytes = local(Text);
        if (local.isValid() && !local.hasError())
            return bytes;
    }
    return Text.toUtf8();
}

// Where in Bytes each character of Shown (what Bytes were shown as) starts:
// Starts[c] is the byte at which character c begins, -1 where that is not
// known. Bytes are taken piece by piece from the front, each piece the
// fewest bytes that decode on their own to the next characters; where no
// piece of up to four bytes does, nothing further is known.
QList<qsizetype> charStarts(const QByteArray &Bytes, const QString &Shown, TShownAs how)
{
    QList<qsizetype> starts(Shown.size() + 1, -1);
    const char *codeset = nl_langinfo(CODESET);
    QStringDecoder decoder = how == TShownAs::Local
                                 ? QStringDecoder(codeset ? codeset : "", QStringDecoder::Flag::Stateless)
                                 : QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    qsizetype b = 0, c = 0;
    starts[0] = 0;
    while (b < Bytes.size() && c < Shown.size()) {
        qsizetype taken = 0, chars = 0;
        if (uchar(Bytes[b]) < 0x80 && Shown[c] == QLatin1Char(Bytes[b])) {
            taken = chars = 1;
        } else {
            for (qsizetype n = 1; n <= 4 && b + n <= Bytes.size(); ++n) {
                const QString piece = decoder(QByteArrayView(Bytes).sliced(b, n));
                if (!piece.isEmpty() && QStringView(Shown).sliced(c).startsWith(piece)) {
                    taken = n;
                    chars = piece.size();
                    break;
                }
            }
        }
        if (taken == 0)
            break;
        b += taken;
        c += chars;
        starts[c] = b;
    }
    return starts;
}
} // namespace

QByteArray EncodeEditedLine(const QString &Text, const QByteArray &Original)
{
    TShownAs how;
    const QString shown = decodeShown(Original, how);
    if (shown == Text)
        return Original;
    if (Original.isEmpty())
        return encodeShown(Text, how);
    // Only what was typed over is encoded: the unchanged start and end of
    // the line keep their own bytes (a Latin-1 byte in a UTF-8 locale stays
    // that byte), so that nothing reaches modprobe that nobody typed.
    const qsizetype shorter = std::min(shown.size(), Text.size());
    qsizetype head = 0;
    while (head < shorter && shown[head] == Text[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && shown[shown.size() - 1 - tail] == Text[Text.size() - 1 - tail])
        ++tail;
    const QList<qsizetype> starts = charStarts(Original, shown, how);
    while (head > 0 && starts[head] < 0)
        --head;
    qsizetype from = shown.size() - tail;   // the first character of the kept end
    while (from < shown.size() && starts[from] < 0)
        ++from;
    const qsizetype fromByte = from == shown.size() ? Original.size() : starts[from];
    tail = shown.size() - from;
    const QByteArray spliced = Original.left(starts[head])
                               + encodeShown(Text.mid(head, Text.size() - head - tail), how)
                               + Original.mid(fromByte);
    // Bytes that join across the cut (a lead byte kept before, its
    // continuation after) would show as something else: then the whole
    // line is encoded, as typed.
    TShownAs again;
    if (decodeShown(spliced, again) == Text)
        return spliced;
    return encodeShown(Text, how);
}
