// Request/reply transactions: against olvenor-sim over a pseudo-terminal for what a detector does,
// and against a line the test plays itself where the bytes and their moment must be exact.

#include "core/port/com_port.h"
#include "core/session/transactions.h"
#include "protocol/bcd_value.h"
#include "protocol/request_frame.h"

#include "testing/byte_array.h"
#include "testing/pseudo_terminal.h"
#include "testing/simulator_process.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace olvenor;
using namespace olvenor::testing;
using namespace std::chrono_literals;
using Outcome = TransactionResult::Outcome;

// Sends register requests through PortTransactions and checks the one report each accepted request
// yields: reply, exception, time-out or port failure. Session joins an emulated port to the
// transactions and queues their reports; a test calls Send, then Next, which runs the event loop
// until a report arrives. SimulatorLine adds a simulator process at the far end, while the tests
// on a bare PseudoTerminal write the answer bytes themselves. Cancelled requests must yield no
// report, and requests refused by false or by an exception must put nothing on the wire.
Q_DECLARE_METATYPE(olvenor::RequestSpec)
Q_DECLARE_METATYPE(olvenor::TransactionResult::Outcome)

namespace {

// The device path stands behind the name COM1, which is why failure texts checked below speak of
// COM1 and not of the path.
PortMap MapOf(const QString& device)
{
    PortMap map;
    map.SetDevice(QStringLiteral("COM1"), device, nullptr);
    return map;
}

// A port on the device and its transactions, every report kept with the moment it came.
struct Session {
    explicit Session(const QString& device) : port(MapOf(device))
    {
        // The lambda keeps this, so a Session must stay where it was built; SimulatorLine
        // therefore holds it by pointer. Both lists grow together: elapsedMs[i] belongs to
        // results[i].
        QObject::connect(&transactions, &PortTransactions::Finished, &transactions,
                         [this](const TransactionResult& result) {
                             results << result;
                             elapsedMs << clock.elapsed();
                         });
    }

    bool Send(const RequestSpec& request, std::int32_t address = 1,
              std::optional<double> value = std::nullopt,
              std::chrono::milliseconds timeout = 1000ms)
    {
        // Restarted before the write, so the elapsed time includes the write and cannot come out
        // shorter than a time-out counted from it. A refused Send restarts it too.
        clock.start();
        const BcdValue encoded = FloatToBcd(value.value_or(0));
        // A null pointer means "no value", which differs from a value of 0: both encode 0 above,
        // but only the second passes its address. The encoded value lives only until this call
        // returns.
        return transactions.Send(request, address, value ? &encoded : nullptr, timeout);
    }

    // The next report, waiting at most waitMs; nullopt when none came.
    std::optional<TransactionResult> Next(int waitMs = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        // Reports come through the event loop, so the wait has to run it; a plain sleep would hold
        // them back. A report already queued is returned without waiting.
        while (results.size() <= taken && waited.elapsed() < waitMs)
            QTest::qWait(5);
        if (results.size() <= taken)
            return std::nullopt;
        // Each report is handed out once, in order of arrival. A later Next therefore returns
        // nothing unless a further report came, which is how tests check for duplicates.
        return results[taken++];
    }

    // Must stay ahead of transactions, which is built on a reference to it and has to be destroyed
    // first.
    ComPort port;
    PortTransactions transactions{port};
    QList<TransactionResult> results;
    QList<qint64> elapsedMs;
    qsizetype taken = 0;
    QElapsedTimer clock;
};

struct SimulatorLine {
    // The pseudo-terminal's path is known only once the simulator runs. If the start failed,
    // session stays null, so tests check started before they dereference it.
    explicit SimulatorLine(const QStringList& arguments)
        : sim(QStringLiteral(OLVENOR_SIM_PATH)), started(sim.Start(arguments))
    {
        if (started) {
            session = std::make_unique<Session>(sim.Port());
            session->port.OpenPort();
        }
    }
    // Declaration order matters: started is initialised by starting sim, and session, declared
    // last, is destroyed while the simulator object still exists.
    SimulatorProcess sim;
    bool started;
    std::unique_ptr<Session> session;
};

QString Bytes(const TransactionResult& result)
{
    return HexText(std::span<const std::uint8_t>(result.bytes));
}

} // namespace

class TransactionsTest : public QObject {
    Q_OBJECT
private slots:
    void withTheSimulator_data();
    void withTheSimulator();
    void lateReplyIsNotTakenForTheNext();
    void cancelReportsNothing();
    void oneAtATime();
    void simulatorGoneIsAPortFailure();
    void closedPortIsAPortFailureAfterSend();
    void refusedBeforeAnythingIsWritten_data();
    void refusedBeforeAnythingIsWritten();
    void frameBoundaries_data();
    void frameBoundaries();
};

void TransactionsTest::withTheSimulator_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<RequestSpec>("request");
    QTest::addColumn<int>("address");
    QTest::addColumn<double>("value"); // for writes
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("bytes"); // "?": any, of the reply's length
    QTest::addColumn<bool>("crcIntact");
    QTest::addColumn<int>("exceptionCode");

    const auto closed = [](const char* frame) { return HexText(WithCrc(Hex(frame))); };
    // Nine bytes for two registers: address, function 03, byte count 04, four data bytes and two
    // of CRC. Four registers, as in the thresholds row, give a count of 08 and 13 bytes.
    const QString dataReply = QStringLiteral("01 03 04 06 00 00 00 FA BB");
    QTest::newRow("data poll") << QStringList{} << ReadRequest(0x00, 2) << 1 << 0.0 << 1000
                               << Outcome::Reply << dataReply << true << 0;
    QTest::newRow("another address")
        << QStringList{"--address", "3"} << ReadRequest(0x00, 2) << 3 << 0.0 << 1000
        << Outcome::Reply << "03 03 04 06 00 00 00 D9 7B" << true << 0;
    QTest::newRow("thresholds") << QStringList{} << ReadRequest(0x02, 4) << 1 << 0.0 << 1000
                                << Outcome::Reply << "01 03 08 05 70 00 00 04 11 00 00 75 1A"
                                << true << 0;
    QTest::newRow("status") << QStringList{} << ReadRequest(0x23, 1) << 1 << 0.0 << 1000
                            << Outcome::Reply << "01 03 02 00 00 B8 44" << true << 0;
    QTest::newRow("checksum") << QStringList{"--checksum", "12 AB 00 FF"} << ReadRequest(0x35, 2)
                              << 1 << 0.0 << 1000 << Outcome::Reply << "01 03 04 12 AB 00 FF CE EB"
                              << true << 0;
    // A write reply carries no data, only the start register (00 20 = 32) and the register count
    // (3), so the value written does not show in the expected bytes.
    QTest::newRow("threshold 1 written")
        << QStringList{} << SettingWrite(3) << 1 << 7.0 << 1000 << Outcome::Reply
        << "01 10 00 20 00 03 81 C2" << true << 0;
    // The request is given address 5, yet the reply opens with 00: the flag in SettingWrite sends
    // the frame to address 0, and the reply is matched against that.
    QTest::newRow("address assigned to address 0")
        << QStringList{} << SettingWrite(5, true) << 5 << 5.0 << 1000 << Outcome::Reply
        << closed("00 10 00 20 00 03") << true << 0;
    QTest::newRow("reply in parts")
        << QStringList{"--split", "3", "--split-pause", "50"} << ReadRequest(0x00, 2) << 1 << 0.0
        << 1000 << Outcome::Reply << dataReply << true << 0;
    QTest::newRow("bytes after the reply are not part of it")
        << QStringList{"--extra", "AA BB"} << ReadRequest(0x00, 2) << 1 << 0.0 << 1000
        << Outcome::Reply << dataReply << true << 0;
    // A reply of full length is a Reply even when its CRC is wrong; only crcIntact tells them
    // apart, so callers must check both.
    QTest::newRow("bad CRC") << QStringList{"--bad-crc", "1"} << ReadRequest(0x00, 2) << 1 << 0.0
                             << 1000 << Outcome::Reply << "?" << false << 0;
    // An exception frame repeats the function with the top bit set, followed by the code: 03
    // becomes 83 with code 2 here, and 10 becomes 90 with code 3 in the next row.
    QTest::newRow("no such register") << QStringList{} << ReadRequest(0x100, 1) << 1 << 0.0 << 1000
                                      << Outcome::Exception << closed("01 83 02") << true << 2;
    QTest::newRow("no such setting") << QStringList{} << SettingWrite(9) << 1 << 7.0 << 1000
                                     << Outcome::Exception << closed("01 90 03") << true << 3;
    // The caller's time-out, counted from the write; what came by then is kept.
    QTest::newRow("silent detector") << QStringList{"--silent"} << ReadRequest(0x00, 2) << 1 << 0.0
                                     << 150 << Outcome::TimedOut << "" << false << 0;
    // The first four bytes come at once and the rest only after 1000 ms, so the 400 ms time-out
    // falls within the pause.
    QTest::newRow("part of a reply by the time-out")
        << QStringList{"--split", "4", "--split-pause", "1000"} << ReadRequest(0x00, 2) << 1 << 0.0
        << 400 << Outcome::TimedOut << "01 03 04 06" << false << 0;
}

void TransactionsTest::withTheSimulator()
{
    QFETCH(QStringList, simArguments);
    QFETCH(RequestSpec, request);
    QFETCH(int, address);
    QFETCH(double, value);
    QFETCH(int, timeoutMs);
    QFETCH(Outcome, outcome);
    QFETCH(QString, bytes);
    QFETCH(bool, crcIntact);
    QFETCH(int, exceptionCode);

    SimulatorLine line(simArguments);
    QVERIFY2(line.started, qPrintable(line.sim.Failure()));
    Session& session = *line.session;
    // Read rows fill the value column with 0.0 only because each row needs all columns; it is not
    // passed on for them.
    QVERIFY(session.Send(request, address,
                         CarriesValue(request) ? std::optional(value) : std::nullopt,
                         std::chrono::milliseconds(timeoutMs)));
    QVERIFY(session.transactions.Running());
    const auto result = session.Next();
    QVERIFY2(result, qPrintable(line.sim.Log()));
    QCOMPARE(result->outcome, outcome);
    if (bytes == QLatin1String("?"))
        QCOMPARE(result->bytes.size(), ReplyLength(request));
    else
        QCOMPARE(Bytes(*result), bytes);
    // For the 150 ms row the report must come from 150 up to, but not including, 1650 ms. The
    // lower bound is strict, the upper one leaves room for a slow machine.
    if (outcome == Outcome::TimedOut)
        QVERIFY2(session.elapsedMs[0] >= timeoutMs && session.elapsedMs[0] < timeoutMs + 1500,
                 qPrintable(QString::number(session.elapsedMs[0])));
    QCOMPARE(result->crcIntact, crcIntact);
    QCOMPARE(int(result->exceptionCode), exceptionCode);
    QVERIFY(result->failure.isEmpty());
    QVERIFY(!session.transactions.Running());
    QVERIFY(!session.Next(200)); // reported once
    QVERIFY(line.sim.Log().contains(QStringLiteral(" <- ")));
}

// A reply that comes after its time-out belongs to that request; the next request must not
// take it for its own.
void TransactionsTest::lateReplyIsNotTakenForTheNext()
{
    SimulatorLine line({"--delay", "300"});
    QVERIFY2(line.started, qPrintable(line.sim.Failure()));
    Session& session = *line.session;
    QVERIFY(session.Send(ReadRequest(0x00, 2), 1, std::nullopt, 100ms));
    const auto lost = session.Next();
    QVERIFY(lost);
    QCOMPARE(lost->outcome, Outcome::TimedOut);
    // The time-out is reported at about 100 ms, the reply leaves at about 300 ms. Waiting for it
    // in the log makes sure it really is late and not still to come.
    QVERIFY(line.sim.WaitForLog(QStringLiteral(" -> 01 03 04")));
    // Runs the event loop so that the late bytes can reach the port before the next request goes
    // out.
    QTest::qWait(100);

    QVERIFY(session.Send(ReadRequest(0x23, 1), 1, std::nullopt, 2000ms));
    const auto status = session.Next();
    QVERIFY(status);
    QCOMPARE(status->outcome, Outcome::Reply);
    QCOMPARE(Bytes(*status), QStringLiteral("01 03 02 00 00 B8 44"));
}

void TransactionsTest::cancelReportsNothing()
{
    SimulatorLine line({"--silent"});
    QVERIFY2(line.started, qPrintable(line.sim.Failure()));
    Session& session = *line.session;
    QVERIFY(session.Send(ReadRequest(0x00, 2), 1, std::nullopt, 200ms));
    QTest::qWait(30);
    session.transactions.Cancel();
    QVERIFY(!session.transactions.Running());
    // Waits well past the 200 ms at which the cancelled request would have timed out.
    QVERIFY(!session.Next(400));

    // The next one may go at once, and is reported on its own.
    QVERIFY(session.Send(ReadRequest(0x23, 1), 1, std::nullopt, 100ms));
    session.transactions.Cancel();
    session.transactions.Cancel(); // nothing runs: nothing happens
    // Sent with no event loop run since the cancel, so anything left over from the cancelled
    // request would show up as a second report below.
    QVERIFY(session.Send(ReadRequest(0x23, 1), 1, std::nullopt, 100ms));
    const auto result = session.Next();
    QVERIFY(result);
    QCOMPARE(result->outcome, Outcome::TimedOut);
    QVERIFY(!session.Next(300));
}

void TransactionsTest::oneAtATime()
{
    SimulatorLine line({"--delay", "100"});
    QVERIFY2(line.started, qPrintable(line.sim.Failure()));
    Session& session = *line.session;
    QVERIFY(session.Send(ReadRequest(0x00, 2)));
    // A second Send while one is running returns false and leaves the first undisturbed; it does
    // not throw, as an invalid request does.
    QVERIFY(!session.Send(ReadRequest(0x23, 1)));
    const auto result = session.Next();
    QVERIFY(result);
    QCOMPARE(Bytes(*result), QStringLiteral("01 03 04 06 00 00 00 FA BB"));
    QVERIFY(!session.Next(300));
    // Only the first request went out.
    QCOMPARE(line.sim.Log().count(QStringLiteral(" <- ")), 1);
}

void TransactionsTest::simulatorGoneIsAPortFailure()
{
    SimulatorLine line({"--silent"});
    QVERIFY2(line.started, qPrintable(line.sim.Failure()));
    Session& session = *line.session;
    // Longer than the 5000 ms Next waits, so a time-out cannot stand in for the port failure.
    QVERIFY(session.Send(ReadRequest(0x00, 2), 1, std::nullopt, 10000ms));
    // The request must have arrived before the kill; otherwise the write might fail instead, with
    // a different text from the read failure expected below.
    QVERIFY(line.sim.WaitForLog(QStringLiteral(" <- ")));
    QVERIFY(line.sim.Stop(SIGKILL));
    const auto result = session.Next();
    QVERIFY(result);
    QCOMPARE(result->outcome, Outcome::PortFailed);
    QVERIFY2(result->failure.startsWith(QStringLiteral(
                 "ReadFile function failed (win error code: 5)\nСвязь с портом COM1")),
             qPrintable(result->failure));
    QVERIFY(session.elapsedMs[0] < 5000);
    QVERIFY(!session.port.PortOpen());
}

// Every outcome comes from the event loop, never inside Send.
void TransactionsTest::closedPortIsAPortFailureAfterSend()
{
    PseudoTerminal line;
    QVERIFY(line.Valid());
    Session session(line.Path());
    QVERIFY(session.Send(ReadRequest(0x00, 2)));
    // Send returned true although the port was never opened: the failure is already certain, but
    // it must wait for the event loop.
    QVERIFY(session.results.isEmpty());
    const auto result = session.Next();
    QVERIFY(result);
    QCOMPARE(result->outcome, Outcome::PortFailed);
    QCOMPARE(result->failure, QStringLiteral("WriteFile function failed (win error code: 9)"));
    QVERIFY(!session.transactions.Running());
}

void TransactionsTest::refusedBeforeAnythingIsWritten_data()
{
    QTest::addColumn<RequestSpec>("request");
    QTest::addColumn<bool>("withValue");
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("write without a value") << SettingWrite(3) << false << 100;
    // Setting writes span three registers from 32; this one asks for two, so it is refused even
    // though a value is given.
    QTest::newRow("write of two registers") << RequestSpec{0x10, 32, 2, 3, false} << true << 100;
    QTest::newRow("no time at all") << ReadRequest(0x00, 2) << false << 0;
    QTest::newRow("negative time") << ReadRequest(0x00, 2) << false << -5;
}

void TransactionsTest::refusedBeforeAnythingIsWritten()
{
    QFETCH(RequestSpec, request);
    QFETCH(bool, withValue);
    QFETCH(int, timeoutMs);
    PseudoTerminal line;
    QVERIFY(line.Valid());
    Session session(line.Path());
    // Opened so that a closed port cannot be the reason why nothing is written.
    session.port.OpenPort();
    const BcdValue value = FloatToBcd(7);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             session.transactions.Send(request, 1, withValue ? &value : nullptr,
                                                       std::chrono::milliseconds(timeoutMs)));
    QVERIFY(!session.transactions.Running());
    QCOMPARE(line.Read(1, 100), QByteArray());
    QVERIFY(!session.Next(100));
}

// The test plays the detector: what waits on the line before the request is dropped, and the
// second byte decides between a reply and an exception frame.
void TransactionsTest::frameBoundaries_data()
{
    QTest::addColumn<QByteArray>("before"); // on the line before the request
    QTest::addColumn<QList<QByteArray>>("answer");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<bool>("crcIntact");

    const QByteArray reply = Hex("01 03 04 06 00 00 00 FA BB");
    const QByteArray exception = WithCrc(Hex("01 83 02"));
    QTest::newRow("noise before the request is dropped")
        << Hex("AA BB CC") << QList<QByteArray>{reply} << Outcome::Reply
        << "01 03 04 06 00 00 00 FA BB" << true;
    // The cuts fall before and after the second byte, so the kind of frame has to be decided with
    // one byte in hand, then two.
    QTest::newRow("reply byte by byte")
        << QByteArray() << QList<QByteArray>{reply.left(1), reply.mid(1, 1), reply.mid(2)}
        << Outcome::Reply << "01 03 04 06 00 00 00 FA BB" << true;
    QTest::newRow("exception frame in two parts")
        << QByteArray() << QList<QByteArray>{exception.left(2), exception.mid(2)}
        << Outcome::Exception << HexText(exception) << true;
    // Five bytes of exception plus four more make nine, exactly the length of the awaited reply,
    // so counting bytes alone would take this for a Reply.
    QTest::newRow("exception frame and more")
        << QByteArray() << QList<QByteArray>{exception + Hex("01 02 03 04")} << Outcome::Exception
        << HexText(exception) << true;
    // It has an exception frame's length and function byte, but the CRC does not match, so it is
    // reported as a Reply with crcIntact false.
    QTest::newRow("garbled exception frame is a bad reply")
        << QByteArray() << QList<QByteArray>{Hex("01 83 02 00 00")} << Outcome::Reply
        << "01 83 02 00 00" << false;
    // Only 83 answers function 03 with an exception. With 90 the full nine bytes are awaited, and
    // just five come.
    QTest::newRow("other function with the exception bit is a reply's start")
        << QByteArray() << QList<QByteArray>{Hex("01 90 02 00 00")} << Outcome::TimedOut
        << "01 90 02 00 00" << false;
    QTest::newRow("torn reply: three bytes, then nothing")
        << QByteArray() << QList<QByteArray>{reply.left(3)} << Outcome::TimedOut << "01 03 04"
        << false;
}

void TransactionsTest::frameBoundaries()
{
    QFETCH(QByteArray, before);
    QFETCH(QList<QByteArray>, answer);
    QFETCH(Outcome, outcome);
    QFETCH(QString, bytes);
    QFETCH(bool, crcIntact);

    // Read as the bytes come, and with the port holding its report for whole replies: the same
    // outcome and bytes, what came short of a whole reply included.
    for (const bool whole : {false, true}) {
        // The session lives in the test's own thread, so Read has to keep events running for the
        // request to get out while it waits.
        PseudoTerminal line({.serveEventsWhileReading = true});
        QVERIFY(line.Valid());
        Session session(line.Path());
        session.transactions.SetRepliesWhole(whole);
        session.port.OpenPort();
        QVERIFY(line.Write(before));
        QTest::qWait(50); // taken in by the port, as a late reply would be

        QVERIFY(session.Send(ReadRequest(0x00, 2), 1, std::nullopt, 1500ms));
        // Reading the request first puts the answer after it on the line; bytes written earlier
        // would be dropped like the noise.
        QCOMPARE(line.Read(8, 2000), Hex("01 03 00 00 00 02 C4 0B"));
        for (const QByteArray& part : answer) {
            QVERIFY(line.Write(part));
            QTest::qWait(20);
        }
        const auto result = session.Next();
        QVERIFY2(result, whole ? "whole replies" : "as they come");
        QCOMPARE(result->outcome, outcome);
        QCOMPARE(Bytes(*result), bytes);
        QCOMPARE(result->crcIntact, crcIntact);
        // Half the 1500 ms time-out: a frame that was complete but reported only at expiry would
        // fail here.
        if (outcome != Outcome::TimedOut)
            QVERIFY2(session.elapsedMs.last() < 750, "a reply is taken once it is whole");
    }
}

// Provides the event loop that qWait and the reports rely on, without needing a display.
QTEST_GUILESS_MAIN(TransactionsTest)
#include "tst_transactions.moc"
