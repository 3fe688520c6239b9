#pragma once

#include "engine/line_listener.h"

#include <QString>

#include <vector>

namespace olvenor {

class DetectorReadings;

// Keeps the concentration records from what a listener heard of another master's exchanges on
// the line, each in the record of the detector asked (line, the address asked), as the tool's own
// poll would (ReadingFeed): a data reply's concentration, a data request without a good reply as
// a gap, a status reply's status, the thresholds read. Nothing else: no report is made of
// anything heard, so nothing heard reaches the service record's calibration or register events.
void FeedHeard(const std::vector<HeardRecord>& records, DetectorReadings& readings,
               const QString& line);

} // namespace olvenor
