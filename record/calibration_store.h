#pragma once

#include "record/calibration_record.h"
#include "record/line_log.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace olvenor {

// The calibration records of every run in <data>/calibrations.csv: comma-separated UTF-8 with a
// header line, numbers with a point, times as RecordTime writes them, one line per write and
// the last field a check of the line. The file is only ever appended to: a record is written
// when the detector acknowledges it and written again, whole, when its concentration after
// arrives; the later line of an id is the one that counts. A torn or damaged line is skipped
// and counted, never taken for a record and never lets the rest go.
class CalibrationStore {
public:
    explicit CalibrationStore(const QString& dataFolder, WriteCall write = {});

    QString Path() const { return path_; }

    // Appends the record as one line and makes it durable (fsync) before returning. Returns the
    // fault when it could not be written.
    std::optional<WriteFault> Append(const CalibrationRecord& record);

    struct Contents {
        QList<CalibrationRecord> records; // newest first
        int unreadable = 0;               // lines that hold no whole record
        QString error;                    // why the file could not be read; empty when it could
    };
    // Every readable record; a file that does not exist yet holds none.
    Contents Read() const;
    // The records a file's bytes hold, as Read reads them.
    static Contents Parse(const QByteArray& file);

private:
    QString path_;
    WriteCall write_;
};

// The error box's text for a calibration record that could not be written.
QString CalibrationFaultText(const WriteFault& fault);

// The records as CSV for a spreadsheet in `locale`: ";" between fields and a decimal comma where
// the locale writes decimals with a comma (else "," and a point), numbers in ASCII digits with a
// hyphen-minus, the checksum as 0x and its hexadecimal digits, a header line, CRLF line ends and
// a UTF-8 byte order mark so that spreadsheets take it as UTF-8.
QByteArray CalibrationExport(const QList<CalibrationRecord>& records, const QLocale& locale);

} // namespace olvenor
