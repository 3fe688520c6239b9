/*
 * Builds the window in code and passes operator, timer and port events on to an exchange engine.
 * The constructor creates the controls, port and timers, joins them to the engine through
 * EngineParts, connects the signals and ends with FormCreate, so later steps can rely on what
 * earlier ones made. The handler methods do their work inside Guarded, which turns an exception
 * into an error box. Events from outside the tick sequence go through Timer1->OutsideEvent, while
 * Timer1Timer calls the engine's Tick directly. The command buttons merely leave a request with
 * the engine.
 */
#include "app/main_window.h"

#include "app/address_spin_edit.h"
#include "app/caption_label.h"
#include "app/engine_timers.h"
#include "app/gauge.h"
#include "app/no_auto_mnemonics.h"
#include "app/operator_log.h"
#include "app/port_link.h"
#include "app/tick_driver.h"
#include "app/window_fonts.h"
#include "app/window_panel.h"
#include "engine/exchange_engine.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <vector>

namespace olvenor {

namespace {

constexpr QPoint kDesignedPlace{481, 182};
// Counts the window frame, which resize() does not; FitOuterSize subtracts it once it is known.
constexpr QSize kDesignedOuterSize{720, 537};
constexpr int kReplyTimeoutMs = 1000;
constexpr int kPauseMs = 500;
// Top of the gauge's scale, which Button1Click fills from the engine's pollTicks.
constexpr int kGaugeMax = 300;

// The poll box as the engine sees it: a change is taken over only once the ticks before it have
// run, so they still see the box as it was.
class PollLatchedPanel : public WindowPanel {
public:
    // The base's PollingOn is named in full: an unqualified call here would reach the override
    // below and read polling_ before it has a value.
    explicit PollLatchedPanel(const PanelControls& controls)
        : WindowPanel(controls), polling_(WindowPanel::PollingOn())
    {
    }
    bool PollingOn() const override { return polling_; }
    // Called from the check box's toggled handler, inside OutsideEvent; nothing else changes the
    // latched value after construction.
    void SetPolling(bool on) { polling_ = on; }

private:
    bool polling_;
};

} // namespace

// The engine with the window-side objects it talks through.
struct TForm1::EngineParts {
    // Members are built in the order they are declared, not in the order of this list. The engine
    // is constructed from the other four, so it must stay declared last: built after them and
    // destroyed before them.
    EngineParts(olvenor::ComPort& comPort, const PanelControls& controls, QTimer& replyTimer,
                QTimer& pauseTimer)
        : port(comPort), panel(controls), timeout(replyTimer), pause(pauseTimer),
          engine(port, panel, timeout, pause)
    {
    }
    PortLink port;
    PollLatchedPanel panel;
    ReplyTimeout timeout;
    TimedPause pause;
    ExchangeEngine engine;
};

TForm1::TForm1(const PortMap& portMap, QWidget* parent)
    : QMainWindow(parent), errorBox_(this)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Olvenor"));
    setFont(WindowFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // The menu belongs inside the window, where the controls' places are measured from.
    MainMenu1->setNativeMenuBar(false);

    // A child of the window, yet the destructor deletes it by hand so that it goes before the
    // window's other children.
    ComPort = new olvenor::ComPort(portMap, this);
    ComPort->setObjectName(QStringLiteral("ComPort"));

    Com = MainMenu1->addAction(QStringLiteral("Com"));
    Com->setObjectName(QStringLiteral("PortSettingsAction"));

    CreateControls();

    // Precise: a coarse timer may fire up to 5 % early, which would cut a reply's time-out to
    // 950 ms and the hold after a good reply to 475 ms.
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    // Only set up here; the timer is handed to EngineParts below, where it serves as the engine's
    // reply time-out.
    Timer2->setInterval(kReplyTimeoutMs);
    Timer2->setTimerType(Qt::PreciseTimer);
    PauseTimer = new QTimer(this);
    PauseTimer->setObjectName(QStringLiteral("PauseTimer"));
    PauseTimer->setInterval(kPauseMs);
    PauseTimer->setTimerType(Qt::PreciseTimer);

    N1 = MainMenu1->addMenu(QStringLiteral("Версия ПО"));
    N1->setObjectName(QStringLiteral("N1"));
    N1->menuAction()->setObjectName(QStringLiteral("N1Action"));
    N2 = N1->addAction(QStringLiteral("Считать версию ПО"));
    N2->setObjectName(QStringLiteral("N2"));

    // Gathers the controls the engine reads and writes. The pointers are taken as they are now, so
    // CreateControls must have run. The order of values matters: zero correction, span correction,
    // threshold 1, threshold 2, as the edits' accessible names say.
    PanelControls controls;
    controls.address = SpinEdit1;
    controls.values = {Edit1, Edit2, Edit3, Edit4};
    controls.polling = CheckBox1;
    controls.concentration = Label1;
    controls.checksum = Label5;
    controls.status = Label6;
    controls.log = Memo1;
    parts_ = std::make_unique<EngineParts>(*ComPort, controls, *Timer2, *PauseTimer);
    // Needs parts_, because Engine() reads it. Ticks come back through Timer1Timer, so a failure
    // during a tick ends up in the error box like that of any handler.
    Timer1 = new TickDriver(Engine(), [this] { Timer1Timer(); }, this);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    SetTabOrder();
    ConnectHandlers();
    DisableAutoMnemonics(this);

    move(kDesignedPlace);
    // A first approximation: this sets the size without the frame, so the window is too large by
    // the frame until FitOuterSize corrects it.
    resize(kDesignedOuterSize);

    // Comes last because ticking CheckBox1 in there emits toggled, and that handler uses both
    // Timer1 and parts_.
    FormCreate();
}

// The body runs while the engine and the controls still exist. parts_ is destroyed after it, and
// the remaining child widgets and timers only later, by the base class.
TForm1::~TForm1()
{
    FormDestroy();
    // The components go with the window: ticks stop, and the port closes if still open. Nothing
    // of the half-destroyed window may be reached from them meanwhile.
    Timer1->Stop();
    // The timers are children and outlive parts_, so they must be silent before the engine goes.
    Timer2->stop();
    PauseTimer->stop();
    // Cuts the port's signals to the window first, so that nothing emitted while the port is
    // deleted runs a handler.
    disconnect(ComPort, nullptr, this, nullptr);
    // Deleting a child takes it out of its parent's list, so the window does not delete it a
    // second time.
    delete ComPort;
    ComPort = nullptr;
}

// Valid only after the constructor has filled parts_; before that it would dereference a null
// pointer.
ExchangeEngine& TForm1::Engine()
{
    return parts_->engine;
}

// Runs one handler's step and returns whether it finished. An exception must not travel out of a
// slot into Qt's signal delivery, so it is caught here and its text shown. Only exceptions derived
// from std::exception are caught. Steps after the throwing one are skipped, and what was done
// before it stays done.
template <class Step>
bool TForm1::Guarded(Step&& step, BoxMode mode)
{
    try {
        step();
        return true;
    } catch (const std::exception& failure) {
        // Messages are read as UTF-8, so code that throws Russian text must encode it that way.
        const QString message = QString::fromUtf8(failure.what());
        if (mode == BoxMode::Wait)
            errorBox_.ShowAndWait(message);
        else
            errorBox_.Show(message);
    }
    return false;
}

// ---- the design ----

QPushButton* TForm1::MakeButton(const char* name, const QString& caption, QRect place)
{
    // The parent is the central widget, so CreateControls has to set that before any of the Make
    // functions is called.
    auto* button = new QPushButton(caption, centralWidget());
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(place);
    return button;
}

QLineEdit* TForm1::MakeEdit(const char* name, const QString& text, const QString& meaning,
                            QRect place)
{
    auto* edit = new QLineEdit(text, centralWidget());
    edit->setObjectName(QString::fromLatin1(name));
    // The edit carries no caption of its own; this is the name a screen reader announces for it.
    edit->setAccessibleName(meaning);
    edit->setGeometry(place);
    return edit;
}

CaptionLabel* TForm1::MakeLabel(const char* name, const QString& caption, QPoint place,
                                int pixels, bool bold)
{
    auto* label = new CaptionLabel(QString(), centralWidget());
    label->setObjectName(QString::fromLatin1(name));
    // Any size other than kLargeFontPixels gets the ordinary window font, and bold is then
    // ignored.
    label->setFont(pixels == kLargeFontPixels ? LargeFont(bold) : WindowFont());
    label->move(place);
    // The caption is set after the font and the place, so the label receives its text with its
    // final font already in force.
    label->SetCaption(caption);
    return label;
}

QFrame* TForm1::MakeBevel(const char* name, QRect place)
{
    auto* bevel = new QFrame(centralWidget());
    bevel->setObjectName(QString::fromLatin1(name));
    bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bevel->setLineWidth(1);
    // Only a frame: what lies inside it takes the clicks.
    bevel->setAttribute(Qt::WA_TransparentForMouseEvents);
    bevel->setGeometry(place);
    return bevel;
}

void TForm1::CreateControls()
{
    // All places below are measured from this widget's corner, which lies under the menu bar, and
    // not from the window's corner.
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);

    // Created in the form's order, which is also the order in which they are painted.
    Bevel2 = MakeBevel("Bevel2", {24, 128, 369, 145});
    Bevel1 = MakeBevel("Bevel1", {32, 8, 369, 73});
    Label1 = MakeLabel("Label1", QStringLiteral("C, % НКПР"), {56, 40}, kLargeFontPixels, false);
    Label2 = MakeLabel("Label2", QStringLiteral("Значение ГСО -ПГС"), {24, 128}, kLargeFontPixels,
                       true);
    Bevel3 = MakeBevel("Bevel3", {24, 285, 281, 137});
    Label3 = MakeLabel("Label3", QStringLiteral("Установка порогов"), {27, 291}, kLargeFontPixels,
                       true);
    Label4 = MakeLabel("Label4", QStringLiteral("Текущее значение "), {32, 8}, kLargeFontPixels,
                       true);
    Label5 = MakeLabel("Label5", QStringLiteral("0"), {233, 244}, kLargeFontPixels, false);

    Gauge1 = new Gauge(client);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setAccessibleName(QStringLiteral("Индикатор опроса"));
    // The range is set before the value, and the bar starts empty.
    Gauge1->setRange(0, kGaugeMax);
    Gauge1->setValue(0);
    Gauge1->setGeometry(472, 40, 201, 17);

    Label6 = MakeLabel("Label6", QStringLiteral("Статус "), {40, 96}, kLargeFontPixels, false);
    Button1 = MakeButton("Button1", QStringLiteral("Установить связь"), {560, 8, 113, 25});

    Memo1 = new OperatorLog(client);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Журнал"));
    Memo1->setGeometry(472, 101, 193, 353);

    Edit1 = MakeEdit("Edit1", QStringLiteral("0"), QStringLiteral("Значение для корректировки нуля"),
                     {27, 164, 78, 21});
    Button2 = MakeButton("Button2", QStringLiteral("Корректировка нуля"), {176, 152, 185, 25});
    Button3 = MakeButton("Button3", QStringLiteral("Корректировка чувствительности"),
                         {176, 192, 185, 25});
    Edit2 = MakeEdit("Edit2", QStringLiteral("42,8"),
                     QStringLiteral("Значение ГСО -ПГС для корректировки чувствительности"),
                     {27, 204, 78, 21});
    Button4 = MakeButton("Button4", QStringLiteral("Запрос контрольной суммы"), {24, 240, 185, 25});
    Button5 = MakeButton("Button5", QStringLiteral("Установка ПОРОГ1"), {120, 320, 145, 25});
    Button6 = MakeButton("Button6", QStringLiteral("Установка ПОРОГ2"), {120, 352, 145, 25});
    Button7 = MakeButton("Button7", QStringLiteral("Изменение сетевого адреса"), {232, 48, 161, 25});

    SpinEdit1 = new AddressSpinEdit(client);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setAccessibleName(QStringLiteral("Сетевой адрес"));
    SpinEdit1->setGeometry(344, 8, 57, 22);

    Button8 = MakeButton("Button8", QStringLiteral("Чтение порогов"), {120, 392, 145, 25});

    // Starts unticked, so the tick set in FormCreate is a real change and emits toggled.
    CheckBox1 = new QCheckBox(QStringLiteral("Постоянный опрос"), client);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(560, 69, 121, 17);

    Edit3 = MakeEdit("Edit3", QStringLiteral("7"), QStringLiteral("ПОРОГ1"), {32, 321, 65, 21});
    Edit4 = MakeEdit("Edit4", QStringLiteral("11"), QStringLiteral("ПОРОГ2"), {34, 353, 71, 21});
}

void TForm1::SetTabOrder()
{
    // Differs from the creation order above: Memo1 comes second and Edit3 and Edit4 come last. A
    // new control that takes the focus has to be entered here as well.
    const std::vector<QWidget*> order{Button1, Memo1,   Edit1,   Button2,   Button3,
                                      Edit2,   Button4, Button5, Button6,   Button7,
                                      SpinEdit1, Button8, CheckBox1, Edit3, Edit4};
    // Each call puts one widget directly behind its predecessor, so the pairs must be linked from
    // front to back. For Button1, Memo1, Edit1 the calls are Button1 to Memo1, then Memo1 to
    // Edit1.
    for (std::size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TForm1::ConnectHandlers()
{
    // Every sender and Timer1 must exist by now. The connections name this window as receiver, so
    // Qt drops them when the window is destroyed.
    connect(Com, &QAction::triggered, this, &TForm1::ComClick);
    connect(N2, &QAction::triggered, this, &TForm1::N2Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    connect(PauseTimer, &QTimer::timeout, this, [this] {
        // PauseTimer has no handler method of its own; the end of the pause goes straight to the
        // engine as an outside event.
        Guarded([this] { Timer1->OutsideEvent([this] { Engine().HoldEnded(); }); });
    });
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) {
        // toggled also reports changes made by the program, which clicked would not; that is how
        // the tick set in FormCreate reaches the panel. The new state is latched inside
        // OutsideEvent, behind the ticks that came before it.
        Guarded([this, on] { Timer1->OutsideEvent([this, on] { parts_->panel.SetPolling(on); }); });
    });
    connect(ComPort, &olvenor::ComPort::RxChar, this, &TForm1::ComPortRxChar);
    // The message is captured by reference, so the step has to run before this slot returns.
    // Keeping it for later would need a copy.
    connect(ComPort, &olvenor::ComPort::PortLost, this, [this](const QString& message) {
        Timer1->OutsideEvent([this, &message] { errorBox_.Show(message); });
    });
}

// The controls ComClick enables. FormCreate disables the same nine by its own list, so a command
// added here must be added there too.
QList<QWidget*> TForm1::CommandSet() const
{
    return {Button1, Button2, Button3, Button4, Button5, Button6, Button7, Button8, CheckBox1};
}

// ---- place and size ----

void TForm1::FitOuterSize()
{
    // The designed size is the outer one; the frame is known only once the window is shown.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // With a frame of 8 pixels at the sides and the bottom and 31 at the top, the inner size
    // becomes 720 - 16 = 704 by 537 - 39 = 498.
    resize(kDesignedOuterSize.width() - frame.left() - frame.right(),
           kDesignedOuterSize.height() - frame.top() - frame.bottom());
    // An empty frame may just mean that it is not known yet, so the flag stays down and a later
    // show or move event tries again.
    if (!frame.isNull())
        outerSizeFitted_ = true;
}

// A minimized or maximized window is left alone, since resizing would fight that state. The flag
// then stays down, so the fit can still happen on a later event in the normal state.
void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!outerSizeFitted_ && !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)))
        FitOuterSize();
}

// Unlike showEvent, this waits for a frame that is not empty. After one successful fit the flag
// blocks further ones, so a size the operator chooses later is kept.
void TForm1::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // A window manager frames the window after it is shown: fit once the frame is known.
    if (!outerSizeFitted_ && isVisible() && windowHandle() &&
        !windowHandle()->frameMargins().isNull() &&
        !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)))
        FitOuterSize();
}

// ---- handlers ----

void TForm1::FormCreate()
{
    // Puts the window into its starting state: commands disabled until ComClick, timers stopped,
    // constant polling ticked and the engine reset.
    Guarded([this] {
        for (QPushButton* button :
             {Button1, Button2, Button3, Button4, Button5, Button6, Button7, Button8})
            button->setEnabled(false);
        Timer1->Stop();
        Timer2->stop();
        CheckBox1->setEnabled(false);
        // Works on a disabled box too. The toggled handler runs within this call, so the panel
        // already holds the new value when the engine is reset below.
        CheckBox1->setChecked(true);
        Engine().Reset();
    });
}

void TForm1::ComClick()
{
    Guarded([this] {
        // The dialog can move an open port to another device; the engine sees both changes.
        Timer1->OutsideEvent([this] { ComPort->ShowPortSettings(this); });
        // A port that is already open is not opened again. If opening throws, the loop below is
        // not reached and the commands keep the state they had.
        if (!ComPort->PortOpen())
            Timer1->OutsideEvent([this] { ComPort->OpenPort(); });
        for (QWidget* control : CommandSet())
            control->setEnabled(true);
    });
}

void TForm1::Timer1Timer()
{
    // Calls the engine directly and not through OutsideEvent, because this is the tick itself.
    Guarded([this] { Engine().Tick(); });
}

void TForm1::Timer2Timer()
{
    Guarded([this] { Timer1->OutsideEvent([this] { Engine().ReplyTimeoutExpired(); }); });
}

void TForm1::ComPortRxChar(int count)
{
    // Takes the bytes the port announces and hands them to the engine as one block.
    Guarded([this, count] {
        // A negative count would turn into a huge size when converted for the buffer below.
        if (count <= 0)
            return;
        Timer1->OutsideEvent([this, count] {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
            const std::int64_t read = ComPort->ReadBytes(bytes.data(), count);
            // The read may deliver less than announced, or a negative result. With a count of 8, a
            // read of 5 leaves five bytes and a read of -1 leaves none, so the engine never sees
            // unread buffer space.
            bytes.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(read, 0, count)));
            Engine().BytesReceived(bytes);
        });
    });
}

// A command is only asked for; the engine serves it on a later tick.
void TForm1::SetPending(Command command)
{
    // The shared path of the command buttons that need no other step. It does not start the ticks;
    // Button1Click and Button7Click do that.
    Guarded([this, command] {
        Timer1->OutsideEvent([this, command] { Engine().Request(command); });
    });
}

void TForm1::Button1Click()
{
    // The ticks are started before the engine is told of the press, and the gauge is read last so
    // that it shows the count the press left behind.
    Guarded([this] {
        Timer1->Start();
        Timer1->OutsideEvent([this] { Engine().ConnectPressed(); });
        Gauge1->setValue(Engine().State().pollTicks);
    });
}

void TForm1::Button7Click()
{
    // Does not use SetPending because it also starts the ticks, so an address can be assigned
    // without pressing Button1 first. Both steps share one guard: if the request fails, the ticks
    // are not started.
    Guarded([this] {
        Timer1->OutsideEvent([this] { Engine().Request(Command::AssignAddress); });
        Timer1->Start();
    });
}

void TForm1::Button2Click()
{
    SetPending(Command::ZeroCorrection);
}

void TForm1::Button3Click()
{
    SetPending(Command::SpanCorrection);
}

void TForm1::Button4Click()
{
    SetPending(Command::Checksum);
}

void TForm1::N2Click()
{
    SetPending(Command::Checksum);
}

void TForm1::Button5Click()
{
    SetPending(Command::WriteThreshold1);
}

void TForm1::Button6Click()
{
    SetPending(Command::WriteThreshold2);
}

void TForm1::Button8Click()
{
    SetPending(Command::ReadThresholds);
}

bool TForm1::FormClose()
{
    // True when the port is closed afterwards or was not open to begin with, false when closing
    // threw; closeEvent decides by this whether the window may go.
    return Guarded([this] {
        if (ComPort->PortOpen())
            Timer1->OutsideEvent([this] { ComPort->ClosePort(); });
    });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (FormClose())
        event->accept();
    else
        event->ignore(); // the port would not close: the window stays and can be closed again
}

void TForm1::FormDestroy()
{
    // No event loop runs any more to show a box later, so a failure is shown here and now.
    Guarded(
        [this] {
            // After an ordinary close the port is already shut and this does nothing. It matters
            // when the window is destroyed without a close event, or after one that was refused.
            if (ComPort->PortOpen())
                ComPort->ClosePort();
        },
        BoxMode::Wait);
}

} // namespace olvenor
