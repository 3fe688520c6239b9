#pragma once

#include "core/session/transactions.h"
#include "engine/commands.h"
#include "engine/replies.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <variant>

namespace olvenor::cli {

// Why an exchange gave no reading.
struct ExchangeFailure {
    enum class Kind {
        NoReply,         // nothing came within the time-out
        IncompleteReply, // part of a reply came, the rest did not
        BadCrc,          // a reply whose CRC does not check out
        ForeignReply,    // a reply with an intact CRC to another address or request
        Refused,         // a Modbus exception: the detector refused the request
        Undecodable,     // a reply whose value is no packed decimal
        PortFailed,      // the port could not write or read, or went away
    };
    Kind kind = Kind::NoReply;
    QString message;                // one line, without the program's name
    std::uint8_t exceptionCode = 0; // Refused only
};

// What the exit status says of a failure: 3 for the port, 1 for the detector's side.
int ExitStatusOf(ExchangeFailure::Kind kind);
// The failure's name in JSON and CSV records ("no_reply", "bad_crc", "refused"...).
QString FailureName(ExchangeFailure::Kind kind);
// The detector's refusal of the command, as the window's log words it: "корректировка нуля -
// отказ датчика: 04 (отказ устройства)".
QString RefusalMessage(Command command, std::uint8_t code);

// Names the command in messages, in the form that follows "на": "запрос данных", "установку
// порога 1"... (the command table's).
QString NameAsObject(Command command);

// The request's end as the command-line program sees it: the reply decoded by the command
// table's reader, or why there is none. address is the one the request went to (0 for a
// broadcast); what counts as the reply is MatchReply's (engine/reply_match.h). Packed values are
// not read here (BcdToFloat may still refuse them): see Undecodable.
std::variant<DecodedReply, ExchangeFailure> OutcomeOf(Command command, std::int32_t address,
                                                      const TransactionResult& result,
                                                      std::chrono::milliseconds timeout);

// A failure for a value in a good reply that BcdToFloat refused with message.
ExchangeFailure Undecodable(Command command, std::int32_t address, const QString& message);

} // namespace olvenor::cli
