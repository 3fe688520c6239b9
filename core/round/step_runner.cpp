/*
 * Carries one request at a time to the line and reports its end through Answered. Ask checks the
 * request and starts the gap timer, Send passes it to the transactions once the line has been
 * quiet, and Finished sorts the result into a kind and decodes a good reply. running_ spans the
 * whole path from Ask to the answer. Cancel ends a step without emitting Answered.
 */
#include "core/round/step_runner.h"

#include "core/port/line_timing.h"
#include "core/port/port_settings.h"
#include "core/session/transactions.h"
#include "engine/exception_codes.h"
#include "engine/reply_match.h"
#include "protocol/bcd_value.h"
#include "protocol/value_text.h"

#include <QByteArray>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace olvenor {

namespace {

using Clock = std::chrono::steady_clock;

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString Hex(const std::vector<std::uint8_t>& bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
            .toHex(' ')
            .toUpper());
}

// Returns the kind and also fills the answer's detail or exceptionCode where that kind has one.
// The tests run from the port outward: port failure, silence, a good reply, a refusal, then
// whatever is left as garbled.
StepAnswer::Kind KindOf(const TransactionResult& result, const RequestSpec& request, int address,
                        StepAnswer& answer)
{
    using Outcome = TransactionResult::Outcome;
    if (result.outcome == Outcome::PortFailed) {
        answer.detail = result.failure;
        // Joins a failure of several lines into one, since the detail ends up inside one-line
        // texts.
        answer.detail.replace(QLatin1Char('\n'), QStringLiteral(": "));
        return StepAnswer::Kind::PortFailed;
    }
    const bool timedOut = result.outcome == Outcome::TimedOut;
    // After a time-out no more bytes will come, so the frame is matched as closed rather than as
    // one still growing.
    const ReplyMatch match =
        MatchReply(RequestHead(request, address), result.bytes,
                   timedOut ? ReceivedBytes::ClosedFrame : ReceivedBytes::SoFar);
    // A whole frame from another address is a late reply to an earlier request, not this
    // detector's answer.
    const bool foreign = !result.bytes.empty() && match.verdict == ReplyVerdict::OtherRequest &&
                         address != 0 && result.bytes[0] != address;
    if (result.bytes.empty() || foreign)
        return StepAnswer::Kind::Silent;
    // A timed-out transaction is not taken as good or refused, whatever its bytes match.
    if (!timedOut && match.verdict == ReplyVerdict::Answer)
        return StepAnswer::Kind::Good;
    if (!timedOut && match.verdict == ReplyVerdict::Exception) {
        answer.exceptionCode = match.exceptionCode;
        return StepAnswer::Kind::Refused;
    }
    // A bad CRC is named ahead of a time-out when both hold. The bytes received are added in hex.
    answer.detail = (match.verdict == ReplyVerdict::BadCrc ? QStringLiteral("неверная CRC: ")
                     : timedOut ? QStringLiteral("ответ оборван: ")
                                : QStringLiteral("ответ на другой запрос: ")) +
                    Hex(result.bytes);
    return StepAnswer::Kind::Garbled;
}

} // namespace

ExchangeReport StepAnswer::Report() const
{
    ExchangeReport report;
    report.command = command;
    // Addresses up to 247 fit in the byte.
    report.address = static_cast<std::uint8_t>(address);
    report.valueSent = valueSent;
    switch (kind) {
    case Kind::Good:
        report.result = ExchangeReport::Result::Replied;
        report.reply = reply;
        break;
    case Kind::Refused:
        report.result = ExchangeReport::Result::Refused;
        report.exceptionCode = exceptionCode;
        break;
    case Kind::Garbled:
        report.result = ExchangeReport::Result::BadReply;
        break;
    case Kind::Silent:
    // The report has no result for a port failure here, so it is given as no reply, like silence.
    case Kind::PortFailed:
        report.result = ExchangeReport::Result::NoReply;
        break;
    }
    return report;
}

QString StepAnswer::FailureText() const
{
    switch (kind) {
    case Kind::Good:
        return {};
    case Kind::Refused:
        return QString::fromStdString(RefusalText(exceptionCode));
    case Kind::Silent:
        return QStringLiteral("нет ответа");
    case Kind::Garbled:
        return QStringLiteral("ошибка связи: ") + detail;
    case Kind::PortFailed:
        break;
    }
    return QStringLiteral("порт: ") + detail;
}

QString StepAnswer::LogLine() const
{
    const CommandRow& row = RowOf(command);
    QString subject = Text(row.log.subject);
    if (valueSent)
        subject +=
            QStringLiteral(" = ") +
            QString::fromStdString(ValueToText(*valueSent, QLocale().decimalPoint().toStdString()));
    const QString where = address == 0 ? QStringLiteral("Адрес 0 (все датчики)")
                                       : QStringLiteral("Адрес %1").arg(address);
    const QString outcome = kind == Kind::Good ? QStringLiteral("ок") : FailureText();
    // The three texts are filled in by one call, so a percent sign inside one of them is not taken
    // for a placeholder.
    return QStringLiteral("%1: %2 - %3").arg(where, subject, outcome);
}

StepRunner::StepRunner(PortTransactions& transactions, const PortSettings& settings,
                       std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), transactions_(transactions), timeout_(timeout)
{
    qRegisterMetaType<StepAnswer>();
    if (timeout_.count() <= 0)
        throw std::invalid_argument("StepRunner: the reply time-out must be positive");
    // 3.5 characters at the line's settings.
    silence_ = std::chrono::ceil<std::chrono::milliseconds>(WireTime(7, settings) / 2);
    // Keeps the gap from being zero, with which the timer would fire at once.
    silence_ = std::max(silence_, std::chrono::milliseconds{1});
    gap_.setSingleShot(true);
    gap_.setTimerType(Qt::PreciseTimer);
    connect(&gap_, &QTimer::timeout, this, &StepRunner::Send);
    connect(&transactions_, &PortTransactions::Finished, this, &StepRunner::Finished);
}

StepRunner::~StepRunner()
{
    Cancel();
}

void StepRunner::Ask(Command command, int address, std::optional<double> value)
{
    if (running_)
        throw std::invalid_argument("StepRunner: a step is under way");
    const CommandRow& row = RowOf(command);
    // The value must be there exactly when the command's row calls for one: AssignAddress passes
    // one, DataPoll does not.
    if ((row.value != ValueSource::None) != value.has_value())
        throw std::invalid_argument("StepRunner: a write takes a value, a read none");
    if (value)
        FloatToBcd(*value); // throws what cannot be sent, before anything is
    asking_ = StepAnswer{};
    asking_.command = command;
    asking_.address = address;
    asking_.valueSent = value;
    running_ = true;
    const auto quiet = std::chrono::ceil<std::chrono::milliseconds>(quietUntil_ - Clock::now());
    // The longer wait wins. With 280 ms left of the quiet time after a time-out and a silence of 4
    // ms, the request waits 280 ms; once quietUntil_ has passed, quiet is zero or negative and the
    // silence decides.
    gap_.start(std::max(silence_, quiet));
}

void StepRunner::Send()
{
    if (!running_)
        return;
    const CommandRow& row = RowOf(asking_.command);
    std::optional<BcdValue> value;
    if (asking_.valueSent)
        value = FloatToBcd(*asking_.valueSent);
    bool sent = false;
    try {
        sent =
            transactions_.Send(row.request, asking_.address, value ? &*value : nullptr, timeout_);
    } catch (const std::exception& failure) {
        asking_.detail = QString::fromUtf8(failure.what());
    }
    if (sent)
        return;
    running_ = false;
    asking_.kind = StepAnswer::Kind::PortFailed;
    if (asking_.detail.isEmpty())
        asking_.detail = QStringLiteral("порт занят другим обменом");
    // A copy, because a slot may call Ask at once and overwrite asking_ while other slots are
    // still to receive the answer. running_ is cleared above for the same reason: otherwise that
    // Ask would throw.
    const StepAnswer answer = asking_;
    emit Answered(answer);
}

void StepRunner::Finished(const TransactionResult& result)
{
    // Drops a result that comes when no step is under way, such as after Cancel.
    if (!running_)
        return;
    running_ = false;
    StepAnswer answer = asking_;
    const CommandRow& row = RowOf(answer.command);
    answer.kind = KindOf(result, row.request, answer.address, answer);
    // The reply is decoded just for a good answer; for the other kinds it keeps its default, so
    // kind must be read first.
    if (answer.kind == StepAnswer::Kind::Good)
        answer.reply = row.decode(result.bytes);
    if (result.outcome == TransactionResult::Outcome::TimedOut)
        quietUntil_ = Clock::now() + timeout_;
    emit Answered(answer);
}

void StepRunner::Cancel()
{
    // Keeps a request still waiting out its gap from being sent.
    gap_.stop();
    if (running_ && transactions_.Running())
        transactions_.Cancel();
    // Cleared whether the request was waiting or sent, so Ask may be called again; quietUntil_ is
    // kept and still delays that request.
    running_ = false;
}

} // namespace olvenor
