#include "untNetFlux.h"

#include "vkCmdUtils.h"
#include "vkErrors.h"
#include "vkFakes.h"
#include "vkFileUtils.h"
#include "vkGuard.h"
#include "vkPaths.h"
#include "vkSocket.h"
#include "vkSysUtils.h"

#include <QCloseEvent>
#include <QElapsedTimer>

#include <chrono>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

int MaxRate = kSpeedRates[kDefaultSpeed];
QString SpeedLabel;
TfmNicStat *fmNicStat = nullptr;

namespace {

int64_t Now()
{
    if (const auto &fake = SysFakes().MonotonicNow)
        return std::chrono::duration_cast<std::chrono::milliseconds>(fake().time_since_epoch()).count();
    static QElapsedTimer since;
    if (!since.isValid())
        since.start();
    return since.elapsed();
}

const QRgb kBackground = qRgb(236, 233, 216);
const QRgb kGraphFill = qRgb(0, 0, 0);
const QRgb kGrid = qRgb(0, 96, 0);
const QRgb kCentre = qRgb(160, 160, 0);
const QRgb kRecv = qRgb(255, 0, 0);
const QRgb kSend = qRgb(0, 255, 0);

void AppendSample(TSampleList &List, uint32_t Value, int64_t Time)
{
    List.push_back({Value, Time});
    while (List.size() > size_t(TfmNicStat::kMaxSamples))
        List.pop_front();
}

// A counter field as a signed 64-bit number: the kernel's counters are
// unsigned, and one above the signed range keeps its low bits.
int64_t CounterOf(const QString &Token)
{
    bool ok = false;
    const qlonglong v = Token.toLongLong(&ok, 10);
    if (ok)
        return v;
    const qulonglong u = Token.toULongLong(&ok, 10);
    if (ok)
        return int64_t(u);
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(Token));
}

} // namespace

// ---- histories -----------------------------------------------------------------

TSampleList &TSampleLists::FindOrAdd(const QString &Key)
{
    const QString folded = Key.toCaseFolded();
    const auto found = FIndex.constFind(folded);
    if (found != FIndex.constEnd())
        return FEntries[size_t(*found)].Samples;
    FIndex.insert(folded, int(FEntries.size()));
    FEntries.push_back({Key, {}});
    return FEntries.back().Samples;
}

// ---- window ----------------------------------------------------------------------

TfmNicStat::TfmNicStat(QWidget *Owner) : QWidget(Owner, Qt::Window)
{
    setObjectName(QStringLiteral("fmNicStat"));
    setWindowTitle(QStringLiteral("Network Traffic Watch"));
    resize(620, 440);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // Every paint covers the whole window: its own background under it
    // would only be painted over.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The monitor lives as long as the program but does not keep it alive:
    // closing the main window ends the console.
    setAttribute(Qt::WA_QuitOnClose, false);
    if (QScreen *s = screen())
        move(s->geometry().center() - QPoint(width() / 2, height() / 2));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TfmNicStat::GuardedTick);
    Timer1->start();

    RunGuarded(this, [this] { FormCreate(); });
}

TfmNicStat::~TfmNicStat()
{
    if (FSocket >= 0)
        ::close(FSocket);
    if (fmNicStat == this)
        fmNicStat = nullptr;
}

void TfmNicStat::FormCreate()
{
    FLabelFont = font();
    FLabelFont.setBold(true);
    setWindowTitle(windowTitle() + QStringLiteral(" - ") + SpeedLabel);
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// One tick at a time: a tick that is due while another one, or the error box
// of another one, is still under way is left out. The error box opens
// without a nested event loop, so a tick that fails while the console waits
// for a command does not hold up that wait.
void TfmNicStat::GuardedTick()
{
    if (FTickBusy)
        return;
    FTickBusy = true;
    QPointer<TfmNicStat> self(this);
    const bool done = RunGuardedOpen(
        isVisible() ? this : nullptr, [this] { Timer1Timer(); },
        [self] {
            if (self)
                self->FTickBusy = false;
        });
    if (done)
        FTickBusy = false;
}

// A hidden window is not drawn (the update is dropped): it is drawn from
// the histories as they are when it shows again.
void TfmNicStat::Timer1Timer()
{
    FTickTime = Now();
    ReadNetDev([this](const TNicStat &Rec) { AddSample(Rec); });
    update();
}

// The whole window at every paint: a tick changes every graph and label, and
// a bar above full scale reaches into the rows above its own.
void TfmNicStat::FormPaint(QPainter &Painter)
{
    if (FLists.IsEmpty()) {
        Painter.fillRect(rect(), Qt::black);
        return;
    }
    RedrawGraphs(Painter);
}

void TfmNicStat::FormClose()
{
    // Closing only hides the window: its histories, socket and timer stay,
    // so the graphs are up to date when it is shown again.
}

void TfmNicStat::closeEvent(QCloseEvent *Event)
{
    FormClose();
    QWidget::closeEvent(Event);
}

void TfmNicStat::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    FormPaint(painter);
}

void TfmNicStat::ReadNetDev(const TRecordSink &Sink)
{
    for (const TNetDevLine &line : ParseNetDev(LoadListingBytes(SysPath(QStringLiteral("/proc/net/dev"))))) {
        TNicStat rec;
        rec.Name = line.Name;
        int64_t *const counters[16] = {
            &rec.RxBytes, &rec.RxPackets, &rec.RxErrs,  &rec.RxDrop, &rec.RxFifo,    &rec.RxFrame,
            &rec.RxCompressed, &rec.RxMulticast, &rec.TxBytes, &rec.TxPackets, &rec.TxErrs,
            &rec.TxDrop, &rec.TxFifo, &rec.TxColls, &rec.TxCarrier, &rec.TxCompressed};
        QString rest = line.Counters, token;
        for (int64_t *counter : counters) {
            CutToken(rest, QLatin1Char(' '), token);
            *counter = CounterOf(token);
        }
        if (Sink)
            Sink(rec);
    }
}

void TfmNicStat::AddSample(const TNicStat &Rec)
{
    if (Rec.Name == QLatin1String("lo") || !IsInterfaceRunning(Rec.Name))
        return;
    AppendSample(FLists.FindOrAdd(Rec.Name + QStringLiteral(" send")), uint32_t(Rec.TxBytes), FTickTime);
    AppendSample(FLists.FindOrAdd(Rec.Name + QStringLiteral(" recv")), uint32_t(Rec.RxBytes), FTickTime);
}

bool TfmNicStat::IsInterfaceRunning(const QString &Name) const
{
    if (FSocket < 0)
        return false;
    ifreq req{};
    const QByteArray name = Name.toLocal8Bit();
    std::memcpy(req.ifr_name, name.constData(), size_t(std::min<qsizetype>(name.size(), IFNAMSIZ - 1)));
    if (NicIoctl(FSocket, SIOCGIFFLAGS, &req) != 0)
        return false;
    return (req.ifr_flags & IFF_RUNNING) != 0;
}

void TfmNicStat::RedrawGraphs(QPainter &Painter)
{
    const int cw = width(), ch = height();
    const int count = FLists.Count();
    const int rowH = (ch - 5) / count;
    const int graphH = rowH - 20;
    const int graphW = cw - 20;
    const bool room = graphH > 0 && graphW > 0;   // a window too small for its graphs shows the labels

    // The background only around the graphs: each graph covers its own
    // rectangle whole.
    if (room) {
        for (int i = 0; i < count; ++i) {
            const int y = i * rowH + 20;
            Painter.fillRect(0, i * rowH, cw, 20, QColor(kBackground));
            Painter.fillRect(0, y, 10, graphH, QColor(kBackground));
            Painter.fillRect(10 + graphW, y, cw - 10 - graphW, graphH, QColor(kBackground));
        }
        Painter.fillRect(0, count * rowH, cw, ch - count * rowH, QColor(kBackground));
    } else {
        Painter.fillRect(rect(), QColor(kBackground));
    }

    Painter.setFont(FLabelFont);
    Painter.setPen(Qt::black);
    const QFontMetrics metrics(FLabelFont);
    for (int i = 0; i < count; ++i) {
        const int top = i * rowH + 5;
        const QString &key = FLists.Key(i);
        const QRgb color = key.contains(QLatin1String(" recv")) ? kRecv : kSend;
        const int rate = DrawGraph(Painter, 10, i * rowH + 20, graphW, graphH, color, FLists.Samples(i));
        const QString label = key + QStringLiteral(" : ") + FormatRate(rate).rightJustified(10, QLatin1Char(' '));
        Painter.drawText(cw - 10 - metrics.horizontalAdvance(label), top + metrics.ascent(), label);
    }
}

int TfmNicStat::DrawGraph(QPainter &Painter, int X, int Y, int W, int H, QRgb Color,
                          const TSampleList &Samples) const
{
    // The graph is made in a picture of its own, small enough to stay in
    // the cache, and drawn onto the window in one piece: a bar as the
    // painter's fill costs a call for each of its rows, thousands of bars a
    // tick.
    const bool room = W > 0 && H > 0;
    QRgb *bits = nullptr;
    qsizetype stride = 0;
    if (room) {
        if (FGraph.size() != QSize(W, H))
            FGraph = QImage(W, H, QImage::Format_RGB32);
        QPainter ground(&FGraph);
        ground.fillRect(0, 0, W, H, QColor(kGraphFill));
        for (int k = 1; H > 60 && k <= 5; ++k)
            ground.fillRect(0, H * k / 6, W, 1, QColor(kGrid));
        for (int k = 1; H > 120 && k <= 11; k += 2)
            ground.fillRect(0, H * k / 12, W, 1, QColor(kGrid));
        for (int x = W - 60; x > 0; x -= 60)
            ground.fillRect(x, 0, 1, H, QColor(kGrid));
        ground.fillRect(0, H / 2, W, 1, QColor(kCentre));
        ground.end();
        bits = reinterpret_cast<QRgb *>(FGraph.bits());
        stride = FGraph.bytesPerLine() / qsizetype(sizeof(QRgb));
    }

    // The bars, from the newest at the right edge leftwards, 2 pixels an
    // interval, as far as the graph's left edge. A sample that came late (a
    // busy or suspended machine, an interface that was not running for a
    // while) covers several intervals: its difference is shared out over as
    // many bars as whole intervals passed, so it shows neither as a spike
    // nor squeezes the time axis. A tick that is merely a little late still
    // counts as one interval. A bar stands on the graph's bottom edge and is
    // not clipped at its top: a rate above full scale reaches above the graph.
    int result = -1;
    const int64_t intervalMs = std::max(1, Timer1->interval());
    const int64_t secs = std::max<int64_t>(1, intervalMs / 1000);
    const int64_t maxRate = std::max(1, MaxRate);
    int right = W;   // from here on, columns of the graph
    for (size_t i = Samples.size(); i-- > 1;) {
        const uint32_t d = Samples[i].Value - Samples[i - 1].Value;   // wraps past 2^32 right
        const int64_t elapsed = Samples[i].TimeMs - Samples[i - 1].TimeMs;
        const int64_t intervals = std::max<int64_t>(1, (elapsed + intervalMs / 2) / intervalMs);
        const int64_t perBar = secs * intervals;
        if (i == Samples.size() - 1)
            result = int(std::min<int64_t>(int64_t(d) / perBar, INT_MAX));
        if (!room)
            break;
        const int64_t h = (int64_t(d) * H / maxRate) / perBar;
        const int top = int(std::max<int64_t>(H - h, INT_MIN / 2));   // the bar's top row
        for (int64_t bars = intervals; bars > 0 && right > 0; --bars, right -= 2) {
            const int left = std::max(right - 2, 0);
            for (int y = std::max(top, 0); y < H; ++y)
                std::fill(bits + y * stride + left, bits + y * stride + right, Color);
            if (top < 0)
                Painter.fillRect(X + left, Y + top, right - left, -top, QColor(Color));
        }
        if (right <= 0)
            break;
    }
    if (room)
        Painter.drawImage(X, Y, FGraph);
    return result;
}

QString FormatRate(int N)
{
    if (N < 0)
        return QString();
    if (N < 1024)
        return QString::asprintf("%dB/s", N);
    if (N < 1024 * 1024)
        return QString::asprintf("%0.1fkB/s", N / 1024.0);
    return QString::asprintf("%0.1fMB/s", N / 1024.0 / 1024.0);
}
