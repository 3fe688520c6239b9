#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QLocale>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace olvenor {

class DetectorRegister;

// The two alarm thresholds, % НКПР.
struct ThresholdPair {
    double threshold1 = 0;
    double threshold2 = 0;
    friend bool operator==(const ThresholdPair&, const ThresholdPair&) = default;
};

// What every detector of a site should have: the alarm thresholds (one pair for the site, and a
// pair of its own for a detector that differs) and the firmware checksum approved for it. The
// calibration interval is the site's own (SiteIntervalSet), read with the site.
//
// A profile is set in full, as one event (SiteProfileSet): the newest one of a site is in force,
// so that two machines' registers combine as any other events do.
struct SiteProfile {
    std::optional<ThresholdPair> thresholds;
    std::map<QString, ThresholdPair> detectorThresholds; // by detector id
    QString checksum; // as the register writes a checksum read ("1A2B3C4D"); empty: none approved

    // The detector's own pair, else the site's; none when neither is set.
    std::optional<ThresholdPair> ThresholdsFor(const QString& detectorId) const;
    bool Empty() const { return !thresholds && detectorThresholds.empty() && checksum.isEmpty(); }
    friend bool operator==(const SiteProfile&, const SiteProfile&) = default;
};

// A checksum as typed ("1a 2b 3c 4d", "1A2B-3C4D") in the register's form ("1A2B3C4D"); empty
// when it is not eight hexadecimal digits.
QString NormalizedChecksum(const QString& typed);

// Why the pair cannot be a profile's (one sentence in Russian), or nothing: each threshold above
// 0 and at most 100 % НКПР, sent to the detector as it is (six digits), and ПОРОГ1 not above
// ПОРОГ2.
std::optional<QString> ThresholdPairFault(const ThresholdPair& pair);

// The profile as an event's data, and back; ProfileOf gives nothing for data that does not read
// as a profile, ProfileFault says why.
QJsonObject ProfileData(const SiteProfile& profile);
std::optional<SiteProfile> ProfileOf(const QJsonObject& data);
std::optional<QString> ProfileFault(const QJsonObject& data);

// The profile in force for a site: the newest that is not superseded, its detectors' ids taken
// to the detector each is one with (`canonical`, DetectorRegister::CanonicalIds). An empty
// profile when none was set; eventId is then empty.
struct SiteProfileEntry {
    SiteProfile profile;
    QString eventId;
    QDateTime set;
};
SiteProfileEntry ReadSiteProfile(DetectorRegister& reg, const QString& siteId);

// How a detector differs from its profile.
struct Deviation {
    enum class Kind { Threshold1, Threshold2, Checksum };
    Kind kind = Kind::Threshold1;
    QString expected; // in the words of the table: "7", "1A2B3C4D"
    QString found;
    friend bool operator==(const Deviation&, const Deviation&) = default;
};

// What was read of a detector: its thresholds and checksum (none: not read).
struct DetectorSettingsRead {
    std::optional<ThresholdPair> thresholds;
    QString checksum;
};

// Every deviation of what was read from what the profile asks of the detector. A threshold is
// compared as the detector holds it (six digits), so that 7 and 7,0000001 are alike. What the
// profile does not set, or what was not read, has no deviation.
std::vector<Deviation> Deviations(const SiteProfile& profile, const QString& detectorId,
                                  const DetectorSettingsRead& read, const QLocale& locale);

// "ПОРОГ1 9 вместо 7", "контрольная сумма 0BAD0BAD вместо 1A2B3C4D"
QString DeviationText(const Deviation& deviation);

// A threshold as the tables show it, with the locale's decimal separator.
QString ThresholdText(double value, const QLocale& locale);

} // namespace olvenor
