#pragma once

#include "engine/line_listener.h"

#include <QAbstractTableModel>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace olvenor {

// What a listener heard, a row each, in its order: the master's exchanges (the request and what
// came of it), frames of no exchange, and a detector that stopped or started again answering the
// master. Rows come in batches, not one by one (at most batchMs after they were heard, or when
// Flush is called), so that a busy line costs a table's layout and paint only that often;
// full, the oldest rows go a hundredth of the capacity at a time.
class HeardModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Request, Reply, Delay, ColumnCount };
    // The wall time of a moment of the line's clock, milliseconds since the epoch.
    using WallTime = std::function<qint64(std::int64_t microseconds)>;

    explicit HeardModel(std::size_t capacity = 20000, int batchMs = 500, QObject* parent = nullptr);

    // Kept, and listed at the next batch.
    void Add(const std::vector<HeardRecord>& records, const WallTime& wallTime);
    // Lists what waits now (the batch's timer does it otherwise).
    void Flush();
    void Clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    // Rows were listed at the end.
    void RowsListed();

private:
    // The time is made a local time only when it is shown.
    struct Row {
        qint64 epochMs = 0;
        QString request;
        QString reply;
        qint64 delayMicroseconds = -1;
        bool fault = false; // no reply, a bad one, a detector gone silent: shown in red
    };

    std::size_t capacity_;
    std::deque<Row> rows_;
    std::vector<Row> waiting_;
    QTimer batch_;
};

} // namespace olvenor
