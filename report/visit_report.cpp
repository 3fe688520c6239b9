/*
 * Builds the report of a visit and writes it as CSV. BuildVisitReport joins what was seen of each
 * detector with the events the register holds for the time of the visit, compares the settings
 * read with the site's profile, and draws from this the flags and counts. RowVerdict and the
 * summary test those flags in the same order, so a row's verdict and the count it falls under
 * agree. VisitReportCsv and VisitReportName work from the finished report alone and do not go back
 * to the register.
 */
#include "report/visit_report.h"

#include "record/csv_line.h"
#include "register/detector_register.h"
#include "register/due_date.h"
#include "register/procedure_events.h"
#include "register/register_text.h"
#include "register/site_profile.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace olvenor {

namespace {

// Must match the start of the failure texts kept in VisitSighting::failures. If the wording
// changed on one side only, failed writes would be listed among the deviations instead of the
// written thresholds.
const QString kWriteFailure = QStringLiteral("запись порогов: ");
const QString kSensorBreak = QStringLiteral("Обрыв");

QString Time(const QDateTime& time)
{
    return time.toString(QStringLiteral("HH:mm:ss"));
}

QString Number(double value, const QLocale& locale)
{
    return ThresholdText(value, locale);
}

// With a decimal comma, a reading of 7.5 and the status НОРМА give "7,5 %НКПР, НОРМА". For a
// silent detector the same text is shown as its last answer, with the time, so that an old reading
// is not taken for a current one.
QString ReadingText(const VisitSighting& seen, const QLocale& locale)
{
    QStringList parts;
    if (seen.concentration)
        parts << Number(*seen.concentration, locale) + QStringLiteral(" %НКПР");
    if (!seen.status.isEmpty())
        parts << seen.status;
    const QString reading = parts.join(QStringLiteral(", "));
    // A detector that answers but has neither reading nor status still gets a text, so the cell is
    // not blank.
    if (seen.answering)
        return reading.isEmpty() ? QStringLiteral("отвечает") : reading;
    if (!seen.lastAnswer.isValid())
        return QStringLiteral("нет ответа");
    return QStringLiteral("нет ответа; последний ответ в %1: %2")
        .arg(Time(seen.lastAnswer), reading.isEmpty() ? QStringLiteral("—") : reading);
}

// The id must already be canonical, as only the event's id is translated here. An empty id means
// that the detector is not in the register.
bool AboutTheDetector(const RegisterEvent& event, const QString& id,
                      const QHash<QString, QString>& canonical, const VisitEntry& visit,
                      int address)
{
    // An event that names a detector is matched by id alone, so events of a detector replaced at
    // this address during the visit do not end up in the row of its successor.
    if (!event.detector.isEmpty())
        return !id.isEmpty() && canonical.value(event.detector, event.detector) == id;
    // Without a detector id the place decides, and both line and address must match, because an
    // address can repeat on another line.
    return event.line == visit.line && event.address == address;
}

QString DueText(const Due& due)
{
    if (!due.date)
        return DueStatusText(due.status);
    return QStringLiteral("%1 (%2)").arg(due.date->toString(QStringLiteral("dd.MM.yyyy")),
                                         DueStatusText(due.status));
}

// An unset pair of thresholds is left out, while a missing checksum is stated in words and a
// missing interval is shown as the default one.
QString ProfileText(const SiteProfile& profile, std::optional<int> months, const QLocale& locale)
{
    QStringList parts;
    if (profile.thresholds)
        parts << QStringLiteral("ПОРОГ1 %1, ПОРОГ2 %2 %НКПР")
                     .arg(Number(profile.thresholds->threshold1, locale),
                          Number(profile.thresholds->threshold2, locale));
    if (!profile.detectorThresholds.empty())
        parts
            << QStringLiteral("свои пороги у датчиков: %1").arg(profile.detectorThresholds.size());
    parts << (profile.checksum.isEmpty()
                  ? QStringLiteral("контрольная сумма ПО не утверждена")
                  : QStringLiteral("контрольная сумма ПО %1").arg(profile.checksum));
    parts << QStringLiteral("межкалибровочный интервал %1 мес.")
                 .arg(months.value_or(kDefaultIntervalMonths));
    return parts.join(QStringLiteral("; "));
}

// A text typed by people, in a field a spreadsheet might take for a formula ("=HYPERLINK(…)"),
// is written with an apostrophe before it: shown as text, never run.
QString SpreadsheetText(const QString& text)
{
    // Only the first character matters: "-5" becomes "'-5", while "A-5" stays as it is.
    static const QRegularExpression formula(QStringLiteral("^[=+\\-@\\t\\r]"));
    return formula.match(text).hasMatch() ? QLatin1Char('\'') + text : text;
}

} // namespace

// The order decides: a silent detector is reported as such even when it also has deviations. The
// last case is a detector that answered and showed no fault, but whose thresholds or checksum were
// not read.
QString RowVerdict(const VisitReportRow& row)
{
    if (!row.answering)
        return QStringLiteral("нет ответа");
    if (row.passed)
        return QStringLiteral("без замечаний");
    if (row.attention)
        return QStringLiteral("есть замечания");
    return QStringLiteral("не проверен");
}

VisitReport BuildVisitReport(DetectorRegister& reg, const VisitEntry& visit,
                             const std::vector<VisitSighting>& seen, const QDate& today,
                             const QLocale& locale)
{
    VisitReport report;
    report.start = visit.start;
    report.started = visit.started;
    report.ended = visit.ended;
    const std::optional<SiteEntry> site = reg.Site(visit.site);
    report.siteName = site ? Printable(site->name) : QString();
    if (const std::optional<LineEntry> line = reg.Line(visit.line))
        report.lineName = Printable(line->name);
    // Empty when the site is not found or has no interval of its own; ProfileText then shows the
    // default.
    const std::optional<int> months = site ? site->intervalMonths : std::nullopt;
    const SiteProfile profile = ReadSiteProfile(reg, visit.site).profile;
    report.profile = ProfileText(profile, months, locale);

    // Starting at the visit's beginning keeps older readings out, so a detector counts as checked
    // only if it was read during this visit.
    std::vector<RegisterEvent> events = reg.SiteEvents(visit.site, {}, visit.started);
    // An event at the very moment of the end is kept. While the visit is still open there is no
    // upper bound.
    if (visit.ended.isValid())
        std::erase_if(events, [&](const RegisterEvent& event) { return event.time > visit.ended; });
    const QHash<QString, QString> canonical = reg.CanonicalIds();

    // A copy is sorted, as the caller's list is constant. Sightings with equal addresses may come
    // out in either order.
    std::vector<VisitSighting> sorted = seen;
    std::sort(sorted.begin(), sorted.end(),
              [](const VisitSighting& a, const VisitSighting& b) { return a.address < b.address; });
    for (const VisitSighting& sighting : sorted) {
        VisitReportRow row;
        row.address = sighting.address;
        QString id = canonical.value(sighting.detector, sighting.detector);
        std::optional<DetectorState> state;
        if (!id.isEmpty())
            state = reg.Detector(id);
        // When the id is empty or unknown to the register, the detector is looked up by its place,
        // and the first one listed at that address is taken.
        if (!state) {
            const std::vector<DetectorState> there = reg.DetectorsAt(visit.line, sighting.address);
            if (!there.empty())
                state = there.front();
        }
        // From here on the id is the register's own, which AboutTheDetector and the profile's
        // pairs are matched against. It is empty if nothing was found, and then only events
        // without a detector id can match.
        id = state ? state->id : QString();
        row.tag = Printable(state ? state->tag : sighting.tag);
        row.location = state ? Printable(state->location) : QString();
        row.answering = sighting.answering;
        row.reading = ReadingText(sighting, locale);

        // Filled from the events in their order, so a later reading replaces an earlier one. With
        // a profile of 7, a reading of 9, then a write of 7 and a reading of 7, no deviation
        // remains.
        DetectorSettingsRead read;
        bool thresholdsRead = false;
        bool checksumRead = false;
        // Once set it stays set: a procedure that passes later does not clear an earlier failure.
        bool procedureFailed = false;
        for (const RegisterEvent& event : events) {
            if (!AboutTheDetector(event, id, canonical, visit, sighting.address))
                continue;
            const QJsonObject& data = event.data;
            switch (event.Kind()) {
            case EventKind::ThresholdsRead: {
                const std::optional<double> first = DataNumber(data, QStringLiteral("threshold1"));
                const std::optional<double> second = DataNumber(data, QStringLiteral("threshold2"));
                // A reading with only one of the two numbers is ignored, and a full pair read
                // before it stays in force.
                if (first && second) {
                    read.thresholds = ThresholdPair{*first, *second};
                    thresholdsRead = true;
                }
                break;
            }
            case EventKind::ChecksumRead:
                read.checksum = data.value(QStringLiteral("checksum")).toString();
                // Follows the newest event, so an empty checksum text leaves the detector
                // unchecked.
                checksumRead = !read.checksum.isEmpty();
                break;
            // A write is listed but does not count as a reading; the detector still needs a
            // ThresholdsRead event to be checked.
            case EventKind::ThresholdWritten:
                row.thresholdsWritten
                    << QStringLiteral("ПОРОГ%1 = %2 (%3)")
                           .arg(DataInteger(data, QStringLiteral("threshold")).value_or(0))
                           .arg(Number(DataNumber(data, QStringLiteral("value")).value_or(0),
                                       locale),
                                Time(event.time));
                break;
            case EventKind::ZeroCorrection:
            case EventKind::SpanCorrection:
                // A procedure's own corrections are told by its end.
                if (data.contains(QStringLiteral("procedure")))
                    break;
                row.procedures << QStringLiteral("%1 (%2)").arg(EventText(event, locale),
                                                                Time(event.time));
                // Empty entries keep verdicts and certificates in step with procedures, so the
                // same index means the same procedure in all three lists.
                row.verdicts << QString();
                row.certificates << QString();
                break;
            case EventKind::ProcedureEnded: {
                // Any kind other than calibration is titled as a function test.
                const bool calibration = data.value(QStringLiteral("procedure_kind")).toString() ==
                                         ProcedureKindName(ProcedureKind::Calibration);
                row.procedures << QStringLiteral("%1 (%2)").arg(
                    ProcedureTitle(calibration ? ProcedureKind::Calibration
                                               : ProcedureKind::FunctionTest),
                    Time(event.time));
                row.verdicts << Printable(data.value(QStringLiteral("verdict")).toString());
                row.certificates << Printable(data.value(QStringLiteral("certificate")).toString());
                // Failed or interrupted: never a pass.
                procedureFailed = procedureFailed || !data.value(QStringLiteral("passed")).toBool();
                break;
            }
            default:
                break;
            }
        }
        for (const Deviation& deviation : Deviations(profile, id, read, locale))
            row.deviations << DeviationText(deviation);
        if (sighting.status == kSensorBreak)
            row.deviations << QStringLiteral("обрыв датчика");
        // Kept apart from the deviations because a failed write goes into the list of written
        // thresholds, yet must still prevent a pass.
        bool failures = false;
        for (const QString& failure : sighting.failures) {
            failures = true;
            // "запись порогов: отказ датчика" is listed as "не записано: отказ датчика".
            if (failure.startsWith(kWriteFailure))
                row.thresholdsWritten
                    << QStringLiteral("не записано: ") + failure.mid(kWriteFailure.size());
            else
                row.deviations << failure;
        }
        // Has to be settled before the next step adds its "not checked" entry to the deviations;
        // otherwise a detector that was merely not read would count as one with faults.
        const bool found = !row.deviations.isEmpty() || failures || procedureFailed;
        // Both readings are required, even if the profile sets no thresholds or no checksum.
        if (!thresholdsRead || !checksumRead)
            row.deviations << QStringLiteral("не проверен по профилю");
        if (state) {
            const Due due = DueOf(*state, months, today);
            row.nextDue = DueText(due);
            row.overdue = due.Overdue();
        } else {
            row.nextDue = QStringLiteral("нет в реестре");
        }
        row.passed = row.answering && thresholdsRead && checksumRead && !found;
        row.attention = found;

        // A row falls into exactly one of four counts: not answering, passed, failed or unchecked.
        // These add up to the number seen, so a new outcome needs a count of its own and a
        // matching case in RowVerdict.
        ++report.summary.seen;
        if (!row.answering)
            ++report.summary.notAnswering;
        else if (row.passed)
            ++report.summary.passed;
        else if (found)
            ++report.summary.failed;
        else
            ++report.summary.unchecked;
        // Counted independently of the four outcomes: a detector that passed can be overdue as
        // well.
        if (row.overdue)
            ++report.summary.overdue;
        report.rows.push_back(std::move(row));
    }
    return report;
}

QByteArray VisitReportCsv(const VisitReport& report)
{
    const auto line = [](const QStringList& fields) { return CsvLine(fields, QLatin1Char(';')); };
    // The byte order mark lets spreadsheet programs recognise the text as UTF-8; without it
    // Cyrillic may be shown in a local code page.
    QByteArray csv = "\xEF\xBB\xBF";
    const auto add = [&](const QStringList& fields) { csv += line(fields).toUtf8() + "\r\n"; };
    add({QStringLiteral("Отчёт о визите"), SpreadsheetText(report.siteName),
         SpreadsheetText(report.lineName)});
    add({QStringLiteral("Заказчик"), SpreadsheetText(report.start.customer)});
    add({QStringLiteral("Техник"), SpreadsheetText(report.start.technician)});
    add({QStringLiteral("Дата"), report.start.date.toString(QStringLiteral("dd.MM.yyyy"))});
    add({QStringLiteral("Начат"), report.started.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))});
    // An open visit has no valid end time, and the cell is then empty.
    add({QStringLiteral("Завершён"), report.ended.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))});
    add({QStringLiteral("Профиль объекта"), report.profile});
    add({});
    // These eleven headings stand in the same order as the fields of each row below; a column has
    // to be added in both places.
    add({QStringLiteral("Адрес"), QStringLiteral("Тег"), QStringLiteral("Место установки"),
         QStringLiteral("Показание и статус"), QStringLiteral("Отклонения"),
         QStringLiteral("Записаны пороги"), QStringLiteral("Процедуры"),
         QStringLiteral("Заключения"), QStringLiteral("Номера свидетельств"),
         QStringLiteral("Следующая калибровка"), QStringLiteral("Итог")});
    // Empty verdicts still take their place when joined: a correction followed by a calibration
    // with the verdict "годен" gives "; годен".
    for (const VisitReportRow& row : report.rows)
        add({QString::number(row.address), SpreadsheetText(row.tag), SpreadsheetText(row.location),
             row.reading, row.deviations.join(QStringLiteral("; ")),
             row.thresholdsWritten.join(QStringLiteral("; ")),
             row.procedures.join(QStringLiteral("; ")), row.verdicts.join(QStringLiteral("; ")),
             row.certificates.join(QStringLiteral("; ")), row.nextDue, RowVerdict(row)});
    add({});
    const VisitReportSummary& summary = report.summary;
    add({QStringLiteral("Датчиков осмотрено"), QString::number(summary.seen)});
    add({QStringLiteral("Без замечаний"), QString::number(summary.passed)});
    add({QStringLiteral("С замечаниями"), QString::number(summary.failed)});
    add({QStringLiteral("Не отвечают"), QString::number(summary.notAnswering)});
    add({QStringLiteral("Не проверены по профилю"), QString::number(summary.unchecked)});
    add({QStringLiteral("Калибровка просрочена"), QString::number(summary.overdue)});
    return csv;
}

QString VisitReportName(const VisitReport& report)
{
    QString site = report.siteName;
    // Characters that Windows does not allow in file names, and control characters, become
    // underscores one for one: "Цех 1/2" turns into "Цех 1_2".
    site.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1F]")),
                 QStringLiteral("_"));
    QString name = QStringLiteral("визит-%1").arg(report.start.date.toString(Qt::ISODate));
    // A blank site name adds nothing, not even the hyphen. The cut at 80 keeps the whole name to
    // 101 characters at most: 16 for the prefix and date, a hyphen, the site and ".pdf".
    if (!site.trimmed().isEmpty())
        name += QLatin1Char('-') + site.trimmed().left(80);
    return name + QStringLiteral(".pdf");
}

} // namespace olvenor
