#pragma once

#include "core/session/request_inputs.h"
#include "engine/link_io.h"

#include <QString>

#include <array>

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
};

// The form as the line session sees it: the fields its requests read (texts cross as UTF-8), and
// the labels its displays go to.
class WindowPanel : public RequestInputs {
public:
    explicit WindowPanel(const PanelControls& controls) : controls_(controls) {}

    std::string AddressText() const override;
    std::string ValueText(ValueField field) const override;
    std::string DecimalSeparator() const override;

    void ShowConcentration(const QString& caption);
    void ShowChecksum(const QString& caption);
    void ShowStatus(const QString& caption, StatusColour colour);
    void ShowThreshold(ValueField field, const QString& text);

private:
    QLineEdit* Field(ValueField field) const;

    PanelControls controls_;
};

} // namespace olvenor
