// What the engine tells an observer about each request's end: the command, where it went, how it
// ended, the value a write carried and what a good reply said.

#include "testing/engine_rig.h"

#include <QtTest>

#include <optional>
#include <variant>
#include <vector>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

// Runs the engine in a test rig with a recorder attached, brings requests to an end and compares
// the recorded reports with what was expected. The table-driven test sends a command, feeds a
// reply or lets the timer expire, and ticks once so the engine handles the outcome and reports it.
// A helper turns the decoded reply into short text that a table row can hold. Two further tests
// cover a run of time-outs and an observer that has been detached.
class ReportRecorder : public ExchangeObserver {
public:
    std::vector<ExchangeReport> reports;
    void ExchangeEnded(const ExchangeReport& report) noexcept override
    {
        // Stores a copy, so the report can be read after the callback returns. The method is
        // noexcept, so a failed allocation here would end the program.
        reports.push_back(report);
    }
};

// How the test ends the exchange, kept apart from the result the engine is expected to report for
// it.
enum class Ending { GoodReply, BadCrc, Silence, Undecodable };

// A one-line summary of what a good reply said, so a table row can name it.
QString Said(const std::optional<DecodedReply>& reply)
{
    // Silence, a bad CRC and an undecodable reply all give "-", so only the result column tells
    // them apart.
    if (!reply)
        return "-";
    // The last branch takes every alternative not named above it: a new reading type would show as
    // "acknowledged" until it gets its own branch.
    return std::visit(
        [](const auto& reading) -> QString {
            using Reading = std::decay_t<decltype(reading)>;
            // By default arg() prints six significant digits, so small binary rounding errors do
            // not reach the text and 42.8 reads "42.8".
            if constexpr (std::is_same_v<Reading, ConcentrationReading>)
                return QString("concentration %1").arg(BcdToFloat(reading.concentration));
            else if constexpr (std::is_same_v<Reading, ThresholdsReading>)
                return QString("thresholds %1 %2")
                    .arg(BcdToFloat(reading.threshold1))
                    .arg(BcdToFloat(reading.threshold2));
            else if constexpr (std::is_same_v<Reading, StatusReading>)
                return QString("status %1").arg(reading.statusByte);
            else if constexpr (std::is_same_v<Reading, ChecksumReading>)
                return QString("checksum %1").arg(reading.bytes[0]);
            else
                return "acknowledged";
        },
        *reply);
}

} // namespace

// Test columns travel through QVariant, which needs the type known to Qt's meta-type system.
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(ExchangeReport::Result)

class EngineReports : public QObject {
    Q_OBJECT
private slots:
    void oneReportPerRequest_data();
    void oneReportPerRequest();
    void countedTimeoutsAllReported();
    void noObserverNoReport();
};

void EngineReports::oneReportPerRequest_data()
{
    // Each row must stream its values in this column order and with exactly these types: the value
    // sent is written 12.0, since a plain 12 would be an int.
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("fieldText");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<ExchangeReport::Result>("result");
    QTest::addColumn<int>("addressByte");
    QTest::addColumn<double>("valueSent"); // NaN: none
    QTest::addColumn<QString>("said");

    using R = ExchangeReport::Result;
    // Zero cannot mark a missing value, because the zero correction really sends 0.
    const double none = qQNaN();
    QTest::newRow("data poll") << Command::DataPoll << "1"
                               << "" << Ending::GoodReply << R::Replied << 1 << none
                               << "concentration 42.8";
    QTest::newRow("data poll to 17")
        << Command::DataPoll << "17"
        << "" << Ending::GoodReply << R::Replied << 17 << none << "concentration 42.8";
    QTest::newRow("data poll, bad CRC") << Command::DataPoll << "1"
                                        << "" << Ending::BadCrc << R::BadReply << 1 << none << "-";
    QTest::newRow("data poll, silent") << Command::DataPoll << "1"
                                       << "" << Ending::Silence << R::NoReply << 1 << none << "-";
    QTest::newRow("data poll, undecodable")
        << Command::DataPoll << "1"
        << "" << Ending::Undecodable << R::Undecodable << 1 << none << "-";
    QTest::newRow("status, silent (not logged)")
        << Command::Status << "1"
        << "" << Ending::Silence << R::NoReply << 1 << none << "-";
    QTest::newRow("thresholds") << Command::ReadThresholds << "1"
                                << "" << Ending::GoodReply << R::Replied << 1 << none
                                << "thresholds 7 11";
    QTest::newRow("threshold 1 write")
        << Command::WriteThreshold1 << "1"
        << "7,5" << Ending::GoodReply << R::Replied << 1 << 7.5 << "acknowledged";
    QTest::newRow("threshold 2 write, silent")
        << Command::WriteThreshold2 << "1"
        << "12" << Ending::Silence << R::NoReply << 1 << 12.0 << "-";
    // 42.80004 has seven significant digits; cut to six it is 42.8000, so the report must give
    // 42.8 and not the number typed.
    QTest::newRow("span, rounded to six digits")
        << Command::SpanCorrection << "3"
        << "42,80004" << Ending::GoodReply << R::Replied << 3 << 42.8 << "acknowledged";
    QTest::newRow("zero, bad CRC") << Command::ZeroCorrection << "1"
                                   << "0" << Ending::BadCrc << R::BadReply << 1 << 0.0 << "-";
    // The address typed is the value here: 5 is reported as sent, while the request itself goes to
    // address 0.
    QTest::newRow("address assignment goes to everyone")
        << Command::AssignAddress << "5"
        << "" << Ending::GoodReply << R::Replied << 0 << 5.0 << "acknowledged";
}

void EngineReports::oneReportPerRequest()
{
    QFETCH(Command, command);
    QFETCH(QString, address);
    QFETCH(QString, fieldText);
    QFETCH(Ending, ending);
    QFETCH(ExchangeReport::Result, result);
    QFETCH(int, addressByte);
    QFETCH(double, valueSent);
    QFETCH(QString, said);

    EngineRig rig;
    ReportRecorder recorder;
    rig.engine.SetObserver(&recorder);
    rig.panel.address = address.toStdString();
    if (!fieldText.isEmpty())
        rig.setValue(command, fieldText);
    rig.send(command);
    // Sending alone must report nothing; a report belongs to the end of an exchange.
    QVERIFY(recorder.reports.empty());

    // As the detector asked answers: from its own address (any for the assignment, sent to 0).
    const auto fromDetector = [&](const QByteArray& frame) {
        if (command == Command::AssignAddress)
            return frame;
        // Drops the old address byte and the two CRC bytes, then puts the row's address in front
        // and computes a new CRC. A 9-byte reply keeps its 6 middle bytes and comes out as 9
        // again.
        return WithCrc(QByteArray(1, char(address.toInt())) + frame.mid(1, frame.size() - 3));
    };
    QByteArray reply = fromDetector(ReplyFor(command));
    switch (ending) {
    case Ending::GoodReply:
        rig.feed(reply);
        break;
    case Ending::BadCrc:
        // Flipping one CRC bit keeps the length, so the reply still completes but fails its check.
        reply[reply.size() - 1] = char(reply.back() ^ 0x01);
        rig.feed(reply);
        break;
    case Ending::Silence:
        QVERIFY(rig.expire());
        break;
    case Ending::Undecodable:
        // Address and CRC are right, so only the data can be refused: F is not a decimal digit.
        rig.feed(fromDetector(ReadReply("00 FF FF FF")));
        break;
    }
    const QStringList logBefore = rig.log();
    rig.tick();

    // Must come before front(), which is undefined on an empty vector; a failed QCOMPARE leaves
    // the test.
    QCOMPARE(recorder.reports.size(), std::size_t{1});
    const ExchangeReport& report = recorder.reports.front();
    QCOMPARE(report.command, command);
    QCOMPARE(report.result, result);
    QCOMPARE(int(report.address), addressByte);
    // Compares presence first, so a missing value fails here instead of skipping the comparison
    // below.
    QCOMPARE(report.valueSent.has_value(), !qIsNaN(valueSent));
    if (report.valueSent)
        QCOMPARE(*report.valueSent, valueSent);
    QCOMPARE(Said(report.reply), said);
    // The report adds to what the operator sees, never replaces it.
    QCOMPARE(rig.errors, ending == Ending::Undecodable ? 1 : 0);
}

// Every time-out of a counted command is reported, also those the log leaves out and the one
// that logs the link as lost, which alone says so; data and status time-outs count together.
void EngineReports::countedTimeoutsAllReported()
{
    EngineRig rig;
    ReportRecorder recorder;
    rig.engine.SetObserver(&recorder);
    const Command sent[] = {Command::DataPoll, Command::Status, Command::DataPoll, Command::Status,
                            Command::DataPoll};
    for (const Command command : sent) {
        rig.send(command);
        QVERIFY(rig.expire());
        rig.tick();
    }
    // Five time-outs give four lines: the first status one is left out, and the second, fourth in
    // the run, is logged as the link error.
    QCOMPARE(rig.log(),
             (QStringList{"Запрос данных - нет ответа", "Запрос данных - нет ответа",
                          "Запрос статуса - ошибка  связи", "Запрос данных - нет ответа"}));
    QCOMPARE(recorder.reports.size(), std::size(sent));
    for (std::size_t i = 0; i < std::size(sent); ++i) {
        QCOMPARE(recorder.reports[i].result, ExchangeReport::Result::NoReply);
        // Index 3 is that fourth time-out; the fifth must not carry the flag again.
        QCOMPARE(recorder.reports[i].linkLost, i == 3);
    }
}

void EngineReports::noObserverNoReport()
{
    EngineRig rig;
    ReportRecorder recorder;
    rig.engine.SetObserver(&recorder);
    // Attaching first shows that nullptr detaches an observer already set, not merely that none is
    // there by default.
    rig.engine.SetObserver(nullptr);
    rig.send(Command::DataPoll);
    rig.feed(kDataReply428);
    rig.tick();
    QVERIFY(recorder.reports.empty());
    // The log line proves the exchange was handled, so the empty recorder is not just the result
    // of nothing happening.
    QCOMPARE(rig.log(), QStringList{"Запрос данных - ок"});
}

// No application object is created: the tests drive time themselves through the rig's ticks and
// expiry.
QTEST_APPLESS_MAIN(EngineReports)
#include "tst_engine_reports.moc"
