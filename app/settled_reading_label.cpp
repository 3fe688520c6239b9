/*
 * Shows a reading record's settling verdict as text, rewritten at each change the record signals;
 * the record is held by reference and must outlive those updates.
 */
#include "app/settled_reading_label.h"

#include "app/reading_record.h"

#include <QLocale>

namespace olvenor {

SettledReadingLabel::SettledReadingLabel(const ReadingRecord& record, QWidget* parent)
    : QLabel(parent), record_(record)
{
    setObjectName(QStringLiteral("settledReading"));
    setAccessibleName(QStringLiteral("Установление показания"));
    setTextFormat(Qt::PlainText);
    connect(&record, &ReadingRecord::settlingChanged, this, &SettledReadingLabel::Update);
    // The signal tells only of changes, so the first text is set here.
    Update();
}

void SettledReadingLabel::Update()
{
    const std::string text =
        SettlingText(record_.Verdict(), locale().decimalPoint().toStdString());
    setText(QString::fromStdString(text));
}

} // namespace olvenor
