// The guided procedures against olvenor-sim replying at the line's pace (--pace, 9600 8N1):
// the readings a second while a procedure holds the line, data and status each reading, beside
// the line's floor; the t90 measured by function tests against the simulator's configured t90;
// the CPU of the program (its window, the procedure's window, the line) while a calibration runs.
//
// Usage: bench_procedure_run [RUNS [T90_SECONDS]] (default 10 runs of a 3 s t90).

#include "core/procedure/procedure_run.h"
#include "app/procedure/procedure_window.h"
#include "app/window/main_window.h"
#include "bench/figure_report.h"
#include "bench/tool_session.h"
#include "core/port/com_port.h"
#include "core/port/line_timing.h"
#include "core/session/line_session.h"
#include "core/settings/program_settings.h"
#include "testing/simulator_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <ctime>

using namespace bench;

namespace {

// Counts the processor time of every thread in the process, so threads that Qt or the session
// start are included. Only the difference of two readings is used.
double CpuSeconds()
{
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
}

// Opening a FIFO for writing waits until a reader has it open. The command ends with a newline,
// and closing the file on return flushes it, so the text has left this process before the caller
// goes on.
void Gas(const QString& fifo, const QString& command)
{
    QFile file(fifo);
    if (file.open(QIODevice::WriteOnly))
        file.write(command.toUtf8() + '\n');
}

// One function test on its own line session: the gas on at the step's instruction.
std::optional<double> FunctionTestT90(const QString& device, const QString& fifo,
                                      double* readingsPerSecond)
{
    // Map, session and run live only for this call, so the port opened here is given up before the
    // next run opens it. If the port does not open, readingsPerSecond keeps the caller's value.
    olvenor::PortMap map;
    map.SetDevice(QStringLiteral("COM1"), device, nullptr);
    olvenor::LineSession session(map);
    if (!session.OpenPort())
        return std::nullopt;
    olvenor::ProcedureRun::Setup setup;
    setup.plan.kind = olvenor::ProcedureKind::FunctionTest;
    setup.plan.spanGas = 50;
    // The calibration in the window gets the same 4 s settling window, through the settings file
    // that main writes.
    setup.plan.rule.settling.windowSeconds = 4;
    olvenor::ProcedureRun run(session, setup);
    QEventLoop loop;
    QObject::connect(&run, &olvenor::ProcedureRun::Finished, &loop, &QEventLoop::quit);
    // Stands in for the operator. Whenever the procedure changes and is found waiting for hands,
    // the simulator gets the gas that the step needs: "gas 50" at the span gas step, matching the
    // plan's spanGas, and "air" at any other.
    QObject::connect(&run, &olvenor::ProcedureRun::Changed, &run, [&] {
        const olvenor::Procedure* procedure = run.Current();
        if (!procedure || procedure->CurrentPhase() != olvenor::Phase::Hands)
            return;
        Gas(fifo, procedure->CurrentStep() == olvenor::Step::SpanGas ? QStringLiteral("gas 50")
                                                                     : QStringLiteral("air"));
        // HandsDone is put off to the next turn of the event loop, so the run is not driven
        // forward from inside its own Changed signal. With run as the context, the call is dropped
        // if the run is destroyed first.
        QTimer::singleShot(0, &run, [&run] { run.HandsDone(); });
    });
    // A limit of 180 s, so that a procedure that does not finish cannot hold up the benchmark. The
    // code after the loop then works with whatever state the run has reached.
    QTimer::singleShot(180000, &loop, &QEventLoop::quit);
    run.Start();
    loop.exec();
    *readingsPerSecond = run.ReadingsPerSecond();
    // The pace is already stored by now, so an interrupted run still reports its readings a second
    // while giving no t90.
    if (!run.Current() || run.Current()->Result().outcome == olvenor::Outcome::Interrupted)
        return std::nullopt;
    return run.Current()->Result().t90;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads the platform when the application object is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A count of zero, below zero or not a number becomes one run, so the medians and the CPU
    // share have something to work on.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const double t90 = argc > 2 ? std::atof(argv[2]) : 3.0;

    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("control"));
    olvenor::testing::SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    if (!sim.Start({"--pace", "--baud", "9600", "--control", fifo, "--t90", QString::number(t90),
                    "--noise", "0.02"},
                   olvenor::testing::SimulatorProcess::LineLog::Discarded)) {
        std::fprintf(stderr, "olvenor-sim: %s\n", qPrintable(sim.Failure()));
        return 1;
    }

    // t90 over the runs, and the readings a second.
    std::vector<double> errors;
    std::vector<double> paces;
    double lineCpu = 0;
    double lineWall = 0;
    for (int i = 0; i < runs; ++i) {
        double pace = 0;
        // CPU and wall time are taken around the whole function test, including opening the port,
        // and summed over the runs.
        const double cpuBefore = CpuSeconds();
        QElapsedTimer runWall;
        runWall.start();
        const std::optional<double> measured = FunctionTestT90(sim.Port(), fifo, &pace);
        lineCpu += CpuSeconds() - cpuBefore;
        lineWall += double(runWall.elapsed()) / 1000.0;
        if (measured)
            errors.push_back(*measured - t90);
        // A run without a t90 adds nothing to errors but still adds its pace, which is 0 if the
        // port did not open.
        paces.push_back(pace);
        std::printf("run %d: t90 %s s, %.1f readings/s\n", i + 1,
                    measured ? Text("%.3f", *measured).c_str() : "none", pace);
        // Waited after both sums are taken, so this idle time does not lower the line's CPU share.
        RunEventLoopFor(1200); // the line's quiet after the lease
    }
    double worst = 0;
    for (const double error : errors)
        worst = std::max(worst, std::fabs(error));
    olvenor::PortSettings settings;
    const double character = olvenor::WireTime(1, settings).count() / 1e6;
    // Data takes 8 characters out and 9 back, status 8 and 7, and four silences add 14, which
    // makes 46 characters. At 9600 8N1 a character is 10 bits or about 1.04 ms, so a reading takes
    // about 47.9 ms and the line gives at most about 20.9 a second.
    const double floor = 1.0 / ((8 + 9 + 8 + 7 + 4 * 3.5) * character);
    Print({"P1", "readings a second while a procedure holds the line (9600 8N1, status each)",
           Text("%.1f /s (median of %d runs)", Median(paces), runs),
           Text("%.1f /s the line's floor", floor), ">= 10 /s", Verdict(Median(paces) >= 10),
           "function tests against olvenor-sim --pace --baud 9600 on a pseudo-terminal, which "
           "paces the replies only (the floor counts requests, replies and 3.5 characters of "
           "silence after each at 9600 8N1: a real line gives at most that)"});
    // Each run must have given a t90 for this to pass, so a missed measurement fails it even when
    // the others are accurate. The signed mean shows a steady bias that the worst absolute error
    // would hide.
    Print({"P2", "t90 measured against the simulator's configured t90",
           Text("worst |error| %.3f s, mean %+.3f s over %zu runs", worst, Mean(errors),
                errors.size()),
           Text("%.1f s configured", t90), "within ±0,3 s",
           Verdict(errors.size() == std::size_t(runs) && worst <= 0.3),
           "function tests, t90 from the \"Газ подан\" mark (the FIFO's gas step at the same "
           "moment) to 90 % of the settled reading, interpolated between readings"});

    const double lineShare = lineCpu / lineWall * 100.0;

    // The window: a calibration through its buttons, the process's CPU over it.
    QFile settingsFile(dir.filePath(QStringLiteral("olvenor.conf")));
    // The file is written and closed before OpenProgramSettings is given its name, so the settings
    // are complete by the time they are read.
    settingsFile.open(QIODevice::WriteOnly);
    settingsFile.write("[procedure]\nsettling_window=4\n");
    settingsFile.close();
    olvenor::OpenProgramSettings(false, settingsFile.fileName());
    ToolSession tool(sim.Port(), TickSource::Driver, dir.filePath(QStringLiteral("data")));
    if (!tool.Failure().isEmpty()) {
        std::fprintf(stderr, "window: %s\n", qPrintable(tool.Failure()));
        return 1;
    }
    tool.StartEngine(true);
    RunEventLoopFor(2000);
    tool.Window().ProcedureChosen(olvenor::ProcedureKind::Calibration);
    olvenor::ProcedureWindow& window = *tool.Window().Procedure();
    window.GasField().setText(QStringLiteral("50"));
    window.StartButton().click();
    // Read after the click, so the work done inside the click itself stays out of the share.
    const double cpuStart = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer press;
    press.setInterval(100);
    // Plays the operator by polling: every 100 ms it looks whether the window's button is enabled
    // and, if so, presses it. The label is compared before the click, since the click may change
    // it, and the gas is switched first, so the simulator has its command when the procedure takes
    // the step as done. Other labels are clicked with no change of gas.
    QObject::connect(&press, &QTimer::timeout, &press, [&] {
        QPushButton& action = window.ActionButton();
        if (!action.isEnabled())
            return;
        if (action.text() == QStringLiteral("Газ подан"))
            Gas(fifo, QStringLiteral("gas 50"));
        if (action.text() == QStringLiteral("Газ снят"))
            Gas(fifo, QStringLiteral("air"));
        action.click();
    });
    press.start();
    QEventLoop loop;
    QObject::connect(&window, &olvenor::ProcedureWindow::ProcedureFinished, &loop,
                     &QEventLoop::quit);
    // After 240 s the share is still worked out and printed, and the text says whether the
    // calibration passed.
    QTimer::singleShot(240000, &loop, &QEventLoop::quit);
    loop.exec();
    const double share = (CpuSeconds() - cpuStart) / (double(wall.elapsed()) / 1000.0) * 100.0;
    const bool passed = window.Run() && window.Run()->Current() &&
                        window.Run()->Current()->Result().outcome == olvenor::Outcome::Passed;
    Print({"P3", "the program's CPU while a calibration runs in its window",
           Text("%.2f %% of a core over %.0f s (%s)", share, wall.elapsed() / 1000.0,
                passed ? "passed" : "NOT passed"),
           Text("%.2f %% the procedure on its line alone, no window", lineShare), "< 1 %",
           Verdict(share < 1.0),
           "the main window and the procedure's window offscreen, the readings at the line's "
           "pace, the labels four times a second, the plot twice; this process's CPU time over the "
           "procedure's wall time"});
    window.close();
    olvenor::CloseProgramSettings();
    return 0;
}
