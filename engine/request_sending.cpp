#include "engine/exchange_engine.h"

#include "protocol/address_text.h"
#include "protocol/bcd_value.h"
#include "protocol/error.h"
#include "protocol/request_frame.h"
#include "protocol/value_text.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace olvenor {

namespace {

ValueField FieldOf(ValueSource source)
{
    switch (source) {
    case ValueSource::ZeroGas:
        return ValueField::ZeroGas;
    case ValueSource::SpanGas:
        return ValueField::SpanGas;
    case ValueSource::Threshold1:
        return ValueField::Threshold1;
    case ValueSource::Threshold2:
        return ValueField::Threshold2;
    case ValueSource::None:
    case ValueSource::NetworkAddress:
        break;
    }
    throw std::logic_error("a value source without a field");
}

// A detector given an address outside 1..128 (0 is every detector's) could not be asked again
// from here, and one given 1 for a field of letters is not where the operator meant: the new
// address is sent only as a whole number the field shows in that range.
void RequireAssignable(const std::string& fieldText)
{
    const std::optional<std::int32_t> address = ParseAddressText(fieldText);
    if (!address || *address < kMinAddress || *address > kMaxAddress)
        throw Error("Новый сетевой адрес должен быть от " + std::to_string(kMinAddress) + " до " +
                    std::to_string(kMaxAddress) + ", а в поле адреса «" + fieldText +
                    "»: адрес не присвоен");
}

} // namespace

double ExchangeEngine::CommandValue(ValueSource source, std::int32_t address) const
{
    if (source == ValueSource::NetworkAddress)
        return static_cast<double>(address);
    return TextToValue(panel_.ValueText(FieldOf(source)), panel_.DecimalSeparator());
}

void ExchangeEngine::SendRequest(Command command)
{
    const CommandRow& row = RowOf(command);

    // Everything that can fail on the operator's input fails here, before a byte is written
    // and before the engine's state changes.
    const std::string addressText = panel_.AddressText();
    if (row.value == ValueSource::NetworkAddress)
        RequireAssignable(addressText);
    const std::int32_t address = AddressFromText(addressText);
    std::optional<BcdValue> value;
    if (row.value != ValueSource::None)
        value = FloatToBcd(CommandValue(row.value, address), panel_.DecimalSeparator());
    LinkBuffer frame{};
    const std::size_t length =
        BuildRequestFrame(row.request, address, value ? &*value : nullptr, frame);
    std::copy_n(frame.begin(), length, state_.request.begin());

    state_.requestOutstanding = true;
    state_.expectedReplyLength = row.replyLength;
    state_.sentCommand = command;
    sentValue_ = value;
    try {
        SendFrame(length);
    } catch (...) {
        // The command is dropped and nothing stays outstanding: no reply is awaited and no
        // time-out can later be reported for a request that never went out.
        state_.requestOutstanding = false;
        state_.receptionArmed = false;
        state_.frameOnItsWay = false;
        timer_.Stop();
        throw;
    }
}

void ExchangeEngine::SendFrame(std::size_t length)
{
    const LinkPort::Handed handed =
        port_.WriteFrame(std::span<const std::uint8_t>(state_.request.data(), length));
    // Armed from the hand-over: a quick detector may answer before the port has noticed that
    // the last byte left.
    state_.replyPosition = 0;
    state_.receptionArmed = true;
    if (handed == LinkPort::Handed::Left) {
        timer_.Start();
    } else {
        // A time-out still running for a request given up by "Установить связь" must not run
        // out on this one before it has even left.
        timer_.Stop();
        state_.frameOnItsWay = true;
    }
}

} // namespace olvenor
