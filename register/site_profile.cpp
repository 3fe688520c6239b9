/*
 * Checks, stores and compares the settings that a site's detectors should have. ProfileData turns
 * a profile into event data, and ProfileOf reads it back only after ProfileFault has found nothing
 * wrong, so the form of stored data is judged in one place. ReadSiteProfile walks the site's
 * events back to the newest readable profile and moves its detector ids to their canonical form.
 * Deviations then sets that profile against what was read, with thresholds compared and shown
 * after a round trip through the detector's BCD form.
 */
#include "register/site_profile.h"

#include "protocol/bcd_value.h"
#include "protocol/value_text.h"
#include "register/detector_register.h"
#include "register/register_event.h"

#include <QRegularExpression>

#include <cmath>
#include <exception>

namespace olvenor {

namespace {

constexpr double kHighestThreshold = 100.0;

// The value as the detector would hold it, or nothing when it cannot be sent.
std::optional<double> AsHeld(double value)
{
    // Either conversion may throw; the caller then gets an empty result instead of an exception,
    // and Alike and ThresholdFault treat it as a failed match.
    try {
        return BcdToFloat(FloatToBcd(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A value that cannot be encoded is alike to nothing, not even to itself. The tolerance only
// absorbs the rounding of doubles: it is 1e-9 up to a held value of 1 and grows with it, so at 50
// it is 5e-8.
bool Alike(double a, double b)
{
    const std::optional<double> heldA = AsHeld(a);
    const std::optional<double> heldB = AsHeld(b);
    return heldA && heldB && std::abs(*heldA - *heldB) <= 1e-9 * std::max(1.0, std::abs(*heldA));
}

std::optional<QString> ThresholdFault(double value, int which)
{
    const QString name = QStringLiteral("ПОРОГ%1").arg(which);
    // The finiteness test is needed because NaN answers false to both comparisons and would
    // otherwise pass as a threshold.
    if (!std::isfinite(value) || value <= 0 || value > kHighestThreshold)
        return QStringLiteral("%1 — число больше 0 и не больше 100 %НКПР").arg(name);
    const std::optional<double> held = AsHeld(value);
    // The value must come back from the BCD form unchanged. 7.1234567 cut to six digits is off by
    // at least 3.3e-6, far above the tolerance of about 7.1e-9, so it is refused rather than sent
    // rounded.
    if (!held || std::abs(*held - value) > 1e-9 * std::max(1.0, value))
        return QStringLiteral("%1 не передаётся датчику точно: не больше шести значащих цифр")
            .arg(name);
    return std::nullopt;
}

QJsonObject PairData(const ThresholdPair& pair)
{
    return {{QStringLiteral("threshold1"), pair.threshold1},
            {QStringLiteral("threshold2"), pair.threshold2}};
}

// Checks the form only: half a pair is no pair, and a missing key reads like a wrong type. Ranges
// and order are left to ThresholdPairFault.
std::optional<ThresholdPair> PairOf(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<double> first = DataNumber(object, QStringLiteral("threshold1"));
    const std::optional<double> second = DataNumber(object, QStringLiteral("threshold2"));
    if (!first || !second)
        return std::nullopt;
    return ThresholdPair{*first, *second};
}

} // namespace

std::optional<ThresholdPair> SiteProfile::ThresholdsFor(const QString& detectorId) const
{
    // A detector's own pair replaces the site's pair whole. The key is matched exactly, so the id
    // passed in has to be in the same canonical form as the map's keys.
    if (const auto own = detectorThresholds.find(detectorId); own != detectorThresholds.end())
        return own->second;
    return thresholds;
}

QString NormalizedChecksum(const QString& typed)
{
    QString digits = typed;
    digits.remove(QRegularExpression(QStringLiteral("[\\s:-]")));
    digits = digits.toUpper();
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]{8}$"));
    // Seven or nine digits give an empty string; nothing is padded or cut to fit.
    return hex.match(digits).hasMatch() ? digits : QString();
}

std::optional<QString> ThresholdPairFault(const ThresholdPair& pair)
{
    if (std::optional<QString> fault = ThresholdFault(pair.threshold1, 1))
        return fault;
    if (std::optional<QString> fault = ThresholdFault(pair.threshold2, 2))
        return fault;
    // Equal thresholds are allowed. The checks above have already refused NaN, so this comparison
    // can be relied on.
    if (pair.threshold1 > pair.threshold2)
        return QStringLiteral("ПОРОГ1 не может быть выше ПОРОГ2");
    return std::nullopt;
}

// Parts that are not set leave no key at all, which ProfileFault accepts. An empty profile thus
// becomes an empty object that reads back as a valid profile, and so takes the place of an older
// one in ReadSiteProfile.
QJsonObject ProfileData(const SiteProfile& profile)
{
    QJsonObject data;
    if (profile.thresholds)
        data.insert(QStringLiteral("thresholds"), PairData(*profile.thresholds));
    QJsonObject own;
    for (const auto& [detector, pair] : profile.detectorThresholds)
        own.insert(detector, PairData(pair));
    if (!own.isEmpty())
        data.insert(QStringLiteral("detectors"), own);
    if (!profile.checksum.isEmpty())
        data.insert(QStringLiteral("checksum"), profile.checksum);
    return data;
}

std::optional<QString> ProfileFault(const QJsonObject& data)
{
    // An absent key means that the site has no pair, but a key that is present with null or a
    // broken pair is a fault.
    if (data.contains(QStringLiteral("thresholds"))) {
        const std::optional<ThresholdPair> pair = PairOf(data.value(QStringLiteral("thresholds")));
        if (!pair)
            return QStringLiteral("пороги объекта не читаются");
        if (std::optional<QString> fault = ThresholdPairFault(*pair))
            return QStringLiteral("Пороги объекта: %1").arg(*fault);
    }
    const QJsonValue own = data.value(QStringLiteral("detectors"));
    if (!own.isUndefined() && !own.isObject())
        return QStringLiteral("пороги датчиков не читаются");
    // When the key is absent this is an empty object and the loop does not run.
    const QJsonObject detectors = own.toObject();
    for (auto it = detectors.begin(); it != detectors.end(); ++it) {
        const std::optional<ThresholdPair> pair = PairOf(it.value());
        if (!pair)
            return QStringLiteral("пороги датчика не читаются");
        if (std::optional<QString> fault = ThresholdPairFault(*pair))
            return QStringLiteral("Пороги датчика: %1").arg(*fault);
    }
    const QJsonValue checksum = data.value(QStringLiteral("checksum"));
    // The stored text must already be in normal form: "1a2b3c4d" is refused because it normalizes
    // to "1A2B3C4D". Deviations depends on this, as it normalizes only the checksum that was read.
    if (!checksum.isUndefined() &&
        (!checksum.isString() || NormalizedChecksum(checksum.toString()) != checksum.toString()))
        return QStringLiteral("Утверждённая контрольная сумма ПО — восемь шестнадцатеричных цифр");
    return std::nullopt;
}

std::optional<SiteProfile> ProfileOf(const QJsonObject& data)
{
    // This check has to come first: the loop below dereferences PairOf without testing it, which
    // holds only because ProfileFault has parsed each of the same pairs.
    if (ProfileFault(data))
        return std::nullopt;
    SiteProfile profile;
    profile.thresholds = PairOf(data.value(QStringLiteral("thresholds")));
    const QJsonObject detectors = data.value(QStringLiteral("detectors")).toObject();
    for (auto it = detectors.begin(); it != detectors.end(); ++it)
        profile.detectorThresholds.emplace(it.key(), *PairOf(it.value()));
    profile.checksum = data.value(QStringLiteral("checksum")).toString();
    return profile;
}

SiteProfileEntry ReadSiteProfile(DetectorRegister& reg, const QString& siteId)
{
    // Stays as it is, with an empty id and an empty profile, when no event of the site can be read
    // as a profile.
    SiteProfileEntry entry;
    const std::vector<RegisterEvent> events =
        reg.SiteEvents(siteId, {KindName(EventKind::SiteProfileSet)});
    // The newest that reads; one a newer version wrote in a form this one does not read is
    // passed over for the one before it.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        std::optional<SiteProfile> profile = ProfileOf(it->data);
        if (!profile)
            continue;
        entry.eventId = it->id;
        entry.set = it->time;
        entry.profile = std::move(*profile);
        break;
    }
    // Without pairs of their own there are no ids to translate, so the register is not asked for
    // them.
    if (entry.profile.detectorThresholds.empty())
        return entry;
    const QHash<QString, QString> canonical = reg.CanonicalIds();
    std::map<QString, ThresholdPair> own;
    // An id that the table lacks stands for itself. If two ids lead to one detector, the pair of
    // the id later in the map's order remains.
    for (const auto& [detector, pair] : entry.profile.detectorThresholds)
        own[canonical.value(detector, detector)] = pair;
    entry.profile.detectorThresholds = std::move(own);
    return entry;
}

// A value that cannot be encoded is shown as it was given, so the function has a text for readings
// as well as for thresholds.
QString ThresholdText(double value, const QLocale& locale)
{
    // The window's form of a value the detector holds (15 digits: 7, not 7,000000000000001).
    return QString::fromStdString(
        ValueToText(AsHeld(value).value_or(value), locale.decimalPoint().toStdString()));
}

std::vector<Deviation> Deviations(const SiteProfile& profile, const QString& detectorId,
                                  const DetectorSettingsRead& read, const QLocale& locale)
{
    std::vector<Deviation> deviations;
    const std::optional<ThresholdPair> expected = profile.ThresholdsFor(detectorId);
    if (expected && read.thresholds) {
        // A threshold on either side that cannot be encoded counts as a deviation, since Alike is
        // false for it.
        if (!Alike(expected->threshold1, read.thresholds->threshold1))
            deviations.push_back({Deviation::Kind::Threshold1,
                                  ThresholdText(expected->threshold1, locale),
                                  ThresholdText(read.thresholds->threshold1, locale)});
        if (!Alike(expected->threshold2, read.thresholds->threshold2))
            deviations.push_back({Deviation::Kind::Threshold2,
                                  ThresholdText(expected->threshold2, locale),
                                  ThresholdText(read.thresholds->threshold2, locale)});
    }
    // A checksum read that is not eight hexadecimal digits normalizes to an empty string and so
    // differs from the approved one. The deviation keeps the text as it was read.
    if (!profile.checksum.isEmpty() && !read.checksum.isEmpty() &&
        NormalizedChecksum(read.checksum) != profile.checksum)
        deviations.push_back({Deviation::Kind::Checksum, profile.checksum, read.checksum});
    return deviations;
}

QString DeviationText(const Deviation& deviation)
{
    QString what;
    switch (deviation.kind) {
    case Deviation::Kind::Threshold1:
        what = QStringLiteral("ПОРОГ1");
        break;
    case Deviation::Kind::Threshold2:
        what = QStringLiteral("ПОРОГ2");
        break;
    case Deviation::Kind::Checksum:
        what = QStringLiteral("контрольная сумма ПО");
        break;
    }
    // The three texts go in with one call, so a percent sign inside one of them is not taken for a
    // placeholder. What was found comes before what was expected.
    return QStringLiteral("%1 %2 вместо %3").arg(what, deviation.found, deviation.expected);
}

} // namespace olvenor
