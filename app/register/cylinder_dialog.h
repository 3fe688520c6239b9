#pragma once

#include "register/cylinder.h"

#include <QDialog>

class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;

namespace olvenor {

// "Баллон ПГС": a cylinder of certified test gas as its certificate states it (gas, certified
// concentration in % НКПР, balance gas, cylinder number, lot, certificate number, expiry date).
class CylinderDialog : public QDialog {
    Q_OBJECT
public:
    // A new cylinder, or `cylinder` to set right (its id kept).
    explicit CylinderDialog(const std::optional<Cylinder>& cylinder = std::nullopt,
                            QWidget* parent = nullptr);

    Cylinder Result() const;
    void accept() override;

    QLineEdit& NumberField() { return *number_; }
    QDoubleSpinBox& ConcentrationField() { return *concentration_; }
    QDateEdit& ExpiryField() { return *expiry_; }
    QLabel& Problem() { return *problem_; }

private:
    QString id_;
    QLineEdit* gas_ = nullptr;
    QDoubleSpinBox* concentration_ = nullptr;
    QLineEdit* balance_ = nullptr;
    QLineEdit* number_ = nullptr;
    QLineEdit* lot_ = nullptr;
    QLineEdit* certificate_ = nullptr;
    QDateEdit* expiry_ = nullptr;
    QLabel* problem_ = nullptr;
};

} // namespace olvenor
