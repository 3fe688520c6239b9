/*
 * Checks the CRC that closes a Modbus frame, from a standard check string and known frames through
 * deliberate damage to a comparison with pymodbus. Computing it over a whole frame and folding it
 * byte by byte from kCrcStart must agree. Small helpers build closed frames, which the tests then
 * fold, damage or compare in wire order, low byte first. The pymodbus test starts a Python process
 * and is skipped where the package cannot be imported.
 */
#include "protocol/crc.h"

#include "testing/byte_array.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <numeric>
#include <stdexcept>

using namespace olvenor;
using olvenor::testing::HexBytes;
using olvenor::testing::HexText;

namespace {

std::uint32_t Fold(const std::vector<std::uint8_t>& bytes)
{
    std::uint32_t crc = kCrcStart;
    for (std::uint8_t b : bytes)
        FoldCrc(crc, b);
    return crc;
}

// The frame is taken by value, so the caller's bytes stay as they were and only the copy grows by
// the two CRC bytes.
std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame)
{
    AppendCrc(frame);
    return frame;
}

QString LastTwo(const std::vector<std::uint8_t>& wire)
{
    // last(2) requires at least two bytes, which a frame from WithCrc has even when it started
    // empty.
    return HexText(std::span(wire).last(2));
}

// A Python that can import pymodbus: the distribution's first, since a user-installed python3
// earlier on PATH usually lacks the distribution's packages.
QString PythonWithPymodbus()
{
    QStringList candidates{QStringLiteral("/usr/bin/python3")};
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!onPath.isEmpty())
        candidates << onPath;
    for (const QString& python : candidates) {
        QProcess probe;
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import pymodbus.utilities")});
        // A missing interpreter or a timeout makes waitForFinished return false, and a failed
        // import gives a nonzero exit code; either way the next candidate is tried.
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return python;
    }
    return {};
}

} // namespace

class TestCrc : public QObject {
    Q_OBJECT

private slots:
    void checkValue()
    {
        const std::vector<std::uint8_t> digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
        QCOMPARE(Crc16(digits), std::uint16_t{0x4B37});
        // Fold returns the full 32-bit register, so this also shows that nothing is left above the
        // low 16 bits.
        QCOMPARE(Fold(digits), std::uint32_t{0x4B37});
        // With no bytes to fold, the start value comes back unchanged.
        QCOMPARE(Crc16({}), std::uint16_t{0xFFFF});
    }

    void knownFrames_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("crcOnWire");
        // The CRC as a number is 0x0BC4; the low byte C4 goes out first.
        QTest::newRow("data poll") << "01 03 00 00 00 02"
                                   << "C4 0B";
        QTest::newRow("checksum read") << "01 03 00 35 00 02"
                                       << "D4 05";
        QTest::newRow("status read") << "01 03 00 23 00 01"
                                     << "75 C0";
        QTest::newRow("threshold read") << "01 03 00 02 00 04"
                                        << "E5 C9";
        // The last four bytes are a detector decimal, 700000 with five places, which is 7.
        QTest::newRow("threshold 1 write") << "01 10 00 20 00 03 06 00 03 05 70 00 00"
                                           << "A2 FD";
        QTest::newRow("address assignment") << "00 10 00 20 00 03 06 00 05 05 50 00 00"
                                            << "29 B6";
        QTest::newRow("write reply") << "01 10 00 20 00 03"
                                     << "81 C2";
    }

    void knownFrames()
    {
        QFETCH(QString, frame);
        QFETCH(QString, crcOnWire);
        const std::vector<std::uint8_t> wire = WithCrc(HexBytes(frame));
        QCOMPARE(LastTwo(wire), crcOnWire);
    }

    // The reply check relies on this: an intact frame folds to 0, and no single changed byte
    // (anywhere, by any amount) does.
    void intactFrameFoldsToZero_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("data reply") << "01 03 04 04 42 80 00";
        QTest::newRow("status reply") << "01 03 02 00 01";
        QTest::newRow("threshold reply") << "01 03 08 05 70 00 00 04 11 00 00";
        QTest::newRow("write reply") << "01 10 00 20 00 03";
    }

    void intactFrameFoldsToZero()
    {
        QFETCH(QString, frame);
        const std::vector<std::uint8_t> intact = WithCrc(HexBytes(frame));
        // This works because the CRC is sent low byte first: each of its bytes cancels the
        // matching half of the register.
        QCOMPARE(Fold(intact), 0u);
        for (std::size_t at = 0; at < intact.size(); ++at) {
            // Starting at 1 skips the undamaged frame, and the 255 deltas give every other value
            // of the byte. The nine-byte data reply alone makes 2295 damaged frames, its CRC bytes
            // included.
            for (unsigned delta = 1; delta < 256; ++delta) {
                std::vector<std::uint8_t> damaged = intact;
                damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ delta);
                if (Fold(damaged) == 0)
                    QFAIL(qPrintable(
                        QStringLiteral("byte %1 xor %2 still folds to 0").arg(at).arg(delta)));
            }
        }
    }

    // A frame is closed in place only when both CRC bytes fit; otherwise nothing is written.
    void closingNeedsRoom_data()
    {
        QTest::addColumn<int>("bufferSize");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("after"); // empty: refused
        QTest::newRow("exact room") << 8 << 6 << "01 03 00 00 00 02 C4 0B";
        // The two EE bytes after the CRC show that nothing past length + 2 is touched.
        QTest::newRow("room to spare") << 10 << 6 << "01 03 00 00 00 02 C4 0B EE EE";
        QTest::newRow("one byte short") << 7 << 6 << "";
        QTest::newRow("no room") << 6 << 6 << "";
        // The room must not be computed as size minus length alone: 6 - 7 wraps to a huge unsigned
        // number and would look like plenty.
        QTest::newRow("length past the buffer") << 6 << 7 << "";
    }

    void closingNeedsRoom()
    {
        QFETCH(int, bufferSize);
        QFETCH(int, length);
        QFETCH(QString, after);
        std::vector<std::uint8_t> buffer(std::size_t(bufferSize), 0xEE);
        const std::vector<std::uint8_t> frame = HexBytes("01 03 00 00 00 02");
        std::copy_n(frame.begin(), std::min<std::size_t>(frame.size(), buffer.size()),
                    buffer.begin());
        // Taken after the frame is copied in, so the comparison below catches even one CRC byte
        // written before the exception.
        const std::vector<std::uint8_t> before = buffer;
        if (after.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(std::length_error, AppendCrc(buffer, std::size_t(length)));
            QVERIFY(buffer == before);
            return;
        }
        // The call returns the new frame length and must come before the text comparison, which
        // reads the buffer it changed.
        QCOMPARE(AppendCrc(buffer, std::size_t(length)), std::size_t(length + 2));
        QCOMPARE(HexText(buffer), after);
    }

    void intactNeedsACrc_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("intact");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("one byte") << "FF" << false;
        // Folding FF into 0xFFFF leaves 0x00FF, and the second FF leaves 0, so an empty frame with
        // its CRC passes.
        QTest::newRow("the CRC of nothing") << "FF FF" << true;
        QTest::newRow("data poll") << "01 03 00 00 00 02 C4 0B" << true;
        // The right bytes in the wrong order must not pass, which pins the low byte first rule on
        // the receiving side too.
        QTest::newRow("data poll, CRC bytes swapped") << "01 03 00 00 00 02 0B C4" << false;
    }

    void intactNeedsACrc()
    {
        QFETCH(QString, frame);
        QFETCH(bool, intact);
        QCOMPARE(CrcIntact(HexBytes(frame)), intact);
    }

    // Another implementation, written by other people, must agree on every frame.
    void agreesWithPymodbus()
    {
        const QString python = PythonWithPymodbus();
        if (python.isEmpty())
            QSKIP("no python3 with pymodbus (scripts/setup installs python3-pymodbus)");

        // A frame with each byte value once, 0 to 255, reaches inputs that the short frames do
        // not.
        std::vector<std::uint8_t> everyByte(256);
        std::iota(everyByte.begin(), everyByte.end(), std::uint8_t{0});
        const std::vector<std::vector<std::uint8_t>> frames{
            HexBytes("01 03 00 00 00 02"),
            HexBytes("7F 03 00 35 00 02"),
            HexBytes("FF 10 00 20 00 03 06 00 02 04 42 80 00"),
            HexBytes("00 10 00 20 00 03 06 00 05 03 12 80 00"),
            {'1', '2', '3', '4', '5', '6', '7', '8', '9'},
            everyByte,
        };

        // Each frame is one hex argument and gives one output line, in the same order. Printing
        // pymodbus's number high byte first gives the two bytes in wire order.
        QStringList args{
            QStringLiteral("-c"),
            QStringLiteral("import sys\n"
                           "from pymodbus.utilities import computeCRC\n"
                           "for h in sys.argv[1:]:\n"
                           "    print(computeCRC(bytes.fromhex(h)).to_bytes(2, 'big').hex())\n")};
        for (const auto& frame : frames)
            args << HexText(frame).remove(' ');

        QProcess process;
        process.start(python, args);
        QVERIFY2(process.waitForFinished(30000), "pymodbus did not answer");
        QCOMPARE(process.exitCode(), 0);
        // The output ends with a newline, which would otherwise add an empty seventh answer to the
        // six expected.
        const QStringList answers =
            QString::fromLatin1(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // Checked before the loop, which indexes the answers by frame number.
        QCOMPARE(answers.size(), static_cast<qsizetype>(frames.size()));

        for (std::size_t i = 0; i < frames.size(); ++i) {
            const std::vector<std::uint8_t> wire = WithCrc(frames[i]);
            // Python prints hex in lower case and HexText in upper case, so the answer is raised
            // before comparing.
            QCOMPARE(LastTwo(wire).remove(' '), answers[static_cast<qsizetype>(i)].toUpper());
        }
    }
};

// The guiless main still creates a QCoreApplication, enough for running QProcess without a
// display.
QTEST_GUILESS_MAIN(TestCrc)
#include "tst_crc.moc"
