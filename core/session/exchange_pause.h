#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace olvenor {

class ExchangeEngine;
class TickDriver;

// Takes the line from the exchange engine for a while (a bus scan) and gives it back untouched.
// The engine is paused only between exchanges: with no request outstanding and not in its hold
// after a good reply. Its ticks are then stopped, so its state (the poll tick count, the
// commands asked for) stays exactly as it was until Resume starts them again; meanwhile
// nothing goes on the line from it, and received bytes are not the engine's to read.
//
// The engine takes any reply of the right length and CRC for its own. When the holder gives up
// on a request whose reply may still come (its time-out ran out, or it stopped waiting), the line
// goes back only once that reply could no longer come: after lateReplyAllowance, the longest the
// engine itself waits for a reply.
class ExchangePause : public QObject {
    Q_OBJECT
public:
    // dropReceived drops what the port has received and not read: called as the engine gets the
    // line back, since what came meanwhile was the holder's.
    ExchangePause(TickDriver& ticks, const ExchangeEngine& engine,
                  std::function<void()> dropReceived, std::chrono::milliseconds lateReplyAllowance,
                  QObject* parent = nullptr);
    ~ExchangePause() override; // resumes at once

    // Asks for the pause; Paused is emitted once the engine is between exchanges (from the event
    // loop, also when it is between them already, or still paused while a late reply may come).
    // Nothing while asked or paused already.
    void Request();
    // Ends the pause, or the wait for it: ticks run again if they ran before. Nothing otherwise,
    // nor while a pause ends after a late reply's allowance (that end stands).
    void Resume();
    // As Resume, once the late reply's allowance has passed; the pause stays Active until then.
    void ResumeAfterLateReply();

    bool Waiting() const { return waiting_; }
    // The engine is paused: the line and the received bytes are the pause holder's.
    bool Active() const { return active_; }
    // Active only until the late reply's allowance has passed.
    bool Ending() const { return lateReply_.isActive(); }

signals:
    void Paused();

private:
    void Check();
    void GiveBack();

    TickDriver& ticks_;
    const ExchangeEngine& engine_;
    std::function<void()> dropReceived_;
    std::chrono::milliseconds lateReplyAllowance_;
    QTimer check_;
    QTimer lateReply_;
    bool waiting_ = false;
    bool active_ = false;
    bool ticksRan_ = false;
};

} // namespace olvenor
