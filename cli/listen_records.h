#pragma once

#include "cli/records.h"
#include "engine/line_listener.h"

#include <QDateTime>

#include <string>

namespace olvenor::cli {

// What the listener told, as listen prints it: the time to the millisecond and the listener's
// words in text; in JSON and CSV also the outcome, what a reply of the command table says
// (numbers with "."), and the frames' bytes in hexadecimal.
class ListenRecords {
public:
    // textSeparator: the decimal separator the listener's words were written with.
    explicit ListenRecords(std::string textSeparator);

    // time: the moment of the record's first byte.
    Record Of(const HeardRecord& heard, const QDateTime& time) const;

private:
    std::string textSeparator_;
};

} // namespace olvenor::cli
