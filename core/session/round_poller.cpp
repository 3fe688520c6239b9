#include "core/session/round_poller.h"

#include "core/port/com_port.h"
#include "core/port/line_timing.h"
#include "core/session/line_lease.h"
#include "core/session/line_session.h"
#include "engine/exception_codes.h"
#include "engine/reply_match.h"
#include "protocol/error.h"
#include "protocol/line_framer.h"

#include <QByteArray>

#include <algorithm>
#include <stdexcept>
#include <variant>

namespace olvenor {

namespace {

using Clock = std::chrono::steady_clock;

QString Hex(const std::vector<std::uint8_t>& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size()))
                                   .toHex(' ')
                                   .toUpper());
}

std::chrono::milliseconds SilenceOf(const ComPort& port)
{
    const PortSettings& settings = port.Settings();
    const std::int64_t silence =
        LineFramer::SilenceAt(BaudRateValue(settings.Baud), BitsPerCharacter(settings));
    return std::chrono::milliseconds{(silence + 999) / 1000};
}

} // namespace

RoundPoller::RoundPoller(LineSession& session, Plan plan, QObject* parent)
    : QObject(parent), session_(session), plan_(std::move(plan))
{
    qRegisterMetaType<DetectorReading>();
    for (std::int32_t address : plan_.addresses)
        if (address < 1 || address > 247)
            throw std::invalid_argument("RoundPoller: an address outside 1..247");
    if (plan_.replyTimeout.count() <= 0)
        throw std::invalid_argument("RoundPoller: the reply time-out must be positive");
    gap_.setSingleShot(true);
    gap_.setTimerType(Qt::PreciseTimer);
    connect(&gap_, &QTimer::timeout, this, &RoundPoller::Ask);
    connect(&session_, &LineSession::PortStateChanged, this, &RoundPoller::PortStateChanged);
}

RoundPoller::~RoundPoller()
{
    if (lease_)
        disconnect(lease_.get(), nullptr, this, nullptr);
    if (transactions_)
        disconnect(transactions_, nullptr, this, nullptr);
    // The lease ends with it; the session's quiet covers a request left on the line.
}

bool RoundPoller::Held() const
{
    return lease_ && lease_->Held();
}

bool RoundPoller::Polling() const
{
    return lease_ && lease_->Held() && session_.State() == PortState::Open;
}

void RoundPoller::Start()
{
    if (lease_)
        return;
    finishing_ = false;
    paused_ = false;
    lease_ = session_.RequestLease(LineLease::Kind::Exchange);
    connect(lease_.get(), &LineLease::Granted, this, &RoundPoller::Granted);
    // The session went away under the lease.
    connect(lease_.get(), &LineLease::Ended, this, [this] {
        if (lease_)
            EndLease();
    });
}

void RoundPoller::Granted()
{
    transactions_ = lease_->Transactions();
    transactions_->SetRepliesWhole(plan_.repliesWhole);
    connect(transactions_, &PortTransactions::Finished, this, &RoundPoller::Answered);
    rounds_ = 0;
    next_ = 0;
    asking_ = Command::DataPoll;
    quietUntil_ = {};
    if (session_.State() != PortState::Open) {
        paused_ = true;
        return;
    }
    silence_ = SilenceOf(session_.Port());
    roundStart_ = Clock::now();
    Schedule(silence_);
}

void RoundPoller::PortStateChanged()
{
    if (!lease_ || !lease_->Held())
        return;
    const PortState state = session_.State();
    if (state == PortState::Open) {
        if (!paused_)
            return;
        // A new round from the first detector: what was under way is lost with the port.
        paused_ = false;
        inTurn_ = false;
        silence_ = SilenceOf(session_.Port());
        next_ = 0;
        asking_ = Command::DataPoll;
        roundStart_ = Clock::now();
        Schedule(silence_);
        return;
    }
    if (!transactions_->Running()) {
        gap_.stop();
        paused_ = true;
        return;
    }
    // Lost, or a serial server being connected again: the transaction ends by itself with the
    // port's own reason. Closed by the session's user: nothing more can come.
    if (state == PortState::Closed) {
        transactions_->Cancel();
        TransactionResult closed;
        closed.outcome = TransactionResult::Outcome::PortFailed;
        closed.failure = QStringLiteral("порт закрыт");
        Answered(closed);
    }
}

void RoundPoller::Schedule(std::chrono::milliseconds atLeast)
{
    const auto quiet = std::chrono::ceil<std::chrono::milliseconds>(quietUntil_ - Clock::now());
    gap_.start(std::max(atLeast, quiet));
}

void RoundPoller::Ask()
{
    if (!lease_ || !transactions_ || plan_.addresses.empty())
        return;
    if (!Polling()) {
        paused_ = true;
        return;
    }
    const std::int32_t address = plan_.addresses[next_];
    if (asking_ == Command::DataPoll) {
        emit Asking(address);
        if (!Polling())
            return; // stopped from the signal
        inTurn_ = true;
    }
    // One request at a time: the last one has ended, so Send starts this one.
    transactions_->Send(RowOf(asking_).request, address, nullptr, plan_.replyTimeout);
}

void RoundPoller::Answered(const TransactionResult& result)
{
    using Outcome = TransactionResult::Outcome;
    const std::int32_t address = plan_.addresses[next_];
    const Command command = asking_;
    const RequestSpec& request = RowOf(command).request;
    RoundExchange outcome = RoundExchange::Good;
    QString detail;
    switch (result.outcome) {
    case Outcome::PortFailed:
        outcome = RoundExchange::PortFailed;
        detail = result.failure;
        detail.replace(QLatin1Char('\n'), QStringLiteral(": "));
        break;
    case Outcome::TimedOut:
        outcome = RoundExchange::TimedOut;
        quietUntil_ = Clock::now() + plan_.replyTimeout;
        detail = result.bytes.empty()
                     ? QStringLiteral("нет ответа за %1 мс").arg(plan_.replyTimeout.count())
                     : QStringLiteral("ответ оборван: %1").arg(Hex(result.bytes));
        break;
    case Outcome::Exception:
    case Outcome::Reply:
        switch (const ReplyMatch match = MatchReply(RequestHead(request, address), result.bytes);
                match.verdict) {
        case ReplyVerdict::Answer:
            break;
        case ReplyVerdict::Exception:
            outcome = RoundExchange::Refused;
            detail = QString::fromStdString(RefusalText(match.exceptionCode));
            break;
        case ReplyVerdict::BadCrc:
            outcome = RoundExchange::BadCrc;
            detail = QStringLiteral("неверная CRC: %1").arg(Hex(result.bytes));
            break;
        case ReplyVerdict::OtherRequest:
        case ReplyVerdict::Incomplete:
            outcome = RoundExchange::Invalid;
            detail = QStringLiteral("ответ на другой запрос: %1").arg(Hex(result.bytes));
            break;
        }
        break;
    }

    DetectorReading reading;
    if (outcome == RoundExchange::Good) {
        const DecodedReply decoded = RowOf(command).decode(result.bytes);
        if (const auto* value = std::get_if<ConcentrationReading>(&decoded)) {
            try {
                concentration_ = BcdToFloat(value->concentration);
            } catch (const Error& error) {
                outcome = RoundExchange::Invalid;
                detail = QStringLiteral("значение не читается: %1").arg(error.what());
            }
        } else if (const auto* status = std::get_if<StatusReading>(&decoded)) {
            reading.address = address;
            reading.concentration = concentration_;
            reading.status = *status;
            reading.time = QDateTime::currentDateTime();
            reading.answered = Clock::now();
        }
    }
    emit ExchangeEnded(address, command, outcome, detail);
    if (!lease_)
        return;
    if (outcome == RoundExchange::Good && command == Command::DataPoll) {
        asking_ = Command::Status;
        Schedule(silence_);
        return;
    }
    inTurn_ = false;
    if (outcome == RoundExchange::Good)
        emit ReadingTaken(reading);
    else
        emit DetectorFailed(address, command, outcome, detail);
    if (!lease_)
        return;
    if (outcome == RoundExchange::PortFailed && session_.State() != PortState::Open) {
        if (finishing_) {
            EndLease();
            return;
        }
        paused_ = true; // a new round once the port is open again
        return;
    }
    NextDetector();
}

void RoundPoller::NextDetector()
{
    if (finishing_) {
        EndLease();
        return;
    }
    asking_ = Command::DataPoll;
    if (++next_ < plan_.addresses.size()) {
        Schedule(silence_);
        return;
    }
    next_ = 0;
    emit RoundEnded(++rounds_);
    if (!lease_)
        return;
    if (plan_.rounds > 0 && rounds_ >= plan_.rounds) {
        EndLease();
        return;
    }
    const auto now = Clock::now();
    auto wait = silence_;
    if (plan_.interval.count() > 0) {
        const auto due = roundStart_ + plan_.interval;
        roundStart_ = std::max(due, now);
        wait = std::max(wait, std::chrono::ceil<std::chrono::milliseconds>(roundStart_ - now));
    } else {
        roundStart_ = now;
    }
    Schedule(wait);
}

void RoundPoller::FinishAfterDetector()
{
    if (!lease_)
        return;
    if (inTurn_) {
        finishing_ = true;
        return;
    }
    EndLease();
}

void RoundPoller::Stop()
{
    if (lease_)
        EndLease();
}

void RoundPoller::EndLease()
{
    gap_.stop();
    inTurn_ = false;
    paused_ = false;
    finishing_ = false;
    if (transactions_)
        disconnect(transactions_, nullptr, this, nullptr);
    transactions_ = nullptr;
    std::unique_ptr<LineLease> lease = std::move(lease_);
    disconnect(lease.get(), nullptr, this, nullptr);
    // A request still running is given up; the session keeps the line quiet after it. The
    // lease goes from the event loop: this may run within one of its own signals.
    lease->End();
    lease.release()->deleteLater();
    emit Ended();
}

} // namespace olvenor
