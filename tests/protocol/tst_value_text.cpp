/*
 * Checks number conversion both ways with a chosen decimal separator: TextToValue for reading,
 * ValueToText for writing. Qt Test runs the function ending in _data before the slot of the same
 * name, and each row must follow the order and types of its addColumn calls. Texts and separators
 * are kept as QString in the tables and become UTF-8 std::string at the call. Failed reads pass
 * through ReadError, so malformed text and overflow are told apart by their messages.
 */
#include "protocol/value_text.h"

#include "error_text.h"
#include "exact_double.h"

#include <QTest>

#include <limits>

using namespace olvenor;

namespace {

// Runs the reading for its failure alone: the parsed value is dropped and the error text comes
// back. Both refusal tests compare that text in full, so rewording a message breaks them.
QString ReadError(const QString& text, const QString& separator)
{
    return ErrorText([&] { TextToValue(text.toStdString(), separator.toStdString()); });
}

} // namespace

class TestValueText : public QObject {
    Q_OBJECT

private slots:
    void readsNumbers_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("default sensitivity") << ","
                                             << "42,8" << 42.8;
        QTest::newRow("integer") << ","
                                 << "7" << 7.0;
        QTest::newRow("spaces around") << ","
                                       << "   7  " << 7.0;
        QTest::newRow("plus sign") << ","
                                   << "+3" << 3.0;
        QTest::newRow("leading zeros") << ","
                                       << "00012" << 12.0;
        QTest::newRow("exponent") << ","
                                  << "1e1" << 10.0;
        QTest::newRow("fraction and exponent") << ","
                                               << " -1,5E+2 " << -150.0;
        QTest::newRow("negative exponent") << ","
                                           << "2E-3" << 0.002;
        // The mantissa needs a digit or the separator, not both: "-,5" has no integer digits, "5,"
        // no fraction digits, and a bare "," has neither and reads as 0.
        QTest::newRow("minus comma five") << ","
                                          << "-,5" << -0.5;
        QTest::newRow("lone separator") << ","
                                        << "," << 0.0;
        QTest::newRow("ends in the separator") << ","
                                               << "5," << 5.0;
        QTest::newRow("fraction only") << ","
                                       << ",25" << 0.25;
        QTest::newRow("E without digits") << ","
                                          << "1E" << 1.0;
        QTest::newRow("E and sign without digits") << ","
                                                   << "1e+" << 1.0;
        QTest::newRow("separator then exponent") << ","
                                                 << ",E5" << 0.0;
        QTest::newRow("negative zero") << ","
                                       << "-0" << -0.0;
        // Surplus digits are rounded to the nearest double, not refused. In the next row the final
        // digit lies far below the spacing of doubles near 0.1, so it changes nothing.
        QTest::newRow("many digits") << ","
                                     << "123456789012345678901234567890" << 1.2345678901234568e29;
        QTest::newRow("long fraction") << ","
                                       << "0,1000000000000000000000000000000000000001" << 0.1;
        // Too small is not an error, unlike too large: 1E-400 is under the smallest positive
        // double, about 4.9E-324, and becomes zero with its sign kept. 1e-310 still exists as a
        // subnormal and must not turn into zero.
        QTest::newRow("below the smallest double") << ","
                                                   << "1E-400" << 0.0;
        QTest::newRow("negative below the smallest") << ","
                                                     << "-1E-400" << -0.0;
        QTest::newRow("subnormal") << ","
                                   << "1e-310" << 1e-310;
        // This exponent, about 1E20, does not fit in 64 bits. Zero digits give 0 whatever the
        // exponent, so its size must not be reported as an overflow.
        QTest::newRow("zero with a huge exponent") << ","
                                                   << "0E99999999999999999999" << 0.0;
        QTest::newRow("tiny with a huge exponent") << ","
                                                   << "1E-99999999999999999999" << 0.0;
        QTest::newRow("largest double")
            << ","
            << "1,7976931348623157E308" << std::numeric_limits<double>::max();
        QTest::newRow("point locale") << "."
                                      << "42.8" << 42.8;
        QTest::newRow("point locale exponent") << "."
                                               << "1.5e-6" << 1.5e-6;
        // This separator takes two bytes in UTF-8, so it has to be matched as a string, not as a
        // single char.
        QTest::newRow("two-byte separator") << "٫"
                                            << "3٫5" << 3.5;
    }

    void readsNumbers()
    {
        QFETCH(QString, separator);
        QFETCH(QString, text);
        QFETCH(double, value);
        // QCOMPARE on plain doubles is fuzzy and takes -0.0 for 0.0, so both sides go through
        // Exact first.
        QCOMPARE(Exact(TextToValue(text.toStdString(), separator.toStdString())), Exact(value));
    }

    void refusesOtherText_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << ","
                               << "";
        QTest::newRow("spaces only") << ","
                                     << "   ";
        QTest::newRow("point in a comma locale") << ","
                                                 << "42.8";
        QTest::newRow("comma in a point locale") << "."
                                                 << "42,8";
        // Spaces are accepted at the ends but not between digits, so grouped thousands fail. Tabs
        // are refused even at the ends.
        QTest::newRow("digit group") << ","
                                     << "1 000";
        QTest::newRow("letter after") << ","
                                      << "7a";
        QTest::newRow("sign only") << ","
                                   << "-";
        QTest::newRow("exponent only") << ","
                                       << "E5";
        QTest::newRow("two separators") << ","
                                        << "1,,5";
        QTest::newRow("separator twice") << ","
                                         << "1,5,";
        QTest::newRow("two signs") << ","
                                   << "--5";
        QTest::newRow("two exponent signs") << ","
                                            << "1e--5";
        QTest::newRow("fraction in the exponent") << ","
                                                  << "1e5,5";
        QTest::newRow("tab before") << ","
                                    << "\t7";
        QTest::newRow("tab after") << ","
                                   << "7\t";
        QTest::newRow("hexadecimal") << ","
                                     << "$10";
        // ValueToText writes INF and NAN for such values, yet reading refuses both words, so they
        // do not survive a round trip.
        QTest::newRow("infinity word") << ","
                                       << "INF";
        QTest::newRow("nan word") << ","
                                  << "NAN";
        QTest::newRow("Cyrillic") << ","
                                  << "семь";
    }

    void refusesOtherText()
    {
        QFETCH(QString, separator);
        QFETCH(QString, text);
        // The message quotes the input as given, outer spaces included; trimming it first would
        // fail the row of spaces.
        QCOMPARE(ReadError(text, separator),
                 QStringLiteral("'%1' is not a valid floating point value").arg(text));
    }

    void overflowIsAnError_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("1E400") << "1E400";
        QTest::newRow("-1E400") << "-1E400";
        // The largest double is about 1,7977E308, so this is past it by more than rounding can
        // absorb.
        QTest::newRow("just past the largest double") << "1,8E308";
        QTest::newRow("huge exponent") << "1E99999999999999999999";
        QTest::newRow("many digits") << QString(400, '9');
    }

    void overflowIsAnError()
    {
        QFETCH(QString, text);
        QCOMPARE(ReadError(text, ","), QStringLiteral("Floating point overflow"));
    }

    void writesNumbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        QTest::newRow("42.8") << 42.8 << ","
                              << "42,8";
        QTest::newRow("7") << 7.0 << ","
                           << "7";
        QTest::newRow("-3.25") << -3.25 << ","
                               << "-3,25";
        // Fixed notation reaches down to 0.0001; the next power of ten switches to an exponent,
        // written without a plus sign or leading zeros, as in 1E-5 and 1E15.
        QTest::newRow("0.0001 fixed") << 0.0001 << ","
                                      << "0,0001";
        QTest::newRow("0.00001 exponent") << 0.00001 << ","
                                          << "1E-5";
        QTest::newRow("0.0000015") << 0.0000015 << ","
                                   << "1,5E-6";
        QTest::newRow("negative small") << -0.0000015 << ","
                                        << "-1,5E-6";
        QTest::newRow("1E-9") << 0.000000001 << ","
                              << "1E-9";
        QTest::newRow("zero") << 0.0 << ","
                              << "0";
        // Writing drops the sign of zero although reading keeps it: "-0" reads as -0.0, which is
        // written as "0".
        QTest::newRow("negative zero") << -0.0 << ","
                                       << "0";
        // Output carries at most 15 significant digits. The sum is 0.30000000000000004 as a double
        // and becomes 0,3, which reads back as a different double.
        QTest::newRow("fifteen digits") << 0.1 + 0.2 << ","
                                        << "0,3";
        QTest::newRow("two thirds rounded") << 2.0 / 3 << ","
                                            << "0,666666666666667";
        QTest::newRow("large integer") << 123456789012345.0 << ","
                                       << "123456789012345";
        QTest::newRow("1E15 exponent") << 1e15 << ","
                                       << "1E15";
        // Notation is picked after rounding to 15 digits: this value has 15 integer digits but
        // rounds up to 1E15, too large for fixed form. The next row crosses the lower limit the
        // same way, from exponent to fixed.
        QTest::newRow("rounds up to 1E15") << 999999999999999.9 << ","
                                           << "1E15";
        QTest::newRow("rounds up to 0.0001") << 9.999999999999999e-05 << ","
                                             << "0,0001";
        QTest::newRow("large") << 1.5e300 << ","
                               << "1,5E300";
        QTest::newRow("smallest double") << 5e-324 << ","
                                         << "4,94065645841247E-324";
        QTest::newRow("point locale") << 42.8 << "."
                                      << "42.8";
        QTest::newRow("point locale exponent") << 0.0000015 << "."
                                               << "1.5E-6";
        QTest::newRow("two-byte separator") << 3.5 << "٫"
                                            << "3٫5";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << ","
                                  << "INF";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << ","
                                      << "NAN";
    }

    void writesNumbers()
    {
        QFETCH(double, value);
        QFETCH(QString, separator);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(ValueToText(value, separator.toStdString())), text);
    }
};

QTEST_GUILESS_MAIN(TestValueText)
#include "tst_value_text.moc"
