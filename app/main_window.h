/*
 * Declares the main window, which owns the controls, the serial port, the timers and the engine
 * with its adapters. Controls and timers are raw pointers owned through Qt's parent relation,
 * while the engine parts sit behind a unique_ptr and are destroyed before those children. Signals
 * and ticks arrive at the public handlers, which pass them to the engine.
 */
#pragma once

#include "app/error_box.h"
#include "app/tick_driver.h"
#include "engine/commands.h"
#include "serial/com_port.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QCheckBox;
class QFrame;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTimer;

namespace olvenor {

class AddressSpinEdit;
class CaptionLabel;
class ExchangeEngine;
class Gauge;
class OperatorLog;

// The main window. Its handlers only set the engine's pending flags, start the engine, open the
// port and enable the commands; every failure that escapes one of them is shown in the error box
// and ends that handler at the failing step.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Leaves a complete, hidden window with its commands disabled; the port is opened later, by
    // ComClick.
    explicit TForm1(const PortMap& portMap, QWidget* parent = nullptr);
    // Must be defined where EngineParts is complete, since unique_ptr needs the full type to
    // delete it.
    ~TForm1() override;

    ExchangeEngine& Engine();
    // These accessors return references to objects the window owns; they must not be kept beyond
    // its lifetime.
    TickDriver& Tick() { return *Timer1; }
    QTimer& ReplyTimer() { return *Timer2; }
    olvenor::ComPort& Port() { return *ComPort; }
    ErrorBox& Errors() { return errorBox_; }

    // Handlers, in the order the window declares them.
    void ComClick();
    void FormCreate();
    void Timer1Timer();
    void Button1Click();
    void ComPortRxChar(int count);
    void FormDestroy();
    // Returns false if the port could not be closed; the window then stays open.
    bool FormClose();
    void Timer2Timer();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button8Click();
    void N2Click();
    void Button7Click();
    void Button2Click();
    void Button3Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    struct EngineParts;

    // Queue uses the box's Show; Wait uses ShowAndWait, for the destructor, where no event loop
    // would bring up a box later.
    enum class BoxMode { Queue, Wait };
    // Defined in the .cpp file, so it can be used only there.
    template <class Step>
    bool Guarded(Step&& step, BoxMode mode = BoxMode::Queue);
    void SetPending(Command command);
    void CreateControls();
    void ConnectHandlers();
    void SetTabOrder();
    void FitOuterSize();
    QPushButton* MakeButton(const char* name, const QString& caption, QRect place);
    QLineEdit* MakeEdit(const char* name, const QString& text, const QString& meaning, QRect place);
    CaptionLabel* MakeLabel(const char* name, const QString& caption, QPoint place, int pixels,
                            bool bold);
    QFrame* MakeBevel(const char* name, QRect place);
    QList<QWidget*> CommandSet() const;

    // Components, in the order the window declares them.
    QMenuBar* MainMenu1 = nullptr;
    // The member hides the type of the same name inside the class, hence the qualified type name.
    olvenor::ComPort* ComPort = nullptr;
    QAction* Com = nullptr;
    CaptionLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr;
    OperatorLog* Memo1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    CaptionLabel* Label2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Button4 = nullptr;
    QFrame* Bevel1 = nullptr;
    QFrame* Bevel2 = nullptr;
    QFrame* Bevel3 = nullptr;
    CaptionLabel* Label3 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    CaptionLabel* Label4 = nullptr;
    QPushButton* Button7 = nullptr;
    // Drives the engine's ticks; outside events are passed through it to keep them in order with
    // the ticks.
    TickDriver* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    AddressSpinEdit* SpinEdit1 = nullptr;
    CaptionLabel* Label5 = nullptr;
    QPushButton* Button8 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLineEdit* Edit4 = nullptr;
    Gauge* Gauge1 = nullptr;
    CaptionLabel* Label6 = nullptr;
    QMenu* N1 = nullptr;
    QAction* N2 = nullptr;

    QTimer* PauseTimer = nullptr;
    ErrorBox errorBox_;
    // Null until the constructor has made the controls, port and timers.
    std::unique_ptr<EngineParts> parts_;
    // Set once the size has been corrected for a known frame; no further fitting follows.
    bool outerSizeFitted_ = false;
};

} // namespace olvenor
