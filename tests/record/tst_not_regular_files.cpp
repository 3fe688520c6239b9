// Something other than a regular file where the service record keeps one (a FIFO, a device, a
// folder, a socket in place of calibrations.csv, a journal file or a traffic file): it is never
// waited for, it is refused with one fault that names the path and says what is there, and the
// record goes on.

#include "record/calibration_store.h"
#include "record/journal.h"
#include "record/traffic_capture.h"
#include "tests/record/calibration_sample.h"
#include "tests/record/record_files.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace olvenor;

namespace {

enum class Kind { Fifo, Device, Folder, Socket };
enum class RecordFile { Journal, Traffic, Calibrations };

const QDateTime kTime(QDate(2026, 12, 16), QTime(10, 15, 30), QTimeZone(3 * 3600));

QString PathOf(RecordFile file, const QString& data)
{
    switch (file) {
    case RecordFile::Journal:
        return Journal(data).FilePath(kTime.date());
    case RecordFile::Traffic:
        return data + QStringLiteral("/traffic/2026-12-16_10-15-30.tsv");
    case RecordFile::Calibrations:
        return CalibrationStore(data).Path();
    }
    return {};
}

// Puts the kind of thing at path (a device: a link to /dev/null, as making one needs root); the
// socket is held while the test runs.
bool Make(Kind kind, const QString& path, int* socketHeld)
{
    const QByteArray name = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).path());
    switch (kind) {
    case Kind::Fifo:
        return ::mkfifo(name.constData(), 0600) == 0;
    case Kind::Device:
        return ::symlink("/dev/null", name.constData()) == 0;
    case Kind::Folder:
        return QDir().mkdir(path);
    case Kind::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (std::size_t(name.size()) >= sizeof address.sun_path)
            return false;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.constData());
        *socketHeld = ::socket(AF_UNIX, SOCK_STREAM, 0);
        return *socketHeld >= 0 &&
               ::bind(*socketHeld, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                   0 &&
               ::listen(*socketHeld, 1) == 0;
    }
    }
    return false;
}

// Runs what the record does on a thread of its own: one that waits for a FIFO's other end would
// never come back, and the test says so instead of hanging.
template <class Call> auto WithoutWaiting(Call call)
{
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        qFatal("the record waited on what is at the path");
    return done.get();
}

TrafficFrame Frame(int n)
{
    TrafficFrame frame;
    frame.time = kTime.addMSecs(n);
    frame.direction = FrameDirection::Sent;
    frame.bytes = QByteArray::fromHex("010300000002C40B");
    frame.check = FrameCheck::Good;
    frame.meaning = QStringLiteral("кадр %1").arg(n);
    return frame;
}

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(RecordFile)

class NotRegularFilesTest : public QObject {
    Q_OBJECT

private slots:
    void refusedOnceAndTheRecordGoesOn_data();
    void refusedOnceAndTheRecordGoesOn();
};

void NotRegularFilesTest::refusedOnceAndTheRecordGoesOn_data()
{
    QTest::addColumn<RecordFile>("file");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("reason");
    const std::pair<RecordFile, const char*> files[] = {
        {RecordFile::Journal, "journal file"},
        {RecordFile::Traffic, "traffic file"},
        {RecordFile::Calibrations, "calibrations.csv"}};
    const std::tuple<Kind, const char*, QString> kinds[] = {
        {Kind::Fifo, "a FIFO", QStringLiteral("именованный канал (FIFO)")},
        {Kind::Device, "a device", QStringLiteral("устройство")},
        {Kind::Folder, "a folder", QStringLiteral("папка")},
        {Kind::Socket, "a socket", QStringLiteral("сокет")}};
    for (const auto& [file, fileName] : files) {
        for (const auto& [kind, kindName, what] : kinds) {
            QTest::addRow("%s in place of the %s", kindName, fileName)
                << file << kind << QStringLiteral("это не обычный файл, а ") + what;
        }
    }
}

void NotRegularFilesTest::refusedOnceAndTheRecordGoesOn()
{
    QFETCH(RecordFile, file);
    QFETCH(Kind, kind);
    QFETCH(QString, reason);
    QTemporaryDir data;
    const QString path = PathOf(file, data.path());
    int socketHeld = -1;
    const auto closeSocket = qScopeGuard([&] {
        if (socketHeld >= 0)
            ::close(socketHeld);
    });
    // A traffic file is taken from under the capture writing it; the others are there before.
    TrafficCapture capture(data.path());
    if (file == RecordFile::Traffic) {
        QVERIFY(!capture.Write(Frame(0)));
        QVERIFY(QFile::remove(path));
    }
    QVERIFY(Make(kind, path, &socketHeld));

    switch (file) {
    case RecordFile::Journal: {
        Journal journal(data.path(), [] { return kTime; });
        const auto write = [&] {
            return journal.Write(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"),
                                 QStringLiteral("1"), QStringLiteral("Запрос данных - ок"));
        };
        const std::optional<WriteFault> first = WithoutWaiting(write);
        QVERIFY(first);
        QCOMPARE(first->path, path);
        QCOMPARE(first->reason, reason);
        QVERIFY(!WithoutWaiting(write)); // told once
        QCOMPARE(journal.Missed(), 2);
        break;
    }
    case RecordFile::Traffic: {
        const std::optional<WriteFault> first =
            WithoutWaiting([&] { return capture.Write(Frame(1)); });
        QVERIFY(first);
        QCOMPARE(first->path, path);
        QCOMPARE(first->reason, reason);
        // The next frame goes to a file of its own, after a word of the one lost.
        QVERIFY(!WithoutWaiting([&] { return capture.Write(Frame(2)); }));
        QList<QByteArray> lines = test::FolderLines(capture.Folder());
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).endsWith("Пропущено кадров: 1"));
        QCOMPARE(lines.at(1), TrafficLine(Frame(2)));
        // A capture starting later goes on in that file, never in the other.
        TrafficCapture later(data.path());
        QVERIFY(!WithoutWaiting([&] { return later.Write(Frame(3)); }));
        lines = test::FolderLines(capture.Folder());
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(2), TrafficLine(Frame(3)));
        break;
    }
    case RecordFile::Calibrations: {
        CalibrationStore store(data.path());
        const CalibrationStore::Contents contents = WithoutWaiting([&] { return store.Read(); });
        QCOMPARE(contents.error, reason);
        QVERIFY(contents.records.isEmpty());
        const std::optional<WriteFault> fault =
            WithoutWaiting([&] { return store.Append(test::SampleSpan(QTime(10, 15))); });
        QVERIFY(fault);
        QCOMPARE(fault->path, path);
        QCOMPARE(fault->reason, reason);
        break;
    }
    }
    // Whatever it was, it is still there and still what it was.
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QVERIFY(!S_ISREG(after.st_mode));
}

QTEST_GUILESS_MAIN(NotRegularFilesTest)
#include "tst_not_regular_files.moc"
