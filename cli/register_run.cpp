/*
 * Runs the register commands of olvenor-cli and turns their outcome into an exit status.
 * RunRegisterCommand opens the register through OpenCliRegister, finishes an import at once, and
 * for the other commands resolves the site and line options to ids before reading. Rows or events
 * are then narrowed to that scope, turned into records by RegisterRecords and written to the
 * output, while failures go to the error stream. Reads report trouble through the register's
 * ReadFault, so it has to be asked after reading and before a result is taken as complete.
 */
#include "cli/register_run.h"

#include "cli/register_records.h"
#include "olvenor_version.h"
#include "record/data_folder.h"
#include "register/detector_overview.h"
#include "register/register_ids.h"
#include "register/register_import.h"
#include "register/register_schema.h"
#include "register/register_text.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace olvenor::cli {

namespace {

// The size passed on is that of the encoded bytes, not of the text: a Cyrillic letter takes two
// bytes in UTF-8.
void Complain(std::FILE* errors, const QString& message)
{
    const QByteArray bytes = QStringLiteral("olvenor-cli: %1\n").arg(message).toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), errors);
}

// The site and line the options name, as the register knows them; empty ids when none is given.
struct Scope {
    QString site;
    // Set only together with a site; empty while a site is given means the whole site.
    QString line;
};

// Nothing returned means a name was not found and the complaint is already made; a Scope with
// empty ids is a valid answer. The line option is looked at only after the site is found, because
// a line's id is built from its site's id.
std::optional<Scope> ScopeOf(DetectorRegister& reg, const CliOptions& options, std::FILE* errors)
{
    Scope scope;
    if (options.site.isEmpty())
        return scope;
    scope.site = SiteId(options.site);
    if (!reg.Site(scope.site)) {
        QStringList known;
        for (const SiteEntry& site : reg.Sites())
            known << QStringLiteral("«%1»").arg(Printable(site.name));
        // The names that do exist are listed so that a mistyped one can be corrected; with none,
        // the tail of the message is dropped.
        Complain(errors, QStringLiteral("объекта «%1» нет в реестре%2")
                             .arg(Printable(options.site),
                                  known.isEmpty() ? QString()
                                                  : QStringLiteral("; есть: ") +
                                                        known.join(QStringLiteral(", "))));
        return std::nullopt;
    }
    if (options.siteLine.isEmpty())
        return scope;
    scope.line = LineId(scope.site, options.siteLine);
    if (!reg.Line(scope.line)) {
        QStringList known;
        for (const LineEntry& line : reg.Lines(scope.site))
            known << QStringLiteral("«%1»").arg(Printable(line.name));
        Complain(errors, QStringLiteral("у объекта «%1» нет линии «%2»%3")
                             .arg(Printable(options.site), Printable(options.siteLine),
                                  known.isEmpty() ? QString()
                                                  : QStringLiteral("; есть: ") +
                                                        known.join(QStringLiteral(", "))));
        return std::nullopt;
    }
    return scope;
}

// DetectorRows takes the site; the line is filtered here. An empty result does not tell a read
// that failed from a scope without detectors, so callers check ReadFault afterwards.
std::vector<DetectorRow> RowsIn(DetectorRegister& reg, const Scope& scope, const QDate& today)
{
    std::vector<DetectorRow> rows = DetectorRows(reg, scope.site, today);
    if (!scope.line.isEmpty())
        rows.erase(
            std::remove_if(rows.begin(), rows.end(),
                           [&](const DetectorRow& row) { return row.detector.line != scope.line; }),
            rows.end());
    return rows;
}

RegisterNames NamesOf(DetectorRegister& reg)
{
    RegisterNames names;
    for (const SiteEntry& site : reg.Sites()) {
        names.sites.insert(site.id, site.name);
        for (const LineEntry& line : reg.Lines(site.id))
            names.lines.insert(line.id, line.name);
    }
    // Tags by the detectors' own ids, needed only to look up the tag for each id in the canonical
    // map below.
    QHash<QString, QString> tags;
    for (const DetectorState& detector : reg.Detectors())
        tags.insert(detector.id, detector.tag);
    const QHash<QString, QString> canonical = reg.CanonicalIds();
    // Every id gets the tag of the detector it now stands for: if B was joined into A, the map
    // leads B to A and events recorded under B print A's tag. An id whose canonical detector is
    // not listed gets an empty tag.
    for (auto id = canonical.cbegin(); id != canonical.cend(); ++id)
        names.tags.insert(id.key(), tags.value(id.value()));
    return names;
}

// Stops at the first record the output refuses; those before it have already been written.
bool PrintAll(RecordOutput& output, const std::vector<Record>& records, std::FILE* errors)
{
    for (const Record& record : records)
        if (!output.Write(record)) {
            Complain(errors, QStringLiteral("не удалось вывести результат"));
            return false;
        }
    return true;
}

// Hands back the status it was given, so a caller can complain and return in one statement;
// without a fault it only returns.
int Fail(std::FILE* errors, const std::optional<RegisterFault>& fault, int status)
{
    if (fault)
        Complain(errors, FaultText(*fault));
    return status;
}

} // namespace

EventAuthor CliAuthor(const CliOptions& options)
{
    QString technician = Trimmed(options.technician);
    // Tested after trimming. If the system has no entry for the effective user either, the name
    // stays empty.
    if (technician.isEmpty()) {
        // The login name, as the system has it (USER is not set everywhere: cron, ssh commands).
        if (const passwd* user = ::getpwuid(::geteuid()))
            technician = QString::fromLocal8Bit(user->pw_name);
    }
    return {technician, ThisMachine(),
            QStringLiteral("olvenor-cli %1").arg(QStringLiteral(OLVENOR_VERSION))};
}

std::unique_ptr<DetectorRegister> OpenCliRegister(const CliOptions& options, bool mustExist,
                                                  std::FILE* errors)
{
    const QString folder = DataFolder(options.dataDir);
    // Checked before Open, so a folder with neither file is turned down without being opened.
    if (mustExist && !QFileInfo::exists(RegisterPath(folder)) &&
        !QFileInfo::exists(QDir(folder).filePath(QStringLiteral("calibrations.csv")))) {
        Complain(errors, FaultText({RegisterFault::Kind::Failed, RegisterPath(folder),
                                    QStringLiteral("файл не найден (реестр ведётся в папке "
                                                   "записей окна или --data-dir)")}));
        return nullptr;
    }
    DetectorRegister::Options open;
    // Another program holding the register is waited for as long as a person would.
    open.busyWait = std::chrono::milliseconds(10000);
    DetectorRegister::Opened opened = DetectorRegister::Open(folder, open);
    if (!opened.reg) {
        Complain(errors, FaultText(*opened.fault));
        return nullptr;
    }
    // Being read-only is told but is no failure here: the register is still returned, and a
    // command that writes must check Writable itself.
    if (!opened.reg->ReadOnlyReason().isEmpty())
        Complain(errors, FaultText({RegisterFault::Kind::ReadOnly, opened.reg->Path(),
                                    opened.reg->ReadOnlyReason()}));
    // The move is required: reg is a member of a local object, which a return statement does not
    // move from by itself.
    return std::move(opened.reg);
}

int RunRegisterCommand(const CliOptions& options, RecordOutput& output, std::FILE* errors,
                       const QDate& today)
{
    // Import is the one command allowed to start in a folder that has no register yet.
    const bool importing = options.command == CliCommand::RegisterImport;
    const std::unique_ptr<DetectorRegister> reg = OpenCliRegister(options, !importing, errors);
    if (!reg)
        return kExitRegister;
    const RegisterRecords records{QLocale()};

    if (importing) {
        if (!reg->Writable())
            return kExitRegister;
        // A relative folder is taken from the current directory, not the data folder, and ".." is
        // resolved: "../old" run in /a/new becomes /a/old.
        const QString folder =
            QDir::cleanPath(QDir::current().absoluteFilePath(options.importFolder));
        const ImportResult result =
            ImportFolder(*reg, folder, CliAuthor(options), QDateTime::currentDateTime());
        if (result.fault) {
            Complain(errors, QStringLiteral("импорт не выполнен: ") + FaultText(*result.fault));
            // The fault's path decides the status: trouble with the register's own file gives
            // kExitRegister, trouble elsewhere, such as in the imported folder, gives 1.
            const bool ours = result.fault->path == reg->Path();
            return ours ? kExitRegister : 1;
        }
        return PrintAll(output, {records.Imported(folder, result)}, errors) ? 0 : 1;
    }

    const std::optional<Scope> scope = ScopeOf(*reg, options, errors);
    if (!scope)
        return 1;
    switch (options.command) {
    case CliCommand::RegisterList:
    case CliCommand::Due: {
        std::vector<DetectorRow> rows = RowsIn(*reg, *scope, today);
        // Checked before the rows are used, so a partly read list is never printed as if it were
        // whole.
        if (reg->ReadFault())
            return Fail(errors, reg->ReadFault(), kExitRegister);
        const bool due = options.command == CliCommand::Due;
        if (due) {
            const QDate until = today.addDays(options.withinDays);
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [&](const DetectorRow& row) {
                                          // The date is dereferenced only for rows not overdue, so
                                          // a row without a date must count as overdue. The limit
                                          // is inclusive: with withinDays 7, a detector due in 7
                                          // days stays and one due in 8 goes.
                                          return !row.due.Overdue() && !(*row.due.date <= until);
                                      }),
                       rows.end());
            // What is most overdue first; nothing on record first of all.
            std::stable_sort(rows.begin(), rows.end(),
                             [](const DetectorRow& a, const DetectorRow& b) {
                                 // A null QDate orders before every valid one, which puts rows
                                 // without a date on top; the stable sort keeps rows of equal date
                                 // in their earlier order.
                                 return a.due.date.value_or(QDate()) < b.due.date.value_or(QDate());
                             });
        }
        std::vector<Record> printed;
        bool overdue = false;
        for (const DetectorRow& row : rows) {
            printed.push_back(records.Detector(row));
            overdue = overdue || row.due.Overdue();
        }
        if (!PrintAll(output, printed, errors))
            return 1;
        // Only the due command signals by status: 1 if a printed row is overdue, 0 if all are
        // merely coming up. A plain list returns 0 even with overdue detectors.
        return due && overdue ? 1 : 0;
    }
    case CliCommand::RegisterShow: {
        std::vector<DetectorRow> rows = RowsIn(*reg, *scope, today);
        const QString key = NameKey(options.tag);
        // Both tags are compared through NameKey, not as typed; a given address takes precedence
        // and the tag is then ignored.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const DetectorRow& row) {
                                      return options.addressGiven
                                                 ? row.detector.address != options.address
                                                 : NameKey(row.detector.tag) != key;
                                  }),
                   rows.end());
        if (reg->ReadFault())
            return Fail(errors, reg->ReadFault(), kExitRegister);
        const QString wanted = options.addressGiven
                                   ? QStringLiteral("с адресом %1").arg(options.address)
                                   : QStringLiteral("с тегом «%1»").arg(Printable(options.tag));
        if (rows.empty()) {
            Complain(errors, QStringLiteral("датчика %1 нет в реестре").arg(wanted));
            return 1;
        }
        if (rows.size() > 1) {
            // The history of one detector is never shown for another: the choice is the
            // technician's.
            QStringList which;
            for (const DetectorRow& row : rows)
                which << records.Detector(row).text;
            Complain(errors, QStringLiteral("датчиков %1 в реестре несколько, уточните --site и "
                                            "--line:\n  %2")
                                 .arg(wanted, which.join(QStringLiteral("\n  "))));
            return 1;
        }
        std::vector<Record> printed;
        // Other formats get the events alone, as RegisterCsvColumns offers a single set of columns
        // per command.
        if (options.format == OutputFormat::Text || options.format == OutputFormat::Json) {
            Record detector = records.Detector(rows.front());
            // Detector and events share one output, so this leading field tells a reader which
            // kind each is.
            detector.fields.prepend({QStringLiteral("record"), QStringLiteral("detector")});
            printed.push_back(detector);
        }
        for (const HistoryEntry& entry : reg->History(rows.front().detector.id)) {
            Record event = records.Event(entry.event, entry.supersededBy);
            event.text.prepend(QStringLiteral("  "));
            event.fields.prepend({QStringLiteral("record"), QStringLiteral("event")});
            printed.push_back(event);
        }
        // History reads the register again after the earlier check, so the fault is asked for once
        // more, before anything is printed.
        if (reg->ReadFault())
            return Fail(errors, reg->ReadFault(), kExitRegister);
        return PrintAll(output, printed, errors) ? 0 : 1;
    }
    case CliCommand::RegisterExport: {
        const RegisterNames names = NamesOf(*reg);
        bool printedAll = true;
        // Events are written as they are read, so some may already be out when a fault ends the
        // export. The callback returns true to go on, also for an event outside the scope, and
        // false to stop once the output refuses a record.
        const bool read = reg->ForEachEvent([&](const RegisterEvent& event) {
            if (!scope->site.isEmpty() && event.site != scope->site)
                return true;
            if (!scope->line.isEmpty() && event.line != scope->line)
                return true;
            printedAll = output.Write(records.Event(event, {}, &names));
            return printedAll;
        });
        // A false result can also come from the callback stopping the walk; ReadFault tells the
        // two apart.
        if (!read && reg->ReadFault())
            return Fail(errors, reg->ReadFault(), kExitRegister);
        if (!printedAll) {
            Complain(errors, QStringLiteral("не удалось вывести результат"));
            return 1;
        }
        return 0;
    }
    default:
        break;
    }
    // Reached only by a command that has no case above.
    return 2;
}

} // namespace olvenor::cli
