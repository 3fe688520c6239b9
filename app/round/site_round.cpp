/*
 * Joins the line's windows, the register and the visit, and holds the state they share: the visit
 * now open, what has been seen during it, and the addresses a scan found. Windows are made on
 * demand and their signals wired to the hooks, the register and the visit's log. Register access
 * goes through read and write requests whose results arrive in callbacks, so each callback works
 * on copies and checks again whatever may have changed meanwhile. A visit runs from StartVisit to
 * EndVisit, gathers sightings from the overview and from exchange reports, and ends in a report.
 */
#include "app/round/site_round.h"

#include "app/round/commissioning_dialog.h"
#include "app/round/overview_window.h"
#include "app/round/profile_dialog.h"
#include "app/round/visit_start_dialog.h"
#include "app/round/visits_window.h"
#include "app/service_record/service_record.h"
#include "app/widgets/window_geometry.h"
#include "core/port/com_port.h"
#include "core/round/line_overview.h"
#include "core/session/line_session.h"
#include "engine/commands.h"
#include "protocol/bcd_value.h"
#include "register/detector_overview.h"
#include "register/register_text.h"
#include "register/site_profile.h"
#include "report/visit_report.h"
#include "report/visit_report_pdf.h"

#include <QAction>
#include <QDir>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>

#include <map>
#include <set>

namespace olvenor {

namespace {

// What the register holds of a line: its detectors, the site's profile and interval.
struct LineRead {
    QString siteName;
    // Each row here has an address and they are in address order, which is why the users of this
    // struct dereference the address without a check.
    std::vector<DetectorRow> rows;
    SiteProfile profile;
    // Empty when the site is not in the register or has no interval of its own;
    // kDefaultIntervalMonths then stands in for it.
    std::optional<int> months;
};

// Called inside the functions handed to RegisterService::Read. A null register gives an empty
// result, which callers see as a line without detectors.
LineRead ReadLine(DetectorRegister* reg, const QString& site, const QString& line)
{
    LineRead read;
    if (!reg)
        return read;
    if (const std::optional<SiteEntry> entry = reg->Site(site)) {
        read.siteName = entry->name;
        read.months = entry->intervalMonths;
    }
    // The rows cover the whole site, so those of other lines are dropped, and so are detectors
    // without an address, which could not be polled. The reference is not const so that a kept row
    // can be moved out.
    for (DetectorRow& row : DetectorRows(*reg, site, QDate::currentDate()))
        if (row.detector.line == line && row.detector.address)
            read.rows.push_back(std::move(row));
    // Relies on the filter above: comparing dereferences the optional address.
    std::sort(read.rows.begin(), read.rows.end(), [](const DetectorRow& a, const DetectorRow& b) {
        return *a.detector.address < *b.detector.address;
    });
    // The profile belongs to the site, so its own pairs may name detectors that stand on other
    // lines.
    read.profile = ReadSiteProfile(*reg, site).profile;
    return read;
}

// Does not block: open() returns at once and the box deletes itself when closed, so it has to be
// on the heap and code after the call runs while it is still shown.
void Tell(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Both marks a failed write in the visit's log and selects what to clear there, so the two uses
// must have the same text.
constexpr const char* kWriteFailure = "запись порогов: ";

} // namespace

// FindOpenVisit uses the record and the hooks, so it runs after the members are set. The metatype
// is registered because ReportKept carries VisitReportFiles, and a queued connection needs the
// type known.
SiteRound::SiteRound(LineSession& session, ServiceRecord& record, Hooks hooks, QWidget* window)
    : QObject(window), session_(session), record_(record), hooks_(std::move(hooks)), window_(window)
{
    qRegisterMetaType<VisitReportFiles>();
    FindOpenVisit();
}

SiteRound::~SiteRound()
{
    // Their leases end before the session goes.
    delete overview_;
    delete commissioning_;
}

QString SiteRound::DataFolder() const
{
    return record_.DataFolder();
}

// Entries that work on the register are enabled only if there is one. The overview stays enabled
// without it, since it can show the addresses a scan found.
void SiteRound::AddMenuEntries(QMenu& menu)
{
    const bool kept = record_.Register() != nullptr;
    QAction* overview = menu.addAction(QStringLiteral("Обзор линии"));
    overview->setObjectName(QStringLiteral("OverviewAction"));
    connect(overview, &QAction::triggered, this, [this] { ShowOverview(); });
    QAction* profile = menu.addAction(QStringLiteral("Профиль объекта..."));
    profile->setObjectName(QStringLiteral("ProfileAction"));
    profile->setEnabled(kept);
    connect(profile, &QAction::triggered, this, [this] { ShowProfile(); });
    QAction* commission = menu.addAction(QStringLiteral("Ввод датчика в работу..."));
    commission->setObjectName(QStringLiteral("CommissioningAction"));
    commission->setEnabled(kept);
    connect(commission, &QAction::triggered, this, [this] { ShowCommissioning(); });
    startVisit_ = menu.addAction(QStringLiteral("Начать визит..."));
    startVisit_->setObjectName(QStringLiteral("StartVisitAction"));
    connect(startVisit_, &QAction::triggered, this, [this] { ChooseVisitStart(window_); });
    endVisit_ = menu.addAction(QStringLiteral("Завершить визит"));
    endVisit_->setObjectName(QStringLiteral("EndVisitAction"));
    // With no visit open the entry explains itself instead of doing nothing.
    connect(endVisit_, &QAction::triggered, this, [this] {
        if (!visit_) {
            Tell(window_, QMessageBox::Information, QStringLiteral("Завершить визит"),
                 QStringLiteral("Визит не начат: начните его (Сервис → «Начать визит...»)."));
            return;
        }
        EndVisit();
    });
    QAction* visits = menu.addAction(QStringLiteral("Визиты объекта"));
    visits->setObjectName(QStringLiteral("VisitsAction"));
    visits->setEnabled(kept);
    connect(visits, &QAction::triggered, this, [this] { ShowVisits(); });
    // Runs last, when both visit entries exist.
    SetActions();
}

void SiteRound::SetActions()
{
    // Both stay there to choose: the one that does not apply says why.
    const bool kept = record_.Register() != nullptr;
    // A visit can be found or started before the menu is built, and this method is called then
    // too, hence the null checks.
    if (startVisit_)
        startVisit_->setEnabled(kept);
    if (endVisit_)
        endVisit_->setEnabled(kept);
}

// ---- the overview ----

OverviewWindow* SiteRound::Overview() const
{
    return overview_;
}

// The window is made, wired and loaded on the first call; later calls only bring it to the front.
// Connecting outside this branch would repeat each log line and sighting once per call. A change
// of line reaches an existing window through ReloadLine.
OverviewWindow& SiteRound::ShowOverview()
{
    if (!overview_) {
        overview_ = new OverviewWindow(session_, window_);
        KeepWindowGeometry(*overview_);
        connect(overview_, &OverviewWindow::Exchanged, this, &SiteRound::Exchanged);
        connect(overview_, &OverviewWindow::LogLine, this,
                [this](const QString& line, int address) { hooks_.logLine(line, address); });
        connect(overview_, &OverviewWindow::ShowDetector, this,
                [this](int address) { hooks_.showDetector(address); });
        connect(overview_, &OverviewWindow::OpenCard, this,
                [this](const QString& id) { hooks_.openCard(id); });
        connect(overview_, &OverviewWindow::Checked, this,
                [this](const DetectorCheck& check, const QStringList&) {
                    // Only what could not be read goes into the visit's log; the deviations that
                    // come with the signal are not used here.
                    if (!visit_)
                        return;
                    for (const QString& failure : check.failures)
                        seen_.Failed(check.address, QStringLiteral("проверка: ") + failure);
                });
        connect(overview_, &OverviewWindow::Written, this,
                [this](const ThresholdWriteResult& result) {
                    if (!visit_)
                        return;
                    const QString prefix = QString::fromUtf8(kWriteFailure);
                    // Clearing comes first, so a successful write removes an earlier failure and a
                    // repeated failure leaves just the latest reason.
                    seen_.Cleared(result.address, prefix);
                    if (!result.done)
                        seen_.Failed(result.address, prefix + result.reason);
                });
        LineOverview& overview = overview_->Overview();
        // The row is fetched by its index in Rows(), which is the polling order and not the order
        // of the sorted table.
        connect(&overview, &LineOverview::RowChanged, this, [this, &overview](int index) {
            if (!visit_)
                return;
            const OverviewRow& row = overview.Rows()[std::size_t(index)];
            seen_.Describe(row.detector.address, row.detector.id, row.detector.tag);
            // Tested before the reading, because a row can still hold an answer from an earlier
            // turn after it has failed the last one; in the other order a silent detector would be
            // logged as heard with an old value.
            if (row.failedLastTurn) {
                seen_.Silent(row.detector.address);
            } else if (row.answered) {
                HeardReading heard;
                heard.address = row.detector.address;
                heard.concentration = row.concentration;
                heard.status = row.status;
                // Two clocks go along: time is the date and time of the answer, while at is a
                // steady clock point that a change of the system time does not move.
                heard.time = row.answeredAt;
                heard.at = *row.answered;
                seen_.Heard(heard);
            }
        });
        LoadLine(*overview_);
    }
    overview_->show();
    overview_->raise();
    overview_->activateWindow();
    return *overview_;
}

// Does nothing while there is no overview: ShowOverview loads the line itself when it makes the
// window.
void SiteRound::ReloadLine()
{
    if (overview_)
        LoadLine(*overview_);
}

// Picks what the overview polls. With a workplace and a register the detectors come from the
// register, in a callback; otherwise the scanned addresses are set at once.
void SiteRound::LoadLine(OverviewWindow& window)
{
    const WorkplaceChoice choice = hooks_.workplace();
    RegisterService* service = record_.Register();
    // Builds a line from bare addresses: a scan that found 3 and 7 gives two detectors with no id,
    // tag or checksum. The callback below holds a copy of the lambda, but scanned_ is read through
    // this, so it sees the addresses known when the read ends.
    const auto scanned = [this] {
        OverviewLine line;
        line.title = QStringLiteral("Найденные поиском датчики (объект не выбран)");
        for (int address : scanned_) {
            OverviewDetector detector;
            detector.address = address;
            line.detectors.push_back(detector);
        }
        return line;
    };
    if (!choice.Chosen() || !service) {
        window.SetLine(scanned());
        return;
    }
    // The place is copied into the reading function, so choosing another one meanwhile does not
    // change which line is read or the title shown with it.
    service->Read<LineRead>(
        &window,
        [site = choice.SiteId(), line = choice.LineId()](DetectorRegister* reg) {
            return ReadLine(reg, site, line);
        },
        [this, window = QPointer<OverviewWindow>(&window), title = choice.Text(),
         scanned](LineRead read) {
            // The window may have been destroyed while the read was under way; the QPointer is
            // null then.
            if (!window)
                return;
            OverviewLine line;
            line.title = title;
            line.profile = read.profile;
            for (const DetectorRow& row : read.rows) {
                OverviewDetector detector;
                detector.address = *row.detector.address;
                detector.id = row.detector.id;
                detector.tag = Printable(row.detector.tag);
                detector.location = Printable(row.detector.location);
                detector.due = row.due;
                // The approved checksum is the site's, the same for each row; the next one is what
                // the register holds for this detector.
                detector.approvedChecksum = read.profile.checksum;
                detector.checksum = row.detector.checksum;
                line.detectors.push_back(detector);
            }
            // A line the register does not know yet: what the scan found on it.
            if (line.detectors.empty()) {
                // Only the detectors are taken over: the title and the profile of the chosen site
                // stay, so scanned detectors can still be checked against it.
                OverviewLine found = scanned();
                line.detectors = found.detectors;
            }
            window->SetLine(line);
        });
}

void SiteRound::Exchanged(const StepAnswer& answer)
{
    // Writes each have a line; what reads found is told by the check's own line.
    if (RowOf(answer.command).value != ValueSource::None)
        hooks_.logLine(answer.LogLine(), answer.address);
    // The register takes what the engine's report of the same request would make; never the
    // assignment, whose "from" the recorder could only guess.
    if (answer.address != 0)
        record_.ExchangeEnded(answer.Report());
}

// Feeds the visit from exchange reports, next to what the overview's rows give it. Without an open
// visit nothing is collected, and address 0 is skipped because it names no single detector.
void SiteRound::ExchangeEnded(const ExchangeReport& report)
{
    if (!visit_ || report.address == 0)
        return;
    HeardReading heard;
    heard.address = report.address;
    heard.time = QDateTime::currentDateTime();
    heard.at = std::chrono::steady_clock::now();
    if (report.result == ExchangeReport::Result::Replied && report.reply) {
        // A reply carries either the concentration or the status, so one report fills only that
        // part of the reading.
        if (const auto* data = std::get_if<ConcentrationReading>(&*report.reply)) {
            try {
                heard.concentration = BcdToFloat(data->concentration);
            } catch (const std::exception&) {
                // A reading whose digits do not convert is dropped: the detector did reply, so it
                // is not marked silent, but there is no value to log.
                return;
            }
            seen_.Heard(heard);
        } else if (const auto* status = std::get_if<StatusReading>(&*report.reply)) {
            heard.status = *status;
            seen_.Heard(heard);
        }
    } else if (report.result == ExchangeReport::Result::NoReply &&
               report.command == Command::DataPoll) {
        seen_.Silent(report.address);
    }
}

// ---- the profile ----

void SiteRound::ShowProfile()
{
    RegisterService* service = record_.Register();
    const WorkplaceChoice choice = hooks_.workplace();
    if (!service)
        return;
    if (!choice.Chosen()) {
        Tell(window_, QMessageBox::Information, QStringLiteral("Профиль объекта"),
             QStringLiteral("Профиль задаётся для объекта: выберите объект и линию (Сервис → "
                            "«Объект и линия...»)."));
        return;
    }
    // The dialog opens from the callback, once the stored profile is known, and that copy is later
    // compared with what was typed.
    service->Read<LineRead>(
        this,
        [site = choice.SiteId(), line = choice.LineId()](DetectorRegister* reg) {
            return ReadLine(reg, site, line);
        },
        [this, choice](LineRead read) {
            std::vector<ProfileDetector> detectors;
            for (const DetectorRow& row : read.rows)
                detectors.push_back({row.detector.id, row.detector.tag, *row.detector.address});
            auto* dialog = new ProfileDialog(choice.site, read.profile, read.months,
                                             std::move(detectors), window_);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // The place was captured when the dialog was asked for, so saving goes to that site
            // even if another has been chosen since.
            connect(dialog, &QDialog::accepted, this, [this, dialog, choice, read] {
                EventPlace place;
                place.site = choice.SiteId();
                place.line = choice.LineId();
                const QDateTime now = QDateTime::currentDateTime();
                // Asked for again: the dialog may have been open for long, so the pointer from the
                // start of the method is not relied on.
                RegisterService* service = record_.Register();
                if (!service)
                    return;
                // Saving without a change writes no event and no log line, so the register's
                // history gets only real changes.
                if (!(dialog->Profile() == read.profile)) {
                    service->Write(MakeEvent(EventKind::SiteProfileSet, record_.Author(), now,
                                             place, ProfileData(dialog->Profile())));
                    // This second event is never written; it exists so that EventText can word the
                    // change for the log.
                    hooks_.logLine(
                        QStringLiteral("Профиль объекта: %1")
                            .arg(EventText(MakeEvent(EventKind::SiteProfileSet, {}, now, place,
                                                     ProfileData(dialog->Profile())),
                                           QLocale())),
                        0);
                }
                // A site without an interval was shown the default, so it is compared with the
                // default: saving it untouched writes nothing. The dereference holds because
                // accept sets the months each time.
                if (dialog->IntervalMonths() != read.months.value_or(kDefaultIntervalMonths))
                    service->Write(MakeEvent(EventKind::SiteIntervalSet, record_.Author(), now,
                                             place, {{"months", *dialog->IntervalMonths()}}));
                // The overview checks against its own copy of the profile, so it has to be loaded
                // again; the read is asked for after the writes and therefore sees them.
                ReloadLine();
            });
            dialog->open();
        });
}

// ---- commissioning ----

CommissioningDialog& SiteRound::ShowCommissioning()
{
    // The dialog deletes itself on closing, so a new one is made and wired after each close; while
    // it is open, a further call reuses it and only refreshes its line.
    if (!commissioning_) {
        commissioning_ = new CommissioningDialog(session_, window_);
        commissioning_->setAttribute(Qt::WA_DeleteOnClose);
        KeepWindowGeometry(*commissioning_);
        connect(commissioning_, &CommissioningDialog::LogLine, this,
                [this](const QString& line, int address) { hooks_.logLine(line, address); });
        // The workplace is read when the detector is commissioned, not when the dialog was opened.
        // With no register or no chosen place the detector is not entered in the register.
        connect(commissioning_, &CommissioningDialog::Commissioned, this,
                [this](int address, const QString& tag, const QString& location) {
                    RegisterService* service = record_.Register();
                    const WorkplaceChoice choice = hooks_.workplace();
                    if (!service || !choice.Chosen())
                        return;
                    EventPlace place;
                    place.site = choice.SiteId();
                    place.line = choice.LineId();
                    place.address = address;
                    place.port = session_.Port().Settings().PortNum;
                    QJsonObject data{{"tag", tag}, {"commissioned", true}};
                    // An empty location is left out of the event instead of being stored as an
                    // empty value.
                    if (!location.isEmpty())
                        data.insert(QStringLiteral("location"), location);
                    service->Write(MakeEvent(EventKind::DetectorAdded, record_.Author(),
                                             QDateTime::currentDateTime(), place, data));
                    hooks_.logLine(QStringLiteral("Датчик «%1» внесён в реестр с адресом %2")
                                       .arg(tag)
                                       .arg(address),
                                   address);
                    ReloadLine();
                });
    }
    // The line as the register and this run know it.
    const WorkplaceChoice choice = hooks_.workplace();
    // Joins what the scan found with what has answered the overview: scanned 3 and 7 with rows 7
    // and 9 answered give 3, 7 and 9, the set dropping the repeat.
    std::set<int> heard = scanned_;
    if (overview_)
        for (const OverviewRow& row : overview_->Overview().Rows())
            if (row.answered)
                heard.insert(row.detector.address);
    RegisterService* service = record_.Register();
    if (service && choice.Chosen()) {
        service->Read<LineRead>(
            commissioning_,
            [site = choice.SiteId(), line = choice.LineId()](DetectorRegister* reg) {
                return ReadLine(reg, site, line);
            },
            [this, heard, title = choice.Text()](LineRead read) {
                // Keyed by address: if two rows of the line share one, the later row's tag
                // replaces the earlier.
                std::map<int, QString> registered;
                for (const DetectorRow& row : read.rows)
                    registered[*row.detector.address] = row.detector.tag;
                // The dialog may have been closed, and so deleted, before the read ended.
                if (commissioning_)
                    commissioning_->SetLine(title, registered, heard);
            });
    } else {
        // With nothing to read, no address is shown as registered, and the title tells the
        // technician that the detector will not be entered.
        commissioning_->SetLine(QStringLiteral("объект и линия не выбраны: датчик не будет "
                                               "внесён в реестр"),
                                {}, heard);
    }
    commissioning_->show();
    commissioning_->raise();
    return *commissioning_;
}

// ---- visits ----

VisitsWindow& SiteRound::ShowVisits()
{
    // Precondition: the record has a register, since the window takes a reference to it;
    // AddMenuEntries enables the entry only in that case.
    if (!visits_) {
        visits_ = new VisitsWindow(*record_.Register(), DataFolder(), window_);
        KeepWindowGeometry(*visits_);
    }
    const WorkplaceChoice choice = hooks_.workplace();
    visits_->ShowSite(choice.SiteId(), choice.Chosen() ? choice.site : QString());
    visits_->show();
    visits_->raise();
    return *visits_;
}

// Takes up a visit left open by an earlier run. It is called from the constructor, where the
// workplace hook may be unset, so the hook itself is tested before it is called.
void SiteRound::FindOpenVisit()
{
    RegisterService* service = record_.Register();
    const WorkplaceChoice choice = hooks_.workplace ? hooks_.workplace() : WorkplaceChoice{};
    if (!service || !choice.Chosen())
        return;
    service->Read<std::optional<VisitEntry>>(
        this,
        [site = choice.SiteId()](DetectorRegister* reg) -> std::optional<VisitEntry> {
            if (!reg)
                return std::nullopt;
            const std::vector<VisitEntry> visits = ReadVisits(*reg, site);
            // Only the last visit in the list is looked at: if that one has ended, none is taken
            // up.
            if (visits.empty() || !visits.back().Open())
                return std::nullopt;
            return visits.back();
        },
        [this](std::optional<VisitEntry> open) {
            // Checked again here because a visit may have been started while the read was under
            // way; the one already held wins.
            if (!open || visit_)
                return;
            visit_ = std::move(open); // begun in an earlier run: it can still be ended
            SetActions();
            emit VisitChanged();
        });
}

// Only asks for the visit's details; StartVisit does the work once the dialog is accepted. While a
// visit is open it tells when that one began and for whom, and no dialog is shown.
void SiteRound::ChooseVisitStart(QWidget* parent)
{
    if (!record_.Register())
        return;
    if (visit_) {
        Tell(parent, QMessageBox::Information, QStringLiteral("Начать визит"),
             QStringLiteral("Визит начат %1 (заказчик %2): завершите его (Сервис → «Завершить "
                            "визит»), прежде чем начинать новый.")
                 .arg(visit_->started.toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                      Printable(visit_->start.customer)));
        return;
    }
    auto* dialog = new VisitStartDialog(hooks_.workplace, hooks_.chooseWorkplace, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { StartVisit(dialog->Start()); });
    dialog->open();
}

// Returns true only if the visit has begun. Without a register, or with a visit already open, it
// returns false silently; a missing workplace or a faulty start is also reported through the
// failed hook.
bool SiteRound::StartVisit(const VisitStart& start)
{
    RegisterService* service = record_.Register();
    const WorkplaceChoice choice = hooks_.workplace();
    if (!service || visit_)
        return false;
    if (!choice.Chosen()) {
        hooks_.failed(QStringLiteral("Визит не начат: выберите объект и линию (Сервис → «Объект "
                                     "и линия...»)."));
        return false;
    }
    const RegisterEvent event = VisitStartEvent(choice.SiteId(), choice.LineId(), start,
                                                record_.Author(), QDateTime::currentDateTime());
    // The event is checked before it is written, so a refused start leaves neither a record in the
    // register nor an open visit here.
    if (const std::optional<QString> fault = VisitFault(event)) {
        hooks_.failed(QStringLiteral("Визит не начат: %1").arg(*fault));
        return false;
    }
    service->Write(event);
    // Built from the event itself, so the id, the place and the time match what was written, and
    // the end event and the report can refer to the same visit.
    VisitEntry visit;
    visit.id = event.id;
    visit.site = event.site;
    visit.line = event.line;
    visit.start = start;
    visit.started = event.time;
    visit_ = visit;
    // Emptied before the overview's rows are added, so nothing seen before carries over except
    // what the next loop puts in.
    seen_ = VisitLog{};
    // What the overview shows now is what the visit has seen so far.
    if (overview_)
        for (const OverviewRow& row : overview_->Overview().Rows()) {
            seen_.Describe(row.detector.address, row.detector.id, row.detector.tag);
            // A row that failed its last turn is described but not counted as heard, the same rule
            // as in the overview's RowChanged handler.
            if (row.answered && !row.failedLastTurn)
                seen_.Heard({row.detector.address, row.concentration, row.status, row.answeredAt,
                             *row.answered});
        }
    hooks_.logLine(QStringLiteral("Начат визит: %1, заказчик %2, техник %3")
                       .arg(choice.Text(), start.customer, start.technician),
                   0);
    SetActions();
    emit VisitChanged();
    return true;
}

// Closes the visit in the register and in memory first, then builds the report in the background.
// What the report needs is copied before the state is cleared.
void SiteRound::EndVisit()
{
    RegisterService* service = record_.Register();
    if (!visit_ || !service)
        return;
    VisitEntry visit = *visit_;
    const std::vector<VisitSighting> seen = seen_.Sightings();
    const RegisterEvent end =
        VisitEndEvent(visit, seen, record_.Author(), QDateTime::currentDateTime());
    service->Write(end);
    visit.ended = end.time;
    visit.seen = seen;
    // Cleared at once, without waiting for the report, so a new visit can begin meanwhile; the
    // callbacks below use the captured copies and not visit_ or seen_.
    visit_.reset();
    seen_ = VisitLog{};
    SetActions();
    emit VisitChanged();
    hooks_.logLine(QStringLiteral("Визит завершён: датчиков %1").arg(seen.size()), 0);
    // Read after the end is in: the register's writes and reads go in the order asked.
    service->Read<VisitReport>(
        this,
        [visit, seen](DetectorRegister* reg) {
            return reg ? BuildVisitReport(*reg, visit, seen, QDate::currentDate(), QLocale())
                       : VisitReport{};
        },
        [this, visit](VisitReport report) {
            QString error;
            VisitReportFiles files;
            files.name = VisitReportName(report);
            files.pdf = VisitReportPdf(report, &error);
            files.csv = VisitReportCsv(report);
            // An empty PDF is the sign of failure. Nothing is kept then, not even the CSV, and
            // ReportKept is not emitted, but the visit itself stays ended.
            if (files.pdf.isEmpty()) {
                hooks_.failed(QStringLiteral("Отчёт о визите не составлен: %1").arg(error));
                return;
            }
            // The register gets the report before the copies are tried, so a folder that cannot be
            // written does not lose it.
            if (RegisterService* service = record_.Register())
                service->Write(
                    VisitReportEvent(visit, files, record_.Author(), QDateTime::currentDateTime()));
            // A copy in the data folder, beside the journal.
            QString pdfPath;
            QString csvPath;
            const QString folder = QDir(DataFolder()).filePath(QStringLiteral("reports"));
            // With no data folder, or one where the subfolder cannot be made, the copy is skipped
            // without a message and both paths stay empty.
            if (!DataFolder().isEmpty() && QDir().mkpath(folder)) {
                pdfPath = QDir(folder).filePath(files.name);
                // Cuts the last four characters, so it relies on the name ending in an extension
                // such as .pdf: "a.pdf" becomes "a" and then "a.csv".
                csvPath = pdfPath.left(pdfPath.size() - 4) + QStringLiteral(".csv");
                const QString pdfError = WriteWhole(pdfPath, files.pdf);
                const QString csvError = WriteWhole(csvPath, files.csv);
                // Both files are tried before either result is looked at; if both fail, the PDF's
                // error is the one shown. One failure is enough to clear both paths, so receivers
                // get either a full pair or none.
                if (!pdfError.isEmpty() || !csvError.isEmpty()) {
                    hooks_.failed(QStringLiteral("Копия отчёта не записана в %1: %2")
                                      .arg(QDir::toNativeSeparators(folder),
                                           pdfError.isEmpty() ? csvError : pdfError));
                    pdfPath.clear();
                    csvPath.clear();
                }
            }
            hooks_.logLine(QStringLiteral("Отчёт о визите: осмотрено %1, без замечаний %2, с "
                                          "замечаниями %3, не отвечают %4, просрочено %5")
                               .arg(report.summary.seen)
                               .arg(report.summary.passed)
                               .arg(report.summary.failed)
                               .arg(report.summary.notAnswering)
                               .arg(report.summary.overdue),
                           0);
            // Emitted even when no copy was made: the files are passed by content, and empty paths
            // tell the receiver that there is nothing on disk to open.
            emit ReportKept(files, pdfPath, csvPath);
        });
}

} // namespace olvenor
