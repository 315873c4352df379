// The traffic monitor's cost: one hour of ticks (1800) over a stand-in
// /proc/net/dev with 64 running interfaces, driven as fast as possible.
// Prints the CPU time of a whole tick (reading, sampling with the flag
// query, painting the window), its ratio to a floor that does the same job
// the plain way, taking turns with it tick by tick in the same run, and for
// reading the share of one core the tick takes at the real 2 s interval.
// The floor reads the file with open/read and parses it with strtoull, asks
// the same flag query, keeps 600 samples an interface, and is a window that
// paints the same picture straight in its paint event: the background
// around the graphs and the labels with the painter; each graph put
// together in a picture of its size (black, grid lines, bars written column
// by column) and drawn onto the window in one piece. Its histories, and its
// window grabbed against the monitor's (every pixel), must equal the
// monitor's. Target, with every graph drawn: the tick at most 1.1x the floor.
//
//   bench_netflux [interfaces]      (default 64)
#include "untNetFlux.h"
#include "vkFakes.h"
#include "vkPaths.h"
#include "vkSocket.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <ctime>
#include <deque>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

namespace {

int interfaceCount = 64;
constexpr int kTicks = 1800;   // one hour at one tick every 2 s
// With every graph drawn the painting is nearly all of a tick, and the
// floor paints as the monitor does: what is left is the monitor's reading
// of the counters into text. A copy of the whole picture more would add
// about a half.
constexpr double kTarget = 1.1;

double ThreadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Busy links whose rates change every tick, as real traffic does: every
// label and every bar differs from the tick before.
QByteArray NetDev(int tick, std::vector<qint64> &rx, std::vector<qint64> &tx)
{
    QByteArray t = "Inter-|   Receive                                                |  Transmit\n"
                   " face |bytes    packets errs drop fifo frame compressed multicast|"
                   "bytes    packets errs drop fifo colls carrier compressed\n";
    t += "    lo: 3267 29 0 0 0 0 0 0 3267 29 0 0 0 0 0 0\n";
    for (int i = 0; i < interfaceCount; ++i) {
        const uint32_t noise = uint32_t(tick * 2654435761u) ^ uint32_t(i * 40503u);
        rx[size_t(i)] += 100000 + qint64(noise % 20000000);
        tx[size_t(i)] += 50000 + qint64((noise >> 7) % 9000000);
        t += QStringLiteral("vkb%1: %2 %3 0 0 0 0 0 0 %4 %5 0 0 0 0 0 0\n")
                 .arg(i)
                 .arg(rx[size_t(i)], 14)
                 .arg(rx[size_t(i)] / 1400, 10)
                 .arg(tx[size_t(i)], 14)
                 .arg(tx[size_t(i)] / 1400, 10)
                 .toLatin1();
    }
    return t;
}

struct TResult {
    double tickUs = 0;
    double paintUs = 0;
    double floorUs = 0;
    bool same = true;
    QString why;
};

// The floor: the monitor's job done the plain way, a window that paints
// straight in its paint event with the painter's fills and texts.
class TPlainMonitor : public QWidget {
public:
    struct TSampled {
        uint32_t Value;
        int64_t TimeMs;
    };
    struct TNic {
        QString Keys[2];                  // "<name> send", "<name> recv"
        std::deque<TSampled> Samples[2];  // sent, received; oldest first
    };
    std::vector<TNic> Nics;

    TPlainMonitor() : FSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        FFont = font();
        FFont.setBold(true);
    }
    ~TPlainMonitor() override { ::close(FSocket); }

    void Tick(const QString &path, int64_t nowMs)
    {
        Sample(path, nowMs);
        update();
        QCoreApplication::processEvents();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const int cw = width(), ch = height();
        if (Nics.empty()) {
            p.fillRect(rect(), Qt::black);
            return;
        }
        const int count = int(Nics.size()) * 2;
        const int rowH = (ch - 5) / count, graphH = rowH - 20, graphW = cw - 20;
        const bool room = graphH > 0 && graphW > 0;
        // The background where no graph covers it.
        if (room) {
            for (int i = 0; i < count; ++i) {
                p.fillRect(0, i * rowH, cw, 20, kBack);
                p.fillRect(0, i * rowH + 20, 10, graphH, kBack);
                p.fillRect(cw - 10, i * rowH + 20, 10, graphH, kBack);
            }
            p.fillRect(0, count * rowH, cw, ch - count * rowH, kBack);
        } else {
            p.fillRect(rect(), kBack);
        }
        p.setFont(FFont);
        p.setPen(Qt::black);
        const QFontMetrics m(FFont);
        for (int i = 0; i < count; ++i) {
            const TNic &nic = Nics[size_t(i / 2)];
            const int rate = Graph(p, 10, i * rowH + 20, graphW, graphH, i % 2 ? kRecv : kSend, nic.Samples[i % 2]);
            const QString label = nic.Keys[i % 2] + QStringLiteral(" : ")
                                  + FormatRate(rate).rightJustified(10, QLatin1Char(' '));
            p.drawText(cw - 10 - m.horizontalAdvance(label), i * rowH + 5 + m.ascent(), label);
        }
    }

private:
    void Sample(const QString &path, int64_t nowMs)
    {
        static char buf[1 << 16];
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            qFatal("cannot open %s", qPrintable(path));
        size_t len = 0;
        for (ssize_t n; len < sizeof buf - 1 && (n = ::read(fd, buf + len, sizeof buf - 1 - len)) > 0;)
            len += size_t(n);
        ::close(fd);
        buf[len] = 0;
        for (char *line = buf; *line;) {
            char *end = std::strchr(line, '\n');
            if (end)
                *end = 0;
            if (char *colon = std::strchr(line, ':')) {
                char *name = line;
                while (*name == ' ')
                    ++name;
                *colon = 0;
                char *p = colon + 1;
                unsigned long long c[16];
                for (unsigned long long &v : c)
                    v = std::strtoull(p, &p, 10);
                if (std::strcmp(name, "lo") != 0 && Running(name)) {
                    auto found = FIndex.find(name);
                    if (found == FIndex.end()) {
                        found = FIndex.emplace(name, Nics.size()).first;
                        const QString n = QString::fromLocal8Bit(name);
                        Nics.push_back({{n + QStringLiteral(" send"), n + QStringLiteral(" recv")}, {}});
                    }
                    TNic &nic = Nics[found->second];
                    nic.Samples[0].push_back({uint32_t(c[8]), nowMs});
                    nic.Samples[1].push_back({uint32_t(c[0]), nowMs});
                    for (auto &s : nic.Samples)
                        if (s.size() > size_t(TfmNicStat::kMaxSamples))
                            s.pop_front();
                }
            }
            if (!end)
                break;
            line = end + 1;
        }
    }

    bool Running(const char *name) const
    {
        ifreq req{};
        std::memcpy(req.ifr_name, name, strnlen(name, IFNAMSIZ - 1));
        return NicIoctl(FSocket, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_RUNNING);
    }

    // One graph: black, its grid and centre line, the bars over them; the
    // newest rate, -1 with fewer than two samples. The graph is put
    // together in a picture of its size, which stays in the cache, its bars
    // written column by column, and drawn onto the window whole: the
    // painter's fill of a bar two pixels wide costs a call a row.
    int Graph(QPainter &p, int X, int Y, int W, int H, QRgb color, const std::deque<TSampled> &s)
    {
        const bool room = W > 0 && H > 0;
        uchar *bits = nullptr;
        qsizetype stride = 0;
        if (room) {
            if (FPicture.size() != QSize(W, H))
                FPicture = QImage(W, H, QImage::Format_RGB32);
            QPainter g(&FPicture);
            g.fillRect(0, 0, W, H, kBlack);
            for (int k = 1; H > 60 && k <= 5; ++k)
                g.fillRect(0, H * k / 6, W, 1, kGrid);
            for (int k = 1; H > 120 && k <= 11; k += 2)
                g.fillRect(0, H * k / 12, W, 1, kGrid);
            for (int x = W - 60; x > 0; x -= 60)
                g.fillRect(x, 0, 1, H, kGrid);
            g.fillRect(0, H / 2, W, 1, kCentre);
            g.end();
            bits = FPicture.bits();
            stride = FPicture.bytesPerLine();
        }
        // Each difference over the intervals that passed, a bar of 2
        // columns an interval, from the newest leftwards to the left edge.
        const int64_t interval = 2000, secs = 2;
        int rate = -1;
        int right = W;
        for (size_t i = s.size(); i-- > 1;) {
            const uint32_t d = s[i].Value - s[i - 1].Value;
            const int64_t n = std::max<int64_t>(1, (s[i].TimeMs - s[i - 1].TimeMs + interval / 2) / interval);
            if (i == s.size() - 1)
                rate = int(std::min<int64_t>(int64_t(d) / (secs * n), INT_MAX));
            if (!room)
                break;
            const int64_t top = H - (int64_t(d) * H / MaxRate) / (secs * n);
            for (int64_t bar = 0; bar < n && right > 0; ++bar, right -= 2) {
                const int left = std::max(right - 2, 0);
                for (int64_t y = std::max<int64_t>(top, 0); y < H; ++y) {
                    QRgb *const row = reinterpret_cast<QRgb *>(bits + y * stride);
                    std::fill(row + left, row + right, color);
                }
                if (top < 0)   // above full scale: up out of the graph
                    p.fillRect(X + left, int(std::max<int64_t>(Y + top, -1)), right - left,
                               Y - int(std::max<int64_t>(Y + top, -1)), QColor(color));
            }
            if (right <= 0)
                break;
        }
        if (room)
            p.drawImage(X, Y, FPicture);
        return rate;
    }

    inline static const QColor kBack = QColor(236, 233, 216), kBlack = QColor(0, 0, 0), kGrid = QColor(0, 96, 0),
                               kCentre = QColor(160, 160, 0);
    static constexpr QRgb kRecv = qRgb(255, 0, 0), kSend = qRgb(0, 255, 0);
    int FSocket;
    QImage FPicture;   // one graph
    QFont FFont;
    std::unordered_map<std::string, size_t> FIndex;
};

// The monitor's histories and picture against the floor's.
QString Differences(TfmNicStat &w, TPlainMonitor &f, bool shown)
{
    const TSampleLists &lists = w.Lists();
    if (lists.Count() != int(f.Nics.size()) * 2)
        return QStringLiteral("%1 histories, the floor %2").arg(lists.Count()).arg(f.Nics.size() * 2);
    for (int i = 0; i < lists.Count(); ++i) {
        const TSampleList &a = lists.Samples(i);
        const auto &b = f.Nics[size_t(i / 2)].Samples[i % 2];
        if (lists.Key(i) != f.Nics[size_t(i / 2)].Keys[i % 2] || a.size() != b.size())
            return QStringLiteral("history %1 differs").arg(lists.Key(i));
        for (size_t k = 0; k < a.size(); ++k)
            if (a[k].Value != b[k].Value || a[k].TimeMs != b[k].TimeMs)
                return QStringLiteral("history %1 differs at %2").arg(lists.Key(i)).arg(k);
    }
    if (shown && w.grab().toImage() != f.grab().toImage())
        return QStringLiteral("the pictures differ");
    return QString();
}

TResult Run(const QString &root, int height, bool shown)
{
    auto *w = new TfmNicStat();
    QTimer *timer = w->findChild<QTimer *>(QStringLiteral("Timer1"));
    timer->stop();
    w->resize(620, height);
    TPlainMonitor plain;
    plain.resize(620, height);
    if (shown) {
        w->show();
        plain.show();
    }
    QCoreApplication::processEvents();

    TResult r;
    std::vector<qint64> rx(interfaceCount, 5000000000LL), tx(interfaceCount, 3000000000LL);
    const QString path = root + QStringLiteral("/proc/net/dev");
    for (int tick = 0; tick < kTicks; ++tick) {
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(NetDev(tick, rx, tx));
        f.close();

        const int64_t now = int64_t(tick) * 2000;
        SysFakes().MonotonicNow = [now] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now)); };
        auto floor = [&] {
            const double t0 = ThreadCpuUs();
            plain.Tick(path, now);
            r.floorUs += ThreadCpuUs() - t0;
        };
        // Turn about: each side goes first every other tick.
        if (tick % 2)
            floor();
        const double t0 = ThreadCpuUs();
        QMetaObject::invokeMethod(timer, "timeout");
        const double t1 = ThreadCpuUs();
        QCoreApplication::processEvents();   // the window's paint
        r.tickUs += ThreadCpuUs() - t0;
        r.paintUs += ThreadCpuUs() - t1;
        if (tick % 2 == 0)
            floor();
    }
    SysFakes().MonotonicNow = nullptr;
    r.why = Differences(*w, plain, shown);
    r.same = r.why.isEmpty();
    delete w;
    r.tickUs /= kTicks;
    r.paintUs /= kTicks;
    r.floorUs /= kTicks;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1)
        interfaceCount = std::max(1, std::atoi(argv[1]));

    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "bench_netflux: no scratch directory\n");
        return 1;
    }
    SetSystemRootForTesting(root.path());
    QDir().mkpath(root.path() + QStringLiteral("/proc/net"));

    // The flag query goes to the real kernel (one ioctl as in production),
    // asked about the loopback interface, and reports the link as running.
    SysFakes().Ioctl = [](int fd, unsigned long req, void *arg) {
        ifreq real{};
        std::strcpy(real.ifr_name, "lo");
        const int rc = ::ioctl(fd, req, &real);
        static_cast<ifreq *>(arg)->ifr_flags = short(IFF_UP | IFF_RUNNING);
        return rc;
    };

    std::printf("bench_netflux: %d running interfaces, %d ticks (one hour at 2 s)\n", interfaceCount, kTicks);
    // The default window leaves 128 graphs no room to draw: its labels are
    // all it shows. A tall one draws every graph with its full grid and 300
    // bars. A hidden window samples only.
    struct TCase {
        const char *name;
        int height;
        bool shown;
        bool judged;
    };
    bool met = true;
    for (const TCase c : {TCase{"default window, shown", 440, true, false},
                          TCase{"default window, hidden", 440, false, false},
                          TCase{"all graphs drawn, shown", 2 * interfaceCount * 141 + 5, true, true}}) {
        const TResult r = Run(root.path(), c.height, c.shown);
        const double ratio = r.tickUs / r.floorUs;
        std::printf("  %-26s (620x%d) tick %8.1f us (painting %7.1f)  floor %8.1f us  ratio %5.2fx"
                    "  core at 2 s %.4f%%",
                    c.name, c.height, r.tickUs, r.paintUs, r.floorUs, ratio, r.tickUs / 2e6 * 100);
        if (c.judged) {
            met = met && ratio <= kTarget;
            std::printf(" (target <= %.1fx: %s)", kTarget, ratio <= kTarget ? "met" : "missed");
        }
        std::printf("\n");
        if (!r.same) {
            std::printf("    must equal the floor: %s\n", qPrintable(r.why));
            met = false;
        }
    }
    ResetSysFakes();
    SetSystemRootForTesting(QString());
    return met ? EXIT_SUCCESS : EXIT_FAILURE;
}
