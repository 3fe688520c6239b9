#pragma once

#include "record/calibration_record.h"
#include "register/register_event.h"

#include <vector>

namespace olvenor {

// The events a calibration record of calibrations.csv becomes: its correction and, when the
// record has it, the reading after. Their ids come from the record's own id, so that taking the
// file over again, or on another machine, gives the same events. The file names no site: they
// are events without a site, to be assigned to one later.
std::vector<RegisterEvent> CalibrationEvents(const CalibrationRecord& record);

} // namespace olvenor
