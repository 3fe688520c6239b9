/*
 * Checks both directions of the detector's four-byte decimal format: doubles are encoded and
 * compared as hex text, and hex text is decoded and compared both as an exact double and as the
 * text the operator sees. Refusals are checked by their full message. The last test takes sampled
 * decimals through decoding, display, parsing and encoding, and expects the same text at the end.
 * Qt Test runs each test slot once per row of the slot with the same name plus _data, and the rows
 * share no state.
 */
#include "protocol/bcd_value.h"
#include "protocol/value_text.h"

#include "error_text.h"
#include "exact_double.h"
#include "testing/byte_array.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace olvenor;
using olvenor::testing::HexBytes;
using olvenor::testing::HexText;

namespace {

BcdValue Bcd(const QString& hex)
{
    const std::vector<std::uint8_t> bytes = HexBytes(hex);
    BcdValue value;
    // A row of the wrong length is a mistake in the table, so qFatal aborts the whole run. Without
    // the check a longer row would make std::copy write past the array.
    if (bytes.size() != value.bytes.size())
        qFatal("not four bytes: %s", qPrintable(hex));
    std::copy(bytes.begin(), bytes.end(), value.bytes.begin());
    return value;
}

QString Hex(const BcdValue& value)
{
    return HexText(value.bytes);
}

// The decimal N x 10^-e written as the window shows it, by Qt's own number formatting.
QString ShownDecimal(qint64 n, int places)
{
    // Parsing the decimal text gives the double nearest to it, so the expectation does not repeat
    // the decoder's multiplication and its small error.
    const double nearest = QStringLiteral("%1e-%2").arg(n).arg(places).toDouble();
    // Qt pads the exponent to two digits: 5e-06 becomes 5E-6 here, and the next line takes
    // exponents without a leading zero.
    QString text = QString::number(nearest, 'g', 15).replace('.', ',').replace("e-0", "E-");
    return text.replace("e-", "E-");
}

} // namespace

class TestBcdValue : public QObject {
    Q_OBJECT

private slots:
    void encodes_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("bytes");
        // Bit 7 of the first byte is the sign and its low nibble the number of decimal places; the
        // other six nibbles are decimal digits. Here 428000 with 4 places is 42.8.
        QTest::newRow("42.8") << 42.8 << "04 42 80 00";
        QTest::newRow("7") << 7.0 << "05 70 00 00";
        QTest::newRow("11") << 11.0 << "04 11 00 00";
        QTest::newRow("0.5") << 0.5 << "06 50 00 00";
        QTest::newRow("0") << 0.0 << "06 00 00 00";
        QTest::newRow("negative zero is positive") << -0.0 << "06 00 00 00";
        // The sign bit 0x80 and five places make 0x85, and 325000 with five places is 3.25.
        QTest::newRow("-3.25") << -3.25 << "85 32 50 00";
        QTest::newRow("1.5") << 1.5 << "05 15 00 00";
        QTest::newRow("address 5") << 5.0 << "05 50 00 00";
        QTest::newRow("address 128") << 128.0 << "03 12 80 00";
        // The value is rounded to eight decimals and then cut to six significant digits. Two
        // digits before the point leave four places, so 42.87656 goes out as 428765 and the last 6
        // is dropped.
        QTest::newRow("seventh digit cut, not rounded") << 42.87656 << "04 42 87 65";
        QTest::newRow("0.123456789 cut") << 0.123456789 << "06 12 34 56";
        QTest::newRow("99999.99") << 99999.99 << "01 99 99 99";
        QTest::newRow("123456") << 123456.0 << "00 12 34 56";
        QTest::newRow("999999.5 cut") << 999999.5 << "00 99 99 99";
        QTest::newRow("largest that fits") << 999999.99999999 << "00 99 99 99";
        QTest::newRow("stored just below the million's tie") << 999999.999999995 << "00 99 99 99";
        QTest::newRow("0.0000004 below the sixth place") << 0.0000004 << "06 00 00 00";
        // Eight decimals turn this into 0.00000100, and the cut keeps 0.000001. Cutting without
        // rounding first would give zero.
        QTest::newRow("0.000000995 rounds up at the eighth decimal")
            << 0.000000995 << "06 00 00 01";
        QTest::newRow("eight nines stay") << 9.99999999 << "05 99 99 99";
        // Rounding is decimal, on the exact value: 0.000001995 is stored a hair below the tie,
        // while the product with 1e8 in binary lands on it.
        QTest::newRow("exact value just below a tie") << 0.000001995 << "06 00 00 01";
        QTest::newRow("exact value just above a tie") << 1.999999995 << "05 20 00 00";
        QTest::newRow("carry stops at a value stored below the tie")
            << 9.999999995 << "05 99 99 99";
        QTest::newRow("exact binary tie rounds up") << 0.001953125 << "06 00 19 53";
        QTest::newRow("small negative keeps its sign") << -0.000000001 << "86 00 00 00";
        // The scale is chosen after the rounding.
        QTest::newRow("9.9999999999 rounds to 10") << 9.9999999999 << "04 10 00 00";
        QTest::newRow("0.999999999 rounds to 1") << 0.999999999 << "05 10 00 00";
        // Rounding gives 100, whose three digits before the point leave three places, hence 0x83.
        // Four places, chosen from 99.99, would need a seventh digit.
        QTest::newRow("-99.999999999 rounds to -100") << -99.999999999 << "83 10 00 00";
        QTest::newRow("99999.999999999 rounds to 100000") << 99999.999999999 << "00 10 00 00";
    }

    void encodes()
    {
        QFETCH(double, value);
        QFETCH(QString, bytes);
        QCOMPARE(Hex(FloatToBcd(value)), bytes);
    }

    // What the detector cannot hold in six digits is refused rather than sent with its scale
    // lost (1234567 would arrive as 123456).
    void refusesWhatSixDigitsCannotHold_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1234567") << 1234567.0 << ","
                                 << "1234567";
        QTest::newRow("a million") << 1e6 << ","
                                   << "1000000";
        QTest::newRow("negative million") << -1e6 << ","
                                          << "-1000000";
        // The range applies after rounding: this value is below a million but becomes
        // 1000000.00000000 at eight decimals. The slightly smaller 999999.999999995 in
        // encodes_data() still fits.
        QTest::newRow("rounds up to a million") << 999999.999999996 << ","
                                                << "999999,999999996";
        QTest::newRow("point locale") << 2500000.5 << "."
                                      << "2500000.5";
        QTest::newRow("exponent form") << 1e37 << ","
                                       << "1E37";
        QTest::newRow("largest double") << std::numeric_limits<double>::max() << ","
                                        << "1,79769313486232E308";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << ","
                                  << "INF";
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << ","
                                        << "-INF";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << ","
                                      << "NAN";
    }

    void refusesWhatSixDigitsCannotHold()
    {
        QFETCH(double, value);
        QFETCH(QString, separator);
        QFETCH(QString, shown);
        // The largest number below a million with eight decimals, written with the same separator
        // as the refused value.
        const QString limit = "999999" + separator + "99999999";
        const QString expected = "Значение " + shown +
                                 " нельзя передать прибору: допустимы значения от -" + limit +
                                 " до " + limit;
        // ErrorText returns "no error" when nothing is thrown, so a value that is wrongly accepted
        // fails here as a text mismatch.
        QCOMPARE(ErrorText([&] { FloatToBcd(value, separator.toStdString()); }), expected);
    }

    void decodes_data()
    {
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        // The detector's scaling is N times the double constant, so 428000 x 0.0001 is
        // 42.800000000000004, not the double nearest 42.8.
        QTest::newRow("42.8") << "04 42 80 00" << 42.800000000000004 << "42,8";
        QTest::newRow("-3.25") << "85 32 50 00" << -3.2500000000000004 << "-3,25";
        QTest::newRow("123456") << "00 12 34 56" << 123456.0 << "123456";
        QTest::newRow("5E-6") << "06 00 00 05" << 4.9999999999999996e-06 << "5E-6";
        QTest::newRow("1E-9") << "09 00 00 01" << 1e-09 << "1E-9";
        QTest::newRow("0.0001") << "04 00 00 01" << 0.0001 << "0,0001";
        QTest::newRow("0.999999") << "06 99 99 99" << 0.999999 << "0,999999";
        // A scale nibble of 10 does not divide at all: the digits 123456 come back as they stand.
        QTest::newRow("e = 10 unscaled") << "0A 12 34 56" << 123456.0 << "123456";
        QTest::newRow("e = 15 unscaled") << "0F 00 00 01" << 1.0 << "1";
        // 0x74 has bits 6 to 4 set, and only the sign bit and the 4 places in the low nibble
        // count.
        QTest::newRow("bits 6-4 ignored") << "74 42 80 00" << 42.800000000000004 << "42,8";
        // The sign is dropped on zero. Exact() would print a negative zero as -0, so this row
        // would notice one.
        QTest::newRow("negative zero") << "80 00 00 00" << 0.0 << "0";
        // A nibble above 9 adds two characters to the digit text: 0, 10, 0, 0, 0, 0 joins to
        // 0100000, and two places make it 1000.
        QTest::newRow("nibble 10 counts as 10") << "02 0A 00 00" << 1000.0 << "1000";
        QTest::newRow("nibble 15 counts as 15") << "00 00 00 0F" << 15.0 << "15";
        // The nibbles 2, 14, 7, 15, 15, 15 join to 2147151515, just under the signed 32-bit limit
        // of 2147483647.
        QTest::newRow("largest digit text that fits")
            << "00 2E 7F FF" << 2147151515.0 << "2147151515";
        QTest::newRow("its negative") << "80 2E 7F FF" << -2147151515.0 << "-2147151515";
        QTest::newRow("ten digits scaled") << "09 2E 7F FF" << 2.147151515 << "2,147151515";
    }

    void decodes()
    {
        QFETCH(QString, bytes);
        QFETCH(double, value);
        QFETCH(QString, shown);
        const double decoded = BcdToFloat(Bcd(bytes));
        // The exact comparison pins the last bits, such as 42.800000000000004; the next one shows
        // that the operator does not see them.
        QCOMPARE(Exact(decoded), Exact(value));
        QCOMPARE(QString::fromStdString(ValueToText(decoded, ",")), shown);
    }

    void digitTextBeyond32Bits_data()
    {
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QString>("digitText");
        QTest::newRow("all nibbles 15") << "00 FF FF FF"
                                        << "151515151515";
        QTest::newRow("negative") << "80 FF FF FF"
                                  << "-151515151515";
        QTest::newRow("smallest digit text above") << "00 2E 8A AA"
                                                   << "2148101010";
        QTest::newRow("its negative") << "80 2E 8A AA"
                                      << "-2148101010";
        // The digit text must fit before it is scaled: 9, 15, 15, 15, 15, 9 joins to 9151515159,
        // and six places cannot bring it back into range.
        QTest::newRow("scale does not help") << "06 9F FF F9"
                                             << "9151515159";
    }

    void digitTextBeyond32Bits()
    {
        QFETCH(QString, bytes);
        QFETCH(QString, digitText);
        QCOMPARE(ErrorText([&] { BcdToFloat(Bcd(bytes)); }),
                 QStringLiteral("'%1' is not a valid integer value").arg(digitText));
    }

    // Every N x 10^-e the detector can send is shown as exactly that decimal, and every value
    // of six significant digits typed in goes out and comes back as the same text.
    void decimalsSurviveTheFormat_data()
    {
        QTest::addColumn<qint64>("n");
        // Zero is left out because the test puts a minus before each negative case, while a
        // negative zero decodes to plain 0.
        QList<qint64> sample{1, 5, 9, 10, 99, 100, 12345, 99999, 100000, 123456, 500000, 999999};
        // The step ends in 9, so the last digit changes from row to row: 7, 7926, 15845, 23764.
        for (qint64 n = 7; n < 1000000; n += 7919)
            sample << n;
        for (qint64 n : sample)
            QTest::addRow("%lld", n) << n;
    }

    void decimalsSurviveTheFormat()
    {
        QFETCH(qint64, n);
        // Decimal digits padded to six places can be read directly as six hex nibbles: 12345
        // becomes 012345.
        const QString digits = QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
        for (int places = 0; places <= 9; ++places) {
            for (const bool negative : {false, true}) {
                // For a negative value with four places this is 0x84, and with the digits 012345
                // the bytes mean -1.2345.
                const int signAndPlaces = (negative ? 0x80 : 0) | places;
                const BcdValue received =
                    Bcd(QStringLiteral("%1").arg(signAndPlaces, 2, 16, QLatin1Char('0')) + digits);
                const QString expected = (negative ? "-" : "") + ShownDecimal(n, places);
                const QString shown =
                    QString::fromStdString(ValueToText(BcdToFloat(received), ","));
                QCOMPARE(shown, expected);
                // The way back stops at six places, the finest scale the encoder writes:
                // 0.000123456 would return as 0.000123.
                if (places > 6)
                    continue;
                const double typed = TextToValue(shown.toStdString(), ",");
                // Texts are compared, not bytes, because one value has several encodings: 5 may
                // arrive as 00 00 00 05 but goes out as 05 50 00 00.
                QCOMPARE(QString::fromStdString(ValueToText(BcdToFloat(FloatToBcd(typed)), ",")),
                         expected);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestBcdValue)
#include "tst_bcd_value.moc"
