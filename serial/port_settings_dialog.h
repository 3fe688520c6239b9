#pragma once

#include "serial/port_map.h"
#include "serial/port_settings.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace olvenor {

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

} // namespace olvenor
