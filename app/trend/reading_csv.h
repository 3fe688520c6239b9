#pragma once

#include "readings/reading_store.h"

#include <QLocale>
#include <QObject>
#include <QSaveFile>
#include <QString>

namespace olvenor {

// How the readings are written for a spreadsheet: where the locale's decimal separator is a
// comma, fields are separated by ';' and numbers use ','; otherwise ',' and '.'.
struct CsvFormat {
    QChar fieldSeparator = u',';
    QChar decimalSeparator = u'.';

    static CsvFormat ForLocale(const QLocale& locale);
};

// The status as the status label words it; empty while unknown.
QString StatusName(ReadingStatus status);

// "Время;Концентрация, %НКПР;Статус"
QString CsvHeader(const CsvFormat& format);

// One line, without its end: the local time to the millisecond with its UTC offset (ISO 8601, so
// a time in the hour repeated when clocks go back is still told apart), the value in the fewest
// digits that read back to the same number (empty for a gap), and the status ("Нет данных" for a
// gap).
QString CsvRow(const Reading& reading, const CsvFormat& format);

// Writes the readings present when Start is called to a file, a slice at a time from the event
// loop, so that the window and the exchange go on while a week of readings is written. The file
// appears whole or not at all (QSaveFile). The store must outlive the export; readings added
// meanwhile are not part of it.
class ReadingCsvExport : public QObject {
    Q_OBJECT
public:
    ReadingCsvExport(const ReadingStore& store, const QString& path, const CsvFormat& format,
                     QObject* parent = nullptr);

    void Start();
    bool Running() const { return running_; }

signals:
    void progress(int percent);
    // Empty when written; else what went wrong, for the operator.
    void finished(const QString& error);

private:
    void WriteSlice();
    void Finish(const QString& error);
    QString Failure() const;

    const ReadingStore& store_;
    QSaveFile file_;
    CsvFormat format_;
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    bool running_ = false;
};

} // namespace olvenor
