// A character's bits on the wire and the scan's reply time-out, worked out by hand for each row.

#include "core/port/line_timing.h"

#include <QtTest>

using namespace olvenor;
using namespace std::chrono_literals;

// Lets the four setting types travel in a QVariant, which is how QTest keeps the values of a data
// row. The macro has to stand at global scope, ahead of the first addColumn or QFETCH that uses
// the type.
Q_DECLARE_METATYPE(olvenor::BaudRate)
Q_DECLARE_METATYPE(olvenor::DataBits)
Q_DECLARE_METATYPE(olvenor::ParityBits)
Q_DECLARE_METATYPE(olvenor::StopBits)

class LineTimingTest : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs the two slots by the _data suffix and runs scanReplyTimeout once for each row
    // added here.
    void scanReplyTimeout_data();
    void scanReplyTimeout();
};

void LineTimingTest::scanReplyTimeout_data()
{
    // Rows stream their values in the order of these columns, and QFETCH finds a column by its
    // name and type, so a change here has to be made in the rows and in the test body too.
    QTest::addColumn<BaudRate>("baud");
    QTest::addColumn<DataBits>("data");
    QTest::addColumn<ParityBits>("parity");
    QTest::addColumn<StopBits>("stop");
    QTest::addColumn<int>("marginMs");
    QTest::addColumn<double>("bitsPerCharacter");
    QTest::addColumn<int>("timeoutMs");

    // An 8-byte request, 3.5 characters of silence and a 9-byte reply: 20.5 characters.
    // 9600 8N1: 205 bits, 21.35 ms, 22 whole.
    QTest::newRow("9600 8N1") << BaudRate::br9600 << DataBits::dbEight << ParityBits::prNone
                              << StopBits::sbOneStopBit << 20 << 10.0 << 42;
    // 11 bits a character: 225.5 bits, 23.49 ms.
    QTest::newRow("9600 7E2") << BaudRate::br9600 << DataBits::dbSeven << ParityBits::prEven
                              << StopBits::sbTwoStopBits << 20 << 11.0 << 44;
    // Mark parity takes a bit as even parity does: 1 start, 8 data, 1 parity and 1 stop make 11.
    QTest::newRow("9600 8M1") << BaudRate::br9600 << DataBits::dbEight << ParityBits::prMark
                              << StopBits::sbOneStopBit << 20 << 11.0 << 44;
    // 7.5 bits: 153.75 bits, 16.02 ms.
    QTest::newRow("9600 5N1.5") << BaudRate::br9600 << DataBits::dbFive << ParityBits::prNone
                                << StopBits::sbOne5StopBits << 20 << 7.5 << 37;
    // 205 bits take 1.78 ms, 2 whole, and the margin of 20 gives 22.
    QTest::newRow("115200 8N1") << BaudRate::br115200 << DataBits::dbEight << ParityBits::prNone
                                << StopBits::sbOneStopBit << 20 << 10.0 << 22;
    // 205 bits take 170.83 ms, 171 whole, plus 20.
    QTest::newRow("1200 8N1") << BaudRate::br1200 << DataBits::dbEight << ParityBits::prNone
                              << StopBits::sbOneStopBit << 20 << 10.0 << 191;
    // 1863.6 ms on the wire.
    QTest::newRow("110 8N1") << BaudRate::br110 << DataBits::dbEight << ParityBits::prNone
                             << StopBits::sbOneStopBit << 20 << 10.0 << 1884;
    QTest::newRow("a larger margin") << BaudRate::br9600 << DataBits::dbEight << ParityBits::prNone
                                     << StopBits::sbOneStopBit << 100 << 10.0 << 122;
    // The 5 is raised to 20, so the result equals the first row's: 22 + 20 = 42.
    QTest::newRow("a margin below the least is the least")
        << BaudRate::br9600 << DataBits::dbEight << ParityBits::prNone << StopBits::sbOneStopBit
        << 5 << 10.0 << 42;
}

void LineTimingTest::scanReplyTimeout()
{
    QFETCH(BaudRate, baud);
    QFETCH(DataBits, data);
    QFETCH(ParityBits, parity);
    QFETCH(StopBits, stop);
    QFETCH(int, marginMs);
    QFETCH(double, bitsPerCharacter);
    QFETCH(int, timeoutMs);

    PortSettings settings;
    settings.Baud = baud;
    settings.Data = data;
    settings.Parity = parity;
    settings.Stop = stop;
    QCOMPARE(BitsPerCharacter(settings), bitsPerCharacter);
    // 8 and 9 are the request and reply lengths in bytes on which the rows' 20.5 characters rest.
    QCOMPARE(ScanReplyTimeout(settings, std::chrono::milliseconds(marginMs), 8, 9).count(),
             qint64(timeoutMs));
}

QTEST_GUILESS_MAIN(LineTimingTest)
#include "tst_line_timing.moc"
