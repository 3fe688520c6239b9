/*
 * Checks how a typed address becomes a signed 32-bit number. ParseAddressText returns an empty
 * optional for text it refuses, and AddressFromText gives 1 in that case. One table lists texts
 * both functions must read alike, the other texts that must be refused; Qt Test runs the matching
 * test once per row.
 */
#include "protocol/address_text.h"

#include <QTest>

#include <optional>

using namespace olvenor;

class TestAddressText : public QObject {
    Q_OBJECT

private slots:
    void readsWholeNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("plain") << "5" << qint64{5};
        QTest::newRow("leading blanks") << "   17" << qint64{17};
        QTest::newRow("plus sign") << "+12" << qint64{12};
        QTest::newRow("leading zeros") << "007" << qint64{7};
        // Zero must stay 0 and not turn into the fallback 1; like 200 below, it shows that reading
        // applies no address range.
        QTest::newRow("zero, not clamped") << "0" << qint64{0};
        QTest::newRow("above the field's range") << "200" << qint64{200};
        QTest::newRow("negative") << "-5" << qint64{-5};
        QTest::newRow("dollar hex") << "$1F" << qint64{31};
        QTest::newRow("0x hex") << "0x80" << qint64{128};
        QTest::newRow("0X hex, lower-case digits") << "0Xff" << qint64{255};
        // The order is blanks, sign, prefix, digits: $10 is 16, then negated.
        QTest::newRow("signed hex") << " -$10" << qint64{-16};
        QTest::newRow("largest") << "2147483647" << qint64{2147483647};
        QTest::newRow("smallest") << "-2147483648" << qint64{-2147483648LL};
        QTest::newRow("hex largest positive") << "$7FFFFFFF" << qint64{2147483647};
        // Hexadecimal is a 32-bit pattern: the top bit makes it negative.
        QTest::newRow("hex top bit") << "$80000000" << qint64{-2147483648LL};
        QTest::newRow("hex all ones") << "$FFFFFFFF" << qint64{-1};
        // Leading zeros do not count towards the width: sixteen digits, yet the value FFFFFFFE
        // fits 32 bits and reads as -2.
        QTest::newRow("hex with zeros before eight digits") << "0x00000000FFFFFFFE" << qint64{-2};
    }

    void readsWholeNumbers()
    {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        const std::optional<std::int32_t> parsed = ParseAddressText(text.toStdString());
        // QVERIFY leaves the test on failure, so the optional is not dereferenced when empty.
        QVERIFY(parsed);
        QCOMPARE(qint64{*parsed}, expected);
        QCOMPARE(qint64{AddressFromText(text.toStdString())}, expected);
    }

    void otherTextReadsAsOne_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks only") << "   ";
        QTest::newRow("sign only") << "-";
        QTest::newRow("dollar only") << "$";
        QTest::newRow("0x only") << "0x";
        QTest::newRow("trailing blank") << "5 ";
        QTest::newRow("letter after") << "12a";
        QTest::newRow("decimal separator") << "1,5";
        QTest::newRow("decimal point") << "1.5";
        QTest::newRow("tab before") << "\t5";
        QTest::newRow("two signs") << "--5";
        QTest::newRow("sign after dollar") << "$-5";
        QTest::newRow("hex digit without prefix") << "1F";
        // One past the largest decimal is refused, although the same magnitude in hex, $80000000,
        // is accepted as a bit pattern.
        QTest::newRow("decimal beyond 32 bits") << "2147483648";
        QTest::newRow("negative beyond 32 bits") << "-2147483649";
        QTest::newRow("nine hex digits") << "$100000000";
        QTest::newRow("far too long") << "99999999999999999999999";
        QTest::newRow("letters") << "адрес";
    }

    void otherTextReadsAsOne()
    {
        QFETCH(QString, text);
        // The fallback 1 alone could not be told from a typed "1", so the refusal is checked
        // separately.
        QVERIFY(!ParseAddressText(text.toStdString()));
        QCOMPARE(AddressFromText(text.toStdString()), 1);
    }
};

QTEST_GUILESS_MAIN(TestAddressText)
#include "tst_address_text.moc"
