#include "engine/exchange_engine.h"

#include "protocol/address_text.h"
#include "protocol/bcd_value.h"
#include "protocol/crc.h"
#include "protocol/error.h"
#include "protocol/requests.h"
#include "protocol/value_text.h"

#include <algorithm>
#include <optional>
#include <string>

namespace olvenor {

double ExchangeEngine::CommandValue(RequestKindCode kind, std::int32_t address) const
{
    ValueField field{};
    switch (kind) {
    case rkAddress: return static_cast<double>(address);
    case rkThreshold1: field = ValueField::Edit3; break;
    case rkThreshold2: field = ValueField::Edit4; break;
    case rkZero: field = ValueField::Edit1; break;
    case rkSpan: field = ValueField::Edit2; break;
    default: throw Error("Request kind " + std::to_string(kind) + " carries no value");
    }
    return TextToValue(panel_.ValueText(field), panel_.DecimalSeparator());
}

void ExchangeEngine::SendRequest(RequestKindCode kind)
{
    const std::optional<RequestSpec> request = FindRequest(kind);
    if (!request)
        throw Error("Unknown request kind " + std::to_string(kind));

    // Everything that can fail on the operator's input fails here, before a byte is written
    // and before the engine's state changes.
    const std::int32_t address = AddressFromText(panel_.AddressText());
    std::optional<BcdValue> value;
    if (request->function == 0x10)
        value = FloatToBcd(CommandValue(kind, address), panel_.DecimalSeparator());
    LinkBuffer frame{};
    const std::uint8_t len = BuildFrame(*request, address, value ? &*value : nullptr, frame);
    std::copy_n(frame.begin(), len, state_.SendBuf.begin());

    state_.Busy = 1;
    state_.ReplyLen = request->replyLen;
    state_.RequestKind = kind;
    try {
        TranslateByte(len);
        timer_.Start();
    } catch (...) {
        // The command is dropped and nothing stays outstanding: no reply is awaited and no
        // time-out can later be reported for a request that never fully went out.
        state_.Busy = 0;
        state_.Receiving = 0;
        timer_.Stop();
        throw;
    }
}

void ExchangeEngine::TranslateByte(std::uint8_t len)
{
    state_.Crc = kCrcStart;
    for (std::uint8_t i = 0; i < len; ++i) {
        port_.WriteByte(state_.SendBuf[i]);
        ChekSumm(state_.Crc, state_.SendBuf[i]);
    }
    port_.WriteByte(static_cast<std::uint8_t>(state_.Crc & 0xFF));
    port_.WriteByte(static_cast<std::uint8_t>((state_.Crc >> 8) & 0xFF));
    state_.RecvPos = 0;
    state_.Receiving = 1;
}

} // namespace olvenor
