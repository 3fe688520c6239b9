#include "app/window/window_panel.h"

#include "app/widgets/address_spin_edit.h"
#include "app/widgets/caption_label.h"

#include <QLineEdit>
#include <QLocale>

namespace olvenor {

QLineEdit* WindowPanel::Field(ValueField field) const
{
    return controls_.values.at(static_cast<std::size_t>(field));
}

std::string WindowPanel::AddressText() const
{
    return controls_.address->text().toStdString();
}

std::string WindowPanel::ValueText(ValueField field) const
{
    return Field(field)->text().toStdString();
}

std::string WindowPanel::DecimalSeparator() const
{
    return QLocale().decimalPoint().toStdString();
}

void WindowPanel::ShowConcentration(const QString& caption)
{
    controls_.concentration->SetCaption(caption);
    // On screen now, before the log line and the records that follow it in the same tick.
    controls_.concentration->repaint();
}

void WindowPanel::ShowChecksum(const QString& caption)
{
    controls_.checksum->SetCaption(caption);
}

void WindowPanel::ShowStatus(const QString& caption, StatusColour colour)
{
    controls_.status->SetCaption(caption);
    controls_.status->SetColour(QColor(colour.red, colour.green, colour.blue));
}

void WindowPanel::ShowThreshold(ValueField field, const QString& text)
{
    Field(field)->setText(text);
}

} // namespace olvenor
