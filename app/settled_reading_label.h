#pragma once

#include <QLabel>

namespace olvenor {

class ReadingRecord;

// "Показание установилось", "Показание меняется: +0,35 за 20 с" or "Недостаточно данных": the
// record's settled-reading verdict, in the operator's decimal separator, kept current as
// readings come and time passes.
class SettledReadingLabel : public QLabel {
    Q_OBJECT
public:
    explicit SettledReadingLabel(const ReadingRecord& record, QWidget* parent = nullptr);

private:
    void Update();

    const ReadingRecord& record_;
};

} // namespace olvenor
