/*
 * Connects the main window to the detector register: it keeps the chosen workplace, the address
 * last heard and the cylinder in use, shows them in the status bar and opens the register's
 * windows. A reply from a new address, a new workplace, an import or a relevant written event
 * leads to LookUp, whose answer fills heard_ and siteMonths_; ShowStatus then redraws from those
 * fields. Register work goes through the service as a pair of functions: the first is given the
 * register and works on captured copies, the second takes the result and updates this object.
 * service_ may be null, and then the workplace is still shown but the register cannot be used.
 */
#include "app/register/register_windows.h"

#include "app/register/cylinders_window.h"
#include "app/register/detector_card_window.h"
#include "app/register/detector_dialog.h"
#include "app/register/site_detectors_window.h"
#include "app/register/workplace_dialog.h"
#include "app/service_record/service_record.h"
#include "app/widgets/window_geometry.h"
#include "register/due_date.h"
#include "register/register_import.h"
#include "register/register_text.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolButton>

namespace olvenor {

namespace {

// What one look-up brings back; the site's interval comes along because the due date of a detector
// may depend on it.
struct Heard {
    std::vector<DetectorState> detectors;
    std::optional<int> siteMonths;
};

QString Day(const QDate& date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

// A box that does not hold the window up.
void Tell(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    // On the heap because open() returns while the box is still on the screen; WA_DeleteOnClose
    // frees it once it is closed.
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

RegisterWindows::RegisterWindows(ServiceRecord& record, QLineEdit& spanGasField,
                                 QStatusBar& statusBar, QWidget* window)
    : QObject(window), record_(record), service_(record.Register()), spanGas_(spanGasField),
      window_(window)
{
    auto* holder = new QWidget(&statusBar);
    holder->setObjectName(QStringLiteral("RegisterStatus"));
    status_ = new QLabel(holder);
    status_->setObjectName(QStringLiteral("RegisterStatusLabel"));
    status_->setTextFormat(Qt::PlainText);
    alert_ = new QLabel(holder);
    alert_->setObjectName(QStringLiteral("RegisterAlertLabel"));
    alert_->setTextFormat(Qt::PlainText);
    QPalette red = alert_->palette();
    red.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
    alert_->setPalette(red);
    QFont bold = alert_->font();
    bold.setBold(true);
    alert_->setFont(bold);
    alert_->hide();
    add_ = new QToolButton(holder);
    add_->setObjectName(QStringLiteral("AddDetectorButton"));
    add_->setText(QStringLiteral("В реестр..."));
    add_->setToolTip(QStringLiteral("Внести датчик с этим адресом в реестр объекта"));
    add_->setAutoRaise(true);
    add_->hide();
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // What needs attention first: it is the last to be cut when the bar is narrow.
    layout->addWidget(alert_);
    layout->addWidget(status_);
    layout->addWidget(add_);
    statusBar.addPermanentWidget(holder);
    connect(add_, &QToolButton::clicked, this, [this] { AddDetector(address_, window_); });
    // ChooseCylinder also changes this field, but it sets cylinderText_ first, so its own text
    // compares equal and the cylinder stays. Once dropped, a cylinder does not come back by typing
    // its value again; it has to be chosen anew.
    connect(&spanGas_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // A value typed over the cylinder's is not the cylinder's.
        if (cylinder_ && text != cylinderText_) {
            cylinder_.reset();
            record_.SetCylinder(std::nullopt);
            ShowStatus();
        }
    });
    if (service_)
        connect(service_, &RegisterService::Written, this,
                [this](const RegisterEvent& event, bool) {
                    if (!choice_.Chosen() || event.line != choice_.LineId())
                        return;
                    // Only kinds that can alter the status line are followed. The address is not
                    // compared, so an event for another address on the chosen line also causes a
                    // look-up.
                    const EventKind kind = event.Kind();
                    if (kind == EventKind::DetectorAdded || kind == EventKind::DetectorDescribed ||
                        kind == EventKind::AddressAssigned || kind == EventKind::Retraction ||
                        kind == EventKind::SpanCorrection || kind == EventKind::ChecksumRead ||
                        kind == EventKind::DetectorsJoined || kind == EventKind::SiteIntervalSet)
                        LookUp();
                });
    // The choice kept from the last run; the register is not opened for it.
    choice_ = LoadWorkplace();
    record_.SetWorkplace(choice_.SiteId(), choice_.LineId(), choice_.technician);
    ShowStatus();
}

RegisterWindows::~RegisterWindows() = default;

// Dereferences service_, so it must not be called without a register. The windows that need it are
// opened from menu entries that are disabled in that case.
RegisterContext RegisterWindows::Context()
{
    return {*service_, [this] { return record_.Author(); }};
}

void RegisterWindows::AddMenuEntries(QMenu& menu)
{
    QAction* workplace = menu.addAction(QStringLiteral("Объект и линия..."));
    workplace->setObjectName(QStringLiteral("WorkplaceAction"));
    connect(workplace, &QAction::triggered, this, [this] { ChooseWorkplace(window_); });
    QAction* detectors = menu.addAction(QStringLiteral("Датчики объекта"));
    detectors->setObjectName(QStringLiteral("SiteDetectorsAction"));
    connect(detectors, &QAction::triggered, this, [this] { ShowSiteDetectors(); });
    QAction* cylinders = menu.addAction(QStringLiteral("Баллоны ПГС"));
    cylinders->setObjectName(QStringLiteral("CylindersAction"));
    connect(cylinders, &QAction::triggered, this, [this] { ShowCylinders(); });
    for (QAction* action : {workplace, detectors, cylinders})
        action->setEnabled(service_ != nullptr);
}

// Takes only replies, and skips address 0 because LookUp reads 0 as no detector heard.
void RegisterWindows::ExchangeEnded(const ExchangeReport& report)
{
    if (report.result != ExchangeReport::Result::Replied || report.address == 0)
        return;
    // Repeated replies from one detector cost no further reads: 5, 5, 7 lead to two look-ups, one
    // for 5 and one for 7.
    if (report.address == address_ && lookedUp_)
        return;
    address_ = report.address;
    LookUp();
}

void RegisterWindows::LookUp()
{
    // Set when the look-up starts and not when it is answered, so that replies arriving meanwhile
    // from the same address do not each start another read.
    lookedUp_ = true;
    // With nothing to look up, the previous detector is cleared and the signal still goes out, so
    // listeners hear of this outcome too.
    if (!service_ || !choice_.Chosen() || address_ == 0) {
        heard_.clear();
        ShowStatus();
        emit DetectorLookedUp();
        return;
    }
    // Line, site and address are captured by value: the first function must not read members,
    // which may change while it runs.
    service_->Read<Heard>(
        this,
        [line = choice_.LineId(), site = choice_.SiteId(),
         address = address_](DetectorRegister* reg) {
            Heard heard;
            if (!reg)
                return heard;
            heard.detectors = reg->DetectorsAt(line, address);
            if (const std::optional<SiteEntry> entry = reg->Site(site))
                heard.siteMonths = entry->intervalMonths;
            return heard;
        },
        [this, address = address_, line = choice_.LineId()](Heard heard) {
            // If 5 is being read when 7 replies, the answer for 5 finds address_ at 7 and is
            // dropped, so it cannot overwrite the newer detector.
            if (address != address_ || line != choice_.LineId())
                return; // another detector since: its own look-up follows
            heard_ = std::move(heard.detectors);
            siteMonths_ = heard.siteMonths;
            ShowStatus();
            emit DetectorLookedUp();
        });
}

void RegisterWindows::ShowStatus()
{
    // Plain texts (a tag is never read as markup), long names cut to fit beside the settled
    // reading; what needs attention in a red label of its own. The whole in the tooltip.
    const QFontMetrics metrics(status_->font());
    const auto fit = [&](const QString& text, int pixels) {
        return metrics.elidedText(text, Qt::ElideRight, pixels);
    };
    // Two versions are built side by side: parts is shortened to fit the bar, whole keeps the full
    // names for the tooltip. Alerts are gathered apart because they are shown uncut in their own
    // label.
    QStringList parts{choice_.Text()};
    QStringList whole{choice_.Text()};
    QStringList alerts;
    bool unknown = false;
    if (address_ > 0 && lookedUp_) {
        if (heard_.empty()) {
            parts << QStringLiteral("адрес %1: нет в реестре").arg(address_);
            whole << parts.back();
            // Offers the add button. It also appears when no workplace is chosen, since LookUp
            // leaves heard_ empty then; AddDetector asks for the workplace first.
            unknown = service_ != nullptr;
        } else {
            // When several detectors share the address, only the first is described and an alert
            // gives their number.
            const DetectorState& detector = heard_.front();
            const QString tag = Printable(detector.tag);
            // The tag goes in with the last arg(), so a percent sign in it is not taken for a
            // placeholder.
            QString text = QStringLiteral("адрес %1 «%2»").arg(address_).arg(fit(tag, 160));
            QString full = QStringLiteral("адрес %1 «%2»").arg(address_).arg(tag);
            // The branches after Unknown dereference due.date, so they rely on DueOf giving a date
            // with any other status.
            const Due due = DueOf(detector, siteMonths_, QDate::currentDate());
            if (due.status == DueStatus::Unknown) {
                alerts << QStringLiteral("нет калибровки");
            } else if (due.status == DueStatus::Overdue) {
                // Beside its tag a word says it; the date is in the tooltip.
                alerts << QStringLiteral("просрочен");
                full += QStringLiteral(", калибровка просрочена (срок %1)").arg(Day(*due.date));
            } else {
                text += QStringLiteral(", калибровка до %1").arg(Day(*due.date));
                full += QStringLiteral(", калибровка до %1").arg(Day(*due.date));
            }
            if (detector.checksumChanged)
                alerts << QStringLiteral("ПО изменилось");
            if (heard_.size() > 1)
                alerts << QStringLiteral("%1 датчика на адресе").arg(heard_.size());
            parts << text;
            whole << full;
        }
    }
    if (cylinder_) {
        parts << QStringLiteral("ПГС %1").arg(fit(Printable(cylinder_->number), 60));
        whole << QStringLiteral("ПГС: ") + CylinderText(*cylinder_, QLocale());
        if (cylinder_->ExpiredOn(QDate::currentDate()))
            alerts << QStringLiteral("баллон просрочен");
    }
    // What the bar has room for beside the settled reading (a third of the window): the alerts
    // whole, the rest cut at its end.
    const QString alert = alerts.join(QStringLiteral(", "));
    // In a window 900 pixels wide the room is 600 - 16 = 584; an alert 92 pixels wide takes 92 + 8
    // and leaves 484. The add button is subtracted only when it will be shown.
    int room = window_->width() * 2 / 3 - 16;
    if (!alert.isEmpty())
        room -= QFontMetrics(alert_->font()).horizontalAdvance(alert) + 8;
    if (unknown)
        room -= add_->sizeHint().width() + 4;
    // The site's name gives way first, then the rest from its end.
    room = std::max(room, 80);
    const QString separator = QStringLiteral(" · ");
    // The width of all that follows the site's name, separator included. With room 400 and rest
    // 250 the name gets 150. With rest 380 it still gets 60, and the final fit() then cuts the
    // line from its end.
    const int rest =
        parts.size() > 1 ? metrics.horizontalAdvance(separator + parts.mid(1).join(separator)) : 0;
    if (metrics.horizontalAdvance(parts.join(separator)) > room)
        parts[0] = fit(parts[0], std::max(room - rest, 60));
    status_->setText(fit(parts.join(separator), room));
    status_->setToolTip((whole + alerts).join(QStringLiteral("\n")));
    alert_->setText(alert);
    // Copied from status_, so it has to come after that tooltip is set.
    alert_->setToolTip(status_->toolTip());
    alert_->setVisible(!alerts.isEmpty());
    add_->setVisible(unknown);
}

void RegisterWindows::ChooseWorkplace(QWidget* parent)
{
    if (!service_)
        return;
    WorkplaceDialog dialog(choice_, parent ? parent : window_);
    struct Known {
        std::vector<SiteEntry> sites;
        std::vector<LineEntry> lines;
    };
    // Asked before exec(), whose event loop lets the answer arrive while the dialog is open; until
    // then the dialog has only the current choice. The second function refers to this local
    // dialog, so the dialog is passed to Read in place of this.
    service_->Read<Known>(
        &dialog,
        [](DetectorRegister* reg) {
            Known known;
            if (!reg)
                return known;
            known.sites = reg->Sites();
            // Lines of all sites are gathered in the same read, so the dialog gets both lists
            // together.
            for (const SiteEntry& site : known.sites)
                for (LineEntry& line : reg->Lines(site.id))
                    known.lines.push_back(std::move(line));
            return known;
        },
        [&dialog](Known known) {
            dialog.SetKnown(std::move(known.sites), std::move(known.lines));
        });
    if (dialog.exec() == QDialog::Accepted)
        SetWorkplace(dialog.Choice());
}

// Stores and saves the choice and passes it to the record before the register is asked to name the
// site and line. The choice stands even if naming fails; the fault is only reported through
// Failed.
void RegisterWindows::SetWorkplace(const WorkplaceChoice& choice)
{
    choice_ = choice;
    SaveWorkplace(choice_);
    record_.SetWorkplace(choice_.SiteId(), choice_.LineId(), choice_.technician);
    if (service_ && choice_.Chosen())
        service_->Read<QString>(
            this,
            [site = choice_.site, line = choice_.line, author = record_.Author(),
             now = QDateTime::currentDateTime()](DetectorRegister* reg) {
                if (!reg)
                    return QString();
                // The line is named under the id NameSite returned, so it is tried only when the
                // site gave no fault. Otherwise the site's own result is carried on and its fault
                // becomes the message.
                const DetectorRegister::Named named = reg->NameSite(site, author, now);
                const DetectorRegister::Named lined =
                    named.fault ? named : reg->NameLine(named.id, line, author, now);
                return lined.fault ? FaultText(*lined.fault) : QString();
            },
            [this](QString fault) {
                if (!fault.isEmpty())
                    emit Failed(fault);
            });
    if (siteWindow_)
        siteWindow_->ShowSite(choice_.SiteId());
    // Called directly, since ExchangeEnded would skip an address that has not changed although the
    // line under it has.
    LookUp();
}

void RegisterWindows::AddDetector(int address, QWidget* parent)
{
    if (!service_ || address <= 0)
        return;
    if (!choice_.Chosen())
        ChooseWorkplace(parent);
    // Tested again because the workplace dialog may have been cancelled.
    if (!choice_.Chosen())
        return;
    DetectorDialog dialog(address, choice_.Text(), parent ? parent : window_);
    if (dialog.exec() != QDialog::Accepted)
        return;
    EventPlace place;
    place.site = choice_.SiteId();
    place.line = choice_.LineId();
    // Taken from the dialog and not from the parameter, as the address can be changed there when
    // adding.
    place.address = dialog.Address();
    // Nothing is refreshed here: the Written signal for this event leads to the look-up that
    // updates the status.
    service_->Write(MakeEvent(EventKind::DetectorAdded, record_.Author(),
                              QDateTime::currentDateTime(), place, dialog.Description()));
}

void RegisterWindows::ChooseCylinder(const Cylinder& cylinder)
{
    QLocale numbers;
    // Keeps 12500 as plain digits with no separator between thousands. The shortest format below
    // writes 2.5 without trailing zeros, with the locale's decimal sign.
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    cylinder_ = cylinder;
    // This and cylinder_ are set before setText, because textChanged runs inside that call. With
    // the previous cylinder's text still here, the handler would take the new value for one typed
    // by hand and drop the cylinder just chosen.
    cylinderText_ = numbers.toString(cylinder.concentration, 'f', QLocale::FloatingPointShortest);
    spanGas_.setText(cylinderText_);
    record_.SetCylinder(cylinder);
    ShowStatus();
    // An expired cylinder stays chosen; the user is only warned, and ShowStatus adds an alert for
    // it.
    if (cylinder.ExpiredOn(QDate::currentDate()))
        Tell(window_, QMessageBox::Warning, QStringLiteral("Баллоны ПГС"),
             QStringLiteral("Срок годности баллона %1 истёк %2. Калибровка по нему будет "
                            "записана с отметкой об истёкшем сроке.")
                 .arg(Printable(cylinder.number), Day(cylinder.expiry)));
}

// The window is made on the first call and shown again later, so its signals are connected once
// and an action does not run twice.
SiteDetectorsWindow& RegisterWindows::ShowSiteDetectors()
{
    if (!siteWindow_) {
        siteWindow_ = new SiteDetectorsWindow(Context(), window_);
        KeepWindowGeometry(*siteWindow_);
        connect(siteWindow_, &SiteDetectorsWindow::CardAsked, this,
                [this](const QString& id) { ShowCard(id); });
        // Proposes the address last heard, or 1 when there is none, as AddDetector ignores an
        // address of 0.
        connect(siteWindow_, &SiteDetectorsWindow::AddAsked, this,
                [this] { AddDetector(address_ > 0 ? address_ : 1, siteWindow_); });
        connect(siteWindow_, &SiteDetectorsWindow::AssignAsked, this,
                [this] { AssignUnassigned(siteWindow_); });
        connect(siteWindow_, &SiteDetectorsWindow::ImportAsked, this, [this] {
            const QString folder = QFileDialog::getExistingDirectory(
                siteWindow_, QStringLiteral("Папка записей другой машины"));
            // Cancelling the folder choice gives an empty string.
            if (!folder.isEmpty())
                ImportFolder(siteWindow_, folder);
        });
        connect(siteWindow_, &SiteDetectorsWindow::IntervalAsked, this,
                [this](const QString& site) { SiteInterval(siteWindow_, site); });
        // Needed only for a new window; SetWorkplace passes later changes on to it.
        siteWindow_->ShowSite(choice_.SiteId());
    }
    siteWindow_->show();
    siteWindow_->raise();
    siteWindow_->activateWindow();
    return *siteWindow_;
}

CylindersWindow& RegisterWindows::ShowCylinders()
{
    if (!cylindersWindow_) {
        cylindersWindow_ = new CylindersWindow(Context(), window_);
        KeepWindowGeometry(*cylindersWindow_);
        // A cylinder picked in that window goes straight to ChooseCylinder, which fills the span
        // gas field and the record.
        connect(cylindersWindow_, &CylindersWindow::CylinderChosen, this,
                &RegisterWindows::ChooseCylinder);
    }
    cylindersWindow_->show();
    cylindersWindow_->raise();
    cylindersWindow_->activateWindow();
    return *cylindersWindow_;
}

// Keeps one window for each detector and brings an open one forward instead of making a second.
DetectorCardWindow& RegisterWindows::ShowCard(const QString& detectorId)
{
    // Cards delete themselves on closing, which turns their QPointer null. These are removed first
    // because the loop below dereferences each entry.
    std::erase_if(cards_, [](const QPointer<DetectorCardWindow>& card) { return !card; });
    for (const QPointer<DetectorCardWindow>& card : cards_)
        if (card->DetectorId() == detectorId) {
            card->show();
            card->raise();
            card->activateWindow();
            return *card;
        }
    auto* card = new DetectorCardWindow(Context(), detectorId, window_);
    card->setAttribute(Qt::WA_DeleteOnClose);
    cards_.emplace_back(card);
    card->show();
    return *card;
}

void RegisterWindows::AssignUnassigned(QWidget* parent)
{
    if (!service_)
        return;
    if (!choice_.Chosen()) {
        Tell(parent, QMessageBox::Information, QStringLiteral("Записи без объекта"),
             QStringLiteral("Сначала выберите объект и линию (Сервис → «Объект и линия…»): "
                            "записи без объекта будут отнесены к ним."));
        return;
    }
    // The parent is held in a QPointer: if its window is destroyed before the answer comes, it
    // reads as null and the box opens without a parent.
    service_->Read<std::vector<RegisterEvent>>(
        this,
        [](DetectorRegister* reg) {
            return reg ? reg->Unassigned() : std::vector<RegisterEvent>{};
        },
        [this, parent = QPointer<QWidget>(parent)](std::vector<RegisterEvent> events) {
            if (events.empty()) {
                Tell(parent, QMessageBox::Information, QStringLiteral("Записи без объекта"),
                     QStringLiteral("Записей без объекта нет."));
                return;
            }
            const auto answer = QMessageBox::question(
                parent, QStringLiteral("Записи без объекта"),
                QStringLiteral("Отнести %1 записей без объекта (первая — %2) к «%3»? Каждая "
                               "получит копию с объектом и линией и датчиком по её адресу; "
                               "исходные записи останутся в истории.")
                    .arg(events.size())
                    .arg(events.front().time.toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                         choice_.Text()));
            if (answer != QMessageBox::Yes)
                return;
            // The place comes from choice_ as it stands now, the one just named in the question,
            // and the copies are handed over in a single WriteAll.
            service_->WriteAll(AssignmentCopies(events, choice_.SiteId(), choice_.LineId(),
                                                record_.Author(), QDateTime::currentDateTime()));
        });
}

void RegisterWindows::ImportFolder(QWidget* parent, const QString& folder)
{
    if (!service_)
        return;
    service_->Read<ImportResult>(
        this,
        [folder, author = record_.Author()](DetectorRegister* reg) {
            if (!reg) {
                // A register that cannot be opened is returned as a fault; an empty result would
                // read as an import that found no records.
                ImportResult result;
                result.fault = RegisterFault{RegisterFault::Kind::Failed, folder,
                                             QStringLiteral("реестр не открывается")};
                return result;
            }
            // The namespace is needed: inside the class the bare name finds this method, which
            // hides the free function.
            return olvenor::ImportFolder(*reg, folder, author, QDateTime::currentDateTime());
        },
        [this, folder, parent = QPointer<QWidget>(parent)](ImportResult result) {
            if (result.fault) {
                Tell(parent, QMessageBox::Warning, QStringLiteral("Импорт"),
                     QStringLiteral("Импорт не выполнен: ") + FaultText(*result.fault));
                return;
            }
            // The last two places stay empty when their count is 0: with none unreadable and 2
            // joined, only the joined part follows the known count.
            Tell(parent, QMessageBox::Information, QStringLiteral("Импорт"),
                 QStringLiteral("%1: добавлено записей %2, уже были %3%4%5")
                     .arg(folder)
                     .arg(result.added)
                     .arg(result.known)
                     .arg(result.unreadable
                              ? QStringLiteral(", нечитаемых %1").arg(result.unreadable)
                              : QString(),
                          result.joined
                              ? QStringLiteral(", объединено датчиков %1").arg(result.joined)
                              : QString()));
            // Imported records may belong to what is on the screen, so open windows reload and the
            // current address is looked up again. The pointers are null for windows not opened
            // yet.
            if (siteWindow_)
                siteWindow_->Reload();
            if (cylindersWindow_)
                cylindersWindow_->Reload();
            LookUp();
        });
}

void RegisterWindows::SiteInterval(QWidget* parent, const QString& siteId)
{
    if (!service_ || siteId.isEmpty())
        return;
    bool ok = false;
    // The dialog starts from the interval of the last look-up or the default. Its range begins at
    // 1, so an interval can be changed here but not removed.
    const int months = QInputDialog::getInt(
        parent, QStringLiteral("Интервал объекта"),
        QStringLiteral("Межкалибровочный интервал объекта, месяцев\n(у датчика со своим "
                       "интервалом действует его):"),
        siteMonths_.value_or(kDefaultIntervalMonths), 1, 120, 1, &ok);
    // The number returned does not show a cancel; only ok does.
    if (!ok)
        return;
    // Line and address are left unset, as the interval is set for the site as a whole.
    EventPlace place;
    place.site = siteId;
    service_->Write(MakeEvent(EventKind::SiteIntervalSet, record_.Author(),
                              QDateTime::currentDateTime(), place,
                              {{QStringLiteral("months"), months}}));
}

} // namespace olvenor
