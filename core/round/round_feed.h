#pragma once

namespace olvenor {

class LineOverview;
class RoundPoller;

// Feeds the overview from the tool's own round: each reading the poller takes, and each
// detector's turn that ended without one (flagged at once).
void FeedFromRound(RoundPoller& poller, LineOverview& overview);

} // namespace olvenor
