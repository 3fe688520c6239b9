// Start-up: the time from starting a program to its window shown, and its peak memory, for the
// tool and for a minimal Qt Widgets window built the same way (with a label, the reference, and
// empty), run in turn several times.
//
// The clock starts just before the program is spawned; it stops when the probe plugin loaded
// into the program has seen the first window exposed and painted, and the program then ends.
// Peak memory is the program's maximum resident set (wait4). The platform is whatever
// QT_QPA_PLATFORM says (the name given as the first argument only labels the figures).

#include "bench/figure_report.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace bench;

struct Run {
    double shownMs;
    double peakMiB;
};

long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The environment with the probe loaded into every Qt program started from it.
std::vector<std::string> ProbeEnvironment(const std::string& report)
{
    const std::vector<std::pair<std::string, std::string>> probe{
        {"QT_PLUGIN_PATH", OLVENOR_PROBE_PLUGIN_ROOT},
        {"QT_QPA_GENERIC_PLUGINS", "olvenorstartupprobe"},
        {"OLVENOR_STARTUP_PROBE", report}};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : probe)
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [name, value] : probe)
        env.push_back(name + "=" + value);
    return env;
}

std::optional<Run> RunOnce(const char* program, const char* option, const std::string& report)
{
    std::remove(report.c_str());
    std::vector<std::string> env = ProbeEnvironment(report);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name(program);
    std::string argument(option ? option : "");
    char* argv[] = {name.data(), option ? argument.data() : nullptr, nullptr};

    const long long start = MonotonicNs();
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0) {
        std::fprintf(stderr, "start-up: cannot start %s\n", program);
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            std::fprintf(stderr, "start-up: %s showed no window within 30 s\n", program);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    long long shown = 0;
    std::ifstream in(report);
    if (!(in >> shown) || !WIFEXITED(status)) {
        std::fprintf(stderr, "start-up: %s ended without reporting its window\n", program);
        return std::nullopt;
    }
    return Run{double(shown - start) / 1e6, double(usage.ru_maxrss) / 1024.0};
}

} // namespace

int main(int argc, char** argv)
{
    const std::string platform = argc > 1 ? argv[1] : "offscreen";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const std::string report = "/tmp/olvenor-startup-" + std::to_string(getpid());

    std::vector<double> toolMs, toolMiB, minimalMs, minimalMiB, blankMs, blankMiB;
    // One run of each first, not counted: it brings the libraries and fonts into the page cache.
    for (int i = -1; i < runs; ++i) {
        const std::optional<Run> tool = RunOnce(OLVENOR_TOOL_PATH, nullptr, report);
        const std::optional<Run> minimal = RunOnce(OLVENOR_MINIMAL_PATH, nullptr, report);
        const std::optional<Run> blank = RunOnce(OLVENOR_MINIMAL_PATH, "--blank", report);
        if (!tool || !minimal || !blank)
            return 1;
        if (i < 0)
            continue;
        toolMs.push_back(tool->shownMs);
        toolMiB.push_back(tool->peakMiB);
        minimalMs.push_back(minimal->shownMs);
        minimalMiB.push_back(minimal->peakMiB);
        blankMs.push_back(blank->shownMs);
        blankMiB.push_back(blank->peakMiB);
    }
    std::remove(report.c_str());

    const double timeRatio = Median(toolMs) / Median(minimalMs);
    const double memoryRatio = Median(toolMiB) / Median(minimalMiB);
    const bool offscreen = platform == "offscreen";
    const std::string suffix = offscreen ? "" : " (" + platform + ")";
    const std::string idSuffix = offscreen ? "" : "x";
    Print({"6" + idSuffix, "Start-up to window shown" + suffix,
           Text("median %.1f ms (x%.2f; runs %.1f-%.1f)", Median(toolMs), timeRatio,
                Percentile(toolMs, 0), Percentile(toolMs, 100)),
           Text("minimal Qt Widgets window with a label: median %.1f ms (runs %.1f-%.1f); "
                "empty window: %.1f ms (x%.2f)",
                Median(minimalMs), Percentile(minimalMs, 0), Percentile(minimalMs, 100),
                Median(blankMs), Median(toolMs) / Median(blankMs)),
           "within 1.3 times of the minimal window", Verdict(timeRatio <= 1.3),
           Text("CLOCK_MONOTONIC from just before posix_spawn to the first top-level window's "
                "expose event handled (probe plugin); QT_QPA_PLATFORM=%s; %d runs each, "
                "in turn, after one uncounted",
                platform.c_str(), runs)});
    Print({"6m" + idSuffix, "Peak memory at start-up" + suffix,
           Text("median %.1f MiB (x%.2f)", Median(toolMiB), memoryRatio),
           Text("minimal Qt Widgets window with a label: median %.1f MiB; empty window: %.1f MiB "
                "(x%.2f)",
                Median(minimalMiB), Median(blankMiB), Median(toolMiB) / Median(blankMiB)),
           "within 1.3 times of the minimal window", Verdict(memoryRatio <= 1.3),
           "maximum resident set of the program (wait4 ru_maxrss), which ends once its window "
           "is shown"});
    return 0;
}
