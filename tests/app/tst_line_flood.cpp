// The real window on a line that floods it: the other end of its pseudo-terminal writes bytes
// without a pause as fast as the window takes them. Every byte received is told in the traffic
// (listed, or counted in a frame that says how many came), only a second's worth at a time is
// kept, polling and the journal go on, and the process's memory stays where it was.

#include "app/service_record/service_record.h"
#include "app/traffic/traffic_model.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/recording/line_traffic.h"
#include "core/session/line_session.h"

#include "testing/port_dialog_driver.h"
#include "testing/pseudo_terminal.h"
#include "tests/record/record_files.h"
#include "window_controls.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

// At least this much, for at least a few poll cycles.
constexpr qint64 kFloodBytes = 24ll * 1024 * 1024;
constexpr int kFloodMs = 4000;
constexpr int kFloodLimitMs = 60000;

qint64 ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

qint64 FolderBytes(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files);
    while (files.hasNext())
        bytes += QFileInfo(files.next()).size();
    return bytes;
}

// What the traffic says was received: the bytes listed and those only counted.
struct Told {
    qint64 listed = 0;
    qint64 counted = 0;
    int countFrames = 0;
};

Told TrafficTold(const TrafficModel& model)
{
    static const QRegularExpression count(QStringLiteral("^поток: ещё (\\d+) байт за \\d+ мс"));
    Told told;
    for (int row = 0; row < model.rowCount(); ++row) {
        const TrafficFrame& frame = model.Frame(row);
        if (frame.direction != FrameDirection::Received)
            continue;
        told.listed += frame.bytes.size();
        if (const QRegularExpressionMatch match = count.match(frame.meaning); match.hasMatch()) {
            told.counted += match.captured(1).toLongLong();
            ++told.countFrames;
        }
    }
    return told;
}

} // namespace

class LineFloodTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void floodIsToldNotKept();
};

void LineFloodTest::floodIsToldNotKept()
{
    QTemporaryDir data;
    PseudoTerminal line;
    QVERIFY(line.Valid());
    PortMap map;
    QVERIFY(map.SetDevice(QStringLiteral("COM1"), line.Path(), nullptr));
    MainWindow window(map, data.path());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ChooseCom(window);
    QVERIFY(window.Session().Port().PortOpen());
    window.Record().ShowTraffic();
    FindControl<QCheckBox>(window, QStringLiteral("PollingBox"))->setChecked(true);
    QTest::mouseClick(FindControl(window, QStringLiteral("ConnectButton")), Qt::LeftButton);
    const QString journal = data.filePath(QStringLiteral("journal"));
    QTRY_VERIFY_WITH_TIMEOUT(!test::FolderLines(journal).isEmpty(), 5000);
    QCoreApplication::processEvents();

    const qint64 residentBefore = ResidentBytes();
    const qsizetype journalBefore = test::FolderLines(journal).size();
    std::atomic<qint64> written{0};
    std::atomic<int> requests{0};
    std::atomic<bool> stop{false};
    std::thread other([&] {
        std::vector<char> chunk(64 * 1024);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char(i * 7 + i / 251);
        char in[512];
        while (!stop) {
            pollfd ready{line.MasterDescriptor(), POLLIN | POLLOUT, 0};
            ::poll(&ready, 1, 10);
            if (ready.revents & POLLIN) {
                const ssize_t n = ::read(line.MasterDescriptor(), in, sizeof in);
                for (ssize_t i = 0; i + 1 < n; ++i)
                    requests += int(in[i] == 0x01 && in[i + 1] == 0x03);
            }
            if (ready.revents & POLLOUT) {
                const ssize_t n = ::write(line.MasterDescriptor(), chunk.data(), 4096);
                if (n > 0)
                    written += n;
            }
        }
    });
    QElapsedTimer flooding;
    flooding.start();
    qint64 residentPeak = residentBefore;
    while ((written < kFloodBytes || flooding.elapsed() < kFloodMs) &&
           flooding.elapsed() < kFloodLimitMs) {
        QTest::qWait(20);
        residentPeak = std::max(residentPeak, ResidentBytes());
    }
    stop = true;
    other.join();
    const double seconds = double(flooding.elapsed()) / 1000.0;
    const qint64 sent = written;
    QVERIFY(sent >= kFloodBytes);

    // Every byte is told once the last second's count is out, none made up.
    TrafficModel& model = window.Record().Traffic();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            model.Flush();
            const Told told = TrafficTold(model);
            return told.listed + told.counted == sent;
        }(),
        10000);
    const Told told = TrafficTold(model);
    QVERIFY(told.countFrames > 0);
    // A second's worth of the flood listed at most, each second (and the one it ends in).
    QVERIFY2(told.listed <= LineTraffic::kListedBytesPerSecond * (qint64(seconds) + 2),
             qPrintable(QStringLiteral("%1 bytes listed in %2 s").arg(told.listed).arg(seconds)));
    QVERIFY(FolderBytes(data.filePath(QStringLiteral("traffic"))) < sent / 4);
    // Polling and the journal went on meanwhile.
    QVERIFY(requests >= 2);
    QVERIFY(test::FolderLines(journal).size() >= journalBefore + 2);
#if !defined(__SANITIZE_ADDRESS__)
    // (The sanitizer holds what is freed back for a while: its resident memory says nothing.)
    QVERIFY2(residentPeak - residentBefore < 50ll * 1024 * 1024,
             qPrintable(QStringLiteral("+%1 MB").arg(double(residentPeak - residentBefore) / 1e6)));
#endif
}

QTEST_MAIN(LineFloodTest)
#include "tst_line_flood.moc"
