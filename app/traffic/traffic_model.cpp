/*
 * Holds frames in two queues: Add puts them in the waiting one and sets a single-shot timer, and
 * Flush moves them to the listed one that the table functions read. Each queue has a running byte
 * total that must change together with it, by the same Cost. Flush runs from the timer, on resume
 * or when called directly, and announces each batch with FramesListed once its rows are in place.
 */
#include "app/traffic/traffic_model.h"

#include <QBrush>
#include <QColor>
#include <QLocale>

#include <algorithm>
#include <chrono>

namespace olvenor {

TrafficModel::TrafficModel(qsizetype capacity, qint64 capacityBytes, QObject* parent)
    : QAbstractTableModel(parent), capacity_(std::max<qsizetype>(capacity, 1)),
      capacityBytes_(std::max<qint64>(capacityBytes, 1)), clock_([] {
          return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
      })
{
    batch_.setSingleShot(true);
    connect(&batch_, &QTimer::timeout, this, &TrafficModel::Flush);
}

qint64 TrafficModel::Cost(const TrafficFrame& frame)
{
    // Each of the three allocations with its header and the allocator's own.
    constexpr qint64 kAllocation = 48;
    // Capacities are counted rather than sizes, as that is what is allocated, and a QString
    // character takes two bytes: capacities of 8, 10 and 4 give 144 + 8 + 28 = 180 on top of the
    // structure.
    return qint64(sizeof(TrafficFrame)) + 3 * kAllocation + frame.bytes.capacity() +
           2 * (frame.meaning.capacity() + frame.command.capacity());
}

void TrafficModel::Add(TrafficFrame frame)
{
    waitingBytes_ += Cost(frame);
    waiting_.push_back(std::move(frame));
    // The oldest waiting frames go first. A frame that alone costs more than the byte limit is
    // dropped too, which empties the queue and ends the loop.
    while (qsizetype(waiting_.size()) > capacity_ || waitingBytes_ > capacityBytes_) {
        waitingBytes_ -= Cost(waiting_.front());
        waiting_.pop_front();
        ++dropped_;
    }
    if (paused_)
        return;
    // With no batch yet, the first frame is listed at once. Otherwise a frame 400 ms after the
    // last batch sets the timer to 1600 ms, and another at 1050 ms replaces that wait with 0.
    const qint64 since = lastBatchMs_ ? clock_() - *lastBatchMs_ : kLatestMilliseconds;
    if (since >= kBatchMilliseconds) {
        if (!batch_.isActive() || batch_.interval() != 0)
            batch_.start(0);
    } else if (!batch_.isActive()) {
        // A timer already running is left alone, or a steady flow of frames would keep pushing the
        // deadline back.
        batch_.start(int(kLatestMilliseconds - since));
    }
}

void TrafficModel::SetPaused(bool paused)
{
    paused_ = paused;
    if (paused)
        batch_.stop();
    else
        Flush();
}

// The pause and the time of the last batch are kept; a timer still running then finds nothing
// waiting, and Flush returns without a signal.
void TrafficModel::Clear()
{
    beginResetModel();
    frames_.clear();
    waiting_.clear();
    bytes_ = 0;
    waitingBytes_ = 0;
    dropped_ = 0;
    endResetModel();
}

void TrafficModel::Flush()
{
    batch_.stop();
    if (waiting_.empty())
        return;
    const qsizetype incoming = qsizetype(waiting_.size());
    // With a capacity of 100000 the slice is 1000: 100900 listed and 200 incoming are 1100 over,
    // so 1100 rows go and the list ends at exactly 100000.
    const qsizetype overflow = qsizetype(frames_.size()) + incoming - capacity_;
    const qint64 overBytes = bytes_ + waitingBytes_ - capacityBytes_;
    // Rows let go at the top cost the filter and the view a pass over every row: a full list
    // grows by a slice before it goes back to the capacity, so most batches only add rows.
    if (overflow > capacity_ / kLetGoSlicesPerCapacity ||
        overBytes > capacityBytes_ / kLetGoSlicesPerCapacity) {
        qsizetype removed = 0;
        qint64 removedBytes = 0;
        // Goes on until both limits are met; a negative excess asks for no removal.
        while (removed < qsizetype(frames_.size()) &&
               (removed < overflow || removedBytes < overBytes))
            removedBytes += Cost(frames_[std::size_t(removed++)]);
        if (removed > 0) {
            // Views and the filter must hear of the change before the rows go, and the last row is
            // inclusive. The insertion below is announced separately, with its first row counted
            // after this removal.
            beginRemoveRows({}, 0, int(removed) - 1);
            frames_.erase(frames_.begin(), frames_.begin() + removed);
            bytes_ -= removedBytes;
            dropped_ += removed;
            endRemoveRows();
        }
    }
    const int first = int(frames_.size());
    beginInsertRows({}, first, first + int(incoming) - 1);
    for (TrafficFrame& frame : waiting_)
        frames_.push_back(std::move(frame));
    waiting_.clear();
    bytes_ += waitingBytes_;
    waitingBytes_ = 0;
    endInsertRows();
    lastBatchMs_ = clock_();
    emit FramesListed();
}

int TrafficModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(frames_.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(frames_.size()))
        return {};
    const TrafficFrame& frame = frames_[std::size_t(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case Time:
            return frame.time.toString(QStringLiteral("HH:mm:ss.zzz"));
        case Gap:
            // A negative gap shows as an empty cell; 12345 microseconds show as 12.3 ms, with the
            // locale's decimal sign.
            return frame.gapMicroseconds < 0
                       ? QString()
                       : QLocale().toString(double(frame.gapMicroseconds) / 1000.0, 'f', 1);
        case Direction:
            return DirectionText(frame.direction);
        case Bytes:
            return HexText(frame.bytes);
        case Check:
            return CheckText(frame.check);
        case Meaning:
            return frame.meaning;
        default:
            return {};
        }
    }
    if (role == Qt::ToolTipRole && index.column() == Time)
        return frame.time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz t"));
    if (role == Qt::ForegroundRole && frame.check != FrameCheck::Good)
        return QBrush(QColor(0xB0, 0x00, 0x00));
    if (role == Qt::TextAlignmentRole && index.column() == Gap)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Time:
        return QStringLiteral("Время");
    case Gap:
        return QStringLiteral("Пауза, мс");
    case Direction:
        return QStringLiteral("Направление");
    case Bytes:
        return QStringLiteral("Байты");
    case Check:
        return QStringLiteral("CRC");
    case Meaning:
        return QStringLiteral("Значение");
    default:
        return {};
    }
}

} // namespace olvenor
