#pragma once

#include "core/port_map.h"
#include "core/port_settings.h"

#include <QDialog>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace olvenor {

class ComPort;

// "Communication Settings": the modal dialog in which the operator chooses the line settings.
// It starts from the given settings and changes nothing outside itself; Choices() is what the
// operator chose, taken up by the port only when the dialog was left with "OK".
class PortSettingsDialog : public QDialog {
    Q_OBJECT
public:
    PortSettingsDialog(const PortSettings& current, PortMap map, QWidget* parent = nullptr);

    PortSettings Choices() const;

private:
    void ShowDevice();
    void SetFlowControl(const FlowControlSettings& flow);
    FlowControlSettings FlowControl() const;

    PortSettings current_;
    PortMap map_;
    QComboBox* port_ = nullptr;
    QComboBox* baud_ = nullptr;
    QComboBox* stopBits_ = nullptr;
    QComboBox* dataBits_ = nullptr;
    QComboBox* parity_ = nullptr;
    QLabel* device_ = nullptr;
    QButtonGroup* rts_ = nullptr;
    QButtonGroup* dtr_ = nullptr;
    QCheckBox* cts_ = nullptr;
    QCheckBox* dsr_ = nullptr;
    QCheckBox* xonXoffOut_ = nullptr;
    QCheckBox* xonXoffIn_ = nullptr;
};

// Replaces the dialog's modal run (tests drive the dialog themselves); returns whether the
// dialog was left with "OK".
using DialogRunner = std::function<bool(PortSettingsDialog&)>;

// The dialog for the port, modal unless a runner is given; what the operator accepted with "OK"
// is applied to the port (ComPort::ApplyChoices, whose failure passes on).
void ShowPortSettings(ComPort& port, QWidget* parent, const DialogRunner& runner = {});

} // namespace olvenor
