// olvenor-cli from process start to exit against olvenor-sim, which paces its replies at
// 9600 bit/s as the line would, beside mbpoll -1 (libmodbus) reading the same two registers
// (function 3, registers 0 and 1, address 1) from the same simulator. The programs run in
// turn, several times each after one uncounted run; medians.
//
// The clock starts just before posix_spawn and stops when wait4 returns the program's exit. The
// simulator paces its replies only: the request crosses the pseudo-terminal at once, so each
// figure holds the request's line time less than a real line would, and what a program adds to
// the line is its figure less its exchanges' line time: the silence of 3.5 characters that closes
// a request before the detector may answer, and the reply.

#include "bench/figure_report.h"
#include "testing/simulator_process.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace bench;

constexpr double kBitsPerCharacter = 10; // 8N1: start, 8 data, stop
constexpr double kBaud = 9600;

// Milliseconds that count characters take on the line.
double LineMs(double characters)
{
    return characters * kBitsPerCharacter / kBaud * 1000.0;
}

// An exchange's time on the line as the simulator plays it: the request's closing silence, then
// a reply of the given length.
double ExchangeMs(int replyBytes)
{
    return LineMs(3.5) + LineMs(replyBytes);
}

double MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The program's time from spawn to exit; nothing when it failed.
std::optional<double> TimeRun(const std::vector<std::string>& command)
{
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    const double start = MonotonicMs();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        std::fprintf(stderr, "cli read: cannot start %s\n", argv[0]);
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double elapsed = MonotonicMs() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cli read: %s failed\n", argv[0]);
        return std::nullopt;
    }
    return elapsed;
}

std::string Summary(const std::vector<double>& ms)
{
    return Text("median %.1f ms (runs %.1f-%.1f)", Median(ms), Percentile(ms, 0),
                Percentile(ms, 100));
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;

    olvenor::testing::SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    if (!sim.Start({"--pace", "--baud", "9600", "--concentration", "8.4"},
                   olvenor::testing::SimulatorProcess::LineLog::Discarded)) {
        std::fprintf(stderr, "cli read: %s\n", qPrintable(sim.Failure()));
        return 1;
    }
    const std::string port = sim.Port().toStdString();
    const std::string cli = OLVENOR_CLI_PATH;
    const std::vector<std::string> readCommand{cli, "--port", port, "read"};
    // A checksum read goes into the register: a data folder of the benchmark's own.
    const QTemporaryDir data;
    const std::string dataDir = data.path().toStdString();
    const std::vector<std::string> checksumCommand{cli,          "--port", port,
                                                   "--data-dir", dataDir,  "checksum"};
    const std::vector<std::string> versionCommand{cli, "--version"};
    const std::vector<std::string> mbpollCommand{OLVENOR_MBPOLL_PATH,
                                                 "-m",
                                                 "rtu",
                                                 "-a",
                                                 "1",
                                                 "-b",
                                                 "9600",
                                                 "-d",
                                                 "8",
                                                 "-s",
                                                 "1",
                                                 "-P",
                                                 "none",
                                                 "-t",
                                                 "4",
                                                 "-0",
                                                 "-r",
                                                 "0",
                                                 "-c",
                                                 "2",
                                                 "-1",
                                                 port};

    std::vector<double> readMs, checksumMs, versionMs, mbpollMs;
    for (int i = -1; i < runs; ++i) {
        const auto r = TimeRun(readCommand);
        const auto c = TimeRun(checksumCommand);
        const auto v = TimeRun(versionCommand);
        const auto m = TimeRun(mbpollCommand);
        if (!r || !c || !v || !m)
            return 1;
        if (i < 0)
            continue; // brings the programs and libraries into the page cache
        readMs.push_back(*r);
        checksumMs.push_back(*c);
        versionMs.push_back(*v);
        mbpollMs.push_back(*m);
    }

    // Data request and reply, then status request and reply; mbpoll's and the checksum's
    // exchange is a request of 8 bytes and a reply of 9.
    const double readLine = ExchangeMs(9) + ExchangeMs(7);
    const double oneLine = ExchangeMs(9);
    const double mbpollMedian = Median(mbpollMs);
    const std::string reference = "mbpoll -1, registers 0-1 (one exchange, its line time " +
                                  Text("%.1f ms): ", oneLine) + Summary(mbpollMs) +
                                  Text("; %.1f ms over it", Median(mbpollMs) - oneLine);
    const std::string method =
        Text("CLOCK_MONOTONIC from just before posix_spawn to wait4's return, stdout to "
             "/dev/null; olvenor-sim --pace --baud 9600 on a pseudo-terminal (replies paced, "
             "requests instant); %d runs of each in turn after one uncounted; an exchange's "
             "line time: the 3.5 characters of silence that close the request, then the reply, "
             "at 10 bits a character (a real line adds the requests' 8.3 ms an exchange to every "
             "program alike)",
             runs);

    const double readMedian = Median(readMs);
    Print({"11", "olvenor-cli read, start to exit",
           Summary(readMs) + Text("; %.1f ms over the line time of its two exchanges "
                                  "(replies of 9 and 7 bytes: %.1f ms)",
                                  readMedian - readLine, readLine),
           reference,
           Text("not slower than mbpoll; within 25 ms of its line time (%.1f ms)", readLine + 25),
           Verdict(readMedian <= mbpollMedian && readMedian - readLine <= 25), method});
    const double one = Median(checksumMs);
    Print({"11b", "olvenor-cli checksum, start to exit (one exchange, as mbpoll's)",
           Summary(checksumMs) + Text("; %.1f ms over its line time (a reply of 9 bytes: "
                                      "%.1f ms)",
                                      one - oneLine, oneLine),
           reference,
           Text("not slower than mbpoll; within 25 ms of its line time (%.1f ms)", oneLine + 25),
           Verdict(one <= mbpollMedian && one - oneLine <= 25), method});
    Print({"11c", "olvenor-cli --version, start to exit (no port)", Summary(versionMs), "-", "-",
           "-", "the same clock: loading the program and Qt Core, no application object, no port"});
    return 0;
}
