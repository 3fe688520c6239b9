#pragma once

#include "cli/records.h"
#include "engine/line_listener.h"

#include <QString>

#include <cstdint>
#include <string>

namespace olvenor::cli {

// What the listener told, as listen prints it: the time to the millisecond and the listener's
// words in text; in JSON and CSV also the outcome, what a reply of the command table says
// (numbers with "."), and the frames' bytes in hexadecimal.
class ListenRecords {
public:
    // Records for the format given (text: the words alone; JSON and CSV: the fields alone);
    // textSeparator: the decimal separator the listener's words were written with.
    ListenRecords(OutputFormat format, std::string textSeparator);

    // epochMs: the moment of the record's first byte, milliseconds since the epoch.
    Record Of(const HeardRecord& heard, qint64 epochMs);

private:
    // The moment's texts, local time: "2026-12-16 10:15:30.123" and RecordTime's.
    void Times(qint64 epochMs, QString& text, QString& recorded);
    QString Milliseconds(std::int64_t microseconds) const;

    OutputFormat format_;
    std::string textSeparator_;
    // Records come many a second: the second's texts are made once.
    qint64 second_ = -1;
    QString secondText_;   // "2026-12-16 10:15:30."
    QString secondPrefix_; // "2026-12-16T10:15:30."
    QString secondOffset_; // "+03:00"
};

} // namespace olvenor::cli
