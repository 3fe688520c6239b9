/*
 * Judges one finished exchange: either a decoded reply or a failure with its kind and a message
 * for the user. OutcomeOf settles port failures and time-outs first, then has the received bytes
 * matched against the request, and decodes them only when they are its answer. The other functions
 * give the wording, the fixed names and the exit status for those failures, and nothing is kept
 * between calls.
 */
#include "cli/exchange_outcome.h"

#include "engine/exception_codes.h"
#include "engine/reply_match.h"
#include "protocol/request_frame.h"

#include <QByteArray>

namespace olvenor::cli {

namespace {

using Kind = ExchangeFailure::Kind;

// Bytes 0x01, 0xAB become "01 AB"; an empty vector gives an empty string.
QString HexBytes(const std::vector<std::uint8_t>& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size()))
                                   .toHex(' ')
                                   .toUpper());
}

QString Where(std::int32_t wireAddress)
{
    return wireAddress == 0 ? QStringLiteral("адрес 0 (все датчики на линии)")
                            : QStringLiteral("адрес %1").arg(wireAddress);
}

ExchangeFailure Failure(Kind kind, std::int32_t wireAddress, const QString& what)
{
    // The exception code starts at 0; a refusal fills it in afterwards.
    return {kind, Where(wireAddress) + QStringLiteral(": ") + what, 0};
}

QString Text(std::string_view text)
{
    // The length is passed because a string_view need not end in a zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

int ExitStatusOf(Kind kind)
{
    // Only a lost port gives 3; every failure of the exchange itself gives 1.
    return kind == Kind::PortFailed ? 3 : 1;
}

QString FailureName(Kind kind)
{
    switch (kind) {
    case Kind::NoReply:
        return QStringLiteral("no_reply");
    case Kind::IncompleteReply:
        return QStringLiteral("incomplete_reply");
    case Kind::BadCrc:
        return QStringLiteral("bad_crc");
    case Kind::ForeignReply:
        return QStringLiteral("foreign_reply");
    case Kind::Refused:
        return QStringLiteral("refused");
    case Kind::Undecodable:
        return QStringLiteral("undecodable");
    // Shares the return after the switch, which also ends the function for a value outside the
    // enumeration.
    case Kind::PortFailed:
        break;
    }
    return QStringLiteral("port_failed");
}

QString RefusalMessage(Command command, std::uint8_t code)
{
    return Text(CommandName(command)) + QStringLiteral(" - ") +
           QString::fromStdString(RefusalText(code));
}

QString NameAsObject(Command command)
{
    return Text(RowOf(command).names.asObject);
}

std::variant<DecodedReply, ExchangeFailure> OutcomeOf(Command command, std::int32_t address,
                                                      const TransactionResult& result,
                                                      std::chrono::milliseconds timeout)
{
    using Outcome = TransactionResult::Outcome;
    const CommandRow& row = RowOf(command);
    // The address as sent: 0 for a broadcast request whatever the caller passed, otherwise the low
    // byte, so 300 becomes 44. Both the messages and the match below use it.
    const std::int32_t wire = row.request.broadcast ? 0 : (address & 0xFF);
    const QString name = NameAsObject(command);
    // Shared by the two ways a reply can be cut short: a time-out after some bytes, and bytes the
    // match finds incomplete.
    const auto torn = [&] {
        return Failure(Kind::IncompleteReply, wire,
                       QStringLiteral("ответ на %1 оборван: %2 из %3 байт за %4 мс: %5")
                           .arg(name)
                           .arg(result.bytes.size())
                           .arg(static_cast<int>(row.replyLength))
                           .arg(timeout.count())
                           .arg(HexBytes(result.bytes)));
    };
    switch (result.outcome) {
    case Outcome::PortFailed: {
        // One line, as every failure is: a stalled write's reason follows the port's message.
        QString message = result.failure;
        message.replace(QLatin1Char('\n'), QStringLiteral(": "));
        return ExchangeFailure{Kind::PortFailed, message, 0};
    }
    case Outcome::TimedOut:
        // Silence and a partial reply both end in a time-out; only the received bytes tell them
        // apart.
        if (result.bytes.empty())
            return Failure(
                Kind::NoReply, wire,
                QStringLiteral("нет ответа на %1 за %2 мс").arg(name).arg(timeout.count()));
        return torn();
    // Neither outcome is taken at its word: the bytes are matched again below, so either can still
    // turn out to have a bad CRC or to belong to another request.
    case Outcome::Exception:
    case Outcome::Reply:
        break;
    }
    const ReplyMatch match = MatchReply(RequestHead(row.request, wire), result.bytes);
    switch (match.verdict) {
    case ReplyVerdict::Answer:
        break;
    case ReplyVerdict::Exception: {
        // The code goes into the failure as a number besides the text, so a caller need not parse
        // the message.
        ExchangeFailure failure =
            Failure(Kind::Refused, wire, RefusalMessage(command, match.exceptionCode));
        failure.exceptionCode = match.exceptionCode;
        return failure;
    }
    case ReplyVerdict::BadCrc:
        // Both arguments are substituted in one call, so a percent sign in the first could not be
        // taken for a place marker.
        return Failure(
            Kind::BadCrc, wire,
            QStringLiteral("ответ на %1 с неверной CRC: %2").arg(name, HexBytes(result.bytes)));
    case ReplyVerdict::OtherRequest:
        return Failure(Kind::ForeignReply, wire,
                       QStringLiteral("на %1 пришёл ответ на другой запрос: %2")
                           .arg(name, HexBytes(result.bytes)));
    case ReplyVerdict::Incomplete:
        return torn();
    }
    // Only the matched length is decoded; bytes received after it do not reach the decoder.
    return row.decode(std::span(result.bytes).first(match.length));
}

ExchangeFailure Undecodable(Command command, std::int32_t address, const QString& message)
{
    // The same address rule as in OutcomeOf, so a value that does not read is reported under the
    // address its exchange used.
    const std::int32_t wire = RowOf(command).request.broadcast ? 0 : (address & 0xFF);
    return Failure(Kind::Undecodable, wire,
                   QStringLiteral("значение в ответе на %1 не читается: %2")
                       .arg(NameAsObject(command), message));
}

} // namespace olvenor::cli
