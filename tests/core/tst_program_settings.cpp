// The settings file: where it lives, what a file that cannot be read does (nothing, and one line
// saying so), and the port choices kept in it and taken back.

#include "core/port/com_port.h"
#include "core/port/port_map.h"
#include "core/settings/program_settings.h"
#include "core/settings/remembered_port.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace olvenor;

namespace {

// A fixed text stands for whatever cannot be opened for reading, so a directory, a looping link or
// a locked file can still be compared before and after.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Replaces the whole content. It stops the program on failure because QVERIFY would only return
// from this helper and let the test go on with no file. The bytes are on disk when it returns,
// since the QFile closes on leaving.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

} // namespace

// The program's settings are one shared object: OpenProgramSettings sets it up, ProgramSettings
// hands out a pointer that may be null, and CloseProgramSettings writes it out and drops it. Tests
// that use it must therefore open and close in that order and leave nothing open.
class ProgramSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test row, also after a failed one, so settings left open
    // cannot leak into the next. It also runs after tests that have already closed them or never
    // opened any, so closing twice must do no harm.
    void cleanup() { CloseProgramSettings(); }

    void pathFollowsXdgConfigHome_data();
    void pathFollowsXdgConfigHome();
    void fileThatCannotBeReadIsLeftAlone_data();
    void fileThatCannotBeReadIsLeftAlone();
    void portChoicesComeBack_data();
    void portChoicesComeBack();
    void choicesThatCannotBeWrittenAreToldOf();
    void givenNameWithoutSettings_data();
    void givenNameWithoutSettings();
    void valuesThatCannotBeReadAreLeftOut_data();
    void valuesThatCannotBeReadAreLeftOut();
};

void ProgramSettingsTest::pathFollowsXdgConfigHome_data()
{
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QString>("path");
    const QString home = QDir::homePath() + QStringLiteral("/.config/olvenor/olvenor.conf");
    QTest::newRow("set") << QByteArray("/tmp/cfg") << "/tmp/cfg/olvenor/olvenor.conf";
    // An empty value makes the test remove the variable instead of setting it.
    QTest::newRow("not set") << QByteArray() << home;
    QTest::newRow("relative: ignored, as XDG says") << QByteArray("cfg") << home;
}

void ProgramSettingsTest::pathFollowsXdgConfigHome()
{
    QFETCH(QByteArray, xdg);
    QFETCH(QString, path);
    // The environment belongs to the whole process. The old value is written back before the
    // comparison, because QCOMPARE returns from the function on a mismatch.
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    if (xdg.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", xdg);
    const QString found = ProgramSettingsPath();
    qputenv("XDG_CONFIG_HOME", before);
    QCOMPARE(found, path);
}

void ProgramSettingsTest::fileThatCannotBeReadIsLeftAlone_data()
{
    // "kind" is a keyword that the test turns into a file on disk; the row's title is only for the
    // log.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: the file is taken

    QTest::newRow("no file yet") << "none"
                                 << "";
    QTest::newRow("a good file") << "good"
                                 << "";
    // The check for damaged content must not take a single DEL character for garbage, because the
    // program can write one itself by remembering a device whose name holds it.
    QTest::newRow("a DEL, which QSettings writes as it is") << "DEL written"
                                                            << "";
    QTest::newRow("garbage bytes") << "garbage"
                                   << "файл повреждён";
    QTest::newRow("binary bytes") << "binary"
                                  << "файл повреждён";
    QTest::newRow("a directory in its place") << "directory"
                                              << "это не файл";
    QTest::newRow("a link to itself") << "loop"
                                      << "ссылка никуда не ведёт";
    QTest::newRow("no permission to read") << "unreadable"
                                           << "нет доступа";
    QTest::newRow("disabled") << "disabled"
                              << "";
}

void ProgramSettingsTest::fileThatCannotBeReadIsLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("olvenor.conf"));
    if (kind == QLatin1String("good")) {
        Write(path, "[port]\nbaud=19200\n");
    } else if (kind == QLatin1String("DEL written")) {
        // Written by the program's own function, not by hand. The object ends with this branch,
        // and its destructor writes the file before the content is read below.
        QSettings written(path, QSettings::IniFormat);
        RememberDevice(written, QStringLiteral("COM2"), QStringLiteral("/dev/ttyUSB0\x7f"));
    } else if (kind == QLatin1String("garbage") || kind == QLatin1String("disabled")) {
        // The disabled case gets the same broken content on purpose: with settings switched off
        // there must be neither a complaint about the file nor a change to it.
        Write(path, "[port\nbaud=19200\n=====\n\x01\x02[[[\nname");
    } else if (kind == QLatin1String("binary")) {
        // A fixed pattern, the same at each run: the bytes begin 0, 138, 25 and repeat after 251
        // of them. The values stay from 0 to 250, and the largest product, 4095 * 7919, fits an
        // int.
        QByteArray bytes;
        for (int i = 0; i < 4096; ++i)
            bytes.append(char((i * 7919) % 251));
        Write(path, bytes);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("loop")) {
        // The link's target is its own path, so following it never reaches a file.
        QVERIFY(QFile::link(path, path));
    } else if (kind == QLatin1String("unreadable")) {
        // Permission bits do not stop root from reading, so the row could not produce the failure
        // it is about.
        if (::geteuid() == 0)
            QSKIP("a privileged user reads any file");
        Write(path, "[port]\nbaud=19200\n");
        // An empty set of permissions clears every bit, for the owner too.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    }
    // Taken before opening, so that a change made by the opening itself is caught as well as one
    // made on closing.
    const QByteArray before = Contents(path);

    // The returned text is the complaint for the operator. It is empty both when the file is taken
    // and when settings are disabled, so the pointer has to be checked to tell those two apart.
    const QString unread = OpenProgramSettings(kind == QLatin1String("disabled"), path);
    if (reason.isEmpty()) {
        QCOMPARE(unread, QString());
        // A file that does not exist yet still gives a settings object; only the disabled case
        // gives null here.
        QCOMPARE(ProgramSettings() != nullptr, kind != QLatin1String("disabled"));
    } else {
        QVERIFY2(unread.contains(path) && unread.contains(reason), qPrintable(unread));
        // The complaint must stay on one line, even with the path and the reason in it.
        QVERIFY(!unread.contains(QLatin1Char('\n')));
        QCOMPARE(ProgramSettings(), nullptr);
    }
    if (kind == QLatin1String("good"))
        QCOMPARE(ProgramSettings()->value(QStringLiteral("port/baud")).toString(),
                 QStringLiteral("19200"));
    // Something changed and written out: only a file that could be read is written.
    if (QSettings* settings = ProgramSettings())
        settings->setValue(QStringLiteral("port/parity"), QStringLiteral("even"));
    // Closing has to come before the content is read, because QSettings may hold a changed value
    // in memory until it is synced or destroyed. With nothing open it returns an empty text.
    QCOMPARE(CloseProgramSettings(), QString());
    // A refused or disabled file must be byte for byte what it was. Otherwise the new value must
    // be there, which for "no file yet" means that the file was created.
    if (!reason.isEmpty() || kind == QLatin1String("disabled"))
        QCOMPARE(Contents(path), before);
    else
        QVERIFY(Contents(path).contains("parity=even"));
}

void ProgramSettingsTest::portChoicesComeBack_data()
{
    QTest::addColumn<QString>("given"); // --port COMn=DEVICE, or empty
    QTest::addColumn<QString>("name");  // the port name the restored port is on
    QTest::addColumn<QString>("com2");  // the device COM2 stands for then

    // With nothing given, both the port name and the devices come from the file.
    QTest::newRow("nothing given") << ""
                                   << "COM3"
                                   << "tcp://127.0.0.1:4001";
    // The kept name is given again with another device, so the name stays COM3, and COM2 still has
    // its kept device because the option was not about it.
    QTest::newRow("the kept name given another device") << "COM3=/dev/ttyS7"
                                                        << "COM3"
                                                        << "tcp://127.0.0.1:4001";
    // --port wins: its device over the kept one, its name over a kept name it did not give.
    QTest::newRow("the kept device's name given") << "COM2=/dev/ttyS5"
                                                  << "COM2"
                                                  << "/dev/ttyS5";
}

void ProgramSettingsTest::portChoicesComeBack()
{
    QFETCH(QString, given);
    QFETCH(QString, name);
    QFETCH(QString, com2);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("olvenor.conf"));

    PortSettings chosen;
    chosen.PortNum = QStringLiteral("COM3");
    chosen.Baud = BaudRate::br115200;
    chosen.Data = DataBits::dbSeven;
    chosen.Stop = StopBits::sbTwoStopBits;
    chosen.Parity = ParityBits::prEven;
    chosen.FlowControl.ControlRTS = RtsControl::rtsHandshake;
    chosen.FlowControl.OutCTSFlow = true;
    chosen.FlowControl.ControlDTR = DtrControl::dtrEnable;
    chosen.FlowControl.XonXoffIn = true;
    {
        // The inner block ends this writer before the same path is opened again below, so the
        // choices are in the file by then.
        QSettings settings(path, QSettings::IniFormat);
        RememberPortSettings(settings, chosen);
        RememberDevice(settings, QStringLiteral("COM2"), QStringLiteral("tcp://127.0.0.1:4001"));
        RememberDevice(settings, QStringLiteral("COM4"),
                       QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A10K5Q2X-if00-port0"));
    }

    PortMap map;
    // An empty string is not a valid option, so the row without one must skip the parser.
    if (!given.isEmpty())
        QVERIFY(TakePortOption(map, given, nullptr));
    // The port starts with the map that already holds the --port choices. RestorePortChoices is
    // given the same map, so it can tell a device from the command line from one kept in the file.
    ComPort port(map);
    // Const, so restoring can only read the file.
    const QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(RestorePortChoices(port, map, &settings), QString());

    // Apart from the name, everything must come back as saved: --port changes which port is used,
    // not its speed, parity or flow control.
    PortSettings expected = chosen;
    expected.PortNum = name;
    QCOMPARE(port.Settings(), expected);
    // Read through port.Devices(), because the port's own map is where the restored devices have
    // to end up.
    QCOMPARE(port.Devices().DevicePath(QStringLiteral("COM2")), com2);
    QCOMPARE(port.Devices().DevicePath(QStringLiteral("COM4")),
             QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A10K5Q2X-if00-port0"));
    QVERIFY(!port.PortOpen()); // nothing is opened by it
}

// A file that cannot be written (here its folder cannot be made, which holds for any user) loses
// the run's choices, and the operator is told so at the end.
void ProgramSettingsTest::choicesThatCannotBeWrittenAreToldOf()
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("olvenor"));
    Write(blocker, "a file where the folder belongs");
    const QString path = blocker + QStringLiteral("/olvenor.conf");
    // No complaint yet: the file simply is not there, which counts as a first run. The failure can
    // show only when something has to be written.
    QCOMPARE(OpenProgramSettings(false, path), QString());
    ProgramSettings()->setValue(QStringLiteral("port/parity"), QStringLiteral("even"));
    const QString unwritten = CloseProgramSettings();
    // The text must name the file and say that the choices were not saved.
    QVERIFY2(unwritten.contains(path) && unwritten.contains(QStringLiteral("не сохранены")),
             qPrintable(unwritten));
    QVERIFY(!unwritten.contains(QLatin1Char('\n')));
}

void ProgramSettingsTest::givenNameWithoutSettings_data()
{
    QTest::addColumn<QStringList>("given"); // --port COMn=DEVICE, each
    QTest::addColumn<QString>("name");      // the port name the port starts on
    QTest::newRow("nothing given") << QStringList{} << "COM1";
    QTest::newRow("COM2 given") << QStringList{"COM2=/dev/ttyS5"} << "COM2";
    // COM1 is the starting port although COM3 was given first, so the order on the command line
    // does not decide.
    QTest::newRow("COM3 and COM1 given")
        << QStringList{"COM3=/dev/ttyS5", "COM1=/dev/ttyS6"} << "COM1";
}

// With no settings kept (--no-settings, or a file that could not be read), --port still names
// the port the tool starts on, not the built-in default.
void ProgramSettingsTest::givenNameWithoutSettings()
{
    QFETCH(QStringList, given);
    QFETCH(QString, name);
    PortMap map;
    for (const QString& one : given)
        QVERIFY(TakePortOption(map, one, nullptr));
    ComPort port(map);
    // A null pointer stands for "no settings kept". That is a normal case and must give no
    // warning.
    QCOMPARE(RestorePortChoices(port, map, nullptr), QString());
    QCOMPARE(port.Settings().PortNum, name);
    QVERIFY(!port.PortOpen());
}

// Each file holds one value to refuse and one good value next to it, so a row shows both that the
// bad one is reported and that it does not take the good one down with it. "refused" is the key as
// the warning must name it, group first.
void ProgramSettingsTest::valuesThatCannotBeReadAreLeftOut_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("refused");

    QTest::newRow("speed") << QByteArray("[port]\nbaud=fast\nparity=odd\n") << "port/baud";
    // 9601 is a proper number, so parsing alone would let it through; it must also be one of the
    // speeds offered.
    QTest::newRow("speed not offered")
        << QByteArray("[port]\nbaud=9601\nparity=odd\n") << "port/baud";
    QTest::newRow("port name") << QByteArray("[port]\nname=COM9\nparity=odd\n") << "port/name";
    // Parity is the refused value here, so the speed serves as the good one.
    QTest::newRow("parity") << QByteArray("[port]\nparity=sometimes\nbaud=19200\n")
                            << "port/parity";
    QTest::newRow("flag") << QByteArray("[port]\nctsOutputFlow=maybe\nparity=odd\n")
                          << "port/ctsOutputFlow";
    // QSettings reads an unquoted comma in an INI value as a list, so the key holds two strings
    // and not one.
    QTest::newRow("a list where a value belongs")
        << QByteArray("[port]\nstopBits=1, 2\nparity=odd\n") << "port/stopBits";
    // A bare name is refused in the file, although --port takes one and puts it under /dev.
    QTest::newRow("device without a path")
        << QByteArray("[port]\nparity=odd\n[devices]\nCOM1=ttyUSB0\n") << "devices/COM1";
    QTest::newRow("server address with a command")
        << QByteArray("[port]\nparity=odd\n[devices]\nCOM1=\"tcp://$(id):4001\"\n")
        << "devices/COM1";
}

void ProgramSettingsTest::valuesThatCannotBeReadAreLeftOut()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, refused);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("olvenor.conf"));
    Write(path, file);
    // The file is well-formed INI, so opening finds nothing wrong. Single values are judged later,
    // by RestorePortChoices.
    QCOMPARE(OpenProgramSettings(false, path), QString());

    ComPort port{PortMap{}};
    const QString warning = RestorePortChoices(port, PortMap{}, ProgramSettings());
    QVERIFY2(warning.contains(path) && warning.contains(refused), qPrintable(warning));
    // The rest is taken; what was refused keeps its default.
    const PortSettings defaults;
    const PortSettings& taken = port.Settings();
    // Checks whichever good value the row carries: odd parity, or the speed 19200 in the row where
    // parity itself is refused.
    if (refused != QLatin1String("port/parity"))
        QCOMPARE(taken.Parity, ParityBits::prOdd);
    else
        QCOMPARE(taken.Baud, BaudRate::br19200);
    QCOMPARE(taken.PortNum, defaults.PortNum);
    // A refused device must leave no trace: COM1 resolves just as it does in a map where nothing
    // was set.
    QCOMPARE(port.Devices().DevicePath(QStringLiteral("COM1")),
             PortMap{}.DevicePath(QStringLiteral("COM1")));
}

QTEST_GUILESS_MAIN(ProgramSettingsTest)
#include "tst_program_settings.moc"
