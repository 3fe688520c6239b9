#pragma once

#include <QAbstractSpinBox>

#include <cstdint>

namespace olvenor {

// The network address field. Its text is free (anything can be pasted) and is read afresh on
// every use: text that is not a whole number reads as 1, a number is read unclamped. It clamps
// to 1..128 only when it loses the focus (numbers only; other text stays) and when stepped.
// Typed characters are limited to "+", "-", digits, the locale's decimal separator and control
// keys other than Enter; anything else is refused with a beep.
class AddressSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit AddressSpinEdit(QWidget* parent = nullptr);

    std::int32_t Value() const;
    // Puts the address into the field, clamped to 1..128 as stepping does.
    void SetValue(std::int32_t address);
    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

signals:
    // A key was refused (the beep has sounded).
    void KeyRefused();
    // What the field reads as (Value) changed: typed, pasted, stepped or set.
    void AddressChanged(std::int32_t address);

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool AcceptsKey(const QKeyEvent& event) const;
    void Refuse();

    std::int32_t announced_ = 1; // the value last told by AddressChanged
};

} // namespace olvenor
