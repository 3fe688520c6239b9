/*
 * Feeds the records kept beside the main window: log lines go to the journal, line traffic to its
 * files and model, and exchange reports through the recorder to the register as events. Port,
 * device and address are asked of lineNow_ when they are needed, so a record names the connection
 * of that moment. An empty data folder leaves journal_, trafficFiles_ and register_ null, and the
 * journal and register writers then return at once. Failures are passed to showError_.
 */
#include "app/service_record/service_record.h"

#include "app/service_record/calibration_window.h"
#include "app/traffic/traffic_window.h"
#include "app/widgets/window_geometry.h"
#include "core/port/line_timing.h"
#include "core/port/serial_server_address.h"
#include "olvenor_version.h"

#include <QDesktopServices>
#include <QDir>
#include <QLocale>
#include <QMenu>
#include <QUrl>

namespace olvenor {

namespace {

QStringList CommandNames()
{
    QStringList names;
    for (const CommandRow& row : kCommands) {
        const std::string_view name = CommandName(row.command);
        // A string_view need not end in a null character, so its length is passed along.
        names << QString::fromUtf8(name.data(), qsizetype(name.size()));
    }
    return names;
}

} // namespace

// Members are built in the header's order: traffic_ takes a raw pointer to trafficFiles_, which
// must therefore stay declared before it, and so also outlives it. That pointer is null without a
// data folder.
ServiceRecord::ServiceRecord(const QString& dataFolder, LineNow lineNow, ShowError showError,
                             QWidget* window)
    : QObject(window), dataFolder_(dataFolder), lineNow_(std::move(lineNow)),
      showError_(std::move(showError)), window_(window),
      journal_(dataFolder.isEmpty() ? nullptr : std::make_unique<Journal>(dataFolder)),
      trafficFiles_(dataFolder.isEmpty() ? nullptr : std::make_unique<TrafficCapture>(dataFolder)),
      register_(dataFolder.isEmpty() ? nullptr : std::make_unique<RegisterService>(dataFolder)),
      traffic_(trafficFiles_.get(), QLocale().decimalPoint().toStdString())
{
    connect(&traffic_, &LineTraffic::FrameSeen, &trafficModel_, &TrafficModel::Add);
    connect(&traffic_, &LineTraffic::CaptureFailed, this,
            [this](const QString& path, const QString& reason) {
                showError_(TrafficFaultText({path, reason}));
            });
    // Comes before the return below, so that the recorder knows this machine and program even with
    // no register and before a technician is named.
    SetWorkplace({}, {}, {});
    if (!register_)
        return;
    connect(register_.get(), &RegisterService::Failing, this, [this](const QString& message) {
        showError_(message + QStringLiteral(". Записи о датчиках хранятся в памяти и "
                                            "записываются повторно, пока программа открыта"));
    });
    connect(register_.get(), &RegisterService::Refused, this,
            [this](const RegisterEvent& event, const QString& reason) {
                showError_(QStringLiteral("Реестр датчиков не принял запись «%1»: %2")
                               .arg(EventText(event, QLocale()), reason));
            });
}

ServiceRecord::~ServiceRecord()
{
    // Done while all members are alive: trafficModel_, which FrameSeen feeds, is declared after
    // traffic_ and so would already be gone in the destructor of traffic_.
    traffic_.Finish();
}

void ServiceRecord::LogLine(const QString& line, std::optional<std::uint8_t> requestAddress)
{
    if (!journal_)
        return;
    const Line where = lineNow_();
    // The optional is tested for being set, not for its value: a request to address 0 is logged
    // with 0, not with the field's address.
    const QString address = requestAddress ? QString::number(*requestAddress) : where.address;
    if (const std::optional<WriteFault> fault =
            journal_->Write(where.port, where.device, address, line,
                            requestAddress ? Journal::Kind::Event : Journal::Kind::Note))
        ShowJournalFault(*fault);
}

// If showError_ reports back through LogFailure, the failing journal would be tried again and lead
// here once more; the flag cuts that loop while showError_ runs.
void ServiceRecord::ShowJournalFault(const WriteFault& fault)
{
    // Not a line for the journal that cannot be written: it counts the lines it lost.
    showingJournalFault_ = true;
    showError_(JournalFaultText(fault));
    showingJournalFault_ = false;
}

void ServiceRecord::LogFailure(const QString& message)
{
    if (!showingJournalFault_)
        LogEvent(QStringLiteral("Сообщение об ошибке: ") + message);
}

void ServiceRecord::LogEvent(const QString& text)
{
    if (!journal_)
        return;
    const Line where = lineNow_();
    if (const std::optional<WriteFault> fault =
            journal_->Write(where.port, where.device, where.address, text))
        ShowJournalFault(*fault);
}

void ServiceRecord::SetLineSettings(const PortSettings& settings)
{
    // The device is looked up at this call, so the settings have to be given again after a change
    // of device for the serial server test to follow it.
    traffic_.SetLine(BaudRateValue(settings.Baud), BitsPerCharacter(settings),
                     NamesSerialServer(lineNow_().device));
}

// Being noexcept, this ends the program if an exception leaves any call in it.
void ServiceRecord::ExchangeEnded(const ExchangeReport& report) noexcept
{
    if (!register_)
        return;
    const Line where = lineNow_();
    // The port is set before the report is turned into events, so that the recorder does not work
    // with the one of an earlier exchange.
    recorder_.SetPort(where.port, where.device);
    for (RegisterEvent& event : recorder_.ExchangeEnded(report))
        register_->Write(std::move(event));
}

void ServiceRecord::SetWorkplace(const QString& site, const QString& line,
                                 const QString& technician)
{
    // The version macro has to be a string literal, as it is joined to the program name at compile
    // time.
    recorder_.SetSite(site, line,
                      {technician, ThisMachine(), QStringLiteral("olvenor " OLVENOR_VERSION)});
}

void ServiceRecord::SetCylinder(const std::optional<Cylinder>& cylinder)
{
    recorder_.SetCylinder(cylinder);
}

void ServiceRecord::AddMenuEntries(QMenu& menu)
{
    QAction* traffic = menu.addAction(QStringLiteral("Обмен по линии"));
    traffic->setObjectName(QStringLiteral("TrafficAction"));
    connect(traffic, &QAction::triggered, this, [this] { ShowTraffic(); });
    QAction* calibrations = menu.addAction(QStringLiteral("Протоколы калибровки"));
    calibrations->setObjectName(QStringLiteral("CalibrationsAction"));
    // ShowCalibrations uses register_ without a check, so its entry is disabled when there is
    // none.
    calibrations->setEnabled(register_ != nullptr);
    connect(calibrations, &QAction::triggered, this, [this] { ShowCalibrations(); });
    QAction* folder = menu.addAction(QStringLiteral("Папка журнала"));
    folder->setObjectName(QStringLiteral("JournalFolderAction"));
    folder->setEnabled(journal_ != nullptr);
    connect(folder, &QAction::triggered, this, &ServiceRecord::OpenJournalFolder);
}

TrafficWindow& ServiceRecord::ShowTraffic()
{
    // The window is kept and shown again by later calls. The QPointer turns null if the window is
    // deleted, and the next call then builds a new one.
    if (!trafficWindow_) {
        trafficWindow_ = new TrafficWindow(trafficModel_, CommandNames(), window_);
        KeepWindowGeometry(*trafficWindow_);
    }
    trafficWindow_->show();
    trafficWindow_->raise();
    trafficWindow_->activateWindow();
    return *trafficWindow_;
}

// Needs a data folder: the window takes a reference to the register, so a caller other than the
// menu must first see that Register() is not null.
CalibrationWindow& ServiceRecord::ShowCalibrations()
{
    if (!calibrationWindow_) {
        calibrationWindow_ = new CalibrationWindow(*register_, window_);
        KeepWindowGeometry(*calibrationWindow_);
    }
    calibrationWindow_->show();
    calibrationWindow_->raise();
    calibrationWindow_->activateWindow();
    return *calibrationWindow_;
}

void ServiceRecord::OpenJournalFolder()
{
    if (!journal_)
        return;
    const QString folder = journal_->Folder();
    // mkpath also succeeds when the folder is already there, so only a real failure stops here.
    if (!QDir().mkpath(folder)) {
        showError_(QStringLiteral("Не удалось создать папку журнала %1").arg(folder));
        return;
    }
    // fromLocalFile makes a file URL of the path; parsed as a URL, a Windows drive letter would
    // pass for a scheme.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        showError_(QStringLiteral("Не удалось открыть папку журнала %1").arg(folder));
}

} // namespace olvenor
