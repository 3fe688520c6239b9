#include "core/session/line_session.h"

#include "core/port/com_port.h"
#include "core/port/receive_only_transport.h"
#include "core/session/port_link.h"
#include "core/session/request_inputs.h"
#include "core/session/transactions.h"
#include "core/timing/engine_timers.h"
#include "core/timing/line_clock.h"
#include "core/timing/tick_driver.h"
#include "engine/exchange_engine.h"

#include <QPointer>

#include <algorithm>
#include <utility>
#include <vector>

namespace olvenor {
namespace {

constexpr int kReplyTimeoutMs = 1000;
constexpr int kHoldMs = 500;
// How often a lease asked for looks at the engine: the end of an exchange is not an event of its
// own (a reply handled on a tick, the hold over), and a wait of a few milliseconds more is
// nothing beside a reply's time-out.
constexpr int kLeaseCheckMs = 2;
// After a lease that sent anything, as long as the engine itself waits for a reply.
constexpr int kLeaseQuietMs = kReplyTimeoutMs;

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// The engine's view of its inputs and displays: the inputs as the session's user answers them,
// the displays and log lines as the session's signals. The poll box is taken over only once the
// ticks before the change have run, so they still see it as it was.
class LineSession::Panel : public LinkPanel {
public:
    explicit Panel(LineSession& session) : session_(session) {}

    std::string AddressText() const override
    {
        return session_.inputs_ ? session_.inputs_->AddressText() : std::string();
    }
    std::string ValueText(ValueField field) const override
    {
        return session_.inputs_ ? session_.inputs_->ValueText(field) : std::string();
    }
    std::string DecimalSeparator() const override
    {
        return session_.inputs_ ? session_.inputs_->DecimalSeparator() : std::string(",");
    }
    bool PollingOn() const override { return polling_; }
    void SetPolling(bool on) { polling_ = on; }

    // A display is made while its reply is handled: the request it answers is the last sent.
    void ShowConcentration(const std::string& caption) override
    {
        emit session_.ConcentrationShown(FromUtf8(caption), RequestAddress());
    }
    void ShowChecksum(const std::string& caption) override
    {
        emit session_.ChecksumShown(FromUtf8(caption), RequestAddress());
    }
    void ShowStatus(const std::string& caption, StatusColour colour) override
    {
        emit session_.StatusShown(FromUtf8(caption), colour, RequestAddress());
    }
    void ShowThreshold(ValueField field, const std::string& text) override
    {
        emit session_.ThresholdShown(field, FromUtf8(text), RequestAddress());
    }
    void AppendLog(const std::string& line, std::uint8_t requestAddress) override
    {
        emit session_.LogLine(FromUtf8(line), requestAddress);
    }

private:
    quint8 RequestAddress() const;

    LineSession& session_;
    bool polling_ = false;
};

class LineSession::Reports : public ExchangeObserver {
public:
    explicit Reports(LineSession& session) : session_(session) {}
    void ExchangeEnded(const ExchangeReport& report) noexcept override
    {
        emit session_.ExchangeEnded(report);
    }

private:
    LineSession& session_;
};

// The engine with what it talks through.
struct LineSession::Engine {
    Engine(LineSession& session, ComPort& comPort, QTimer& replyTimer, QTimer& holdTimer)
        : port(comPort), panel(session), timeout(replyTimer), hold(holdTimer),
          engine(port, panel, timeout, hold), reports(session)
    {
        engine.SetObserver(&reports);
    }
    PortLink port;
    Panel panel;
    ReplyTimeout timeout;
    TimedHold hold;
    ExchangeEngine engine;
    Reports reports;
};

quint8 LineSession::Panel::RequestAddress() const
{
    return session_.engine_->engine.State().request[0];
}

LineSession::LineSession(PortMap map, QObject* parent)
    : LineSession(std::move(map), TickSource::Driver, nullptr, parent)
{
}

LineSession::LineSession(PortMap map, TickSource source, const TickClock* clock, QObject* parent)
    : QObject(parent), source_(source), port_(new ComPort(std::move(map), this)),
      replyTimer_(new QTimer(this)), holdTimer_(new QTimer(this))
{
    qRegisterMetaType<PortState>();
    port_->setObjectName(QStringLiteral("SerialPort"));
    // Precise: a coarse timer may fire up to 5 % early, which would cut a reply's time-out to
    // 950 ms and the hold after a good reply to 475 ms.
    replyTimer_->setObjectName(QStringLiteral("ReplyTimer"));
    replyTimer_->setInterval(kReplyTimeoutMs);
    replyTimer_->setTimerType(Qt::PreciseTimer);
    holdTimer_->setObjectName(QStringLiteral("HoldTimer"));
    holdTimer_->setInterval(kHoldMs);
    holdTimer_->setTimerType(Qt::PreciseTimer);
    engine_ = std::make_unique<Engine>(*this, *port_, *replyTimer_, *holdTimer_);
    const auto runTick = [this] { Guarded([this] { engine_->engine.Tick(); }); };
    ticks_ = clock ? new TickDriver(engine_->engine, runTick, *clock, this)
                   : new TickDriver(engine_->engine, runTick, this);
    ticks_->setObjectName(QStringLiteral("TickDriver"));

    leaseCheck_.setSingleShot(true);
    leaseCheck_.setTimerType(Qt::PreciseTimer);
    connect(&leaseCheck_, &QTimer::timeout, this, &LineSession::CheckLease);
    quiet_.setSingleShot(true);
    quiet_.setTimerType(Qt::PreciseTimer);
    connect(&quiet_, &QTimer::timeout, this, &LineSession::GiveBack);

    connect(replyTimer_, &QTimer::timeout, this, [this] {
        Guarded(
            [this] { ticks_->OutsideEvent([this] { engine_->engine.ReplyTimeoutExpired(); }); });
    });
    connect(holdTimer_, &QTimer::timeout, this, [this] {
        Guarded([this] { ticks_->OutsideEvent([this] { engine_->engine.HoldEnded(); }); });
    });
    connect(port_, &ComPort::BytesArrived, this, &LineSession::BytesArrived);
    connect(port_, &ComPort::Opened, this, &LineSession::Opened);
    connect(port_, &ComPort::PortLost, this, &LineSession::PortLost);
    connect(port_, &ComPort::WriteLeft, this, &LineSession::WriteLeft);
    connect(port_, &ComPort::WriteFailed, this, &LineSession::WriteFailed);
}

LineSession::~LineSession()
{
    for (LineLease* lease : std::exchange(waiting_, {})) {
        lease->state_ = LineLease::State::Ended;
        emit lease->Ended();
    }
    if (LineLease* lease = std::exchange(holder_, nullptr)) {
        if (lease->transactions_)
            lease->transactions_->Cancel();
        lease->state_ = LineLease::State::Ended;
        emit lease->Ended();
    }
    leaseCheck_.stop();
    quiet_.stop();
    // The components go with the session: ticks stop, and the port closes if still open.
    ticks_->Stop();
    replyTimer_->stop();
    holdTimer_->stop();
    disconnect(port_, nullptr, this, nullptr);
    port_->SetTap(nullptr);
    delete port_;
    delete ticks_;
    engine_.reset();
}

template <class Step> bool LineSession::Guarded(Step&& step)
{
    try {
        step();
        return true;
    } catch (const std::exception& failure) {
        emit Failed(QString::fromUtf8(failure.what()));
    }
    return false;
}

ExchangeEngine& LineSession::EngineOf()
{
    return engine_->engine;
}

void LineSession::SetState(PortState state)
{
    if (state == state_)
        return;
    state_ = state;
    emit PortStateChanged(state);
}

// The port's state after a call or an event: a loss stands until the port is open again.
void LineSession::Refresh()
{
    if (port_->PortOpen())
        SetState(PortState::Open);
    else if (port_->Connecting())
        SetState(PortState::Opening);
    else if (state_ != PortState::Lost)
        SetState(PortState::Closed);
}

void LineSession::SetTap(PortTap* tap)
{
    tap_ = tap;
    if (!Listening())
        port_->SetTap(tap);
}

bool LineSession::Listening() const
{
    return holder_ && holder_->kind_ == LineLease::Kind::Listen;
}

// True, and the operator told why, when the line is being listened to.
bool LineSession::Withheld(const QString& what)
{
    if (!Listening())
        return false;
    emit WithheldWhileListening(QStringLiteral("Идёт прослушивание линии: ") + what);
    return true;
}

void LineSession::StartTicks()
{
    if (source_ != TickSource::Driver)
        return;
    // The ticks go on once the lease gives the line back.
    if (Leased())
        ticksRan_ = true;
    else
        ticks_->Start();
}

bool LineSession::StartUp()
{
    return Guarded([this] {
        ticks_->Stop();
        ticksRan_ = false;
        replyTimer_->stop();
        engine_->engine.Reset();
    });
}

bool LineSession::ConnectPressed()
{
    // The ticks it starts would poll the line as a master once listening is over.
    if (Withheld(QStringLiteral("«Установить связь» не выполнено, порт открыт только на приём.")))
        return false;
    return Guarded([this] {
        // Started after the press, so that its first tick falls a tick later as a timer's would;
        // pressed while running, the tick the press leaves work for runs at once.
        ticks_->OutsideEvent([this] { engine_->engine.ConnectPressed(); });
        StartTicks();
    });
}

bool LineSession::Request(Command command, Ticks ticks)
{
    // Refused, not kept: listening may go on for hours, and a command sent at its end would
    // reach a detector long after the operator asked for it.
    const std::string_view name = CommandName(command);
    if (Withheld(QStringLiteral("команда «%1» не отправлена, порт открыт только на приём.")
                     .arg(QString::fromUtf8(name.data(), qsizetype(name.size())))))
        return false;
    const bool done = Guarded([this, command, ticks] {
        ticks_->OutsideEvent([this, command] { engine_->engine.Request(command); });
        if (ticks == Ticks::Start)
            StartTicks();
    });
    if (done && Leased())
        emit CommandWaiting(command);
    return done;
}

bool LineSession::SetPolling(bool on)
{
    const bool done = Guarded(
        [this, on] { ticks_->OutsideEvent([this, on] { engine_->panel.SetPolling(on); }); });
    if (on)
        Withheld(QStringLiteral("опроса нет до его окончания."));
    return done;
}

bool LineSession::OpenPort()
{
    const bool done = Guarded([this] {
        if (!port_->PortOpen())
            ticks_->OutsideEvent([this] { port_->OpenPort(); });
    });
    Refresh();
    return done;
}

bool LineSession::ClosePort()
{
    const bool done = Guarded([this] {
        if (port_->PortOpen())
            ticks_->OutsideEvent([this] { port_->ClosePort(); });
    });
    Refresh();
    return done;
}

bool LineSession::ChangePortSettings(const std::function<void(ComPort&)>& change)
{
    // The listener cuts frames by the line's speed it was granted at.
    if (Withheld(QStringLiteral("настройки порта меняются после его окончания.")))
        return false;
    // The change can move an open port to another device; the engine sees both.
    const bool done =
        Guarded([this, &change] { ticks_->OutsideEvent([this, &change] { change(*port_); }); });
    Refresh();
    return done;
}

bool LineSession::ShutDown()
{
    const bool done = Guarded([this] {
        if (port_->PortOpen())
            port_->ClosePort();
    });
    Refresh();
    return done;
}

int LineSession::PollTicks() const
{
    return engine_->engine.State().pollTicks;
}

bool LineSession::TicksRunning() const
{
    return ticks_->IsActive();
}

std::int64_t LineSession::TicksAccounted()
{
    Guarded([this] { ticks_->OutsideEvent([] {}); });
    return ticks_->TicksAccounted();
}

std::int64_t LineSession::WakeUps() const
{
    return ticks_->WakeUps();
}

void LineSession::RunTick()
{
    if (!Leased())
        Guarded([this] { engine_->engine.Tick(); });
}

// ---- the port's events: the engine's, or while the line is leased its holder's ----

void LineSession::BytesArrived(int count)
{
    if (Leased()) {
        if (!holder_)
            return; // a lease's quiet: dropped when the engine gets the line back
        if (PortTransactions* transactions = holder_->transactions_.get()) {
            transactions->BytesArrived();
            return;
        }
        try {
            std::vector<std::uint8_t> bytes(4096);
            for (;;) {
                const std::int64_t read =
                    port_->ReadBytes(bytes.data(), static_cast<std::int64_t>(bytes.size()));
                if (read <= 0)
                    break;
                emit holder_->BytesReceived(
                    QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(read)),
                    LineClockMicroseconds());
                if (!holder_ || holder_->kind_ != LineLease::Kind::Listen)
                    break; // ended meanwhile
            }
        } catch (const ComPortError&) {
            // Closed under the listener: its loss comes as PortLost.
        }
        return;
    }
    if (count <= 0)
        return;
    Guarded([this, count] {
        ticks_->OutsideEvent([this, count] {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
            const std::int64_t read = port_->ReadBytes(bytes.data(), count);
            bytes.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(read, 0, count)));
            engine_->engine.BytesReceived(bytes);
        });
    });
}

void LineSession::Opened()
{
    Refresh();
    // A serial server connected: commands that waited for the port can go out now.
    if (!Leased())
        Guarded([this] { ticks_->OutsideEvent([] {}); });
}

void LineSession::PortLost(const QString& message)
{
    SetState(PortState::Lost);
    Guarded([this, &message] { ticks_->OutsideEvent([this, &message] { emit Failed(message); }); });
    if (LineLease* lease = holder_) {
        if (lease->transactions_)
            lease->transactions_->PortLost(message);
        if (holder_ == lease)
            emit lease->PortLost(message);
    }
}

void LineSession::WriteLeft()
{
    if (Leased()) {
        if (holder_ && holder_->transactions_)
            holder_->transactions_->WriteLeft();
        return;
    }
    Guarded([this] { ticks_->OutsideEvent([this] { engine_->engine.FrameLeft(); }); });
}

void LineSession::WriteFailed(const QString& message)
{
    Refresh(); // a stalled serial server is being connected again
    if (Leased()) {
        if (holder_ && holder_->transactions_)
            holder_->transactions_->WriteFailed(message);
        return;
    }
    // Shown once per failed request; a repeat while the box is open is counted on it.
    Guarded([this, &message] {
        ticks_->OutsideEvent([this, &message] {
            if (engine_->engine.FrameNotSent() && !message.isEmpty())
                emit Failed(message);
        });
    });
}

// ---- leases ----

std::unique_ptr<LineLease> LineSession::RequestLease(LineLease::Kind kind)
{
    std::unique_ptr<LineLease> lease(new LineLease(*this, kind));
    if (kind == LineLease::Kind::Exchange && Listening()) {
        LineLease* refused = lease.get();
        QTimer::singleShot(0, refused,
                           [this, refused] { Refuse(*refused, LineLease::ListeningRefusal()); });
        return lease;
    }
    waiting_.push_back(lease.get());
    // From the event loop also when it can be granted at once, as the caller expects.
    if (!leaseCheck_.isActive())
        leaseCheck_.start(0);
    if (holder_)
        emit LeaseAsked();
    return lease;
}

bool LineSession::CommandsPending() const
{
    return !engine_->engine.State().pending.Empty();
}

void LineSession::CheckLease()
{
    if (holder_ || waiting_.empty())
        return;
    if (!Leased()) {
        bool free = false;
        // The ticks due by now run first: one of them may send the next request.
        Guarded([this, &free] {
            ticks_->OutsideEvent([this, &free] {
                const ExchangeEngine& engine = engine_->engine;
                if (engine.State().requestOutstanding || engine.Holding())
                    return;
                ticksRan_ = ticks_->IsActive();
                ticks_->Stop();
                free = true;
            });
        });
        if (!free) {
            leaseCheck_.start(kLeaseCheckMs);
            return;
        }
        engineStopped_ = true;
        emit LeaseChanged(true);
    }
    // In a lease's quiet the new holder has the line as it is.
    quiet_.stop();
    LineLease* lease = waiting_.front();
    waiting_.pop_front();
    const bool listen = lease->kind_ == LineLease::Kind::Listen;
    if (listen && !BeginListening(*lease)) {
        if (!waiting_.empty())
            leaseCheck_.start(0);
        else
            GiveBack();
        return;
    }
    holder_ = lease;
    lease->state_ = LineLease::State::Held;
    if (lease->transactions_)
        lease->transactions_->SetMayWrite(true);
    if (!listen) {
        emit lease->Granted();
        return;
    }
    // Nobody who asked for an exchange is kept waiting for the end of listening, which may be
    // hours away: they are told now.
    std::vector<QPointer<LineLease>> refused;
    for (LineLease* waiting : waiting_)
        if (waiting->kind_ == LineLease::Kind::Exchange)
            refused.emplace_back(waiting);
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [](const LineLease* waiting) {
                                      return waiting->kind_ == LineLease::Kind::Exchange;
                                  }),
                   waiting_.end());
    QPointer<LineLease> granted(lease);
    emit ListeningChanged(true);
    if (granted)
        emit granted->Granted();
    for (const QPointer<LineLease>& waiting : refused)
        if (waiting)
            Refuse(*waiting, LineLease::ListeningRefusal());
}

void LineSession::Refuse(LineLease& lease, const QString& why)
{
    if (lease.state_ == LineLease::State::Ended)
        return;
    Withdraw(lease);
    lease.state_ = LineLease::State::Ended;
    QPointer<LineLease> told(&lease);
    emit lease.Refused(why);
    if (told)
        emit told->Ended();
}

// The port opened again for receiving alone, its tap told nothing; false, with the lease refused
// and the port as it was, when it cannot be.
bool LineSession::BeginListening(LineLease& lease)
{
    openBeforeListening_ = port_->PortOpen() || port_->Connecting();
    if (port_->OnSerialServer()) {
        Refuse(lease, ReceiveOnlyTransport::ServerRefusal());
        return false;
    }
    port_->SetTap(nullptr);
    try {
        port_->SetReceiveOnly(true);
        port_->OpenPort();
    } catch (const ComPortError& failure) {
        const QString why = QString::fromUtf8(failure.what());
        Guarded([this] {
            port_->SetReceiveOnly(false);
            if (openBeforeListening_)
                port_->OpenPort();
        });
        port_->SetTap(tap_);
        Refresh();
        Refuse(lease, why);
        return false;
    }
    Refresh();
    return true;
}

// The port as it was before listening: open for reading and writing again if it was open then
// and still is, else closed.
void LineSession::EndListening()
{
    Guarded([this] {
        if (port_->PortOpen() && !openBeforeListening_)
            port_->ClosePort();
        port_->SetReceiveOnly(false);
    });
    port_->SetTap(tap_);
    Refresh();
    emit ListeningChanged(false);
}

void LineSession::Withdraw(LineLease& lease)
{
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), &lease), waiting_.end());
}

void LineSession::EndLease(LineLease& lease)
{
    if (holder_ != &lease) {
        Withdraw(lease);
        return;
    }
    holder_ = nullptr;
    if (lease.kind_ == LineLease::Kind::Listen)
        EndListening();
    bool sent = false;
    if (PortTransactions* transactions = lease.transactions_.get()) {
        transactions->Cancel();
        transactions->SetMayWrite(false);
        sent = transactions->Sent() > 0;
    }
    if (!waiting_.empty()) {
        // The next lease takes the line as it is.
        leaseCheck_.start(0);
        if (sent)
            quiet_.start(kLeaseQuietMs);
        return;
    }
    if (sent)
        quiet_.start(kLeaseQuietMs);
    else
        GiveBack();
}

void LineSession::GiveBack()
{
    quiet_.stop();
    if (holder_ || !engineStopped_)
        return;
    engineStopped_ = false;
    // What came meanwhile was the holder's.
    if (port_->PortOpen())
        Guarded([this] { port_->DiscardReceived(); });
    if (ticksRan_ && source_ == TickSource::Driver)
        ticks_->Start();
    emit LeaseChanged(false);
}

} // namespace olvenor
