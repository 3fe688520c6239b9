#include "app/window/main_window.h"

#include "app/dialogs/bus_scan_dialog.h"
#include "app/dialogs/port_settings_dialog.h"
#include "app/operator_log/operator_log.h"
#include "app/service_record/service_record.h"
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
#include "app/window/exchange_observers.h"
#include "app/window/window_panel.h"
#include "core/session/exchange_pause.h"
#include "core/session/port_link.h"
#include "core/settings/program_settings.h"
#include "core/timing/engine_timers.h"
#include "core/timing/tick_driver.h"
#include "engine/exchange_engine.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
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
constexpr int kReplyTimeoutMs = 1000;
constexpr int kHoldMs = 500;
constexpr int kGaugeMax = 300;

// The poll box as the engine sees it: a change is taken over only once the ticks before it have
// run, so they still see the box as it was.
class PollLatchedPanel : public WindowPanel {
public:
    explicit PollLatchedPanel(const PanelControls& controls)
        : WindowPanel(controls), polling_(WindowPanel::PollingOn())
    {
    }
    bool PollingOn() const override { return polling_; }
    void SetPolling(bool on) { polling_ = on; }

private:
    bool polling_;
};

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

// The engine with the window-side objects it talks through, and the records kept from its
// reports.
struct MainWindow::EngineParts {
    EngineParts(ComPort& comPort, const PanelControls& controls, QTimer& replyTimer,
                QTimer& holdTimer, ReadingRecord& readings)
        : port(comPort), panel(controls), timeout(replyTimer), hold(holdTimer),
          engine(port, panel, timeout, hold), readingFeed(readings)
    {
        observers.Add(readingFeed);
        engine.SetObserver(&observers);
    }
    PortLink port;
    PollLatchedPanel panel;
    ReplyTimeout timeout;
    TimedHold hold;
    ExchangeEngine engine;
    ReadingFeed readingFeed;
    ExchangeObservers observers;
};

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

    port_ = new ComPort(portMap, this);
    port_->setObjectName(QStringLiteral("SerialPort"));

    portSettingsAction_ = menuBar_->addAction(QStringLiteral("Com"));
    portSettingsAction_->setObjectName(QStringLiteral("PortSettingsAction"));

    CreateControls();

    // Precise: a coarse timer may fire up to 5 % early, which would cut a reply's time-out to
    // 950 ms and the hold after a good reply to 475 ms.
    replyTimer_ = new QTimer(this);
    replyTimer_->setObjectName(QStringLiteral("ReplyTimer"));
    replyTimer_->setInterval(kReplyTimeoutMs);
    replyTimer_->setTimerType(Qt::PreciseTimer);
    holdTimer_ = new QTimer(this);
    holdTimer_->setObjectName(QStringLiteral("HoldTimer"));
    holdTimer_->setInterval(kHoldMs);
    holdTimer_->setTimerType(Qt::PreciseTimer);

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
    trendAction_ = serviceMenu_->addAction(QStringLiteral("Тренд концентрации"));
    trendAction_->setObjectName(QStringLiteral("TrendAction"));

    // The concentration record of the run, which the trend window and a status bar below the
    // designed controls show.
    readings_ = new ReadingRecord(this);
    readings_->setObjectName(QStringLiteral("Readings"));
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    settledReading_ = new SettledReadingLabel(*readings_, statusBar());
    statusBar()->addWidget(settledReading_);

    PanelControls controls;
    controls.address = addressField_;
    controls.values = {zeroGasField_, spanGasField_, threshold1Field_, threshold2Field_};
    controls.polling = pollingBox_;
    controls.concentration = concentrationLabel_;
    controls.checksum = checksumLabel_;
    controls.status = statusLabel_;
    controls.log = operatorLog_;
    parts_ = std::make_unique<EngineParts>(*port_, controls, *replyTimer_, *holdTimer_, *readings_);
    serviceRecord_ = new ServiceRecord(
        dataFolder,
        [this] {
            const QString name = port_->Settings().PortNum;
            const QString device =
                port_->PortOpen() ? port_->Device() : port_->Devices().DevicePath(name);
            // An engine's line names the detector its request went to; a note, the field's.
            const std::optional<std::uint8_t> request = parts_->panel.RequestLogged();
            return ServiceRecord::Line{name, device,
                                       request ? QString::number(*request) : addressField_->text(),
                                       !request};
        },
        [this](const QString& message) { errorBox_.Show(message); }, this);
    serviceRecord_->AddMenuEntries(*serviceMenu_);
    serviceRecord_->SetLineSettings(port_->Settings());
    port_->SetTap(&serviceRecord_->Tap());
    operatorLog_->SetBeforeShown([this](const QString& line) { serviceRecord_->LogLine(line); });
    parts_->observers.Add(*serviceRecord_);
    tickDriver_ = new TickDriver(
        Engine(), [this] { RunTick(); }, this);
    tickDriver_->setObjectName(QStringLiteral("TickDriver"));
    exchangePause_ = new ExchangePause(
        *tickDriver_, Engine(),
        [this] {
            if (port_->PortOpen())
                port_->DiscardReceived();
        },
        std::chrono::milliseconds(kReplyTimeoutMs), this);
    exchangePause_->setObjectName(QStringLiteral("ExchangePause"));

    SetTabOrder();
    ConnectHandlers();
    DisableAutoMnemonics(this);

    move(kDesignedPlace);
    resize(kDesignedOuterSize);

    StartUp();
}

MainWindow::~MainWindow()
{
    // The scan window works on the port and the pause; both go before what they use.
    delete busScanDialog_;
    delete exchangePause_;
    exchangePause_ = nullptr;
    ShutDown();
    // The components go with the window: ticks stop, and the port closes if still open. Nothing
    // of the half-destroyed window may be reached from them meanwhile.
    tickDriver_->Stop();
    replyTimer_->stop();
    holdTimer_->stop();
    disconnect(port_, nullptr, this, nullptr);
    port_->SetTap(nullptr);
    delete port_;
    port_ = nullptr;
    // Before the record it draws from.
    delete trendWindow_;
    trendWindow_ = nullptr;
}

ExchangeEngine& MainWindow::Engine()
{
    return parts_->engine;
}

template <class Step> bool MainWindow::Guarded(Step&& step, BoxMode mode)
{
    try {
        step();
        return true;
    } catch (const std::exception& failure) {
        const QString message = QString::fromUtf8(failure.what());
        if (mode == BoxMode::Wait)
            errorBox_.ShowAndWait(message);
        else
            errorBox_.Show(message);
    }
    return false;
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
    connect(connectButton_, &QPushButton::clicked, this, &MainWindow::ConnectClicked);
    connect(zeroCorrectionButton_, &QPushButton::clicked, this, &MainWindow::ZeroCorrectionClicked);
    connect(spanCorrectionButton_, &QPushButton::clicked, this, &MainWindow::SpanCorrectionClicked);
    connect(checksumButton_, &QPushButton::clicked, this, &MainWindow::ChecksumClicked);
    connect(threshold1Button_, &QPushButton::clicked, this, &MainWindow::Threshold1Clicked);
    connect(threshold2Button_, &QPushButton::clicked, this, &MainWindow::Threshold2Clicked);
    connect(assignAddressButton_, &QPushButton::clicked, this, &MainWindow::AssignAddressClicked);
    connect(readThresholdsButton_, &QPushButton::clicked, this, &MainWindow::ReadThresholdsClicked);
    connect(replyTimer_, &QTimer::timeout, this, &MainWindow::ReplyTimeoutExpired);
    connect(holdTimer_, &QTimer::timeout, this, [this] {
        Guarded([this] { tickDriver_->OutsideEvent([this] { Engine().HoldEnded(); }); });
    });
    connect(pollingBox_, &QCheckBox::toggled, this, [this](bool on) {
        Guarded([this, on] {
            tickDriver_->OutsideEvent([this, on] { parts_->panel.SetPolling(on); });
        });
    });
    connect(port_, &ComPort::BytesArrived, this, &MainWindow::BytesArrived);
    // A serial server connected: commands that waited for the port can go out now.
    connect(port_, &ComPort::Opened, this,
            [this] { Guarded([this] { tickDriver_->OutsideEvent([] {}); }); });
    connect(port_, &ComPort::PortLost, this, [this](const QString& message) {
        tickDriver_->OutsideEvent([this, &message] { errorBox_.Show(message); });
    });
    connect(port_, &ComPort::WriteLeft, this, [this] {
        Guarded([this] { tickDriver_->OutsideEvent([this] { Engine().FrameLeft(); }); });
    });
    // Shown once per failed request of the engine's; a repeat while the box is open is counted
    // on it. A write that was not the engine's (a bus scan's) is reported by its own user.
    connect(port_, &ComPort::WriteFailed, this, [this](const QString& message) {
        Guarded([this, &message] {
            tickDriver_->OutsideEvent([this, &message] {
                if (Engine().FrameNotSent() && !message.isEmpty())
                    errorBox_.Show(message);
            });
        });
    });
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
    Guarded([this] {
        for (QPushButton* button :
             {connectButton_, zeroCorrectionButton_, spanCorrectionButton_, checksumButton_,
              threshold1Button_, threshold2Button_, assignAddressButton_, readThresholdsButton_})
            button->setEnabled(false);
        tickDriver_->Stop();
        replyTimer_->stop();
        pollingBox_->setEnabled(false);
        pollingBox_->setChecked(true);
        Engine().Reset();
    });
}

void MainWindow::PortSettingsChosen()
{
    Guarded([this] {
        // The dialog can move an open port to another device; the engine sees both changes.
        tickDriver_->OutsideEvent([this] { ShowPortSettings(*port_, this); });
        serviceRecord_->SetLineSettings(port_->Settings());
        if (!port_->PortOpen())
            tickDriver_->OutsideEvent([this] { port_->OpenPort(); });
        for (QWidget* control : CommandSet())
            control->setEnabled(true);
    });
}

void MainWindow::RunTick()
{
    Guarded([this] { Engine().Tick(); });
}

void MainWindow::ReplyTimeoutExpired()
{
    Guarded([this] { tickDriver_->OutsideEvent([this] { Engine().ReplyTimeoutExpired(); }); });
}

void MainWindow::BytesArrived(int count)
{
    Guarded([this, count] {
        // While paused the bytes are the scan's.
        if (count <= 0 || exchangePause_->Active())
            return;
        tickDriver_->OutsideEvent([this, count] {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
            const std::int64_t read = port_->ReadBytes(bytes.data(), count);
            bytes.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(read, 0, count)));
            Engine().BytesReceived(bytes);
        });
    });
}

// A command is only asked for; the engine serves it on a later tick.
void MainWindow::Ask(Command command)
{
    Guarded([this, command] {
        tickDriver_->OutsideEvent([this, command] { Engine().Request(command); });
    });
}

void MainWindow::ConnectClicked()
{
    Guarded([this] {
        // Started after the press, so that its first tick falls a tick later as a timer's would;
        // pressed while running, the tick the press leaves work for runs at once.
        tickDriver_->OutsideEvent([this] { Engine().ConnectPressed(); });
        tickDriver_->Start();
        pollGauge_->setValue(Engine().State().pollTicks);
    });
}

void MainWindow::AssignAddressClicked()
{
    Guarded([this] {
        tickDriver_->OutsideEvent([this] { Engine().Request(Command::AssignAddress); });
        tickDriver_->Start();
    });
}

void MainWindow::ZeroCorrectionClicked()
{
    Ask(Command::ZeroCorrection);
}

void MainWindow::SpanCorrectionClicked()
{
    Ask(Command::SpanCorrection);
}

// Not modal, made once: closed and opened again it shows the same record, which kept filling.
// Its module is loaded here, the first time; one that cannot be is reported, and the next choice
// tries again.
void MainWindow::TrendChosen()
{
    if (!trendWindow_) {
        QString error;
        trendWindow_ = CreateTrendWindow(*readings_, this, &error);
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
    busScanDialog_ = new BusScanDialog(*port_, *exchangePause_, this);
    busScanDialog_->setAttribute(Qt::WA_DeleteOnClose);
    KeepWindowGeometry(*busScanDialog_);
    connect(busScanDialog_, &QDialog::accepted, this, [this] {
        if (const std::optional<int> address = busScanDialog_->ChosenAddress())
            addressField_->SetValue(*address);
    });
    // Window-modal: the main form takes no commands while the line may be the scan's.
    busScanDialog_->open();
}

bool MainWindow::CloseRequested()
{
    return Guarded([this] {
        if (port_->PortOpen())
            tickDriver_->OutsideEvent([this] { port_->ClosePort(); });
    });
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
    Guarded(
        [this] {
            if (port_->PortOpen())
                port_->ClosePort();
        },
        BoxMode::Wait);
}

} // namespace olvenor
