#include "cli/exchange_outcome.h"

#include "engine/reply_match.h"
#include "protocol/request_frame.h"

#include <QByteArray>

namespace olvenor::cli {

namespace {

using Kind = ExchangeFailure::Kind;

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
    return {kind, Where(wireAddress) + QStringLiteral(": ") + what, 0};
}

} // namespace

int ExitStatusOf(Kind kind)
{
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
    case Kind::PortFailed:
        break;
    }
    return QStringLiteral("port_failed");
}

QString ExceptionText(std::uint8_t code)
{
    const char* meaning = "неизвестный код";
    switch (code) {
    case 0x01:
        meaning = "нет такой функции";
        break;
    case 0x02:
        meaning = "нет регистра";
        break;
    case 0x03:
        meaning = "недопустимое значение";
        break;
    case 0x04:
        meaning = "отказ устройства";
        break;
    case 0x05:
        meaning = "запрос принят, выполняется";
        break;
    case 0x06:
        meaning = "устройство занято";
        break;
    case 0x08:
        meaning = "ошибка чётности памяти";
        break;
    case 0x0A:
        meaning = "шлюз: нет пути";
        break;
    case 0x0B:
        meaning = "шлюз: устройство не ответило";
        break;
    default:
        break;
    }
    const QString hex = QStringLiteral("%1").arg(uint{code}, 2, 16, QLatin1Char('0')).toUpper();
    return hex + QStringLiteral(": ") + QString::fromUtf8(meaning);
}

QString CommandName(Command command)
{
    switch (command) {
    case Command::AssignAddress:
        return QStringLiteral("присвоение адреса");
    case Command::Checksum:
        return QStringLiteral("запрос контрольной суммы");
    case Command::ReadThresholds:
        return QStringLiteral("запрос порогов");
    case Command::Status:
        return QStringLiteral("запрос статуса");
    case Command::WriteThreshold1:
        return QStringLiteral("установку порога 1");
    case Command::WriteThreshold2:
        return QStringLiteral("установку порога 2");
    case Command::ZeroCorrection:
        return QStringLiteral("корректировку нуля");
    case Command::SpanCorrection:
        return QStringLiteral("корректировку чувствительности");
    case Command::DataPoll:
        break;
    }
    return QStringLiteral("запрос данных");
}

std::variant<DecodedReply, ExchangeFailure> OutcomeOf(Command command, std::int32_t address,
                                                      const TransactionResult& result,
                                                      std::chrono::milliseconds timeout)
{
    using Outcome = TransactionResult::Outcome;
    const CommandRow& row = RowOf(command);
    const std::int32_t wire = row.request.broadcast ? 0 : (address & 0xFF);
    const QString name = CommandName(command);
    switch (result.outcome) {
    case Outcome::PortFailed: {
        // One line, as every failure is: a stalled write's reason follows the port's message.
        QString message = result.failure;
        message.replace(QLatin1Char('\n'), QStringLiteral(": "));
        return ExchangeFailure{Kind::PortFailed, message, 0};
    }
    case Outcome::TimedOut:
        if (result.bytes.empty())
            return Failure(
                Kind::NoReply, wire,
                QStringLiteral("нет ответа на %1 за %2 мс").arg(name).arg(timeout.count()));
        return Failure(Kind::IncompleteReply, wire,
                       QStringLiteral("ответ на %1 оборван: %2 из %3 байт за %4 мс: %5")
                           .arg(name)
                           .arg(result.bytes.size())
                           .arg(static_cast<int>(row.replyLength))
                           .arg(timeout.count())
                           .arg(HexBytes(result.bytes)));
    case Outcome::Exception: {
        ExchangeFailure failure =
            Failure(Kind::Refused, wire,
                    QStringLiteral("датчик ответил отказом на %1: исключение Modbus %2")
                        .arg(name, ExceptionText(result.exceptionCode)));
        failure.exceptionCode = result.exceptionCode;
        return failure;
    }
    case Outcome::Reply:
        break;
    }
    if (!result.crcIntact)
        return Failure(
            Kind::BadCrc, wire,
            QStringLiteral("ответ на %1 с неверной CRC: %2").arg(name, HexBytes(result.bytes)));
    if (!AnswersRequest(row.request, wire, result.bytes))
        return Failure(Kind::ForeignReply, wire,
                       QStringLiteral("на %1 пришёл ответ на другой запрос: %2")
                           .arg(name, HexBytes(result.bytes)));
    return row.decode(result.bytes);
}

ExchangeFailure Undecodable(Command command, std::int32_t address, const QString& message)
{
    const std::int32_t wire = RowOf(command).request.broadcast ? 0 : (address & 0xFF);
    return Failure(Kind::Undecodable, wire,
                   QStringLiteral("значение в ответе на %1 не читается: %2")
                       .arg(CommandName(command), message));
}

} // namespace olvenor::cli
