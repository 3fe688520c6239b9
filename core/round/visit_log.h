#pragma once

#include "core/round/line_overview.h"
#include "register/site_visit.h"

#include <QString>

#include <map>
#include <vector>

namespace olvenor {

// What a visit sees of each detector while it runs, from whatever asks or hears them (the
// overview's round, the main window's poll, the check and the write): its last reading, whether
// it answered its last turn, and what failed. The visit's end keeps it in the register.
class VisitLog {
public:
    // Who the detector at the address is, when known.
    void Describe(int address, const QString& detectorId, const QString& tag);
    void Heard(const HeardReading& reading);
    // Its turn ended without an answer.
    void Silent(int address);
    // A failure of the visit's work with it ("запись порогов: ПОРОГ1: отказ датчика: …"); the
    // same text is kept once.
    void Failed(int address, const QString& failure);
    // A write that failed before is now done: its failure no longer stands.
    void Cleared(int address, const QString& prefix);

    std::vector<VisitSighting> Sightings() const;
    bool Empty() const { return seen_.empty(); }

private:
    VisitSighting& At(int address);
    std::map<int, VisitSighting> seen_;
};

} // namespace olvenor
