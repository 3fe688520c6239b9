#include "app/trend/reading_record.h"

#include <QDateTime>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace olvenor {

namespace {

// Never set back, and unlike the monotonic clock it runs on while the machine sleeps: a reading
// taken after a laptop's suspend gets the time it was taken, and the hours asleep are a gap the
// settled-reading rule sees.
qint64 MillisecondsSinceBoot()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

ReadingRecord::Clock SteadyWallClock()
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - MillisecondsSinceBoot();
    return [start] { return start + MillisecondsSinceBoot(); };
}

} // namespace

ReadingRecord::ReadingRecord(QObject* parent) : QObject(parent), clock_(SteadyWallClock())
{
    staleness_.setSingleShot(true);
    staleness_.setTimerType(Qt::PreciseTimer);
    connect(&staleness_, &QTimer::timeout, this, &ReadingRecord::StalenessDue);
}

bool ReadingRecord::ArmStaleness()
{
    if (store_.Empty())
        return false;
    // Just past the limit, so that the verdict read then already sees the reading as too old;
    // by the record's own clock, as the verdict is judged.
    const qint64 left = store_.TimeAt(store_.Size() - 1) +
                        std::lround(rule_.maxSpacingSeconds * 1000.0) + 1 - Now();
    if (left <= 0)
        return false;
    staleness_.start(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
    return true;
}

void ReadingRecord::StalenessDue()
{
    // A verdict read while the last reading is still fresh (a timer may fire early) would stand
    // until the next reading, however long that takes.
    if (!ArmStaleness())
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
    ArmStaleness();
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
