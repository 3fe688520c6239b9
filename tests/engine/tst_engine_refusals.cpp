// A detector that refuses a request with an exception frame: the wait ends on the tick after its
// fifth byte, the refusal is logged with the code's meaning, it is no fault of the link, and the
// observer hears of it as a refusal. Frames that only look like one are not. Exception frames
// are written out with the CRC a reference CRC-16/MODBUS outside this code gives.

#include "testing/byte_array.h"
#include "testing/engine_rig.h"

#include <QtTest>

#include <vector>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

class ReportRecorder : public ExchangeObserver {
public:
    std::vector<ExchangeReport> reports;
    void ExchangeEnded(const ExchangeReport& report) noexcept override
    {
        reports.push_back(report);
    }
};

// The engine with an observer, the request sent, a fault count part-way.
struct RefusalRig {
    EngineRig rig;
    ReportRecorder recorder;

    explicit RefusalRig(Command command, const char* address = "1")
    {
        rig.engine.SetObserver(&recorder);
        rig.panel.address = address;
        rig.send(command);
        rig.panel.polling = false;
        rig.forceState().linkFaults = 2;
    }
};

} // namespace

Q_DECLARE_METATYPE(ExchangeReport::Result)

class EngineRefusals : public QObject {
    Q_OBJECT
private slots:
    void refusalEndsTheWaitAtOnce_data();
    void refusalEndsTheWaitAtOnce();
    void framesThatAreNoRefusal_data();
    void framesThatAreNoRefusal();
    void lateRefusalIsTheTimedOutRequests();
};

void EngineRefusals::refusalEndsTheWaitAtOnce_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("faultsAfter"); // from 2

    // The data poll's refusal shows the detector answering: the silent polls in a row start
    // again, as after a reading; no other command touches the count.
    QTest::newRow("data poll") << Command::DataPoll << Hex("01 83 04 40 F3")
                               << "Запрос данных - отказ датчика: 04 (отказ устройства)" << 0;
    QTest::newRow("status") << Command::Status << Hex("01 83 02 C0 F1")
                            << "Запрос статуса - отказ датчика: 02 (нет регистра)" << 2;
    QTest::newRow("checksum") << Command::Checksum << Hex("01 83 0A C1 37")
                              << "Запрос конт. суммы - отказ датчика: 0A (шлюз: нет пути)" << 2;
    QTest::newRow("thresholds read")
        << Command::ReadThresholds << Hex("01 83 0B 00 F7")
        << "Запрос порогов - отказ датчика: 0B (шлюз: устройство не ответило)" << 2;
    QTest::newRow("threshold 1") << Command::WriteThreshold1 << Hex("01 90 03 0C 01")
                                 << "Установка ПОРОГ1 - отказ датчика: 03 (недопустимое значение)"
                                 << 2;
    QTest::newRow("threshold 2") << Command::WriteThreshold2 << Hex("01 90 06 CC 02")
                                 << "Установка ПОРОГ2 - отказ датчика: 06 (устройство занято)" << 2;
    QTest::newRow("zero") << Command::ZeroCorrection << Hex("01 90 01 8D C0")
                          << "Корректировка - отказ датчика: 01 (нет такой функции)" << 2;
    QTest::newRow("span") << Command::SpanCorrection << Hex("01 90 04 4D C3")
                          << "Корректировка - отказ датчика: 04 (отказ устройства)" << 2;
    // Sent to address 0: the detector that refuses answers from its own address.
    QTest::newRow("assignment") << Command::AssignAddress << Hex("07 90 04 AD C2")
                                << "Присвоение адреса - отказ датчика: 04 (отказ устройства)" << 2;
}

void EngineRefusals::refusalEndsTheWaitAtOnce()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, frame);
    QFETCH(QString, logged);
    QFETCH(int, faultsAfter);

    RefusalRig r(command);
    EngineRig& rig = r.rig;
    rig.feed(frame.left(4));
    rig.tick(5);
    QVERIFY(rig.log().isEmpty());
    QVERIFY(rig.state().requestOutstanding);

    rig.feed(frame.mid(4));
    QVERIFY(rig.state().replyComplete);
    QVERIFY(!rig.state().receptionArmed);
    rig.tick();
    QCOMPARE(rig.log(), QStringList{logged});
    QCOMPARE(rig.panel.logAddresses,
             std::vector<std::uint8_t>{std::uint8_t(command == Command::AssignAddress ? 0 : 1)});
    QCOMPARE(rig.errors, 0);
    QVERIFY(rig.displays().isEmpty());
    QVERIFY(!rig.timer.running);
    QCOMPARE(int(rig.state().requestOutstanding), 0);
    QCOMPARE(rig.state().linkFaults, faultsAfter);
    // Not a reading: no status asked for after it, no hold.
    QCOMPARE(int(rig.hold.begun), 0);
    QVERIFY(!rig.state().pending.Contains(Command::Status));

    QCOMPARE(r.recorder.reports.size(), std::size_t{1});
    const ExchangeReport& report = r.recorder.reports.front();
    QCOMPARE(report.command, command);
    QCOMPARE(report.result, ExchangeReport::Result::Refused);
    QCOMPARE(int(report.exceptionCode), int(std::uint8_t(frame[2])));
    QVERIFY(!report.reply);

    // Nothing is left to time out: the next request goes on the next tick.
    rig.request(Command::Checksum);
    rig.takeWire();
    rig.tick();
    QCOMPARE(rig.takeWire(), QByteArray("01 03 00 35 00 02 D4 05"));
}

void EngineRefusals::framesThatAreNoRefusal_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("endsAtFiveBytes");
    QTest::addColumn<QStringList>("logged"); // after the time-out, if it does not end the wait
    QTest::addColumn<ExchangeReport::Result>("result");
    QTest::addColumn<int>("faultsAfter");

    using R = ExchangeReport::Result;
    // Five bytes are all the frame has: a CRC that does not close them makes a bad reply.
    QTest::newRow("an exception whose CRC is wrong")
        << Command::DataPoll << "1" << Hex("01 83 04 40 F2") << true
        << QStringList{"Запрос данных - ошибка "} << R::BadReply << 2;
    QTest::newRow("a correction's exception whose CRC is wrong")
        << Command::SpanCorrection << "1" << Hex("01 90 04 4D C2") << true
        << QStringList{"Корректировка - ошибка"} << R::BadReply << 2;
    QTest::newRow("another detector's exception")
        << Command::DataPoll << "5" << Hex("01 83 04 40 F3") << true
        << QStringList{"Запрос данных - ошибка "} << R::BadReply << 2;
    QTest::newRow("another detector's exception to a write")
        << Command::WriteThreshold1 << "1" << Hex("02 90 04 BD C3") << true
        << QStringList{"Установка ПОРОГ1 - ошибка"} << R::BadReply << 2;
    // Another function's exception bit starts a reply of the request's length, never whole here.
    QTest::newRow("an exception for a write, to a read")
        << Command::DataPoll << "1" << Hex("01 90 04 4D C3") << false
        << QStringList{"Запрос данных - нет ответа"} << R::NoReply << 3;
    QTest::newRow("an exception for a read, to a write")
        << Command::ZeroCorrection << "1" << Hex("01 83 04 40 F3") << false
        << QStringList{"Корректировка - ошибка связи"} << R::NoReply << 2;
}

void EngineRefusals::framesThatAreNoRefusal()
{
    QFETCH(Command, command);
    QFETCH(QString, address);
    QFETCH(QByteArray, frame);
    QFETCH(bool, endsAtFiveBytes);
    QFETCH(QStringList, logged);
    QFETCH(ExchangeReport::Result, result);
    QFETCH(int, faultsAfter);

    RefusalRig r(command, qPrintable(address));
    EngineRig& rig = r.rig;
    rig.feed(frame);
    QCOMPARE(rig.state().replyComplete, endsAtFiveBytes);
    if (!endsAtFiveBytes)
        QVERIFY(rig.expire());
    rig.tick();
    QCOMPARE(rig.log(), logged);
    QCOMPARE(r.recorder.reports.size(), std::size_t{1});
    QCOMPARE(r.recorder.reports.front().result, result);
    QCOMPARE(rig.state().linkFaults, faultsAfter);
}

// A refusal that comes after the time-out is still the timed-out request's answer.
void EngineRefusals::lateRefusalIsTheTimedOutRequests()
{
    RefusalRig r(Command::SpanCorrection);
    EngineRig& rig = r.rig;
    rig.feed(Hex("01 90"));
    QVERIFY(rig.expire());
    rig.tick();
    rig.feed(Hex("04 4D C3"));
    rig.tick();
    QCOMPARE(rig.log(), (QStringList{"Корректировка - ошибка связи",
                                     "Корректировка - отказ датчика: 04 (отказ устройства)"}));
    QCOMPARE(r.recorder.reports.back().result, ExchangeReport::Result::Refused);
}

QTEST_APPLESS_MAIN(EngineRefusals)
#include "tst_engine_refusals.moc"
