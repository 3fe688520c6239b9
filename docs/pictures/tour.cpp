/*
 * Drives the real main window through an operator's steps and grabs pictures of it. Each of the
 * three starts drops the former window and its line, then has MakeWindow put COM1 on the new one;
 * Use, Type and the log and verdict waits find their controls through Window(), which throws
 * before a start. Waits and pictures serve this process's event loop, so the window's slots and
 * timers run inside them. A missing or disabled control, or a wait that runs out, throws
 * TourFailure.
 */
#include "docs/pictures/tour.h"

#include "app/operator_log/operator_log.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/port/port_map.h"
#include "core/session/line_session.h"

#include "testing/pseudo_terminal.h"
#include "testing/simulator_process.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace olvenor {

namespace {

constexpr int kPaintSettleMs = 200;

// Searches all descendants; a missing name and a control of another type both end in the throw.
// The reference is good only while the window lives, so not past the next start.
template <class T = QWidget> T& Control(QWidget& window, const QString& name)
{
    T* control = window.findChild<T*>(name);
    if (!control)
        throw TourFailure("no control " + name.toStdString());
    return *control;
}

} // namespace

Tour::Tour(QString simulator) : simulatorPath_(std::move(simulator))
{
    if (!folder_.isValid())
        throw TourFailure("no temporary folder: " + folder_.errorString().toStdString());
}

Tour::~Tour()
{
    // The window goes before the line COM1 is on. folder_ is destroyed after this body, so the
    // record's folder outlives the window.
    window_.reset();
    simulator_.reset();
    terminal_.reset();
}

MainWindow& Tour::Start(const QStringList& simulatorArguments)
{
    window_.reset();
    terminal_.reset();
    simulator_ = std::make_unique<testing::SimulatorProcess>(simulatorPath_);
    // runs_ also numbers the records in MakeWindow, so names never repeat in the folder: a first
    // Start gives control-1 and record-2, a second control-3 and record-4.
    controlPath_ = folder_.filePath(QStringLiteral("control-%1").arg(++runs_));
    if (!simulator_->Start(simulatorArguments + QStringList{"--control", controlPath_}))
        throw TourFailure("olvenor-sim did not start: " + simulator_->Failure().toStdString());
    return MakeWindow(simulator_->Port());
}

testing::PseudoTerminal& Tour::StartOnTerminal()
{
    window_.reset();
    simulator_.reset();
    terminal_ = std::make_unique<testing::PseudoTerminal>(
        testing::PseudoTerminal::Options{.holdSlave = true, .serveEventsWhileReading = true});
    if (!terminal_->Valid())
        throw TourFailure("no pseudo-terminal");
    MakeWindow(terminal_->Path());
    return *terminal_;
}

MainWindow& Tour::StartOnDevice(const QString& device)
{
    window_.reset();
    simulator_.reset();
    terminal_.reset();
    return MakeWindow(device);
}

MainWindow& Tour::MakeWindow(const QString& device)
{
    PortMap map;
    QString error;
    // The starts have already reset window_, so after a refusal here Window() throws too instead
    // of returning the former window.
    if (!map.SetDevice(QStringLiteral("COM1"), device, &error))
        throw TourFailure("COM1 refused: " + error.toStdString());
    window_ = std::make_unique<MainWindow>(
        map, folder_.filePath(QStringLiteral("record-%1").arg(++runs_)));
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get()))
        throw TourFailure("the main window was never shown");
    return *window_;
}

MainWindow& Tour::Window()
{
    if (!window_)
        throw TourFailure("no main window: the tour has not started");
    return *window_;
}

void Tour::Tell(const QString& command)
{
    if (!simulator_)
        throw TourFailure("no simulator to tell " + command.toStdString());
    const QByteArray line = command.toUtf8() + '\n';
    // The simulator reads its FIFO all the time; a writer that finds nobody gives up at once.
    const int fd = ::open(controlPath_.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
    const bool written = fd >= 0 && ::write(fd, line.constData(), line.size()) == line.size();
    if (fd >= 0)
        ::close(fd);
    // A successful write only puts the bytes in the FIFO; the log's echo, "<< 1 gas 42.8" for that
    // command, shows that the simulator read them.
    if (!written || !simulator_->WaitForLog(QStringLiteral("<< ") + command))
        throw TourFailure("the simulator did not take " + command.toStdString());
}

void Tour::Use(const QString& name)
{
    // Actions are looked up first, so a name shared with a button triggers the action. A disabled
    // action ignores trigger() silently, hence the check.
    if (auto* action = Window().findChild<QAction*>(name)) {
        if (!action->isEnabled())
            throw TourFailure(name.toStdString() + " is not enabled");
        action->trigger();
        return;
    }
    auto& button = Control<QPushButton>(Window(), name);
    if (!button.isEnabled())
        throw TourFailure(name.toStdString() + " is not enabled");
    QTest::mouseClick(&button, Qt::LeftButton);
}

void Tour::Type(const QString& field, const QString& text)
{
    QWidget& control = Control(Window(), field);
    // The name may be that of the edit itself or of a composite control around one, such as a spin
    // box.
    auto* edit = qobject_cast<QLineEdit*>(&control);
    if (!edit)
        edit = control.findChild<QLineEdit*>();
    if (!edit)
        throw TourFailure(field.toStdString() + " takes no text");
    edit->setFocus();
    edit->selectAll();
    TypeInto(*edit, text);
}

void Tour::TypeInto(QWidget& control, const QString& text)
{
    // QTest's own typing takes Latin-1 only.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &control, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void Tour::WaitFor(const QString& what, const std::function<bool()>& condition, int timeoutMs)
{
    if (!QTest::qWaitFor(condition, timeoutMs))
        throw TourFailure("did not come within " + std::to_string(timeoutMs) +
                          " ms: " + what.toStdString());
}

void Tour::WaitForLogLine(const QString& start, int timeoutMs)
{
    const auto& log = Control<OperatorLog>(Window(), QStringLiteral("OperatorLog"));
    // Only lines added after this call count: with 12 lines present, the search starts at index
    // 12. A line logged before the call is not found.
    const std::size_t from = log.Lines().Size();
    WaitFor(
        QStringLiteral("the log line «%1»").arg(start),
        [&] {
            for (std::size_t i = from; i < log.Lines().Size(); ++i)
                if (log.Lines().Line(i).startsWith(start))
                    return true;
            return false;
        },
        timeoutMs);
}

void Tour::WaitForVerdict(const QString& verdict, int timeoutMs)
{
    // Unlike the log wait, this looks at the present text, so a verdict already shown ends it at
    // once; a longer text beginning with the verdict also matches.
    auto& label = Control<QLabel>(Window(), QStringLiteral("settledReading"));
    WaitFor(
        QStringLiteral("the verdict «%1»").arg(verdict),
        [&] { return label.text().startsWith(verdict); }, timeoutMs);
}

QWidget& Tour::TopLevel(const QString& objectName, int timeoutMs)
{
    // Set by the condition below; WaitFor throws if it stays null, so the final dereference holds.
    // Of several visible matches the last listed wins.
    QWidget* found = nullptr;
    WaitFor(
        QStringLiteral("the window %1").arg(objectName),
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == objectName && widget->isVisible())
                    found = widget;
            return found != nullptr;
        },
        timeoutMs);
    return *found;
}

// open() may block in the dialog's own event loop, so the timer is started before it and does the
// setting, taking and closing from inside that loop.
Tour::Taken Tour::TakeModal(const QString& dialog, const std::function<void()>& open,
                            const std::function<void(QDialog&)>& set,
                            const std::function<void(QDialog&)>& close)
{
    Taken taken;
    QString failure;
    QTimer poll;
    poll.setInterval(10);
    int attempts = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!shown || (shown->objectName() != dialog && !shown->inherits(qPrintable(dialog)))) {
            // The 501st miss at 10 ms comes after about 5 s, ahead of the 6 s wait below.
            if (++attempts > 500) {
                poll.stop();
                failure = QStringLiteral("the dialog %1 did not open").arg(dialog);
            }
            return;
        }
        // Take serves events while it settles; a timer still running would enter this slot again.
        poll.stop();
        // Nothing may leave a slot but through the flags: the dialog is closed whatever came.
        try {
            set(*shown);
            taken = TakeWithPlace(*shown);
        } catch (const TourFailure& e) {
            failure = QString::fromStdString(e.what());
        }
        try {
            close(*shown);
        } catch (const TourFailure& e) {
            // A dialog left open would keep a blocking open() from returning.
            shown->reject();
            failure = QString::fromStdString(e.what());
        }
    });
    poll.start();
    open();
    // Ends at once if open() blocked until the dialog closed; otherwise this wait serves the
    // timer.
    WaitFor(
        QStringLiteral("the dialog %1").arg(dialog),
        [&] { return !taken.image.isNull() || !failure.isEmpty(); }, 6000);
    if (!failure.isEmpty())
        throw TourFailure(failure.toStdString());
    return taken;
}

Tour::Taken Tour::TakeWithPlace(QWidget& widget)
{
    QImage image = Take(widget);
    return {std::move(image), widget.mapToGlobal(QPoint(0, 0))};
}

QImage Tour::Over(QWidget& window, const Taken& above)
{
    QImage picture = Take(window);
    QPainter painter(&picture);
    // Both places are global, so their difference is the offset within the picture: a dialog at
    // (250, 200) over a window at (100, 80) is drawn at (150, 120).
    painter.drawImage(above.place - window.mapToGlobal(QPoint(0, 0)), above.image);
    return picture;
}

// grab() renders the widget and its children, so a separate window in front is absent; Over adds
// it.
QImage Tour::Take(QWidget& widget)
{
    // What was last changed painted first, as the operator would see it.
    QTest::qWait(kPaintSettleMs);
    return widget.grab().toImage();
}

} // namespace olvenor
