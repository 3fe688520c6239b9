// Takes every picture the documents show, from the real windows driven as an operator drives
// them against olvenor-sim, and writes each under the given folder (the repository's root).
// scripts/pictures runs it under Xvfb.
//
// A picture is one entry of kPictures: its file, what it shows, and the steps that bring the
// windows to it. The entries run in their order on one tour, each from where the one before
// left the windows, so an entry for a new window usually only opens it and takes it.

#include "docs/pictures/tour.h"

#include "app/procedure/procedure_window.h"
#include "app/widgets/error_box.h"
#include "app/widgets/menu_arrow_style.h"
#include "app/widgets/window_fonts.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/program/qt_translation.h"
#include "core/session/line_session.h"
#include "core/settings/program_settings.h"
#include "record/record_time.h"

#include "testing/pseudo_terminal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace olvenor;

namespace {

// Detector 1, worked on: clean air read 2.5 off zero, a sensor reading 10 % low that takes
// 3 s to respond, a little noise. Two more on the line for the scan to find.
const QStringList kLine{"--bus",           "1,17,64", "--zero-offset", "1=2,5",
                        "--sensitivity",   "1=0,9",   "--t90",         "3",
                        "--noise",         "0,02",    "--checksum",    "5C 81 E0 37",
                        "--concentration", "17=8,5",  "--fault",       "64=open"};

// The longest a step may wait for the simulated reading to settle, 60 s; the whole rest of a
// calibration gets four times that, 240 s.
constexpr int kSettleMs = 60000;

// Presses a button by its object name, searched at any depth under the window. The button's slots
// run inside click(), so a press that opens a modal dialog is handed to TakeModal as a function
// instead of being made beforehand. A disabled button ignores the press, and no failure is raised
// for it.
void ClickButton(QWidget& window, const char* name)
{
    auto* button = window.findChild<QPushButton*>(QLatin1String(name));
    if (!button)
        throw TourFailure(std::string("no button ") + name);
    button->click();
}

// Finds a control by both type and object name, so a control of another class under the same name
// counts as missing. The parent keeps ownership, and the reference lasts no longer than the
// control.
template <class T> T& Child(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(QLatin1String(name));
    if (!child)
        throw TourFailure(std::string("no control ") + name);
    return *child;
}

// The window with a menu of its menu bar dropped down, as the operator sees it.
QImage WithMenuOpen(MainWindow& window, QMenu& menu)
{
    window.menuBar()->setActiveAction(menu.menuAction());
    Tour::WaitFor(
        QStringLiteral("the menu"), [&] { return menu.isVisible(); }, 3000);
    // A menu is a top-level window, which a picture of the main window alone would not contain; it
    // is taken with its place while still open and laid over.
    const QImage picture = Tour::Over(window, Tour::TakeWithPlace(menu));
    menu.hide();
    window.menuBar()->setActiveAction(nullptr);
    return picture;
}

// Closes a dialog through accept(). A dialog may refuse its input by staying open, so one still
// visible afterwards ends the tour here instead of letting later entries work without the data.
void Accept(QDialog& dialog)
{
    dialog.accept();
    if (dialog.isVisible())
        throw TourFailure(dialog.objectName().toStdString() + " did not take what was entered");
}

// The question the window asks before a command, once it shows; answered by the caller.
QMessageBox& Question(MainWindow& window, const char* name)
{
    QMessageBox* box = nullptr;
    Tour::WaitFor(
        QStringLiteral("the question %1").arg(QLatin1String(name)),
        [&] {
            // Looked up again on each pass, because the box may not exist when the wait begins;
            // the assignment keeps the one found for the return below.
            return (box = window.findChild<QMessageBox*>(QLatin1String(name))) && box->isVisible();
        },
        5000);
    return *box;
}

// The question answered as a careful operator does: not now. Nothing is sent.
void Wait(MainWindow& window, QMessageBox& box)
{
    // Copied before the press, since the box may be deleted once it closes and could not be asked
    // for its name then.
    const QString name = box.objectName();
    ClickButton(box, "WaitButton");
    Tour::WaitFor(
        QStringLiteral("the question %1 closed").arg(name),
        [&] {
            const auto* open = window.findChild<QMessageBox*>(name);
            return !open || !open->isVisible();
        },
        3000);
}

// Presses the procedure window's action button once it offers `caption`.
void PressWhen(ProcedureWindow& window, const QString& caption)
{
    Tour::WaitFor(
        QStringLiteral("«%1» offered").arg(caption),
        [&] {
            // One button serves successive steps of the procedure, so the caption is checked along
            // with its being enabled; a press on the caption of an earlier step would confirm the
            // wrong thing.
            return window.ActionButton().isEnabled() && window.ActionButton().text() == caption;
        },
        kSettleMs);
    window.ActionButton().click();
}

// The scan's detectors as the technician names them in the register.
const char* const kTags[] = {"Котельная, ввод 2", "Насосная", "Склад ГСМ"};

// take is a plain function pointer, so its lambdas capture nothing: what one entry leaves for the
// next lives in the tour, the simulator and the open windows.
struct Picture {
    const char* file; // under the output folder
    const char* shows;
    QImage (*take)(Tour& tour);
};

// Several entries lean on particular earlier ones: the register entry needs the scan dialog still
// open, the file dialog needs the trend window, and the procedure entries after the first continue
// one calibration. Before moving or removing an entry, check the later ones that find their window
// or data through it.
const Picture kPictures[] = {
    {"docs/images/port-settings.png", "«Com»: the port's settings, COM1 on the simulator",
     [](Tour& tour) {
         tour.Start(kLine);
         // The empty step leaves the dialog's values as they are; the press on OK afterwards
         // closes it and is what opens COM1 for the entries that follow.
         return Tour::TakeModal(
                    QStringLiteral("PortSettingsDialog"),
                    [&] { tour.Use(QStringLiteral("PortSettingsAction")); }, [](QDialog&) {},
                    [](QDialog& dialog) { ClickButton(dialog, "OK"); })
             .image;
     }},
    {"docs/images/workplace.png", "«Объект и линия»: the site, line and technician of the visit",
     [](Tour& tour) {
         if (!tour.Window().Session().Port().PortOpen())
             throw TourFailure("COM1 did not open");
         return Tour::TakeModal(
                    QStringLiteral("workplaceDialog"),
                    [&] { tour.Use(QStringLiteral("WorkplaceAction")); },
                    [](QDialog& dialog) {
                        Child<QComboBox>(dialog, "workplaceSite")
                            .setEditText(QStringLiteral("Котельная №3"));
                        Child<QComboBox>(dialog, "workplaceLine")
                            .setEditText(QStringLiteral("Линия 1"));
                        Child<QLineEdit>(dialog, "workplaceTechnician")
                            .setText(QStringLiteral("Иванов"));
                    },
                    Accept)
             .image;
     }},
    {"docs/images/bus-scan.png", "«Поиск датчиков» over 1 to 128: three detectors found",
     [](Tour& tour) {
         tour.Use(QStringLiteral("BusScanAction"));
         QWidget& dialog = Tour::TopLevel(QStringLiteral("BusScanDialog"));
         ClickButton(dialog, "StartButton");
         auto& state = Child<QLabel>(dialog, "ScanState");
         Tour::WaitFor(
             QStringLiteral("the scan's end"),
             [&] { return state.text().startsWith(QStringLiteral("Поиск завершён")); }, 30000);
         Child<QTableWidget>(dialog, "Findings").selectRow(0);
         return Tour::Take(dialog);
     }},
    {"docs/images/detector-dialog.png", "«Внести датчик в реестр» from the scan, for each found",
     [](Tour&) {
         QWidget& scan = Tour::TopLevel(QStringLiteral("BusScanDialog"));
         auto& found = Child<QTableWidget>(scan, "Findings");
         QImage first;
         // All three detectors are registered though only the first dialog is kept as the picture,
         // because the site's list later waits for exactly three. Row 0 gets the first tag and
         // «щит 1», row 2 the third tag and «щит 3»; a change to the simulated bus must keep this
         // count and kTags in step.
         for (int row = 0; row < 3; ++row) {
             found.selectRow(row);
             const Tour::Taken picture = Tour::TakeModal(
                 QStringLiteral("detectorDialog"),
                 [&] { ClickButton(scan, "AddToRegisterButton"); },
                 [row](QDialog& dialog) {
                     Child<QLineEdit>(dialog, "detectorTag").setText(QString::fromUtf8(kTags[row]));
                     Child<QLineEdit>(dialog, "detectorLocation")
                         .setText(QStringLiteral("щит %1").arg(row + 1));
                     Child<QLineEdit>(dialog, "detectorGas").setText(QStringLiteral("CH4"));
                 },
                 Accept);
             if (row == 0)
                 first = picture.image;
         }
         // The loop ended on row 2, so the first detector is selected again before it is chosen.
         found.selectRow(0);
         ClickButton(scan, "ChooseButton"); // address 1 into the address field
         Tour::WaitFor(
             QStringLiteral("the scan closed"), [&] { return !scan.isVisible(); }, 3000);
         return first;
     }},
    {"docs/images/cylinder-dialog.png", "«Новый баллон ПГС»: the span gas's cylinder",
     [](Tour& tour) {
         tour.Use(QStringLiteral("CylindersAction"));
         QWidget& cylinders = Tour::TopLevel(QStringLiteral("cylindersWindow"));
         return Tour::TakeModal(
                    QStringLiteral("cylinderDialog"),
                    [&] { ClickButton(cylinders, "addCylinderButton"); },
                    [](QDialog& dialog) {
                        // The simulator is later fed gas of the same 42.8, so that the span
                        // corrections are made against the concentration actually applied; change
                        // the figures together.
                        Child<QDoubleSpinBox>(dialog, "cylinderConcentration").setValue(42.8);
                        Child<QLineEdit>(dialog, "cylinderNumber").setText(QStringLiteral("10482"));
                    },
                    Accept)
             .image;
     }},
    {"docs/images/cylinders.png", "«Баллоны ПГС»: the cylinder chosen for the span",
     [](Tour&) {
         QWidget& cylinders = Tour::TopLevel(QStringLiteral("cylindersWindow"));
         auto& list = Child<QTableWidget>(cylinders, "cylinderList");
         Tour::WaitFor(
             QStringLiteral("the cylinder listed"), [&] { return list.rowCount() == 1; }, 10000);
         list.selectRow(0);
         const QImage picture = Tour::Take(cylinders);
         ClickButton(cylinders, "chooseCylinderButton");
         cylinders.close();
         return picture;
     }},
    {"docs/images/broadcast-question.png",
     "the question before an address assignment with three detectors heard on the line",
     [](Tour& tour) {
         tour.Use(QStringLiteral("AssignAddressButton"));
         QMessageBox& box = Question(tour.Window(), "BroadcastQuestion");
         const QImage picture = Tour::Over(tour.Window(), Tour::TakeWithPlace(box));
         Wait(tour.Window(), box);
         return picture;
     }},
    {"docs/images/main-window.png",
     "the main window polling: thresholds and checksum read, zero corrected, a note",
     [](Tour& tour) {
         MainWindow& window = tour.Window();
         Child<QCheckBox>(window, "PollingBox").setChecked(true);
         tour.Use(QStringLiteral("ConnectButton"));
         tour.WaitForLogLine(QStringLiteral("Запрос данных - ок"));
         tour.Use(QStringLiteral("ReadThresholdsButton"));
         tour.WaitForLogLine(QStringLiteral("Запрос порогов - ок"));
         tour.Use(QStringLiteral("ChecksumButton"));
         tour.WaitForLogLine(QStringLiteral("Запрос конт. суммы - ок"));
         // A correction pressed on an unsettled reading brings up a question, as a later entry
         // shows, so the zero correction waits for the settled verdict.
         tour.WaitForVerdict(QStringLiteral("Показание установилось"), kSettleMs);
         tour.Use(QStringLiteral("ZeroCorrectionButton"));
         tour.WaitForLogLine(QStringLiteral("Корректировка - ок"));
         // The verdict must first be seen to change: right after the correction the old settled
         // verdict may still be showing, and the next wait would accept it at once.
         tour.WaitForVerdict(QStringLiteral("Показание меняется"), 5000);
         tour.WaitForVerdict(QStringLiteral("Показание установилось"), kSettleMs);
         auto& log = Child<QWidget>(window, "OperatorLog");
         Tour::TypeInto(log, QStringLiteral("ноль в чистом воздухе"));
         QTest::keyClick(&log, Qt::Key_Return);
         tour.WaitForLogLine(QStringLiteral("Запрос данных - ок"));
         return Tour::Take(window);
     }},
    {"packaging/screenshots/main-window.png", "the same, for software centres",
     [](Tour& tour) { return Tour::Take(tour.Window()); }},
    {"docs/images/unsettled-correction-question.png",
     "the question before a span correction on a reading still climbing",
     [](Tour& tour) {
         // The gas is applied and the changing verdict awaited so that the correction is pressed
         // mid-climb, which is what raises the question. The question is declined, but the gas
         // stays on for the next entry.
         tour.Tell(QStringLiteral("1 gas 42.8"));
         tour.WaitForVerdict(QStringLiteral("Показание меняется"), 5000);
         tour.Use(QStringLiteral("SpanCorrectionButton"));
         QMessageBox& box = Question(tour.Window(), "UnsettledCorrectionQuestion");
         const QImage picture = Tour::Over(tour.Window(), Tour::TakeWithPlace(box));
         Wait(tour.Window(), box);
         return picture;
     }},
    {"docs/images/trend.png",
     "«Тренд концентрации» after a span correction: the gas applied, corrected, taken off",
     [](Tour& tour) {
         // The gas applied in the entry before is still on; once the reading has settled on it the
         // correction goes through without the question.
         tour.WaitForVerdict(QStringLiteral("Показание установилось"), kSettleMs);
         tour.Use(QStringLiteral("SpanCorrectionButton"));
         tour.WaitForLogLine(QStringLiteral("Корректировка - ок"));
         // These waits keep the event loop running, so polling goes on and the trend gains 4 s of
         // corrected reading, then 8 s after the gas is taken off.
         QTest::qWait(4000);
         tour.Tell(QStringLiteral("1 air"));
         QTest::qWait(8000);
         tour.Use(QStringLiteral("TrendAction"));
         QWidget& trend = Tour::TopLevel(QStringLiteral("trendWindow"));
         auto& span = Child<QComboBox>(trend, "followSpan");
         // The item is found by its stored value, so its place and wording in the list may change;
         // a value not in the list would give index -1 and clear the choice.
         span.setCurrentIndex(span.findData(1));
         return Tour::Take(trend);
     }},
    {"docs/images/russian-file-dialog.png",
     "Qt's own file dialog in the operator's language: «Сохранить PNG…» of the trend",
     [](Tour&) {
         QWidget& trend = Tour::TopLevel(QStringLiteral("trendWindow"));
         const Tour::Taken dialog = Tour::TakeModal(
             QStringLiteral("QFileDialog"), [&] { ClickButton(trend, "savePng"); }, [](QDialog&) {},
             [](QDialog& shown) { shown.reject(); });
         return Tour::Over(trend, dialog);
     }},
    {"docs/images/traffic.png", "«Обмен по линии» while polling",
     [](Tour& tour) {
         tour.Use(QStringLiteral("TrafficAction"));
         QWidget& traffic = Tour::TopLevel(QStringLiteral("trafficWindow"));
         QTest::qWait(1500); // it lists what came once a second, and follows the newest
         return Tour::Take(traffic);
     }},
    {"docs/images/calibrations.png", "«Протоколы калибровки»: the zero and the span of the tour",
     [](Tour& tour) {
         tour.Use(QStringLiteral("CalibrationsAction"));
         QWidget& records = Tour::TopLevel(QStringLiteral("calibrationWindow"));
         auto& list = Child<QTableView>(records, "calibrationList");
         Tour::WaitFor(
             QStringLiteral("both corrections listed"),
             [&] { return list.model()->rowCount() >= 2; }, 10000);
         list.selectRow(0);
         return Tour::Take(records);
     }},
    {"docs/images/site-detectors.png", "«Датчики объекта»: the site's three detectors",
     [](Tour& tour) {
         tour.Use(QStringLiteral("SiteDetectorsAction"));
         QWidget& site = Tour::TopLevel(QStringLiteral("siteDetectorsWindow"));
         auto& list = Child<QTableView>(site, "siteDetectors");
         Tour::WaitFor(
             QStringLiteral("the three detectors listed"),
             [&] { return list.model()->rowCount() == 3; }, 10000);
         list.selectRow(0);
         return Tour::Take(site);
     }},
    {"docs/images/detector-card.png", "«Карточка датчика»: detector 1's history",
     [](Tour&) {
         QWidget& site = Tour::TopLevel(QStringLiteral("siteDetectorsWindow"));
         auto& list = Child<QTableView>(site, "siteDetectors");
         auto& open = Child<QPushButton>(site, "cardButton");
         // A detector written meanwhile is put in its row again, which may take the selection.
         Tour::WaitFor(
             QStringLiteral("the first detector's card asked for"),
             [&] {
                 // The selection is renewed on each pass, and the button is pressed only in a pass
                 // that finds it enabled. That pass returns true, so the card is asked for once.
                 list.selectRow(0);
                 if (!open.isEnabled())
                     return false;
                 open.click();
                 return true;
             },
             5000);
         QWidget& card = Tour::TopLevel(QStringLiteral("detectorCard"));
         auto& history = Child<QAbstractItemView>(card, "cardHistory");
         Tour::WaitFor(
             QStringLiteral("the card's history"),
             [&] { return history.model() && history.model()->rowCount() >= 4; }, 10000);
         return Tour::Take(card);
     }},
    {"docs/images/procedure-zero-confirm.png",
     "«Калибровка датчика» with the chosen cylinder: the zero correction offered on a settled "
     "reading",
     [](Tour& tour) {
         // Given before the procedure starts, so the reading is off zero and the zero correction
         // has something to correct.
         tour.Tell(QStringLiteral("1 zero-offset 1.8")); // its zero has drifted since
         tour.Use(QStringLiteral("CalibrationProcedureAction"));
         auto& window = static_cast<ProcedureWindow&>(
             Tour::TopLevel(QStringLiteral("CalibrationProcedureWindow")));
         window.StartButton().click();
         PressWhen(window, QStringLiteral("Нулевой газ подан"));
         // Waits for the confirmation without pressing it, so the picture shows it still on offer;
         // the next entry makes the press.
         Tour::WaitFor(
             QStringLiteral("the zero correction offered"),
             [&] {
                 return window.ActionButton().isEnabled() &&
                        window.ActionButton().text() == QStringLiteral("Подтвердить");
             },
             kSettleMs);
         return Tour::Take(window);
     }},
    {"docs/images/procedure-span-gas.png", "the span gas applied: the reading rising to it",
     [](Tour& tour) {
         auto& window = static_cast<ProcedureWindow&>(
             Tour::TopLevel(QStringLiteral("CalibrationProcedureWindow")));
         PressWhen(window, QStringLiteral("Подтвердить"));
         Tour::WaitFor(
             QStringLiteral("the span gas asked for"),
             [&] { return window.ActionButton().text() == QStringLiteral("Газ подан"); },
             kSettleMs);
         // The simulator gets the gas before the window is told it is applied, so that the reading
         // is already on its way when the procedure goes on.
         tour.Tell(QStringLiteral("1 gas 42.8"));
         window.ActionButton().click();
         QTest::qWait(4000);
         return Tour::Take(window);
     }},
    {"docs/images/procedure-verdict.png", "the calibration's verdict",
     [](Tour& tour) {
         auto& window = static_cast<ProcedureWindow&>(
             Tour::TopLevel(QStringLiteral("CalibrationProcedureWindow")));
         // The condition itself drives the run to its end: each pass presses the action button if
         // it is enabled, whatever its caption. For example, with «Газ снят» on offer it first
         // switches the simulator to air, then presses, and returns false so that the wait goes on
         // to the next step.
         Tour::WaitFor(
             QStringLiteral("the calibration's end"),
             [&] {
                 QPushButton& action = window.ActionButton();
                 // Asked first, so that a button still enabled after the run has ended is not
                 // pressed.
                 if (window.Run()->Ended())
                     return true;
                 if (action.isEnabled()) {
                     if (action.text() == QStringLiteral("Газ снят"))
                         tour.Tell(QStringLiteral("1 air"));
                     action.click();
                 }
                 return false;
             },
             4 * kSettleMs);
         return Tour::Take(window);
     }},
    {"docs/images/procedure-certificate.png", "the calibration's certificate, rendered",
     [](Tour&) {
         auto& window = static_cast<ProcedureWindow&>(
             Tour::TopLevel(QStringLiteral("CalibrationProcedureWindow")));
         // The folder and the files in it go when this entry returns; the picture is already in
         // memory by then.
         QTemporaryDir folder;
         const QString pdf = folder.filePath(QStringLiteral("protocol.pdf"));
         if (const QString why = window.SaveCertificate(pdf); !why.isEmpty())
             throw TourFailure("certificate: " + why.toStdString());
         QProcess render;
         // Rendered at 100 dots per inch, so an A4 page, 8.27 inches wide, would come out about
         // 827 pixels wide. With -singlefile the tool writes page.png, with no page number in the
         // name, which is the name read back below.
         render.start(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("100"),
                       QStringLiteral("-singlefile"), pdf,
                       folder.filePath(QStringLiteral("page"))});
         // waitForFinished is false both when the tool could not be started and when it takes more
         // than 30 s, so a machine without pdftoppm fails here as well.
         if (!render.waitForFinished(30000) || render.exitCode() != 0)
             throw TourFailure("pdftoppm did not render the certificate");
         // An unreadable file gives a null image, which main cannot save and so reports as a
         // failure.
         const QImage page(folder.filePath(QStringLiteral("page.png")));
         window.close();
         return page;
     }},
    {"docs/images/refusal-in-log.png",
     "a span correction with no gas at the sensor, refused by the detector, among the polls",
     [](Tour& tour) {
         // The gas was taken off during the calibration, and the settled verdict keeps the
         // unsettled question away, so the correction goes straight to the detector to be refused.
         tour.WaitForVerdict(QStringLiteral("Показание установилось"), kSettleMs);
         tour.Use(QStringLiteral("SpanCorrectionButton"));
         tour.WaitForLogLine(QStringLiteral("Корректировка - отказ датчика"));
         // Three more answered polls put log lines after the refusal, so it appears among them and
         // not at the end.
         for (int poll = 0; poll < 3; ++poll)
             tour.WaitForLogLine(QStringLiteral("Запрос данных - ок"));
         return Tour::Take(tour.Window());
     }},
    {"docs/images/service-menu.png", "the menu «Сервис»",
     [](Tour& tour) { return WithMenuOpen(tour.Window(), *tour.Window().ServiceMenu()); }},
    {"docs/images/stale-window.png",
     "the main window once the detector stopped answering: the last reading marked not current",
     [](Tour& tour) {
         tour.Tell(QStringLiteral("1 fault silent on"));
         tour.WaitForLogLine(QStringLiteral("Запрос данных - ошибка связи"), 15000);
         const QImage picture = Tour::Take(tour.Window());
         // The picture is already held, so the silence can be lifted; an answered poll is awaited
         // before the tour goes on, to show that the detector is back.
         tour.Tell(QStringLiteral("1 fault silent off"));
         tour.WaitForLogLine(QStringLiteral("Запрос данных - ок"), 5000);
         return picture;
     }},
    {"docs/images/stalled-line-box.png",
     "the error box of a line held by XOFF, after the second stall",
     [](Tour& tour) {
         testing::PseudoTerminal& line = tour.StartOnTerminal();
         Tour::TakeModal(
             QStringLiteral("PortSettingsDialog"),
             [&] { tour.Use(QStringLiteral("PortSettingsAction")); },
             [](QDialog& dialog) {
                 // XOFF holds back output only on a port set up to obey it, so the flow control is
                 // chosen before OK opens the port.
                 Child<QCheckBox>(dialog, "XonXoffOutputFlow").setChecked(true);
             },
             [](QDialog& dialog) { ClickButton(dialog, "OK"); });
         if (!line.HoldSlaveOutputWithXoff())
             throw TourFailure("the line did not stop on XOFF");
         MainWindow& window = tour.Window();
         Child<QCheckBox>(window, "PollingBox").setChecked(true);
         tour.Use(QStringLiteral("ConnectButton"));
         Tour::WaitFor(
             QStringLiteral("the second stall counted"),
             [&] {
                 // The box is asked for afresh on each pass, as there is none before the first
                 // error; the counter at the end of its text tells the second stall from the
                 // first.
                 const QMessageBox* box = window.Errors().CurrentBox();
                 return box && box->text().endsWith(QStringLiteral("Всего таких ошибок: 2"));
             },
             15000);
         return Tour::Take(*window.Errors().CurrentBox());
     }},
    {"docs/images/port-open-failure.png",
     "a port whose adapter is not plugged in: the system's message and what to do",
     [](Tour& tour) {
         // Looks for a device name not in use, so the open fails on a machine with adapters
         // plugged in too: if ttyUSB7 exists and ttyUSB8 does not, the picture is made with
         // ttyUSB8.
         int number = 7;
         while (QFileInfo::exists(QStringLiteral("/dev/ttyUSB%1").arg(number)))
             ++number;
         MainWindow& window = tour.StartOnDevice(QStringLiteral("/dev/ttyUSB%1").arg(number));
         Tour::TakeModal(
             QStringLiteral("PortSettingsDialog"),
             [&] { tour.Use(QStringLiteral("PortSettingsAction")); }, [](QDialog&) {},
             [](QDialog& dialog) { ClickButton(dialog, "OK"); });
         Tour::WaitFor(
             QStringLiteral("the error box"),
             [&] { return window.Errors().CurrentBox() != nullptr; }, 5000);
         return Tour::Over(window, Tour::TakeWithPlace(*window.Errors().CurrentBox()));
     }},
};

} // namespace

// Exits with 0 when every picture was written or the list was printed, 1 when the tour failed, and
// 2 when not exactly one folder was given.
int main(int argc, char** argv)
{
    // Before the application object, so that the list needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) {
            for (const Picture& picture : kPictures)
                std::printf("%s\n", picture.file);
            return 0;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each picture said as it is written
    ReadLocalTimeZoneOnce();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("olvenor-pictures"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Takes the documents' pictures from the real windows against olvenor-sim."));
    parser.addHelpOption();
    // Already answered above without the parser; declared here so that the help text names it.
    parser.addOption({QStringLiteral("list"), QStringLiteral("Print the files only.")});
    parser.addPositionalArgument(QStringLiteral("ROOT"),
                                 QStringLiteral("The folder the files are written under."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    const QDir root(parser.positionalArguments().constFirst());

    // As the program sets itself up, for an operator of a Russian locale; no settings file is
    // read or written.
    UseMenuArrowStyle();
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QtTranslation language(QLocale(QLocale::Russian, QLocale::Russia));
    OpenProgramSettings(true);
    QApplication::setFont(WindowFont());

    int status = 0;
    {
        // The tour lives in its own block, so that it is destroyed while the application object
        // exists and before the settings are closed.
        Tour tour(QStringLiteral(OLVENOR_SIM_PATH));
        for (const Picture& picture : kPictures) {
            const QString path = root.filePath(QString::fromUtf8(picture.file));
            try {
                const QImage image = picture.take(tour);
                // mkpath also succeeds when the folder is already there, so a second run writes
                // over the earlier pictures.
                if (!QDir().mkpath(QFileInfo(path).path()) || !image.save(path, "PNG"))
                    throw TourFailure("cannot write " + path.toStdString());
                std::printf("%s (%dx%d): %s\n", picture.file, image.width(), image.height(),
                            picture.shows);
            } catch (const TourFailure& failure) {
                // The tour cannot go on from a state it did not reach.
                std::fprintf(stderr, "olvenor-pictures: %s: %s\n", picture.file, failure.what());
                // Pictures written before the failure stay on disk; the loop is left, not the
                // function, so the closing steps below still run.
                status = 1;
                break;
            }
        }
    }
    CloseProgramSettings();
    return status;
}
