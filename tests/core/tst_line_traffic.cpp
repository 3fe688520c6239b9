/*
 * Drives LineTraffic with bytes written and read, or with records from a LineListener, and checks
 * the TrafficFrame values it signals through FrameSeen. Three of the tests also hand it a
 * TrafficCapture on a temporary folder and expect the lines on disk to match the signalled frames
 * in number and order. The flood tests and the listener test replace the clock, so time passes by
 * setting a variable, while the torn reply waits on a real timer. The spy is attached before the
 * first bytes go in, because frames can be signalled from inside Written, Read and Finish.
 */
#include "core/recording/line_traffic.h"
#include "tests/record/record_files.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace olvenor;

namespace {

// The request is 8 bytes and its reply 9; the tests below count on these lengths, as in a reply
// cut after 4 bytes of 9.
const QByteArray kDataRequest = QByteArray::fromHex("010300000002C40B");
const QByteArray kDataReply = QByteArray::fromHex("01030401000084FBAC");

// The span borrows the array's memory. A temporary passed in lives until the end of the full
// expression, long enough for the call it is an argument of, but the result must not be stored.
std::span<const std::uint8_t> Bytes(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

// The frame is the signal's first argument, unpacked from the QVariant the spy keeps; i has to be
// below spy.count().
TrafficFrame Seen(const QSignalSpy& spy, int i)
{
    return spy.at(i).at(0).value<TrafficFrame>();
}

} // namespace

class LineTrafficTest : public QObject {
    Q_OBJECT

private slots:
    // Registered before any spy is made, so that QSignalSpy can record the signal's argument.
    void initTestCase() { qRegisterMetaType<TrafficFrame>(); }
    void exchangeBecomesFramesOnDiskAndShown();
    void tornReplyEndsAtTheSilence();
    void floodIsCountedNotKept_data();
    void floodIsCountedNotKept();
    void floodCountEndsWithItsSecond();
    void heardFramesComeWithTheListenersMeaning();
};

namespace {

// The frames seen, a run of alike ones as one entry: "128 x приём 256" (direction, byte count),
// or what a frame without bytes says.
QStringList Listing(const QSignalSpy& spy)
{
    QStringList entries;
    QString last;
    int run = 0;
    // Ends the current run. With run at 0, before the first frame, it adds nothing, so no empty
    // entry opens the list.
    const auto close = [&] {
        if (run > 0)
            entries << (run > 1 ? QStringLiteral("%1 x %2").arg(run).arg(last) : last);
    };
    for (int i = 0; i < spy.count(); ++i) {
        const TrafficFrame frame = Seen(spy, i);
        const QString entry = frame.bytes.isEmpty() ? frame.meaning
                                                    : DirectionText(frame.direction) + ' ' +
                                                          QString::number(frame.bytes.size());
        // Only neighbours are merged: the same entry coming back after a different one starts a
        // new run.
        if (entry != last) {
            close();
            last = entry;
            run = 0;
        }
        ++run;
    }
    // The last run has no differing frame after it to end it, so it is added here.
    close();
    return entries;
}

} // namespace

void LineTrafficTest::floodIsCountedNotKept_data()
{
    // Events "R <ms> <bytes>" (that many bytes received without a pause) and "S <ms>" (the data
    // request sent); 32768 bytes, 128 pieces of 256, are listed each second.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("listing");
    // Two reads of 16384 make exactly 32768, which still fits: 64 + 64 pieces of 256, merged into
    // one entry although 900 ms lie between them.
    QTest::newRow("within a second's bytes, all listed")
        << QStringList{"R 0 16384", "R 900 16384"} << QStringList{"128 x приём 256"};
    QTest::newRow("past them, counted and told")
        << QStringList{"R 0 40960"}
        << QStringList{"128 x приём 256",
                       "поток: ещё 8192 байт за 0 мс, по отдельности не показаны"};
    // 8192 left over at 0 ms and all 40960 at 500 ms make 49152 over 500 ms. At 1200 ms a new
    // second has begun: 32768 of the 33000 are listed and 232 counted.
    QTest::newRow("told once its second is over, the next listed again")
        << QStringList{"R 0 40960", "R 500 40960", "R 1200 33000"}
        << QStringList{
               "128 x приём 256", "поток: ещё 49152 байт за 500 мс, по отдельности не показаны",
               "128 x приём 256", "поток: ещё 232 байт за 0 мс, по отдельности не показаны"};
    // Sending does not renew the second's allowance: the 512 bytes at 200 ms are still only
    // counted, in a new count that starts after the request.
    QTest::newRow("a request of the tool's is listed, after the count before it")
        << QStringList{"R 0 40960", "S 100", "R 200 512"}
        << QStringList{"128 x приём 256",
                       "поток: ещё 8192 байт за 0 мс, по отдельности не показаны", "передача 8",
                       "поток: ещё 512 байт за 0 мс, по отдельности не показаны"};
}

void LineTrafficTest::floodIsCountedNotKept()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, listing);
    QTemporaryDir dir;
    TrafficCapture files(dir.path());
    LineTraffic traffic(&files, ",");
    std::int64_t now = 0;
    // The clock reads the local by reference, so assigning now moves the line's time without
    // waiting.
    traffic.SetClock([&now] { return now; });
    QSignalSpy seen(&traffic, &LineTraffic::FrameSeen);
    for (const QString& event : events) {
        const QStringList words = event.split(' ');
        // Events are in milliseconds, the clock in microseconds: 1200 becomes 1200000.
        now = words.at(1).toLongLong() * 1000;
        if (words.at(0) == "S")
            traffic.Written(Bytes(kDataRequest));
        else
            traffic.Read(Bytes(QByteArray(words.at(2).toInt(), '\xFF')));
    }
    // Tells a count still open when the events run out, such as the 8192 bytes of the second row.
    traffic.Finish();
    QCOMPARE(Listing(seen), listing);
    QList<QByteArray> lines;
    for (int i = 0; i < seen.count(); ++i)
        lines << TrafficLine(Seen(seen, i));
    // The counts of unlisted bytes go to disk as lines of their own, in their place among the
    // frames.
    QCOMPARE(test::FolderLines(files.Folder()), lines);
}

void LineTrafficTest::floodCountEndsWithItsSecond()
{
    LineTraffic traffic(nullptr, ",");
    std::int64_t now = 0;
    traffic.SetClock([&now] { return now; });
    QSignalSpy seen(&traffic, &LineTraffic::FrameSeen);
    // 33024 is 32768 + 256: 128 pieces listed and one piece's worth left to the count, which is
    // not signalled yet.
    traffic.Read(Bytes(QByteArray(33024, '\xFF')));
    QCOMPARE(seen.count(), 128);
    // Nothing more comes: the count is told when its second is over, not at the next frame.
    now = 1'000'000;
    // An empty read brings no bytes, only a moment one full second on. QTRY_COMPARE then runs the
    // event loop while it waits for the count.
    traffic.Read({});
    QTRY_COMPARE(seen.count(), 129);
    // The 0 ms is the span in which the counted bytes came, not the second waited before telling.
    QCOMPARE(Seen(seen, 128).meaning,
             QStringLiteral("поток: ещё 256 байт за 0 мс, по отдельности не показаны"));
    QVERIFY(Seen(seen, 128).bytes.isEmpty());
}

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
    // No event loop has run, so both frames were signalled within the calls above: a complete
    // frame does not wait for a silence.
    QCOMPARE(seen.count(), 2);
    const TrafficFrame request = Seen(seen, 0);
    const TrafficFrame reply = Seen(seen, 1);
    QCOMPARE(request.bytes, kDataRequest);
    QCOMPARE(request.direction, FrameDirection::Sent);
    QCOMPARE(request.check, FrameCheck::Good);
    QCOMPARE(request.meaning, QStringLiteral("адрес 1: запрос данных"));
    QCOMPARE(request.command, QStringLiteral("запрос данных"));
    // -1 stands for no gap, as no frame came before this one.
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
    // Without a capture the frames are still signalled.
    LineTraffic traffic(nullptr, ",");
    QSignalSpy seen(&traffic, &LineTraffic::FrameSeen);
    traffic.Written(Bytes(kDataRequest));
    traffic.Read(Bytes(kDataReply.left(4)));
    // Only the request so far; the 4 bytes are held because the rest of the reply may still come.
    QCOMPARE(seen.count(), 1);
    // A real timer: the piece is let go once its reply stops coming.
    QTRY_COMPARE_WITH_TIMEOUT(seen.count(), 2, 2000);
    QCOMPARE(Seen(seen, 1).check, FrameCheck::NoFrame);
    QCOMPARE(Seen(seen, 1).meaning, QStringLiteral("обрывок ответа (4 байт из 9)"));

    // With no reply under way, a stray byte is told as no frame, not as a torn reply.
    traffic.Read(Bytes(QByteArray::fromHex("FF")));
    traffic.Finish(); // the port closes: nothing waits for a silence any more
    QCOMPARE(seen.count(), 3);
    QCOMPARE(Seen(seen, 2).meaning, QStringLiteral("не кадр (1 байт)"));
}

// What a listener heard goes in as it was cut and read: the master's request, the detector's
// reply, a request nobody answered with its outcome, a frame of no exchange; the detector gone
// silent makes no frame. Times come from the line's clock.
void LineTrafficTest::heardFramesComeWithTheListenersMeaning()
{
    QTemporaryDir dir;
    TrafficCapture files(dir.path());
    LineTraffic traffic(&files, ",");
    std::int64_t now = 5'000'000;
    traffic.SetClock([&now] { return now; });
    QSignalSpy seen(&traffic, &LineTraffic::FrameSeen);
    LineListener listener(ListeningTiming{.silence = 3646, .reply = 100'000}, ",");
    std::vector<HeardRecord> records;
    // Times are in microseconds and go forward from call to call. The reply comes 20 ms after its
    // request, within the 100 ms allowed.
    listener.Heard(Bytes(kDataRequest), 1'000'000, records);
    listener.Heard(Bytes(kDataReply), 1'020'000, records);
    listener.Heard(Bytes(QByteArray::fromHex("110300000002C69B")), 1'100'000, records);
    // 200 ms after the request to address 17, past the 100 ms limit, so that request is closed as
    // unanswered.
    listener.Idle(1'300'000, records);
    listener.Heard(Bytes(QByteArray::fromHex("FFFF")), 1'400'000, records);
    listener.Finish(2'000'000, records);
    const QDateTime before = QDateTime::currentDateTime();
    traffic.Heard(records);

    QStringList listed;
    for (int i = 0; i < seen.count(); ++i) {
        const TrafficFrame frame = Seen(seen, i);
        listed << DirectionText(frame.direction) + " | " + HexText(frame.bytes) + " | " +
                      CheckText(frame.check) + " | " + frame.meaning + " | " + frame.command;
    }
    QCOMPARE(listed, QStringList({
                         "мастер | 01 03 00 00 00 02 C4 0B | ок | мастер → адрес 1: запрос "
                         "данных | запрос данных",
                         "линия | 01 03 04 01 00 00 84 FB AC | ок | ответ: 8,4 %НКПР | запрос "
                         "данных",
                         "мастер | 11 03 00 00 00 02 C6 9B | ок | мастер → адрес 17: запрос "
                         "данных — нет ответа | запрос данных",
                         "линия | FF FF | не кадр | не кадр (2 байт) (FF FF) | ",
                     }));
    // 4 s before the clock's now, as the first byte was.
    const QDateTime first = Seen(seen, 0).time;
    // 5000000 - 1000000 microseconds is 4 s; a millisecond either way allows for rounding.
    QVERIFY(first >= before.addMSecs(-4001) &&
            first <= QDateTime::currentDateTime().addMSecs(-3999));
    QList<QByteArray> lines;
    for (int i = 0; i < seen.count(); ++i)
        lines << TrafficLine(Seen(seen, i));
    QCOMPARE(test::FolderLines(files.Folder()), lines);
}

// No GUI is needed, but the core application is: the torn reply's timer fires from its event loop.
QTEST_GUILESS_MAIN(LineTrafficTest)
#include "tst_line_traffic.moc"
