// Listening to a busy line. The line is played onto a pseudo-terminal by a thread of this program
// as a master polling three detectors as fast as the line allows would put it on the wire: each
// frame written whole once its last byte would have arrived, every frame followed by the line's
// silence of 3.5 characters (1750 us above 19200 bit/s), requests of 8 bytes and replies of 9.
// olvenor-cli listen hears it on the slave side, printing JSON to a file.
//  14a: at 115 200 bit/s for the given seconds (60 unless given), every exchange must be listed,
//       in order, answered, with the reading played: the rate kept up with, beside the line's.
//  14b: at 9600 bit/s, the listener's CPU time while the line is busy, from the scheduler's own
//       account of its threads (/proc/PID/task/*/schedstat), beside cat reading the same line.
//  14c: the listener alone (engine/line_listener.h, no process, no port): exchanges a second of
//       one core, fed as a port hands them over, one read a frame and one read an exchange.
//  14d: at 9600 bit/s, the window's CPU time while it listens (Сервис → "Прослушивание линии"
//       shown beside the main window, the journal and the traffic files written), beside 14b.

#include "bench/figure_report.h"
#include "engine/line_listener.h"
#include "protocol/bcd_value.h"
#include "protocol/crc.h"
#include "protocol/line_framer.h"
#include "testing/pseudo_terminal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

struct Detector {
    int address;
    double concentration;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
};

std::vector<Detector> Detectors()
{
    std::vector<Detector> detectors;
    for (const auto& [address, concentration] :
         std::vector<std::pair<int, double>>{{3, 8.4}, {17, 12.5}, {64, 0.7}}) {
        Detector detector{address, concentration, {}, {}};
        detector.request = {std::uint8_t(address), 0x03, 0x00, 0x00, 0x00, 0x02};
        olvenor::AppendCrc(detector.request);
        const olvenor::BcdValue value = olvenor::FloatToBcd(concentration, ".");
        detector.reply = {std::uint8_t(address), 0x03, 0x04};
        detector.reply.insert(detector.reply.end(), value.bytes.begin(), value.bytes.end());
        olvenor::AppendCrc(detector.reply);
        detectors.push_back(detector);
    }
    return detectors;
}

struct LineTiming {
    std::chrono::nanoseconds byte;
    std::chrono::nanoseconds silence;
};

LineTiming TimingAt(int baud)
{
    const auto byte = std::chrono::nanoseconds(std::llround(10e9 / baud)); // 8N1
    const auto silence = std::chrono::microseconds(olvenor::LineFramer::SilenceAt(baud, 10));
    return {byte, silence};
}

// One exchange's time on the line: request, silence, reply, silence.
std::chrono::nanoseconds ExchangeTime(const LineTiming& line)
{
    return line.byte * (8 + 9) + 2 * line.silence;
}

// Plays exchanges onto fd until stop, in turn over the detectors; the count played. A frame that
// goes out late moves the rest on, so that no silence is ever shorter than the line's.
long long Play(int fd, const LineTiming& line, const std::vector<Detector>& detectors,
               const std::atomic<bool>& stop)
{
    long long played = 0;
    auto at = Clock::now();
    const auto send = [&](const std::vector<std::uint8_t>& frame) {
        at += line.byte * std::ptrdiff_t(frame.size());
        const auto due = std::chrono::time_point_cast<std::chrono::nanoseconds>(at);
        timespec wake{};
        wake.tv_sec = time_t(due.time_since_epoch().count() / 1'000'000'000);
        wake.tv_nsec = long(due.time_since_epoch().count() % 1'000'000'000);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
        at = std::max(at, Clock::now());
        if (::write(fd, frame.data(), frame.size()) != ssize_t(frame.size()))
            std::fprintf(stderr, "listen: a frame was not written whole\n");
        at += line.silence;
    };
    while (!stop) {
        const Detector& detector =
            detectors[std::size_t(played % std::ptrdiff_t(detectors.size()))];
        send(detector.request);
        send(detector.reply);
        ++played;
    }
    return played;
}

// CPU time of every thread of the process so far, in seconds.
double CpuSeconds(pid_t pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (stat.open(QIODevice::ReadOnly))
            total += QString::fromLatin1(stat.readAll()).section(QLatin1Char(' '), 0, 0).toDouble();
    }
    return total / 1e9;
}

pid_t Spawn(const std::vector<std::string>& command, const QString& out, const QString& err)
{
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const QByteArray outPath = out.toLocal8Bit();
    const QByteArray errPath = err.toLocal8Bit();
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    return spawned == 0 ? pid : -1;
}

bool WaitForText(const QString& path, const QString& text)
{
    for (int i = 0; i < 500; ++i) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool End(pid_t pid)
{
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Heard {
    bool ran = false;
    long long played = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    long long listed = 0;
    long long misses = 0; // not listed, out of turn, not answered or another reading
};

// The listener on a line played at baud for the seconds given, printing JSON (checked) or text.
Heard Listen(int baud, double seconds, const QTemporaryDir& folder, bool json = true)
{
    Heard heard;
    const std::vector<Detector> detectors = Detectors();
    olvenor::testing::PseudoTerminal::Options held;
    held.holdSlave = true;
    olvenor::testing::PseudoTerminal line(held);
    if (!line.Valid())
        return heard;
    const QString out = folder.filePath(QStringLiteral("listen-%1-%2").arg(baud).arg(json));
    const QString err = folder.filePath(QStringLiteral("listen-%1-%2.err").arg(baud).arg(json));
    std::vector<std::string> command{OLVENOR_CLI_PATH,          "--port",
                                     line.Path().toStdString(), "--baud",
                                     std::to_string(baud),      "listen"};
    if (json)
        command.insert(command.end() - 1, "--json");
    const pid_t pid = Spawn(command, out, err);
    if (pid < 0 || !WaitForText(err, QStringLiteral("только на приём"))) {
        std::fprintf(stderr, "listen: the listener did not start\n");
        return heard;
    }
    const LineTiming timing = TimingAt(baud);
    std::atomic<bool> stop{false};
    const double cpuBefore = CpuSeconds(pid);
    const auto start = Clock::now();
    long long played = 0;
    std::thread player([&] { played = Play(line.MasterDescriptor(), timing, detectors, stop); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    player.join();
    // The last reply's silence, for the listener to see it end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    heard.cpuSeconds = CpuSeconds(pid) - cpuBefore;
    heard.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!End(pid)) {
        std::fprintf(stderr, "listen: the listener did not end cleanly\n");
        return heard;
    }
    heard.played = played;
    if (!json) {
        // One line an exchange; the words are the JSON run's.
        QFile printed(out);
        if (printed.open(QIODevice::ReadOnly))
            heard.listed = printed.readAll().count('\n');
        heard.misses = std::llabs(heard.played - heard.listed);
        heard.ran = true;
        return heard;
    }

    QFile printed(out);
    if (!printed.open(QIODevice::ReadOnly))
        return heard;
    long long at = 0;
    for (const QByteArray& text : printed.readAll().split('\n')) {
        if (text.isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(text).object();
        if (record.value(QStringLiteral("kind")).toString() != QLatin1String("exchange")) {
            ++heard.misses; // nothing but exchanges crossed the line
            continue;
        }
        const Detector& expected = detectors[std::size_t(at % std::ptrdiff_t(detectors.size()))];
        ++at;
        ++heard.listed;
        if (record.value(QStringLiteral("address")).toInt() != expected.address ||
            record.value(QStringLiteral("outcome")).toString() != QLatin1String("answered") ||
            record.value(QStringLiteral("concentration")).toDouble() != expected.concentration)
            ++heard.misses;
    }
    heard.misses += std::max(0LL, heard.played - heard.listed);
    heard.ran = true;
    return heard;
}

// The window listening to the line played at baud for the seconds given, in a process of its own
// on the offscreen platform (painting as on a screen, into memory).
Heard ListenInWindow(int baud, double seconds, const QTemporaryDir& folder)
{
    Heard heard;
    olvenor::testing::PseudoTerminal::Options held;
    held.holdSlave = true;
    olvenor::testing::PseudoTerminal line(held);
    if (!line.Valid())
        return heard;
    const QString out = folder.filePath(QStringLiteral("window-%1").arg(baud));
    const QString err = folder.filePath(QStringLiteral("window-%1.err").arg(baud));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const pid_t pid = Spawn({OLVENOR_LISTENING_WINDOW_PATH, line.Path().toStdString(),
                             folder.filePath(QStringLiteral("window-record")).toStdString()},
                            out, err);
    if (pid < 0 || !WaitForText(err, QStringLiteral("listening"))) {
        std::fprintf(stderr, "listen: the window did not start listening\n");
        return heard;
    }
    // Its start-up settled (fonts, the first paint) before the count starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::atomic<bool> stop{false};
    const double cpuBefore = CpuSeconds(pid);
    const auto start = Clock::now();
    long long played = 0;
    std::thread player(
        [&] { played = Play(line.MasterDescriptor(), TimingAt(baud), Detectors(), stop); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    player.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    heard.cpuSeconds = CpuSeconds(pid) - cpuBefore;
    heard.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!End(pid)) {
        std::fprintf(stderr, "listen: the window did not end cleanly\n");
        return heard;
    }
    heard.played = played;
    QFile printed(out);
    if (!printed.open(QIODevice::ReadOnly))
        return heard;
    const QStringList words = QString::fromLatin1(printed.readAll()).simplified().split(' ');
    if (words.size() < 6)
        return heard;
    heard.listed = words.at(1).toLongLong();
    heard.misses = std::llabs(heard.played - heard.listed) + words.at(3).toLongLong() +
                   std::llabs(words.at(5).toLongLong() - heard.listed);
    heard.ran = true;
    return heard;
}

// cat reading the same line: the least a process that reads it can cost.
std::optional<double> CatCpuShare(int baud, double seconds, const QTemporaryDir& folder)
{
    olvenor::testing::PseudoTerminal::Options held;
    held.holdSlave = true;
    olvenor::testing::PseudoTerminal line(held);
    if (!line.Valid())
        return std::nullopt;
    const pid_t pid = Spawn({"cat", line.Path().toStdString()}, QStringLiteral("/dev/null"),
                            folder.filePath(QStringLiteral("cat.err")));
    if (pid < 0)
        return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::atomic<bool> stop{false};
    const double before = CpuSeconds(pid);
    const auto start = Clock::now();
    std::thread player([&] { Play(line.MasterDescriptor(), TimingAt(baud), Detectors(), stop); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    player.join();
    const double cpu = CpuSeconds(pid) - before;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return cpu / wall;
}

// The listener alone: exchanges a second of CPU, fed one read a frame or one read an exchange.
double PureRate(bool oneReadAnExchange, long long exchanges)
{
    const std::vector<Detector> detectors = Detectors();
    const LineTiming line = TimingAt(115200);
    olvenor::ListeningTiming timing;
    timing.silence = olvenor::LineFramer::SilenceAt(115200, 10);
    olvenor::LineListener listener(timing, ".");
    std::vector<olvenor::HeardRecord> records;
    const std::int64_t byte = line.byte.count() / 1000;
    const std::int64_t silence =
        std::chrono::duration_cast<std::chrono::microseconds>(line.silence).count();
    std::int64_t now = 0;
    long long told = 0;
    timespec before{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    for (long long i = 0; i < exchanges; ++i) {
        const Detector& detector = detectors[std::size_t(i % 3)];
        if (oneReadAnExchange) {
            std::vector<std::uint8_t> both = detector.request;
            both.insert(both.end(), detector.reply.begin(), detector.reply.end());
            now += byte * 17 + silence;
            listener.Heard(both, now, records);
        } else {
            now += byte * 8;
            listener.Heard(detector.request, now, records);
            now += silence + byte * 9;
            listener.Heard(detector.reply, now, records);
        }
        now += silence;
        if (const auto due = listener.NextDue(); due && *due <= now)
            listener.Idle(now, records);
        told += std::ptrdiff_t(records.size());
        records.clear();
    }
    timespec after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpu =
        double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    if (told != exchanges)
        std::fprintf(stderr, "listen: the listener alone told %lld of %lld\n", told, exchanges);
    return double(exchanges) / cpu;
}

} // namespace

int main(int argc, char** argv)
{
    const double fastSeconds = argc > 1 ? std::atof(argv[1]) : 60;
    const double busySeconds = argc > 2 ? std::atof(argv[2]) : 30;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;

    const double lineRate =
        1.0 / std::chrono::duration<double>(ExchangeTime(TimingAt(115200))).count();
    const Heard fast = Listen(115200, fastSeconds, folder);
    if (!fast.ran)
        return 1;
    const double rate = double(fast.played) / fast.seconds;
    Print({"14a", "olvenor-cli listen at 115 200 bit/s, a master as fast as the line allows",
           Text("%.1f exchanges/s kept up with for %.0f s: %lld played, %lld listed, %lld missed "
                "(out of turn, unanswered or another reading); listener CPU %.2f %% of a core",
                rate, fast.seconds, fast.played, fast.listed, fast.misses,
                100 * fast.cpuSeconds / fast.seconds),
           Text("the line's own limit: %.1f exchanges/s (8-byte request, 9-byte reply, 1750 us of "
                "silence after each)",
                lineRate),
           "every exchange the line carries, none missed",
           Verdict(fast.misses == 0 && fast.listed > 0),
           "a thread plays three detectors' data polls onto a pseudo-terminal, each frame written "
           "whole when its last byte would have arrived at 10 bits a character and followed by "
           "the line's silence; olvenor-cli --baud 115200 --json listen on the slave; each JSON "
           "line checked against what was played"});

    const Heard busy = Listen(9600, busySeconds, folder);
    const Heard busyText = Listen(9600, busySeconds, folder, false);
    const std::optional<double> cat = CatCpuShare(9600, busySeconds, folder);
    if (!busy.ran || !busyText.ran || !cat)
        return 1;
    const double share = 100 * busy.cpuSeconds / busy.seconds;
    const double textShare = 100 * busyText.cpuSeconds / busyText.seconds;
    Print({"14b", "olvenor-cli listen, CPU on a busy line at 9600 bit/s",
           Text("%.3f %% of a core printing JSON, %.3f %% printing text (%.1f exchanges/s for "
                "%.0f s each, %lld missed)",
                share, textShare, double(busy.played) / busy.seconds, busy.seconds,
                busy.misses + busyText.misses),
           Text("cat reading the same line: %.3f %% of a core", 100 * *cat),
           "under 0.5 % of a core",
           Verdict(share < 0.5 && textShare < 0.5 && busy.misses + busyText.misses == 0),
           "the line played as in 14a at 9600 bit/s; CPU time of all the listener's threads from "
           "/proc/PID/task/*/schedstat over the time played, start-up not counted"});

    const Heard window = ListenInWindow(9600, busySeconds, folder);
    if (!window.ran)
        return 1;
    const double windowShare = 100 * window.cpuSeconds / window.seconds;
    Print({"14d",
           "the window listening (Сервис → Прослушивание линии), CPU on a busy line at 9600 "
           "bit/s",
           Text("%.3f %% of a core (%.1f exchanges/s for %.0f s, %lld listed, %lld missed)",
                windowShare, double(window.played) / window.seconds, window.seconds, window.listed,
                window.misses),
           Text("olvenor-cli listen, text, in 14b: %.3f %%; cat: %.3f %%", textShare, 100 * *cat),
           "under 0.5 % of a core", Verdict(windowShare < 0.5 && window.misses == 0),
           "the line played as in 14b; the main window and the listening window shown on the "
           "offscreen platform, the journal and the traffic files written, in a process of its "
           "own; its threads' CPU time as in 14b, start-up not counted; the exchanges it counted "
           "and the rows it listed checked against what was played"});

    const long long exchanges = 200'000;
    const double perFrame = PureRate(false, exchanges);
    const double perExchange = PureRate(true, exchanges);
    Print({"14c", "the listener alone (framing, pairing, reading), no process or port",
           Text("%.0f exchanges/s of one core, a read a frame; %.0f, a read an exchange", perFrame,
                perExchange),
           Text("the line's own limit at 115 200 bit/s: %.1f exchanges/s", lineRate), "-", "-",
           Text("LineListener fed %lld data polls of three detectors with their line times, "
                "CLOCK_PROCESS_CPUTIME_ID",
                exchanges)});
    return 0;
}
