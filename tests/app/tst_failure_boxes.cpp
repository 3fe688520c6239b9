// The window's error boxes for the system's coded failures, against olvenor-sim over a
// pseudo-terminal: each keeps the system's message as its first line and says on a second what
// to do, naming the port and its device or the field; each is also a line of the journal.

#include "app/widgets/error_box.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"

#include "testing/port_dialog_driver.h"
#include "testing/simulator_process.h"
#include "tests/record/record_files.h"
#include "window_controls.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

// Each data row brings about one failure and checks its box. The test first prepares what COM1
// stands for (a missing path, an ordinary file or the simulator's port), then builds the window on
// that map and picks the port in its dialog. Three causes fail at that pick; the others need one
// more step on the open port. All then share the same checks of the box, the journal's last line
// and the queue of boxes. The fixture owns folder, simulator and window, so cleanup() still
// releases them when a failed QVERIFY returns early.
constexpr int kWaitMs = 5000;

// How the failure comes about.
enum class Cause {
    MissingDevice,
    NotATerminal,
    HeldElsewhere,
    RefusedSettings,
    Vanished,
    NotANumber
};

} // namespace

// Lets QtTest carry the enum as a column value. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Cause)

class FailureBoxesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<MainWindow> window_;

    // Null while no box is up, which the wait in the test relies on. Call it only once window_ is
    // built.
    QMessageBox* Box() const { return window_->Errors().CurrentBox(); }

private slots:
    void init()
    {
        // Makes the comma the decimal separator, on which the "not a number" row depends.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
    }
    void cleanup()
    {
        // The window goes first, while the far end of its port and the folder of its journal still
        // exist; the folder goes last.
        window_.reset();
        sim_.reset();
        folder_.reset();
    }

    void secondLineSaysWhatToDo_data()
    {
        QTest::addColumn<Cause>("cause");
        QTest::addColumn<QString>("shown"); // %1: the device COM1 stands for

        // The codes in these rows are Linux errno values: 2 ENOENT, 25 ENOTTY, 16 EBUSY, 22
        // EINVAL, 5 EIO.
        QTest::newRow("device missing")
            << Cause::MissingDevice
            << "Unable to open com port (win error code: 2)\nПорт COM1 (%1): устройства нет. "
               "Подключите адаптер или выберите в «Com» порт, к которому он подключён, и "
               "откройте порт снова.";
        QTest::newRow("not a serial port")
            << Cause::NotATerminal
            << "Unable to open com port (win error code: 25)\nПорт COM1 (%1) — не "
               "последовательный порт: выберите в «Com» другое устройство.";
        QTest::newRow("held by another program")
            << Cause::HeldElsewhere
            << "Unable to open com port (win error code: 16)\nПорт COM1 (%1) занят другой "
               "программой: закройте её или выберите в «Com» другой порт.";
        QTest::newRow("line settings refused")
            << Cause::RefusedSettings
            << "SetCommState function failed (win error code: 22)\nПорт COM1 (%1) не принимает "
               "эти настройки линии: выберите в «Com» другие (скорость, чётность, стоповые биты, "
               "управление потоком).";
        QTest::newRow("port vanished")
            << Cause::Vanished
            << "ReadFile function failed (win error code: 5)\nСвязь с портом COM1 (%1) потеряна: "
               "адаптер отключён или неисправен. Проверьте адаптер и кабель, затем откройте порт "
               "снова.";
        QTest::newRow("value not a number")
            << Cause::NotANumber
            << "'12.5' is not a valid floating point value.\nВ поле ПОРОГ1 «12.5» — не число: "
               "введите его с десятичным разделителем «,», например 12,5.";
    }
    void secondLineSaysWhatToDo()
    {
        QFETCH(Cause, cause);
        QFETCH(QString, shown);

        QString device;
        // Declared out here so that the port stays held until the test function returns, past the
        // window's own attempt to open it.
        std::unique_ptr<ComPort> holder;
        if (cause == Cause::MissingDevice) {
            // Nothing creates this name in the fresh folder, so there is no device to open.
            device = folder_->filePath(QStringLiteral("ttyUSB7"));
        } else if (cause == Cause::NotATerminal) {
            device = folder_->filePath(QStringLiteral("file"));
            QFile file(device);
            // Opening for writing creates the file; it is closed at the end of this block and its
            // path remains.
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
            QVERIFY2(sim_->Start({}), qPrintable(sim_->Failure()));
            device = sim_->Port();
        }
        PortMap map;
        QVERIFY(map.SetDevice(QStringLiteral("COM1"), device, nullptr));
        // Has to come before the window picks the port, or the window would get it first.
        if (cause == Cause::HeldElsewhere) {
            holder = std::make_unique<ComPort>(map);
            holder->OpenPort();
            QVERIFY(holder->PortOpen());
        }
        window_ = std::make_unique<MainWindow>(map, folder_->path());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        ChooseCom(*window_);

        switch (cause) {
        case Cause::MissingDevice:
        case Cause::NotATerminal:
        case Cause::HeldElsewhere:
            // The pick above has already failed, so these causes need no further step.
            QVERIFY(!window_->Session().Port().PortOpen());
            break;
        case Cause::RefusedSettings:
            // As the settings dialog changes them.
            window_->Session().ChangePortSettings([](ComPort& port) {
                PortSettings chosen = port.Settings();
                // Only this differs from the settings in force, so the refusal can come from
                // nothing else.
                chosen.FlowControl.ControlRTS = RtsControl::rtsToggle;
                port.ApplyChoices(chosen);
            });
            break;
        case Cause::Vanished:
            QTest::mouseClick(FindControl(*window_, QStringLiteral("ConnectButton")),
                              Qt::LeftButton);
            // Waits for traffic before the kill, so that the failure comes from reading a port in
            // use and not from opening it.
            QTRY_VERIFY_WITH_TIMEOUT(sim_->Log().contains(QStringLiteral(" -> ")), kWaitMs);
            // The kernel closes the killed simulator's end of the pseudo-terminal, and the
            // window's next read fails.
            QVERIFY(sim_->Stop(SIGKILL));
            break;
        case Cause::NotANumber: {
            FindControl<QCheckBox>(*window_, QStringLiteral("PollingBox"))->setChecked(false);
            auto* field = FindControl<QLineEdit>(*window_, QStringLiteral("Threshold1Field"));
            // With a point, not a comma: the Russian locale does not read this as a number.
            field->setText(QStringLiteral("12.5"));
            QTest::mouseClick(FindControl(*window_, QStringLiteral("Threshold1Button")),
                              Qt::LeftButton);
            QTest::mouseClick(FindControl(*window_, QStringLiteral("ConnectButton")),
                              Qt::LeftButton);
            break;
        }
        }
        // Runs the event loop until the box is there, since it may come up only after the step
        // above has returned.
        QTRY_VERIFY_WITH_TIMEOUT(Box(), kWaitMs);
        // The field's row has no %1, and arg() would warn about a missing place marker.
        const QString expected = shown.contains(QStringLiteral("%1")) ? shown.arg(device) : shown;
        QCOMPARE(Box()->text(), expected);

        // The journal keeps it as a line of its own, when it was shown.
        const QList<QByteArray> journal =
            test::FolderLines(folder_->filePath(QStringLiteral("journal")));
        // constLast() below may not be called on an empty list.
        QVERIFY(!journal.isEmpty());
        QString asJournaled = expected;
        // The character before the line break is the first line's full stop: "value.\nВ поле"
        // becomes "value\nВ поле", and "value В поле" after the next step. The other rows' first
        // lines end in ")" and lose nothing.
        if (cause == Cause::NotANumber)
            asJournaled.remove(asJournaled.indexOf(QLatin1Char('\n')) - 1, 1); // the box's stop
        asJournaled.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Only the end is compared, as the entry has other text before the tab.
        QVERIFY2(journal.constLast().endsWith(
                     (QStringLiteral("\tСообщение об ошибке: ") + asJournaled).toUtf8()),
                 journal.constLast().constData());
        // One failure gives one box, with no second one queued behind it.
        QCOMPARE(window_->Errors().Waiting(), 0);
    }
};

QTEST_MAIN(FailureBoxesTest)
#include "tst_failure_boxes.moc"
