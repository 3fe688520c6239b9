#include "core/session/round_poller.h"

#include "core/port/com_port.h"
#include "core/port/line_timing.h"
#include "engine/exception_codes.h"
#include "engine/reply_match.h"
#include "protocol/crc.h"
#include "protocol/error.h"
#include "protocol/line_framer.h"

#include <QByteArray>

#include <algorithm>
#include <variant>

namespace olvenor {

namespace {

constexpr std::chrono::seconds kLongestReopenPause{30};

QString Hex(const std::vector<std::uint8_t>& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size()))
                                   .toHex(' ')
                                   .toUpper());
}

} // namespace

RoundPoller::RoundPoller(ComPort& port, Plan plan, QObject* parent)
    : QObject(parent), port_(port), plan_(std::move(plan)), transactions_(port)
{
    qRegisterMetaType<DetectorReading>();
    gap_.setSingleShot(true);
    gap_.setTimerType(Qt::PreciseTimer);
    reopen_.setSingleShot(true);
    connect(&gap_, &QTimer::timeout, this, &RoundPoller::Ask);
    connect(&reopen_, &QTimer::timeout, this, &RoundPoller::Open);
    connect(&transactions_, &PortTransactions::Finished, this, &RoundPoller::Answered);
    connect(&port_, &ComPort::Opened, this, &RoundPoller::Opened);
    connect(&port_, &ComPort::PortLost, this, &RoundPoller::Lost);
}

void RoundPoller::Start()
{
    running_ = true;
    Open();
}

void RoundPoller::Stop()
{
    running_ = false;
    gap_.stop();
    reopen_.stop();
    transactions_.Cancel();
    port_.ClosePort();
    portUp_ = false;
}

void RoundPoller::Open()
{
    if (!running_)
        return;
    try {
        port_.OpenPort();
    } catch (const ComPortError& error) {
        Lost(QString::fromUtf8(error.what()));
        return;
    }
    if (port_.PortOpen())
        Opened();
    // A serial server being connected: Opened or PortLost follows.
}

void RoundPoller::Opened()
{
    if (!running_ || portUp_)
        return;
    portUp_ = true;
    reopenPause_ = std::chrono::seconds{1};
    const PortSettings& settings = port_.Settings();
    const std::int64_t silence =
        LineFramer::SilenceAt(BaudRateValue(settings.Baud), BitsPerCharacter(settings));
    silence_ = std::chrono::milliseconds{(silence + 999) / 1000};
    emit PortOpened();
    next_ = 0;
    roundStart_ = std::chrono::steady_clock::now();
    gap_.start(silence_);
}

void RoundPoller::Lost(const QString& why)
{
    if (!running_)
        return;
    const bool wasUp = portUp_;
    if (!wasUp && reopen_.isActive())
        return; // already told, and to be opened again
    portUp_ = false;
    gap_.stop();
    transactions_.Cancel();
    port_.ClosePort();
    emit PortClosed(why);
    reopen_.start(reopenPause_);
    reopenPause_ = std::min(reopenPause_ * 2, kLongestReopenPause);
}

void RoundPoller::Ask()
{
    if (!running_ || !portUp_ || plan_.addresses.empty())
        return;
    const std::int32_t address = plan_.addresses[next_];
    if (!transactions_.Send(RowOf(asking_).request, address, nullptr, plan_.replyTimeout))
        return; // cannot happen: one request at a time, and the last one has ended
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
            reading.answered = std::chrono::steady_clock::now();
        }
    }
    emit ExchangeEnded(address, command, outcome, detail);
    if (!running_)
        return;
    if (outcome == RoundExchange::PortFailed && !port_.PortOpen()) {
        Lost(detail);
        return;
    }
    if (outcome == RoundExchange::Good && command == Command::DataPoll) {
        asking_ = Command::Status;
        gap_.start(silence_);
        return;
    }
    if (outcome == RoundExchange::Good && command == Command::Status)
        emit ReadingTaken(reading);
    if (!running_)
        return;
    NextDetector();
}

void RoundPoller::NextDetector()
{
    asking_ = Command::DataPoll;
    if (++next_ < plan_.addresses.size()) {
        gap_.start(silence_);
        return;
    }
    next_ = 0;
    const auto now = std::chrono::steady_clock::now();
    auto wait = silence_;
    if (plan_.interval.count() > 0) {
        const auto due = roundStart_ + plan_.interval;
        roundStart_ = std::max(due, now);
        wait = std::max(wait, std::chrono::ceil<std::chrono::milliseconds>(roundStart_ - now));
    } else {
        roundStart_ = now;
    }
    gap_.start(wait);
}

} // namespace olvenor
