#pragma once

#include "register/detector_state.h"

#include <QDialog>
#include <QJsonObject>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace olvenor {

// "Датчик в реестре": a detector's description (tag, location, serial number, gas, installation
// date, its own calibration interval) for a detector added at an address, or described anew. A
// text the register would refuse (a control character, too long) is said at once and keeps the
// dialog open. A serial number may come from a barcode scanner, which types it.
class DetectorDialog : public QDialog {
    Q_OBJECT
public:
    // A detector to add at `address` of `where` ("Котельная №3 / Линия 1").
    DetectorDialog(int address, const QString& where, QWidget* parent = nullptr);
    // A detector described anew: its description in the fields.
    DetectorDialog(const DetectorState& detector, const QString& where, QWidget* parent = nullptr);

    // The description as the register's events carry it.
    QJsonObject Description() const;
    int Address() const;

    void accept() override;

    QLineEdit& TagField() { return *tag_; }
    QLineEdit& LocationField() { return *location_; }
    QLabel& Problem() { return *problem_; }

private:
    void Build(const QString& where, bool adding);

    QSpinBox* address_ = nullptr;
    QLineEdit* tag_ = nullptr;
    QLineEdit* location_ = nullptr;
    QLineEdit* serial_ = nullptr;
    QLineEdit* gas_ = nullptr;
    QCheckBox* installedKnown_ = nullptr;
    QDateEdit* installed_ = nullptr;
    QSpinBox* months_ = nullptr;
    QLabel* problem_ = nullptr;
};

} // namespace olvenor
