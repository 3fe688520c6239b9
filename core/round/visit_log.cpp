/*
 * Gathers what is known of detectors in a map keyed by address. The reporting calls go through At,
 * which makes an entry at the first mention, even if that is a silence. Later calls update the
 * same entry, and Sightings copies the entries out in ascending address order.
 */
#include "core/round/visit_log.h"

#include "engine/status_words.h"

namespace olvenor {

VisitSighting& VisitLog::At(int address)
{
    VisitSighting& seen = seen_[address];
    seen.address = address;
    return seen;
}

void VisitLog::Describe(int address, const QString& detectorId, const QString& tag)
{
    VisitSighting& seen = At(address);
    seen.detector = detectorId;
    seen.tag = tag;
}

void VisitLog::Heard(const HeardReading& reading)
{
    VisitSighting& seen = At(reading.address);
    // A reading without a concentration keeps the earlier one, so an entry may join a
    // concentration and a status from different readings.
    if (reading.concentration)
        seen.concentration = reading.concentration;
    if (reading.status) {
        const std::string_view word = StatusWord(reading.status->kind);
        seen.status = QString::fromUtf8(word.data(), qsizetype(word.size()));
    }
    seen.answering = true;
    seen.lastAnswer = reading.time;
}

void VisitLog::Silent(int address)
{
    At(address).answering = false;
}

void VisitLog::Failed(int address, const QString& failure)
{
    VisitSighting& seen = At(address);
    if (!seen.failures.contains(failure))
        seen.failures << failure;
}

void VisitLog::Cleared(int address, const QString& prefix)
{
    // Looked up with find rather than At, so clearing an address not yet mentioned adds no empty
    // sighting.
    const auto it = seen_.find(address);
    if (it == seen_.end())
        return;
    QStringList& failures = it->second.failures;
    failures.erase(
        std::remove_if(failures.begin(), failures.end(),
                       [&](const QString& failure) { return failure.startsWith(prefix); }),
        failures.end());
}

std::vector<VisitSighting> VisitLog::Sightings() const
{
    std::vector<VisitSighting> sightings;
    for (const auto& [address, seen] : seen_)
        sightings.push_back(seen);
    return sightings;
}

} // namespace olvenor
