#pragma once

#include "core/port/port_map.h"
#include "core/port/port_settings.h"

#include <QDialog>
#include <QMap>

#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace olvenor {

class ComPort;

// "Communication Settings": the modal dialog in which the operator chooses the line settings.
// It starts from the given settings and changes nothing outside itself; Choices() is what the
// operator chose, taken up by the port only when the dialog was left with "OK".
//
// The device field shows the device the chosen name stands for and takes another one: a device
// path ("/dev/ttyUSB0", "/dev/serial/by-id/...") or a serial server in raw TCP mode
// ("tcp://HOST:PORT"). For a serial server the line settings are the server's: the dialog says
// so and leaves them alone. For a USB adapter it shows the adapter's stable name.
class PortSettingsDialog : public QDialog {
    Q_OBJECT
public:
    PortSettingsDialog(const PortSettings& current, PortMap map, QWidget* parent = nullptr);

    PortSettings Choices() const;
    // The device typed for the chosen name when it differs from the one the name stands for.
    std::optional<QString> ChosenDevice() const;

    void accept() override; // refused, with the reason shown, for a device text that is no device

private:
    void ShowDevice();
    void DeviceEdited();
    void ShowDeviceNote();
    void SetFlowControl(const FlowControlSettings& flow);
    FlowControlSettings FlowControl() const;

    PortSettings current_;
    PortMap map_;
    QComboBox* port_ = nullptr;
    QComboBox* baud_ = nullptr;
    QComboBox* stopBits_ = nullptr;
    QComboBox* dataBits_ = nullptr;
    QComboBox* parity_ = nullptr;
    QLineEdit* device_ = nullptr;
    QLabel* deviceNote_ = nullptr;
    QGroupBox* flowGroup_ = nullptr;
    QMap<QString, QString> typedDevices_; // port name -> the text typed for it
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
