#include "sim/wire_log.h"

#include "sim/hex_text.h"
#include "sim/number_text.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace olvenor::sim {

namespace {

// Lines waiting for stderr at most; past that they are dropped and counted.
constexpr std::size_t kMostWaitingBytes = 1 << 20;

// The log's own thread writes stderr, so that a reader who does not keep up (a terminal held
// with Ctrl+S, a pipe nobody empties) never holds the line: the simulator goes on, and what
// does not fit the queue is dropped and said so.
class LogWriter {
public:
    static LogWriter& Instance()
    {
        // Never destroyed: the thread may sit in a write when the program ends.
        static LogWriter* writer = new LogWriter;
        return *writer;
    }

    void add(std::string line)
    {
        {
            const std::lock_guard lock(mutex_);
            if (waitingBytes_ + line.size() > kMostWaitingBytes) {
                ++dropped_;
                return;
            }
            if (dropped_ > 0) {
                std::string note = line.substr(0, 13) + "-- журнал не успевал: пропущено строк " +
                                   std::to_string(dropped_) + "\n";
                waitingBytes_ += note.size();
                lines_.push_back(std::move(note));
                dropped_ = 0;
            }
            waitingBytes_ += line.size();
            lines_.push_back(std::move(line));
        }
        wake_.notify_one();
    }

    void flush(std::chrono::milliseconds within)
    {
        std::unique_lock lock(mutex_);
        written_.wait_for(lock, within, [this] { return lines_.empty() && !writing_; });
    }

private:
    LogWriter() : thread_(Start()) { thread_.detach(); }

    // The stop signals are for the main thread, whose waits they end; this one never sees them.
    std::thread Start()
    {
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &previous);
        std::thread thread([this] { run(); });
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return thread;
    }

    void run()
    {
        for (;;) {
            std::string line;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !lines_.empty(); });
                line = std::move(lines_.front());
                lines_.pop_front();
                waitingBytes_ -= line.size();
                writing_ = true;
            }
            // One write per line, so lines stay whole when stderr is shared.
            std::size_t at = 0;
            while (at < line.size()) {
                const ssize_t took = ::write(STDERR_FILENO, line.data() + at, line.size() - at);
                if (took > 0)
                    at += static_cast<std::size_t>(took);
                else if (!(took < 0 && errno == EINTR))
                    break; // stderr closed: nothing to be done about it
            }
            {
                const std::lock_guard lock(mutex_);
                writing_ = false;
            }
            written_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<std::string> lines_;
    std::size_t waitingBytes_ = 0;
    std::size_t dropped_ = 0;
    bool writing_ = false;
    std::thread thread_;
};

std::string Timestamp()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[32];
    // Integer division cuts nanoseconds down to milliseconds: 1999999 ns prints as .001, so the
    // value stays within three digits.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, now.tv_nsec / 1000000);
    return text;
}

void WriteLine(std::string_view direction, std::string_view body, std::string_view note)
{
    std::string line = Timestamp();
    line += ' ';
    line += direction;
    line += ' ';
    line += body;
    if (!note.empty()) {
        line += "  (";
        line += note;
        line += ')';
    }
    line += '\n';
    LogWriter::Instance().add(std::move(line));
}

} // namespace

void LogReceived(std::span<const std::uint8_t> bytes, std::string_view note)
{
    WriteLine("<-", HexText(bytes), note);
}

void LogSent(std::span<const std::uint8_t> bytes, std::string_view note)
{
    WriteLine("->", HexText(bytes), note);
}

void LogEvent(std::string_view text)
{
    WriteLine("--", text, {});
}

void LogCommand(std::string_view text)
{
    WriteLine("<<", Escaped(text), {});
}

void LogAnswer(std::string_view text)
{
    WriteLine(">>", text, {});
}

void FlushLog(std::chrono::milliseconds within)
{
    LogWriter::Instance().flush(within);
}

} // namespace olvenor::sim
