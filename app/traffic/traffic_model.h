#pragma once

#include "record/traffic_frame.h"

#include <QAbstractTableModel>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace olvenor {

// The frames the traffic window lists: the newest `capacity` of them, oldest first, and up to a
// hundredth of the capacity more before the oldest are let go; the same in the memory they take
// (`capacityBytes`, as Cost counts it), so that frames of many bytes are let go sooner. Frames are
// taken in batches (once a second at most, never one row at a time), so that a window open while
// polling costs next to nothing: the first frame a second after the last batch lists what waits at
// the end of the event that brought it, so that listing wakes nobody up; frames that no other
// follows are listed at the latest two seconds after the last batch. While paused they wait, up to
// the capacity, and come in on resume.
class TrafficModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Gap, Direction, Bytes, Check, Meaning, ColumnCount };
    static constexpr qsizetype kCapacity = 100000;
    // Above what the frame capacity of a polled line's frames takes (about 250 bytes each).
    static constexpr qint64 kCapacityBytes = 32ll * 1024 * 1024;
    static constexpr qsizetype kLetGoSlicesPerCapacity = 100;
    // About one batch per poll cycle (0.8 s): its data and status exchanges are listed and
    // painted together.
    static constexpr int kBatchMilliseconds = 1000;
    static constexpr int kLatestMilliseconds = 2000;

    explicit TrafficModel(qsizetype capacity = kCapacity, qint64 capacityBytes = kCapacityBytes,
                          QObject* parent = nullptr);

    // The memory a frame listed takes: the frame, its bytes and texts, their allocations.
    static qint64 Cost(const TrafficFrame& frame);

    void Add(TrafficFrame frame);
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    // Forgets every frame, listed and waiting.
    void Clear();
    // Lists what waits now instead of at the next batch.
    void Flush();

    const TrafficFrame& Frame(int row) const { return frames_[std::size_t(row)]; }
    // Frames let go from the start of the list, or while waiting, to keep within the capacity.
    qint64 Dropped() const { return dropped_; }
    qsizetype Waiting() const { return qsizetype(waiting_.size()); }
    // The cost of the frames listed and waiting.
    qint64 MemoryCost() const { return bytes_ + waitingBytes_; }
    bool BatchDue() const { return batch_.isActive(); }
    // Milliseconds until the waiting frames are listed (0: at the end of the current event);
    // -1 when no batch is due.
    int BatchDueIn() const { return batch_.isActive() ? batch_.interval() : -1; }
    // Milliseconds of a monotonic clock, for tests; the steady clock by default.
    void SetClock(std::function<qint64()> millisecondsNow) { clock_ = std::move(millisecondsNow); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    void FramesListed();

private:
    qsizetype capacity_;
    qint64 capacityBytes_;
    std::deque<TrafficFrame> frames_;
    std::deque<TrafficFrame> waiting_;
    qint64 bytes_ = 0;
    qint64 waitingBytes_ = 0;
    QTimer batch_;
    std::function<qint64()> clock_;
    std::optional<qint64> lastBatchMs_;
    bool paused_ = false;
    qint64 dropped_ = 0;
};

} // namespace olvenor
