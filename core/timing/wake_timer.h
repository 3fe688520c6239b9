#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>

class QSocketNotifier;

namespace olvenor {

// A single-shot wake-up with sub-millisecond precision, so that a tick falls on its millisecond
// boundary rather than a whole millisecond after the event that made it due. On Linux a timerfd
// watched by the event loop; elsewhere a precise QTimer rounded up to whole milliseconds.
class WakeTimer : public QObject {
    Q_OBJECT
public:
    explicit WakeTimer(QObject* parent = nullptr);
    ~WakeTimer() override;

    // Fires once, no sooner than `nanoseconds` from now (at once for zero or less); restarts a
    // running wake-up.
    void StartIn(std::int64_t nanoseconds);
    void Stop();

signals:
    void Timeout();

private:
    void Expired();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer fallback_;
};

} // namespace olvenor
