#pragma once

#include <QLabel>

namespace olvenor {

class ReadingRecord;

// "Показание установилось", "Показание меняется: +0,35 за 20 с" or "Недостаточно данных": the
// record's settled-reading verdict, in the operator's decimal separator, kept current as
// readings come and time passes.
//
// Its size is fixed, wide enough for any verdict: a text that changes with every reading then
// never lays out the window around it again (in the status bar, the whole main window).
//
// Screen readers get the verdict as the label's accessible description and in its name
// ("Установление показания: Показание установилось"); a change of verdict is announced.
class SettledReadingLabel : public QLabel {
    Q_OBJECT
public:
    explicit SettledReadingLabel(const ReadingRecord& record, QWidget* parent = nullptr);

    // Judges another record from now on (another detector's).
    void SetRecord(const ReadingRecord& record);

protected:
    void changeEvent(QEvent* event) override;

private:
    void Update();
    // Fixes the size to the widest verdict in the current font and locale, and `text`.
    void FixSize(const QString& text);

    const ReadingRecord* record_;
};

} // namespace olvenor
