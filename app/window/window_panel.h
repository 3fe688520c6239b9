#pragma once

#include "engine/link_io.h"

#include <array>
#include <cstdint>
#include <optional>

class QCheckBox;
class QLineEdit;

namespace olvenor {

class AddressSpinEdit;
class CaptionLabel;
class OperatorLog;

// The window's controls that the engine reads and writes.
struct PanelControls {
    AddressSpinEdit* address = nullptr;
    std::array<QLineEdit*, 4> values{}; // by ValueField: zero gas, span gas, thresholds 1 and 2
    QCheckBox* polling = nullptr;
    CaptionLabel* concentration = nullptr;
    CaptionLabel* checksum = nullptr;
    CaptionLabel* status = nullptr;
    OperatorLog* log = nullptr;
};

// The engine's view of the window; texts cross as UTF-8.
class WindowPanel : public LinkPanel {
public:
    explicit WindowPanel(const PanelControls& controls) : controls_(controls) {}

    std::string AddressText() const override;
    std::string ValueText(ValueField field) const override;
    bool PollingOn() const override;
    std::string DecimalSeparator() const override;
    void ShowConcentration(const std::string& caption) override;
    void ShowChecksum(const std::string& caption) override;
    void ShowStatus(const std::string& caption, StatusColour colour) override;
    void ShowThreshold(ValueField field, const std::string& text) override;
    void AppendLog(const std::string& line, std::uint8_t requestAddress) override;
    // While a line of the engine's is being added to the log: the address of the request it is
    // about.
    std::optional<std::uint8_t> RequestLogged() const { return requestLogged_; }

private:
    QLineEdit* Field(ValueField field) const;

    PanelControls controls_;
    std::optional<std::uint8_t> requestLogged_;
};

} // namespace olvenor
