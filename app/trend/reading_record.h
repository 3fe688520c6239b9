#pragma once

#include "readings/reading_store.h"
#include "readings/settling.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <optional>

namespace olvenor {

// The concentration record of this run: every reading, gap and status in a ReadingStore, the two
// thresholds as last read from or written to the detector, and the settled-reading rule. The main
// window feeds it; the trend window and the status bar read it and follow its signals. It lives as
// long as the main window, so closing the trend window loses nothing.
class ReadingRecord : public QObject {
    Q_OBJECT
public:
    // Milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    // The default clock is the wall clock read once at construction, carried on by the time since
    // boot: the record's times never run backwards when the system clock is set back, and go on
    // while the machine sleeps.
    explicit ReadingRecord(QObject* parent = nullptr);

    // For tests: a clock moved by hand.
    void SetClock(Clock clock);
    qint64 Now() const { return clock_(); }

    const ReadingStore& Store() const { return store_; }

    // A reading taken now; a value that is not finite is recorded as a gap.
    void AddValue(double value);
    // The reading due now was lost (no reply, a bad reply).
    void AddGap();
    // The status read for the last reading.
    void SetStatus(ReadingStatus status);

    // number is 1 or 2; the value last read from or written to the detector.
    void SetThreshold(int number, double value);
    std::optional<double> Threshold(int number) const;

    const SettlingRule& Rule() const { return rule_; }
    void SetRule(const SettlingRule& rule);
    SettlingVerdict Verdict() const { return JudgeSettling(store_, Now(), rule_); }

signals:
    void pointAdded();
    void statusSet();
    void thresholdsChanged();
    // The verdict may differ: a point came, the rule changed, or the last point grew too old.
    void settlingChanged();

private:
    void PointAdded();
    // Starts the time-out for the moment the last reading becomes too old to judge by; false
    // when there is none or it already is.
    bool ArmStaleness();
    void StalenessDue();

    Clock clock_;
    ReadingStore store_;
    std::array<std::optional<double>, 2> thresholds_;
    SettlingRule rule_;
    // Fires when the last reading becomes too old to judge by.
    QTimer staleness_;
};

} // namespace olvenor
