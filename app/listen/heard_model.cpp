#include "app/listen/heard_model.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace olvenor {

namespace {

bool Fault(const HeardRecord& heard)
{
    switch (heard.kind) {
    case HeardRecord::Kind::DetectorSilent:
        return true;
    case HeardRecord::Kind::DetectorAnswers:
        return false;
    case HeardRecord::Kind::Frame:
        return heard.request.shape != FrameShape::Whole;
    case HeardRecord::Kind::Exchange:
        break;
    }
    return heard.outcome != HeardOutcome::Answered && heard.outcome != HeardOutcome::Broadcast &&
           heard.outcome != HeardOutcome::Unfinished;
}

} // namespace

HeardModel::HeardModel(std::size_t capacity, int batchMs, QObject* parent)
    : QAbstractTableModel(parent), capacity_(std::max<std::size_t>(capacity, 100))
{
    batch_.setSingleShot(true);
    batch_.setInterval(batchMs);
    connect(&batch_, &QTimer::timeout, this, &HeardModel::Flush);
}

void HeardModel::Add(const std::vector<HeardRecord>& records, const WallTime& wallTime)
{
    for (const HeardRecord& heard : records) {
        Row row;
        row.epochMs = wallTime(heard.time);
        row.request = QString::fromStdString(heard.requestText);
        row.reply = QString::fromStdString(heard.replyText);
        row.delayMicroseconds = heard.replyDelay;
        row.fault = Fault(heard);
        waiting_.push_back(std::move(row));
    }
    if (!waiting_.empty() && !batch_.isActive())
        batch_.start();
}

void HeardModel::Flush()
{
    batch_.stop();
    if (waiting_.empty())
        return;
    // A batch larger than the capacity keeps its newest rows.
    if (waiting_.size() > capacity_)
        waiting_.erase(waiting_.begin(), waiting_.end() - std::ptrdiff_t(capacity_));
    if (rows_.size() + waiting_.size() > capacity_) {
        const std::size_t over = rows_.size() + waiting_.size() - capacity_;
        const std::size_t drop = std::min(rows_.size(), std::max(over, capacity_ / 100));
        beginRemoveRows({}, 0, int(drop) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + std::ptrdiff_t(drop));
        endRemoveRows();
    }
    const int first = int(rows_.size());
    beginInsertRows({}, first, first + int(waiting_.size()) - 1);
    for (Row& row : waiting_)
        rows_.push_back(std::move(row));
    waiting_.clear();
    endInsertRows();
    emit RowsListed();
}

void HeardModel::Clear()
{
    batch_.stop();
    waiting_.clear();
    beginResetModel();
    rows_.clear();
    endResetModel();
}

int HeardModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int HeardModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HeardModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Row& row = rows_[std::size_t(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case Time:
            return QDateTime::fromMSecsSinceEpoch(row.epochMs)
                .toString(QStringLiteral("HH:mm:ss.zzz"));
        case Request:
            return row.request;
        case Reply:
            return row.reply;
        case Delay:
            return row.delayMicroseconds < 0
                       ? QString()
                       : QLocale().toString(double(row.delayMicroseconds) / 1000.0, 'f', 1);
        default:
            return {};
        }
    }
    if (role == Qt::ToolTipRole && index.column() == Time)
        return QDateTime::fromMSecsSinceEpoch(row.epochMs)
            .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz t"));
    if (role == Qt::ForegroundRole && row.fault)
        return QBrush(QColor(0xB0, 0x00, 0x00));
    if (role == Qt::TextAlignmentRole && index.column() == Delay)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant HeardModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Time:
        return QStringLiteral("Время");
    case Request:
        return QStringLiteral("Запрос мастера");
    case Reply:
        return QStringLiteral("Ответ");
    case Delay:
        return QStringLiteral("Задержка, мс");
    default:
        return {};
    }
}

} // namespace olvenor
