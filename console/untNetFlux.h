#pragma once
// The traffic monitor: for every running network interface a send and a
// receive bar graph of its recent throughput, sampled from the kernel's byte
// counters every two seconds, also while the window is hidden. Its texts are
// built in and never translated.
#include <QFont>
#include <QHash>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QPainter;
class QTimer;

// One line of /proc/net/dev: the interface and its sixteen counters, filled
// column by column (the file gives carrier before compressed).
struct TNicStat {
    QString Name;
    int64_t RxBytes = 0, RxPackets = 0, RxErrs = 0, RxDrop = 0, RxFifo = 0, RxFrame = 0,
            RxCompressed = 0, RxMulticast = 0;
    int64_t TxBytes = 0, TxPackets = 0, TxErrs = 0, TxDrop = 0, TxFifo = 0, TxColls = 0,
            TxCompressed = 0, TxCarrier = 0;
};

// A sample: the low 32 bits of a byte counter, and when it was read (ms on
// the monitor's clock). The time lets a sample that came late be spread over
// the intervals it covers instead of showing as a spike.
struct TSample {
    uint32_t Value = 0;
    int64_t TimeMs = 0;
};
// Oldest first, at most kMaxSamples.
using TSampleList = std::deque<TSample>;

// The histories, one per key ("eth0 send", "eth0 recv"), in the order they
// were first needed; keys are looked up without regard to letter case.
class TSampleLists {
public:
    int Count() const { return int(FEntries.size()); }
    bool IsEmpty() const { return FEntries.empty(); }
    const QString &Key(int Index) const { return FEntries[size_t(Index)].Key; }
    const TSampleList &Samples(int Index) const { return FEntries[size_t(Index)].Samples; }
    // The key's history, appended empty when the key is new.
    TSampleList &FindOrAdd(const QString &Key);

private:
    struct TEntry {
        QString Key;
        TSampleList Samples;
    };
    std::deque<TEntry> FEntries;        // stable addresses while appending
    QHash<QString, int> FIndex;         // case-folded key -> entry
};

class TfmNicStat : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSamples = 600;
    static constexpr int kIntervalMs = 2000;   // between two samples

    explicit TfmNicStat(QWidget *Owner = nullptr);
    ~TfmNicStat() override;

    using TRecordSink = std::function<void(const TNicStat &)>;
    // Reads /proc/net/dev and hands every interface line (ParseNetDev) to
    // Sink (none: the lines are only read). "I/O error %d" when the file
    // cannot be read, the open error past the reader's bounds, "'%s' is not
    // a valid integer value" for a counter that is no number; lines before a
    // bad one have reached the sink.
    void ReadNetDev(const TRecordSink &Sink);
    void AddSample(const TNicStat &Rec);
    bool IsInterfaceRunning(const QString &Name) const;
    // Lays out and draws all graphs and labels.
    void RedrawGraphs(QPainter &Painter);
    // Draws one graph; the newest rate in bytes per second, -1 with fewer
    // than two samples.
    int DrawGraph(QPainter &Painter, int X, int Y, int W, int H, QRgb Color, const TSampleList &Samples) const;

    // The histories as they stand.
    const TSampleLists &Lists() const { return FLists; }

protected:
    void paintEvent(QPaintEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;

private Q_SLOTS:
    void FormCreate();
    void FormClose();
    void Timer1Timer();

private:
    // Draws the window: the graphs and labels, or black while there is nothing to show.
    void FormPaint(QPainter &Painter);
    void GuardedTick();

    // Samples every kIntervalMs ("Timer1"), also while the window is hidden.
    QTimer *Timer1;

    TSampleLists FLists;
    QFont FLabelFont;
    mutable QImage FGraph;              // DrawGraph's picture of one graph, kept for the next
    int FSocket = -1;

    int64_t FTickTime = 0;              // the time samples are stamped with
    bool FTickBusy = false;             // a tick, its error box included, is under way
};

QString FormatRate(int N);

// The rates at a graph's full height the speed dialog offers, by entry, in
// bytes per second: about 1.2, 12 and 120 MiB/s, what 10, 100 and
// 1000 Mbit/s carry in practice.
inline constexpr int kSpeedRates[] = {1258291, 12582912, 125829120};
// The entry the graphs are scaled by until one is chosen (100Mbit/s).
inline constexpr int kDefaultSpeed = 1;

// Bytes per second drawn at a graph's full height.
extern int MaxRate;
// The chosen speed entry's text, shown in the monitor's caption.
extern QString SpeedLabel;
// The one monitor window, created at its first opening and kept to the end.
extern TfmNicStat *fmNicStat;
