#include "app/widgets/address_spin_edit.h"

#include "protocol/address_text.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QWheelEvent>

#include <algorithm>

namespace olvenor {

namespace {

std::optional<std::int32_t> ParseField(const QString& text)
{
    return ParseAddressText(text.toStdString());
}

} // namespace

AddressSpinEdit::AddressSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    setWrapping(false);
    setAccelerated(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    // A wheel turned on the way past it neither takes the focus nor steps the address.
    setFocusPolicy(Qt::StrongFocus);
    lineEdit()->setText(QStringLiteral("1"));
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        const std::int32_t address = Value();
        if (address == announced_)
            return;
        announced_ = address;
        emit AddressChanged(address);
    });
}

std::int32_t AddressSpinEdit::Value() const
{
    return AddressFromText(text().toStdString());
}

QValidator::State AddressSpinEdit::validate(QString&, int&) const
{
    // Any text may stand in the field; what it reads as is decided when it is read.
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled AddressSpinEdit::stepEnabled() const
{
    return StepUpEnabled | StepDownEnabled;
}

void AddressSpinEdit::SetValue(std::int32_t address)
{
    const std::int32_t clamped = std::clamp<std::int32_t>(address, kMinAddress, kMaxAddress);
    lineEdit()->setText(QString::number(clamped));
}

void AddressSpinEdit::stepBy(int steps)
{
    const std::int64_t next = static_cast<std::int64_t>(Value()) + steps;
    const std::int64_t clamped = std::clamp<std::int64_t>(next, kMinAddress, kMaxAddress);
    lineEdit()->setText(QString::number(clamped));
    lineEdit()->selectAll();
}

bool AddressSpinEdit::AcceptsKey(const QKeyEvent& event) const
{
    // Shortcuts (copy, paste, cut, select all, undo) are control keys and pass.
    if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return true;
    const QString text = event.text();
    const QString separator = QLocale().decimalPoint();
    if (text.isEmpty())
        return true; // arrows, Home, Delete and the like bring no character
    if (text == separator)
        return true;
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return false;
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7f;
        const bool allowed = control || c == QLatin1Char('+') || c == QLatin1Char('-') ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!allowed)
            return false;
    }
    return true;
}

void AddressSpinEdit::Refuse()
{
    QApplication::beep();
    emit KeyRefused();
}

void AddressSpinEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        event->accept(); // only the arrows step the address
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter || !AcceptsKey(*event)) {
        event->accept();
        Refuse();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void AddressSpinEdit::wheelEvent(QWheelEvent* event)
{
    // Every later command would go to the detector a stray turn chose, with nothing to say so:
    // only the arrows and the buttons step the address.
    event->ignore();
}

void AddressSpinEdit::focusOutEvent(QFocusEvent* event)
{
    if (const auto number = ParseField(text())) {
        if (*number < kMinAddress)
            lineEdit()->setText(QString::number(kMinAddress));
        else if (*number > kMaxAddress)
            lineEdit()->setText(QString::number(kMaxAddress));
    }
    QAbstractSpinBox::focusOutEvent(event);
}

} // namespace olvenor
