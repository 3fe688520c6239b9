#include "core/recording/line_traffic.h"
#include "tests/record/record_files.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace olvenor;

namespace {

const QByteArray kDataRequest = QByteArray::fromHex("010300000002C40B");
const QByteArray kDataReply = QByteArray::fromHex("01030401000084FBAC");

std::span<const std::uint8_t> Bytes(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

TrafficFrame Seen(const QSignalSpy& spy, int i)
{
    return spy.at(i).at(0).value<TrafficFrame>();
}

} // namespace

class LineTrafficTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<TrafficFrame>(); }
    void exchangeBecomesFramesOnDiskAndShown();
    void tornReplyEndsAtTheSilence();
};

void LineTrafficTest::exchangeBecomesFramesOnDiskAndShown()
{
    QTemporaryDir dir;
    TrafficCapture files(dir.path());
    LineTraffic traffic(&files, ",");
    QSignalSpy seen(&traffic, &LineTraffic::FrameSeen);
    const QDateTime before = QDateTime::currentDateTime();
    for (char byte : kDataRequest) // the engine writes a byte at a time
        traffic.Written(Bytes(QByteArray(1, byte)));
    traffic.Read(Bytes(kDataReply.left(4)));
    traffic.Read(Bytes(kDataReply.mid(4)));
    QCOMPARE(seen.count(), 2);
    const TrafficFrame request = Seen(seen, 0);
    const TrafficFrame reply = Seen(seen, 1);
    QCOMPARE(request.bytes, kDataRequest);
    QCOMPARE(request.direction, FrameDirection::Sent);
    QCOMPARE(request.check, FrameCheck::Good);
    QCOMPARE(request.meaning, QStringLiteral("адрес 1: запрос данных"));
    QCOMPARE(request.command, QStringLiteral("запрос данных"));
    QCOMPARE(request.gapMicroseconds, -1);
    QVERIFY(request.time >= before.addMSecs(-1) && request.time <= QDateTime::currentDateTime());
    QCOMPARE(reply.bytes, kDataReply);
    QCOMPARE(reply.meaning, QStringLiteral("ответ: 8,4 %НКПР"));
    QVERIFY(reply.gapMicroseconds >= 0);
    QCOMPARE(test::FolderLines(files.Folder()),
             QList<QByteArray>({TrafficLine(request), TrafficLine(reply)}));
}

void LineTrafficTest::tornReplyEndsAtTheSilence()
{
    LineTraffic traffic(nullptr, ",");
    QSignalSpy seen(&traffic, &LineTraffic::FrameSeen);
    traffic.Written(Bytes(kDataRequest));
    traffic.Read(Bytes(kDataReply.left(4)));
    QCOMPARE(seen.count(), 1);
    // A real timer: the piece is let go once its reply stops coming.
    QTRY_COMPARE_WITH_TIMEOUT(seen.count(), 2, 2000);
    QCOMPARE(Seen(seen, 1).check, FrameCheck::NoFrame);
    QCOMPARE(Seen(seen, 1).meaning, QStringLiteral("обрывок ответа (4 байт из 9)"));

    traffic.Read(Bytes(QByteArray::fromHex("FF")));
    traffic.Finish(); // the port closes: nothing waits for a silence any more
    QCOMPARE(seen.count(), 3);
    QCOMPARE(Seen(seen, 2).meaning, QStringLiteral("не кадр (1 байт)"));
}

QTEST_GUILESS_MAIN(LineTrafficTest)
#include "tst_line_traffic.moc"
