#pragma once

#include "engine/line_listener.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <vector>

namespace olvenor {

class LineOverview;

// Feeds the overview from a line another master drives, as a listener heard it: what each
// detector answered the master (its reading, its status), and each request of the master's that
// it did not answer, or whose answer did not read, flagged at once as a turn of the tool's own
// would be. Requests the tool knows nothing of, and frames of no exchange, change nothing.
// wallTime: the wall time of a moment of the line's clock (line_clock.h).
void FeedFromListening(const std::vector<HeardRecord>& records, LineOverview& overview,
                       const std::function<QDateTime(std::int64_t microseconds)>& wallTime);

} // namespace olvenor
