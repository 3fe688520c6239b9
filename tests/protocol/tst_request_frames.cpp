#include "protocol/address_text.h"
#include "protocol/bcd_value.h"
#include "protocol/crc.h"
#include "protocol/requests.h"

#include "hex_bytes.h"

#include <QTest>

#include <stdexcept>

using namespace olvenor;

namespace {

// The bytes that go on the line for a request: its frame, then the CRC low byte first.
QString Wire(RequestKindCode kind, const QString& addressText, const BcdValue* value)
{
    const std::optional<RequestSpec> request = FindRequest(kind);
    if (!request)
        return QStringLiteral("no such request");
    LinkBuffer buf{};
    buf.fill(0xEE);
    const std::uint8_t len = BuildFrame(*request, AddressFromText(addressText.toStdString()),
                                        value, buf);
    const std::uint16_t crc = Crc16(std::span(buf.data(), len));
    buf[len] = static_cast<std::uint8_t>(crc & 0xFF);
    buf[len + 1] = static_cast<std::uint8_t>(crc >> 8);
    return HexText(buf.data(), len + 2u);
}

} // namespace

Q_DECLARE_METATYPE(RequestKindCode)

class TestRequestFrames : public QObject {
    Q_OBJECT

private slots:
    void catalogue_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("subCode");
        QTest::addColumn<bool>("broadcast");
        QTest::addColumn<int>("len");
        QTest::addColumn<int>("replyLen");
        QTest::newRow("data") << 0 << 0x03 << 0 << false << 6 << 9;
        QTest::newRow("checksum") << 1 << 0x03 << 0 << false << 6 << 9;
        QTest::newRow("threshold 1") << 2 << 0x10 << 3 << false << 13 << 8;
        QTest::newRow("threshold 2") << 3 << 0x10 << 4 << false << 13 << 8;
        QTest::newRow("thresholds") << 4 << 0x03 << 0 << false << 6 << 13;
        QTest::newRow("status") << 5 << 0x03 << 0 << false << 6 << 7;
        QTest::newRow("address") << 9 << 0x10 << 5 << true << 13 << 8;
        QTest::newRow("zero") << 10 << 0x10 << 1 << false << 13 << 8;
        QTest::newRow("span") << 11 << 0x10 << 2 << false << 13 << 8;
    }

    void catalogue()
    {
        QFETCH(int, kind);
        QFETCH(int, function);
        QFETCH(int, subCode);
        QFETCH(bool, broadcast);
        QFETCH(int, len);
        QFETCH(int, replyLen);
        const std::optional<RequestSpec> request = FindRequest(static_cast<std::uint8_t>(kind));
        QVERIFY(request);
        QCOMPARE(int(request->kind), kind);
        QCOMPARE(int(request->function), function);
        QCOMPARE(int(request->subCode), subCode);
        QCOMPARE(request->broadcast, broadcast);
        QCOMPARE(int(request->len), len);
        QCOMPARE(int(request->replyLen), replyLen);
    }

    void codesWithoutRequest_data()
    {
        QTest::addColumn<int>("kind");
        for (int kind : {6, 7, 8, 12, 255})
            QTest::addRow("%d", kind) << kind;
    }

    void codesWithoutRequest()
    {
        QFETCH(int, kind);
        QVERIFY(!FindRequest(static_cast<std::uint8_t>(kind)));
    }

    void wireFrames_data()
    {
        QTest::addColumn<RequestKindCode>("kind");
        QTest::addColumn<QString>("addressText");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("wire");
        const double none = 0;
        QTest::newRow("data poll") << rkData << "1" << none << "01 03 00 00 00 02 C4 0B";
        QTest::newRow("checksum") << rkChecksum << "1" << none << "01 03 00 35 00 02 D4 05";
        QTest::newRow("status") << rkStatus << "1" << none << "01 03 00 23 00 01 75 C0";
        QTest::newRow("thresholds") << rkThresholds << "1" << none << "01 03 00 02 00 04 E5 C9";
        QTest::newRow("threshold 1 to 7")
            << rkThreshold1 << "1" << 7.0 << "01 10 00 20 00 03 06 00 03 05 70 00 00 A2 FD";
        // Goes to address 0 whatever the field holds; the field's number is the value.
        QTest::newRow("assign address 5")
            << rkAddress << "5" << 5.0 << "00 10 00 20 00 03 06 00 05 05 50 00 00 29 B6";
        QTest::newRow("address 300 not yet clamped")
            << rkData << "300" << none << "2C 03 00 00 00 02 " + WireCrc("2C 03 00 00 00 02");
        QTest::newRow("address text not a number")
            << rkData << "1a" << none << "01 03 00 00 00 02 C4 0B";
        QTest::newRow("empty address text") << rkStatus << "" << none << "01 03 00 23 00 01 75 C0";
        QTest::newRow("negative address")
            << rkData << "-1" << none << "FF 03 00 00 00 02 " + WireCrc("FF 03 00 00 00 02");
        QTest::newRow("threshold 2 at address 128")
            << rkThreshold2 << "128" << 11.0
            << "80 10 00 20 00 03 06 00 04 04 11 00 00 " +
                   WireCrc("80 10 00 20 00 03 06 00 04 04 11 00 00");
        QTest::newRow("zero correction")
            << rkZero << "1" << 0.0
            << "01 10 00 20 00 03 06 00 01 06 00 00 00 " +
                   WireCrc("01 10 00 20 00 03 06 00 01 06 00 00 00");
        QTest::newRow("sensitivity correction 42.8")
            << rkSpan << "1" << 42.8
            << "01 10 00 20 00 03 06 00 02 04 42 80 00 " +
                   WireCrc("01 10 00 20 00 03 06 00 02 04 42 80 00");
    }

    void wireFrames()
    {
        QFETCH(RequestKindCode, kind);
        QFETCH(QString, addressText);
        QFETCH(double, value);
        QFETCH(QString, wire);
        const BcdValue encoded = FloatToBcd(value);
        const bool write = FindRequest(kind)->function == 0x10;
        QCOMPARE(Wire(kind, addressText, write ? &encoded : nullptr), wire);
    }

    void writeWithoutValueIsRefused()
    {
        LinkBuffer buf{};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 BuildFrame(*FindRequest(rkSpan), 1, nullptr, buf));
    }

private:
    static QString WireCrc(const QString& frame)
    {
        const std::vector<std::uint8_t> bytes = HexBytes(frame);
        const std::uint16_t crc = Crc16(bytes);
        const std::uint8_t wire[2]{static_cast<std::uint8_t>(crc & 0xFF),
                                   static_cast<std::uint8_t>(crc >> 8)};
        return HexText(wire, 2);
    }
};

QTEST_GUILESS_MAIN(TestRequestFrames)
#include "tst_request_frames.moc"
