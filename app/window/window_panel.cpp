/*
 * Passes the form's field texts to the request side and writes results back to its labels,
 * dropping a result whose request address differs from the one in the field now. Showing a reading
 * and noting an answer are separate steps: the Show methods clear the mark on their own caption,
 * while Answered clears the panel-wide flag and records the time. LinkLost, PortDown and
 * DetectorChanged set that flag through MarkStale, and ShowStaleness turns flag and time into the
 * status bar text and the caption marks.
 */
#include "app/window/window_panel.h"

#include "app/widgets/address_spin_edit.h"
#include "app/widgets/caption_label.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>

namespace olvenor {

// The labels must already hold their start-up captions here, since these copies are what
// DetectorChanged restores and what ShowStaleness compares against. The three labels read here
// must not be null.
WindowPanel::WindowPanel(const PanelControls& controls)
    : controls_(controls), startConcentration_(controls.concentration->text()),
      startStatus_(controls.status->text()), startChecksum_(controls.checksum->text())
{
}

QLineEdit* WindowPanel::Field(ValueField field) const
{
    // The enum's numeric value is the array index, so its order must match the array's; at()
    // throws for an index past the fourth entry.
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

std::uint8_t WindowPanel::ShownAddress() const
{
    // The byte the request frame carries.
    return static_cast<std::uint8_t>(controls_.address->Value());
}

bool WindowPanel::ShowConcentration(const QString& caption, std::uint8_t requestAddress)
{
    // If the field was changed from 5 to 7 while a request was under way, the reply to 5 stops
    // here and the caption of 7 stays untouched.
    if (requestAddress != ShownAddress())
        return false;
    controls_.concentration->SetCaption(caption);
    controls_.concentration->SetStale(false);
    controls_.concentration->setAccessibleDescription(QString());
    // On screen now, before the log line and the records that follow it in the same tick.
    controls_.concentration->repaint();
    return true;
}

bool WindowPanel::ShowChecksum(const QString& caption, std::uint8_t requestAddress)
{
    if (requestAddress != ShownAddress())
        return false;
    controls_.checksum->SetCaption(caption);
    return true;
}

bool WindowPanel::ShowStatus(const QString& caption, StatusColour colour,
                             std::uint8_t requestAddress)
{
    if (requestAddress != ShownAddress())
        return false;
    controls_.status->SetCaption(caption);
    controls_.status->SetColour(QColor(colour.red, colour.green, colour.blue));
    controls_.status->SetStale(false);
    controls_.status->setAccessibleDescription(QString());
    return true;
}

bool WindowPanel::ShowThreshold(ValueField field, const QString& text, std::uint8_t requestAddress)
{
    if (requestAddress != ShownAddress())
        return false;
    Field(field)->setText(text);
    return true;
}

void WindowPanel::Answered(std::uint8_t requestAddress)
{
    if (requestAddress != ShownAddress())
        return;
    // Noted on each answer, even when nothing is stale, so that a later loss can name the last
    // time heard.
    lastAnswer_ = QDateTime::currentDateTime();
    if (!stale_)
        return;
    // The captions stay marked until their own next reading: what they show is from before.
    stale_ = false;
    // With the flag now false this only empties the status bar text and returns before the
    // captions.
    ShowStaleness();
}

void WindowPanel::LinkLost(std::uint8_t requestAddress)
{
    if (requestAddress == ShownAddress())
        MarkStale();
}

void WindowPanel::PortDown()
{
    MarkStale();
}

void WindowPanel::DetectorChanged(bool portOpen)
{
    controls_.concentration->SetCaption(startConcentration_);
    controls_.status->SetCaption(startStatus_);
    controls_.status->ClearColour();
    controls_.checksum->SetCaption(startChecksum_);
    for (CaptionLabel* caption : {controls_.concentration, controls_.status}) {
        caption->SetStale(false);
        caption->setAccessibleDescription(QString());
    }
    // Cleared before MarkStale, or the new detector would be shown with the previous one's time.
    lastAnswer_.reset();
    stale_ = false;
    if (portOpen)
        ShowStaleness();
    else
        MarkStale();
}

void WindowPanel::MarkStale()
{
    stale_ = true;
    ShowStaleness();
}

void WindowPanel::ShowStaleness()
{
    const QString since = lastAnswer_ ? QStringLiteral("Нет ответа с ") +
                                            lastAnswer_->toString(QStringLiteral("HH:mm:ss"))
                                      : QStringLiteral("Нет ответа");
    if (controls_.noReply)
        controls_.noReply->setText(stale_ ? since : QString());
    if (!stale_)
        return;
    // A caption still at its start-up text shows nothing of the detector to mark.
    const std::pair<CaptionLabel*, const QString*> captions[] = {
        {controls_.concentration, &startConcentration_}, {controls_.status, &startStatus_}};
    for (const auto& [caption, start] : captions) {
        // A caption already marked keeps its description: one marked with 10:00:00 still says so
        // if the detector answers at 10:05:00 without a new reading and is lost again.
        if (caption->text() == *start || caption->Stale())
            continue;
        caption->SetStale(true);
        // Lowers the first letter to join the phrases, giving "Не текущее показание: нет ответа с
        // 10:00:00".
        caption->setAccessibleDescription(QStringLiteral("Не текущее показание: ") +
                                          since.at(0).toLower() + since.mid(1));
    }
}

} // namespace olvenor
