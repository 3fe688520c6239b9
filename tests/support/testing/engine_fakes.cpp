/*
 * Recorders that stand in for the engine's port and panel. Frames gather in one byte vector and
 * display changes in one list of strings, so a test can compare their content and order.
 */
#include "testing/engine_fakes.h"

#include "protocol/error.h"

namespace olvenor::testing {

LinkPort::Handed FakePort::WriteFrame(std::span<const std::uint8_t> frame)
{
    // With 2 the first frame passes and leaves 1; the second reaches 0 and throws before wire is
    // touched, and later frames pass again.
    if (failAtWrite > 0 && --failAtWrite == 0)
        throw Error("WriteFile function failed (win error code: 5)");
    wire.insert(wire.end(), frame.begin(), frame.end());
    return queues ? Handed::Queued : Handed::Left;
}

std::string FakePanel::ValueText(ValueField field) const
{
    return fields[static_cast<std::size_t>(field)];
}

void FakePanel::ShowConcentration(const std::string& caption)
{
    displays.push_back("concentration=" + caption);
}

void FakePanel::ShowChecksum(const std::string& caption)
{
    displays.push_back("checksum=" + caption);
}

void FakePanel::ShowStatus(const std::string& caption, StatusColour colour)
{
    displays.push_back("status=" + caption + "@" + std::to_string(colour.red) + "," +
                       std::to_string(colour.green) + "," + std::to_string(colour.blue));
}

void FakePanel::ShowThreshold(ValueField field, const std::string& text)
{
    // Stored as well as recorded, so a later ValueText returns the new threshold.
    Field(field) = text;
    displays.push_back((field == ValueField::Threshold1 ? "threshold1=" : "threshold2=") + text);
}

} // namespace olvenor::testing
