// Which texts name a serial server, and that nothing but a host and a port gets through.

#include "core/port/port_map.h"
#include "core/port/serial_server_address.h"

#include <QtTest>

using namespace olvenor;

// Runs two table-driven checks on the text form of a serial server's address: one calls
// ParseSerialServerAddress directly, the other hands TakePortOption a whole option value and looks
// at what the port map then holds. Qt Test pairs each slot with the one of the same name plus
// "_data" and runs it once per row, so a renamed slot must take its partner with it. The rows
// share no state: each run parses into its own locals or a new PortMap. Refusals must also bring
// an error text that helps the user.
class SerialServerAddressTest : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void portOptionTakesOnlyGoodAddresses_data();
    void portOptionTakesOnlyGoodAddresses();
};

void SerialServerAddressTest::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("good");
    // On refused rows this column and the two after it are fillers, as parses() returns before it
    // compares them.
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("normal"); // how it is written back

    QTest::newRow("IPv4") << "tcp://127.0.0.1:4001" << true << "127.0.0.1" << 4001
                          << "tcp://127.0.0.1:4001";
    QTest::newRow("host name") << "tcp://moxa-5150.plant.local:950" << true
                               << "moxa-5150.plant.local" << 950
                               << "tcp://moxa-5150.plant.local:950";
    QTest::newRow("scheme in capitals") << "TCP://gw1:1" << true << "gw1" << 1 << "tcp://gw1:1";
    // The brackets belong to the written form only: the host comes back as ::1, and Text() puts
    // them on again. 65535 is also the highest port a TCP address can carry, so the row for 65536
    // is the first past the end.
    QTest::newRow("IPv6 in brackets")
        << "tcp://[::1]:65535" << true << "::1" << 65535 << "tcp://[::1]:65535";
    QTest::newRow("port 0") << "tcp://127.0.0.1:0" << false << "" << 0 << "";
    QTest::newRow("port 65536") << "tcp://127.0.0.1:65536" << false << "" << 0 << "";
    QTest::newRow("no port") << "tcp://127.0.0.1" << false << "" << 0 << "";
    QTest::newRow("empty port") << "tcp://127.0.0.1:" << false << "" << 0 << "";
    // QString's own number conversion would read "+80" as 80, so a port has to be checked as
    // digits, not just converted.
    QTest::newRow("signed port") << "tcp://127.0.0.1:+80" << false << "" << 0 << "";
    QTest::newRow("no host") << "tcp://:4001" << false << "" << 0 << "";
    // Made of digits and dots, this text and the three-part one below would also fit the pattern
    // of a host name; they must not slip through as one.
    QTest::newRow("IPv4 out of range") << "tcp://256.1.1.1:4001" << false << "" << 0 << "";
    QTest::newRow("IPv4 with three parts") << "tcp://10.0.1:4001" << false << "" << 0 << "";
    // Without brackets the port can't be told from the address: ::1:4001 is itself a whole IPv6
    // address.
    QTest::newRow("IPv6 without brackets") << "tcp://::1:4001" << false << "" << 0 << "";
    // "::" may stand only once in an IPv6 address, so brackets alone don't make the host good.
    QTest::newRow("IPv6 that is not one") << "tcp://[1::2::3]:4001" << false << "" << 0 << "";
    QTest::newRow("shell characters") << "tcp://host;rm -rf ~:4001" << false << "" << 0 << "";
    QTest::newRow("command substitution") << "tcp://$(reboot):4001" << false << "" << 0 << "";
    QTest::newRow("space") << "tcp://gw 1:4001" << false << "" << 0 << "";
    QTest::newRow("user") << "tcp://admin@gw1:4001" << false << "" << 0 << "";
    QTest::newRow("path") << "tcp://gw1:4001/x" << false << "" << 0 << "";
    QTest::newRow("query") << "tcp://gw1:4001?a=1" << false << "" << 0 << "";
    QTest::newRow("label starting with a hyphen") << "tcp://-gw:4001" << false << "" << 0 << "";
    QTest::newRow("empty label") << "tcp://gw..local:4001" << false << "" << 0 << "";
    // A DNS label holds at most 63 characters, so 64 is the first length refused.
    QTest::newRow("label of 64 characters")
        << "tcp://" + QString(64, QLatin1Char('a')) + ":4001" << false << "" << 0 << "";
    QTest::newRow("non-ASCII host") << "tcp://шлюз:4001" << false << "" << 0 << "";
    QTest::newRow("another scheme") << "udp://127.0.0.1:4001" << false << "" << 0 << "";
    QTest::newRow("a device path") << "/dev/ttyUSB0" << false << "" << 0 << "";
    // Qt's "$" would also end a text before a final line feed.
    QTest::newRow("line feed after the host") << "tcp://gw1\n:4001" << false << "" << 0 << "";
    QTest::newRow("line feed after an IPv4 address")
        << "tcp://10.0.0.1\n:4001" << false << "" << 0 << "";
    QTest::newRow("line feed after the port") << "tcp://gw1:4001\n" << false << "" << 0 << "";
}

void SerialServerAddressTest::parses()
{
    QFETCH(QString, text);
    QFETCH(bool, good);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, normal);

    QString error;
    const std::optional<SerialServerAddress> address = ParseSerialServerAddress(text, &error);
    // QCOMPARE leaves the slot on a mismatch, so past the refusal branch the optional is known to
    // hold an address.
    QCOMPARE(address.has_value(), good);
    if (!good) {
        QVERIFY2(error.contains(QStringLiteral("tcp://УЗЕЛ:ПОРТ")), qPrintable(error));
        return;
    }
    QCOMPARE(address->host, host);
    QCOMPARE(int(address->port), port);
    QCOMPARE(address->Text(), normal);
}

void SerialServerAddressTest::portOptionTakesOnlyGoodAddresses_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("device"); // empty: refused

    QTest::newRow("server") << "COM2=tcp://127.0.0.1:4001"
                            << "tcp://127.0.0.1:4001";
    // The map must give back the normal form, so the device path differs from what was typed after
    // "=".
    QTest::newRow("server, scheme in capitals") << "COM2=TCP://gw1:7"
                                                << "tcp://gw1:7";
    QTest::newRow("bad server port") << "COM2=tcp://127.0.0.1:99999"
                                     << "";
    QTest::newRow("server with a command") << "COM2=tcp://`id`:4001"
                                           << "";
}

void SerialServerAddressTest::portOptionTakesOnlyGoodAddresses()
{
    QFETCH(QString, value);
    QFETCH(QString, device);

    PortMap map;
    QString error;
    const bool taken = TakePortOption(map, value, &error);
    if (device.isEmpty()) {
        QVERIFY(!taken);
        // Here the message has to name the option, since the user typed the address as part of it.
        QVERIFY2(error.contains(QStringLiteral("--port")), qPrintable(error));
        return;
    }
    QVERIFY2(taken, qPrintable(error));
    QCOMPARE(map.DevicePath(QStringLiteral("COM2")), device);
}

// The guiless main runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(SerialServerAddressTest)
#include "tst_serial_server_address.moc"
