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
class SettledReadingLabel : public QLabel {
    Q_OBJECT
public:
    explicit SettledReadingLabel(const ReadingRecord& record, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void Update();
    // Fixes the size to the widest verdict in the current font and locale, and `text`.
    void FixSize(const QString& text);

    const ReadingRecord& record_;
};

} // namespace olvenor
