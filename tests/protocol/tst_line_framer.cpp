/*
 * Feeds scripted, time-stamped bytes to a LineFramer and checks the frames it cuts from them:
 * direction, shape, time of the first byte, and the gap since the frame before. A table row is a
 * list of event texts; Play turns them into Sent, Received and Idle calls on one framer and writes
 * the collected frames back as text, so expected and actual compare as string lists. The rules at
 * work are the length a reply should have, the silence that ends a run, the longer wait allowed
 * between a reply's pieces, and the longest frame. Other tests check NextCut, the time at which
 * waiting bytes fall due, and the silence computed from the line speed.
 */
#include "protocol/line_framer.h"

#include <QStringList>
#include <QTest>

using namespace olvenor;

namespace {

// 9600 bit/s, 10 bits a character.
constexpr std::int64_t kSilence = 3646;

// Turns words such as "C4" into bytes. A word that is not hex, or an empty one, reads as 00, so
// the event texts need exactly one space between bytes.
std::vector<std::uint8_t> Bytes(const QStringList& hex)
{
    std::vector<std::uint8_t> bytes;
    for (const QString& byte : hex)
        bytes.push_back(std::uint8_t(byte.toUInt(nullptr, 16)));
    return bytes;
}

// Plays events "S|R|I <time> [hex bytes...]" (sent, received, idle) and "P <time> <us>" (a reply's
// pieces may lie that far apart from then on), and writes each frame as
// "S|R whole|bad|none <first> <gap> <hex>".
QStringList Play(const QStringList& events)
{
    // Each call gets its own framer, so no row inherits an awaited reply or an allowance from
    // another. Nothing is flushed after the last event: bytes still waiting then do not appear in
    // the result, which is why rows that expect an unfinished run to be cut go on to a late enough
    // idle or another send.
    LineFramer framer(kSilence);
    std::vector<LineFrame> frames;
    for (const QString& event : events) {
        QStringList words = event.split(QLatin1Char(' '));
        const QString kind = words.takeFirst();
        // The time is taken off for each kind of event to keep the words aligned, though "P" makes
        // no use of it.
        const std::int64_t now = words.takeFirst().toLongLong();
        if (kind == QLatin1String("P")) {
            framer.SetReplyPieceAllowance(words.takeFirst().toLongLong());
            continue;
        }
        const std::vector<std::uint8_t> bytes = Bytes(words);
        if (kind == QLatin1String("S"))
            framer.Sent(bytes, now, frames);
        else if (kind == QLatin1String("R"))
            framer.Received(bytes, now, frames);
        else
            framer.Idle(now, frames);
    }
    QStringList written;
    for (const LineFrame& frame : frames) {
        QStringList hex;
        // Two upper-case digits with a leading zero, so that the joined text matches the hex in
        // the rows letter for letter.
        for (std::uint8_t byte : frame.bytes)
            hex << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
        const char* shape = frame.shape == FrameShape::Whole    ? "whole"
                            : frame.shape == FrameShape::BadCrc ? "bad"
                                                                : "none";
        // Markers are filled from the lowest number up, so the order of these calls is the order
        // of the columns.
        written << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(frame.direction == LineDirection::Sent ? "S" : "R", shape)
                       .arg(frame.firstMicroseconds)
                       .arg(frame.gapMicroseconds)
                       .arg(hex.join(QLatin1Char(' ')));
    }
    return written;
}

// Address 01, function 03, first register 0000, two registers, then the CRC with its low byte
// first.
const QString kDataRequest = QStringLiteral("01 03 00 00 00 02 C4 0B");
// The third byte counts the data bytes that follow, so a reply to a read of two registers is 3 + 4
// + 2 = 9 bytes long.
const QString kDataReply = QStringLiteral("01 03 04 01 00 00 84 FB AC");

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first, to fill the rows
// for the slot it is named after.
class LineFramerTest : public QObject {
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void sentByteByByte();
    void nextCut();
    void silenceAtLineSpeed_data();
    void silenceAtLineSpeed();
};

void LineFramerTest::frames_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("frames");
    // Most rows open with this request, sent whole at time 0. Its frame has the gap -1 because no
    // frame came before it.
    const QString request = "S 0 " + kDataRequest;
    const QString sentFrame = "S whole 0 -1 " + kDataRequest;
    QTest::newRow("request and its reply, each as soon as whole")
        << QStringList{request, "R 10000 " + kDataReply}
        << QStringList{sentFrame, "R whole 10000 10000 " + kDataReply};
    // The pieces lie 16000 us apart, far more than the silence of 3646, yet stay one frame because
    // a reply is awaited. The frame keeps the time of its first piece.
    QTest::newRow("reply in pieces a USB adapter's latency apart")
        << QStringList{request, "R 10000 01 03 04 01", "R 26000 00 00 84 FB AC"}
        << QStringList{sentFrame, "R whole 10000 10000 " + kDataReply};
    QTest::newRow("torn reply ends at the next request")
        << QStringList{request, "R 10000 01 03 04 01", "S 1000000 " + kDataRequest}
        << QStringList{sentFrame, "R none 10000 10000 01 03 04 01",
                       "S whole 1000000 990000 " + kDataRequest};
    // An unfinished reply is due at 10000 + 50000 = 60000, counted from its latest piece, and not
    // at the silence.
    QTest::newRow("torn reply ends when its pieces stop coming")
        << QStringList{request, "R 10000 01 03 04 01", "I 59999", "I 60000"}
        << QStringList{sentFrame, "R none 10000 10000 01 03 04 01"};
    // With the allowance raised to 1000000 us, a pause of 300000 no longer tears the reply. The
    // "P" event has to come before the bytes it is meant for.
    QTest::newRow("over a network, reply pieces the network's delay apart")
        << QStringList{"P 0 1000000", request, "R 10000 01 03 04 01", "I 309999",
                       "R 310000 00 00 84 FB AC"}
        << QStringList{sentFrame, "R whole 10000 10000 " + kDataReply};
    QTest::newRow("over a network, a torn reply ends when the allowance is out")
        << QStringList{"P 0 1000000", request, "R 10000 01 03 04 01", "I 1009999", "I 1010000"}
        << QStringList{sentFrame, "R none 10000 10000 01 03 04 01"};
    // The first nine bytes have the reply's full length but a wrong CRC, and the stray byte
    // follows within the silence. The run is split at byte nine, and the gap of 2000 is counted
    // from the last piece at 26000, not from the frame's start at 10000.
    QTest::newRow("a stray byte after a reply in pieces keeps its own time")
        << QStringList{request, "R 10000 01 03 04 04", "R 26000 42 80 00 3A D8", "R 28000 00",
                       "I 40000"}
        << QStringList{sentFrame, "R bad 10000 10000 01 03 04 04 42 80 00 3A D8",
                       "R none 28000 2000 00"};
    // Once all nine bytes are there, no further piece is waited for, so the silence decides: 10000
    // + 3646 = 13646.
    QTest::newRow("reply of its length with a wrong CRC, at the silence")
        << QStringList{request, "R 10000 01 03 04 01 00 00 84 FB AD", "I 13645", "I 13646"}
        << QStringList{sentFrame, "R bad 10000 10000 01 03 04 01 00 00 84 FB AD"};
    QTest::newRow("exception reply") << QStringList{request, "R 9000 01 83 02 C0 F1"}
                                     << QStringList{sentFrame, "R whole 9000 9000 01 83 02 C0 F1"};
    QTest::newRow("exception with a wrong CRC")
        << QStringList{request, "R 9000 01 83 02 C0 F2", "I 20000"}
        << QStringList{sentFrame, "R bad 9000 9000 01 83 02 C0 F2"};
    // Both frames come from one read and so share the time 10000, which makes the second one's gap
    // 0.
    QTest::newRow("extra bytes after the reply are no frame")
        << QStringList{request, "R 10000 " + kDataReply + " 00 FF", "I 20000"}
        << QStringList{sentFrame, "R whole 10000 10000 " + kDataReply, "R none 10000 0 00 FF"};
    QTest::newRow("extra bytes after a reply with a wrong CRC are no frame")
        << QStringList{request, "R 10000 01 03 04 01 00 00 84 FB AD 00", "I 20000"}
        << QStringList{sentFrame, "R bad 10000 10000 01 03 04 01 00 00 84 FB AD",
                       "R none 10000 0 00"};
    QTest::newRow("extra bytes after an exception with a wrong CRC are no frame")
        << QStringList{request, "R 9000 01 83 02 C0 F2 FF FF", "I 20000"}
        << QStringList{sentFrame, "R bad 9000 9000 01 83 02 C0 F2", "R none 9000 0 FF FF"};
    // Address 07 was not asked, so the awaited length does not apply and all ten bytes stay one
    // run.
    QTest::newRow("another detector's bytes past the reply's length are no frame")
        << QStringList{request, "R 10000 07 03 04 01 00 00 84 FB AD 00", "I 20000"}
        << QStringList{sentFrame, "R none 10000 10000 07 03 04 01 00 00 84 FB AD 00"};
    QTest::newRow("noise before the reply spoils it")
        << QStringList{request, "R 10000 FF " + kDataReply, "I 20000"}
        << QStringList{sentFrame, "R none 10000 10000 FF " + kDataReply};
    QTest::newRow("noise with no request, ended by the silence")
        << QStringList{"R 0 FF 00 13", "I 3645", "I 3646"} << QStringList{"R none 0 -1 FF 00 13"};
    // No idle lies between the two reads: the bytes at 12000 come later than 0 + 3646, and their
    // arrival alone must end the first run. Unasked bytes are still whole when their CRC fits.
    QTest::newRow("another master's request and reply, split by the silence")
        << QStringList{"R 0 07 03 00 00 00 02 C4 6D", "R 12000 07 03 04 00 00 00 00 9C 33",
                       "I 20000"}
        << QStringList{"R whole 0 -1 07 03 00 00 00 02 C4 6D",
                       "R whole 12000 12000 07 03 04 00 00 00 00 9C 33"};
    QTest::newRow("two replies back to back: the second is extra")
        << QStringList{request, "R 10000 " + kDataReply, "R 11000 " + kDataReply, "I 20000"}
        << QStringList{sentFrame, "R whole 10000 10000 " + kDataReply,
                       "R whole 11000 1000 " + kDataReply};
    // Nothing is awaited after a bad request, so the three received bytes get only the silence,
    // 13646, and not the longer wait for a reply's pieces.
    QTest::newRow("request with a wrong CRC awaits no reply")
        << QStringList{"S 0 01 03 00 00 00 02 C4 0C", "R 10000 01 03 04", "I 13646"}
        << QStringList{"S bad 0 -1 01 03 00 00 00 02 C4 0C", "R none 10000 10000 01 03 04"};
    QTest::newRow("sent bytes of an unknown function end at the silence")
        << QStringList{"S 0 01 2B 0E", "I 3646"} << QStringList{"S none 0 -1 01 2B 0E"};
    QTest::newRow("no bytes, no frames") << QStringList{"I 0", "I 1000000"} << QStringList{};

    // A run no silence ends is cut at the longest frame, however it comes.
    const auto filler = [](int count) {
        QStringList bytes;
        for (int i = 0; i < count; ++i)
            bytes << QStringLiteral("FF");
        return bytes.join(QLatin1Char(' '));
    };
    // 600 bytes make 256 + 256 + 88. Only the last part needs the idle to bring it out.
    QTest::newRow("flood in one piece, cut at the longest frame")
        << QStringList{"R 0 " + filler(600), "I 3646"}
        << QStringList{"R none 0 -1 " + filler(256), "R none 0 0 " + filler(256),
                       "R none 0 0 " + filler(88)};
    // The first frame takes all 200 bytes and 56 of the next 100. The other 44 keep their own time
    // of 1000, and the gap is 0 because the frame before them also ended with bytes from 1000.
    QTest::newRow("flood in pieces: a cut piece's rest keeps its time")
        << QStringList{"R 0 " + filler(200), "R 1000 " + filler(100), "I 4646"}
        << QStringList{"R none 0 -1 " + filler(256), "R none 1000 0 " + filler(44)};
    QTest::newRow("flood after the reply: the reply whole, the rest cut")
        << QStringList{request, "R 10000 " + kDataReply + " " + filler(300), "I 20000"}
        << QStringList{sentFrame, "R whole 10000 10000 " + kDataReply,
                       "R none 10000 0 " + filler(256), "R none 10000 0 " + filler(44)};
    // The longest frame is counted from the head of the run, reply included: 9 + 247 = 256, which
    // leaves 53 of the 300 filler bytes.
    QTest::newRow("a reply with a wrong CRC heading a flood is still read at its length")
        << QStringList{request, "R 10000 01 03 04 01 00 00 84 FB AD " + filler(300), "I 20000"}
        << QStringList{sentFrame, "R bad 10000 10000 01 03 04 01 00 00 84 FB AD",
                       "R none 10000 0 " + filler(247), "R none 10000 0 " + filler(53)};
    QTest::newRow("sent bytes no silence ends are cut too")
        << QStringList{"S 0 01 2B " + filler(298), "I 3646"}
        << QStringList{"S none 0 -1 01 2B " + filler(254), "S none 0 0 " + filler(44)};
}

void LineFramerTest::frames()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, frames);
    QCOMPARE(Play(events), frames);
}

void LineFramerTest::sentByteByByte()
{
    // A setting write goes out a byte at a time; its acknowledgement is the request's header.
    const QStringList write = QString("01 10 00 20 00 03 06 00 02 01 42 80 00 5E 02").split(' ');
    // Byte i goes out at i * 10 us, so the last of the 15 leaves at 140. The request's frame still
    // has the time 0, and the reply's gap is 20000 - 140 = 19860.
    QStringList events;
    for (int i = 0; i < write.size(); ++i)
        events << QStringLiteral("S %1 %2").arg(i * 10).arg(write.at(i));
    events << "R 20000 01 10 00 20 00 03 81 C2";
    QCOMPARE(Play(events), QStringList({"S whole 0 -1 " + write.join(' '),
                                        "R whole 20000 19860 01 10 00 20 00 03 81 C2"}));
}

void LineFramerTest::nextCut()
{
    LineFramer framer(kSilence);
    std::vector<LineFrame> frames;
    QCOMPARE(framer.NextCut(), std::nullopt);
    framer.Sent(Bytes(kDataRequest.split(' ')), 0, frames);
    QCOMPARE(framer.NextCut(), std::nullopt); // the request is out whole
    // Two bytes of an awaited reply are waiting, so the cut falls due after the piece allowance.
    framer.Received(Bytes({"01", "03"}), 10000, frames);
    QCOMPARE(framer.NextCut(),
             std::optional<std::int64_t>(10000 + LineFramer::kReplyPieceMicroseconds));
    // Seven bytes complete the reply, which leaves at once; only FF still waits, and with no reply
    // awaited it is due after the plain silence.
    framer.Received(Bytes(QString("04 01 00 00 84 FB AC FF").split(' ')), 11000, frames);
    QCOMPARE(framer.NextCut(), std::optional<std::int64_t>(11000 + kSilence)); // the extra byte
    framer.Idle(11000 + kSilence, frames);
    QCOMPARE(framer.NextCut(), std::nullopt);
    // The request, the reply and the extra byte.
    QCOMPARE(frames.size(), std::size_t(3));
}

void LineFramerTest::silenceAtLineSpeed_data()
{
    QTest::addColumn<int>("speed");
    QTest::addColumn<double>("bits");
    QTest::addColumn<qint64>("silence");
    // The silence is 3.5 characters, rounded up to a whole microsecond: 3.5 * 10 / 9600 s is
    // 3645.8 us, hence 3646. With 11 bits it is 4010.4, hence 4011, so rounding to the nearest
    // would fail here.
    QTest::newRow("9600 8N1") << 9600 << 10.0 << qint64(3646);
    QTest::newRow("9600 8E1") << 9600 << 11.0 << qint64(4011);
    QTest::newRow("1200 8N1") << 1200 << 10.0 << qint64(29167);
    QTest::newRow("2400 5N1.5") << 2400 << 7.5 << qint64(10938);
    QTest::newRow("19200 8N1") << 19200 << 10.0 << qint64(1823);
    // By the formula this would be 912 us; above 19200 bit/s the silence stays at 1750 whatever
    // the speed and character length.
    QTest::newRow("above 19200: fixed") << 38400 << 10.0 << qint64(1750);
    QTest::newRow("115200: fixed") << 115200 << 11.0 << qint64(1750);
}

void LineFramerTest::silenceAtLineSpeed()
{
    QFETCH(int, speed);
    QFETCH(double, bits);
    QFETCH(qint64, silence);
    QCOMPARE(LineFramer::SilenceAt(speed, bits), silence);
}

// Runs without a display. The .moc file has to be included below because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(LineFramerTest)
#include "tst_line_framer.moc"
