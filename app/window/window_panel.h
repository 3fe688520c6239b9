#pragma once

#include "core/session/request_inputs.h"
#include "engine/link_io.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;

namespace olvenor {

class AddressSpinEdit;
class CaptionLabel;

// The form's controls that a request reads and the session's displays write.
struct PanelControls {
    AddressSpinEdit* address = nullptr;
    std::array<QLineEdit*, 4> values{}; // by ValueField: zero gas, span gas, thresholds 1 and 2
    CaptionLabel* concentration = nullptr;
    CaptionLabel* checksum = nullptr;
    CaptionLabel* status = nullptr;
    QLabel* noReply = nullptr; // in the status bar: since when the detector has not answered
};

// The form as the line session sees it: the fields its requests read (texts cross as UTF-8), and
// the labels its displays go to.
//
// One detector at a time: a display is shown only when it comes from the detector the address
// field names now (a reply from the one asked before the address changed is not), and a change
// of address puts the concentration, the status and the checksum back as they were at start-up.
//
// Nothing stale shown as current: once the detector is taken as unreachable (the link counted
// lost, the port lost, closed or not opened), the concentration and the status it showed are
// marked as not current, and the status bar says since when it has not answered, until the
// detector answers again; each caption is current again with its next reading.
class WindowPanel : public RequestInputs {
public:
    explicit WindowPanel(const PanelControls& controls);

    std::string AddressText() const override;
    std::string ValueText(ValueField field) const override;
    std::string DecimalSeparator() const override;

    // The address byte requests go to now, as the engine reads the field.
    std::uint8_t ShownAddress() const;

    // Each false (nothing shown) for a display from another detector than ShownAddress's.
    bool ShowConcentration(const QString& caption, std::uint8_t requestAddress);
    bool ShowChecksum(const QString& caption, std::uint8_t requestAddress);
    bool ShowStatus(const QString& caption, StatusColour colour, std::uint8_t requestAddress);
    bool ShowThreshold(ValueField field, const QString& text, std::uint8_t requestAddress);

    // The detector at the address answered (a reply, a refusal): it is reachable again.
    void Answered(std::uint8_t requestAddress);
    // The detector at the address counts as unreachable.
    void LinkLost(std::uint8_t requestAddress);
    // The port was lost or closed, or could not be opened: nothing shown can be current.
    void PortDown();
    // The address field names another detector: what was shown of the previous one goes; the
    // new one is unreachable from the start if the port is not open.
    void DetectorChanged(bool portOpen);

    bool Stale() const { return stale_; }

private:
    QLineEdit* Field(ValueField field) const;
    void MarkStale();
    void ShowStaleness();

    PanelControls controls_;
    QString startConcentration_;
    QString startStatus_;
    QString startChecksum_;
    bool stale_ = false;
    std::optional<QDateTime> lastAnswer_; // of the detector shown
};

} // namespace olvenor
