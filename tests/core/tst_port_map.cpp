/*
 * Checks how the names COM1 to COM8 are turned into device paths, either by an automatic rule over
 * the files in a directory or by an explicit choice. The automatic cases point a PortMap at a
 * temporary directory filled with empty files, so the machine's real devices play no part.
 * Explicit choices enter through SetDevice, or as --port values that TakePortOption parses into
 * the same map. An explicit choice outranks the automatic rule for its own name and leaves the
 * other names automatic. Refused values are checked by the exact text given back to the operator.
 */
#include "core/port/port_map.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace olvenor;

class PortMapTest : public QObject {
    Q_OBJECT

private slots:
    void automaticRule_data();
    void automaticRule();
    void explicitDeviceWins();
    void goodOptions_data();
    void goodOptions();
    void badOptions_data();
    void badOptions();
};

// "devices" lists the file names to create, and "expected" gives the name each COM port must
// resolve to, by position.
void PortMapTest::automaticRule_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("expected"); // COM1 to COM8
    const QStringList builtIn = {"ttyS0", "ttyS1", "ttyS2", "ttyS3",
                                 "ttyS4", "ttyS5", "ttyS6", "ttyS7"};
    QTest::newRow("no adapter") << builtIn << builtIn;
    // The adapter takes the place of ttyS0 and does not push the others along: COM2 is still
    // ttyS1.
    QTest::newRow("one adapter is COM1")
        << (QStringList{"ttyUSB0"} + builtIn)
        << QStringList{"ttyUSB0", "ttyS1", "ttyS2", "ttyS3", "ttyS4", "ttyS5", "ttyS6", "ttyS7"};
    // Numbers sort as numbers, so ttyUSB2 comes before ttyUSB10. ttyUSBx and tty0 do not count as
    // adapters. The four that do fill COM1 to COM4, and COM5 keeps its own ttyS4 even though no
    // such file is created, so a built-in name is given without checking that it exists.
    QTest::newRow("adapters by number, USB before ACM")
        << QStringList{"ttyACM0", "ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyUSBx", "tty0", "ttyS0"}
        << QStringList{"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0",
                       "ttyS4",   "ttyS5",   "ttyS6",    "ttyS7"};
}

void PortMapTest::automaticRule()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, expected);
    // Stands in for /dev; removed with its files when the test ends.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& device : devices) {
        QFile file(dir.filePath(device));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const PortMap map(dir.path());
    // Checked first so that at(i) below stays in range for both lists.
    QCOMPARE(PortMap::PortNames().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(map.DevicePath(PortMap::PortNames().at(i)), dir.filePath(expected.at(i)));
    // A name outside COM1 to COM8 gives an empty path, not a guess.
    QCOMPARE(map.DevicePath(QStringLiteral("COM9")), QString());

    // Looked up afresh: an adapter plugged in later becomes COM1.
    QFile late(dir.filePath(QStringLiteral("ttyACM7")));
    // The same map object is asked again, so a result cached from the first lookup would fail.
    // Rows that have ttyUSB0 are skipped below because USB goes before ACM and COM1 would not
    // change.
    QVERIFY(late.open(QIODevice::WriteOnly));
    if (!devices.contains(QStringLiteral("ttyUSB0")))
        QCOMPARE(map.DevicePath(QStringLiteral("COM1")), late.fileName());
}

void PortMapTest::explicitDeviceWins()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // With this file present the automatic rule would give COM1 to ttyUSB0, so the explicit choice
    // below has something to win over.
    QFile adapter(dir.filePath(QStringLiteral("ttyUSB0")));
    QVERIFY(adapter.open(QIODevice::WriteOnly));
    PortMap map(dir.path());
    QString error;
    QVERIFY(map.SetDevice(QStringLiteral("COM1"), QStringLiteral("/dev/pts/7"), &error));
    // The name is taken in any letter case. A bare device name is placed under /dev, not under the
    // directory the map was built on.
    QVERIFY(map.SetDevice(QStringLiteral("com3"), QStringLiteral("ttyS9"), &error));
    QCOMPARE(map.DevicePath(QStringLiteral("COM1")), QStringLiteral("/dev/pts/7"));
    QCOMPARE(map.DevicePath(QStringLiteral("COM3")), QStringLiteral("/dev/ttyS9"));
    // COM2 was not set, so it still follows the automatic rule in the map's own directory.
    QCOMPARE(map.DevicePath(QStringLiteral("COM2")), dir.filePath(QStringLiteral("ttyS1")));
    QVERIFY(map.IsExplicit(QStringLiteral("COM3")));
    QVERIFY(!map.IsExplicit(QStringLiteral("COM2")));
    // A refused name makes SetDevice return false and fill the error with the pair written in the
    // form of the option, name=device.
    QVERIFY(!map.SetDevice(QStringLiteral("COM9"), QStringLiteral("/dev/ttyS0"), &error));
    QVERIFY(error.contains(QStringLiteral("COM9=/dev/ttyS0")));
}

namespace {

// Each --port value taken in turn into one map, as the window's command line does.
QString TakeAll(PortMap& map, const QStringList& values)
{
    // Stops at the first value refused and returns its error. Values taken before it stay in the
    // map, which is what lets a repeated name be noticed.
    for (const QString& value : values)
        if (QString error; !TakePortOption(map, value, &error))
            return error;
    return {};
}

} // namespace

void PortMapTest::goodOptions_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("explicitDevices"); // COM1 to COM8, empty when automatic
    // A null string counts as empty, which goodOptions reads as "this port must stay automatic".
    const QString none;
    QTest::newRow("no option") << QStringList{}
                               << QStringList{none, none, none, none, none, none, none, none};
    QTest::newRow("repeated, any letter case")
        << QStringList{"COM1=/dev/ttyUSB3", "com8=/dev/pts/2"}
        << QStringList{"/dev/ttyUSB3", none, none, none, none, none, none, "/dev/pts/2"};
    QTest::newRow("device under /dev")
        << QStringList{"COM2=ttyACM0"}
        << QStringList{none, "/dev/ttyACM0", none, none, none, none, none, none};
    // Only the first '=' separates name from device: "COM4=/tmp/a=b" gives COM4 and "/tmp/a=b".
    QTest::newRow("device path holding '='")
        << QStringList{"COM4=/tmp/a=b"}
        << QStringList{none, none, none, "/tmp/a=b", none, none, none, none};
}

void PortMapTest::goodOptions()
{
    QFETCH(QStringList, values);
    QFETCH(QStringList, explicitDevices);
    PortMap map;
    QCOMPARE(TakeAll(map, values), QString());
    for (int i = 0; i < explicitDevices.size(); ++i) {
        const QString name = PortMap::PortNames().at(i);
        // Every port is checked in both directions, so an option that also marked a neighbouring
        // port as explicit would fail. The path is compared only for explicit ports, because the
        // row does not fix what the automatic rule finds.
        QCOMPARE(map.IsExplicit(name), !explicitDevices.at(i).isEmpty());
        if (!explicitDevices.at(i).isEmpty())
            QCOMPARE(map.DevicePath(name), explicitDevices.at(i));
    }
}

void PortMapTest::badOptions_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("error");
    // %1 takes the option's value exactly as it was typed, letter case included.
    const QString expected = QStringLiteral(
        "Неверное значение параметра --port «%1»: ожидается COMn=УСТРОЙСТВО, где n от 1 до 8");
    QTest::newRow("no '='") << QStringList{"COM1"} << expected.arg("COM1");
    QTest::newRow("no device") << QStringList{"COM1="} << expected.arg("COM1=");
    QTest::newRow("COM9") << QStringList{"COM9=/dev/ttyS0"} << expected.arg("COM9=/dev/ttyS0");
    QTest::newRow("COM0") << QStringList{"COM0=/dev/ttyS0"} << expected.arg("COM0=/dev/ttyS0");
    QTest::newRow("not a COM name")
        << QStringList{"/dev/ttyS0=COM1"} << expected.arg("/dev/ttyS0=COM1");
    // The first value is taken and the second refused. The names are matched without regard to
    // letter case, and the message uses the upper-case form.
    QTest::newRow("name twice") << QStringList{"COM1=/dev/ttyS0", "com1=/dev/ttyS1"}
                                << "Порт COM1 указан в параметре --port дважды";
    // The message gives the character's code as two hex digits, 7f here and 09 for the tab below,
    // and does not repeat the value itself.
    QTest::newRow("a control character in the device")
        << QStringList{"COM1=/dev/ttyUSB0\x7f"}
        << "Неверное значение параметра --port: в имени устройства управляющий символ (код 7f)";
    QTest::newRow("a tab in the device")
        << QStringList{"COM1=/dev/tty\tS0"}
        << "Неверное значение параметра --port: в имени устройства управляющий символ (код 09)";
}

void PortMapTest::badOptions()
{
    QFETCH(QStringList, values);
    QFETCH(QString, error);
    PortMap map;
    QCOMPARE(TakeAll(map, values), error);
}

QTEST_GUILESS_MAIN(PortMapTest)
#include "tst_port_map.moc"
