// The simulated detector answers the tool's frames byte for byte. The expected replies are
// written out with their CRCs, worked out apart from the code under test.

#include "sim_rig.h"
#include "testing/byte_array.h"

#include <QRegularExpression>
#include <QtTest>

using olvenor::testing::CrcIntact;
using olvenor::testing::Hex;

namespace {

// Modbus RTU reads: slave address, function 03, first register, register count, then the CRC with
// its low byte first. A register is 16 bits wide, so the 4 registers from 0002 come back as 8 data
// bytes, which hold the two thresholds at 4 bytes apiece.
const QByteArray kThresholdsRead = Hex("01 03 00 02 00 04 E5 C9");
const QByteArray kStatusRead = Hex("01 03 00 23 00 01 75 C0");
const QByteArray kChecksumRead = Hex("01 03 00 35 00 02 D4 05");
// The reply to function 10 repeats the first register 0020 and the count 0003 but not the data, so
// one constant serves for writes of different sub-codes to address 1. Another address changes the
// CRC as well: the same reply from address 0 ends in 80 13.
const QByteArray kWriteReply = Hex("01 10 00 20 00 03 81 C2");

// Sends a request and checks the reply, or, for an empty expectation, that none comes: the
// simulator has logged the request, and nothing follows on the line.
void Exchange(SimRig& sim, const QByteArray& request, const QByteArray& expected, int step)
{
    sim.send(request);
    if (expected.isEmpty()) {
        // step is the zero-based place of the request in the run, so step + 1 received frames must
        // be in the log before the silence is timed. A smaller count would be met by earlier
        // requests, and the 250 ms could pass before the simulator has taken this one.
        QVERIFY2(sim.waitForLog(QStringLiteral(" <- "), step + 1), qPrintable(sim.log()));
        QCOMPARE(sim.readFor(250).toHex(' '), QByteArray());
    } else {
        // Compared as hex text, so that a mismatch prints readable bytes. A failing check returns
        // from Exchange alone and not from the test, so a caller with further steps has to ask
        // QTest::currentTestFailed().
        QCOMPARE(sim.readReply(int(expected.size())).toHex(' '), expected.toHex(' '));
    }
}

} // namespace

// Qt Test runs the private slots as tests and takes a slot ending in _data as the table for the
// one it is named after. The test functions build their own SimRig, once per row where there is a
// table, so what one row writes to a detector does not reach the next.
class SimFrames : public QObject {
    Q_OBJECT

private slots:
    void answersOneRequest_data();
    void answersOneRequest();
    void requestsChangeTheDetector_data();
    void requestsChangeTheDetector();
    void logsEveryFrameWithItsTime();
    void logsCollidingReplies();
    void driftMovesTheConcentration();
    void aPauseInsideAFrameBreaksIt();
};

// Values travel in 4 bytes: the top bit of the first is the sign, the rest of it the number of
// decimals, and six decimal digits follow, two to a byte. So 04 42 80 00 is 428000 with 4
// decimals, 42.8, and 85 32 50 00 is minus 325000 with 5 decimals, -3.25. Zero is reported as 06
// 00 00 00.
void SimFrames::answersOneRequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    const QStringList none;
    QTest::newRow("data poll, clean air") << none << kDataPoll << Hex("01 03 04 06 00 00 00 FA BB");
    QTest::newRow("data poll, 42,8")
        << QStringList{"--concentration", "42,8"} << kDataPoll << Hex("01 03 04 04 42 80 00 3A D7");
    QTest::newRow("data poll, -3.25")
        << QStringList{"--concentration=-3.25"} << kDataPoll << Hex("01 03 04 85 32 50 00 4E F0");
    // A write fills the 3 registers from 0020 with 6 bytes: a sub-code and a value. Here 00 03
    // picks threshold 1 and 05 70 00 00 is 7. The other sub-codes used below are 1 for the zero
    // correction, 2 for the span correction, 4 for threshold 2 and 5 for the address.
    QTest::newRow("threshold 1 write")
        << none << Hex("01 10 00 20 00 03 06 00 03 05 70 00 00 A2 FD") << kWriteReply;
    QTest::newRow("thresholds read, defaults 7 and 11")
        << none << kThresholdsRead << Hex("01 03 08 05 70 00 00 04 11 00 00 75 1A");
    // The number of decimals gives way to the whole part: 2.5 goes out with 5 decimals as 05 25 00
    // 00, 128 with 3 as 03 12 80 00.
    QTest::newRow("thresholds read, from options")
        << QStringList{"--threshold1", "2.5", "--threshold2", "128"} << kThresholdsRead
        << Hex("01 03 08 05 25 00 00 03 12 80 00 E0 AB");
    QTest::newRow("status, below both")
        << QStringList{"--concentration", "6.99"} << kStatusRead << Hex("01 03 02 00 00 B8 44");
    // Reaching a threshold is enough, it need not be passed: 7 against the default 7 sets bit 01,
    // while 6.99 above leaves it clear.
    QTest::newRow("status, at threshold 1")
        << QStringList{"--concentration", "7"} << kStatusRead << Hex("01 03 02 00 01 79 84");
    // At 11 both thresholds are reached, and the bits add up: 01 and 02 make 03.
    QTest::newRow("status, at threshold 2")
        << QStringList{"--concentration", "11"} << kStatusRead << Hex("01 03 02 00 03 F8 45");
    // 50 is above both thresholds, yet the status is 04 and not 07: with a sensor break the
    // threshold bits are not reported.
    QTest::newRow("status, sensor break") << QStringList{"--concentration", "50", "--sensor-break"}
                                          << kStatusRead << Hex("01 03 02 00 04 B9 87");
    QTest::newRow("status, fixed byte")
        << QStringList{"--status-byte", "0xF8"} << kStatusRead << Hex("01 03 02 00 F8 B9 C6");
    QTest::newRow("checksum, default")
        << none << kChecksumRead << Hex("01 03 04 5C 81 E0 37 B0 5D");
    QTest::newRow("checksum, from options") << QStringList{"--checksum", "12AB00FF"}
                                            << kChecksumRead << Hex("01 03 04 12 AB 00 FF CE EB");
    // The option sets the address that is listened to and the one sent back. The data are those of
    // the clean air row, but the CRC covers the address too and becomes BF 7B.
    QTest::newRow("own address 5")
        << QStringList{"--address", "5"} << Hex("05 03 00 00 00 02 C5 8F")
        << Hex("05 03 04 06 00 00 00 BF 7B");
    // Address 0 is the Modbus broadcast address, which slaves normally leave unanswered. Giving an
    // address is the exception here: the value 05 50 00 00 makes the detector number 5, and the
    // reply carries 0, neither the old address nor the new one.
    QTest::newRow("address assignment, answered from address 0")
        << none << Hex("00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6")
        << Hex("00 10 00 20 00 03 80 13");

    // Frames a slave leaves unanswered.
    QTest::newRow("another address") << none << Hex("02 03 00 00 00 02 C4 38") << QByteArray();
    // A frame ends only at a silence: what follows it at once makes it no frame.
    QTest::newRow("two requests at once") << none << kDataPoll + kStatusRead << QByteArray();
    // The first 8 bytes alone would be a valid poll. The ninth belongs to the same frame, so the
    // last two bytes of the frame are no longer its CRC.
    QTest::newRow("a request and a stray byte") << none << kDataPoll + Hex("00") << QByteArray();
    QTest::newRow("bad CRC") << none << Hex("01 03 00 00 00 02 C4 0C") << QByteArray();
    // No reply does not mean no effect: requestsChangeTheDetector has a row that reads the
    // threshold back after such a broadcast.
    QTest::newRow("broadcast threshold write")
        << none << Hex("00 10 00 20 00 03 06 00 03 05 20 00 00 A0 6D") << QByteArray();
    // 03 30 00 00 is 300, past 247, the highest slave address in Modbus. Under address 0 the
    // refusal is silence and not an exception reply.
    QTest::newRow("broadcast address out of range")
        << none << Hex("00 10 00 20 00 03 06 00 05 03 30 00 00 29 20") << QByteArray();

    // Several detectors on one line, each at its own address with its own values.
    const QStringList bus{"--bus",  "3,17,64",    "--concentration",
                          "17=8,5", "--checksum", "64=12AB00FF"};
    // In the bus options "17=8,5" gives a reading to detector 17 alone, so detector 3 still
    // reports the default 0.
    QTest::newRow("bus: 3 answers its poll")
        << bus << Hex("03 03 00 00 00 02 C5 E9") << Hex("03 03 04 06 00 00 00 D9 7B");
    QTest::newRow("bus: 17 with its own reading")
        << bus << Hex("11 03 00 00 00 02 C6 9B") << Hex("11 03 04 05 85 00 00 FA D7");
    // 8.5 lies between the default thresholds 7 and 11, so bit 01 is set and bit 02 is not.
    QTest::newRow("bus: 17's status from its own reading")
        << bus << Hex("11 03 00 23 00 01 77 50") << Hex("11 03 02 00 01 B8 47");
    QTest::newRow("bus: 64's own checksum")
        << bus << Hex("40 03 00 35 00 02 DB 14") << Hex("40 03 04 12 AB 00 FF 9F EF");
    QTest::newRow("bus: address 1 is not on it") << bus << kDataPoll << QByteArray();
    QTest::newRow("bus: address 2 is not on it")
        << bus << Hex("02 03 00 00 00 02 C4 38") << QByteArray();
    QTest::newRow("bus: bad CRC to a detector after the first")
        << bus << Hex("11 03 00 00 00 02 C6 9C") << QByteArray();
    // 05 30 00 00 is 3, which the decimal format's scale gives as 3.0000000000000004.
    QTest::newRow("address assignment of 3")
        << QStringList{"--bus", "7"} << Hex("00 10 00 20 00 03 06 00 05 05 30 00 00 29 A8")
        << Hex("00 10 00 20 00 03 80 13");
    // With a single detector there is nobody to collide with, so --bus gives the same reply as the
    // row without it. The row with 3 and 17 sends the same request and gets a garbled one.
    QTest::newRow("bus of one: address assignment answered cleanly")
        << QStringList{"--bus", "3"} << Hex("00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6")
        << Hex("00 10 00 20 00 03 80 13");
    // Colliding replies, as the simulator's help describes the line: each later by 3 bits,
    // 0 wins over 1, bytes taken from start bits.
    QTest::newRow("bus: two detectors at one address collide")
        << QStringList{"--bus", "3,3"} << Hex("03 03 00 00 00 02 C5 E9") << Hex("03 00 00 66 ED");
    // Both detectors answer from address 0 with the same 8 bytes, 3 bits apart. Zeros of one cover
    // stop bits of the other, the receiver loses the byte boundaries, and 4 bytes are left of the
    // 8.
    QTest::newRow("bus: address assignment to all answered by two at once")
        << QStringList{"--bus", "3,17"} << Hex("00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6")
        << Hex("00 00 00 02");

    // Modbus exceptions for what the detector does not hold or cannot do.
    QTest::newRow("unknown register")
        << none << Hex("01 03 00 10 00 01 85 CF") << Hex("01 83 02 C0 F1");
    // FFFF is the last register there is, so a count of 2 runs past the end; the range must not
    // wrap round to 0000. An exception reply is the function with its top bit set, 03 to 83, then
    // a code: 02 stands for an illegal data address.
    QTest::newRow("registers past 65535")
        << none << Hex("01 03 FF FF 00 02 C4 2F") << Hex("01 83 02 C0 F1");
    // A count of 0 is code 03, an illegal data value, although register 0000 itself exists.
    QTest::newRow("zero registers")
        << none << Hex("01 03 00 00 00 00 45 CA") << Hex("01 83 03 01 31");
    QTest::newRow("function 04") << none << Hex("01 04 00 00 00 02 71 CB") << Hex("01 84 01 82 C0");
    QTest::newRow("function 06") << none << Hex("01 06 00 20 00 01 49 C0") << Hex("01 86 01 83 A0");
    QTest::newRow("unknown sub-code 7")
        << none << Hex("01 10 00 20 00 03 06 00 07 05 70 00 00 53 3D") << Hex("01 90 03 0C 01");
    // The second value byte is 7A, and A is no decimal digit. The write is refused with code 03
    // before it can turn into some other threshold.
    QTest::newRow("value digit above 9")
        << none << Hex("01 10 00 20 00 03 06 00 03 05 7A 00 00 82 FF") << Hex("01 90 03 0C 01");
    // A span correction scales the reading until it shows the value sent, and no factor turns 0
    // into 42.8. The request itself is well formed, so the code is 04, a failure of the device.
    QTest::newRow("span correction with a zero reading")
        << none << Hex("01 10 00 20 00 03 06 00 02 04 42 80 00 5E CE") << Hex("01 90 04 4D C3");
    // A detector told to refuse refuses what it would otherwise answer.
    QTest::newRow("refusing a data poll")
        << QStringList{"--refuse", "2"} << kDataPoll << Hex("01 83 02 C0 F1");
    QTest::newRow("refusing a write")
        << QStringList{"--refuse=4"} << Hex("01 10 00 20 00 03 06 00 03 05 70 00 00 A2 FD")
        << Hex("01 90 04 4D C3");
    QTest::newRow("refusing with a code beyond the standard ones")
        << QStringList{"--refuse", "0x0B"} << kDataPoll << Hex("01 83 0B 00 F7");
    // The same frame gets a normal reply in the address assignment row. A refusing detector sends
    // neither that reply nor an exception to address 0.
    QTest::newRow("refusing leaves address 0 unanswered")
        << QStringList{"--refuse", "4"} << Hex("00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6")
        << QByteArray();
    QTest::newRow("bus: only 2 refuses") << QStringList{"--bus", "1,2", "--refuse", "2=6"}
                                         << kDataPoll << Hex("01 03 04 06 00 00 00 FA BB");
    QTest::newRow("bus: 2 refuses with its own code")
        << QStringList{"--bus", "1,2", "--refuse", "2=6"} << Hex("02 03 00 00 00 02 C4 38")
        << Hex("02 83 06 31 32");

    // Value overrides and faults that show in the bytes of one reply.
    QTest::newRow("nibbles above 9") << QStringList{"--concentration-bytes", "00 FF FF FF"}
                                     << kDataPoll << Hex("01 03 04 00 FF FF FF CB B3");
    // The right CRC is FA BB. The first of its bytes goes out inverted, FA to 05, and the data
    // bytes stay correct, so the CRC is the sole sign of the fault.
    QTest::newRow("bad CRC on every reply")
        << QStringList{"--bad-crc", "1"} << kDataPoll << Hex("01 03 04 06 00 00 00 05 BB");
    // The extra bytes come after the CRC and are not covered by it: the first 9 bytes are a valid
    // reply.
    QTest::newRow("extra bytes") << QStringList{"--extra", "AA BB"} << kDataPoll
                                 << Hex("01 03 04 06 00 00 00 FA BB AA BB");
    QTest::newRow("silent") << QStringList{"--silent"} << kDataPoll << QByteArray();
    QTest::newRow("every reply dropped") << QStringList{"--drop", "1"} << kDataPoll << QByteArray();
}

void SimFrames::answersOneRequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    SimRig sim(arguments);
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    Exchange(sim, request, reply, 0);
}

void SimFrames::requestsChangeTheDetector_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Request and expected reply in turn; an empty reply: none may come.
    QTest::addColumn<QByteArrayList>("steps");

    QTest::newRow("thresholds written and read back")
        << QStringList{}
        << QByteArrayList{Hex("01 10 00 20 00 03 06 00 03 05 30 00 00 A3 29"),
                          kWriteReply,
                          Hex("01 10 00 20 00 03 06 00 04 05 45 00 00 07 33"),
                          kWriteReply,
                          kThresholdsRead,
                          Hex("01 03 08 05 30 00 00 05 45 00 00 74 F2")};
    // The reading stays at 5 while the thresholds move. Below the default 7 the status is 00; with
    // threshold 1 written as 5 it is 01; with threshold 2 written as 4 it is 03. The status
    // therefore has to be worked out at the time of the request, not stored at the start.
    QTest::newRow("status follows the thresholds")
        << QStringList{"--concentration", "5"}
        << QByteArrayList{kStatusRead,
                          Hex("01 03 02 00 00 B8 44"),
                          Hex("01 10 00 20 00 03 06 00 03 05 50 00 00 A3 37"),
                          kWriteReply,
                          kStatusRead,
                          Hex("01 03 02 00 01 79 84"),
                          Hex("01 10 00 20 00 03 06 00 04 05 40 00 00 17 32"),
                          kWriteReply,
                          kStatusRead,
                          Hex("01 03 02 00 03 F8 45")};
    // Compared as the detector reports them: a value that reads as a threshold is at it.
    QTest::newRow("a threshold written equal to the reading")
        << QStringList{"--concentration", "7"}
        << QByteArrayList{Hex("01 10 00 20 00 03 06 00 03 05 70 00 00 A2 FD"), kWriteReply,
                          kStatusRead, Hex("01 03 02 00 01 79 84")};
    // From 0.33 to 11 is a factor of about 33.3, which the range 0.01 to 100 lets through. The
    // product in binary floating point need not be exactly 11, so comparing raw numbers could
    // leave the reading a hair below the threshold.
    QTest::newRow("a span correction onto threshold 2")
        << QStringList{"--concentration", "0,33", "--span-range", "0,01..100"}
        << QByteArrayList{Hex("01 10 00 20 00 03 06 00 02 04 11 00 00 CF 1F"), kWriteReply,
                          kStatusRead, Hex("01 03 02 00 03 F8 45")};
    QTest::newRow("zero correction to 0")
        << QStringList{"--concentration", "3.5"}
        << QByteArrayList{kDataPoll,
                          Hex("01 03 04 05 35 00 00 EA F1"),
                          Hex("01 10 00 20 00 03 06 00 01 06 00 00 00 DA A2"),
                          kWriteReply,
                          kDataPoll,
                          Hex("01 03 04 06 00 00 00 FA BB")};
    // The value sent is what the reading becomes, not an amount to take off: 3.5 corrected with 1
    // reads 1 and not 2.5.
    QTest::newRow("zero correction to a reference")
        << QStringList{"--concentration", "3.5"}
        << QByteArrayList{Hex("01 10 00 20 00 03 06 00 01 05 10 00 00 DB 23"), kWriteReply,
                          kDataPoll, Hex("01 03 04 05 10 00 00 FB 3A")};
    // 42.8 over 40 is a factor of 1.07, accepted without a --span-range option. The status is then
    // taken from the corrected reading, above both thresholds.
    QTest::newRow("span correction to the calibration gas")
        << QStringList{"--concentration", "40"}
        << QByteArrayList{Hex("01 10 00 20 00 03 06 00 02 04 42 80 00 5E CE"),
                          kWriteReply,
                          kDataPoll,
                          Hex("01 03 04 04 42 80 00 3A D7"),
                          kStatusRead,
                          Hex("01 03 02 00 03 F8 45")};
    QTest::newRow("refused span changes nothing")
        << QStringList{}
        << QByteArrayList{Hex("01 10 00 20 00 03 06 00 02 04 42 80 00 5E CE"),
                          Hex("01 90 04 4D C3"), kDataPoll, Hex("01 03 04 06 00 00 00 FA BB")};
    QTest::newRow("new address: the old one is ignored")
        << QStringList{}
        << QByteArrayList{Hex("00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6"),
                          Hex("00 10 00 20 00 03 80 13"),
                          kDataPoll,
                          QByteArray(),
                          Hex("05 03 00 00 00 02 C5 8F"),
                          Hex("05 03 04 06 00 00 00 BF 7B")};
    QTest::newRow("address out of range keeps the old one")
        << QStringList{}
        << QByteArrayList{Hex("00 10 00 20 00 03 06 00 05 03 30 00 00 29 20"), QByteArray(),
                          kDataPoll, Hex("01 03 04 06 00 00 00 FA BB")};
    // 05 20 00 00 is 2. The read back shows it as threshold 1, with threshold 2 still at its
    // default 11.
    QTest::newRow("broadcast threshold write is carried out")
        << QStringList{}
        << QByteArrayList{Hex("00 10 00 20 00 03 06 00 03 05 20 00 00 A0 6D"), QByteArray(),
                          kThresholdsRead, Hex("01 03 08 05 20 00 00 04 11 00 00 25 1F")};
    QTest::newRow("bus: a threshold written to 17 leaves 3 as it was")
        << QStringList{"--bus", "3,17"}
        << QByteArrayList{Hex("11 10 00 20 00 03 06 00 03 05 90 00 00 9D 9B"),
                          Hex("11 10 00 20 00 03 83 52"),
                          Hex("11 03 00 02 00 04 E7 59"),
                          Hex("11 03 08 05 90 00 00 04 11 00 00 C0 14"),
                          Hex("03 03 00 02 00 04 E4 2B"),
                          Hex("03 03 08 05 70 00 00 04 11 00 00 7E A2")};
    // Sent to 17 and not to 0, the assignment is answered from 17, still the old address. After it
    // 17 is silent, 5 answers, and 3 has not moved.
    QTest::newRow("bus: an address given to 17 moves it alone")
        << QStringList{"--bus", "3,17"}
        << QByteArrayList{Hex("11 10 00 20 00 03 06 00 05 05 50 00 00 15 A7"),
                          Hex("11 10 00 20 00 03 83 52"),
                          Hex("11 03 00 00 00 02 C6 9B"),
                          QByteArray(),
                          Hex("05 03 00 00 00 02 C5 8F"),
                          Hex("05 03 04 06 00 00 00 BF 7B"),
                          Hex("03 03 00 00 00 02 C5 E9"),
                          Hex("03 03 04 06 00 00 00 D9 7B")};
    // The two now at address 5 send different readings, 0 and 8.5. The byte 05 leaves as a start
    // bit 0 and then 1 0 1, low bit first. The second reply's start bit comes 3 bits later, on
    // that last 1, and pulls it to 0, so the address is received as 01.
    QTest::newRow("bus: an address given to all moves both, then they collide")
        << QStringList{"--bus", "3,17", "--concentration", "17=8,5"}
        << QByteArrayList{Hex("00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6"),
                          Hex("00 00 00 02"),
                          Hex("03 03 00 00 00 02 C5 E9"),
                          QByteArray(),
                          Hex("05 03 00 00 00 02 C5 8F"),
                          Hex("01 00 00 A6 C6")};
    // libmodbus alone would take the frame after a foreign one for that slave's reply.
    QTest::newRow("a foreign request does not cost the next one")
        << QStringList{}
        << QByteArrayList{Hex("02 03 00 00 00 02 C4 38"), QByteArray(), kDataPoll,
                          Hex("01 03 04 06 00 00 00 FA BB")};
    QTest::newRow("a bad CRC does not cost the next request")
        << QStringList{}
        << QByteArrayList{Hex("01 03 00 00 00 02 C4 0C"), QByteArray(), kDataPoll,
                          Hex("01 03 04 06 00 00 00 FA BB")};
}

void SimFrames::requestsChangeTheDetector()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArrayList, steps);

    SimRig sim(arguments);
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    // One simulator serves the whole row, so the steps build on each other. The list goes in
    // pairs, and i / 2 is the number of requests sent before this one, as Exchange expects it.
    for (int i = 0; i + 1 < steps.size(); i += 2) {
        Exchange(sim, steps[i], steps[i + 1], i / 2);
        // A failed check inside Exchange has ended Exchange alone. Later steps rest on the state
        // this one should have left, so they are not run.
        if (QTest::currentTestFailed()) {
            qWarning().noquote() << "at step" << i / 2 << "; the simulator's log:\n" << sim.log();
            return;
        }
    }
}

void SimFrames::logsEveryFrameWithItsTime()
{
    SimRig sim({});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    Exchange(sim, kDataPoll, Hex("01 03 04 06 00 00 00 FA BB"), 0);
    // The reply on the line and its log entry reach the test separately. Without this wait the
    // patterns below could be tried on a log that has no reply yet.
    QVERIFY(sim.waitForLog(QStringLiteral(" -> ")));

    const QString time = QStringLiteral(R"(\d\d:\d\d:\d\d\.\d\d\d)");
    // With (?m) the ^ and $ match at the ends of lines, so one line must consist of the time, the
    // arrow and the frame and nothing else.
    const QRegularExpression request(QStringLiteral("(?m)^") + time +
                                     QStringLiteral(" <- 01 03 00 00 00 02 C4 0B$"));
    const QRegularExpression reply(QStringLiteral("(?m)^") + time +
                                   QStringLiteral(" -> 01 03 04 06 00 00 00 FA BB$"));
    QVERIFY2(request.match(sim.log()).hasMatch(), qPrintable(sim.log()));
    QVERIFY2(reply.match(sim.log()).hasMatch(), qPrintable(sim.log()));
}

void SimFrames::logsCollidingReplies()
{
    SimRig sim({"--bus", "3,3"});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    // The first byte survives because 03 leaves as a start bit 0, then 1 1 0 0 0 0 0 0. The second
    // reply's start bit falls on the third of these, already 0, and its two ones fall on zeros.
    // Its zeros then cover the first reply's stop bit, and from there on the bytes no longer match
    // what was sent.
    Exchange(sim, Hex("03 03 00 00 00 02 C5 E9"), Hex("03 00 00 66 ED"), 0);
    QVERIFY(sim.waitForLog(QStringLiteral(" -> ")));

    const QStringList lines = sim.log().split('\n', Qt::SkipEmptyParts);
    // Index of the first log line that holds the text, or -1 when none does.
    const auto at = [&](const QString& needle) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(needle))
                return i;
        return -1;
    };
    const int request = at(QStringLiteral(" <- 03 03 00 00 00 02 C5 E9"));
    const int collision = at(QStringLiteral(" -- ответили сразу 2 датчика"));
    const int sent = at(QStringLiteral(" -> 03 00 00 66 ED"));
    // The one explicit test for -1 is enough: a missing collision line fails request < collision,
    // and a missing reply line fails collision < sent.
    QVERIFY2(request >= 0 && request < collision && collision < sent, qPrintable(sim.log()));
}

void SimFrames::driftMovesTheConcentration()
{
    SimRig sim({"--concentration", "50", "--drift", "5", "--seed", "3"});
    QVERIFY2(sim.start(), qPrintable(sim.why()));

    sim.send(kDataPoll);
    // 9 bytes: address, function, byte count, 4 bytes of value and 2 of CRC.
    const QByteArray first = sim.readReply(9);
    QVERIFY(CrcIntact(first));
    // One random step a second: within a few seconds the reading has moved.
    QByteArray latest = first;
    QElapsedTimer timer;
    timer.start();
    while (latest == first && timer.elapsed() < 5000) {
        sim.readFor(200);
        sim.send(kDataPoll);
        latest = sim.readReply(9);
        // A damaged reply would differ from the first one too and end the loop as if the reading
        // had moved, so the CRC is checked before the comparison.
        QVERIFY(CrcIntact(latest));
    }
    QVERIFY2(latest != first, "the concentration stood still for five seconds");
}

// Half a request, a pause far longer than a frame's closing silence, the rest: two broken
// pieces, no reply; the next whole request is answered.
void SimFrames::aPauseInsideAFrameBreaksIt()
{
    SimRig sim({});
    QVERIFY2(sim.start(), qPrintable(sim.why()));
    sim.send(kDataPoll.left(4));
    // The wait does two things: it shows that half a frame draws no reply, and it puts the silence
    // on the line that closes the first piece, 01 03 00 00.
    QCOMPARE(sim.readFor(100).toHex(' '), QByteArray());
    sim.send(kDataPoll.mid(4));
    // This silence closes the second piece as well. Were the poll sent at once, the piece and the
    // poll would run together into one broken frame.
    QCOMPARE(sim.readFor(250).toHex(' '), QByteArray());
    sim.send(kDataPoll);
    QCOMPARE(sim.readReply(int(kDataReply.size())).toHex(' '), kDataReply.toHex(' '));
}

// The guiless main sets up a QCoreApplication, so the test needs no display. The moc include below
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(SimFrames)
#include "tst_sim_frames.moc"
