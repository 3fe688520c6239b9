/*
 * Brings up the real window on a device and lets either its session or a plain timer give the
 * engine its ticks, so that benchmarks can compare the two. The constructor opens the port and
 * records any failure; callers check that before StartEngine, which sets polling and connects.
 * Ticks and WakeUps then read the counter of the chosen source. All of it advances only while an
 * event loop runs, which RunEventLoopFor provides.
 */
#include "bench/tool_session.h"

#include "core/port/com_port.h"
#include "core/port/port_map.h"
#include "core/session/line_session.h"
#include "testing/port_dialog_driver.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <ctime>

namespace bench {

const char* Name(TickSource source)
{
    return source == TickSource::Driver ? "tick driver" : "plain 1 ms QTimer";
}

ToolSession::ToolSession(const QString& device, TickSource source, const QString& dataFolder)
    : source_(source)
{
    olvenor::PortMap map;
    QString error;
    // A refused device returns before the window is made, so window_ stays null and only Failure
    // may be used.
    if (!map.SetDevice(QStringLiteral("COM1"), device, &error)) {
        failure_ = error;
        return;
    }
    window_ = std::make_unique<olvenor::MainWindow>(map, dataFolder);
    window_->show();
    QElapsedTimer clock;
    clock.start();
    // Waits at most 5 s for exposure, then goes on either way.
    while (!(window_->windowHandle() && window_->windowHandle()->isExposed()) &&
           clock.elapsed() < 5000)
        RunEventLoopFor(5);
    olvenor::testing::ChooseCom(*window_);
    if (!window_->Session().Port().PortOpen())
        failure_ = QStringLiteral("the port %1 did not open").arg(device);
    // The session is switched to caller-given ticks here, before StartEngine can connect it.
    if (source_ == TickSource::PlainTimer) {
        window_->Session().SetTickSource(olvenor::LineSession::TickSource::Caller);
        plain_ = std::make_unique<PlainTimerTick>();
        QObject::connect(plain_.get(), &PlainTimerTick::Tick, window_.get(), [this] {
            ++plainTicks_;
            window_->Session().RunTick();
        });
    }
}

ToolSession::~ToolSession()
{
    // The timer goes first because its handler calls into the window.
    plain_.reset();
    window_.reset();
}

void ToolSession::StartEngine(bool polling)
{
    window_->findChild<QCheckBox*>(QStringLiteral("PollingBox"))->setChecked(polling);
    if (source_ == TickSource::Driver) {
        window_->findChild<QPushButton*>(QStringLiteral("ConnectButton"))->click();
        return;
    }
    plain_->Start();
    window_->Session().ConnectPressed();
}

std::int64_t ToolSession::Ticks()
{
    if (source_ == TickSource::PlainTimer)
        return plainTicks_;
    return window_->Session().TicksAccounted();
}

std::int64_t ToolSession::WakeUps() const
{
    // Each plain timer firing is one wake-up and one tick, so one counter serves both.
    return source_ == TickSource::PlainTimer ? plainTicks_ : window_->Session().WakeUps();
}

void RunEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double CpuShareOver(int seconds)
{
    const auto cpuSeconds = [] {
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        return double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
    };
    RunEventLoopFor(1500);
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    RunEventLoopFor(seconds * 1000);
    const double cpu = cpuSeconds() - cpuStart;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return cpu / wall * 100.0;
}

} // namespace bench
