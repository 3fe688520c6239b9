/*
 * Checks how a ListeningFramer sorts the bytes of a line it only hears: with no sent or received
 * side given, it must tell requests from replies by content and timing alone. Play runs a row's
 * events through one framer and writes each frame with its role, shape, first time and bytes. A
 * whole request makes the framer await a reply from that address, and this state decides whether
 * later bytes count as the reply or as something else. The remaining tests look at the state
 * between calls: the time of the next cut, the time waiting bytes began, and the awaited reply
 * itself.
 */
#include "protocol/listening_framer.h"

#include <QStringList>
#include <QTest>

using namespace olvenor;

namespace {

// 9600 bit/s, 10 bits a character.
constexpr std::int64_t kSilence = 3646;

// Words are read as hex and anything else gives 00, so the event texts must keep single spaces
// between bytes.
std::vector<std::uint8_t> Bytes(const QStringList& hex)
{
    std::vector<std::uint8_t> bytes;
    for (const QString& byte : hex)
        bytes.push_back(std::uint8_t(byte.toUInt(nullptr, 16)));
    return bytes;
}

// The reverse of Bytes, with two upper-case digits a byte, so that its text can be compared
// directly with the frame constants.
QString Hex(const std::vector<std::uint8_t>& bytes)
{
    QStringList hex;
    for (std::uint8_t byte : bytes)
        hex << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return hex.join(QLatin1Char(' '));
}

// Plays events "H <time> <hex bytes...>" (heard), "I <time>" (idle), "X <time>" (the reply's
// time is over) and "F <time>" (listening ends), and writes each frame as
// "req|rep|oth whole|bad|none <first> <hex>": a request, the awaited reply, anything else.
QStringList Play(const QStringList& events)
{
    // The framer lives for one row only. What it still holds after the last event is not written,
    // unless an "F" event makes it hand that over.
    ListeningFramer framer(kSilence);
    std::vector<HeardFrame> frames;
    for (const QString& event : events) {
        QStringList words = event.split(QLatin1Char(' '));
        const QString kind = words.takeFirst();
        // "X" and "F" carry a time only to keep the events alike: StopAwaiting and Finish take
        // none.
        const std::int64_t now = words.takeFirst().toLongLong();
        if (kind == QLatin1String("H"))
            framer.Heard(Bytes(words), now, frames);
        else if (kind == QLatin1String("I"))
            framer.Idle(now, frames);
        else if (kind == QLatin1String("X"))
            framer.StopAwaiting(frames);
        else
            framer.Finish(frames);
    }
    QStringList written;
    for (const HeardFrame& heard : frames) {
        const LineFrame& frame = heard.frame;
        // The direction is looked at first: a frame marked Sent is a request, and the reply flag
        // only separates the others.
        const char* role = frame.direction == LineDirection::Sent ? "req"
                           : heard.reply                          ? "rep"
                                                                  : "oth";
        const char* shape = frame.shape == FrameShape::Whole    ? "whole"
                            : frame.shape == FrameShape::BadCrc ? "bad"
                                                                : "none";
        written << QStringLiteral("%1 %2 %3 %4")
                       .arg(role, shape)
                       .arg(frame.firstMicroseconds)
                       .arg(Hex(frame.bytes));
    }
    return written;
}

// Frames and CRCs computed outside this code (a reference CRC-16/MODBUS).
const QString kRequest3 = QStringLiteral("03 03 00 00 00 02 C5 E9");  // data, address 3
// The last four data bytes hold 01 and then the digits 00 00 84: 84 with one decimal, which is
// 8.4.
const QString kReply3 = QStringLiteral("03 03 04 01 00 00 84 D8 6C"); // 8,4
// Address 0x11 is 17. Length and data equal those of kReply3, so only the address can tell that it
// does not answer kRequest3.
const QString kReply17 = QStringLiteral("11 03 04 01 00 00 84 EA 6D");
// Seven bytes of header, the six data bytes it announces and two of CRC: 15 in all.
const QString kWrite3 = QStringLiteral("03 10 00 20 00 03 06 00 01 01 00 00 00 DC 94");
// The first six bytes of the write, closed by a CRC of their own: 8 bytes.
const QString kEcho3 = QStringLiteral("03 10 00 20 00 03 80 20");

} // namespace

class ListeningFramerTest : public QObject {
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void runWithoutSilenceIsCut();
    void nextCut();
    void awaitsTheLastRequestsReply();
};

void ListeningFramerTest::frames_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("frames");
    // Heard at time 0 and complete in one read, so in the rows that start with it a reply from
    // address 3 is awaited from then on.
    const QString request = "H 0 " + kRequest3;
    const QString requestFrame = "req whole 0 " + kRequest3;

    QTest::newRow("request and reply, each whole as it comes")
        << QStringList{request, "H 15000 " + kReply3}
        << QStringList{requestFrame, "rep whole 15000 " + kReply3};
    QTest::newRow("request and reply in one read")
        << QStringList{"H 20000 " + kRequest3 + " " + kReply3}
        << QStringList{"req whole 20000 " + kRequest3, "rep whole 20000 " + kReply3};
    // The reply has to end the waiting within the same read, or the third frame would not be seen
    // as a new request.
    QTest::newRow("request, reply and the next request in one read")
        << QStringList{"H 20000 " + kRequest3 + " " + kReply3 + " " + kRequest3}
        << QStringList{"req whole 20000 " + kRequest3, "rep whole 20000 " + kReply3,
                       "req whole 20000 " + kRequest3};
    QTest::newRow("a write and its echo in one read")
        << QStringList{"H 0 " + kWrite3 + " " + kEcho3}
        << QStringList{"req whole 0 " + kWrite3, "rep whole 0 " + kEcho3};
    QTest::newRow("reply in pieces a USB adapter's latency apart")
        << QStringList{request, "H 10000 03 03 04 01", "H 26000 00 00 84 D8 6C"}
        << QStringList{requestFrame, "rep whole 10000 " + kReply3};
    // The halves lie 16000 us apart, longer than the silence, so the start of a request must be
    // held beyond it. The request keeps the time 0, while its reply gets the time of the second
    // read.
    QTest::newRow("request split across two reads, its reply with the second")
        << QStringList{"H 0 03 03 00 00", "H 16000 00 02 C5 E9 " + kReply3}
        << QStringList{requestFrame, "rep whole 16000 " + kReply3};
    // The repeated request is not taken for the awaited reply although address and function agree.
    // The idles at 200000 + 50000 show that nothing of it was left waiting.
    QTest::newRow("a master asking again before the listener's time is out")
        << QStringList{request, "H 200000 " + kRequest3, "I 249999", "I 250000"}
        << QStringList{requestFrame, "req whole 200000 " + kRequest3};
    QTest::newRow("asked again and answered, in one read")
        << QStringList{request, "H 200000 " + kRequest3 + " " + kReply3}
        << QStringList{requestFrame, "req whole 200000 " + kRequest3,
                       "rep whole 200000 " + kReply3};
    // 20000 us after the torn piece the wait for more is still open. The new request must be
    // recognised inside the run, and the four bytes before it are given out as the unfinished
    // reply.
    QTest::newRow("torn reply, then the next request sooner than a piece comes")
        << QStringList{request, "H 10000 03 03 04 01", "H 30000 " + kRequest3}
        << QStringList{requestFrame, "rep none 10000 03 03 04 01", "req whole 30000 " + kRequest3};
    // The wait runs from the latest piece: 10000 + 50000 = 60000.
    QTest::newRow("torn reply ends when its pieces stop coming")
        << QStringList{request, "H 10000 03 03 04 01", "I 59999", "I 60000"}
        << QStringList{requestFrame, "rep none 10000 03 03 04 01"};
    // All nine awaited bytes are there, so the silence ends the run at 10000 + 3646 = 13646,
    // without the longer wait.
    QTest::newRow("reply of its length with a wrong CRC, at the silence")
        << QStringList{request, "H 10000 03 03 04 01 00 00 84 D8 6D", "I 13645", "I 13646"}
        << QStringList{requestFrame, "rep bad 10000 03 03 04 01 00 00 84 D8 6D"};
    // Nine bytes were expected, but this reply announces two data bytes and its CRC fits at 3 + 2
    // + 2 = 7, so its own count settles the length.
    QTest::newRow("a reply of another count from the address asked")
        << QStringList{request, "H 9000 03 03 02 00 01 00 44"}
        << QStringList{requestFrame, "rep whole 9000 03 03 02 00 01 00 44"};
    QTest::newRow("exception reply") << QStringList{request, "H 9000 03 83 02 61 31"}
                                     << QStringList{requestFrame, "rep whole 9000 03 83 02 61 31"};
    // A frame from another address does not use up the waiting: address 3 still gets its reply
    // recognised afterwards.
    QTest::newRow("another detector's reply is no reply to the request")
        << QStringList{request, "H 9000 " + kReply17, "H 20000 " + kReply3}
        << QStringList{requestFrame, "oth whole 9000 " + kReply17, "rep whole 20000 " + kReply3};
    QTest::newRow("a reply heard without its request")
        << QStringList{"H 0 " + kReply3} << QStringList{"oth whole 0 " + kReply3};
    QTest::newRow("a late reply, once its time is over, is heard without its request")
        << QStringList{request, "X 1000000", "H 1000001 " + kReply3}
        << QStringList{requestFrame, "oth whole 1000001 " + kReply3};
    // The request is found behind four bytes that belong to no frame, and both share the time of
    // the read.
    QTest::newRow("the tail of a frame, then a request in the same read")
        << QStringList{"H 0 00 84 D8 6C " + kRequest3}
        << QStringList{"oth none 0 00 84 D8 6C", requestFrame};
    // The damaged bytes still have a request's form, but nothing is awaited after them, so the
    // good reply counts as unasked.
    QTest::newRow("a request with a wrong CRC, then its reply in the same read")
        << QStringList{"H 0 03 03 00 00 00 02 C5 EA " + kReply3}
        << QStringList{"req bad 0 03 03 00 00 00 02 C5 EA", "oth whole 0 " + kReply3};
    QTest::newRow("extra bytes after a reply are no frame")
        << QStringList{request, "H 10000 " + kReply3 + " 00 FF", "I 20000"}
        << QStringList{requestFrame, "rep whole 10000 " + kReply3, "oth none 10000 00 FF"};
    QTest::newRow("noise ended by the silence")
        << QStringList{"H 0 FF 00 13", "I 3645", "I 3646"} << QStringList{"oth none 0 FF 00 13"};
    // No idle comes between: the request arrives 5000 us after the noise, and that alone exceeds
    // the silence and closes the run.
    QTest::newRow("noise, a silence, then a request")
        << QStringList{"H 0 FF 00 13", "H 5000 " + kRequest3}
        << QStringList{"oth none 0 FF 00 13", "req whole 5000 " + kRequest3};
    // Only the silence can end this run; the CRC at its end then makes it whole.
    QTest::newRow("a function without a length of its own, whole at the silence")
        << QStringList{"H 0 03 2B 0E 01 00 09 B7", "I 5000"}
        << QStringList{"oth whole 0 03 2B 0E 01 00 09 B7"};
    // Address 0 speaks to all detectors and none answers, so a reply from address 3 right after it
    // is not the awaited one.
    QTest::newRow("a write to every detector awaits no reply")
        << QStringList{"H 0 00 10 00 20 00 03 06 00 05 01 00 00 00 28 97", "H 9000 " + kReply3}
        << QStringList{"req whole 0 00 10 00 20 00 03 06 00 05 01 00 00 00 28 97",
                       "oth whole 9000 " + kReply3};
    // Its CRC fits, so the frame is whole, yet a read sent to address 0 could have no answer and
    // is not taken as a request.
    QTest::newRow("a read from every detector is no request")
        << QStringList{"H 0 00 03 00 00 00 02 C5 DA", "I 5000"}
        << QStringList{"oth whole 0 00 03 00 00 00 02 C5 DA"};
    // Finish hands over the four bytes without regard to time, only 1 us after they came.
    QTest::newRow("listening ends: what waits is cut")
        << QStringList{request, "H 10000 03 03 04 01", "F 10001"}
        << QStringList{requestFrame, "rep none 10000 03 03 04 01"};
    QTest::newRow("no bytes, no frames") << QStringList{"I 0", "I 1000000"} << QStringList{};
}

void ListeningFramerTest::frames()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, frames);
    QCOMPARE(Play(events), frames);
}

void ListeningFramerTest::runWithoutSilenceIsCut()
{
    // Bytes that never make a frame and never pause: each piece no frame, none longer than the
    // longest frame, none lost; and a request after them is still found.
    ListeningFramer framer(kSilence);
    std::vector<HeardFrame> frames;
    // Round brackets matter: this is 1000 bytes of 0xFF, where braces would make a list of two
    // values.
    const std::vector<std::uint8_t> noise(1000, 0xFF);
    // The offset doubles as the time, so the pieces come 100 us apart and no silence of 3646 ever
    // falls between them.
    for (std::size_t at = 0; at < noise.size(); at += 100)
        framer.Heard(std::span(noise).subspan(at, 100), std::int64_t(at), frames);
    framer.Heard(Bytes(kRequest3.split(' ')), 1000, frames);
    std::size_t heard = 0;
    for (const HeardFrame& frame : frames) {
        // Counting stops at the request, so that the sum below covers the noise alone.
        if (frame.frame.direction == LineDirection::Sent)
            break;
        QCOMPARE(frame.frame.shape, FrameShape::NoFrame);
        QVERIFY(frame.frame.bytes.size() <= ListeningFramer::kLongestRun);
        heard += frame.frame.bytes.size();
    }
    // At least three pieces of noise and the request. A failed check leaves the test here, so
    // back() below has a frame to return.
    QVERIFY(frames.size() >= 4);
    // Equal sums mean that no noise byte was dropped, doubled or drawn into the request.
    QCOMPARE(heard, noise.size());
    QCOMPARE(frames.back().frame.direction, LineDirection::Sent);
    QCOMPARE(Hex(frames.back().frame.bytes), kRequest3);
}

void ListeningFramerTest::nextCut()
{
    ListeningFramer framer(kSilence);
    std::vector<HeardFrame> frames;
    QCOMPARE(framer.NextCut(), std::nullopt);
    framer.Heard(Bytes(kRequest3.split(' ')), 0, frames);
    QCOMPARE(framer.NextCut(), std::nullopt); // the request is whole at once
    framer.Heard(Bytes({"03", "03"}), 10000, frames);
    // The time of the first waiting byte; the cut is counted from the latest one, which here came
    // in the same read.
    QCOMPARE(framer.WaitingSince(), std::optional<std::int64_t>(10000));
    QCOMPARE(framer.NextCut(),
             std::optional<std::int64_t>(10000 + LineFramer::kReplyPieceMicroseconds));
    // Seven bytes finish the reply and FF is left over. With the reply in, the cut falls back from
    // the piece allowance to the silence.
    framer.Heard(Bytes(QString("04 01 00 00 84 D8 6C FF").split(' ')), 11000, frames);
    QCOMPARE(framer.NextCut(), std::optional<std::int64_t>(11000 + kSilence)); // the extra byte
    framer.Idle(11000 + kSilence, frames);
    QCOMPARE(framer.NextCut(), std::nullopt);
    QCOMPARE(framer.WaitingSince(), std::nullopt);
    QCOMPARE(frames.size(), std::size_t(3));
}

void ListeningFramerTest::awaitsTheLastRequestsReply()
{
    ListeningFramer framer(kSilence);
    std::vector<HeardFrame> frames;
    framer.Heard(Bytes(kWrite3.split(' ')), 0, frames);
    // This check has to come before the lines that dereference the awaited reply, since a failure
    // ends the test.
    QVERIFY(framer.Awaited());
    QCOMPARE(framer.Awaited()->address, std::uint8_t(3));
    QCOMPARE(framer.Awaited()->function, std::uint8_t(0x10));
    // A write is answered by its six header bytes and a CRC.
    QCOMPARE(framer.Awaited()->length, std::size_t(8));
    framer.Heard(Bytes(kEcho3.split(' ')), 9000, frames);
    // The echo itself ends the waiting, without StopAwaiting.
    QVERIFY(!framer.Awaited());
    framer.Heard(Bytes(kRequest3.split(' ')), 20000, frames);
    // The length follows the new request: two registers give 3 + 4 + 2 = 9 bytes.
    QCOMPARE(framer.Awaited()->length, std::size_t(9));
    framer.StopAwaiting(frames);
    QVERIFY(!framer.Awaited());
}

QTEST_GUILESS_MAIN(ListeningFramerTest)
#include "tst_listening_framer.moc"
