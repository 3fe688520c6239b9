/*
 * Shows one record's settling verdict as text in a label of fixed size. The record's
 * settlingChanged signal and changes of font, locale or style all lead to Update, which fetches
 * the verdict anew and touches the text only if it differs. The record is held by pointer, so it
 * must outlive the label or be replaced through SetRecord first.
 */
#include "app/trend/settled_reading_label.h"

#include "app/trend/reading_record.h"

#include <QEvent>
#include <QLocale>

#include <algorithm>
#include <array>

namespace olvenor {

SettledReadingLabel::SettledReadingLabel(const ReadingRecord& record, QWidget* parent)
    : QLabel(parent), record_(&record)
{
    setObjectName(QStringLiteral("settledReading"));
    setTextFormat(Qt::PlainText);
    connect(record_, &ReadingRecord::settlingChanged, this, &SettledReadingLabel::Update);
    FixSize(QString());
    Update();
}

void SettledReadingLabel::SetRecord(const ReadingRecord& record)
{
    if (&record == record_)
        return;
    // Done while record_ still points to the old record; otherwise its signals would keep
    // triggering updates here.
    disconnect(record_, nullptr, this, nullptr);
    record_ = &record;
    connect(record_, &ReadingRecord::settlingChanged, this, &SettledReadingLabel::Update);
    Update();
}

void SettledReadingLabel::Update()
{
    const QString text = QString::fromStdString(
        SettlingText(record_->Verdict(), locale().decimalPoint().toStdString()));
    // Catches a text longer than the samples in FixSize, and widens the label before showing it.
    if (fontMetrics().horizontalAdvance(text) > contentsRect().width() - 2 * margin())
        FixSize(text);
    // Stops here on an unchanged verdict, so a screen reader is not told the same thing with every
    // reading.
    if (text == this->text())
        return;
    setText(text);
    // What a screen reader reads of the status bar is the name; Qt announces the change of
    // each (QAccessible::NameChanged, DescriptionChanged).
    setAccessibleName(QStringLiteral("Установление показания: ") + text);
    setAccessibleDescription(text);
}

void SettledReadingLabel::FixSize(const QString& text)
{
    const std::string point = locale().decimalPoint().toStdString();
    // The longest change the detector's values give, over the longest window the rule allows.
    const std::array<SettlingVerdict, 4> widest{
        SettlingVerdict{Settling::Settled, 0, 0, 0},
        SettlingVerdict{Settling::TooFewData, 0, 0, 0},
        SettlingVerdict{Settling::Changing, -9999.99, 3599.9, 0},
        SettlingVerdict{Settling::Changing, -9999.99, 3600, 0},
    };
    int width = fontMetrics().horizontalAdvance(text);
    for (const SettlingVerdict& verdict : widest)
        width = std::max(width, fontMetrics().horizontalAdvance(
                                    QString::fromStdString(SettlingText(verdict, point))));
    const QMargins margins = contentsMargins();
    // The check in Update takes the margins off again and is left with width + 2, so a text
    // measured here does not cause another resize.
    setFixedSize(width + margins.left() + margins.right() + 2 * margin() + 2,
                 fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin());
}

void SettledReadingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LocaleChange ||
        event->type() == QEvent::StyleChange) {
        // Update alone can only react to a text that is too wide; measuring again also lets the
        // label shrink for a smaller font.
        FixSize(text());
        Update();
    }
}

} // namespace olvenor
