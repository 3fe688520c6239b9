// The round poller on a lease of the line session: beside the window's poll against olvenor-sim
// (a bus of detectors), and on a line the test plays itself where a late reply's moment matters.

#include "core/port/com_port.h"
#include "core/session/line_lease.h"
#include "core/session/line_session.h"
#include "core/session/request_inputs.h"
#include "core/session/round_poller.h"
#include "engine/commands.h"
#include "protocol/bcd_value.h"

#include "testing/byte_array.h"
#include "testing/pseudo_terminal.h"
#include "testing/simulator_process.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace olvenor;
using namespace olvenor::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 5000;

struct Fields : RequestInputs {
    std::string AddressText() const override { return "1"; }
    std::string ValueText(ValueField) const override { return "0"; }
    std::string DecimalSeparator() const override { return ","; }
};

PortMap MapOf(const QString& device)
{
    PortMap map;
    map.SetDevice(QStringLiteral("COM1"), device, nullptr);
    return map;
}

QByteArray DataRequest(int address)
{
    return WithCrc(
        QByteArray::fromHex(QByteArray::number(address, 16).rightJustified(2, '0') + "0300000002"));
}

QByteArray StatusRequest(int address)
{
    return WithCrc(
        QByteArray::fromHex(QByteArray::number(address, 16).rightJustified(2, '0') + "0300230001"));
}

QByteArray DataReply(int address, double concentration)
{
    const BcdValue value = FloatToBcd(concentration);
    QByteArray frame;
    frame.append(char(address)).append('\x03').append('\x04');
    for (std::uint8_t byte : value.bytes)
        frame.append(char(byte));
    return WithCrc(frame);
}

QByteArray StatusReply(int address, int statusByte)
{
    QByteArray frame;
    frame.append(char(address)).append('\x03').append('\x02').append('\0').append(char(statusByte));
    return WithCrc(frame);
}

// What a poller said.
struct Heard {
    explicit Heard(RoundPoller& poller)
    {
        QObject::connect(&poller, &RoundPoller::ReadingTaken, &poller,
                         [this](const DetectorReading& reading) { readings << reading; });
        QObject::connect(
            &poller, &RoundPoller::ExchangeEnded, &poller,
            [this](std::int32_t address, Command command, RoundExchange outcome, const QString&) {
                exchanges << Exchange{address, command, outcome};
            });
        QObject::connect(&poller, &RoundPoller::DetectorFailed, &poller,
                         [this](std::int32_t address, Command, RoundExchange, const QString&) {
                             failed << address;
                         });
        QObject::connect(&poller, &RoundPoller::RoundEnded, &poller,
                         [this](int rounds) { roundsEnded << rounds; });
        QObject::connect(&poller, &RoundPoller::Ended, &poller, [this] { ++ended; });
    }
    struct Exchange {
        std::int32_t address;
        Command command;
        RoundExchange outcome;
    };
    QList<DetectorReading> readings;
    QList<Exchange> exchanges;
    QList<std::int32_t> failed;
    QList<int> roundsEnded;
    int ended = 0;
};

} // namespace

class RoundPollerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SimulatorProcess> sim_;

    bool StartSim(const QStringList& arguments)
    {
        sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
        return sim_->Start(arguments);
    }

private slots:
    // The window polls detector 1; a poller of two rounds over the bus takes the line between
    // the engine's exchanges, asks each detector its data then its status in the plan's order,
    // and gives the line back: the engine goes on, having sent nothing meanwhile.
    void roundsOnALeaseBesideTheWindowsPoll()
    {
        QVERIFY(StartSim({"--bus", "1,5,9", "--concentration", "1=3", "--concentration", "5=12,5",
                          "--concentration", "9=0"}));
        const Fields fields;
        LineSession session(MapOf(sim_->Port()));
        session.SetInputs(&fields);
        QList<ExchangeReport> engineReports;
        connect(&session, &LineSession::ExchangeEnded, this,
                [&](const ExchangeReport& report) { engineReports << report; });
        QVERIFY(session.OpenPort() && session.SetPolling(true) && session.ConnectPressed());
        QTRY_VERIFY_WITH_TIMEOUT(!engineReports.isEmpty(), kWaitMs);

        RoundPoller poller(session, {.addresses = {5, 9, 1}, .replyTimeout = 300ms, .rounds = 2});
        Heard heard(poller);
        qsizetype reportsAtGrant = -1;
        qsizetype framesAtGrant = -1;
        connect(&session, &LineSession::LeaseChanged, this, [&](bool leased) {
            if (leased) {
                reportsAtGrant = engineReports.size();
                framesAtGrant = sim_->Received().size();
            }
        });
        poller.Start();
        QVERIFY(poller.Running());
        QTRY_COMPARE_WITH_TIMEOUT(heard.ended, 1, 3 * kWaitMs);
        QVERIFY(!poller.Running());
        QCOMPARE(heard.roundsEnded, (QList<int>{1, 2}));
        QCOMPARE(engineReports.size(), reportsAtGrant); // the engine stood still

        QCOMPARE(heard.readings.size(), 6);
        const QList<int> order{5, 9, 1, 5, 9, 1};
        const QList<double> values{12.5, 0, 3, 12.5, 0, 3};
        for (qsizetype i = 0; i < heard.readings.size(); ++i) {
            QCOMPARE(heard.readings[i].address, order[i]);
            QCOMPARE(heard.readings[i].concentration, values[i]);
        }
        QCOMPARE(heard.readings[0].status.kind, StatusKind::Threshold2Exceeded); // 12,5 over 11
        QCOMPARE(heard.readings[1].status.kind, StatusKind::Normal);
        QVERIFY(heard.failed.isEmpty());
        QStringList expected;
        for (int address : order)
            expected << HexText(DataRequest(address)) << HexText(StatusRequest(address));
        QCOMPARE(sim_->Received().mid(framesAtGrant, expected.size()), expected);

        // The engine gets the line back after the lease's quiet, and polls on.
        QVERIFY(session.LeaseQuiet());
        QTRY_VERIFY_WITH_TIMEOUT(!session.Leased(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(engineReports.size() > reportsAtGrant, kWaitMs);
        QCOMPARE(engineReports.last().address, std::uint8_t{1});
    }

    // Asked to finish, the poller ends the lease between detectors only: a detector whose data
    // has come is asked its status first, and the next detector is never asked.
    void finishesBetweenDetectors_data()
    {
        QTest::addColumn<bool>("afterData"); // asked as 5's data came, or as 9's turn began
        QTest::newRow("as a detector's data comes") << true;
        QTest::newRow("as the next detector's turn begins") << false;
    }
    void finishesBetweenDetectors()
    {
        QFETCH(bool, afterData);
        QVERIFY(StartSim({"--bus", "5,9", "--concentration", "4"}));
        LineSession session(MapOf(sim_->Port()));
        QVERIFY(session.OpenPort());
        RoundPoller poller(session, {.addresses = {5, 9}, .replyTimeout = 300ms});
        Heard heard(poller);
        if (afterData)
            connect(&poller, &RoundPoller::ExchangeEnded, this,
                    [&](std::int32_t, Command command, RoundExchange, const QString&) {
                        if (command == Command::DataPoll)
                            poller.FinishAfterDetector();
                    });
        else
            connect(&poller, &RoundPoller::Asking, this, [&](std::int32_t address) {
                if (address == 9)
                    poller.FinishAfterDetector();
            });
        poller.Start();
        QTRY_COMPARE_WITH_TIMEOUT(heard.ended, 1, kWaitMs);
        QCOMPARE(heard.readings.size(), 1);
        QCOMPARE(heard.readings[0].address, 5);
        QTest::qWait(50);
        QVERIFY(!sim_->ReceivedFrameStartingWith(QStringLiteral("09 03")));
        QVERIFY(session.LeaseQuiet());
    }

    // A reply that comes after its request timed out. Within the wait that follows a time-out
    // nothing is sent, so the late reply is dropped by the next request rather than taken as its
    // answer: the next detector's, or the same detector's next data request, which reads alike.
    void lateReplyIsNotTakenForTheNextRequest_data()
    {
        QTest::addColumn<QList<int>>("addresses");
        QTest::addColumn<int>("nextAddress");
        QTest::newRow("the same detector's next data request") << QList<int>{1} << 1;
        QTest::newRow("the next detector's") << QList<int>{1, 2} << 2;
    }
    void lateReplyIsNotTakenForTheNextRequest()
    {
        QFETCH(QList<int>, addresses);
        QFETCH(int, nextAddress);
        PseudoTerminal line{PseudoTerminal::Options{.serveEventsWhileReading = true}};
        QVERIFY(line.Valid());
        LineSession session(MapOf(line.Path()));
        QVERIFY(session.OpenPort());
        RoundPoller poller(
            session, {.addresses = {addresses.begin(), addresses.end()}, .replyTimeout = 300ms});
        Heard heard(poller);
        poller.Start();

        QCOMPARE(line.Read(8, kWaitMs), DataRequest(1));
        QTRY_COMPARE_WITH_TIMEOUT(heard.exchanges.size(), 1, kWaitMs);
        QCOMPARE(heard.exchanges[0].outcome, RoundExchange::TimedOut);
        // Nothing goes out at once (a poller that did not wait would send within milliseconds),
        // and the late reply comes meanwhile.
        QCOMPARE(line.Read(1, 100), QByteArray());
        QVERIFY(line.Write(DataReply(1, 66)));

        QCOMPARE(line.Read(8, kWaitMs), DataRequest(nextAddress));
        QVERIFY(line.Write(DataReply(nextAddress, 7)));
        QCOMPARE(line.Read(8, kWaitMs), StatusRequest(nextAddress));
        QVERIFY(line.Write(StatusReply(nextAddress, 0)));
        QTRY_COMPARE_WITH_TIMEOUT(heard.readings.size(), 1, kWaitMs);
        QCOMPARE(heard.readings[0].address, nextAddress);
        QCOMPARE(heard.readings[0].concentration, 7.0);
        for (qsizetype i = 1; i < heard.exchanges.size(); ++i)
            QCOMPARE(heard.exchanges[i].outcome, RoundExchange::Good);
    }

    // The port lost under a held lease: the request on the line fails once, nothing is sent to a
    // closed port meanwhile, and once the session has the port again a new round starts.
    void portLostPausesTheRoundsUntilItIsBack()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString link = folder.filePath(QStringLiteral("line"));
        QVERIFY(StartSim({"--link", link, "--bus", "3,4", "--concentration", "5"}));
        LineSession session(MapOf(link));
        QSignalSpy failures(&session, &LineSession::Failed);
        QVERIFY(session.OpenPort());
        RoundPoller poller(session, {.addresses = {3, 4}, .replyTimeout = 300ms});
        Heard heard(poller);
        poller.Start();
        QTRY_VERIFY_WITH_TIMEOUT(heard.readings.size() >= 3, kWaitMs);

        QVERIFY(sim_->Stop(SIGKILL));
        QTRY_COMPARE_WITH_TIMEOUT(session.State(), PortState::Lost, kWaitMs);
        QTest::qWait(1000);
        const qsizetype exchanges = heard.exchanges.size();
        int portFailures = 0;
        for (const Heard::Exchange& exchange : heard.exchanges)
            portFailures += exchange.outcome == RoundExchange::PortFailed;
        QVERIFY2(portFailures <= 1, qPrintable(QString::number(portFailures)));
        QTest::qWait(500);
        QCOMPARE(heard.exchanges.size(), exchanges);
        QVERIFY(poller.Running());
        QVERIFY(!poller.Polling());
        QCOMPARE(failures.size(), 1);

        QVERIFY(StartSim({"--link", link, "--bus", "3,4", "--concentration", "9"}));
        QVERIFY(session.OpenPort());
        QVERIFY(poller.Polling());
        QTRY_VERIFY_WITH_TIMEOUT(heard.readings.size() >= 5, kWaitMs);
        QCOMPARE(heard.readings.last().concentration, 9.0);
        // The new round starts at the first detector.
        qsizetype firstAfter = 0;
        while (heard.readings[firstAfter].concentration != 9.0)
            ++firstAfter;
        QCOMPARE(heard.readings[firstAfter].address, 3);
    }

    // Stopped with a request on the line: Ended before Stop returns, nothing reported of that
    // request even when its reply comes, and the session keeps its engine off the line.
    void stopGivesUpTheRequestOnTheLine()
    {
        PseudoTerminal line{PseudoTerminal::Options{.serveEventsWhileReading = true}};
        QVERIFY(line.Valid());
        LineSession session(MapOf(line.Path()));
        QVERIFY(session.OpenPort());
        RoundPoller poller(session, {.addresses = {6}, .replyTimeout = 300ms});
        Heard heard(poller);
        poller.Start();
        QCOMPARE(line.Read(8, kWaitMs), DataRequest(6));
        poller.Stop();
        QCOMPARE(heard.ended, 1);
        QVERIFY(!poller.Running());
        QVERIFY(session.LeaseQuiet());
        QVERIFY(line.Write(DataReply(6, 1)));
        QTest::qWait(400);
        QVERIFY(heard.exchanges.isEmpty());
        QCOMPARE(line.Read(1, 50), QByteArray());
    }
};

QTEST_GUILESS_MAIN(RoundPollerTest)
#include "tst_round_poller.moc"
