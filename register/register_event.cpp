/*
 * Builds the register's events and words them in Russian. One constant table ties each kind to its
 * stored name and its title, and the lookups in both directions go through it. New and superseding
 * events carry the kind as that name; EventText turns the name back into a kind, picks that kind's
 * fields out of the JSON data and appends them to the title. Data is read leniently: a field that
 * is missing or of the wrong type becomes "?", an empty text or a dropped part, so an odd entry
 * still gets its line.
 */
#include "register/register_event.h"

#include "record/record_time.h"
#include "register/cylinder.h"
#include "register/register_ids.h"
#include "register/register_text.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSysInfo>

#include <array>
#include <cmath>

namespace olvenor {

namespace {

// Both pointers refer to string literals, so rows can be copied freely. The name is read back as
// Latin-1 and must stay ASCII; the title is UTF-8.
struct KindRow {
    EventKind kind;
    const char* name;
    const char* title;
};

// The names are what register files hold: rename one and events already written under it read as
// Other. The Other row must stay last, because RowOf falls back to it. Raise the size with each
// new row: a size too large would compile and leave a zeroed row with null strings, which KindOf
// would then compare against.
constexpr std::array<KindRow, 25> kKinds{{
    {EventKind::SiteNamed, "site_named", "Объект"},
    {EventKind::LineNamed, "line_named", "Линия"},
    {EventKind::SiteIntervalSet, "site_interval_set", "Межкалибровочный интервал объекта"},
    {EventKind::DetectorAdded, "detector_added", "Датчик внесён в реестр"},
    {EventKind::DetectorDescribed, "detector_described", "Описание датчика"},
    {EventKind::DetectorsJoined, "detectors_joined", "Записи объединены"},
    {EventKind::AddressAssigned, "address_assigned", "Присвоен адрес"},
    {EventKind::ZeroCorrection, "zero_correction", "Корректировка нуля"},
    {EventKind::SpanCorrection, "span_correction", "Корректировка чувствительности"},
    {EventKind::CorrectionReading, "correction_reading", "Показание после корректировки"},
    {EventKind::ThresholdWritten, "threshold_written", "Записан порог"},
    {EventKind::ThresholdsRead, "thresholds_read", "Считаны пороги"},
    {EventKind::ChecksumRead, "checksum_read", "Считана контрольная сумма ПО"},
    {EventKind::Note, "note", "Заметка"},
    {EventKind::Retraction, "retraction", "Запись отозвана"},
    {EventKind::CylinderAdded, "cylinder_added", "Баллон внесён"},
    {EventKind::CylinderRetired, "cylinder_retired", "Баллон выведен"},
    {EventKind::SiteProfileSet, "site_profile_set", "Профиль объекта"},
    {EventKind::VisitStarted, "visit_started", "Начат визит"},
    {EventKind::VisitEnded, "visit_ended", "Визит завершён"},
    {EventKind::VisitReported, "visit_reported", "Отчёт о визите"},
    {EventKind::ProcedureStarted, "procedure_started", "Начата процедура"},
    {EventKind::ProcedureStep, "procedure_step", "Шаг процедуры"},
    {EventKind::ProcedureEnded, "procedure_ended", "Процедура завершена"},
    {EventKind::Other, "", "Событие"},
}};

// A kind without a row gets the last one, so the result is a valid reference whatever the value.
const KindRow& RowOf(EventKind kind)
{
    for (const KindRow& row : kKinds)
        if (row.kind == kind)
            return row;
    return kKinds.back();
}

// Works on a copy of the locale, since the group separator is switched off for these numbers
// alone. The shortest form gives just the digits needed to read the same double back, without an
// exponent: 42.8 becomes "42,8" in a Russian locale, and 1234.5 becomes "1234,5" with no gap after
// the 1.
QString Number(double value, const QLocale& locale)
{
    QLocale numbers = locale;
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    return numbers.toString(value, 'f', QLocale::FloatingPointShortest);
}

// The "?" keeps the sentence whole when the number is absent or was stored as text.
QString NumberOf(const QJsonObject& data, const QString& key, const QLocale& locale)
{
    const std::optional<double> value = DataNumber(data, key);
    return value ? Number(*value, locale) : QStringLiteral("?");
}

// A value that is not a JSON string, a number for one, comes out of toString() empty and so counts
// as missing.
QString TextOf(const QJsonObject& data, const QString& key)
{
    return Printable(data.value(key).toString());
}

// Lists only the fields that are present: a tag "A1" and 12 months give "тег A1, интервал 12
// мес.". With none of them the result is empty, and EventText then shows the bare title.
QString Description(const QJsonObject& data)
{
    QStringList parts;
    const auto add = [&](const char* key, const QString& label) {
        const QString text = TextOf(data, QString::fromLatin1(key));
        if (!text.isEmpty())
            parts << label + text;
    };
    add("tag", QStringLiteral("тег "));
    add("location", QStringLiteral("место "));
    add("serial", QStringLiteral("зав. № "));
    add("gas", QStringLiteral("газ "));
    // A missing or malformed date parses as invalid and is skipped, not shown.
    const QDate installed =
        QDate::fromString(data.value(QStringLiteral("installed")).toString(), Qt::ISODate);
    if (installed.isValid())
        parts << QStringLiteral("установлен ") + installed.toString(QStringLiteral("dd.MM.yyyy"));
    if (const std::optional<int> months = DataInteger(data, QStringLiteral("months")))
        parts << QStringLiteral("интервал %1 мес.").arg(*months);
    return parts.join(QStringLiteral(", "));
}

} // namespace

QString KindName(EventKind kind)
{
    return QString::fromLatin1(RowOf(kind).name);
}

// The match is exact and case-sensitive. Other's row is passed over, so that kind comes only from
// the fallback. An unknown name therefore can't be recovered from the kind; it survives in the
// event's own kind string.
EventKind KindOf(const QString& name)
{
    for (const KindRow& row : kKinds)
        if (row.kind != EventKind::Other && name == QLatin1String(row.name))
            return row.kind;
    return EventKind::Other;
}

QString KindTitle(EventKind kind)
{
    return QString::fromUtf8(RowOf(kind).title);
}

QString ThisMachine()
{
    return QSysInfo::machineHostName();
}

// The time is the caller's, not the clock's, and supersedes stays empty. The place is copied as
// given, with no check that its ids exist.
RegisterEvent MakeEvent(EventKind kind, const EventAuthor& author, const QDateTime& time,
                        const EventPlace& place, QJsonObject data)
{
    RegisterEvent event;
    event.id = NewRegisterId();
    event.kind = KindName(kind);
    event.time = time;
    event.site = place.site;
    event.line = place.line;
    event.detector = place.detector;
    event.address = place.address;
    event.port = place.port;
    event.device = place.device;
    event.author = author;
    event.data = std::move(data);
    return event;
}

// Kind, place and data are carried over, so the caller changes just the fields that were wrong.
// The link goes one step back: if B replaces A and C replaces B, C names B, and C's
// "superseded_at" overwrites the one copied from B. The original's data is untouched, as
// QJsonObject detaches on writing.
RegisterEvent Superseding(const RegisterEvent& wrong, const EventAuthor& author,
                          const QDateTime& time)
{
    RegisterEvent event = wrong;
    event.id = NewRegisterId();
    event.author = author;
    event.supersedes = wrong.id;
    event.data.insert(QStringLiteral("superseded_at"), RecordTime(time));
    return event;
}

// Numbers stored as strings are refused, not converted. An absent key gives an undefined value,
// which fails the same test.
std::optional<double> DataNumber(const QJsonObject& data, const QString& key)
{
    const QJsonValue value = data.value(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

std::optional<int> DataInteger(const QJsonObject& data, const QString& key)
{
    // The bound keeps the cast to int defined. 12.0 gives 12 and -3 gives -3, while 12.5 and 3e9
    // give nothing.
    const std::optional<double> value = DataNumber(data, key);
    if (!value || *value != std::floor(*value) || std::abs(*value) > 1e9)
        return std::nullopt;
    return int(*value);
}

QString EventText(const RegisterEvent& event, const QLocale& locale)
{
    const QJsonObject& data = event.data;
    const EventKind kind = event.Kind();
    // An unknown kind has no title of its own, so its stored name is quoted to tell such events
    // apart.
    QString text = kind == EventKind::Other ? QStringLiteral("Событие «%1» (записано более новой "
                                                             "версией программы)")
                                                  .arg(Printable(event.kind))
                                            : KindTitle(kind);
    QString detail;
    // There is no default branch, so a compiler that checks enum switches can point out a new kind
    // left unhandled here.
    switch (kind) {
    case EventKind::SiteNamed:
    case EventKind::LineNamed:
        detail = TextOf(data, QStringLiteral("name"));
        break;
    case EventKind::SiteIntervalSet:
        detail = QStringLiteral("%1 мес.").arg(NumberOf(data, QStringLiteral("months"), locale));
        break;
    case EventKind::DetectorAdded:
    case EventKind::DetectorDescribed:
        detail = Description(data);
        break;
    case EventKind::DetectorsJoined:
        detail = QStringLiteral("одна позиция на линии, записи другой машины");
        break;
    case EventKind::AddressAssigned: {
        const std::optional<int> from = DataInteger(data, QStringLiteral("from"));
        detail = QStringLiteral("%1 → %2").arg(from ? QString::number(*from)
                                                    : QStringLiteral("(прежний не известен)"),
                                               NumberOf(data, QStringLiteral("to"), locale));
        break;
    }
    case EventKind::ZeroCorrection:
    case EventKind::SpanCorrection: {
        // Only a % followed by a digit is a place marker for arg(), so "%НКПР" stays as it is.
        // With sent 42.8 and before 40.1 the detail reads "подано 42,8 %НКПР, было 40,1".
        detail =
            QStringLiteral("подано %1 %НКПР").arg(NumberOf(data, QStringLiteral("sent"), locale));
        // Tested first because NumberOf would print "?"; an unknown earlier reading is left out
        // instead.
        if (DataNumber(data, QStringLiteral("before")))
            detail +=
                QStringLiteral(", было %1").arg(NumberOf(data, QStringLiteral("before"), locale));
        if (const std::optional<Cylinder> cylinder =
                CylinderFromFields(data.value(QStringLiteral("cylinder")).toObject()))
            detail += QStringLiteral("; ПГС: ") + CylinderText(*cylinder, locale);
        // toBool() is false for a missing or non-boolean value, so the warning needs a stored
        // true.
        if (data.value(QStringLiteral("cylinder_expired")).toBool())
            detail += QStringLiteral("; СРОК ГОДНОСТИ БАЛЛОНА ИСТЁК");
        break;
    }
    case EventKind::CorrectionReading:
        detail = QStringLiteral("%1 %НКПР").arg(NumberOf(data, QStringLiteral("value"), locale));
        break;
    case EventKind::ThresholdWritten:
        detail = QStringLiteral("ПОРОГ%1 = %2")
                     .arg(NumberOf(data, QStringLiteral("threshold"), locale),
                          NumberOf(data, QStringLiteral("value"), locale));
        break;
    case EventKind::ThresholdsRead:
        detail = QStringLiteral("ПОРОГ1 = %1, ПОРОГ2 = %2")
                     .arg(NumberOf(data, QStringLiteral("threshold1"), locale),
                          NumberOf(data, QStringLiteral("threshold2"), locale));
        break;
    case EventKind::ChecksumRead:
        detail = TextOf(data, QStringLiteral("checksum"));
        if (data.value(QStringLiteral("changed")).toBool())
            detail += QStringLiteral(" (ИЗМЕНИЛАСЬ, была %1)")
                          .arg(TextOf(data, QStringLiteral("previous")));
        break;
    case EventKind::Note:
        detail = TextOf(data, QStringLiteral("text"));
        break;
    case EventKind::Retraction:
        detail = TextOf(data, QStringLiteral("reason"));
        break;
    case EventKind::CylinderAdded:
        if (const std::optional<Cylinder> cylinder = CylinderFromFields(data))
            detail = CylinderText(*cylinder, locale);
        break;
    case EventKind::SiteProfileSet: {
        QStringList parts;
        const QJsonObject pair = data.value(QStringLiteral("thresholds")).toObject();
        // Without a pair the part is dropped; a pair with one threshold missing shows "?" for that
        // one.
        if (!pair.isEmpty())
            parts << QStringLiteral("ПОРОГ1 = %1, ПОРОГ2 = %2")
                         .arg(NumberOf(pair, QStringLiteral("threshold1"), locale),
                              NumberOf(pair, QStringLiteral("threshold2"), locale));
        if (const qsizetype own = data.value(QStringLiteral("detectors")).toObject().size())
            parts << QStringLiteral("свои пороги у датчиков: %1").arg(own);
        // Presence decides here, not content, so a checksum stored as empty text is still listed.
        if (data.contains(QStringLiteral("checksum")))
            parts << QStringLiteral("ПО %1").arg(TextOf(data, QStringLiteral("checksum")));
        // A profile with no parts is said to be unset, which keeps it distinct from a bare title.
        detail = parts.isEmpty() ? QStringLiteral("не задан") : parts.join(QStringLiteral("; "));
        break;
    }
    case EventKind::VisitStarted: {
        const QDate date =
            QDate::fromString(data.value(QStringLiteral("date")).toString(), Qt::ISODate);
        // One arg() call with three strings fills the markers in a single pass, so a customer name
        // containing "%3" is not replaced by the technician.
        detail = QStringLiteral("%1, заказчик %2, техник %3")
                     .arg(date.toString(QStringLiteral("dd.MM.yyyy")),
                          TextOf(data, QStringLiteral("customer")),
                          TextOf(data, QStringLiteral("technician")));
        break;
    }
    case EventKind::VisitEnded:
        detail =
            QStringLiteral("датчиков: %1").arg(data.value(QStringLiteral("seen")).toArray().size());
        break;
    case EventKind::VisitReported:
        detail = TextOf(data, QStringLiteral("name"));
        break;
    case EventKind::ProcedureStarted:
        detail = TextOf(data, QStringLiteral("title")) + QStringLiteral(", протокол ") +
                 TextOf(data, QStringLiteral("certificate"));
        break;
    case EventKind::ProcedureStep:
    case EventKind::ProcedureEnded:
        detail = TextOf(data, QStringLiteral("text"));
        break;
    // These show the title alone; a retired cylinder's data holds just its id, which would tell a
    // reader little.
    case EventKind::CylinderRetired:
    case EventKind::Other:
        break;
    }
    if (!detail.isEmpty())
        text += QStringLiteral(": ") + detail;
    return text;
}

} // namespace olvenor
