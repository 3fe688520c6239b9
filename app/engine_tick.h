#pragma once

#include <QObject>
#include <QTimer>

namespace olvenor {

// What drives the engine's ticks (Timer1). Starting a running tick source leaves it running as
// it was; stopping a stopped one does nothing.
class EngineTick : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;

signals:
    // One engine tick is to be run now (TimerTick: every firing; TickDriver runs its own).
    void Tick();
};

// A 1 ms precise timer on the user-interface thread; one tick per firing. The window uses
// TickDriver; this one stays as the plain reference it is measured against.
class TimerTick : public EngineTick {
    Q_OBJECT
public:
    explicit TimerTick(QObject* parent = nullptr);
    void Start() override;
    void Stop() override;
    bool IsActive() const override;

private:
    QTimer timer_;
};

} // namespace olvenor
