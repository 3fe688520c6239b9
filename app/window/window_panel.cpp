#include "app/window/window_panel.h"

#include "app/operator_log/operator_log.h"
#include "app/widgets/address_spin_edit.h"
#include "app/widgets/caption_label.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <QScopeGuard>

namespace olvenor {

namespace {

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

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

bool WindowPanel::PollingOn() const
{
    return controls_.polling->isChecked();
}

std::string WindowPanel::DecimalSeparator() const
{
    return QLocale().decimalPoint().toStdString();
}

void WindowPanel::ShowConcentration(const std::string& caption)
{
    controls_.concentration->SetCaption(FromUtf8(caption));
    // On screen now, before the log line and the records that follow it in the same tick.
    controls_.concentration->repaint();
}

void WindowPanel::ShowChecksum(const std::string& caption)
{
    controls_.checksum->SetCaption(FromUtf8(caption));
}

void WindowPanel::ShowStatus(const std::string& caption, StatusColour colour)
{
    controls_.status->SetCaption(FromUtf8(caption));
    controls_.status->SetColour(QColor(colour.red, colour.green, colour.blue));
}

void WindowPanel::ShowThreshold(ValueField field, const std::string& text)
{
    Field(field)->setText(FromUtf8(text));
}

void WindowPanel::AppendLog(const std::string& line, std::uint8_t requestAddress)
{
    requestLogged_ = requestAddress;
    const auto logged = qScopeGuard([this] { requestLogged_.reset(); });
    controls_.log->AppendLog(FromUtf8(line));
}

} // namespace olvenor
