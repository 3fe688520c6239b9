// Whether received bytes answer a request. Every frame is written out whole, CRC included, as a
// reference CRC-16/MODBUS outside this code gives it (it reproduces the published examples
// "11 03 06 AE 41 56 52 43 40 49 AD" and "11 10 00 01 00 02 12 98"); none is closed here.

#include "engine/commands.h"
#include "engine/reply_match.h"

#include "testing/byte_array.h"

#include <QtTest>

using namespace olvenor;
using olvenor::testing::BytesOf;
using olvenor::testing::Hex;

// Checks MatchReply against hand-written frames. One table pairs a request and received bytes with
// the verdict, reply length and exception code expected, and verdicts runs once per row. The rows
// differ in whether the bytes are still arriving (SoFar) or form a finished frame (ClosedFrame),
// which can change the verdict for the same bytes. A second test cuts whole replies at each length
// to show that a partial one is left waiting. The two enums are registered as metatypes so that
// they can be table columns.
Q_DECLARE_METATYPE(olvenor::ReplyVerdict)
Q_DECLARE_METATYPE(olvenor::ReceivedBytes)

namespace {

// Gives the first six bytes of a request, without its CRC or, for a write, the data that follows.
// Rows that use it therefore also show that the matcher needs no more than these six bytes to
// judge a reply.
QByteArray Head(Command command, std::int32_t address)
{
    const std::array<std::uint8_t, 6> head = RequestHead(RowOf(command).request, address);
    // The constructor copies the bytes, so the result outlives the local array.
    return QByteArray(reinterpret_cast<const char*>(head.data()), qsizetype(head.size()));
}

// The command table's requests, as they go to address 1 (the assignment to 0).
const QByteArray kDataPoll = Head(Command::DataPoll, 1);          // 03, 0x00, 2
// These constants are built before main runs, so whatever RowOf and RequestHead read must already
// be initialised by then.
const QByteArray kStatus = Head(Command::Status, 1);              // 03, 0x23, 1
const QByteArray kThreshold1 = Head(Command::WriteThreshold1, 1); // 16, 0x20, 3
// The 5 is not the sender a reply must have: rows below accept answers to this request from 0 and
// from 7.
const QByteArray kAssignment = Head(Command::AssignAddress, 5);   // 16, to address 0

} // namespace

// Qt Test finds the private slots through the meta-object and pairs a slot with its table by the
// _data suffix, so the two names must change together.
class ReplyMatchTest : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void everyPrefixOfAReplyIsIncomplete_data();
    void everyPrefixOfAReplyIsIncomplete();
};

void ReplyMatchTest::verdicts_data()
{
    // Column names and types must agree with the QFETCH lines in verdicts, and each row must
    // stream its values in this order.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<ReceivedBytes>("how");
    QTest::addColumn<ReplyVerdict>("verdict");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("exceptionCode");

    const auto soFar = ReceivedBytes::SoFar;
    const auto closed = ReceivedBytes::ClosedFrame;
    using V = ReplyVerdict;

    // Reads: the sender, the function and the byte count.
    QTest::newRow("data reply") << kDataPoll << Hex("01 03 04 01 00 00 84 FB AC") << soFar
                                << V::Answer << 9 << 0;
    QTest::newRow("data reply from the address asked")
        << Head(Command::DataPoll, 5) << Hex("05 03 04 04 42 80 00 7F 17") << soFar << V::Answer
        << 9 << 0;
    // The length follows from the count in the request: 3 registers are 6 data bytes, and address,
    // function, byte count and two CRC bytes make 11.
    QTest::newRow("published read reply")
        << Hex("11 03 00 6B 00 03 76 87") << Hex("11 03 06 AE 41 56 52 43 40 49 AD") << soFar
        << V::Answer << 11 << 0;
    QTest::newRow("bytes after the reply are not its")
        << kDataPoll << Hex("01 03 04 01 00 00 84 FB AC AA BB") << soFar << V::Answer << 9 << 0;
    QTest::newRow("one CRC bit off")
        << kDataPoll << Hex("01 03 04 01 00 00 84 FB AD") << soFar << V::BadCrc << 9 << 0;
    QTest::newRow("a data byte off")
        << kDataPoll << Hex("01 03 04 01 00 01 84 FB AC") << soFar << V::BadCrc << 9 << 0;
    QTest::newRow("from another detector")
        << kDataPoll << Hex("02 03 04 01 00 00 84 C8 AC") << soFar << V::OtherRequest << 9 << 0;
    // The frame is nine bytes long and its CRC closes, so the byte count alone, 6 where 2
    // registers need 4, turns it away.
    QTest::newRow("a byte count the request did not ask")
        << kDataPoll << Hex("01 03 06 01 02 03 04 22 FC") << soFar << V::OtherRequest << 9 << 0;
    QTest::newRow("a write's echo to a read")
        << kDataPoll << Hex("01 10 04 DE AD BE EF 63 75") << soFar << V::OtherRequest << 9 << 0;
    QTest::newRow("a status reply to the data request, as it comes")
        << kDataPoll << Hex("01 03 02 00 01 79 84") << soFar << V::Incomplete << 9 << 0;
    // Closing the frame does not make it another request's: sender and function fit and the CRC
    // holds, but seven bytes are not the nine awaited.
    QTest::newRow("a status reply to the data request, closed")
        << kDataPoll << Hex("01 03 02 00 01 79 84") << closed << V::Incomplete << 9 << 0;
    QTest::newRow("the status reply")
        << kStatus << Hex("01 03 02 00 01 79 84") << soFar << V::Answer << 7 << 0;
    // As they come, the reply is its first seven bytes, and they do not close.
    QTest::newRow("a data reply to the status request, as it comes")
        << kStatus << Hex("01 03 04 01 00 00 84 FB AC") << soFar << V::BadCrc << 7 << 0;
    // Incomplete also covers a closed frame that is too long: the CRC holds over all nine bytes,
    // but the status reply has seven.
    QTest::newRow("a data reply to the status request, closed")
        << kStatus << Hex("01 03 04 01 00 00 84 FB AC") << closed << V::Incomplete << 7 << 0;
    // Here the function differs, 0x10 against 0x03, so a closed frame of the wrong length is
    // OtherRequest rather than Incomplete.
    QTest::newRow("a write's echo to a read, closed short")
        << kDataPoll << Hex("01 10 00 20 00 03 81 C2") << closed << V::OtherRequest << 9 << 0;
    QTest::newRow("another detector's short frame, closed")
        << kDataPoll << Hex("02 03 02 00 01 3D 84") << closed << V::OtherRequest << 9 << 0;
    // The same seven bytes as the closed status reply above with the last one changed from 84 to
    // 85: the CRC fault outranks the wrong length.
    QTest::newRow("a closed frame its CRC does not close")
        << kDataPoll << Hex("01 03 02 00 01 79 85") << closed << V::BadCrc << 9 << 0;
    QTest::newRow("nothing") << kDataPoll << QByteArray() << soFar << V::Incomplete << 9 << 0;
    QTest::newRow("the address alone")
        << kDataPoll << Hex("01") << closed << V::Incomplete << 9 << 0;

    // The exception frame: the sender, the function | 0x80, a code, five bytes.
    QTest::newRow("exception 02 to a read")
        << kDataPoll << Hex("01 83 02 C0 F1") << soFar << V::Exception << 5 << 2;
    QTest::newRow("exception 04 to a read")
        << kDataPoll << Hex("01 83 04 40 F3") << soFar << V::Exception << 5 << 4;
    QTest::newRow("exception 0B, closed")
        << kDataPoll << Hex("01 83 0B 00 F7") << closed << V::Exception << 5 << 0x0B;
    // The write function 0x10 with the exception bit 0x80 gives 0x90.
    QTest::newRow("exception 04 to a write")
        << kThreshold1 << Hex("01 90 04 4D C3") << soFar << V::Exception << 5 << 4;
    QTest::newRow("an exception with more bytes after it")
        << kDataPoll << Hex("01 83 02 C0 F1 01 02") << soFar << V::Exception << 5 << 2;
    // The length is already 5, since the second byte marks an exception, but the code stays 0
    // until the frame is whole and its CRC holds.
    QTest::newRow("an exception frame still coming")
        << kDataPoll << Hex("01 83 02 C0") << soFar << V::Incomplete << 5 << 0;
    QTest::newRow("an exception whose CRC is wrong")
        << kDataPoll << Hex("01 83 02 C0 F0") << soFar << V::BadCrc << 5 << 0;
    QTest::newRow("an exception from another detector")
        << kDataPoll << Hex("02 83 02 30 F1") << soFar << V::OtherRequest << 5 << 0;
    QTest::newRow("an exception from another detector, closed")
        << kDataPoll << Hex("02 83 02 30 F1") << closed << V::OtherRequest << 5 << 0;
    // Another function's exception bit is the start of the reply awaited until that is whole.
    QTest::newRow("an exception for another function, as it comes")
        << kStatus << Hex("01 90 02 CD C1") << soFar << V::Incomplete << 7 << 0;
    // 0x90 is not the read's 0x83, so the length reported stays that of the awaited status reply,
    // 7, not 5.
    QTest::newRow("an exception for another function, closed")
        << kStatus << Hex("01 90 02 CD C1") << closed << V::OtherRequest << 7 << 0;
    QTest::newRow("a read's exception to a write, closed")
        << kThreshold1 << Hex("01 83 02 C0 F1") << closed << V::OtherRequest << 8 << 0;
    // The CRC is placed to close at six bytes, so it is the length, not the CRC, that keeps this
    // from being an exception.
    QTest::newRow("an exception frame closed at six bytes")
        << kDataPoll << Hex("01 83 02 00 F1 50") << closed << V::Incomplete << 5 << 0;

    // Writes: the sender, the function and the echoed first register and count.
    QTest::newRow("threshold acknowledged")
        << kThreshold1 << Hex("01 10 00 20 00 03 81 C2") << soFar << V::Answer << 8 << 0;
    QTest::newRow("published write acknowledged")
        << Hex("11 10 00 01 00 02 04 00 0A 01 02 C6 F0") << Hex("11 10 00 01 00 02 12 98") << soFar
        << V::Answer << 8 << 0;
    QTest::newRow("acknowledged from another register")
        << kThreshold1 << Hex("01 10 00 21 00 03 D0 02") << soFar << V::OtherRequest << 8 << 0;
    QTest::newRow("acknowledged for fewer registers")
        << kThreshold1 << Hex("01 10 00 20 00 02 40 02") << soFar << V::OtherRequest << 8 << 0;
    QTest::newRow("a write to register 0 acknowledged")
        << kThreshold1 << Hex("01 10 00 00 00 01 01 C9") << soFar << V::OtherRequest << 8 << 0;
    // Register and count match the request, which leaves the function byte as the sole difference.
    QTest::newRow("a read request's echo to a write")
        << kThreshold1 << Hex("01 03 00 20 00 03 04 01") << soFar << V::OtherRequest << 8 << 0;
    QTest::newRow("another detector's acknowledgement")
        << Head(Command::WriteThreshold1, 5) << Hex("01 10 00 20 00 03 81 C2") << soFar
        << V::OtherRequest << 8 << 0;

    // The other functions a master on the line may use, as published with their replies.
    QTest::newRow("coils read") << Hex("11 01 00 13 00 25 0E 84")
                                << Hex("11 01 05 CD 6B B2 0E 1B 45 E6") << closed << V::Answer << 10
                                << 0;
    // 0x25 is 37 coils, which take 5 bytes when rounded up, so the reply awaited has 10 bytes;
    // this one carries 4 and has 9.
    QTest::newRow("coils read, a byte short, closed")
        << Hex("11 01 00 13 00 25 0E 84") << Hex("11 01 04 CD 6B B2 0E 50 04") << closed
        << V::Incomplete << 10 << 0;
    QTest::newRow("input register read")
        << Hex("11 04 00 08 00 01 B2 98") << Hex("11 04 02 00 0A F8 F4") << soFar << V::Answer << 7
        << 0;
    QTest::newRow("single coil written")
        << Hex("11 05 00 AC FF 00 4E 8B") << Hex("11 05 00 AC FF 00 4E 8B") << soFar << V::Answer
        << 8 << 0;
    // A single write echoes its value as well, so FF 00 answered by 00 00 is a mismatch even
    // though the coil address agrees.
    QTest::newRow("single coil echoed with another value")
        << Hex("11 05 00 AC FF 00 4E 8B") << Hex("11 05 00 AC 00 00 0F 7B") << soFar
        << V::OtherRequest << 8 << 0;
    QTest::newRow("single register written")
        << Hex("11 06 00 01 00 03 9A 9B") << Hex("11 06 00 01 00 03 9A 9B") << soFar << V::Answer
        << 8 << 0;
    QTest::newRow("single register echoed with another value")
        << Hex("11 06 00 01 00 03 9A 9B") << Hex("11 06 00 01 00 04 DB 59") << soFar
        << V::OtherRequest << 8 << 0;
    // The reply repeats the first coil and the count, not the byte count or the data, hence 8
    // bytes.
    QTest::newRow("coils written")
        << Hex("11 0F 00 13 00 0A 02 CD 01 BF 0B") << Hex("11 0F 00 13 00 0A 26 99") << soFar
        << V::Answer << 8 << 0;
    // A length of 0 means that the request does not tell how long its reply will be.
    QTest::newRow("a function of no fixed reply, as it comes")
        << Hex("11 2B 0E 01 00 B1 B4") << Hex("11 2B 0E 01") << soFar << V::Incomplete << 0 << 0;
    // Three bytes hold no register count, so no reply length can be worked out, however much has
    // been received.
    QTest::newRow("a request too short to answer")
        << Hex("11 03 00") << Hex("11 03 02 00 01") << soFar << V::Incomplete << 0 << 0;

    // Sent to address 0: every detector takes the assignment, and whichever answers, answers.
    QTest::newRow("the assignment answered from address 0")
        << kAssignment << Hex("00 10 00 20 00 03 80 13") << soFar << V::Answer << 8 << 0;
    QTest::newRow("the assignment answered from address 7")
        << kAssignment << Hex("07 10 00 20 00 03 81 A4") << soFar << V::Answer << 8 << 0;
    // The request went to address 0, so a refusal is accepted from another address too, and its
    // code is reported.
    QTest::newRow("the assignment refused from address 7")
        << kAssignment << Hex("07 90 04 AD C2") << soFar << V::Exception << 5 << 4;
}

void ReplyMatchTest::verdicts()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, received);
    QFETCH(ReceivedBytes, how);
    QFETCH(ReplyVerdict, verdict);
    QFETCH(int, length);
    QFETCH(int, exceptionCode);

    const ReplyMatch match = MatchReply(BytesOf(request), BytesOf(received), how);
    // QCOMPARE leaves the function on the first mismatch, so a wrong verdict hides any difference
    // in length or code.
    QCOMPARE(match.verdict, verdict);
    // The cast is needed because QCOMPARE wants both sides to have the same type, and the column
    // is an int.
    QCOMPARE(int(match.length), length);
    QCOMPARE(int(match.exceptionCode), exceptionCode);
}

void ReplyMatchTest::everyPrefixOfAReplyIsIncomplete_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("data reply") << kDataPoll << Hex("01 03 04 01 00 00 84 FB AC");
    QTest::newRow("acknowledgement") << kThreshold1 << Hex("01 10 00 20 00 03 81 C2");
    QTest::newRow("exception") << kDataPoll << Hex("01 83 02 C0 F1");
}

// Bytes as they come: nothing short of the whole frame is judged, whatever its CRC would say.
void ReplyMatchTest::everyPrefixOfAReplyIsIncomplete()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    // The loop starts with no bytes and stops one short of the whole; the nine-byte data reply is
    // tried at lengths 0 to 8.
    for (qsizetype n = 0; n < reply.size(); ++n)
        QCOMPARE(MatchReply(BytesOf(request), BytesOf(reply.left(n))).verdict,
                 ReplyVerdict::Incomplete);
    // Without this check a matcher that answered Incomplete to everything would pass. It does not
    // name the verdict because the rows end in both answers and an exception.
    QVERIFY(MatchReply(BytesOf(request), BytesOf(reply)).verdict != ReplyVerdict::Incomplete);
}

// The test runs without a QCoreApplication, so nothing here may depend on one or on its event
// loop. The moc include must follow the class, because Q_OBJECT is used in a source file.
QTEST_APPLESS_MAIN(ReplyMatchTest)
#include "tst_reply_match.moc"
