/*
 * Checks TrafficCapture by what it leaves on disk: frames go in through Write, and the files are
 * read back and compared with TrafficLine. Write returns a fault only when it has one to tell, so
 * an empty result does not by itself prove that the frame was written. Numbered derives a frame's
 * time, direction and meaning from n, so a line can be traced to its frame. Several captures on
 * one folder stand for a tool started again or for tools running side by side.
 */
#include "record/traffic_capture.h"
#include "tests/record/record_files.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace olvenor;
using olvenor::test::FileBytes;
using olvenor::test::FolderLines;

namespace {

// A fixed offset keeps the expected lines and file names the same in whatever zone the test runs.
const QDateTime kStart(QDate(2026, 12, 16), QTime(10, 15, 30, 123), QTimeZone(3 * 3600));

// Frame n, with the clock stepped back an hour from frame `stepBack` on.
TrafficFrame Numbered(int n, int stepBack = -1)
{
    TrafficFrame frame;
    // Several frames per second, so names repeat within a second.
    frame.time = kStart.addMSecs(n * 7 - (stepBack >= 0 && n >= stepBack ? 3600 * 1000 : 0));
    // The same 7 ms as the step between frames; it stays 7 ms where the clock steps back, as the
    // pause is given apart from the time.
    frame.gapMicroseconds = 7000;
    frame.direction = n % 2 ? FrameDirection::Received : FrameDirection::Sent;
    frame.bytes = QByteArray::fromHex("0103000000020000");
    frame.check = FrameCheck::Good;
    frame.meaning = QStringLiteral("кадр %1").arg(n);
    return frame;
}

} // namespace

class TrafficCaptureTest : public QObject {
    Q_OBJECT

private slots:
    void lineHasItsFields_data();
    void lineHasItsFields();
    void rotationKeepsNewestFiles_data();
    void rotationKeepsNewestFiles();
    void restartContinuesNewestFileWithRoom();
    void faultReportedOnceThenResumes();
    void twoToolsWriteFilesOfTheirOwn();
    void rotationLeavesAFileAnotherToolWrites();
};

void TrafficCaptureTest::lineHasItsFields_data()
{
    QTest::addColumn<qint64>("gap");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("check");
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<QString>("line");
    // A gap of -1 leaves the field empty, while a gap of 0, in the last row, is written as 0.000.
    QTest::newRow("request") << qint64(-1) << int(FrameDirection::Sent)
                             << QByteArray::fromHex("010300000002c40b") << int(FrameCheck::Good)
                             << "адрес 1: запрос данных"
                             << "2026-12-16T10:15:30.123+03:00\t\tпередача\t01 03 00 00 00 02 C4 "
                                "0B\tок\tадрес 1: запрос данных";
    // 12345 microseconds are written as 12.345 ms. The tab and the line break in the meaning
    // become spaces, as they would otherwise split the line into more fields or lines.
    QTest::newRow("bad reply") << qint64(12345) << int(FrameDirection::Received)
                               << QByteArray::fromHex("0103040000") << int(FrameCheck::Bad)
                               << "ответ\tс\nошибкой"
                               << "2026-12-16T10:15:30.123+03:00\t12.345\tприём\t01 03 04 00 "
                                  "00\tошибка\tответ с ошибкой";
    QTest::newRow("noise") << qint64(5) << int(FrameDirection::Received) << QByteArray("\xff", 1)
                           << int(FrameCheck::NoFrame) << "шум"
                           << "2026-12-16T10:15:30.123+03:00\t0.005\tприём\tFF\tне кадр\tшум";
    // Of 10,000,000 bytes the first 256 are written out and the other 9,999,744 only counted, so
    // that noise cannot swell the file.
    QTest::newRow("longer than any frame: the rest counted")
        << qint64(0) << int(FrameDirection::Received) << QByteArray(10'000'000, '\x5A')
        << int(FrameCheck::NoFrame) << "шум"
        << "2026-12-16T10:15:30.123+03:00\t0.000\tприём\t" + QStringLiteral("5A ").repeated(256) +
               "… ещё 9999744 байт\tне кадр\tшум";
}

void TrafficCaptureTest::lineHasItsFields()
{
    QFETCH(qint64, gap);
    QFETCH(int, direction);
    QFETCH(QByteArray, bytes);
    QFETCH(int, check);
    QFETCH(QString, meaning);
    QFETCH(QString, line);
    // The values follow the order of the members of TrafficFrame; a change of that order has to be
    // made here too.
    const TrafficFrame frame{kStart,  gap,      FrameDirection(direction), bytes, FrameCheck(check),
                             meaning, QString()};
    QCOMPARE(QString::fromUtf8(TrafficLine(frame)), line);
}

void TrafficCaptureTest::rotationKeepsNewestFiles_data()
{
    QTest::addColumn<int>("stepBack");
    QTest::newRow("clock running") << -1;
    // From frame 200 on, times are an hour earlier: 200 * 7 ms after the start gives 09:15:31.523
    // instead of 10:15:31.523. Frame times alone would then put the newest files before the older
    // ones.
    QTest::newRow("clock stepped back an hour") << 200;
}

void TrafficCaptureTest::rotationKeepsNewestFiles()
{
    QFETCH(int, stepBack);
    QTemporaryDir dir;
    const qint64 rotation = 1000;
    TrafficCapture capture(dir.path(), rotation, 4);
    // A line takes about 90 bytes, so some ten fit in 1000 and 300 frames go through about thirty
    // files, of which four may stay.
    const int count = 300;
    for (int n = 0; n < count; ++n)
        QVERIFY(!capture.Write(Numbered(n, stepBack)));

    const QDir folder(capture.Folder());
    const QStringList files = folder.entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 4);
    for (const QString& name : files) {
        const qint64 size = QFileInfo(folder.filePath(name)).size();
        QVERIFY2(size <= rotation, qPrintable(name));
        QVERIFY2(size > rotation / 2 || name == files.last(), qPrintable(name)); // filled first
    }
    // What is kept is the newest run of frames, whole and in order, to the last one.
    const QList<QByteArray> lines = FolderLines(capture.Folder());
    // The lower bound catches a folder left almost empty, the upper one shows that old frames did
    // go.
    QVERIFY(lines.size() > 8 && lines.size() < count);
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines.at(i), TrafficLine(Numbered(count - int(lines.size()) + i, stepBack)));
}

void TrafficCaptureTest::restartContinuesNewestFileWithRoom()
{
    QTemporaryDir dir;
    // The added 1 is the line break, which TrafficLine leaves out.
    const auto size = [](int n) { return TrafficLine(Numbered(n)).size() + 1; };
    const qint64 rotation = size(0) + size(1) + size(2);
    {
        // The inner blocks end each capture before the next one starts, as a restart does.
        TrafficCapture capture(dir.path(), rotation, 4);
        QVERIFY(!capture.Write(Numbered(0)));
    }
    {
        TrafficCapture capture(dir.path(), rotation, 4);
        QVERIFY(!capture.Write(Numbered(1)));
        QVERIFY(!capture.Write(Numbered(2))); // fills the first file exactly
        // The first file is full to the byte, so this frame opens a second one. It falls in the
        // same second, 10:15:30, hence the _002 in its name.
        QVERIFY(!capture.Write(Numbered(3)));
    }
    TrafficCapture capture(dir.path(), rotation, 4);
    QVERIFY(!capture.Write(Numbered(4))); // the newest has room: no new file
    const QDir folder(capture.Folder());
    const QStringList files = folder.entryList(QDir::Files, QDir::Name);
    QCOMPARE(files, QStringList({"2026-12-16_10-15-30.tsv", "2026-12-16_10-15-30_002.tsv"}));
    QCOMPARE(FileBytes(folder.filePath(files.at(1))),
             TrafficLine(Numbered(3)) + '\n' + TrafficLine(Numbered(4)) + '\n');
}

void TrafficCaptureTest::faultReportedOnceThenResumes()
{
    QTemporaryDir dir;
    TrafficCapture capture(dir.path());
    {
        // A plain file where the folder should be makes each write fail until it is removed. The
        // block closes it at once.
        QFile blocker(capture.Folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const std::optional<WriteFault> fault = capture.Write(Numbered(0));
    QVERIFY(fault);
    QVERIFY(fault->path.startsWith(capture.Folder() + QLatin1Char('/')));
    // This frame is lost as well, but the fault was already told, so nothing is returned.
    QVERIFY(!capture.Write(Numbered(1)));
    QVERIFY(QFile::remove(capture.Folder()));
    QVERIFY(!capture.Write(Numbered(2)));
    // Frames 0 and 1 were lost, hence 2. The note bears the time of the frame that got through,
    // .123 + 2 * 7 ms = .137, and its empty fields keep the text in the meaning column.
    QCOMPARE(FolderLines(capture.Folder()),
             QList<QByteArray>({"2026-12-16T10:15:30.137+03:00\t\t\t\t\tПропущено кадров: 2",
                                TrafficLine(Numbered(2))}));
}

// Two tools on one data folder: each writes a file of its own, so that a file's frames and their
// pauses are one line's; a tool started later continues the newest file no one writes.
void TrafficCaptureTest::twoToolsWriteFilesOfTheirOwn()
{
    QTemporaryDir dir;
    const QDir folder(dir.filePath(QStringLiteral("traffic")));
    // Held by pointer so that this tool can be ended in the middle of the test.
    auto first = std::make_unique<TrafficCapture>(dir.path());
    TrafficCapture second(dir.path());
    QVERIFY(!first->Write(Numbered(0)));
    QVERIFY(!second.Write(Numbered(1)));
    QVERIFY(!first->Write(Numbered(2)));
    QVERIFY(!second.Write(Numbered(3)));
    QStringList files = folder.entryList(QDir::Files, QDir::Name);
    QCOMPARE(files, QStringList({"2026-12-16_10-15-30.tsv", "2026-12-16_10-15-30_002.tsv"}));
    QCOMPARE(FileBytes(folder.filePath(files.at(0))),
             TrafficLine(Numbered(0)) + '\n' + TrafficLine(Numbered(2)) + '\n');
    QCOMPARE(FileBytes(folder.filePath(files.at(1))),
             TrafficLine(Numbered(1)) + '\n' + TrafficLine(Numbered(3)) + '\n');

    // The first tool's file is now free but is not the newest, so the third tool may not continue
    // it and has to start a file of its own.
    first.reset();
    TrafficCapture third(dir.path()); // the newest is still the second tool's
    QVERIFY(!third.Write(Numbered(4)));
    files = folder.entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 3);
    QCOMPARE(FileBytes(folder.filePath(files.at(2))), TrafficLine(Numbered(4)) + '\n');
}

// A tool that rotates often on a folder another tool writes into slowly: the other tool's file
// stays, and all its frames stay in it, in order.
void TrafficCaptureTest::rotationLeavesAFileAnotherToolWrites()
{
    QTemporaryDir dir;
    const qint64 rotation = 1000;
    TrafficCapture slow(dir.path(), rotation, 4);
    TrafficCapture busy(dir.path(), rotation, 4);
    QList<QByteArray> slowLines;
    for (int n = 0; n < 400; ++n) {
        TrafficFrame frame = Numbered(n);
        // Frames 0, 80, 160, 240 and 320 go to the slow tool: five lines of some 105 bytes, well
        // under 1000. The other 395 make the busy tool rotate many times, while the slow tool's
        // file, begun first, is the oldest.
        if (n % 80 == 0) { // few enough to fill no file
            frame.meaning = QStringLiteral("медленный %1").arg(n);
            QVERIFY(!slow.Write(frame));
            slowLines << TrafficLine(frame);
        } else {
            QVERIFY(!busy.Write(frame));
        }
    }
    const QList<QByteArray> kept = FolderLines(slow.Folder());
    QList<QByteArray> slowKept;
    for (const QByteArray& line : kept)
        if (line.contains("медленный"))
            slowKept << line;
    // Comparing whole lists catches a line lost, repeated or out of order.
    QCOMPARE(slowKept, slowLines);
}

QTEST_GUILESS_MAIN(TrafficCaptureTest)
#include "tst_traffic_capture.moc"
