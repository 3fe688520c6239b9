// Сервис → "Калибровка датчика" and "Проверка срабатывания" in the real window against
// olvenor-sim with its sensor model: the procedure driven through its buttons as a technician
// would, the gas moved through the simulator's control FIFO. With OLVENOR_SHOTS set to a folder
// the window is saved there at each step (the user guide's pictures).

#include "app/procedure/procedure_window.h"
#include "app/service_record/service_record.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/port/port_map.h"
#include "core/session/line_session.h"
#include "core/settings/program_settings.h"
#include "register/detector_register.h"
#include "register/procedure_events.h"
#include "register/register_service.h"
#include "testing/port_dialog_driver.h"
#include "testing/simulator_process.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

// Bounds a whole run in Drive, not one step: the simulated sensor has to settle after each change
// of gas before the button is enabled again, and all of those waits add up inside this one limit.
constexpr int kWaitMs = 90000;

} // namespace

// One simulator and one main window, made in initTestCase, serve both tests, and both write to the
// same register folder. The order of the slots matters: the calibration leaves one procedure
// entry, and the interrupted function test then expects two and looks at the second. Each test
// opens its own procedure window, presses Start and hands over to Drive, which plays the
// technician until the run ends or a named button comes up.
class ProcedureWindowTest : public QObject {
    Q_OBJECT

private:
    // Must stay the first member: fifo_ takes its path from it while the object is being built,
    // and members die in reverse order, so the folder outlives the simulator and the window that
    // use files in it.
    QTemporaryDir dir_;
    QString fifo_ = dir_.filePath(QStringLiteral("control"));
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<MainWindow> window_;
    // Counts on through both tests, so the pictures sort in the order they were taken, from
    // 01-start.png on.
    int shot_ = 0;

    void Gas(const QString& command)
    {
        // The file closes as it goes out of scope, which flushes the line; the newline ends the
        // command. Opening a FIFO for writing waits until a reader has it open, so the simulator
        // must already be running.
        QFile file(fifo_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(command.toUtf8() + '\n');
    }

    void Shot(QWidget& widget, const QString& name)
    {
        const QString folder = qEnvironmentVariable("OLVENOR_SHOTS");
        if (!folder.isEmpty())
            widget.grab().save(QStringLiteral("%1/%2-%3.png")
                                   .arg(folder)
                                   .arg(++shot_, 2, 10, QLatin1Char('0'))
                                   .arg(name));
    }

    // Needs a main window holding an action with this object name, whose trigger makes the
    // procedure window before it returns. The reference is good until that window is closed, when
    // Procedure() goes back to null.
    ProcedureWindow& Open(const char* action)
    {
        QAction* chosen = window_->findChild<QAction*>(QString::fromLatin1(action));
        chosen->trigger();
        ProcedureWindow* procedure = window_->Procedure();
        procedure->show();
        return *procedure;
    }

    // Presses the action button whenever it is enabled, moving the gas as the step asks.
    void Drive(ProcedureWindow& procedure, const QString& stopAt = {})
    {
        // Remembers the last caption pressed, so a step whose button comes up again is pressed
        // again but pictured once.
        QString last;
        // The predicate does the work as well as the waiting: returning false lets qWaitFor
        // process events, through which replies arrive and the procedure moves on, and then calls
        // it again. Run() must exist by now, so Start has to be pressed first.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (procedure.Run()->Ended())
                    return true;
                QPushButton& action = procedure.ActionButton();
                // Nothing to press yet; the step is still going on by itself.
                if (!action.isEnabled())
                    return false;
                const QString caption = action.text();
                // Comes before the picture, the gas and the click, so the caller gets the
                // procedure with this step still pending.
                if (!stopAt.isEmpty() && caption == stopAt)
                    return true;
                if (caption != last)
                    Shot(procedure, caption == QStringLiteral("Газ подан")       ? "span-gas"
                                    : caption == QStringLiteral("Газ снят")      ? "removal"
                                    : caption.startsWith(QStringLiteral("Подт")) ? "confirm"
                                                                                 : "zero-gas");
                last = caption;
                // The gas moves before the click, because the click tells the procedure that the
                // technician has done so. The 50 is the same value the tests type into the gas
                // field.
                if (caption == QStringLiteral("Газ подан"))
                    Gas(QStringLiteral("gas 50"));
                if (caption == QStringLiteral("Газ снят"))
                    Gas(QStringLiteral("air"));
                QTest::mouseClick(&action, Qt::LeftButton);
                return false;
            },
            kWaitMs));
    }

    // Reads the entries back from the folder through a second, read-only register, so the tests
    // see what was stored and not what the window holds in memory. The flush comes first, so that
    // entries still waiting in the window's register are there to be read.
    std::vector<ProcedureEntry> Procedures()
    {
        window_->Record().Register()->Flush();
        DetectorRegister::Options options;
        options.access = RegisterDatabase::Access::Read;
        std::unique_ptr<DetectorRegister> reg =
            DetectorRegister::Open(dir_.filePath(QStringLiteral("data")), options).reg;
        // The namespace is needed: inside the class the plain name finds this member, which takes
        // no argument.
        return olvenor::Procedures(*reg);
    }

private slots:
    void initTestCase()
    {
        // Fixes how numbers are written and read, whatever the locale of the machine running the
        // test.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        QFile settings(dir_.filePath(QStringLiteral("olvenor.conf")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // The company name comes back in the calibration test, which looks for it in the
        // certificate's text.
        settings.write("[procedure]\nsettling_window=3\n[certificate]\ncompany=ООО Газсервис\n");
        // Closed before the settings are opened by name, so that the buffered text is in the file.
        settings.close();
        QVERIFY(OpenProgramSettings(false, settings.fileName()).isEmpty());
        sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
        // The sensor starts with a zero offset and a sensitivity other than one, so a calibration
        // has both ends of the scale to put right; the test expects two corrections in its result.
        QVERIFY2(sim_->Start({"--control", fifo_, "--t90", "2", "--sensitivity", "0.92",
                              "--zero-offset", "1.2", "--noise", "0.02"}),
                 qPrintable(sim_->Failure()));
        // The simulator is started first because its port is known only then; the window sees it
        // under the name COM1.
        PortMap map;
        QString error;
        QVERIFY(map.SetDevice(QStringLiteral("COM1"), sim_->Port(), &error));
        window_ = std::make_unique<MainWindow>(map, dir_.filePath(QStringLiteral("data")));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        ChooseCom(*window_);
        QVERIFY(window_->Session().Port().PortOpen());
    }

    void cleanupTestCase()
    {
        // The window goes while the simulator still answers on its line, and the settings are
        // closed last, after the window that uses them.
        window_.reset();
        sim_.reset();
        CloseProgramSettings();
    }

    void calibrationThroughTheWindow()
    {
        ProcedureWindow& procedure = Open("CalibrationProcedureAction");
        Shot(procedure, "start");
        // No gas typed: nothing starts.
        QTest::mouseClick(&procedure.StartButton(), Qt::LeftButton);
        // Run() stays null until a start is accepted, so a refused click leaves no run behind.
        QVERIFY(!procedure.Run());
        procedure.GasField().setText(QStringLiteral("50"));
        QTest::mouseClick(&procedure.StartButton(), Qt::LeftButton);
        // The click makes the run at once, but its first procedure appears a little later, hence
        // the wait on Current().
        QVERIFY(QTest::qWaitFor([&] { return procedure.Run()->Current() != nullptr; }, 10000));
        QVERIFY(window_->Session().Leased()); // the main window's polling waits
        Drive(procedure);
        // A QVERIFY that fails inside Drive leaves Drive alone and not this test, so the end is
        // checked again before the result is read.
        QVERIFY(procedure.Run()->Ended());
        Shot(procedure, "verdict");
        const ProcedureResult& result = procedure.Run()->Current()->Result();
        QCOMPARE(result.outcome, Outcome::Passed);
        QCOMPARE(result.corrections.size(), std::size_t(2));
        // The lease is given back some time after the run ends, so this waits instead of checking
        // once.
        QVERIFY(QTest::qWaitFor([&] { return !window_->Session().Leased(); }, 5000));

        const QString pdf = dir_.filePath(QStringLiteral("protocol.pdf"));
        // The return value is an error text; empty means the file was saved.
        QCOMPARE(procedure.SaveCertificate(pdf), QString());
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(10000));
        // Runs of spaces and line breaks in the extracted text become single spaces, so a name of
        // two words is found however the page lays it out.
        const QString words = QString::fromUtf8(text.readAllStandardOutput()).simplified();
        QVERIFY(words.contains(QStringLiteral("ООО Газсервис")));
        QVERIFY(words.contains(QStringLiteral("ГОДЕН")));
        const QString shots = qEnvironmentVariable("OLVENOR_SHOTS");
        if (!shots.isEmpty())
            QFile::copy(pdf, shots + QStringLiteral("/certificate.pdf"));

        const std::vector<ProcedureEntry> entries = Procedures();
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].outcome, QStringLiteral("passed"));
        procedure.close();
        // The window goes away through the event loop. The procedure reference must not be used
        // from here on, and the next test can open a window of its own.
        QVERIFY(QTest::qWaitFor([&] { return window_->Procedure() == nullptr; }, 5000));
    }

    void closingTheWindowInterrupts()
    {
        ProcedureWindow& procedure = Open("FunctionTestAction");
        procedure.GasField().setText(QStringLiteral("50"));
        QTest::mouseClick(&procedure.StartButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return procedure.Run()->Current() != nullptr; }, 10000));
        // Stops with the removal button enabled but not pressed: the gas is still on the sensor,
        // and the run is in the step that lastStep is compared with below.
        Drive(procedure, QStringLiteral("Газ снят"));
        procedure.close();
        QVERIFY(QTest::qWaitFor([&] { return window_->Procedure() == nullptr; }, 5000));
        // Drive left the gas at 50, so the simulator is put back to air.
        Gas(QStringLiteral("air"));
        const std::vector<ProcedureEntry> entries = Procedures();
        // Two, because the calibration test has already left its entry in the same folder.
        QCOMPARE(entries.size(), std::size_t(2));
        QCOMPARE(entries[1].kind, ProcedureKind::FunctionTest);
        QCOMPARE(entries[1].outcome, QStringLiteral("interrupted"));
        QCOMPARE(entries[1].verdict, QStringLiteral("прервано: окно процедуры закрыто"));
        QCOMPARE(entries[1].lastStep, QStringLiteral("gas_removal"));
        // The main window has its line back.
        QVERIFY(QTest::qWaitFor([&] { return !window_->Session().Leased(); }, 5000));
    }
};

// Makes a QApplication, which the widgets need, and runs the private slots in the order they are
// declared.
QTEST_MAIN(ProcedureWindowTest)
#include "tst_procedure_window.moc"
