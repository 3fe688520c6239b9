#pragma once

#include <QObject>
#include <QTimer>

namespace bench {

// The reference the tick driver is measured against: a plain 1 ms precise timer on the
// user-interface thread, one Tick per firing.
class PlainTimerTick : public QObject {
    Q_OBJECT
public:
    explicit PlainTimerTick(QObject* parent = nullptr);
    void Start(); // a running timer runs on as it was
    void Stop();
    bool IsActive() const;

signals:
    void Tick();

private:
    QTimer timer_;
};

} // namespace bench
