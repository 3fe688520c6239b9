// The line session driven as a program without a window drives it: calls in, signals out. Against
// olvenor-sim over a pseudo-terminal for what a detector does (bounded waits), and against a line
// the test plays itself where the bytes must be exact.

#include "core/port/com_port.h"
#include "core/port/port_tap.h"
#include "core/port/receive_only_transport.h"
#include "core/session/bus_scan.h"
#include "core/session/line_session.h"
#include "core/session/request_inputs.h"
#include "core/session/transactions.h"
#include "core/timing/line_clock.h"
#include "engine/commands.h"

#include "testing/descriptor_modes.h"
#include "testing/pseudo_terminal.h"
#include "testing/session_access.h"
#include "testing/simulator_process.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <csignal>
#include <memory>
#include <optional>

#include <fcntl.h>

using namespace olvenor;
using namespace olvenor::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kReplyWaitMs = 5000;

// The fields a request reads, as a program without a window holds them.
struct Fields : RequestInputs {
    std::string address = "1";
    std::array<std::string, 4> values{"0", "42,8", "7", "11"};
    std::string AddressText() const override { return address; }
    std::string ValueText(ValueField field) const override
    {
        return values.at(static_cast<std::size_t>(field));
    }
    std::string DecimalSeparator() const override { return ","; }
};

// Every byte the port tells its tap.
struct TapRecorder : PortTap {
    QByteArray written;
    QByteArray read;
    void Written(std::span<const std::uint8_t> bytes) override
    {
        written.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    void Read(std::span<const std::uint8_t> bytes) override
    {
        read.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
};

PortMap MapOf(const QString& device)
{
    PortMap map;
    map.SetDevice(QStringLiteral("COM1"), device, nullptr);
    return map;
}

// The session on a device, and everything it said.
struct Rig {
    explicit Rig(const QString& device) : session(MapOf(device))
    {
        session.SetInputs(&fields);
        QObject::connect(&session, &LineSession::LogLine, &session,
                         [this](const QString& line, quint8 address) {
                             log << line;
                             logAddresses << address;
                         });
        QObject::connect(&session, &LineSession::ConcentrationShown, &session,
                         [this](const QString& caption) { concentrations << caption; });
        QObject::connect(&session, &LineSession::StatusShown, &session,
                         [this](const QString& caption, StatusColour) { statuses << caption; });
        QObject::connect(&session, &LineSession::ChecksumShown, &session,
                         [this](const QString& caption) { checksums << caption; });
        QObject::connect(&session, &LineSession::ExchangeEnded, &session,
                         [this](const ExchangeReport& report) { reports << report; });
        QObject::connect(&session, &LineSession::Failed, &session,
                         [this](const QString& message) { failures << message; });
        QObject::connect(&session, &LineSession::PortStateChanged, &session,
                         [this](PortState state) { states << state; });
    }
    // "Com" with OK, polling as given, "Установить связь".
    bool Start(bool polling)
    {
        return session.OpenPort() && session.SetPolling(polling) && session.ConnectPressed();
    }
    const LinkState& State() { return SessionAccess::State(session); }

    Fields fields;
    LineSession session;
    QStringList log;
    QList<quint8> logAddresses;
    QStringList concentrations;
    QStringList statuses;
    QStringList checksums;
    QList<ExchangeReport> reports;
    QStringList failures;
    QList<PortState> states;
};

} // namespace

class LineSessionTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SimulatorProcess> sim_;

    bool StartSim(const QStringList& arguments)
    {
        sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
        return sim_->Start(arguments);
    }

private slots:
    // The tick, the data request, its reply shown and logged for the detector asked, the status
    // after the hold: one cycle, as the window sees it, from the session alone.
    void pollCycle()
    {
        QVERIFY(StartSim({"--concentration", "2,5"}));
        Rig rig(sim_->Port());
        QVERIFY(rig.Start(true));
        QCOMPARE(rig.states, QList<PortState>{PortState::Open});
        QVERIFY(rig.session.TicksRunning());
        QTRY_VERIFY_WITH_TIMEOUT(rig.reports.size() >= 2, kReplyWaitMs);
        QCOMPARE(rig.reports[0].command, Command::DataPoll);
        QCOMPARE(rig.reports[0].result, ExchangeReport::Result::Replied);
        QCOMPARE(rig.reports[1].command, Command::Status);
        QCOMPARE(rig.reports[1].result, ExchangeReport::Result::Replied);
        QCOMPARE(rig.concentrations.value(0), QStringLiteral("C   2,5  %НКПР"));
        QCOMPARE(rig.statuses.value(0), QStringLiteral("Статус  - НОРМА"));
        QCOMPARE(rig.log.value(0), QStringLiteral("Запрос данных - ок"));
        QCOMPARE(rig.logAddresses.value(0), quint8{1});
        QVERIFY(rig.failures.isEmpty());

        // The address a log line names is the request's, not the field's by the time it comes.
        rig.fields.address = "7";
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.size() >= 2, 3 * kReplyWaitMs);
        QCOMPARE(rig.log.value(1), QStringLiteral("Запрос данных - нет ответа"));
        QCOMPARE(rig.logAddresses.value(1), quint8{7});
    }

    void command_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("value"); // typed into the command's field
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("failure");

        QTest::newRow("checksum") << int(Command::Checksum) << QString()
                                  << "Запрос конт. суммы - ок " << QString();
        QTest::newRow("threshold written") << int(Command::WriteThreshold1) << "8"
                                           << "Установка ПОРОГ1 - ок" << QString();
        // The value is read as the request is built, on a tick: its failure comes as a signal,
        // the engine is free again and nothing is sent.
        QTest::newRow("threshold not a number")
            << int(Command::WriteThreshold1) << "abc" << QString()
            << "'abc' is not a valid floating point value\nВ поле ПОРОГ1 «abc» — не число: введите "
               "его с десятичным разделителем «,», например 12,5.";
    }
    void command()
    {
        QFETCH(int, command);
        QFETCH(QString, value);
        QFETCH(QString, logged);
        QFETCH(QString, failure);

        QVERIFY(StartSim({"--checksum", "12 AB 00 FF"}));
        Rig rig(sim_->Port());
        rig.fields.values[2] = value.toStdString();
        QVERIFY(rig.Start(false));
        QVERIFY(rig.session.Request(static_cast<Command>(command)));
        if (!failure.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.failures, QStringList{failure}, kReplyWaitMs);
            QVERIFY(!rig.State().requestOutstanding);
            QTest::qWait(50);
            QVERIFY(!sim_->ReceivedFrameStartingWith(QStringLiteral("01 10")));
            QVERIFY(rig.log.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.log, QStringList{logged}, kReplyWaitMs);
        QCOMPARE(rig.reports.size(), 1);
        QCOMPARE(int(rig.reports[0].command), command);
        if (command == int(Command::Checksum))
            QCOMPARE(rig.checksums, QStringList{"ВЕР.ПО 1.1  12AB00FF"});
        else
            QCOMPARE(rig.reports[0].valueSent, std::optional<double>(8.0));
        QVERIFY(rig.failures.isEmpty());
    }

    // A scan on a lease while polling: granted between exchanges, the engine stands still while
    // it is held, and after the lease's quiet it goes on where it stood.
    void scanOnALease()
    {
        QVERIFY(StartSim({"--bus", "1,5,9", "--concentration", "5"}));
        Rig rig(sim_->Port());
        QVERIFY(rig.Start(true));
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(QStringLiteral("Запрос данных - ок")),
                                 kReplyWaitMs);
        QVERIFY(rig.session.Request(Command::Checksum)); // waits for the lease's end or is served

        std::unique_ptr<LineLease> lease = rig.session.RequestLease(LineLease::Kind::Exchange);
        QSignalSpy granted(lease.get(), &LineLease::Granted);
        QVERIFY(!lease->Held()); // granted from the event loop, never within the call
        QTRY_COMPARE_WITH_TIMEOUT(granted.size(), 1, kReplyWaitMs);
        QVERIFY(lease->Held());
        QVERIFY(rig.session.Leased());
        QVERIFY(!rig.session.TicksRunning());
        QVERIFY(!rig.State().requestOutstanding);
        const LinkState atGrant = rig.State();
        const qsizetype logged = rig.log.size();

        BusScan scan(*lease->Transactions());
        QSignalSpy found(&scan, &BusScan::Found);
        QSignalSpy finished(&scan, &BusScan::Finished);
        QVERIFY(scan.Start(2, 9, 60ms));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10 * kReplyWaitMs);
        QCOMPARE(finished[0][0].value<ScanEnd>(), ScanEnd::Completed);
        QList<int> addresses;
        for (const QList<QVariant>& report : found)
            if (!addresses.contains(report[0].value<ScanFinding>().address))
                addresses << report[0].value<ScanFinding>().address;
        QCOMPARE(addresses, (QList<int>{5, 9}));
        QVERIFY(rig.State() == atGrant);
        QCOMPARE(rig.log.size(), logged);

        // As the engine gets the line back, before its next tick.
        std::optional<LinkState> givenBack;
        connect(&rig.session, &LineSession::LeaseChanged, this, [&](bool leased) {
            if (!leased)
                givenBack = rig.State();
        });
        lease->End();
        QVERIFY(rig.session.LeaseQuiet());
        QVERIFY(rig.session.Leased());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.session.Leased(), kReplyWaitMs);
        QVERIFY(rig.session.TicksRunning());
        QVERIFY(givenBack && *givenBack == atGrant);
        // The poll goes on, and the command asked for before the lease goes out.
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.mid(logged).contains(QStringLiteral("Запрос данных - ок")),
                                 kReplyWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(QStringLiteral("Запрос конт. суммы - ок ")),
                                 kReplyWaitMs);
        QVERIFY(rig.failures.isEmpty());
    }

    // Detector 5 answers after its request on the lease was given up; the engine, polling
    // detector 1 after the lease, must not take that reply for its own.
    void lateReplyAcrossALease()
    {
        QVERIFY(StartSim({"--bus", "1,5", "--concentration", "1=3", "--concentration", "5=77",
                          "--delay", "200"}));
        Rig rig(sim_->Port());
        QVERIFY(rig.Start(true));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.concentrations.isEmpty(), kReplyWaitMs);
        std::unique_ptr<LineLease> lease = rig.session.RequestLease(LineLease::Kind::Exchange);
        QTRY_VERIFY_WITH_TIMEOUT(lease->Held(), kReplyWaitMs);
        QSignalSpy answered(lease->Transactions(), &PortTransactions::Finished);
        QVERIFY(lease->Transactions()->Send(RowOf(Command::DataPoll).request, 5, nullptr, 20ms));
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, kReplyWaitMs);
        QCOMPARE(answered[0][0].value<TransactionResult>().outcome,
                 TransactionResult::Outcome::TimedOut);
        lease->End();
        QVERIFY(rig.session.LeaseQuiet());
        // The late reply comes within the quiet; a later send on the ended lease writes nothing.
        QVERIFY(sim_->WaitForLog(QStringLiteral("-> 05 03 04 "), 1, kReplyWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.session.Leased(), kReplyWaitMs);
        const qsizetype shown = rig.concentrations.size();
        QTRY_VERIFY_WITH_TIMEOUT(rig.concentrations.size() >= shown + 2, 3 * kReplyWaitMs);
        for (const QString& caption : rig.concentrations)
            QCOMPARE(caption, QStringLiteral("C   3  %НКПР"));
        for (const ExchangeReport& report : rig.reports)
            QCOMPARE(report.address, std::uint8_t{1});
    }

    // Lost under the session: reported once, the state says so, commands wait; opened again on
    // the same name, the exchange goes on with the command asked for meanwhile.
    void portLostAndOpenedAgain()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString link = folder.filePath(QStringLiteral("olvenor-port"));
        QVERIFY(StartSim({"--link", link, "--concentration", "5"}));
        Rig rig(link);
        QVERIFY(rig.Start(true));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.concentrations.isEmpty(), kReplyWaitMs);
        QVERIFY(sim_->Stop(SIGKILL));
        QTRY_COMPARE_WITH_TIMEOUT(rig.failures.size(), 1, kReplyWaitMs);
        QVERIFY2(rig.failures[0].contains(QStringLiteral("COM1")), qPrintable(rig.failures[0]));
        QCOMPARE(rig.session.State(), PortState::Lost);
        QCOMPARE(rig.states.last(), PortState::Lost);
        QVERIFY(rig.session.Request(Command::Checksum));
        QTest::qWait(1500); // polling goes on against the closed port without a storm
        QCOMPARE(rig.failures.size(), 1);
        QVERIFY(rig.State().pending.Contains(Command::Checksum));

        QVERIFY(StartSim({"--link", link, "--concentration", "8", "--checksum", "12 AB 00 FF"}));
        QVERIFY(rig.session.OpenPort());
        QCOMPARE(rig.session.State(), PortState::Open);
        QTRY_VERIFY_WITH_TIMEOUT(rig.concentrations.contains(QStringLiteral("C   8  %НКПР")),
                                 kReplyWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.checksums, QStringList{"ВЕР.ПО 1.1  12AB00FF"}, kReplyWaitMs);
        QCOMPARE(rig.failures.size(), 1);
    }

    // Listening: the open port is opened again read-only while the lease is held, and nothing
    // the operator asks for reaches the line: commands and "Установить связь" are refused and
    // not kept, the port's settings stay, an exchange lease is refused, the tap hears nothing
    // (the bytes are the listener's, each read with the line's clock). At the end the port is
    // read-write again and the engine goes on where it stood.
    void listeningLease()
    {
        PseudoTerminal line{PseudoTerminal::Options{.serveEventsWhileReading = true}};
        QVERIFY(line.Valid());
        Rig rig(line.Path());
        TapRecorder tap;
        rig.session.SetTap(&tap);
        QSignalSpy withheld(&rig.session, &LineSession::WithheldWhileListening);
        QSignalSpy listening(&rig.session, &LineSession::ListeningChanged);
        QVERIFY(rig.Start(false));
        std::unique_ptr<LineLease> lease = rig.session.RequestLease(LineLease::Kind::Listen);
        QCOMPARE(lease->Transactions(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(lease->Held(), kReplyWaitMs);
        QVERIFY(rig.session.Listening());
        QCOMPARE(listening.size(), 1);
        QCOMPARE(listening[0][0].toBool(), true);
        QCOMPARE(olvenor::testing::HeldMode(0, line.Path()), O_RDONLY);
        QCOMPARE(rig.session.State(), PortState::Open);
        QList<std::pair<QByteArray, qint64>> heard;
        connect(lease.get(), &LineLease::BytesReceived, this,
                [&heard](const QByteArray& bytes, qint64 at) {
                    heard.append({bytes, at});
                });

        QVERIFY(!rig.session.Request(Command::Checksum));
        QVERIFY(!rig.session.CommandsPending());
        QVERIFY(!rig.session.ConnectPressed());
        bool changed = false;
        QVERIFY(!rig.session.ChangePortSettings([&changed](ComPort&) { changed = true; }));
        QVERIFY(!changed);
        // The poll box is taken (its poll would wait), said so when it is turned on.
        QVERIFY(rig.session.SetPolling(true));
        QVERIFY(rig.session.SetPolling(false));
        QCOMPARE(withheld.size(), 4);
        QCOMPARE(withheld[0][0].toString(),
                 QStringLiteral("Идёт прослушивание линии: команда «запрос контрольной суммы» "
                                "не отправлена, порт открыт только на приём."));
        std::unique_ptr<LineLease> scan = rig.session.RequestLease(LineLease::Kind::Exchange);
        QSignalSpy refused(scan.get(), &LineLease::Refused);
        QSignalSpy scanGranted(scan.get(), &LineLease::Granted);
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, kReplyWaitMs);
        QCOMPARE(refused[0][0].toString(), LineLease::ListeningRefusal());
        QCOMPARE(scan->LeaseState(), LineLease::State::Ended);

        const QByteArray traffic = QByteArray::fromHex("0103040000000FFB");
        const std::int64_t before = LineClockMicroseconds();
        QVERIFY(line.Write(traffic));
        QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty(), kReplyWaitMs);
        QByteArray bytes;
        for (const auto& [piece, at] : heard) {
            bytes += piece;
            QVERIFY(at >= before && at <= LineClockMicroseconds());
        }
        QCOMPARE(bytes, traffic);
        QCOMPARE(line.Read(1, 200), QByteArray()); // nothing went out
        QCOMPARE(tap.read, QByteArray());
        QVERIFY(rig.log.isEmpty());
        QCOMPARE(rig.session.Port().WritesRefused(), std::int64_t{0});

        // Nothing sent on it: the line goes back at once, read-write; what was refused stays
        // unsent, and the engine asks what it is asked from now on.
        lease->End();
        QVERIFY(!rig.session.Leased());
        QVERIFY(!rig.session.Listening());
        QCOMPARE(listening.size(), 2);
        QCOMPARE(listening[1][0].toBool(), false);
        QCOMPARE(olvenor::testing::HeldMode(0, line.Path()), O_RDWR);
        QCOMPARE(line.Read(1, 300), QByteArray());
        QVERIFY(scanGranted.isEmpty());
        QVERIFY(rig.session.Request(Command::Checksum));
        QCOMPARE(line.Read(8, kReplyWaitMs).toHex(' ').toUpper(),
                 QByteArray("01 03 00 35 00 02 D4 05"));
        QTRY_COMPARE_WITH_TIMEOUT(tap.written.toHex(' ').toUpper(),
                                  QByteArray("01 03 00 35 00 02 D4 05"), kReplyWaitMs);
    }

    // A port closed when listening begins is opened for it, read-only, and closed at its end.
    void listeningOpensAClosedPort()
    {
        PseudoTerminal line;
        QVERIFY(line.Valid());
        Rig rig(line.Path());
        std::unique_ptr<LineLease> lease = rig.session.RequestLease(LineLease::Kind::Listen);
        QTRY_VERIFY_WITH_TIMEOUT(lease->Held(), kReplyWaitMs);
        QVERIFY(rig.session.Port().PortOpen());
        QCOMPARE(olvenor::testing::HeldMode(0, line.Path()), O_RDONLY);
        lease->End();
        QVERIFY(!rig.session.Port().PortOpen());
        QCOMPARE(rig.session.State(), PortState::Closed);
        QCOMPARE(olvenor::testing::HeldMode(0, line.Path()), olvenor::testing::kNotHeld);
    }

    void listeningRefused_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("why");
        QTest::newRow("a serial server")
            << "tcp://127.0.0.1:1" << false << ReceiveOnlyTransport::ServerRefusal();
        QTest::newRow("no such device") << "/dev/olvenor-no-such-port" << false
                                        << "Unable to open com port (win error code: 2)";
    }

    // A line that cannot be listened to refuses the lease and gives the engine the line back
    // as it was.
    void listeningRefused()
    {
        QFETCH(QString, device);
        QFETCH(QString, why);
        Rig rig(device);
        std::unique_ptr<LineLease> lease = rig.session.RequestLease(LineLease::Kind::Listen);
        QSignalSpy refused(lease.get(), &LineLease::Refused);
        QSignalSpy ended(lease.get(), &LineLease::Ended);
        QSignalSpy granted(lease.get(), &LineLease::Granted);
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, kReplyWaitMs);
        QCOMPARE(refused[0][0].toString(), why);
        QCOMPARE(ended.size(), 1);
        QVERIFY(granted.isEmpty());
        QVERIFY(!rig.session.Leased());
        QVERIFY(!rig.session.Listening());
        QVERIFY(!rig.session.Port().ReceiveOnly());
        QVERIFY(!rig.session.Port().PortOpen());
    }

    // An exchange lease waiting behind the listening one is refused when listening begins, not
    // kept for its end; a listening lease asked during a scan waits for it.
    void exchangeWaitingForListeningIsRefused()
    {
        PseudoTerminal line;
        QVERIFY(line.Valid());
        Rig rig(line.Path());
        QVERIFY(rig.session.OpenPort());
        std::unique_ptr<LineLease> scan = rig.session.RequestLease(LineLease::Kind::Exchange);
        QTRY_VERIFY_WITH_TIMEOUT(scan->Held(), kReplyWaitMs);
        std::unique_ptr<LineLease> listen = rig.session.RequestLease(LineLease::Kind::Listen);
        std::unique_ptr<LineLease> next = rig.session.RequestLease(LineLease::Kind::Exchange);
        QSignalSpy refused(next.get(), &LineLease::Refused);
        QTest::qWait(50);
        QCOMPARE(listen->LeaseState(), LineLease::State::Waiting);
        QVERIFY(refused.isEmpty());
        scan->End();
        QTRY_VERIFY_WITH_TIMEOUT(listen->Held(), kReplyWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, kReplyWaitMs);
        QCOMPARE(next->LeaseState(), LineLease::State::Ended);
        listen->End();
        QVERIFY(!rig.session.Leased());
        QCOMPARE(olvenor::testing::HeldMode(0, line.Path()), O_RDWR);
    }
};

QTEST_GUILESS_MAIN(LineSessionTest)
#include "tst_line_session.moc"
