/*
 * Checks the request frames byte for byte as they go on the line, along with the lengths and
 * fields that go with each kind of request. ReadRequest and SettingWrite describe a request, and
 * BuildRequestFrame writes it into the caller's buffer with an address and, for writes, a BCD
 * value. Wire joins these steps, including the reading of the address from text, so that a row can
 * state the expected frame as hex. The last test gives the builder requests it must refuse and
 * checks both the exception and that the buffer is untouched.
 */
#include "protocol/address_text.h"
#include "protocol/bcd_value.h"
#include "protocol/request_frame.h"

#include "testing/byte_array.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

using namespace olvenor;
using olvenor::testing::HexText;
using olvenor::testing::WithCrc;

namespace {

// The bytes that go on the line for a request: its frame, closed by its CRC.
QString Wire(const RequestSpec& request, const QString& addressText, const BcdValue* value)
{
    std::array<std::uint8_t, 32> buffer{};
    // The filler makes a byte that was counted but never written show up as EE in the text. The 32
    // bytes leave room for the longest frame here, 15.
    buffer.fill(0xEE);
    const std::size_t length =
        BuildRequestFrame(request, AddressFromText(addressText.toStdString()), value, buffer);
    return HexText(std::span(buffer).first(length));
}

// The expected frame with its CRC, from hex text.
QString Closed(const char* frame)
{
    return HexText(WithCrc(olvenor::testing::Hex(frame)));
}

} // namespace

// Lets a test table hold a RequestSpec column. The macro must stand outside any namespace, hence
// the full type name.
Q_DECLARE_METATYPE(olvenor::RequestSpec)

class TestRequestFrames : public QObject {
    Q_OBJECT

private slots:
    void lengths_data()
    {
        QTest::addColumn<RequestSpec>("request");
        QTest::addColumn<int>("frameLength");
        QTest::addColumn<int>("replyLength");
        QTest::addColumn<bool>("carriesValue");
        // A read is always 8 bytes; its reply is 5 bytes plus two for each register, so 7, 9 and
        // 13 for 1, 2 and 4 registers.
        QTest::newRow("read of 1") << ReadRequest(0x23, 1) << 8 << 7 << false;
        QTest::newRow("read of 2") << ReadRequest(0x00, 2) << 8 << 9 << false;
        QTest::newRow("read of 4") << ReadRequest(0x02, 4) << 8 << 13 << false;
        // Seven header bytes, six of data and two of CRC make 15.
        QTest::newRow("setting write") << SettingWrite(3) << 15 << 8 << true;
        // The reply length goes by the request's form, so a broadcast gives 8 as well.
        QTest::newRow("broadcast setting write") << SettingWrite(5, true) << 15 << 8 << true;
    }

    void lengths()
    {
        QFETCH(RequestSpec, request);
        QFETCH(int, frameLength);
        QFETCH(int, replyLength);
        QFETCH(bool, carriesValue);
        QCOMPARE(int(RequestFrameLength(request)), frameLength);
        QCOMPARE(int(ReplyLength(request)), replyLength);
        QCOMPARE(CarriesValue(request), carriesValue);
    }

    void settingWrites()
    {
        const RequestSpec write = SettingWrite(4);
        QCOMPARE(int(write.function), 0x10);
        QCOMPARE(int(write.firstRegister), 32);
        // Three registers are six bytes: the sub-code fills the first register and the value the
        // other two.
        QCOMPARE(int(write.registerCount), 3);
        QCOMPARE(int(write.subCode), 4);
        QVERIFY(!write.broadcast);
        QVERIFY(SettingWrite(5, true).broadcast);
    }

    void wireFrames_data()
    {
        QTest::addColumn<RequestSpec>("request");
        QTest::addColumn<QString>("addressText");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("wire");
        // Fills the value column of reads, which pass no value on.
        const double none = 0;
        QTest::newRow("data poll")
            << ReadRequest(0x00, 2) << "1" << none << "01 03 00 00 00 02 C4 0B";
        QTest::newRow("checksum") << ReadRequest(0x35, 2) << "1" << none
                                  << "01 03 00 35 00 02 D4 05";
        QTest::newRow("status") << ReadRequest(0x23, 1) << "1" << none << "01 03 00 23 00 01 75 C0";
        QTest::newRow("thresholds")
            << ReadRequest(0x02, 4) << "1" << none << "01 03 00 02 00 04 E5 C9";
        // The value is 05 and then the digits 700000: the first byte counts the decimals, so
        // 7.00000.
        QTest::newRow("threshold 1 to 7")
            << SettingWrite(3) << "1" << 7.0 << "01 10 00 20 00 03 06 00 03 05 70 00 00 A2 FD";
        // Goes to address 0 whatever the field holds; the field's number is the value.
        QTest::newRow("assign address 5") << SettingWrite(5, true) << "5" << 5.0
                                          << "00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6";
        // The address keeps its low byte only: 300 - 256 = 44, which is 2C.
        QTest::newRow("address 300 not yet clamped")
            << ReadRequest(0x00, 2) << "300" << none << Closed("2C 03 00 00 00 02");
        QTest::newRow("address text not a number")
            << ReadRequest(0x00, 2) << "1a" << none << "01 03 00 00 00 02 C4 0B";
        // Without any number the address becomes 1.
        QTest::newRow("empty address text")
            << ReadRequest(0x23, 1) << "" << none << "01 03 00 23 00 01 75 C0";
        QTest::newRow("negative address")
            << ReadRequest(0x00, 2) << "-1" << none << Closed("FF 03 00 00 00 02");
        QTest::newRow("threshold 2 at address 128")
            << SettingWrite(4) << "128" << 11.0 << Closed("80 10 00 20 00 03 06 00 04 04 11 00 00");
        // Zero is a real value and is sent with six decimals, as 06 and six zero digits.
        QTest::newRow("zero correction")
            << SettingWrite(1) << "1" << 0.0 << Closed("01 10 00 20 00 03 06 00 01 06 00 00 00");
        // Four decimals and the digits 428000 give 42.8000.
        QTest::newRow("sensitivity correction 42.8")
            << SettingWrite(2) << "1" << 42.8 << Closed("01 10 00 20 00 03 06 00 02 04 42 80 00");
    }

    void wireFrames()
    {
        QFETCH(RequestSpec, request);
        QFETCH(QString, addressText);
        QFETCH(double, value);
        QFETCH(QString, wire);
        const BcdValue encoded = FloatToBcd(value);
        // A null pointer, not the number 0, tells the builder that there is no value; otherwise a
        // correction of zero could not be sent.
        QCOMPARE(Wire(request, addressText, CarriesValue(request) ? &encoded : nullptr), wire);
    }

    // A refused frame leaves the buffer as it was.
    void refused_data()
    {
        QTest::addColumn<RequestSpec>("request");
        QTest::addColumn<bool>("withValue");
        QTest::addColumn<int>("bufferSize");
        QTest::addColumn<bool>("lengthError"); // else invalid_argument
        QTest::newRow("write without a value") << SettingWrite(2) << false << 32 << false;
        // A value is supplied here, so the register count of 2 is the only thing left to refuse.
        QTest::newRow("write of two registers")
            << RequestSpec{0x10, 32, 2, 1, false} << true << 32 << false;
        // One byte short of the 8 a read needs; the next row is one short of a write's 15.
        QTest::newRow("read into 7 bytes") << ReadRequest(0, 2) << false << 7 << true;
        QTest::newRow("write into 14 bytes") << SettingWrite(1) << true << 14 << true;
    }

    void refused()
    {
        QFETCH(RequestSpec, request);
        QFETCH(bool, withValue);
        QFETCH(int, bufferSize);
        QFETCH(bool, lengthError);
        // The value and the address 1 are both good, so a refusal can only come from what the row
        // sets.
        const BcdValue value = FloatToBcd(7);
        std::vector<std::uint8_t> buffer(std::size_t(bufferSize), 0xEE);
        const auto build = [&] {
            BuildRequestFrame(request, 1, withValue ? &value : nullptr, buffer);
        };
        if (lengthError)
            QVERIFY_THROWS_EXCEPTION(std::length_error, build());
        else
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, build());
        // Reached only if the right exception was thrown, since a failed check above ends the
        // test.
        QVERIFY(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xEE; }));
    }
};

QTEST_GUILESS_MAIN(TestRequestFrames)
#include "tst_request_frames.moc"
