// Choices kept between runs: what the settings dialog took comes back at the next start, each
// window of the Сервис menu opens where it was left and the trend follows the span last chosen,
// the main form still starts as designed; --no-settings writes nothing; and the real program
// with a settings file it cannot read says so in one line and starts.

#include "app/dialogs/bus_scan_dialog.h"
#include "app/dialogs/port_settings_dialog.h"
#include "app/trend/trend_window_interface.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"
#include "core/settings/program_settings.h"
#include "core/settings/remembered_port.h"

#include "kept_geometry.h"
#include "testing/pseudo_terminal.h"
#include "window_controls.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace olvenor;
using olvenor::testing::PseudoTerminal;

namespace {

struct DialogShows {
    QString port;
    QString baud;
    QString parity;
    QString device;
};

// What the settings dialog shows for the window's port, left with Cancel.
DialogShows Shown(MainWindow& window)
{
    // The callbacks fill this by reference, so it relies on the dialog being over by the time
    // ChangePortSettings returns.
    DialogShows shown;
    window.Session().ChangePortSettings([&](ComPort& port) {
        ShowPortSettings(port, &window, [&](PortSettingsDialog& dialog) {
            shown.port = FindControl<QComboBox>(dialog, QStringLiteral("CommPort"))->currentText();
            shown.baud = FindControl<QComboBox>(dialog, QStringLiteral("BaudRate"))->currentText();
            shown.parity = FindControl<QComboBox>(dialog, QStringLiteral("Parity"))->currentText();
            shown.device = FindControl<QLineEdit>(dialog, QStringLiteral("Device"))->text();
            // False leaves the dialog as Cancel does, so looking at the settings does not change
            // them.
            return false;
        });
    });
    return shown;
}

// The settings dialog left with OK after choosing COM3 on device, 19200 bit/s, even parity.
void Choose(MainWindow& window, const QString& device)
{
    window.Session().ChangePortSettings([&](ComPort& port) {
        ShowPortSettings(port, &window, [&](PortSettingsDialog& dialog) {
            // The list starts at COM1, so index 2 is COM3.
            FindControl<QComboBox>(dialog, QStringLiteral("CommPort"))->setCurrentIndex(2);
            FindControl<QComboBox>(dialog, QStringLiteral("BaudRate"))->setCurrentText("19200");
            FindControl<QComboBox>(dialog, QStringLiteral("Parity"))->setCurrentText("Even");
            auto* field = FindControl<QLineEdit>(dialog, QStringLiteral("Device"));
            // Selected first so that the typed path replaces the old text. The keys are sent one
            // by one, as a user would type them.
            field->selectAll();
            QTest::keyClicks(field, device);
            dialog.accept();
            // The dialog's own result is returned instead of plain true, so a choice it refuses is
            // not passed on as OK.
            return dialog.result() == QDialog::Accepted;
        });
    });
}

// The program as main() starts it: the settings opened, the window made, the choices put back.
std::unique_ptr<MainWindow> Start(const QString& path, bool disabled,
                                  const QString& dataFolder = {})
{
    // The settings come first, since the window and the port choices below depend on them. A text
    // returned here says why the file could not be read; it is printed and the start goes on.
    const QString unread = OpenProgramSettings(disabled, path);
    if (!unread.isEmpty())
        qWarning("%s", qPrintable(unread));
    auto window = std::make_unique<MainWindow>(PortMap{}, dataFolder);
    // With settings disabled there is no QSettings object, so the port keeps its defaults.
    if (QSettings* settings = ProgramSettings())
        window->Session().ChangePortSettings(
            [&](ComPort& port) { RestorePortChoices(port, PortMap{}, settings); });
    window->show();
    return window;
}

// The window a Сервис menu entry opens, once it is shown.
QWidget* Open(MainWindow& window, const QString& action, const QString& opened)
{
    // Triggers the entry as a click would and finds the window by object name among the main
    // window's descendants. A missing or disabled entry, or a window that did not become visible,
    // gives null, which the callers check.
    auto* entry = window.findChild<QAction*>(action);
    if (!entry || !entry->isEnabled())
        return nullptr;
    entry->trigger();
    auto* shown = window.findChild<QWidget*>(opened);
    return shown && shown->isVisible() ? shown : nullptr;
}

// What the settings file holds, as the program leaves it.
QSettings Kept(const QString& path)
{
    // QSettings writes its pending changes when it is destroyed, so Kept(path).setValue(...) on
    // the temporary has reached the file by the end of the statement. The tests call this while
    // the program's settings are closed.
    return QSettings(path, QSettings::IniFormat);
}

} // namespace

class RememberedSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test and each data row, failed ones too, so settings left open by one do not
    // leak into the next. Some tests have already closed them by then, so closing twice must do no
    // harm.
    void cleanup() { CloseProgramSettings(); }
    void choicesComeBackAtTheNextStart();
    void serviceWindowsOpenWhereTheyWereLeft_data();
    void serviceWindowsOpenWhereTheyWereLeft();
    void serviceWindowsKeptLargerThanTheScreen_data();
    void serviceWindowsKeptLargerThanTheScreen();
    void trendFollowsTheSpanLastChosen_data();
    void trendFollowsTheSpanLastChosen();
    void noSettingsWritesNothing();
    void programWithAFileItCannotRead_data();
    void programWithAFileItCannotRead();
};

void RememberedSettingsTest::choicesComeBackAtTheNextStart()
{
    QTemporaryDir config;
    // The olvenor folder does not exist yet; the first run has to create it along with the file.
    const QString path = config.filePath(QStringLiteral("olvenor/olvenor.conf"));
    // Supplies a real device path to type into the dialog.
    PseudoTerminal line;
    QVERIFY(line.Valid());
    QRect scanPlace;
    {
        auto window = Start(path, false);
        Choose(*window, line.Path());
        window->BusScanChosen();
        auto* scan = window->findChild<BusScanDialog*>();
        QVERIFY(scan);
        scan->setGeometry(140, 120, 610, 455);
        // Read back from the dialog instead of repeating the numbers, in case it adjusted them,
        // for instance to its minimum size.
        scanPlace = scan->geometry();
        scan->close();
        delete scan;
    }
    // The first window is gone by now, so whatever it stores on its way out is included. Closing
    // here makes the second start read the file and not values still in memory.
    CloseProgramSettings();
    QVERIFY(QFile::exists(path));

    auto window = Start(path, false);
    const DialogShows shown = Shown(*window);
    QCOMPARE(shown.port, QStringLiteral("COM3"));
    QCOMPARE(shown.baud, QStringLiteral("19200"));
    QCOMPARE(shown.parity, QStringLiteral("Even"));
    QCOMPARE(shown.device, line.Path());
    // The main form as designed, whatever was kept.
    QCOMPARE(FindControl<QAbstractSpinBox>(*window, QStringLiteral("AddressField"))->text(),
             QStringLiteral("1"));
    QCOMPARE(FindControl<QLineEdit>(*window, QStringLiteral("Threshold1Field"))->text(),
             QStringLiteral("7"));
    QCOMPARE(FindControl<QLineEdit>(*window, QStringLiteral("SpanGasField"))->text(),
             QStringLiteral("42,8"));
    window->BusScanChosen();
    auto* scan = window->findChild<BusScanDialog*>();
    QVERIFY(scan);
    // The size is enough here; serviceWindowsOpenWhereTheyWereLeft compares the position as well.
    QCOMPARE(scan->geometry().size(), scanPlace.size());
}

void RememberedSettingsTest::serviceWindowsOpenWhereTheyWereLeft_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("openAtExit"); // else closed before the program ends

    // Object names of the menu action and of the window it opens. The window's name is also part
    // of its settings key, windows/<name>/geometry.
    const QList<std::pair<const char*, const char*>> windows{
        {"BusScanAction", "BusScanDialog"},
        {"TrendAction", "trendWindow"},
        {"TrafficAction", "trafficWindow"},
        {"CalibrationsAction", "calibrationWindow"}};
    // Two rows for each window, eight in all, because a place can be stored at two moments: when
    // the window is closed, and when the program ends with it still open.
    for (const auto& [action, window] : windows) {
        QTest::addRow("%s, closed", window) << action << window << false;
        QTest::addRow("%s, open at exit", window) << action << window << true;
    }
}

void RememberedSettingsTest::serviceWindowsOpenWhereTheyWereLeft()
{
    QFETCH(QString, action);
    QFETCH(QString, window);
    QFETCH(bool, openAtExit);
    QTemporaryDir config;
    QTemporaryDir data;
    const QString path = config.filePath(QStringLiteral("olvenor/olvenor.conf"));
    const QRect place(140, 120, 1021, 643);
    QSize designed;
    {
        auto program = Start(path, false, data.path());
        QWidget* opened = Open(*program, action, window);
        QVERIFY(opened);
        designed = opened->size();
        // If the designed size equalled the test size, the checks after the restart would pass
        // without anything having been restored.
        QVERIFY(designed != place.size());
        opened->setGeometry(place);
        // In the other case the window is still visible when the block ends and the program is
        // destroyed around it.
        if (!openAtExit)
            opened->close();
    }
    CloseProgramSettings();

    auto program = Start(path, false, data.path());
    QWidget* opened = Open(*program, action, window);
    QVERIFY(opened);
    QCOMPARE(opened->geometry(), place);
    opened->close();
    // The main window goes before its settings are closed, and only then is the file read, so the
    // value below is the final one.
    program.reset();
    CloseProgramSettings();

    // Without settings, the window's own size, and what was kept stays as it was.
    const QByteArray kept =
        Kept(path).value(QStringLiteral("windows/%1/geometry").arg(window)).toByteArray();
    // Without this check, the last comparison could pass with nothing stored either time.
    QVERIFY(!kept.isEmpty());
    program = Start(path, true, data.path());
    opened = Open(*program, action, window);
    QVERIFY(opened);
    QCOMPARE(opened->size(), designed);
    // Moved by 50 pixels each way, from 140, 120 to 190, 170, so that a geometry written in spite
    // of the disabled settings would differ from the kept one.
    opened->setGeometry(place.translated(50, 50));
    program.reset();
    CloseProgramSettings();
    QCOMPARE(Kept(path).value(QStringLiteral("windows/%1/geometry").arg(window)).toByteArray(),
             kept);
}

void RememberedSettingsTest::serviceWindowsKeptLargerThanTheScreen_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("window");
    QTest::newRow("BusScanDialog") << "BusScanAction"
                                   << "BusScanDialog";
    QTest::newRow("trendWindow") << "TrendAction"
                                 << "trendWindow";
    QTest::newRow("trafficWindow") << "TrafficAction"
                                   << "trafficWindow";
    QTest::newRow("calibrationWindow") << "CalibrationsAction"
                                       << "calibrationWindow";
}

// A place 2^30 pixels a side (a damaged or hand-edited file) opens each window no larger than
// its screen, and it paints (at Qt's own limit of 16777215 a side the trend's plot asked for
// paint buffers it could not have).
void RememberedSettingsTest::serviceWindowsKeptLargerThanTheScreen()
{
    QFETCH(QString, action);
    QFETCH(QString, window);
    QTemporaryDir config;
    QTemporaryDir data;
    const QString path = config.filePath(QStringLiteral("olvenor/olvenor.conf"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The local Kept opens the file, while test::Kept turns the rectangle into the stored form. 1
    // << 30 is 1073741824 and still fits an int, so the size itself does not overflow.
    Kept(path).setValue(QStringLiteral("windows/%1/geometry").arg(window),
                        test::Kept(QRect(screen.topLeft(), QSize(1 << 30, 1 << 30))));
    auto program = Start(path, false, data.path());
    QWidget* opened = Open(*program, action, window);
    QVERIFY(opened);
    // A window whose minimum size is larger than the screen cannot shrink to fit, so being at its
    // minimum is accepted too.
    QVERIFY2(screen.contains(opened->geometry()) || opened->size() == opened->minimumSize(),
             qPrintable(QStringLiteral("%1 x %2").arg(opened->width()).arg(opened->height())));
    // Grabbing makes the window paint itself into a pixmap, so painting is tested without waiting
    // for a paint event.
    QVERIFY(!opened->grab().isNull());
}

void RememberedSettingsTest::trendFollowsTheSpanLastChosen_data()
{
    QTest::addColumn<QString>("kept"); // what the file holds before the first start; empty: none
    // Zero is a real choice, the whole run, so "nothing chosen" needs a negative value.
    QTest::addColumn<int>("chosen");   // chosen in the first run; -1: nothing chosen
    QTest::addColumn<int>("followed"); // after the restart

    // Five minutes is what the trend follows when nothing usable is kept.
    QTest::newRow("nothing kept, nothing chosen") << "" << -1 << 5;
    QTest::newRow("15 minutes chosen") << "" << 15 << 15;
    QTest::newRow("the whole run chosen") << "" << 0 << 0;
    QTest::newRow("1 minute chosen over a kept 60") << "60" << 1 << 1;
    QTest::newRow("kept 60, nothing chosen") << "60" << -1 << 60;
    // A number, but not one of the offered spans, so it is treated like the text in the next row:
    // the trend falls back to 5.
    QTest::newRow("kept, not a span offered") << "7" << -1 << 5;
    QTest::newRow("kept, not a number") << "fast" << -1 << 5;
}

void RememberedSettingsTest::trendFollowsTheSpanLastChosen()
{
    QFETCH(QString, kept);
    QFETCH(int, chosen);
    QFETCH(int, followed);
    QTemporaryDir config;
    const QString path = config.filePath(QStringLiteral("olvenor/olvenor.conf"));
    // Written before the first start, so that run already opens with the kept span.
    if (!kept.isEmpty())
        Kept(path).setValue(QStringLiteral("trend/followSpanMinutes"), kept);
    {
        auto program = Start(path, false);
        auto* trend = qobject_cast<TrendWindowInterface*>(
            Open(*program, QStringLiteral("TrendAction"), QStringLiteral("trendWindow")));
        QVERIFY(trend);
        if (chosen >= 0) {
            auto* span = FindControl<QComboBox>(*trend, QStringLiteral("followSpan"));
            // Looked up by the minutes stored with each item, so the test does not depend on the
            // labels or their order.
            span->setCurrentIndex(span->findData(chosen));
        }
    }
    CloseProgramSettings();

    auto program = Start(path, false);
    auto* trend = qobject_cast<TrendWindowInterface*>(
        Open(*program, QStringLiteral("TrendAction"), QStringLiteral("trendWindow")));
    QVERIFY(trend);
    QCOMPARE(trend->FollowSpanMinutes(), followed);
    // Whatever span was restored, following itself must be switched on.
    QVERIFY(FindControl<QCheckBox>(*trend, QStringLiteral("follow"))->isChecked());
}

void RememberedSettingsTest::noSettingsWritesNothing()
{
    QTemporaryDir config;
    const QString path = config.filePath(QStringLiteral("olvenor/olvenor.conf"));
    QDir().mkpath(config.filePath(QStringLiteral("olvenor")));
    {
        // The block ends the life of this QSettings, which writes the file before its bytes are
        // read below.
        QSettings kept(path, QSettings::IniFormat);
        kept.setValue(QStringLiteral("port/baud"), QStringLiteral("115200"));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw bytes are compared, so even a rewrite with the same values in another form would be
    // noticed.
    const QByteArray before = file.readAll();
    file.close();

    PseudoTerminal line;
    {
        auto window = Start(path, true);
        QCOMPARE(ProgramSettings(), nullptr);
        // The file says 115200, so 9600 shows that it was not read.
        QCOMPARE(Shown(*window).baud, QStringLiteral("9600")); // the defaults, not the file
        // Both steps would leave traces in an ordinary run: the accepted port choices and the
        // place of the bus scan window.
        Choose(*window, line.Path());
        window->BusScanChosen();
        delete window->findChild<BusScanDialog*>();
    }
    CloseProgramSettings();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void RememberedSettingsTest::programWithAFileItCannotRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said"); // what its one line on stderr says; empty: nothing

    QTest::newRow("garbage bytes") << "garbage" << QStringList{} << "файл повреждён";
    QTest::newRow("a directory in its place") << "directory" << QStringList{} << "это не файл";
    QTest::newRow("a link to itself") << "loop" << QStringList{} << "ссылка никуда не ведёт";
    QTest::newRow("a value that is not one") << "bad value" << QStringList{} << "port/baud";
    QTest::newRow("garbage, --no-settings") << "garbage" << QStringList{"--no-settings"} << "";
    // "none" matches no branch in the test, so the folder exists but holds no file, and none may
    // appear.
    QTest::newRow("none yet, --no-settings") << "none" << QStringList{"--no-settings"} << "";
}

// The real program, offscreen, ended by SIGTERM as a closed window ends it.
void RememberedSettingsTest::programWithAFileItCannotRead()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QTemporaryDir config;
    const QString folder = config.filePath(QStringLiteral("olvenor"));
    const QString path = folder + QStringLiteral("/olvenor.conf");
    QVERIFY(QDir().mkpath(folder));
    if (kind == QLatin1String("garbage")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The literal is split because E is a hexadecimal digit: written together, the escape
        // would run on into the letters after it.
        file.write("\x7f"
                   "ELF\x02\x01[[[\n=\n\xff\xfe");
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("loop")) {
        // A link that points to itself can be listed but not opened.
        QVERIFY(QFile::link(path, path));
    } else if (kind == QLatin1String("bad value")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Well-formed as a settings file, but the baud rate is not a number, so the message is
        // expected to name the key and not call the file damaged.
        file.write("[port]\nbaud=fast\n");
    }
    // QDir::System is needed because Qt counts a link that leads nowhere as a system entry and
    // would otherwise leave it out of the list.
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::System);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program looks for olvenor/olvenor.conf under this folder, which makes it the path
    // prepared above and keeps the test away from the user's own settings.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    // The path of the built program is a string literal supplied by the build.
    program.start(QStringLiteral(OLVENOR_TOOL_PATH), arguments);
    QVERIFY(program.waitForStarted(5000));
    // The pause also lets the program get ready for SIGTERM; a signal that came too early would
    // simply kill it and fail the exit checks below.
    QTest::qWait(1500); // up, with its window made
    QCOMPARE(program.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    // Qt reports a process killed by a signal as a crash, so a normal exit with code 0 means the
    // program took the signal and shut down by itself.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // Only lines with the program's own prefix count, so messages from Qt or the platform do not
    // upset the number of lines.
    const QStringList lines = QString::fromLocal8Bit(program.readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  .filter(QStringLiteral("olvenor:"));
    if (said.isEmpty()) {
        QCOMPARE(lines, QStringList());
    } else {
        QCOMPARE(lines.size(), 1);
        // The line must name both the file and the reason.
        QVERIFY2(lines[0].contains(path) && lines[0].contains(said), qPrintable(lines[0]));
    }
    if (kind != QLatin1String("bad value")) // a file it could read may take new choices
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System), before);
}

QTEST_MAIN(RememberedSettingsTest)
#include "tst_remembered_settings.moc"
