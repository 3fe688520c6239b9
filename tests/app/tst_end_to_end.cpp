// The real window against olvenor-sim over a pseudo-terminal, driven as an operator drives it.

#include "app/dialogs/bus_scan_dialog.h"
#include "app/trend/detector_readings.h"
#include "app/trend/reading_record.h"
#include "app/trend/trend_window_interface.h"
#include "app/widgets/caption_label.h"
#include "app/widgets/error_box.h"
#include "app/window/main_window.h"
#include "engine/exchange_engine.h"

#include "testing/port_dialog_driver.h"
#include "testing/serial_server_process.h"
#include "testing/session_access.h"
#include "testing/simulator_process.h"
#include "tests/record/record_files.h"
#include "window_controls.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

using olvenor::MainWindow;
using namespace olvenor::testing;

namespace {

// Upper bound, not a delay: the QTRY macros return as soon as their condition holds, so a generous
// figure costs time only when a test fails. Steps that have to sit through several time-outs or
// polls use a multiple of it or a longer figure of their own.
constexpr int kReplyWaitMs = 5000;
// Compared for equality with CaptionLabel::Colour(), so a shade one step off in any channel fails.
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);

} // namespace

// A test brings up a simulator and a window, acts through controls looked up by object name, and
// then compares up to three witnesses: what the window shows, what its operator log says and which
// frames the simulator received. Replies arrive through the event loop, so the first consequence
// of an action is awaited with a QTRY macro. What must already be true by then is compared
// directly, and that also checks the order of events.
class EndToEndTest : public QObject {
    Q_OBJECT

private:
    // Left to the destructor, these three would go in reverse order of declaration, the folder
    // first. cleanup() therefore resets them explicitly, the window before the simulator and the
    // folder last.
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<MainWindow> window_;
    // Has to be set before StartTool, which passes its path to the window's constructor. While it
    // is null the window gets an empty path, and Journaled() has nothing to read from.
    std::unique_ptr<QTemporaryDir> data_; // the service record's folder, when a test keeps one

    // Needs window_ to exist. Callers use the result at once, so the name must belong to a control
    // of type T in the window.
    template <class T = QWidget> T* Control(const QString& name) const
    {
        return FindControl<T>(*window_, name);
    }
    // Null while no error box is open, which many tests check as their last step. It is asked for
    // afresh at each use, because the box goes away once its button is clicked.
    QMessageBox* Box() { return window_->Errors().CurrentBox(); }
    QStringList LogLines() const { return OperatorLogLines(*window_); }

    // The simulator started with the arguments, the window's COM1 on its port, "Com" accepted,
    // "Постоянный опрос" as given, then "Установить связь" unless told not to.
    void StartTool(const QStringList& simArguments, bool polling, bool establishLink = true)
    {
        // The simulator comes first because the name of its port is known only after it has
        // started, and the port map needs that name before the window is built.
        sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
        QVERIFY2(sim_->Start(simArguments), qPrintable(sim_->Failure()));
        const QString port = sim_->Port();
        olvenor::PortMap map;
        QString error;
        QVERIFY(map.SetDevice(QStringLiteral("COM1"), port, &error));
        window_ = std::make_unique<MainWindow>(map, data_ ? data_->path() : QString());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // On a pseudo-terminal the port is open by the time "Com" has been accepted, so the next
        // line checks it without waiting. A TCP connection takes time, and
        // serialServerCarriesThePollAndTheCommands therefore waits at the same point.
        ChooseCom(*window_);
        QVERIFY(window_->Session().Port().PortOpen());
        // Set before "Установить связь" is clicked, so that the engine already has the wanted
        // polling choice when the link is established.
        Control<QCheckBox>(QStringLiteral("PollingBox"))->setChecked(polling);
        if (establishLink)
            QTest::mouseClick(Control(QStringLiteral("ConnectButton")), Qt::LeftButton);
    }

    // "Threshold1Field=9" types 9 into Threshold1Field; the address field takes text the same way.
    void Type(const QString& assignment)
    {
        // Splits at the first "=": "Threshold2Field=15,5" gives the name "Threshold2Field" and the
        // text "15,5". The second call runs to the end of the string, so a further "=" would stay
        // in the text.
        const QString name = assignment.section(QLatin1Char('='), 0, 0);
        const QString text = assignment.section(QLatin1Char('='), 1);
        QWidget* control = Control(name);
        QLineEdit* edit = qobject_cast<QLineEdit*>(control);
        // The threshold fields are line edits themselves. The address field is a spin box, so the
        // cast gives null and the line edit inside it is used instead.
        if (!edit)
            edit = control->findChild<QLineEdit*>();
        edit->setFocus();
        // With the old text selected, the first key replaces it. Otherwise typing 9 into a field
        // that holds 7 would leave both digits there.
        edit->selectAll();
        QTest::keyClicks(edit, text);
        // Catches keys that the field refused or altered, which would otherwise show up much later
        // as a wrong frame.
        QCOMPARE(edit->text(), text);
    }

    // Lets one table column name either a menu item or a button. An action is looked for first and
    // triggered without opening its menu; any other name is taken for a widget and clicked in the
    // middle with the left button.
    void Use(const QString& control)
    {
        if (auto* action = window_->findChild<QAction*>(control))
            action->trigger();
        else
            QTest::mouseClick(Control(control), Qt::LeftButton);
    }

    // Сервис → "Поиск датчиков", the range set, "Начать поиск".
    olvenor::BusScanDialog* StartScan(int first, int last)
    {
        // Returns as soon as the start button has been clicked, while the scan is still waiting or
        // running, so callers follow it through ScanState(). The result is null when no dialog
        // opened, and callers verify that before they use it.
        Use(QStringLiteral("BusScanAction"));
        auto* dialog = window_->findChild<olvenor::BusScanDialog*>();
        if (!dialog)
            return nullptr;
        FindControl<QSpinBox>(*dialog, QStringLiteral("FirstAddress"))->setValue(first);
        FindControl<QSpinBox>(*dialog, QStringLiteral("LastAddress"))->setValue(last);
        QTest::mouseClick(FindControl(*dialog, QStringLiteral("StartButton")), Qt::LeftButton);
        return dialog;
    }

    // The text is more than a state name: it may go on with details such as "найдено: 0". Tests
    // therefore mostly compare how it begins.
    static QString ScanState(olvenor::BusScanDialog& dialog)
    {
        return FindControl<QLabel>(dialog, QStringLiteral("ScanState"))->text();
    }

    // The findings as text, row by row in the order the table shows them, so a single comparison
    // covers number, order and contents. Each cell's item is read directly, hence the table must
    // hold an item in every cell.
    static QList<QStringList> ScanRows(olvenor::BusScanDialog& dialog)
    {
        auto* table = FindControl<QTableWidget>(dialog, QStringLiteral("Findings"));
        QList<QStringList> rows;
        for (int row = 0; row < table->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < table->columnCount(); ++column)
                cells << table->item(row, column)->text();
            rows << cells;
        }
        return rows;
    }

    // For labels and line edits. What is not a label is taken for a line edit, so the address
    // field, a spin box, can't be read this way and is looked up as QAbstractSpinBox where its
    // text is needed.
    QString Shown(const QString& name) const
    {
        QWidget* control = Control(name);
        if (auto* label = qobject_cast<QLabel*>(control))
            return label->text();
        return qobject_cast<QLineEdit*>(control)->text();
    }

private slots:
    // Qt Test runs this before every test function and every data row. The Russian locale makes
    // the comma the decimal separator, on which typed values such as "8,5" and expected captions
    // such as "C   42,8  %НКПР" depend. It has to be in force before the window is created.
    void init() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    // Runs after each data row, also after a failed one, so no window or simulator process is left
    // for the next. The window goes while the other end of its port still exists, and the folder
    // goes last because the window was given its path and QTemporaryDir deletes it from disk.
    void cleanup()
    {
        window_.reset();
        sim_.reset();
        data_.reset();
    }

    // Not run as a test although it stands among the private slots: Qt Test calls those that take
    // no argument and return void. The result is null when no question of that name is open, and
    // tests rely on that both to see that nothing was asked and to see that a question has gone.
    QMessageBox* Question(const QString& name) const
    {
        return window_->findChild<QMessageBox*>(name);
    }
    // The journal's events, their text alone.
    QStringList Journaled() const
    {
        // Read from disk again at each call, so it shows what has been written so far, and it
        // needs data_ to be set. The event text is the fifth tab-separated field of a line; a line
        // with fewer fields gives an empty string instead of failing.
        QStringList texts;
        for (const QByteArray& line :
             olvenor::test::FolderLines(data_->filePath(QStringLiteral("journal"))))
            texts << QString::fromUtf8(line.split('\t').value(4));
        return texts;
    }

    // The readings 5, 8 and 42,8 fall below the first threshold, above the first and above the
    // second. The sensor break is given a reading of 3, lower than the normal row's, so its yellow
    // status can't come from a threshold.
    void pollShowsConcentrationAndStatus_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QString>("concentration");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("normal") << QStringList{"--concentration", "5"} << "C   5  %НКПР"
                                << "Статус  - НОРМА" << kGreen;
        QTest::newRow("threshold 1") << QStringList{"--concentration", "8"} << "C   8  %НКПР"
                                     << "Статус  - Превышен ПОРОГ 1" << kRed;
        QTest::newRow("threshold 2") << QStringList{"--concentration", "42,8"} << "C   42,8  %НКПР"
                                     << "Статус  - Превышен ПОРОГ 2" << kRed;
        QTest::newRow("sensor break")
            << QStringList{"--concentration", "3", "--sensor-break"} << "C   3  %НКПР"
            << "Статус  - Обрыв" << kYellow;
    }
    void pollShowsConcentrationAndStatus()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QString, concentration);
        QFETCH(QString, status);
        QFETCH(QColor, colour);
        StartTool(simArguments, true);
        auto* statusLabel = Control<olvenor::CaptionLabel>(QStringLiteral("StatusLabel"));
        // The status is waited for because it comes last: the engine asks for it after a good
        // reply with the concentration. Once it is shown, the concentration and the first log line
        // must be there too, so they are compared without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(statusLabel->text(), status, kReplyWaitMs);
        QCOMPARE(statusLabel->Colour(), colour);
        QCOMPARE(Shown(QStringLiteral("ConcentrationLabel")), concentration);
        QCOMPARE(LogLines().value(0), QStringLiteral("Запрос данных - ок"));
        // A Modbus request: address 01, function 03, first register 00 00, two registers, then the
        // checksum C4 0B. The next line looks for the second request of the poll, one register
        // from 00 23, and leaves its checksum out.
        QVERIFY(sim_->ReceivedFrameStartingWith(QStringLiteral("01 03 00 00 00 02 C4 0B")));
        QVERIFY(sim_->ReceivedFrameStartingWith(QStringLiteral("01 03 00 23 00 01")));
        QCOMPARE(Control<QProgressBar>(QStringLiteral("PollGauge"))->text(), QStringLiteral("0%"));
        QCOMPARE(Box(), nullptr);
    }

    // Each row is one command from control to display: what the simulator is started with, what is
    // typed, what is clicked, how the frame must begin, the one log line expected and the fields
    // to compare, in the "name=text" form that Type() also uses. Columns are fetched by name, so a
    // renamed one has to be changed in the test function as well.
    void commandRoundTrip_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("checksum") << QStringList{"--checksum", "12 AB 00 FF"} << QStringList{}
                                  << "ChecksumButton"
                                  << "01 03 00 35 00 02"
                                  << "Запрос конт. суммы - ок "
                                  << QStringList{"ChecksumLabel=ВЕР.ПО 1.1  12AB00FF"};
        QTest::newRow("version from the menu")
            << QStringList{"--checksum", "5C 81 E0 37"} << QStringList{} << "ReadVersionAction"
            << "01 03 00 35 00 02"
            << "Запрос конт. суммы - ок " << QStringList{"ChecksumLabel=ВЕР.ПО 1.1  5C81E037"};
        // Zeros are typed in first, so the 7,5 and 12 found afterwards can only have come from the
        // detector's reply.
        QTest::newRow("thresholds read")
            << QStringList{"--threshold1", "7,5", "--threshold2", "12"}
            << QStringList{"Threshold1Field=0", "Threshold2Field=0"} << "ReadThresholdsButton"
            << "01 03 00 02 00 04"
            << "Запрос порогов - ок" << QStringList{"Threshold1Field=7,5", "Threshold2Field=12"};
        // All four write commands to the detector use the same three registers from 00 20. The
        // word after the byte count 06 tells them apart: 00 01 zero correction, 00 02 sensitivity,
        // 00 03 and 00 04 the two thresholds. The value follows it, here 05 90 00 00 for the typed
        // 9.
        QTest::newRow("threshold 1 written")
            << QStringList{} << QStringList{"Threshold1Field=9"} << "Threshold1Button"
            << "01 10 00 20 00 03 06 00 03 05 90 00 00"
            << "Установка ПОРОГ1 - ок" << QStringList{};
        QTest::newRow("threshold 2 written")
            << QStringList{} << QStringList{"Threshold2Field=15,5"} << "Threshold2Button"
            << "01 10 00 20 00 03 06 00 04 04 15 50 00"
            << "Установка ПОРОГ2 - ок" << QStringList{};
        // The expected frame ends with the command word, so this row checks which command was sent
        // and leaves the value behind it unchecked.
        QTest::newRow("zero correction") << QStringList{"--concentration", "3"}
                                         << QStringList{"ZeroGasField=0"} << "ZeroCorrectionButton"
                                         << "01 10 00 20 00 03 06 00 01"
                                         << "Корректировка - ок" << QStringList{};
        // Nothing is typed, so the value in the frame is the one the window itself starts with.
        // The reading of 20 matters: on a reading of 0 the detector refuses this command, which
        // refusalIsLoggedAtOnce covers.
        QTest::newRow("sensitivity correction")
            << QStringList{"--concentration", "20", "--span-range", "0,1..10"} << QStringList{}
            << "SpanCorrectionButton"
            << "01 10 00 20 00 03 06 00 02 04 42 80 00"
            << "Корректировка - ок" << QStringList{};
        // The frame starts with address 00, not 01: an assignment is sent to the whole line.
        // assignmentAsksWhenSeveralDetectorsAnswered deals with what follows from that.
        QTest::newRow("address assigned")
            << QStringList{} << QStringList{"AddressField=5"} << "AssignAddressButton"
            << "00 10 00 20 00 03 06 00 05"
            << "Присвоение - ок" << QStringList{};
    }
    void commandRoundTrip()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(QStringList, typed);
        QFETCH(QString, control);
        QFETCH(QString, request);
        QFETCH(QString, logLine);
        QFETCH(QStringList, shown);
        StartTool(simArguments, false);
        for (const QString& assignment : typed)
            Type(assignment);
        Use(control);
        GoPastUnsettledQuestion(*window_); // no reading: polling is off
        // With polling off, the command is the sole source of log lines. The whole log is compared
        // next, so an extra line before the expected one fails the test as surely as a wrong one.
        QTRY_VERIFY_WITH_TIMEOUT(!LogLines().isEmpty(), kReplyWaitMs);
        QCOMPARE(LogLines(), QStringList{logLine});
        // Tried repeatedly, since the simulator is a separate process and its record of the frame
        // need not have reached the test when the window logs the reply. On failure the
        // simulator's log is printed.
        QTRY_VERIFY2(sim_->ReceivedFrameStartingWith(request), qPrintable(sim_->Log()));
        for (const QString& display : shown)
            QCOMPARE(Shown(display.section(QLatin1Char('='), 0, 0)),
                     display.section(QLatin1Char('='), 1));
        QCOMPARE(Box(), nullptr);
    }

    // The refusal ends the wait on its fifth byte: a wait that ran to the time-out would log
    // the time-out's line first. Refused polls count no link fault: four silent ones would log
    // "Запрос данных - ошибка связи".
    void refusalIsLoggedAtOnce_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<bool>("polling");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("refusal");
        // How many lines at the start of the log must be the refusal. The polling row asks for 5,
        // one more than the four after which a silent detector would have been logged as a link
        // error.
        QTest::addColumn<int>("lines");
        QTest::newRow("span on a reading of 0")
            << QStringList{} << false << "SpanCorrectionButton"
            << "Корректировка - отказ датчика: 04 (отказ устройства)" << 1;
        QTest::newRow("threshold refused")
            << QStringList{"--refuse", "3"} << false << "Threshold1Button"
            << "Установка ПОРОГ1 - отказ датчика: 03 "
               "(недопустимое значение)"
            << 1;
        // The empty control name means that nothing is clicked; the polls alone bring the
        // refusals.
        QTest::newRow("every poll refused")
            << QStringList{"--refuse", "2"} << true << ""
            << "Запрос данных - отказ датчика: 02 (нет регистра)" << 5;
    }
    void refusalIsLoggedAtOnce()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(bool, polling);
        QFETCH(QString, control);
        QFETCH(QString, refusal);
        QFETCH(int, lines);
        StartTool(simArguments, polling);
        if (!control.isEmpty())
            Use(control);
        GoPastUnsettledQuestion(*window_);
        // Up to 20 seconds, for the row that has to collect five polls. The comparison takes the
        // first lines alone, because polling may have added more by the time the condition is
        // seen.
        QTRY_VERIFY_WITH_TIMEOUT(LogLines().size() >= lines, 4 * kReplyWaitMs);
        QCOMPARE(LogLines().mid(0, lines), QStringList(QList<QString>(lines, refusal)));
        // The start-up caption is still there: a refusal must not leave any reading on display.
        QCOMPARE(Shown(QStringLiteral("ConcentrationLabel")), QStringLiteral("C, % НКПР"));
        QCOMPARE(Box(), nullptr);
    }

    void writtenValuesAreReadBackAndTheNewAddressAnswers()
    {
        // The engine is not started yet, so the first two commands wait; "Изменение сетевого
        // адреса" starts it with all three pending together.
        StartTool({}, false, false);
        Type(QStringLiteral("Threshold1Field=8,5"));
        Use(QStringLiteral("Threshold1Button"));
        Type(QStringLiteral("Threshold2Field=13"));
        Use(QStringLiteral("Threshold2Button"));
        Type(QStringLiteral("AddressField=17"));
        Use(QStringLiteral("AssignAddressButton"));
        QTRY_COMPARE_WITH_TIMEOUT(LogLines().size(), 3, kReplyWaitMs);
        // Overwrites both fields with 0, so that the 8,5 and 13 expected at the end prove that the
        // detector stored the writes and returned them.
        Type(QStringLiteral("Threshold1Field=0"));
        Type(QStringLiteral("Threshold2Field=0"));
        Use(QStringLiteral("ReadThresholdsButton"));
        QTRY_COMPARE_WITH_TIMEOUT(LogLines().size(), 4, kReplyWaitMs);
        // Pending together, the address goes first; every request takes the address field as
        // it is when the request is sent, so the writes too reach the detector at 17.
        QCOMPARE(LogLines(), (QStringList{"Присвоение - ок", "Установка ПОРОГ1 - ок",
                                          "Установка ПОРОГ2 - ок", "Запрос порогов - ок"}));
        // Hexadecimal 11 is address 17. The threshold was entered before the address was typed,
        // yet its frame carries the new address, and the read that follows is answered from there
        // as well.
        QVERIFY(sim_->ReceivedFrameStartingWith(QStringLiteral("11 10 00 20 00 03 06 00 03")));
        QVERIFY(sim_->ReceivedFrameStartingWith(QStringLiteral("11 03 00 02 00 04")));
        QCOMPARE(Shown(QStringLiteral("Threshold1Field")), QStringLiteral("8,5"));
        QCOMPARE(Shown(QStringLiteral("Threshold2Field")), QStringLiteral("13"));
    }

    void badChecksumIsLoggedAndChangesNothing()
    {
        StartTool({"--concentration", "5", "--bad-crc", "1"}, true);
        QTRY_VERIFY_WITH_TIMEOUT(!LogLines().isEmpty(), kReplyWaitMs);
        // The first line is compared by position, since polling goes on and may append others.
        QCOMPARE(LogLines().value(0), QStringLiteral("Запрос данных - ошибка "));
        QCOMPARE(Shown(QStringLiteral("ConcentrationLabel")), QStringLiteral("C, % НКПР"));
        QCOMPARE(Shown(QStringLiteral("StatusLabel")), QStringLiteral("Статус "));
        // The status is asked for after a good data reply. A request for register 00 23 here would
        // mean that the engine had accepted the damaged reply and gone on with the poll.
        QVERIFY(!sim_->ReceivedFrameStartingWith(QStringLiteral("01 03 00 23")));
    }

    void silentDetectorIsReportedNeverAsSuccess()
    {
        StartTool({"--silent"}, true);
        // Four requests have to run into their time-out one after another, hence the longer limit.
        // The first three are logged as missing replies and the fourth as a link error, and the
        // order of those lines is part of the check.
        QTRY_VERIFY_WITH_TIMEOUT(LogLines().size() >= 4, 20000);
        QCOMPARE(LogLines().mid(0, 4),
                 (QStringList{"Запрос данных - нет ответа", "Запрос данных - нет ответа",
                              "Запрос данных - нет ответа", "Запрос данных - ошибка связи"}));
        QCOMPARE(Shown(QStringLiteral("ConcentrationLabel")), QStringLiteral("C, % НКПР"));
        QCOMPARE(Box(), nullptr);
    }

    void staleUntilTheNextGoodReply_data()
    {
        QTest::addColumn<QString>("how"); // the detector goes silent, or its port vanishes
        QTest::newRow("detector silent") << "silent";
        QTest::newRow("port vanished") << "vanished";
    }
    // What the detector showed stays readable but is marked as not current, and the status bar
    // says since when it has not answered, from the time-out that counts the link lost or the
    // port's loss, until its next good reply.
    void staleUntilTheNextGoodReply()
    {
        QFETCH(QString, how);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // A port name chosen by the test, so that a second simulator can come up later under the
        // name the window's COM1 already stands for. The control path lets the test switch faults
        // on and off while the simulator runs.
        const QString link = folder.filePath(QStringLiteral("port"));
        const QString control = folder.filePath(QStringLiteral("control"));
        StartTool({"--link", link, "--control", control, "--concentration", "5"}, true);
        auto* concentration = Control<olvenor::CaptionLabel>(QStringLiteral("ConcentrationLabel"));
        auto* status = Control<olvenor::CaptionLabel>(QStringLiteral("StatusLabel"));
        auto* noReply = Control<QLabel>(QStringLiteral("NoReplyLabel"));
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Статус  - НОРМА"), kReplyWaitMs);
        QVERIFY(!concentration->Stale() && !status->Stale());
        QCOMPARE(noReply->text(), QString());
        // Taken while the detector still answers, just before the fault. It stands in for the time
        // of the last good reply, which the test can't read directly.
        const QTime lastAnswer = QTime::currentTime();

        if (how == QLatin1String("silent")) {
            QVERIFY(SimulatorProcess::Control(control, QStringLiteral("fault silent on")));
            QTRY_VERIFY_WITH_TIMEOUT(
                LogLines().contains(QStringLiteral("Запрос данных - нет ответа")), kReplyWaitMs);
            // Not yet: a lost reply or two is no lost link.
            QVERIFY(!concentration->Stale() && !status->Stale());
            QTRY_VERIFY_WITH_TIMEOUT(
                LogLines().contains(QStringLiteral("Запрос данных - ошибка связи")), 20000);
        } else {
            // Ending the simulator takes the port away. One loss is enough here, with no series of
            // time-outs: by the time the error box is open, the captions must already be marked.
            sim_->Stop();
            QTRY_VERIFY_WITH_TIMEOUT(Box(), kReplyWaitMs);
        }
        QVERIFY(concentration->Stale() && status->Stale());
        // The last values stay readable.
        QCOMPARE(concentration->text(), QStringLiteral("C   5  %НКПР"));
        QCOMPARE(status->text(), QStringLiteral("Статус  - НОРМА"));
        QCOMPARE(status->Colour(), kGreen);
        // Anchored at both ends, so the label must hold this sentence and nothing more. The group
        // captures the time, which is used twice below: against the clock and against the
        // accessible description.
        static const QRegularExpression since(
            QStringLiteral("^Нет ответа с (\\d\\d:\\d\\d:\\d\\d)$"));
        const QRegularExpressionMatch match = since.match(noReply->text());
        QVERIFY2(match.hasMatch(), qPrintable(noReply->text()));
        const QTime shown = QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss"));
        // The two times are taken at different moments, so either may be ahead by a little. A last
        // answer at 12:00:05 against 12:00:04 on display gives a difference of 1 and passes; 3
        // seconds would fail.
        QVERIFY2(std::abs(shown.secsTo(lastAnswer)) <= 2, qPrintable(noReply->text()));
        // The same time has to be in the description given to assistive technology, which can't
        // convey how a stale caption is drawn.
        QVERIFY(concentration->accessibleDescription().contains(match.captured(1)));

        if (how == QLatin1String("silent")) {
            QVERIFY(SimulatorProcess::Control(control, QStringLiteral("fault silent off")));
        } else {
            // The operator's way back after a lost port: close the box, have the device return
            // under the same name, then accept "Com" again. After mere silence the port stayed
            // open, so the other branch only lets the detector answer again.
            Box()->button(QMessageBox::Ok)->click();
            sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
            QVERIFY(sim_->Start({"--link", link, "--concentration", "5"}));
            ChooseCom(*window_);
            QVERIFY(window_->Session().Port().PortOpen());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!concentration->Stale(), kReplyWaitMs);
        QCOMPARE(noReply->text(), QString());
        // Waited for separately, because the status comes with the second request of a poll. The
        // concentration may already be current while the status is still marked.
        QTRY_VERIFY_WITH_TIMEOUT(!status->Stale(), kReplyWaitMs);
        QCOMPARE(concentration->text(), QStringLiteral("C   5  %НКПР"));
    }

    // A refusal is the detector's answer: the status bar no longer says it does not answer, though
    // the captions, read before the silence, stay marked until their next reading.
    void refusalIsAnAnswerForTheStaleMark()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString control = folder.filePath(QStringLiteral("control"));
        // A reading of 0 makes the detector refuse the sensitivity correction, which gives the
        // test an answer that carries no reading.
        StartTool({"--control", control, "--concentration", "0"}, true);
        auto* concentration = Control<olvenor::CaptionLabel>(QStringLiteral("ConcentrationLabel"));
        auto* noReply = Control<QLabel>(QStringLiteral("NoReplyLabel"));
        QTRY_COMPARE_WITH_TIMEOUT(Shown(QStringLiteral("StatusLabel")),
                                  QStringLiteral("Статус  - НОРМА"), kReplyWaitMs);
        QVERIFY(SimulatorProcess::Control(control, QStringLiteral("fault silent on")));
        QTRY_VERIFY_WITH_TIMEOUT(concentration->Stale(), 20000);
        QVERIFY(noReply->text().startsWith(QStringLiteral("Нет ответа с ")));

        // Polling stops before the detector may answer again. Otherwise the next good poll would
        // clear both the message and the marks, and the effect of the refusal alone could not be
        // seen.
        Control<QCheckBox>(QStringLiteral("PollingBox"))->setChecked(false);
        QVERIFY(SimulatorProcess::Control(control, QStringLiteral("fault silent off")));
        QTest::qWait(1200);                          // the last poll's reply could still come
        Use(QStringLiteral("SpanCorrectionButton")); // on a reading of 0: refused
        GoPastUnsettledQuestion(*window_);
        const QString refusal =
            QStringLiteral("Корректировка - отказ датчика: 04 (отказ устройства)");
        QTRY_VERIFY_WITH_TIMEOUT(LogLines().contains(refusal), kReplyWaitMs);
        // The two halves of the rule side by side: the message goes because the detector has
        // answered, while the caption stays marked because no new reading has come.
        QCOMPARE(noReply->text(), QString());
        QVERIFY(concentration->Stale());
    }

    // Requests go to another detector from the moment the address changes: what the previous one
    // showed goes back to the start-up captions, a reply of the previous one still on its way is
    // not shown as the new one's, and the new one's readings, thresholds and verdict are a record
    // of their own, which the trend names.
    void addressChangeShowsOneDetectorAtATime()
    {
        // "5=77" gives the detector at address 5 its own value. Readings of 3 and 77 can't be
        // confused, so each number on display or in a record tells which detector it came from.
        // The delay of 300 ms leaves room to change the address while a reply is on its way.
        StartTool({"--bus", "1,5", "--concentration", "1=3", "--concentration", "5=77",
                   "--threshold1", "5=20", "--delay", "300"},
                  true);
        auto* status = Control<olvenor::CaptionLabel>(QStringLiteral("StatusLabel"));
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Статус  - НОРМА"), kReplyWaitMs);
        Use(QStringLiteral("ChecksumButton"));
        QTRY_COMPARE_WITH_TIMEOUT(Shown(QStringLiteral("ChecksumLabel")),
                                  QStringLiteral("ВЕР.ПО 1.1  5C81E037"), kReplyWaitMs);
        // Typed by the operator, not shown by the detector. It must survive the address change,
        // while the captions are reset.
        Type(QStringLiteral("Threshold1Field=9"));

        // Changed while detector 1 is asked for its reading, before its reply is in.
        const qsizetype asked = sim_->Received().count(QStringLiteral("01 03 00 00 00 02 C4 0B"));
        QTRY_VERIFY_WITH_TIMEOUT(sim_->Received().count(QStringLiteral("01 03 00 00 00 02 C4 0B")) >
                                     asked,
                                 kReplyWaitMs);
        Type(QStringLiteral("AddressField=5"));
        // Compared without waiting: the captions must be back at their start-up texts as soon as
        // the address is typed, not when the next reply comes.
        QCOMPARE(Shown(QStringLiteral("ConcentrationLabel")), QStringLiteral("C, % НКПР"));
        QCOMPARE(status->text(), QStringLiteral("Статус "));
        QCOMPARE(status->Colour(), window_->palette().color(QPalette::Window));
        QCOMPARE(Shown(QStringLiteral("ChecksumLabel")), QStringLiteral("0"));
        QCOMPARE(Shown(QStringLiteral("Threshold1Field")), QStringLiteral("9"));
        // One more good poll is awaited, which is the late reply of detector 1 being logged. The
        // concentration caption must still show its start-up text then, so the reply counted as an
        // exchange but not as a reading of detector 5.
        const qsizetype good = LogLines().count(QStringLiteral("Запрос данных - ок"));
        QTRY_VERIFY_WITH_TIMEOUT(LogLines().count(QStringLiteral("Запрос данных - ок")) > good,
                                 kReplyWaitMs);
        QCOMPARE(Shown(QStringLiteral("ConcentrationLabel")), QStringLiteral("C, % НКПР"));

        QTRY_COMPARE_WITH_TIMEOUT(Shown(QStringLiteral("ConcentrationLabel")),
                                  QStringLiteral("C   77  %НКПР"), kReplyWaitMs);
        Use(QStringLiteral("ReadThresholdsButton"));
        QTRY_COMPARE_WITH_TIMEOUT(Shown(QStringLiteral("Threshold1Field")), QStringLiteral("20"),
                                  kReplyWaitMs);

        olvenor::DetectorReadings& detectors = window_->Detectors();
        QCOMPARE(detectors.Count(), 2);
        QCOMPARE(detectors.CurrentKey().address, 5);
        QCOMPARE(detectors.CurrentKey().line, QStringLiteral("COM1 (%1)").arg(sim_->Port()));
        // The values of a record without its gaps, which are entries that hold no reading.
        // Collected like this, each record can be searched for the other detector's value.
        const auto values = [](const olvenor::ReadingRecord& record) {
            QList<double> all;
            for (std::size_t i = 0; i < record.Store().Size(); ++i)
                if (!record.Store().At(i).IsGap())
                    all << record.Store().ValueAt(i);
            return all;
        };
        QVERIFY(!values(detectors.At(0)).isEmpty());
        // A 77 in the first record, or a 3 in the second below, would be a reading filed under the
        // wrong detector. The checks for non-empty records keep these from passing on no data at
        // all.
        QVERIFY(!values(detectors.At(0)).contains(77.0));
        QVERIFY(!values(detectors.At(1)).isEmpty());
        QVERIFY(!values(detectors.At(1)).contains(3.0));
        QCOMPARE(detectors.At(1).Threshold(1).value_or(-1), 20.0);
        // Detector 1 was not asked for its thresholds in this test. The 9 typed into the field
        // meanwhile is the operator's entry and must not be recorded as the detector's threshold.
        QCOMPARE(detectors.At(0).Threshold(1), std::nullopt);
        // Compares addresses: the window's current readings must be the second record itself, not
        // an equal copy.
        QCOMPARE(&window_->Readings(), &detectors.At(1));

        // The trend draws the detector requests go to, and says which.
        Use(QStringLiteral("TrendAction"));
        QVERIFY(window_->Trend());
        QVERIFY2(window_->Trend()->windowTitle().contains(QStringLiteral("адрес 5, COM1")),
                 qPrintable(window_->Trend()->windowTitle()));
        auto* chosen = FindControl<QComboBox>(*window_->Trend(), QStringLiteral("detector"));
        QCOMPARE(chosen->count(), 2);
        QCOMPARE(chosen->currentIndex(), 1);
        Type(QStringLiteral("AddressField=1"));
        // Going back to address 1 selects the first entry again, so the trend follows the address
        // field while it is open and returns to the existing record.
        QCOMPARE(chosen->currentIndex(), 0);
        QVERIFY(window_->Trend()->windowTitle().contains(QStringLiteral("адрес 1, COM1")));
    }

    void assignmentAsksWhenSeveralDetectorsAnswered_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QString>("seen");  // how they were seen: "scan", "polled" or "none"
        QTest::addColumn<int>("detectors"); // how many the question names; 0: no question
        QTest::newRow("three found by a scan") << "3,17,64"
                                               << "scan" << 3;
        QTest::newRow("three polled in turn") << "3,17,64"
                                              << "polled" << 3;
        QTest::newRow("one polled") << "3"
                                    << "polled" << 0;
        // Three detectors are on the line, but none has answered yet. The question rests on
        // answers seen during the run, not on what is connected, so none is expected here.
        QTest::newRow("none seen yet") << "3,17,64"
                                       << "none" << 0;
    }
    // Sent to address 0, the assignment reaches every detector on the line: with more than one
    // seen there during the run, it goes only once the operator has said so, which the journal
    // keeps; with one or none it goes as ever.
    void assignmentAsksWhenSeveralDetectorsAnswered()
    {
        QFETCH(QString, bus);
        QFETCH(QString, seen);
        QFETCH(int, detectors);
        // Created before StartTool so that the window keeps a journal, where the operator's
        // answers are looked for below.
        data_ = std::make_unique<QTemporaryDir>();
        QVERIFY(data_->isValid());
        StartTool({"--bus", bus}, seen == QLatin1String("polled"));
        if (seen == QLatin1String("scan")) {
            olvenor::BusScanDialog* dialog = StartScan(1, 64);
            QVERIFY(dialog);
            QTRY_VERIFY_WITH_TIMEOUT(
                ScanState(*dialog).startsWith(QStringLiteral("Поиск завершён")), 30000);
            dialog->close();
            // A closed dialog may still hold the line for a while, and the assignment has to start
            // from a line that the engine has back.
            QTRY_VERIFY_WITH_TIMEOUT(!window_->Session().Leased(), kReplyWaitMs);
        } else if (seen == QLatin1String("polled")) {
            for (const QString& address : bus.split(QLatin1Char(','))) {
                Type(QStringLiteral("AddressField=") + address);
                // Typing an address resets the caption to its start-up text, so any other text
                // means that this detector has answered. Without that reset, the reading of the
                // one before would end the wait too early.
                QTRY_VERIFY_WITH_TIMEOUT(Shown(QStringLiteral("ConcentrationLabel")) !=
                                             QStringLiteral("C, % НКПР"),
                                         kReplyWaitMs);
            }
            Control<QCheckBox>(QStringLiteral("PollingBox"))->setChecked(false);
        }
        Type(QStringLiteral("AddressField=5"));
        const QString assignment = QStringLiteral("00 10 00 20 00 03 06 00 05");
        Use(QStringLiteral("AssignAddressButton"));
        if (detectors == 0) {
            // Checked straight after the click: a question would be open by now. The frame must
            // then go out without any further action.
            QCOMPARE(Question(QStringLiteral("BroadcastQuestion")), nullptr);
            QTRY_VERIFY_WITH_TIMEOUT(sim_->ReceivedFrameStartingWith(assignment), kReplyWaitMs);
            return;
        }
        QMessageBox* question = Question(QStringLiteral("BroadcastQuestion"));
        QVERIFY(question);
        QVERIFY2(question->text().contains(QStringLiteral("ответили 3 датчика (адреса 3, 17, 64)")),
                 qPrintable(question->text()));
        QVERIFY2(question->text().contains(QStringLiteral("все 3 получат адрес 5")),
                 qPrintable(question->text()));
        FindControl<QPushButton>(*question, QStringLiteral("WaitButton"))->click();
        QTRY_COMPARE(Question(QStringLiteral("BroadcastQuestion")), nullptr);
        // Time for a frame to turn up if one were sent. The check then covers any write to address
        // 0, not just this assignment.
        QTest::qWait(300);
        QVERIFY(!sim_->ReceivedFrameStartingWith(QStringLiteral("00 10")));
        QVERIFY(Journaled().constLast().endsWith(QStringLiteral(": отменено оператором")));

        // Asked again in full: having waited once settles nothing for the next attempt. The second
        // question is looked up anew, since the first one no longer exists.
        Use(QStringLiteral("AssignAddressButton"));
        QTRY_VERIFY(Question(QStringLiteral("BroadcastQuestion")));
        FindControl<QPushButton>(*Question(QStringLiteral("BroadcastQuestion")),
                                 QStringLiteral("GoButton"))
            ->click();
        QTRY_VERIFY_WITH_TIMEOUT(sim_->ReceivedFrameStartingWith(assignment), kReplyWaitMs);
        QVERIFY(Journaled().contains(
            QStringLiteral("Изменение сетевого адреса на 5 для всех датчиков линии (ответили: 3): "
                           "подтверждено оператором")));
    }

    // A correction on a reading that has not settled asks first, showing the verdict; waiting
    // sends nothing, going on sends it and the journal keeps the answer. On a settled reading it
    // goes at once.
    void correctionOnADriftingReadingAsks()
    {
        data_ = std::make_unique<QTemporaryDir>();
        QVERIFY(data_->isValid());
        StartTool({"--concentration", "30", "--drift", "3", "--seed", "7"}, true);
        auto* verdict = window_->findChild<QLabel*>(QStringLiteral("settledReading"));
        QVERIFY(verdict);
        // Waits until the verdict says that the reading is changing. Before that the label may say
        // something else, and the question quotes it word for word.
        QTRY_VERIFY_WITH_TIMEOUT(verdict->text().startsWith(QStringLiteral("Показание меняется: ")),
                                 15000);
        const QString span = QStringLiteral("01 10 00 20 00 03 06 00 02");
        Use(QStringLiteral("SpanCorrectionButton"));
        QMessageBox* question = Question(QStringLiteral("UnsettledCorrectionQuestion"));
        QVERIFY(question);
        // The question must open with the very text of the label, its figure included. The two are
        // compared right after the click, before another poll can change the label.
        QVERIFY2(question->text().startsWith(verdict->text() + QStringLiteral(".\n")),
                 qPrintable(question->text()));
        FindControl<QPushButton>(*question, QStringLiteral("WaitButton"))->click();
        QTRY_COMPARE(Question(QStringLiteral("UnsettledCorrectionQuestion")), nullptr);
        QTest::qWait(300);
        QVERIFY(!sim_->ReceivedFrameStartingWith(span));
        // Beginning and end are compared separately, because the verdict between them contains a
        // measured figure that the test can't predict.
        QVERIFY2(Journaled().constLast().startsWith(
                     QStringLiteral("Корректировка чувствительности при неустановившемся "
                                    "показании (Показание меняется: ")) &&
                     Journaled().constLast().endsWith(QStringLiteral("): отложена оператором")),
                 qPrintable(Journaled().constLast()));

        Use(QStringLiteral("SpanCorrectionButton"));
        QTRY_VERIFY(Question(QStringLiteral("UnsettledCorrectionQuestion")));
        FindControl<QPushButton>(*Question(QStringLiteral("UnsettledCorrectionQuestion")),
                                 QStringLiteral("GoButton"))
            ->click();
        QTRY_VERIFY_WITH_TIMEOUT(sim_->ReceivedFrameStartingWith(span), kReplyWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(LogLines().contains(QStringLiteral("Корректировка - ок")),
                                 kReplyWaitMs);
        const QStringList journaled = Journaled();
        QVERIFY(journaled.contains(QStringLiteral("Корректировка - ок")));
        // Searched for anywhere in the journal rather than at its end, since the line for the
        // completed correction is journaled as well and polling goes on.
        QVERIFY(std::any_of(journaled.begin(), journaled.end(), [](const QString& text) {
            return text.endsWith(QStringLiteral("): выполнена по решению оператора"));
        }));
    }

    void correctionOnASettledReadingGoesAtOnce()
    {
        StartTool({"--concentration", "0"}, true);
        // The current rule is taken over and one value changed, so the other conditions for a
        // settled reading stay as the window set them.
        olvenor::SettlingRule rule = window_->Detectors().Rule();
        rule.windowSeconds = 2; // a settled reading in a few polls
        window_->Detectors().SetRule(rule);
        auto* verdict = window_->findChild<QLabel*>(QStringLiteral("settledReading"));
        QTRY_COMPARE_WITH_TIMEOUT(verdict->text(), QStringLiteral("Показание установилось"), 15000);
        Use(QStringLiteral("ZeroCorrectionButton"));
        // Null directly after the click shows that no question was opened. The frame awaited next
        // shows that the command was really sent and not just dropped.
        QCOMPARE(Question(QStringLiteral("UnsettledCorrectionQuestion")), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(
            sim_->ReceivedFrameStartingWith(QStringLiteral("01 10 00 20 00 03 06 00 01")),
            kReplyWaitMs);
    }

    void valueThatIsNotANumberIsShownOnceAndNothingIsSent()
    {
        StartTool({"--threshold1", "7"}, false);
        Type(QStringLiteral("Threshold1Field=abc"));
        Use(QStringLiteral("Threshold1Button"));
        QTRY_VERIFY_WITH_TIMEOUT(Box(), kReplyWaitMs);
        // Two sentences on two lines: the plain conversion error first, then which field it was
        // and how a number is written there.
        QCOMPARE(Box()->text(), QStringLiteral("'abc' is not a valid floating point value.\n"
                                               "В поле ПОРОГ1 «abc» — не число: введите его с "
                                               "десятичным разделителем «,», например 12,5."));
        QCOMPARE(Box()->icon(), QMessageBox::Critical);

        // The engine goes on while the box is open: the next command is served.
        Use(QStringLiteral("ReadThresholdsButton"));
        QTRY_COMPARE_WITH_TIMEOUT(LogLines(), QStringList{"Запрос порогов - ок"}, kReplyWaitMs);
        // The 7 from the detector has replaced the text "abc", so a box that is still open blocks
        // neither the exchange nor the fields.
        QCOMPARE(Shown(QStringLiteral("Threshold1Field")), QStringLiteral("7"));
        QVERIFY(!sim_->ReceivedFrameStartingWith(QStringLiteral("01 10")));
        // With no further report waiting and no total in the box's text, the bad value was
        // reported once, not again at each attempt to send it.
        QCOMPARE(window_->Errors().Waiting(), 0);
        QVERIFY(!Box()->text().contains(QStringLiteral("Всего")));
        Box()->button(QMessageBox::Ok)->click();
        QTRY_COMPARE(Box(), nullptr);
    }

    void lostPortIsReportedOnceAndTheToolGoesOn()
    {
        StartTool({"--concentration", "5"}, true);
        QTRY_VERIFY_WITH_TIMEOUT(!LogLines().isEmpty(), kReplyWaitMs);
        sim_->Stop();
        QTRY_VERIFY_WITH_TIMEOUT(Box(), kReplyWaitMs);
        QVERIFY2(Box()->text().contains(QStringLiteral("COM1")), qPrintable(Box()->text()));
        // The window must have closed its side of the lost port, otherwise "Com" could not open it
        // again later.
        QVERIFY(!window_->Session().Port().PortOpen());
        // Polling goes on against a closed port without a storm of boxes.
        QTest::qWait(1500);
        QCOMPARE(window_->Errors().Waiting(), 0);
        QVERIFY2(!Box()->text().contains(QStringLiteral("Всего")), qPrintable(Box()->text()));
        // The engine's clock keeps running without a port. That is what lets it pick up its work
        // once the port is back, as deviceBackAfterLossIsReopenedByCom shows.
        QVERIFY(window_->Session().TicksRunning());
    }

    // The detector vanishes while a poll waits for its reply and comes back on the same port
    // name: "Com" opens it again, the command clicked meanwhile goes out and polling goes on.
    void deviceBackAfterLossIsReopenedByCom()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString link = folder.filePath(QStringLiteral("olvenor-port"));
        // A reply delay of 900 ms makes sure that the simulator is stopped between the request,
        // awaited next, and its reply.
        StartTool({"--link", link, "--concentration", "5", "--delay", "900"}, true);
        QTRY_VERIFY_WITH_TIMEOUT(
            sim_->ReceivedFrameStartingWith(QStringLiteral("01 03 00 00 00 02")), kReplyWaitMs);
        sim_->Stop();
        QTRY_VERIFY_WITH_TIMEOUT(Box(), kReplyWaitMs);
        QVERIFY2(Box()->text().contains(QStringLiteral("COM1")), qPrintable(Box()->text()));
        QVERIFY(!window_->Session().Port().PortOpen());
        // The lost reply is reported as such once its time is up, and nothing else.
        QTRY_COMPARE_WITH_TIMEOUT(LogLines(), QStringList{"Запрос данных - нет ответа"},
                                  kReplyWaitMs);

        // Still usable: a command waits for the port instead of failing.
        Use(QStringLiteral("ChecksumButton"));
        // Looks into the engine's state, since a command that waits leaves no trace in the log or
        // on the line. It must be pending, neither sent nor discarded.
        QVERIFY(
            SessionAccess::State(window_->Session()).pending.Contains(olvenor::Command::Checksum));
        QCOMPARE(window_->Errors().Waiting(), 0);
        Box()->button(QMessageBox::Ok)->click();
        QTRY_COMPARE(Box(), nullptr);

        sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
        // The second simulator gets another reading and another checksum. The 8 and 12AB00FF shown
        // afterwards can therefore only come from the reopened port.
        QVERIFY(sim_->Start({"--link", link, "--concentration", "8", "--checksum", "12 AB 00 FF"}));
        QCOMPARE(sim_->Port(), link);
        ChooseCom(*window_);
        QVERIFY(window_->Session().Port().PortOpen());
        QTRY_COMPARE_WITH_TIMEOUT(Shown(QStringLiteral("ConcentrationLabel")),
                                  QStringLiteral("C   8  %НКПР"), kReplyWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(Shown(QStringLiteral("ChecksumLabel")),
                                  QStringLiteral("ВЕР.ПО 1.1  12AB00FF"), kReplyWaitMs);
        // The checksum goes first unless the port is back within the time-out's length after the
        // lost reply was reported: then the poll goes on while the checksum waits for it.
        QStringList lines = LogLines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.takeFirst(), QStringLiteral("Запрос данных - нет ответа"));
        // The first line is fixed, but the other two may come in either order, so they are sorted
        // before the comparison. The expected list is written in that order: "данных" sorts before
        // "конт.".
        lines.sort();
        QCOMPARE(lines, (QStringList{"Запрос данных - ок", "Запрос конт. суммы - ок "}));
        QCOMPARE(Box(), nullptr);
        QVERIFY(window_->Session().TicksRunning());
    }
    void scanListsTheDetectorsAndTheChosenOneIsPolled()
    {
        // Values with "17=" or "64=" apply to one detector, the others keep the simulator's
        // defaults. Each of the three rows expected below thus differs from its neighbours in at
        // least one cell besides the address.
        StartTool({"--bus", "3,17,64", "--concentration", "17=8,5", "--checksum", "64=12AB00FF"},
                  true);
        Use(QStringLiteral("BusScanAction"));
        auto* dialog = window_->findChild<olvenor::BusScanDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The range starts as 1 to 128.
        QCOMPARE(FindControl<QSpinBox>(*dialog, QStringLiteral("FirstAddress"))->value(), 1);
        QCOMPARE(FindControl<QSpinBox>(*dialog, QStringLiteral("LastAddress"))->value(), 128);
        QTest::mouseClick(FindControl(*dialog, QStringLiteral("StartButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ScanState(*dialog).startsWith(QStringLiteral("Поиск завершён")),
                                 30000);
        QCOMPARE(ScanRows(*dialog),
                 (QList<QStringList>{{"3", "0", "НОРМА", "5C 81 E0 37"},
                                     {"17", "8,5", "Превышен ПОРОГ 1", "5C 81 E0 37"},
                                     {"64", "0", "НОРМА", "12 AB 00 FF"}}));

        const QString pollAt17 = QStringLiteral("11 03 00 00 00 02 C6 9B");
        // The scan has already sent this very frame to address 17. Only an increase over the count
        // taken now shows that the poll has moved there.
        const qsizetype polledAt17 = sim_->Received().count(pollAt17);
        FindControl<QTableWidget>(*dialog, QStringLiteral("Findings"))->selectRow(1);
        // Choosing does three things that are checked in turn: the dialog goes away, the address
        // field takes 17 from the second row, and the poll reads that detector's 8,5.
        QTest::mouseClick(FindControl(*dialog, QStringLiteral("ChooseButton")), Qt::LeftButton);
        QTRY_VERIFY(!window_->findChild<olvenor::BusScanDialog*>());
        QCOMPARE(Control<QAbstractSpinBox>(QStringLiteral("AddressField"))->text(),
                 QStringLiteral("17"));
        QTRY_COMPARE_WITH_TIMEOUT(Shown(QStringLiteral("ConcentrationLabel")),
                                  QStringLiteral("C   8,5  %НКПР"), kReplyWaitMs);
        QVERIFY(sim_->Received().count(pollAt17) > polledAt17);
    }

    // The poll goes on around a scan, never between its requests; stopped, the engine is as it
    // was when the scan took the line.
    void scanWhilePollingTakesTheLineAlone()
    {
        StartTool({"--bus", "1,5,9", "--concentration", "5"}, true);
        QTRY_VERIFY_WITH_TIMEOUT(LogLines().contains(QStringLiteral("Запрос данных - ок")),
                                 kReplyWaitMs);
        // Filled when the scan takes the line, from within the signal, so it is the engine's state
        // at that exact moment. Comparing it after the line is given back shows whether anything
        // moved in between, pending commands and tick counts included.
        std::optional<olvenor::LinkState> paused;
        connect(&window_->Session(), &olvenor::LineSession::LeaseChanged, this,
                [this, &paused](bool leased) {
                    if (leased)
                        paused = SessionAccess::State(window_->Session());
                });
        olvenor::BusScanDialog* dialog = StartScan(2, 128);
        QVERIFY(dialog);
        // Hexadecimal 0C is address 12. Once the scan has got that far, the detectors at 5 and 9
        // are behind it, so stopping now leaves exactly their two rows.
        QTRY_VERIFY_WITH_TIMEOUT(sim_->ReceivedFrameStartingWith(QStringLiteral("0C 03 00 00")),
                                 kReplyWaitMs);
        QVERIFY(paused);
        QVERIFY(window_->Session().Leased());
        QVERIFY(!window_->Session().TicksRunning());
        QTest::mouseClick(FindControl(*dialog, QStringLiteral("StopButton")), Qt::LeftButton);
        QVERIFY(ScanState(*dialog).startsWith(QStringLiteral("Поиск остановлен")));
        // The line goes back once a reply to the request the scan gave up on could no longer come.
        QVERIFY(window_->Session().LeaseQuiet());
        QTRY_VERIFY_WITH_TIMEOUT(!window_->Session().Leased(), kReplyWaitMs);
        QVERIFY(window_->Session().TicksRunning());
        QVERIFY(SessionAccess::State(window_->Session()) == *paused);
        QCOMPARE(ScanRows(*dialog).size(), 2); // 5 and 9

        // From the scan's first request on, only the scan's requests, in its order.
        const QString data = QStringLiteral("03 00 00 00 02");
        const QString status = QStringLiteral("03 00 23 00 01");
        const QString checksum = QStringLiteral("03 00 35 00 02");
        const QStringList frames = sim_->Received();
        // The first request of the scan, to address 2. Its index must be above 0, since the poll
        // was running before the scan took the line.
        const qsizetype first = frames.indexOf(QStringLiteral("02 03 00 00 00 02 C4 38"));
        QVERIFY(first > 0);
        QStringList scanned;
        qsizetype i = first;
        // Collects frames up to the first one for address 1, where the poll resumes. The first 17
        // characters are six bytes with their spaces, which leaves the checksum out.
        for (; i < frames.size() && !frames[i].startsWith(QStringLiteral("01 ")); ++i)
            scanned << frames[i].left(17);
        // Whatever follows must be addressed to detector 1. A frame for another address would mean
        // that the scan was still sending after the poll had resumed.
        for (; i < frames.size(); ++i)
            QVERIFY2(frames[i].startsWith(QStringLiteral("01 ")), qPrintable(frames.join('\n')));
        QStringList expected;
        // Rebuilds the order the scan must keep: one data request per address, and status and
        // checksum as well where a detector answered. Addresses 2 to 6 thus give seven frames,
        // three of them for 5. A step adds up to three frames and can overshoot, so the list is
        // cut to the length of the real one before the comparison.
        for (int address = 2; expected.size() < scanned.size(); ++address) {
            const QString at =
                QStringLiteral("%1 ").arg(address, 2, 16, QLatin1Char('0')).toUpper();
            expected << at + data;
            if (address == 5 || address == 9)
                expected << at + status << at + checksum;
        }
        QCOMPARE(scanned, expected.mid(0, scanned.size()));

        // And the poll goes on.
        dialog->close();
        const auto good = [this] { return LogLines().count(QStringLiteral("Запрос данных - ок")); };
        const qsizetype before = good();
        QTRY_VERIFY_WITH_TIMEOUT(good() > before, kReplyWaitMs);
        QCOMPARE(Box(), nullptr);
    }
    // The port is lost while the scan waits for the exchange under way: the dialog says the port
    // is closed, as it does when a scan is asked on a closed port.
    void scanWaitingOnALostPortSaysItIsClosed()
    {
        StartTool({"--delay", "900"}, true);
        QTRY_VERIFY_WITH_TIMEOUT(sim_->ReceivedFrameStartingWith(QStringLiteral("01 03 00 00")),
                                 kReplyWaitMs);
        // The data request is in and its reply is 900 ms away, so the scan can't have the line yet
        // and has to wait. The state compared next confirms that the test has reached this
        // situation.
        olvenor::BusScanDialog* dialog = StartScan(2, 2);
        QVERIFY(dialog);
        QCOMPARE(ScanState(*dialog), QStringLiteral("Ожидание конца текущего обмена…"));
        // SIGKILL can't be caught, so the simulator ends at once without an orderly shutdown and
        // the port disappears while the scan is still waiting.
        QVERIFY(sim_->Stop(SIGKILL));
        QTRY_COMPARE_WITH_TIMEOUT(
            ScanState(*dialog),
            QStringLiteral("Порт закрыт: откройте его (Com), затем начните поиск."), kReplyWaitMs);
        QVERIFY(!window_->Session().Leased());
    }

    void lateReplyToTheScanIsNotThePollsReading_data()
    {
        QTest::addColumn<QString>("ending"); // how the scan ends

        QTest::newRow("completed, the detector slower than the scan") << "completed";
        QTest::newRow("stopped while it waits") << "stopped";
        QTest::newRow("closed while it waits") << "closed";
        QTest::newRow("a second scan while the first's reply may come") << "again";
    }

    // Detector 5 answers after the scan has given up on it; the engine, polling detector 1 again,
    // must not take that reply for its own. The scan starts when the poll's data request is
    // close, so that the reply would come while the engine waits for one.
    void lateReplyToTheScanIsNotThePollsReading()
    {
        QFETCH(QString, ending);

        StartTool(
            {"--bus", "1,5", "--concentration", "1=3", "--concentration", "5=77", "--delay", "200"},
            true);
        QTRY_COMPARE_WITH_TIMEOUT(Shown(QStringLiteral("ConcentrationLabel")),
                                  QStringLiteral("C   3  %НКПР"), kReplyWaitMs);
        Use(QStringLiteral("BusScanAction"));
        auto* dialog = window_->findChild<olvenor::BusScanDialog*>();
        QVERIFY(dialog);
        FindControl<QSpinBox>(*dialog, QStringLiteral("FirstAddress"))->setValue(5);
        FindControl<QSpinBox>(*dialog, QStringLiteral("LastAddress"))->setValue(5);
        // The longer margin keeps the scan waiting for detector 5 well after its request, so that
        // stopping or closing it hits the wait. In the "completed" row the margin stays as it is,
        // and the scan runs out of time before the reply, which is 200 ms late.
        if (ending != QLatin1String("completed")) // long enough to be stopped while waiting
            FindControl<QSpinBox>(*dialog, QStringLiteral("TurnaroundMargin"))->setValue(400);
        // Started some 30 ms before the next data poll is due (after 300 free ticks).
        QTimer watch;
        bool started = false;
        connect(&watch, &QTimer::timeout, this, [&] {
            // Brings the session's tick count up to date before it is read, since the window of
            // ticks looked for below is narrow.
            window_->Session().TicksAccounted();
            const olvenor::LinkState& state = SessionAccess::State(window_->Session());
            // Accepts a moment 15 to 35 ticks before the 300 at which the poll falls due, with no
            // request under way. The range is wide enough for a timer that fires about every
            // millisecond to hit it, even if a few shots are late.
            if (state.requestOutstanding || state.pollTicks < 265 || state.pollTicks > 285)
                return;
            watch.stop();
            started = true;
            QTest::mouseClick(FindControl(*dialog, QStringLiteral("StartButton")), Qt::LeftButton);
        });
        watch.start(1);
        QTRY_VERIFY_WITH_TIMEOUT(started, 3 * kReplyWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(sim_->ReceivedFrameStartingWith(QStringLiteral("05 03 00 00")),
                                 kReplyWaitMs);
        if (ending == QLatin1String("completed")) {
            QTRY_VERIFY_WITH_TIMEOUT(
                ScanState(*dialog).startsWith(QStringLiteral("Поиск завершён, найдено: 0")),
                kReplyWaitMs);
        } else if (ending == QLatin1String("stopped")) {
            QTest::mouseClick(FindControl(*dialog, QStringLiteral("StopButton")), Qt::LeftButton);
        } else if (ending == QLatin1String("closed")) {
            dialog->close();
        } else {
            // The second scan asks address 6, where nobody answers, while detector 5 may still be
            // replying to the first one. The line has to pass from one scan to the next without
            // the poll getting in between.
            QTest::mouseClick(FindControl(*dialog, QStringLiteral("StopButton")), Qt::LeftButton);
            QVERIFY(window_->Session().LeaseQuiet());
            // The line is the new scan's at once, and again given back only after its allowance.
            FindControl<QSpinBox>(*dialog, QStringLiteral("FirstAddress"))->setValue(6);
            FindControl<QSpinBox>(*dialog, QStringLiteral("LastAddress"))->setValue(6);
            QTest::mouseClick(FindControl(*dialog, QStringLiteral("StartButton")), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(sim_->ReceivedFrameStartingWith(QStringLiteral("06 03 00 00")),
                                     kReplyWaitMs);
            QTest::mouseClick(FindControl(*dialog, QStringLiteral("StopButton")), Qt::LeftButton);
        }
        // However the scan ended, the line is still held back at this point. This pause is what
        // lets the late reply arrive before the engine listens again.
        QVERIFY(window_->Session().LeaseQuiet());
        QTRY_VERIFY_WITH_TIMEOUT(!window_->Session().Leased(), kReplyWaitMs);

        // Two readings of detector 1 after the scan, and none of detector 5's among any.
        const olvenor::ReadingStore& store = window_->Readings().Store();
        // Counted once the line is back, so the two further readings below were taken after the
        // scan, when a misplaced reply would show up.
        const std::size_t readings = store.Size();
        QTRY_VERIFY_WITH_TIMEOUT(store.Size() >= readings + 2, 3 * kReplyWaitMs);
        // Guards the test itself: had detector 5 not replied, the loop below would find no 77 and
        // prove nothing.
        QVERIFY(sim_->Log().contains(QStringLiteral("-> 05 03 04 "))); // it did answer
        for (std::size_t i = 0; i < store.Size(); ++i)
            QVERIFY2(store.ValueAt(i) != 77.0, qPrintable(QString::number(i)));
        QCOMPARE(Shown(QStringLiteral("ConcentrationLabel")), QStringLiteral("C   3  %НКПР"));
    }

    // ser2net on 127.0.0.1 between the window and the simulator: the poll and the commands work
    // as on the pseudo-terminal itself; the server stopping mid-poll is reported once, without a
    // storm, and "Com" connects again once it is back.
    void serialServerCarriesThePollAndTheCommands()
    {
        // Set up by hand instead of through StartTool, because the window's COM1 stands for the
        // server's TCP address and not for the simulator's port. Each part needs the one before
        // it: the server needs the port, the map needs the server's address.
        sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
        QVERIFY2(sim_->Start({"--concentration", "8"}), qPrintable(sim_->Failure()));
        SerialServerProcess server;
        QVERIFY2(server.Start(sim_->Port()), qPrintable(server.Failure()));
        olvenor::PortMap map;
        QString error;
        QVERIFY2(map.SetDevice(QStringLiteral("COM1"), server.Address(), &error),
                 qPrintable(error));
        window_ = std::make_unique<MainWindow>(map);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        ChooseCom(*window_);
        // A TCP connection is completed through the event loop, so the port is not yet open when
        // ChooseCom returns.
        QTRY_VERIFY_WITH_TIMEOUT(window_->Session().Port().PortOpen(), kReplyWaitMs);
        Control<QCheckBox>(QStringLiteral("PollingBox"))->setChecked(true);
        Use(QStringLiteral("ConnectButton"));
        QTRY_COMPARE_WITH_TIMEOUT(Shown(QStringLiteral("ConcentrationLabel")),
                                  QStringLiteral("C   8  %НКПР"), kReplyWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(Shown(QStringLiteral("StatusLabel")),
                                  QStringLiteral("Статус  - Превышен ПОРОГ 1"), kReplyWaitMs);
        Type(QStringLiteral("Threshold1Field=9"));
        Use(QStringLiteral("Threshold1Button"));
        QTRY_VERIFY_WITH_TIMEOUT(LogLines().contains(QStringLiteral("Установка ПОРОГ1 - ок")),
                                 kReplyWaitMs);
        QVERIFY(
            sim_->ReceivedFrameStartingWith(QStringLiteral("01 10 00 20 00 03 06 00 03 05 90")));
        Use(QStringLiteral("ChecksumButton"));
        QTRY_COMPARE_WITH_TIMEOUT(Shown(QStringLiteral("ChecksumLabel")),
                                  QStringLiteral("ВЕР.ПО 1.1  5C81E037"), kReplyWaitMs);
        QCOMPARE(Box(), nullptr);

        server.Stop();
        QTRY_VERIFY_WITH_TIMEOUT(Box(), kReplyWaitMs);
        // Both names are needed: COM1 is what the operator chose, and the address tells which
        // server has gone.
        QVERIFY2(Box()->text().contains(QStringLiteral("COM1")) &&
                     Box()->text().contains(server.Address()),
                 qPrintable(Box()->text()));
        QVERIFY(!window_->Session().Port().PortOpen());
        QTest::qWait(1500); // polls fall due meanwhile: no further box
        QCOMPARE(window_->Errors().Waiting(), 0);
        QVERIFY2(!Box()->text().contains(QStringLiteral("Всего")), qPrintable(Box()->text()));
        Box()->button(QMessageBox::Ok)->click();
        QTRY_COMPARE(Box(), nullptr);

        // The window's map still holds the address it was given at the start, so the server has to
        // come back on that one for "Com" to reach it.
        QVERIFY2(server.Start(sim_->Port()), qPrintable(server.Failure()));
        const auto good = [this] { return LogLines().count(QStringLiteral("Запрос данных - ок")); };
        // Counted before "Com" is accepted, so the good polls from before the loss can't pass for
        // a new one.
        const qsizetype before = good();
        ChooseCom(*window_);
        QTRY_VERIFY_WITH_TIMEOUT(window_->Session().Port().PortOpen(), kReplyWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(good() > before, kReplyWaitMs);
        QCOMPARE(Box(), nullptr);
    }

    // A server that refuses: one report, and the window goes on.
    void refusedSerialServerIsReportedOnce()
    {
        quint16 free = 0;
        {
            QTcpServer probe; // a port nobody listens on once it is closed
            // Port 0 lets the system pick a free one. Its number has to be read while the probe is
            // listening; the end of the block then closes the probe, so that a connection to that
            // port is refused.
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            free = probe.serverPort();
        }
        const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(free);
        olvenor::PortMap map;
        QVERIFY(map.SetDevice(QStringLiteral("COM1"), address, nullptr));
        window_ = std::make_unique<MainWindow>(map);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        ChooseCom(*window_);
        // Starts the engine although the connection can't succeed. The wait further down then
        // shows that a running engine adds no further reports to the first.
        Use(QStringLiteral("ConnectButton"));
        QTRY_VERIFY_WITH_TIMEOUT(Box(), kReplyWaitMs);
        QVERIFY2(Box()->text().contains(address), qPrintable(Box()->text()));
        QTest::qWait(1500);
        QCOMPARE(window_->Errors().Waiting(), 0);
        QVERIFY2(!Box()->text().contains(QStringLiteral("Всего")), qPrintable(Box()->text()));
        QVERIFY(!window_->Session().Port().PortOpen());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(EndToEndTest)
#include "tst_end_to_end.moc"
