#pragma once

#include "readings/settling.h"

namespace olvenor {

// The rule a calibration or a function test is judged by, printed on every certificate. The
// defaults are common practice for fixed combustible-gas detectors.
struct DecisionRule {
    double zeroTolerance = 1.0;        // as-left zero within ± this, % НКПР
    double spanTolerancePercent = 5.0; // as-left span within ± this % of the gas
    double asFoundLimitPercent = 10.0; // as-found beyond: "требовалась корректировка"
    double sensitivityChangeLimitPercent = 50.0; // a span needing more: the detector needs service
    double t90LimitSeconds = 30.0;
    double alarmTimeLimitSeconds = 45.0;        // function test: each alarm due trips within this
    double functionTestTolerancePercent = 10.0; // function test: the reading within ± this % of gas
    bool alwaysCorrectZero = false; // zero corrected even when found within its tolerance
    // A reading counts as settled by this rule (its window is the procedure's own).
    SettlingRule settling{20.0, 0.005, 0.1, 5.0};
    // A step whose reading has not settled (or not come back to zero) within this fails.
    double stepLimitSeconds = 300.0;
    // No reading for this long: the detector is taken as silent and the procedure interrupted.
    double silenceLimitSeconds = 5.0;

    friend bool operator==(const DecisionRule&, const DecisionRule&) = default;
};

// Why a rule cannot be used (Russian), or empty: every limit positive and finite, tolerances
// below 100 %.
std::string RuleFault(const DecisionRule& rule);

} // namespace olvenor
