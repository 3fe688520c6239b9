#pragma once

#include "core/port/port_map.h"
#include "core/session/line_lease.h"
#include "engine/commands.h"
#include "engine/exchange_report.h"
#include "engine/link_io.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace olvenor {

class ComPort;
class ExchangeEngine;
class PortTap;
class RequestInputs;
class TickClock;
class TickDriver;

namespace testing {
struct SessionAccess;
}

// The port as the session's users see it.
enum class PortState {
    Closed,
    Opening, // a serial server being connected: nothing can be written yet
    Open,
    Lost, // went away under the session (reported once, through Failed); closed now
};

// The one owner of the line: the port (a serial device or a serial server), the tick driver, the
// reply time-out and the hold after a good data reply (precise timers, 1000 ms and 500 ms), and
// the exchange engine that runs the operator's commands and the poll on them. Qt Core only.
//
// The operator's commands come in as calls, each passed to the engine as an outside event (the
// ticks due run first); what the engine decides goes out as signals, emitted from within those
// calls and the session's own events, in the engine's order (the displays, then the log line,
// then the report). The address and the value a request sends are read from the RequestInputs
// at the moment the request is built. A failure the engine or the port lets escape ends the
// call at the failing step, in the state the engine leaves: it is emitted as Failed (the text
// the error box shows) and the call returns false; every other call returns true.
//
// Every other user of the line (the bus scan, a procedure, listening) takes it on a lease
// (RequestLease, line_lease.h). While a listening lease holds it the port is open for receiving
// alone and the tool sends nothing: the operator's commands and "Установить связь" are refused
// (WithheldWhileListening says so; nothing is kept to go out later), "Постоянный опрос" is
// taken but polls nothing until listening ends, the port's settings stay as they are, and the
// bytes the port reads are the listener's alone (the tap, which would take them for the
// answers to the tool's own requests, is told nothing meanwhile).
class LineSession : public QObject {
    Q_OBJECT
public:
    // Who runs the engine's ticks: the session's tick driver, or the caller through RunTick (a
    // benchmark's reference, a plain 1 ms timer).
    enum class TickSource { Driver, Caller };
    // Whether asking for a command also starts the ticks (the address assignment does).
    enum class Ticks { AsTheyAre, Start };

    // COM1..COM8 as map gives them; the port starts closed with the default settings. clock:
    // what the tick driver counts (null: the system's steady clock); not owned.
    explicit LineSession(PortMap map, QObject* parent = nullptr);
    LineSession(PortMap map, TickSource source, const TickClock* clock, QObject* parent = nullptr);
    ~LineSession() override; // ends every lease, stops the ticks and closes the port

    // Where requests read their address and value; not owned, null until set (a request then
    // fails as an empty address field does).
    void SetInputs(const RequestInputs* inputs) { inputs_ = inputs; }
    // Where every byte that crosses the port is told (the line traffic); null: nowhere.
    void SetTap(PortTap* tap);

    // ---- the operator's commands ----

    // What start-up clears: ticks and the reply time-out stopped, the engine's commands other
    // than the corrections, a time-out not reported and the link fault count.
    bool StartUp();
    // "Установить связь": the engine gives up an outstanding request and starts counting the
    // poll again; the ticks start (the first a tick after the press). While listening: refused
    // (WithheldWhileListening), returns false.
    bool ConnectPressed();
    // Asks for a command, sent on a later tick in the table's order. While listening: refused
    // (WithheldWhileListening), returns false.
    bool Request(Command command, Ticks ticks = Ticks::AsTheyAre);
    // "Постоянный опрос": taken over once the ticks due before it have run.
    bool SetPolling(bool on);
    // Opens the port (unless open or being connected).
    bool OpenPort();
    // Closes the port (if open).
    bool ClosePort();
    // Changes the port's settings or device (the settings dialog); the engine sees the change
    // between ticks. change may throw ComPortError, which fails the call. While listening:
    // change is not called (WithheldWhileListening), returns false.
    bool ChangePortSettings(const std::function<void(ComPort&)>& change);
    // Closes the port at once, without running the ticks due (the program is ending).
    bool ShutDown();

    // ---- what the users see ----

    const ComPort& Port() const { return *port_; }
    PortState State() const { return state_; }
    // Free ticks since the last data poll (the poll gauge).
    int PollTicks() const;
    bool TicksRunning() const;
    // Ticks given to the engine so far, brought up to now (the driver's count; what it has
    // counted in one step included), and the driver's own wake-ups.
    std::int64_t TicksAccounted();
    std::int64_t WakeUps() const;
    // Who runs the ticks from now on; set before the exchange starts.
    void SetTickSource(TickSource source) { source_ = source; }
    // One full tick, for TickSource::Caller; nothing while the line is leased.
    void RunTick();

    // ---- leases ----

    // Asks for the line; the lease is Granted from the event loop once the engine is between
    // exchanges (at once when it already is, or in a lease's quiet). Leases are granted one at
    // a time, in the order asked.
    std::unique_ptr<LineLease> RequestLease(LineLease::Kind kind);
    // A lease holds the line, or its quiet does: the engine sends nothing.
    bool Leased() const { return engineStopped_; }
    // A lease that sent anything has ended, and the engine waits out its late reply.
    bool LeaseQuiet() const { return quiet_.isActive(); }
    // Commands asked for and not yet sent (they wait while the line is leased).
    bool CommandsPending() const;
    // The engine's ticks run, or ran when a lease took the line and will again after it: a
    // command asked for will be sent ("Установить связь" starts them).
    bool EngineStarted() const { return engineStopped_ ? ticksRan_ : TicksRunning(); }
    // A listening lease holds the line: the port is open for receiving alone, or was and is lost.
    bool Listening() const;

signals:
    // The displays, each from the reply of the detector at requestAddress: the address field may
    // name another by the time the reply comes.
    void ConcentrationShown(const QString& caption, quint8 requestAddress);
    void StatusShown(const QString& caption, olvenor::StatusColour colour, quint8 requestAddress);
    void ChecksumShown(const QString& caption, quint8 requestAddress);
    // A threshold read back (ValueField::Threshold1 or Threshold2).
    void ThresholdShown(olvenor::ValueField field, const QString& text, quint8 requestAddress);
    // A line for the operator log about the request sent to requestAddress (0: every detector).
    void LogLine(const QString& line, quint8 requestAddress);
    // How a request ended, after its displays and its log line.
    void ExchangeEnded(const olvenor::ExchangeReport& report);
    // A failure for the operator: the text the error box shows.
    void Failed(const QString& message);
    void PortStateChanged(olvenor::PortState state);
    // A command was asked for while a lease holds the line: it waits for the lease's end.
    void CommandWaiting(olvenor::Command command);
    // A lease began holding the line (true) or the engine has it back (false).
    void LeaseChanged(bool leased);
    // A lease was asked for while another holds the line, which may give it up to let it have
    // its turn (a holder that polls without end, the line overview).
    void LeaseAsked();
    // Listening began (the port open for receiving alone) or ended (the port as it was).
    void ListeningChanged(bool listening);
    // Something the operator asked for was not done because the line is being listened to:
    // the message says what, for the status bar or the log.
    void WithheldWhileListening(const QString& message);

private:
    friend class LineLease;
    friend struct testing::SessionAccess;
    class Panel;
    class Reports;
    struct Engine;

    template <class Step> bool Guarded(Step&& step);
    ExchangeEngine& EngineOf();
    void SetState(PortState state);
    void Refresh();
    void StartTicks();
    void BytesArrived(int count);
    void PortLost(const QString& message);
    void WriteLeft();
    void WriteFailed(const QString& message);
    void Opened();
    void CheckLease();
    void Withdraw(LineLease& lease);
    void EndLease(LineLease& lease);
    void GiveBack();
    bool Withheld(const QString& what);
    void Refuse(LineLease& lease, const QString& why);
    bool BeginListening(LineLease& lease);
    void EndListening();

    TickSource source_;
    const RequestInputs* inputs_ = nullptr;
    ComPort* port_;
    QTimer* replyTimer_;
    QTimer* holdTimer_;
    std::unique_ptr<Engine> engine_;
    TickDriver* ticks_;
    PortState state_ = PortState::Closed;

    std::deque<LineLease*> waiting_; // leases asked for, in order
    LineLease* holder_ = nullptr;
    QTimer leaseCheck_;
    QTimer quiet_;
    bool engineStopped_ = false; // held for a lease, or its quiet
    bool ticksRan_ = false;      // the ticks ran when the line was leased
    PortTap* tap_ = nullptr;
    bool openBeforeListening_ = false;
};

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::PortState)
