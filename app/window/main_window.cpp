#include "app/window/main_window.h"

#include "app/dialogs/bus_scan_dialog.h"
#include "app/dialogs/port_settings_dialog.h"
#include "app/listen/listen_window.h"
#include "app/operator_log/operator_log.h"
#include "app/procedure/procedure_window.h"
#include "app/register/register_windows.h"
#include "app/round/overview_window.h"
#include "app/round/site_round.h"
#include "app/service_record/service_record.h"
#include "app/trend/detector_readings.h"
#include "app/trend/heard_feed.h"
#include "app/trend/reading_feed.h"
#include "app/trend/reading_record.h"
#include "app/trend/settled_reading_label.h"
#include "app/trend/trend_window_interface.h"
#include "app/trend/trend_window_loader.h"
#include "app/widgets/address_spin_edit.h"
#include "app/widgets/caption_label.h"
#include "app/widgets/gauge.h"
#include "app/widgets/no_auto_mnemonics.h"
#include "app/widgets/window_fonts.h"
#include "app/widgets/window_geometry.h"
#include "app/window/command_guards.h"
#include "app/window/window_panel.h"
#include "core/port/com_port.h"
#include "core/round/listened_feed.h"
#include "core/session/line_session.h"
#include "core/settings/program_settings.h"
#include "register/procedure_events.h"
#include "register/register_service.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include <vector>

namespace olvenor {

namespace {

constexpr QPoint kDesignedPlace{481, 182};
constexpr QSize kDesignedOuterSize{720, 537};
constexpr int kGaugeMax = 300;

// The trend window's follow span, as the operator last chose it. A kept value that is not one of
// the spans offered leaves the default.
void KeepFollowSpan(TrendWindowInterface& window)
{
    const QString key = QStringLiteral("trend/followSpanMinutes");
    if (const QSettings* settings = ProgramSettings()) {
        bool number = false;
        const int minutes = settings->value(key).toInt(&number);
        if (number)
            window.SetFollowSpanMinutes(minutes);
    }
    QObject::connect(&window, &TrendWindowInterface::followSpanChosen, [key](int minutes) {
        if (QSettings* settings = ProgramSettings())
            settings->setValue(key, minutes);
    });
}

} // namespace

MainWindow::MainWindow(const PortMap& portMap, const QString& dataFolder, QWidget* parent)
    : QMainWindow(parent), errorBox_(this)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Olvenor"));
    setFont(WindowFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    menuBar_ = menuBar();
    menuBar_->setObjectName(QStringLiteral("MenuBar"));
    // The menu belongs inside the window, where the controls' places are measured from.
    menuBar_->setNativeMenuBar(false);

    session_ = new LineSession(portMap, this);
    session_->setObjectName(QStringLiteral("LineSession"));

    portSettingsAction_ = menuBar_->addAction(QStringLiteral("Com"));
    portSettingsAction_->setObjectName(QStringLiteral("PortSettingsAction"));

    CreateControls();

    versionMenu_ = menuBar_->addMenu(QStringLiteral("Версия ПО"));
    versionMenu_->setObjectName(QStringLiteral("VersionMenu"));
    versionMenu_->menuAction()->setObjectName(QStringLiteral("VersionMenuAction"));
    readVersionAction_ = versionMenu_->addAction(QStringLiteral("Считать версию ПО"));
    readVersionAction_->setObjectName(QStringLiteral("ReadVersionAction"));

    serviceMenu_ = menuBar_->addMenu(QStringLiteral("Сервис"));
    serviceMenu_->setObjectName(QStringLiteral("ServiceMenu"));
    serviceMenu_->menuAction()->setObjectName(QStringLiteral("ServiceMenuAction"));
    busScanAction_ = serviceMenu_->addAction(QStringLiteral("Поиск датчиков"));
    busScanAction_->setObjectName(QStringLiteral("BusScanAction"));
    listenAction_ = serviceMenu_->addAction(QStringLiteral("Прослушивание линии"));
    listenAction_->setObjectName(QStringLiteral("ListenAction"));
    trendAction_ = serviceMenu_->addAction(QStringLiteral("Тренд концентрации"));
    trendAction_->setObjectName(QStringLiteral("TrendAction"));

    // The concentration records of the run, one per detector, which the trend window and a
    // status bar below the designed controls show; the one shown is the detector's requests go
    // to.
    detectors_ = new DetectorReadings({LineName(), addressField_->Value()}, this);
    detectors_->setObjectName(QStringLiteral("Readings"));
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    settledReading_ = new SettledReadingLabel(detectors_->Current(), statusBar());
    statusBar()->addWidget(settledReading_);
    noReply_ = new QLabel(statusBar());
    noReply_->setObjectName(QStringLiteral("NoReplyLabel"));
    noReply_->setAccessibleName(QStringLiteral("Связь с датчиком"));
    noReply_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(noReply_);
    // While the line is listened to: that nothing is sent, and what was not.
    listeningLabel_ = new QLabel(statusBar());
    listeningLabel_->setObjectName(QStringLiteral("ListeningLabel"));
    listeningLabel_->setAccessibleName(QStringLiteral("Прослушивание линии"));
    listeningLabel_->setTextFormat(Qt::PlainText);
    listeningLabel_->hide();
    statusBar()->addWidget(listeningLabel_, 1);
    withheldShown_ = new QTimer(this);
    withheldShown_->setSingleShot(true);
    withheldShown_->setInterval(8000);

    PanelControls controls;
    controls.address = addressField_;
    controls.values = {zeroGasField_, spanGasField_, threshold1Field_, threshold2Field_};
    controls.concentration = concentrationLabel_;
    controls.checksum = checksumLabel_;
    controls.status = statusLabel_;
    controls.noReply = noReply_;
    panel_ = std::make_unique<WindowPanel>(controls);
    session_->SetInputs(panel_.get());
    readingFeed_ = std::make_unique<ReadingFeed>(*detectors_);
    serviceRecord_ = new ServiceRecord(
        dataFolder,
        [this] {
            const ComPort& port = session_->Port();
            const QString name = port.Settings().PortNum;
            const QString device =
                port.PortOpen() ? port.Device() : port.Devices().DevicePath(name);
            return ServiceRecord::Line{name, device, addressField_->text()};
        },
        [this](const QString& message) { errorBox_.Show(message); }, this);
    connect(&errorBox_, &ErrorBox::Reported, serviceRecord_, &ServiceRecord::LogFailure);
    serviceRecord_->AddMenuEntries(*serviceMenu_);
    registerWindows_ = new RegisterWindows(*serviceRecord_, *spanGasField_, *statusBar(), this);
    registerWindows_->AddMenuEntries(*serviceMenu_);
    connect(registerWindows_, &RegisterWindows::Failed, this,
            [this](const QString& message) { errorBox_.Show(message); });
    calibrationAction_ = serviceMenu_->addAction(QStringLiteral("Калибровка датчика"));
    calibrationAction_->setObjectName(QStringLiteral("CalibrationProcedureAction"));
    functionTestAction_ = serviceMenu_->addAction(QStringLiteral("Проверка срабатывания"));
    functionTestAction_->setObjectName(QStringLiteral("FunctionTestAction"));
    connect(calibrationAction_, &QAction::triggered, this,
            [this] { ProcedureChosen(ProcedureKind::Calibration); });
    connect(functionTestAction_, &QAction::triggered, this,
            [this] { ProcedureChosen(ProcedureKind::FunctionTest); });
    // A procedure the program did not live to end is recorded as interrupted, and said so.
    if (RegisterService* service = serviceRecord_->Register())
        service->Read<std::vector<ProcedureEntry>>(
            this,
            [author = serviceRecord_->Author()](DetectorRegister* reg) {
                return reg ? InterruptUnfinished(*reg, author, QDateTime::currentDateTime()).entries
                           : std::vector<ProcedureEntry>{};
            },
            [this](std::vector<ProcedureEntry> entries) {
                for (const ProcedureEntry& entry : entries)
                    ShowFailure(QStringLiteral("%1 № %2 (адрес %3, начата %4) не была завершена: "
                                               "записана как «прервано»\nПоследний шаг: %5. "
                                               "Повторите процедуру.")
                                    .arg(ProcedureTitle(entry.kind), entry.certificate,
                                         entry.address ? QString::number(*entry.address)
                                                       : QStringLiteral("?"),
                                         entry.started.toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                                         entry.lastStep));
            });
    SiteRound::Hooks roundHooks;
    roundHooks.logLine = [this](const QString& line, int address) {
        serviceRecord_->LogLine(line, std::uint8_t(address));
        operatorLog_->AppendLog(line);
    };
    roundHooks.showDetector = [this](int address) { ShowDetectorAt(address); };
    roundHooks.openCard = [this](const QString& id) { registerWindows_->ShowCard(id); };
    roundHooks.failed = [this](const QString& message) { errorBox_.Show(message); };
    roundHooks.workplace = [this] { return registerWindows_->Workplace(); };
    roundHooks.chooseWorkplace = [this](QWidget* parent) {
        registerWindows_->ChooseWorkplace(parent);
    };
    siteRound_ = new SiteRound(*session_, *serviceRecord_, std::move(roundHooks), this);
    serviceMenu_->addSeparator();
    siteRound_->AddMenuEntries(*serviceMenu_);
    serviceRecord_->SetLineSettings(session_->Port().Settings());
    session_->SetTap(&serviceRecord_->Tap());
    operatorLog_->SetBeforeNoteShown(
        [this](const QString& line) { serviceRecord_->LogLine(line, std::nullopt); });

    SetTabOrder();
    ConnectHandlers();
    DisableAutoMnemonics(this);

    move(kDesignedPlace);
    resize(kDesignedOuterSize);

    StartUp();
}

MainWindow::~MainWindow()
{
    // The scan window and the site round's work on leases of the line; they go before the
    // session.
    delete busScanDialog_;
    delete siteRound_;
    siteRound_ = nullptr;
    ShutDown();
    // Listening ends with the port closed already: it is not opened again to be closed.
    delete listenWindow_;
    // The session goes with the window: ticks stop, and the port closes if still open. Nothing
    // of the half-destroyed window may be reached from it meanwhile.
    disconnect(session_, nullptr, this, nullptr);
    session_->SetTap(nullptr);
    session_->SetInputs(nullptr);
    delete session_;
    session_ = nullptr;
    // Before the record it draws from.
    delete trendWindow_;
    trendWindow_ = nullptr;
}

// A port's coded failure says on a second line what to do, naming the port and its device.
void MainWindow::ShowFailure(const QString& failure)
{
    const ComPort& port = session_->Port();
    const QString name = port.Settings().PortNum;
    const QString message = WithPortAdvice(
        failure, name, port.Device().isEmpty() ? port.Devices().DevicePath(name) : port.Device());
    if (shuttingDown_)
        errorBox_.ShowAndWait(message);
    else
        errorBox_.Show(message);
}

// ---- the design ----

QPushButton* MainWindow::MakeButton(const char* name, const QString& caption, QRect place)
{
    auto* button = new QPushButton(caption, centralWidget());
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(place);
    return button;
}

QLineEdit* MainWindow::MakeField(const char* name, const QString& text, const QString& meaning,
                                 QRect place)
{
    auto* field = new QLineEdit(text, centralWidget());
    field->setObjectName(QString::fromLatin1(name));
    field->setAccessibleName(meaning);
    field->setGeometry(place);
    return field;
}

CaptionLabel* MainWindow::MakeLabel(const char* name, const QString& caption, QPoint place,
                                    int pixels, bool bold)
{
    auto* label = new CaptionLabel(QString(), centralWidget());
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(pixels == kLargeFontPixels ? LargeFont(bold) : WindowFont());
    label->move(place);
    label->SetCaption(caption);
    return label;
}

QFrame* MainWindow::MakeFrame(const char* name, QRect place)
{
    auto* frame = new QFrame(centralWidget());
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setLineWidth(1);
    // Only a frame: what lies inside it takes the clicks.
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    frame->setGeometry(place);
    return frame;
}

void MainWindow::CreateControls()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);

    // Created in the designed order, which is also the order in which they are painted.
    calibrationFrame_ = MakeFrame("CalibrationFrame", {24, 128, 369, 145});
    readingFrame_ = MakeFrame("ReadingFrame", {32, 8, 369, 73});
    concentrationLabel_ = MakeLabel("ConcentrationLabel", QStringLiteral("C, % НКПР"), {56, 40},
                                    kLargeFontPixels, false);
    calibrationTitle_ = MakeLabel("CalibrationTitle", QStringLiteral("Значение ГСО -ПГС"),
                                  {24, 128}, kLargeFontPixels, true);
    thresholdsFrame_ = MakeFrame("ThresholdsFrame", {24, 285, 281, 137});
    thresholdsTitle_ = MakeLabel("ThresholdsTitle", QStringLiteral("Установка порогов"), {27, 291},
                                 kLargeFontPixels, true);
    readingTitle_ = MakeLabel("ReadingTitle", QStringLiteral("Текущее значение "), {32, 8},
                              kLargeFontPixels, true);
    checksumLabel_ =
        MakeLabel("ChecksumLabel", QStringLiteral("0"), {233, 244}, kLargeFontPixels, false);

    pollGauge_ = new Gauge(client);
    pollGauge_->setObjectName(QStringLiteral("PollGauge"));
    pollGauge_->setAccessibleName(QStringLiteral("Индикатор опроса"));
    pollGauge_->setRange(0, kGaugeMax);
    pollGauge_->setValue(0);
    pollGauge_->setGeometry(472, 40, 201, 17);

    statusLabel_ =
        MakeLabel("StatusLabel", QStringLiteral("Статус "), {40, 96}, kLargeFontPixels, false);
    connectButton_ =
        MakeButton("ConnectButton", QStringLiteral("Установить связь"), {560, 8, 113, 25});

    operatorLog_ = new OperatorLog(client);
    operatorLog_->setObjectName(QStringLiteral("OperatorLog"));
    operatorLog_->setAccessibleName(QStringLiteral("Журнал"));
    operatorLog_->setGeometry(472, 101, 193, 353);

    zeroGasField_ = MakeField("ZeroGasField", QStringLiteral("0"),
                              QStringLiteral("Значение для корректировки нуля"), {27, 164, 78, 21});
    zeroCorrectionButton_ = MakeButton("ZeroCorrectionButton", QStringLiteral("Корректировка нуля"),
                                       {176, 152, 185, 25});
    spanCorrectionButton_ =
        MakeButton("SpanCorrectionButton", QStringLiteral("Корректировка чувствительности"),
                   {176, 192, 185, 25});
    spanGasField_ = MakeField(
        "SpanGasField", QStringLiteral("42,8"),
        QStringLiteral("Значение ГСО -ПГС для корректировки чувствительности"), {27, 204, 78, 21});
    checksumButton_ = MakeButton("ChecksumButton", QStringLiteral("Запрос контрольной суммы"),
                                 {24, 240, 185, 25});
    threshold1Button_ =
        MakeButton("Threshold1Button", QStringLiteral("Установка ПОРОГ1"), {120, 320, 145, 25});
    threshold2Button_ =
        MakeButton("Threshold2Button", QStringLiteral("Установка ПОРОГ2"), {120, 352, 145, 25});
    assignAddressButton_ = MakeButton(
        "AssignAddressButton", QStringLiteral("Изменение сетевого адреса"), {232, 48, 161, 25});

    addressField_ = new AddressSpinEdit(client);
    addressField_->setObjectName(QStringLiteral("AddressField"));
    addressField_->setAccessibleName(QStringLiteral("Сетевой адрес"));
    addressField_->setGeometry(344, 8, 57, 22);

    readThresholdsButton_ =
        MakeButton("ReadThresholdsButton", QStringLiteral("Чтение порогов"), {120, 392, 145, 25});

    pollingBox_ = new QCheckBox(QStringLiteral("Постоянный опрос"), client);
    pollingBox_->setObjectName(QStringLiteral("PollingBox"));
    pollingBox_->setGeometry(560, 69, 121, 17);

    threshold1Field_ = MakeField("Threshold1Field", QStringLiteral("7"), QStringLiteral("ПОРОГ1"),
                                 {32, 321, 65, 21});
    threshold2Field_ = MakeField("Threshold2Field", QStringLiteral("11"), QStringLiteral("ПОРОГ2"),
                                 {34, 353, 71, 21});
}

void MainWindow::SetTabOrder()
{
    const std::vector<QWidget*> order{
        connectButton_,        operatorLog_,         zeroGasField_,   zeroCorrectionButton_,
        spanCorrectionButton_, spanGasField_,        checksumButton_, threshold1Button_,
        threshold2Button_,     assignAddressButton_, addressField_,   readThresholdsButton_,
        pollingBox_,           threshold1Field_,     threshold2Field_};
    for (std::size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void MainWindow::ConnectHandlers()
{
    connect(portSettingsAction_, &QAction::triggered, this, &MainWindow::PortSettingsChosen);
    connect(readVersionAction_, &QAction::triggered, this, &MainWindow::ReadVersionChosen);
    connect(busScanAction_, &QAction::triggered, this, &MainWindow::BusScanChosen);
    connect(trendAction_, &QAction::triggered, this, &MainWindow::TrendChosen);
    connect(listenAction_, &QAction::triggered, this, &MainWindow::ListenChosen);
    connect(connectButton_, &QPushButton::clicked, this, &MainWindow::ConnectClicked);
    connect(zeroCorrectionButton_, &QPushButton::clicked, this, &MainWindow::ZeroCorrectionClicked);
    connect(spanCorrectionButton_, &QPushButton::clicked, this, &MainWindow::SpanCorrectionClicked);
    connect(checksumButton_, &QPushButton::clicked, this, &MainWindow::ChecksumClicked);
    connect(threshold1Button_, &QPushButton::clicked, this, &MainWindow::Threshold1Clicked);
    connect(threshold2Button_, &QPushButton::clicked, this, &MainWindow::Threshold2Clicked);
    connect(assignAddressButton_, &QPushButton::clicked, this, &MainWindow::AssignAddressClicked);
    connect(readThresholdsButton_, &QPushButton::clicked, this, &MainWindow::ReadThresholdsClicked);
    connect(pollingBox_, &QCheckBox::toggled, session_, &LineSession::SetPolling);

    // What the session decides: the journal keeps a line before it is shown, and the trend's
    // record takes a report before the service record does.
    connect(session_, &LineSession::ConcentrationShown, this,
            [this](const QString& caption, quint8 address) {
                panel_->ShowConcentration(caption, address);
            });
    connect(
        session_, &LineSession::ChecksumShown, this,
        [this](const QString& caption, quint8 address) { panel_->ShowChecksum(caption, address); });
    connect(session_, &LineSession::StatusShown, this,
            [this](const QString& caption, StatusColour colour, quint8 address) {
                panel_->ShowStatus(caption, colour, address);
            });
    connect(session_, &LineSession::ThresholdShown, this,
            [this](ValueField field, const QString& text, quint8 address) {
                panel_->ShowThreshold(field, text, address);
            });
    connect(session_, &LineSession::LogLine, serviceRecord_,
            [this](const QString& line, quint8 address) {
                serviceRecord_->LogLine(line, std::uint8_t{address});
            });
    connect(session_, &LineSession::LogLine, this,
            [this](const QString& line) { operatorLog_->AppendLog(line); });
    connect(session_, &LineSession::ExchangeEnded, this, [this](const ExchangeReport& report) {
        readingFeed_->ExchangeEnded(report);
        serviceRecord_->ExchangeEnded(report);
        registerWindows_->ExchangeEnded(report);
        siteRound_->ExchangeEnded(report);
        // A refusal is an answer: the detector is there.
        if (report.result == ExchangeReport::Result::Replied ||
            report.result == ExchangeReport::Result::Refused) {
            panel_->Answered(report.address);
            if (report.address != 0)
                answered_[LineName()].insert(report.address);
        } else if (report.linkLost)
            panel_->LinkLost(report.address);
    });
    connect(session_, &LineSession::PortStateChanged, this, [this](PortState state) {
        if (state == PortState::Lost || state == PortState::Closed)
            panel_->PortDown();
    });
    connect(session_, &LineSession::Failed, this, &MainWindow::ShowFailure);

    // Listening: the tool's own readings are not current from its start, and whatever the
    // operator asks for meanwhile is not sent (the session refuses it and says so here).
    const QString listeningText =
        QStringLiteral("Идёт прослушивание линии: в линию ничего не передаётся");
    connect(session_, &LineSession::ListeningChanged, this, [this, listeningText](bool on) {
        if (on)
            panel_->PortDown();
        withheldShown_->stop();
        listeningLabel_->setText(on ? listeningText : QString());
        listeningLabel_->setVisible(on);
    });
    // The whole message goes to the log beside; the status bar has room for a few words.
    connect(session_, &LineSession::WithheldWhileListening, this, [this](const QString& message) {
        LogOwnLine(message, std::uint8_t(addressField_->Value()));
        listeningLabel_->setText(
            QStringLiteral("Идёт прослушивание линии: не выполнено, см. журнал"));
        listeningLabel_->setToolTip(message);
        listeningLabel_->show();
        withheldShown_->start();
    });
    connect(withheldShown_, &QTimer::timeout, this, [this, listeningText] {
        listeningLabel_->setToolTip(QString());
        if (session_->Listening())
            listeningLabel_->setText(listeningText);
    });

    // One detector at a time: the one the address field names, on the port's line.
    connect(addressField_, &AddressSpinEdit::AddressChanged, this, &MainWindow::DetectorChosen);
    connect(detectors_, &DetectorReadings::currentChanged, this,
            [this] { settledReading_->SetRecord(detectors_->Current()); });
}

ReadingRecord& MainWindow::Readings()
{
    return detectors_->Current();
}

QString MainWindow::LineName() const
{
    const ComPort& port = session_->Port();
    const QString name = port.Settings().PortNum;
    const QString device = port.PortOpen() ? port.Device() : port.Devices().DevicePath(name);
    return device.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, device);
}

// The address or the line changed: what the form shows is another detector's from now on.
void MainWindow::DetectorChosen()
{
    const DetectorKey key{LineName(), addressField_->Value()};
    if (key == detectors_->CurrentKey())
        return;
    detectors_->SetCurrent(key);
    panel_->DetectorChanged(session_->Port().PortOpen());
}

QList<QWidget*> MainWindow::CommandSet() const
{
    return {connectButton_,       zeroCorrectionButton_, spanCorrectionButton_,
            checksumButton_,      threshold1Button_,     threshold2Button_,
            assignAddressButton_, readThresholdsButton_, pollingBox_};
}

// ---- place and size ----

void MainWindow::FitOuterSize()
{
    // The designed size is the outer one; the frame is known only once the window is shown.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    resize(kDesignedOuterSize.width() - frame.left() - frame.right(),
           kDesignedOuterSize.height() - frame.top() - frame.bottom());
    if (!frame.isNull())
        outerSizeFitted_ = true;
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!outerSizeFitted_ && !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)))
        FitOuterSize();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // A window manager frames the window after it is shown: fit once the frame is known.
    if (!outerSizeFitted_ && isVisible() && windowHandle() &&
        !windowHandle()->frameMargins().isNull() &&
        !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)))
        FitOuterSize();
}

// ---- handlers ----

void MainWindow::StartUp()
{
    for (QPushButton* button :
         {connectButton_, zeroCorrectionButton_, spanCorrectionButton_, checksumButton_,
          threshold1Button_, threshold2Button_, assignAddressButton_, readThresholdsButton_})
        button->setEnabled(false);
    if (!session_->StartUp())
        return;
    pollingBox_->setEnabled(false);
    pollingBox_->setChecked(true);
}

void MainWindow::PortSettingsChosen()
{
    const bool changed =
        session_->ChangePortSettings([this](ComPort& port) { ShowPortSettings(port, this); });
    DetectorChosen(); // on another line, if the name or its device changed
    if (!changed)
        return;
    serviceRecord_->SetLineSettings(session_->Port().Settings());
    if (!session_->OpenPort()) {
        panel_->PortDown();
        return;
    }
    for (QWidget* control : CommandSet())
        control->setEnabled(true);
}

// A command is only asked for; the engine serves it on a later tick.
void MainWindow::Ask(Command command)
{
    session_->Request(command);
}

void MainWindow::ConnectClicked()
{
    if (session_->ConnectPressed())
        pollGauge_->setValue(session_->PollTicks());
}

// Sent to address 0, the assignment is every detector's on the line: with more than one seen
// there, the operator is asked first, and the answer is journaled.
void MainWindow::AssignAddressClicked()
{
    const QString line = LineName();
    const std::set<int>& seen = answered_[line];
    // Nothing would be sent: no question about it.
    if (seen.size() < 2 || session_->Listening()) {
        session_->Request(Command::AssignAddress, LineSession::Ticks::Start);
        return;
    }
    const QString newAddress = addressField_->text();
    const QString what = QStringLiteral("Изменение сетевого адреса на %1 для всех датчиков линии "
                                        "(ответили: %2)")
                             .arg(newAddress)
                             .arg(seen.size());
    AskBeforeCommand(
        this, QStringLiteral("BroadcastQuestion"),
        BroadcastQuestionText(line, QList<int>(seen.begin(), seen.end()), newAddress),
        QStringLiteral("Присвоить всем"), QStringLiteral("Отмена"), [this, what](bool go) {
            serviceRecord_->LogEvent(what + (go ? QStringLiteral(": подтверждено оператором")
                                                : QStringLiteral(": отменено оператором")));
            if (go)
                session_->Request(Command::AssignAddress, LineSession::Ticks::Start);
        });
}

void MainWindow::ZeroCorrectionClicked()
{
    AskUnlessSettled(Command::ZeroCorrection, QStringLiteral("Корректировка нуля"));
}

void MainWindow::SpanCorrectionClicked()
{
    AskUnlessSettled(Command::SpanCorrection, QStringLiteral("Корректировка чувствительности"));
}

// A correction on a reading that has not settled writes its error into the detector: the
// operator sees the verdict and chooses to go on or wait; going on is journaled.
void MainWindow::AskUnlessSettled(Command correction, const QString& name)
{
    const SettlingVerdict verdict = detectors_->Current().Verdict();
    // Nothing would be sent while listening: no question about it.
    if (verdict.state == Settling::Settled || session_->Listening()) {
        Ask(correction);
        return;
    }
    const QString text =
        QString::fromStdString(SettlingText(verdict, locale().decimalPoint().toStdString()));
    AskBeforeCommand(this, QStringLiteral("UnsettledCorrectionQuestion"),
                     UnsettledCorrectionText(name, text), QStringLiteral("Выполнить сейчас"),
                     QStringLiteral("Подождать"), [this, correction, name, text](bool go) {
                         serviceRecord_->LogEvent(
                             QStringLiteral("%1 при неустановившемся показании (%2): %3")
                                 .arg(name, text,
                                      go ? QStringLiteral("выполнена по решению оператора")
                                         : QStringLiteral("отложена оператором")));
                         if (go)
                             Ask(correction);
                     });
}

// Not modal, made once: closed and opened again it shows the same record, which kept filling.
// Its module is loaded here, the first time; one that cannot be is reported, and the next choice
// tries again.
void MainWindow::TrendChosen()
{
    if (!trendWindow_) {
        QString error;
        trendWindow_ = CreateTrendWindow(*detectors_, this, &error);
        if (!trendWindow_) {
            errorBox_.Show(QStringLiteral("Не удалось открыть окно «Тренд концентрации» (показания "
                                          "по-прежнему записываются).\n%1")
                               .arg(error));
            return;
        }
        KeepWindowGeometry(*trendWindow_);
        KeepFollowSpan(*trendWindow_);
    }
    trendWindow_->show();
    trendWindow_->raise();
    trendWindow_->activateWindow();
}

ListenWindow* MainWindow::Listen() const
{
    return listenWindow_;
}

// Not modal, made once; closed, it ends listening, and opened again it listens anew.
void MainWindow::ListenChosen()
{
    if (!listenWindow_) {
        listenWindow_ = new ListenWindow(*session_, this);
        KeepWindowGeometry(*listenWindow_);
        connect(&listenWindow_->Listening(), &LineListening::Heard, this, &MainWindow::HeardOnLine);
        connect(listenWindow_, &ListenWindow::Began, this,
                [this](const QString& line) { LogOwnLine(line, 0); });
        connect(listenWindow_, &ListenWindow::Ended, this,
                [this](const QString& line) { LogOwnLine(line, 0); });
        connect(listenWindow_, &ListenWindow::Failed, this, &MainWindow::ShowFailure);
    }
    listenWindow_->show();
    listenWindow_->raise();
    listenWindow_->activateWindow();
}

// What the master's exchanges told of the detectors goes where the tool's own polling would
// take it, but for anything a report makes: no exchange is reported, so nothing heard reaches
// the register's or the calibration records.
void MainWindow::HeardOnLine(const std::vector<HeardRecord>& records)
{
    const QString line = LineName();
    FeedHeard(records, *detectors_, line);
    serviceRecord_->Heard(records);
    if (OverviewWindow* overview = siteRound_ ? siteRound_->Overview() : nullptr) {
        const LineListening& listening = listenWindow_->Listening();
        FeedFromListening(records, overview->Overview(), [&listening](std::int64_t microseconds) {
            return QDateTime::fromMSecsSinceEpoch(listening.EpochMs(microseconds));
        });
    }
    for (const HeardRecord& heard : records) {
        switch (heard.kind) {
        case HeardRecord::Kind::Exchange:
            // A detector that answered the master is on the line (the broadcast's question).
            if (heard.address != 0 &&
                (heard.outcome == HeardOutcome::Answered || heard.outcome == HeardOutcome::Refused))
                answered_[line].insert(heard.address);
            break;
        case HeardRecord::Kind::DetectorSilent:
        case HeardRecord::Kind::DetectorAnswers:
            LogOwnLine(QString::fromStdString(heard.requestText), heard.address);
            break;
        case HeardRecord::Kind::Frame:
            break;
        }
    }
}

// A line of the window's own, about the detector at the address (0: the whole line): in the
// journal first, then in the operator log.
void MainWindow::LogOwnLine(const QString& line, std::uint8_t address)
{
    serviceRecord_->LogLine(line, address);
    operatorLog_->AppendLog(line);
}

void MainWindow::ChecksumClicked()
{
    Ask(Command::Checksum);
}

void MainWindow::ReadVersionChosen()
{
    Ask(Command::Checksum);
}

void MainWindow::Threshold1Clicked()
{
    Ask(Command::WriteThreshold1);
}

void MainWindow::Threshold2Clicked()
{
    Ask(Command::WriteThreshold2);
}

void MainWindow::ReadThresholdsClicked()
{
    Ask(Command::ReadThresholds);
}

void MainWindow::BusScanChosen()
{
    if (busScanDialog_) {
        busScanDialog_->raise();
        busScanDialog_->activateWindow();
        return;
    }
    busScanDialog_ = new BusScanDialog(*session_, this);
    busScanDialog_->setAttribute(Qt::WA_DeleteOnClose);
    KeepWindowGeometry(*busScanDialog_);
    connect(busScanDialog_, &BusScanDialog::AddToRegister, this,
            [this](int address) { registerWindows_->AddDetector(address, busScanDialog_); });
    connect(busScanDialog_, &BusScanDialog::DetectorFound, this, [this](int address) {
        answered_[LineName()].insert(address);
        siteRound_->AddScanned(address);
    });
    connect(busScanDialog_, &QDialog::accepted, this, [this] {
        if (const std::optional<int> address = busScanDialog_->ChosenAddress())
            ShowDetectorAt(*address);
    });
    // Window-modal: the main form takes no commands while the line may be the scan's.
    busScanDialog_->open();
}

ProcedureWindow* MainWindow::Procedure() const
{
    return procedureWindow_.data();
}

void MainWindow::ProcedureChosen(ProcedureKind kind)
{
    if (procedureWindow_) {
        procedureWindow_->show();
        procedureWindow_->raise();
        procedureWindow_->activateWindow();
        return;
    }
    ProcedureWindow::Detector detector;
    detector.address = addressField_->Value();
    const ComPort& port = session_->Port();
    detector.portName = port.Settings().PortNum;
    detector.device =
        port.PortOpen() ? port.Device() : port.Devices().DevicePath(detector.portName);
    detector.port = QStringLiteral("%1 (%2)").arg(detector.portName, detector.device);
    const WorkplaceChoice& workplace = registerWindows_->Workplace();
    if (workplace.Chosen()) {
        detector.site = workplace.site;
        detector.line = workplace.line;
        detector.siteId = workplace.SiteId();
        detector.lineId = workplace.LineId();
    }
    if (registerWindows_->AddressHeard() == detector.address &&
        registerWindows_->DetectorsHeard().size() == 1)
        detector.known = registerWindows_->DetectorsHeard().front();
    detector.cylinder = registerWindows_->ChosenCylinder();
    procedureWindow_ = new ProcedureWindow(kind, *session_, *serviceRecord_, detector, this);
    procedureWindow_->setAttribute(Qt::WA_DeleteOnClose);
    KeepWindowGeometry(*procedureWindow_);
    procedureWindow_->show();
}

void MainWindow::ShowDetectorAt(int address)
{
    if (addressField_->Value() != address && session_->CommandsPending()) {
        auto* box = new QMessageBox(
            QMessageBox::Information, windowTitle(),
            QStringLiteral("Адрес в главном окне не изменён: команда ждёт отправки на адрес "
                           "%1 и ушла бы на адрес %2.\nВыберите датчик снова, когда она будет "
                           "выполнена.")
                .arg(addressField_->Value())
                .arg(address),
            QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("AddressKeptBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    addressField_->SetValue(address);
    raise();
    activateWindow();
}

bool MainWindow::CloseRequested()
{
    return session_->ClosePort();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A note typed but not entered is the operator's record too (a stop signal closes here).
    operatorLog_->CommitOpenNote();
    if (CloseRequested())
        event->accept();
    else
        event->ignore(); // the port would not close: the window stays and can be closed again
}

void MainWindow::ShutDown()
{
    // No event loop runs any more to show a box later, so a failure is shown here and now.
    shuttingDown_ = true;
    session_->ShutDown();
    shuttingDown_ = false;
}

} // namespace olvenor
