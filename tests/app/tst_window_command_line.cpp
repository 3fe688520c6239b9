// The window program's command line: what it takes, in-process; what it refuses, and in which
// words, by the real program, which then starts nothing in place of the refused value.

#include "app/command_line.h"
#include "core/program/qt_translation.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace olvenor;

// Qt Test calls each private slot as a test, except that a slot ending in _data fills the table of
// rows for the slot it is named after. The taken and helpAndVersionWin tests call
// ReadWindowCommandLine in this process; programRefuses starts the built program and judges it by
// its output, exit code and the files it leaves.
class WindowCommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void taken_data();
    void taken();
    void helpAndVersionWin_data();
    void helpAndVersionWin();
    void programRefuses_data();
    void programRefuses();

private:
    // Made in initTestCase and owned by the test object, so the translation outlives every test
    // function that compares Qt's words.
    std::unique_ptr<QtTranslation> translation_;
};

// Qt Test runs this before the other tests and skips them all if it fails, so a missing
// translation shows up as one clear message and not as a string of text mismatches.
void WindowCommandLineTest::initTestCase()
{
    translation_ = std::make_unique<QtTranslation>(ProgramLanguage());
    QVERIFY2(translation_->Installed(), "Qt's Russian translation (qt6-translations-l10n) is "
                                        "not installed: ./scripts/setup installs it");
}

// An empty com1 or com8 means that the row does not give that port, and taken() then expects the
// port not to be explicit.
void WindowCommandLineTest::taken_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("com1");
    QTest::addColumn<QString>("com8");
    QTest::addColumn<bool>("noSettings");
    QTest::addColumn<QString>("dataFolder");

    QTest::newRow("nothing") << QStringList{} << ""
                             << "" << false << "";
    // An option's value may be the next argument or follow an equals sign, and "com8" in small
    // letters has to set COM8. The folder keeps its space because it is one list element, with no
    // shell to split it.
    QTest::newRow("every option, both spellings")
        << QStringList{"--port",        "COM1=/dev/ttyUSB3", "--port=com8=/dev/pts/2",
                       "--no-settings", "--data-dir",        "/tmp/a b"}
        << "/dev/ttyUSB3"
        << "/dev/pts/2" << true << "/tmp/a b";
    // The joined port has two equals signs: the first ends the option's name, the second parts
    // COM8 from its server address.
    QTest::newRow("folder joined, server")
        << QStringList{"--data-dir=/srv/d", "--port=COM8=tcp://10.0.0.5:4001"} << ""
        << "tcp://10.0.0.5:4001" << false << "/srv/d";
}

void WindowCommandLineTest::taken()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, com1);
    QFETCH(QString, com8);
    QFETCH(bool, noSettings);
    QFETCH(QString, dataFolder);
    // The list starts with the program's name, as argv does. The rows leave it out because
    // programRefuses hands its own rows to QProcess, which adds the name itself.
    arguments.prepend(QStringLiteral("olvenor"));
    const WindowCommandLine line = ReadWindowCommandLine(arguments);
    // Compared first, so that a line refused by mistake fails with its own message before any
    // option is looked at.
    QCOMPARE(line.error, QString());
    QCOMPARE(line.asked, WindowCommandLine::Asked::Window);
    const PortMap& ports = line.options.ports;
    // Both ports are checked on each row, so a row that gives COM8 alone also proves that COM1 was
    // left unset.
    QCOMPARE(ports.IsExplicit(QStringLiteral("COM1")), !com1.isEmpty());
    QCOMPARE(ports.IsExplicit(QStringLiteral("COM8")), !com8.isEmpty());
    if (!com1.isEmpty())
        QCOMPARE(ports.DevicePath(QStringLiteral("COM1")), com1);
    if (!com8.isEmpty())
        QCOMPARE(ports.DevicePath(QStringLiteral("COM8")), com8);
    QCOMPARE(line.options.noSettings, noSettings);
    QCOMPARE(line.options.dataFolder, dataFolder);
}

void WindowCommandLineTest::helpAndVersionWin_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("asked");

    QTest::newRow("help after an unknown option")
        << QStringList{"--baud", "9600", "-h"} << int(WindowCommandLine::Asked::Help);
    // COM9 is outside the COM1 to COM8 that the program takes, so without --version this line
    // would be refused.
    QTest::newRow("version after a refused port")
        << QStringList{"--port", "COM9=/dev/ttyS0", "--version"}
        << int(WindowCommandLine::Asked::Version);
    // Before the application object has taken out Qt's own options.
    QTest::newRow("help beside Qt's options")
        << QStringList{"-platform", "offscreen", "--help"} << int(WindowCommandLine::Asked::Help);
    // Here --help is the value that --data-dir takes, not an option, so the window is still what
    // is asked for.
    QTest::newRow("help as a folder's name")
        << QStringList{"--data-dir", "--help"} << int(WindowCommandLine::Asked::Window);
}

void WindowCommandLineTest::helpAndVersionWin()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, asked);
    arguments.prepend(QStringLiteral("olvenor"));
    QCOMPARE(int(ReadWindowCommandLine(arguments).asked), asked);
}

// The message column holds what stands between "olvenor: " and the usage text; programRefuses adds
// both around it.
void WindowCommandLineTest::programRefuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // %1 is the option, %2 the value in its quotes with the control character written as an
    // escape, %3 that character's code as two hex digits: a carriage return is 13, so "0d".
    const QString refused = QStringLiteral("Неверное значение параметра %1: %2 содержит "
                                           "управляющий символ (код %3)");
    QTest::newRow("carriage return after the device")
        << QStringList{"--port", "COM1=/dev/ttyUSB3\r"}
        << refused.arg("--port", "«COM1=/dev/ttyUSB3\\r»", "0d");
    QTest::newRow("tab after a serial server")
        << QStringList{"--port=COM2=tcp://10.0.0.5:4001\t"}
        << refused.arg("--port", "«COM2=tcp://10.0.0.5:4001\\t»", "09");
    // The line feed spoils the port's name, yet the expected words are those about the control
    // character, not those about the COMn form.
    QTest::newRow("line feed in the name") << QStringList{"--port", "COM1\n=/dev/ttyUSB0"}
                                           << refused.arg("--port", "«COM1\\n=/dev/ttyUSB0»", "0a");
    QTest::newRow("carriage return after the folder")
        << QStringList{"--data-dir", "visit\r"} << refused.arg("--data-dir", "«visit\\r»", "0d");
    // Escape has no short form like \r, so the message spells it \x1b. In the literal the hex
    // escape ends at "[", which is not a hex digit.
    QTest::newRow("terminal escape in the folder")
        << QStringList{"--data-dir=\x1b[2Jvisit"}
        << refused.arg("--data-dir", "«\\x1b[2Jvisit»", "1b");
    QTest::newRow("empty port")
        << QStringList{"--port", ""}
        << "Неверное значение параметра --port «»: ожидается COMn=УСТРОЙСТВО, где n от 1 до 8";
    QTest::newRow("empty device")
        << QStringList{"--port=COM1="}
        << "Неверное значение параметра --port «COM1=»: ожидается COMn=УСТРОЙСТВО, где n от 1 до "
           "8";
    QTest::newRow("empty folder") << QStringList{"--data-dir="}
                                  << "У параметра --data-dir пустое значение: ожидается "
                                     "--data-dir ПАПКА";
    // Names are compared without regard to case, and the message gives the port in capitals
    // whichever way it was typed.
    QTest::newRow("a name given twice")
        << QStringList{"--port", "COM1=/dev/ttyS0", "--port", "com1=/dev/ttyS1"}
        << "Порт COM1 указан в параметре --port дважды";
    // The separate and the joined spelling count as the same option.
    QTest::newRow("folder given twice")
        << QStringList{"--data-dir", "a", "--data-dir=b"} << "Параметр --data-dir указан дважды";
    QTest::newRow("flag given twice")
        << QStringList{"--no-settings", "--no-settings"} << "Параметр --no-settings указан дважды";
    QTest::newRow("folder without its value")
        << QStringList{"--data-dir"} << "Отсутствует значение после «--data-dir».";
    // The application object removes -platform and its value before the line is read, so the first
    // thing left to complain of is --baud.
    QTest::newRow("unknown option, Qt's own taken out")
        << QStringList{"-platform", "offscreen", "--baud", "9600"}
        << "Неизвестный параметр «baud».";
    QTest::newRow("unknown option with an escape")
        << QStringList{"--data-dir\x1b[2J", "visit"} << "Неизвестный параметр «data-dir\\x1b[2J».";
    QTest::newRow("an argument") << QStringList{"COM1"}
                                 << "Лишний аргумент «COM1»: программа принимает только параметры";
}

// Refused in the program's words whatever the session's language, and nothing is started with a
// default in the refused value's place: no settings, no service record.
void WindowCommandLineTest::programRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir home;
    QTemporaryDir runtime; // Qt's, private to the user
    QVERIFY(home.isValid() && runtime.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks LANG, so leaving it in place would cancel the C.UTF-8 set on the next line.
    environment.remove(QStringLiteral("LC_ALL"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // The offscreen platform lets the program start on a machine with no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    // Kept apart from home, so that anything put there cannot upset the check for an empty home at
    // the end.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // Set as well as HOME because XDG folders inherited from the session would take precedence
    // over it, and files written there would escape the last check.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    QProcess program;
    program.setProcessEnvironment(environment);
    // Relative folders in the rows, such as "visit" or "a", would be created here, where the last
    // check finds them.
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(OLVENOR_TOOL_PATH), arguments);
    // A program that opened its window in place of refusing would keep running, and fails here
    // after 20 seconds.
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    // The whole of stderr is compared, so one extra warning line fails the row too.
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
             QStringLiteral("olvenor: ") + message + QLatin1Char('\n') + WindowUsage() +
                 QLatin1Char('\n'));
    // Hidden is needed because entryList otherwise leaves out dot files, such as a .config folder.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

QTEST_GUILESS_MAIN(WindowCommandLineTest)
#include "tst_window_command_line.moc"
