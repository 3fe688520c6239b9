/*
 * Builds the rows of a detector list: each detector with its site and line names, its calibration
 * due state and the flags that call for attention. The overload taking a register gathers the data
 * and passes it to the other, which works on plain lists. Flags are kept in the row as values, and
 * FlagText and FlagName turn them into words. CalibrationResult words the last calibration
 * separately, from the detector's state alone.
 */
#include "register/detector_overview.h"

#include "register/register_ids.h"

#include <QHash>

namespace olvenor {

QString FlagText(DetectorFlag flag)
{
    switch (flag) {
    case DetectorFlag::Overdue:
        return QStringLiteral("просрочен");
    case DetectorFlag::NeverCalibrated:
        return QStringLiteral("нет калибровки");
    case DetectorFlag::DueSoon:
        return QStringLiteral("скоро калибровка");
    case DetectorFlag::ChecksumChanged:
        return QStringLiteral("ПО изменилось");
    case DetectorFlag::TagRepeated:
        return QStringLiteral("тег повторяется");
    case DetectorFlag::AddressShared:
        return QStringLiteral("два датчика на адресе");
    case DetectorFlag::NoTag:
        break;
    }
    return QStringLiteral("без тега");
}

// Fixed Latin names beside FlagText's Russian ones. A new flag needs a case in both functions, or
// it comes out as the missing tag.
QString FlagName(DetectorFlag flag)
{
    switch (flag) {
    case DetectorFlag::Overdue:
        return QStringLiteral("overdue");
    case DetectorFlag::NeverCalibrated:
        return QStringLiteral("never_calibrated");
    case DetectorFlag::DueSoon:
        return QStringLiteral("due_soon");
    case DetectorFlag::ChecksumChanged:
        return QStringLiteral("checksum_changed");
    case DetectorFlag::TagRepeated:
        return QStringLiteral("tag_repeated");
    case DetectorFlag::AddressShared:
        return QStringLiteral("address_shared");
    case DetectorFlag::NoTag:
        break;
    }
    return QStringLiteral("no_tag");
}

bool DetectorRow::Has(DetectorFlag flag) const
{
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Works in two passes: the first counts tags and addresses over the whole list, the second builds
// the rows. They cannot be merged, because the first of two detectors sharing a tag would be
// handled before the second was counted. The list is taken by value so that its states can be
// moved into the rows.
std::vector<DetectorRow> DetectorRows(std::vector<DetectorState> detectors,
                                      const std::vector<SiteEntry>& sites,
                                      const std::vector<LineEntry>& lines, const QDate& today,
                                      int warningDays)
{
    // The pointers lead into the caller's sites, which stay unchanged for the length of this call.
    QHash<QString, const SiteEntry*> siteOf;
    for (const SiteEntry& site : sites)
        siteOf.insert(site.id, &site);
    QHash<QString, QString> lineName;
    for (const LineEntry& line : lines)
        lineName.insert(line.id, line.name);
    // How many detectors of a site share a tag, and of a line an address.
    QHash<QString, int> tags;
    QHash<QString, int> places;
    // The site is part of the key, so one tag used on two sites is no repeat.
    const auto tagKey = [](const DetectorState& detector) {
        return detector.site + QLatin1Char('/') + NameKey(detector.tag);
    };
    // The -1 does not reach the counts: both uses check first that the detector has an address.
    const auto placeKey = [](const DetectorState& detector) {
        return detector.line + QLatin1Char('/') + QString::number(detector.address.value_or(-1));
    };
    for (const DetectorState& detector : detectors) {
        // Detectors without a tag stay out of the count; they get NoTag below and not TagRepeated.
        if (!detector.tag.isEmpty())
            ++tags[tagKey(detector)];
        if (detector.address)
            ++places[placeKey(detector)];
    }
    std::vector<DetectorRow> rows;
    rows.reserve(detectors.size());
    for (DetectorState& detector : detectors) {
        DetectorRow row;
        // An unknown site id gives a null pointer, and the row then has an empty site name and no
        // interval from the site.
        const SiteEntry* site = siteOf.value(detector.site);
        row.siteName = site ? site->name : QString();
        row.lineName = lineName.value(detector.line);
        row.due = DueOf(detector, site ? site->intervalMonths : std::nullopt, today, warningDays);
        // The due status adds at most one flag, and it comes first in the row's list.
        switch (row.due.status) {
        case DueStatus::Overdue:
            row.flags.push_back(DetectorFlag::Overdue);
            break;
        case DueStatus::Unknown:
            row.flags.push_back(DetectorFlag::NeverCalibrated);
            break;
        case DueStatus::DueSoon:
            row.flags.push_back(DetectorFlag::DueSoon);
            break;
        case DueStatus::Current:
            break;
        }
        if (detector.checksumChanged)
            row.flags.push_back(DetectorFlag::ChecksumChanged);
        if (detector.tag.isEmpty())
            row.flags.push_back(DetectorFlag::NoTag);
        else if (tags.value(tagKey(detector)) > 1)
            row.flags.push_back(DetectorFlag::TagRepeated);
        // Two detectors at address 5 of one line bring the count to 2, and both rows get the flag.
        if (detector.address && places.value(placeKey(detector)) > 1)
            row.flags.push_back(DetectorFlag::AddressShared);
        // Moved last, since the keys and flags above still read the detector.
        row.detector = std::move(detector);
        rows.push_back(std::move(row));
    }
    return rows;
}

// An empty siteId takes the lines of all sites. Shared tags and addresses are counted just among
// the detectors the register returns for siteId, not across the rest.
std::vector<DetectorRow> DetectorRows(DetectorRegister& reg, const QString& siteId,
                                      const QDate& today, int warningDays)
{
    std::vector<DetectorState> detectors = reg.Detectors(siteId);
    const std::vector<SiteEntry> sites = reg.Sites();
    std::vector<LineEntry> lines;
    for (const SiteEntry& site : sites)
        if (siteId.isEmpty() || site.id == siteId)
            for (LineEntry& line : reg.Lines(site.id))
                lines.push_back(std::move(line));
    return DetectorRows(std::move(detectors), sites, lines, today, warningDays);
}

QString CalibrationResult(const DetectorState& detector, const QLocale& locale)
{
    if (!detector.lastCalibration.isValid())
        return {};
    // A recorded verdict takes precedence over the numbers, which are worded only when there is
    // none.
    if (!detector.lastCalibrationVerdict.isEmpty())
        return detector.lastCalibrationVerdict;
    QLocale numbers = locale;
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    const auto number = [&](double value) {
        return numbers.toString(value, 'f', QLocale::FloatingPointShortest);
    };
    const EventKind kind = KindOf(detector.lastCalibrationKind);
    QString text = kind == EventKind::ZeroCorrection ? QStringLiteral("ноль")
                   : kind == EventKind::SpanCorrection ? QStringLiteral("чувствительность")
                                                       : KindTitle(kind);
    // Either number may be absent: a span correction with 50 sent and 49 read after gives
    // "чувствительность 50 → 49", and without the reading just "чувствительность 50".
    if (detector.lastCalibrationSent)
        text += QLatin1Char(' ') + number(*detector.lastCalibrationSent);
    if (detector.lastCalibrationAfter)
        text += QStringLiteral(" → ") + number(*detector.lastCalibrationAfter);
    return text;
}

} // namespace olvenor
