#pragma once

#include "engine/replies.h"
#include "register/site_profile.h"

#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace olvenor {

// The addresses a round's work may go to: 1 to 247 each, never 0 (every detector would take a
// write there). Throws std::invalid_argument for any other, or for none.
void CheckRoundAddresses(const std::vector<int>& addresses);

// A checksum read, as the register writes it: "1A2B3C4D".
QString ChecksumHex(const ChecksumReading& checksum);

// The thresholds read; nothing when either value does not read.
std::optional<ThresholdPair> ThresholdsOf(const ThresholdsReading& reading);

// The lowest address from 1 to highest that is not taken; nothing when all are.
std::optional<int> NextFreeAddress(const std::set<int>& taken, int highest = 128);

} // namespace olvenor
