/*
 * Turns test steps into direct calls on the engine and hands back, as Qt values, what the fakes
 * recorded. An Error leaving tick or skip is counted and its text kept, while one leaving feed or
 * expire reaches the caller. takeWire empties its record at each call, whereas the log and
 * displays accumulate. The free functions build reply frames for feed.
 */
#include "testing/engine_rig.h"

#include "protocol/error.h"

namespace olvenor::testing {

namespace {

QStringList ToStringList(const std::vector<std::string>& lines)
{
    QStringList out;
    for (const std::string& line : lines)
        out << QString::fromStdString(line);
    return out;
}

} // namespace

void EngineRig::tick(int n)
{
    for (int i = 0; i < n; ++i) {
        try {
            // The try sits inside the loop, so a tick that throws does not end the run: the
            // remaining ticks still happen and lastError keeps the latest text.
            engine.Tick();
        } catch (const Error& e) {
            ++errors;
            lastError = QString::fromUtf8(e.what());
        }
    }
}

void EngineRig::skip(std::uint32_t n)
{
    try {
        engine.SkipIdleTicks(n);
    } catch (const Error& e) {
        ++errors;
        lastError = QString::fromUtf8(e.what());
    }
}

void EngineRig::feed(const QByteArray& bytes)
{
    engine.BytesReceived(BytesOf(bytes));
}

bool EngineRig::expire()
{
    if (!timer.running)
        return false;
    engine.ReplyTimeoutExpired();
    return true;
}

QByteArray EngineRig::takeWire()
{
    const QByteArray out = QByteArray(reinterpret_cast<const char*>(port.wire.data()),
                                      static_cast<qsizetype>(port.wire.size()))
                               .toHex(' ')
                               .toUpper();
    port.wire.clear();
    return out;
}

QStringList EngineRig::log() const
{
    return ToStringList(panel.log);
}

QStringList EngineRig::displays() const
{
    return ToStringList(panel.displays);
}

void EngineRig::request(Command command)
{
    // The data poll must never be pending as a command, so it is brought about through the poll
    // count.
    if (command == Command::DataPoll)
        forceState().pollTicks = 300; // due on the next free tick
    else
        engine.Request(command);
}

void EngineRig::setValue(Command command, const QString& text)
{
    // The command table decides which field is written. Commands without a value leave the panel
    // alone, and so does the network address, whose text is in panel.address.
    switch (RowOf(command).value) {
    case ValueSource::ZeroGas:
        panel.Field(ValueField::ZeroGas) = text.toStdString();
        break;
    case ValueSource::SpanGas:
        panel.Field(ValueField::SpanGas) = text.toStdString();
        break;
    case ValueSource::Threshold1:
        panel.Field(ValueField::Threshold1) = text.toStdString();
        break;
    case ValueSource::Threshold2:
        panel.Field(ValueField::Threshold2) = text.toStdString();
        break;
    case ValueSource::None:
    case ValueSource::NetworkAddress:
        break;
    }
}

void EngineRig::send(Command command)
{
    request(command);
    tick();
}

QByteArray ReadReply(const char* dataHex)
{
    const QByteArray data = Hex(dataHex);
    // The count byte comes from the data: "04 42 80 00" becomes 01 03 04 04 42 80 00 and the CRC.
    return WithCrc(Hex("01 03") + QByteArray(1, char(data.size())) + data);
}

QByteArray WriteReply()
{
    return WithCrc(Hex("01 10 00 20 00 03"));
}

QByteArray ReplyFor(Command command)
{
    switch (command) {
    case Command::DataPoll:
        return kDataReply428;
    case Command::Checksum:
        return ReadReply("DE AD BE EF");
    case Command::ReadThresholds:
        // Packed decimals equal to the fake panel's default thresholds: 05 70 00 00 is 700000 with
        // 5 places, so 7, and 04 11 00 00 is 110000 with 4 places, so 11.
        return ReadReply("05 70 00 00 04 11 00 00");
    case Command::Status:
        return ReadReply("00 02");
    default:
        return WriteReply();
    }
}

} // namespace olvenor::testing
