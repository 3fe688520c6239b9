#include "app/reading_record.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace olvenor {

namespace {

ReadingRecord::Clock SteadyWallClock()
{
    QElapsedTimer steady;
    steady.start();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    return [steady, start] { return start + steady.elapsed(); };
}

} // namespace

ReadingRecord::ReadingRecord(QObject* parent) : QObject(parent), clock_(SteadyWallClock())
{
    staleness_.setSingleShot(true);
    staleness_.setTimerType(Qt::PreciseTimer);
    connect(&staleness_, &QTimer::timeout, this, &ReadingRecord::StalenessDue);
}

qint64 ReadingRecord::StaleAfterMs() const
{
    // Just past the limit, so that the verdict read then already sees the reading as too old.
    return std::lround(rule_.maxSpacingSeconds * 1000.0) + 1;
}

void ReadingRecord::StalenessDue()
{
    // By the record's own clock: a verdict read while the last reading is still fresh would
    // stand until the next reading, however long that takes.
    if (!store_.Empty()) {
        const qint64 left = store_.TimeAt(store_.Size() - 1) + StaleAfterMs() - Now();
        if (left > 0) {
            staleness_.start(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
            return;
        }
    }
    emit settlingChanged();
}

void ReadingRecord::SetClock(Clock clock)
{
    clock_ = std::move(clock);
}

void ReadingRecord::PointAdded()
{
    emit pointAdded();
    emit settlingChanged();
    staleness_.start(int(std::min<qint64>(StaleAfterMs(), std::numeric_limits<int>::max())));
}

void ReadingRecord::AddValue(double value)
{
    store_.AddValue(Now(), value);
    PointAdded();
}

void ReadingRecord::AddGap()
{
    store_.AddGap(Now());
    PointAdded();
}

void ReadingRecord::SetStatus(ReadingStatus status)
{
    store_.SetLastStatus(status);
    emit statusSet();
}

void ReadingRecord::SetThreshold(int number, double value)
{
    if (number < 1 || number > 2 || !std::isfinite(value))
        return;
    thresholds_[std::size_t(number - 1)] = value;
    emit thresholdsChanged();
}

std::optional<double> ReadingRecord::Threshold(int number) const
{
    if (number < 1 || number > 2)
        return std::nullopt;
    return thresholds_[std::size_t(number - 1)];
}

void ReadingRecord::SetRule(const SettlingRule& rule)
{
    rule_ = rule;
    emit settlingChanged();
}

} // namespace olvenor
