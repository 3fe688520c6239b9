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
#include <string_view>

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

// The field as the operator finds it on the form.
std::string FieldWords(ValueField field)
{
    switch (field) {
    case ValueField::ZeroGas:
        return "поле значения для корректировки нуля";
    case ValueField::SpanGas:
        return "поле значения ГСО -ПГС для корректировки чувствительности";
    case ValueField::Threshold1:
        return "поле ПОРОГ1";
    case ValueField::Threshold2:
        return "поле ПОРОГ2";
    }
    return "поле значения";
}

// What the operator meant, written as the field takes it: the text with its separators made the
// locale's, when that reads as a number; else a plain example.
std::string AcceptedForm(std::string_view text, std::string_view separator)
{
    std::string written;
    for (const char c : text) {
        if (c == '.' || c == ',')
            written += separator;
        else
            written += c;
    }
    try {
        if (written.find_first_not_of(' ') != std::string::npos) {
            TextToValue(written, separator);
            return written;
        }
    } catch (const Error&) {
    }
    return "12" + std::string(separator) + "5";
}

} // namespace

// A value the field's text cannot give fails with the platform's message as it stands, then a
// line that names the field and shows the form it takes.
double ExchangeEngine::CommandValue(ValueSource source, std::int32_t address) const
{
    if (source == ValueSource::NetworkAddress)
        return static_cast<double>(address);
    const ValueField field = FieldOf(source);
    const std::string text = panel_.ValueText(field);
    const std::string separator = panel_.DecimalSeparator();
    try {
        return TextToValue(text, separator);
    } catch (const Error& failure) {
        const std::string form = "десятичным разделителем «" + separator + "», например " +
                                 AcceptedForm(text, separator) + ".";
        std::string advice;
        if (failure.what() == std::string_view("Floating point overflow"))
            advice = "В " + FieldWords(field) + " слишком большое число «" + text +
                     "»: значение должно быть меньше 1000000.";
        else if (text.find_first_not_of(' ') == std::string::npos)
            advice = "В " + FieldWords(field) + " нет числа: введите его с " + form;
        else
            advice = "В " + FieldWords(field) + " «" + text + "» — не число: введите его с " + form;
        throw Error(std::string(failure.what()) + "\n" + advice);
    }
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
