#pragma once

// The window driven as an operator drives it, for the pictures of the documents: olvenor-sim on a
// pseudo-terminal, the real main window in this process with COM1 on it, and the steps an
// operator takes (a menu entry, a button, a value typed, a command to the simulator). A step
// whose outcome does not come throws TourFailure: a picture is never taken of a window that is
// not in the state its entry describes.

#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <stdexcept>

class QDialog;
class QWidget;

namespace olvenor {
class MainWindow;
namespace testing {
class PseudoTerminal;
class SimulatorProcess;
} // namespace testing

struct TourFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Tour {
public:
    // simulator: the path of olvenor-sim.
    explicit Tour(QString simulator);
    ~Tour();
    Tour(const Tour&) = delete;
    Tour& operator=(const Tour&) = delete;

    // The simulator started with these arguments (and a control FIFO) and a new main window with
    // COM1 on its line, a service record of its own in a fresh folder; "Com" is not yet chosen.
    MainWindow& Start(const QStringList& simulatorArguments);
    // A new main window on a pseudo-terminal whose other end the caller plays (no simulator),
    // otherwise as Start.
    testing::PseudoTerminal& StartOnTerminal();
    // A new main window with COM1 on this device (no simulator), otherwise as Start.
    MainWindow& StartOnDevice(const QString& device);
    MainWindow& Window();

    // A command to the simulator, as typed in its terminal ("1 gas 42.8").
    void Tell(const QString& command);
    // A menu entry or a control of the main window, by object name: triggered or clicked.
    void Use(const QString& name);
    // The text typed into a field of the main window (its whole content replaced).
    void Type(const QString& field, const QString& text);
    // Text typed on the keyboard into a control, a character at a time.
    static void TypeInto(QWidget& control, const QString& text);

    // Waits for the condition, serving events; throws with what was awaited when it does not
    // come within the time.
    static void WaitFor(const QString& what, const std::function<bool()>& condition, int timeoutMs);
    // Waits for a line of the operator log that starts with the text.
    void WaitForLogLine(const QString& start, int timeoutMs = 5000);
    // Waits for the status bar's verdict on the reading to be the text.
    void WaitForVerdict(const QString& verdict, int timeoutMs);
    // The window of this process with the object name, once it is shown.
    static QWidget& TopLevel(const QString& objectName, int timeoutMs = 5000);

    // A picture of a widget and where on the screen it was.
    struct Taken {
        QImage image;
        QPoint place;
    };
    // The modal dialog that `open` brings up (found by its object name, or its class: a file
    // dialog of Qt's) taken as it first shows, after `set` has set it as the operator would;
    // then `close` closes it.
    static Taken TakeModal(const QString& dialog, const std::function<void()>& open,
                           const std::function<void(QDialog&)>& set,
                           const std::function<void(QDialog&)>& close);
    // The widget as it is on the screen now, without the window frame.
    static QImage Take(QWidget& widget);
    static Taken TakeWithPlace(QWidget& widget);
    // The window with what was taken drawn over it where it was: a box, a dialog or a menu over
    // the window it belongs to, as the operator sees them.
    static QImage Over(QWidget& window, const Taken& above);

private:
    MainWindow& MakeWindow(const QString& device);

    QString simulatorPath_;
    QTemporaryDir folder_;
    QString controlPath_;
    int runs_ = 0;
    std::unique_ptr<testing::SimulatorProcess> simulator_;
    std::unique_ptr<testing::PseudoTerminal> terminal_;
    std::unique_ptr<MainWindow> window_;
};

} // namespace olvenor
