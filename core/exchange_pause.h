#pragma once

#include <QObject>
#include <QTimer>

namespace olvenor {

class ExchangeEngine;
class TickDriver;

// Takes the line from the exchange engine for a while (a bus scan) and gives it back untouched.
// The engine is paused only between exchanges: with no request outstanding and not in its hold
// after a good reply. Its ticks are then stopped, so its state (the poll tick count, the
// commands asked for) stays exactly as it was until Resume starts them again; meanwhile
// nothing goes on the line from it, and received bytes are not the engine's to read.
class ExchangePause : public QObject {
    Q_OBJECT
public:
    ExchangePause(TickDriver& ticks, const ExchangeEngine& engine, QObject* parent = nullptr);
    ~ExchangePause() override; // resumes

    // Asks for the pause; Paused is emitted once the engine is between exchanges (from the event
    // loop, also when it is between them already). Nothing while asked or paused already.
    void Request();
    // Ends the pause, or the wait for it: ticks run again if they ran before. Nothing otherwise.
    void Resume();

    bool Waiting() const { return waiting_; }
    // The engine is paused: the line and the received bytes are the pause holder's.
    bool Active() const { return active_; }

signals:
    void Paused();

private:
    void Check();

    TickDriver& ticks_;
    const ExchangeEngine& engine_;
    QTimer check_;
    bool waiting_ = false;
    bool active_ = false;
    bool ticksRan_ = false;
};

} // namespace olvenor
