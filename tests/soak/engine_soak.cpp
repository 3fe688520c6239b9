// Runs the exchange engine against a detector that misbehaves at random, on simulated time, for
// a given number of exchanges: nothing may crash or stall, and every exchange must end in
// exactly the log lines, displays or error owed for what the detector did. Seeded: a failure
// is repeated by running the same seed again.
//
//   olvenor-soak [--exchanges N] [--seed S]

#include "engine/exchange_engine.h"
#include "protocol/bcd_value.h"
#include "protocol/error.h"
#include "protocol/value_text.h"
#include "testing/engine_fakes.h"
#include "testing/engine_invariants.h"
#include "tests/soak/misbehaving_detector.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace olvenor;
using namespace olvenorsoak;

namespace {

constexpr std::uint64_t kReplyTimeout = 1000; // ms, one tick each
constexpr std::uint64_t kPause = 500;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// The longest the line may stay quiet: a time-out, then a late reply, the pause and the poll
// count, or a command's wait for that late reply.
constexpr std::uint64_t kLongestQuiet =
    kReplyTimeout + 1 + std::max(kPause + 301, kReplyTimeout) + 16;

class SoakTimer : public testing::FakeReplyTimer {
public:
    explicit SoakTimer(const std::uint64_t& now) : now_(now) {}
    std::uint64_t deadline = kNever;
    void Start() override
    {
        FakeReplyTimer::Start();
        deadline = now_ + kReplyTimeout;
    }

private:
    const std::uint64_t& now_;
};

class SoakHold : public testing::FakeHold {
public:
    explicit SoakHold(const std::uint64_t& now) : now_(now) {}
    std::uint64_t endsAt = kNever;
    void Begin() override
    {
        FakeHold::Begin();
        endsAt = now_ + kPause;
    }

private:
    const std::uint64_t& now_;
};

using Bytes4 = std::array<std::uint8_t, 4>;

// What the operator leaves in a value field, and what the request must then carry.
struct FieldText {
    const char* text;
    std::optional<Bytes4> value;
    const char* refusal;
};
const FieldText kFieldTexts[] = {
    {"7", Bytes4{0x05, 0x70, 0x00, 0x00}, nullptr},
    {"11", Bytes4{0x04, 0x11, 0x00, 0x00}, nullptr},
    {"42,8", Bytes4{0x04, 0x42, 0x80, 0x00}, nullptr},
    {"0", Bytes4{0x06, 0x00, 0x00, 0x00}, nullptr},
    {"-3,25", Bytes4{0x85, 0x32, 0x50, 0x00}, nullptr},
    {"0,5", Bytes4{0x06, 0x50, 0x00, 0x00}, nullptr},
    {"128", Bytes4{0x03, 0x12, 0x80, 0x00}, nullptr},
    {"999999,5", Bytes4{0x00, 0x99, 0x99, 0x99}, nullptr},
    {"9,9999999999", Bytes4{0x04, 0x10, 0x00, 0x00}, nullptr},
    {"abc", std::nullopt, "'abc' is not a valid floating point value"},
    {"42.8", std::nullopt, "'42.8' is not a valid floating point value"},
    {"2000000", std::nullopt,
     "Значение 2000000 нельзя передать прибору: допустимы значения от -999999,99999999 до "
     "999999,99999999"},
};
constexpr int kValidFieldTexts = 9;

// The commands in the order the engine must serve them, written out here rather than taken
// from the engine's table; field is the ValueField index, or -1.
struct Button {
    Command command;
    int field;
    const char* name;
};
constexpr Button kButtons[] = {
    {Command::AssignAddress, -1, "address"},      {Command::Checksum, -1, "checksum"},
    {Command::ReadThresholds, -1, "thresholds"},  {Command::Status, -1, "status"},
    {Command::WriteThreshold1, 2, "threshold 1"}, {Command::WriteThreshold2, 3, "threshold 2"},
    {Command::ZeroCorrection, 0, "zero"},         {Command::SpanCorrection, 1, "span"},
};
constexpr std::size_t kStatusButton = 3;

const char* KindName(Command kind)
{
    if (kind == Command::DataPoll)
        return "data";
    for (const Button& b : kButtons)
        if (b.command == kind)
            return b.name;
    return "?";
}

// A new network address, as the detector must receive it.
Bytes4 AddressValue(int a)
{
    if (a < 10)
        return {0x05, static_cast<std::uint8_t>(a << 4), 0, 0};
    if (a < 100)
        return {0x04, static_cast<std::uint8_t>((a / 10) << 4 | a % 10), 0, 0};
    return {0x03, static_cast<std::uint8_t>((a / 100) << 4 | (a / 10 % 10)),
            static_cast<std::uint8_t>((a % 10) << 4), 0};
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += "\n      [" + line + "]";
    return out.empty() ? " (none)" : out;
}

class Soak {
public:
    Soak(std::uint64_t exchanges, std::uint64_t seed)
        : target_(exchanges), seed_(seed), detector_(seed), random_(seed ^ 0x5eedc0de)
    {
    }

    int Run();

private:
    struct Exchange {
        std::uint64_t number = 0;
        Command kind = Command::DataPoll;
        Answer answer;
        std::size_t logFrom = 0;
        std::size_t displaysFrom = 0;
        std::uint64_t pausesFrom = 0;
        std::vector<std::string> errors;
    };

    [[noreturn]] void Fail(const std::string& what) const;
    int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    void OutsideEvents();
    void Tick();
    void SkipIdle();
    void RaiseCommand();
    void Refused(const std::string& error);
    void FrameWritten(std::span<const std::uint8_t> frame);
    void CheckRequest(const Request& request, const Button* button);
    void Close();
    std::size_t NextCommand() const;
    void Report(double seconds) const;

    std::uint64_t target_;
    std::uint64_t seed_;
    MisbehavingDetector detector_;
    std::mt19937_64 random_;

    std::uint64_t now_ = 0; // the tick about to run, in ms
    testing::FakePort port_;
    testing::FakePanel panel_;
    SoakTimer timer_{now_};
    SoakHold hold_{now_};
    ExchangeEngine engine_{port_, panel_, timer_, hold_};

    std::deque<Delivery> deliveries_;
    std::array<bool, std::size(kButtons)> pending_{}; // what the engine must still serve
    std::uint64_t nextCommandAt_ = kNever;
    std::optional<Exchange> current_;
    std::uint64_t lastFrameAt_ = 0;
    std::uint64_t freeTicks_ = 0; // ticks that began with the engine free, since the last poll
    // After a time-out, until its reply could no longer come or a reply has been handled, only
    // the poll and a status asked for first go out.
    std::uint64_t commandsFrom_ = 0;

    std::uint64_t frames_ = 0;
    std::uint64_t refusals_ = 0;
    std::uint64_t valueErrors_ = 0;
    std::map<std::string, std::uint64_t> byBehaviour_;
    std::map<std::string, std::uint64_t> byKind_;
    std::map<std::string, std::uint64_t> byLine_;
};

void Soak::Fail(const std::string& what) const
{
    std::fprintf(stderr, "soak failed (seed %llu, at %llu ms, exchange %llu): %s\n",
                 static_cast<unsigned long long>(seed_), static_cast<unsigned long long>(now_),
                 static_cast<unsigned long long>(frames_), what.c_str());
    std::exit(1);
}

int Soak::Run()
{
    const auto start = std::chrono::steady_clock::now();
    while (frames_ <= target_) {
        OutsideEvents();
        Tick();
        ++now_;
        SkipIdle();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Report(took.count());
    return 0;
}

// What arrives before the tick at now_: bytes, the end of the pause, the time-out, a click.
void Soak::OutsideEvents()
{
    while (!deliveries_.empty() && deliveries_.front().at <= now_) {
        engine_.BytesReceived(deliveries_.front().bytes);
        deliveries_.pop_front();
        testing::CheckState(engine_, timer_.running);
    }
    if (engine_.Holding() && hold_.endsAt <= now_) {
        hold_.endsAt = kNever;
        engine_.HoldEnded();
    }
    if (timer_.running && timer_.deadline <= now_) {
        timer_.deadline = kNever;
        engine_.ReplyTimeoutExpired();
    }
    if (nextCommandAt_ <= now_) {
        nextCommandAt_ = kNever;
        RaiseCommand();
    }
    testing::CheckState(engine_, timer_.running);
}

// A button as the operator clicks it: the value field first, then the flag.
void Soak::RaiseCommand()
{
    const std::size_t which = [&] {
        const std::size_t n = static_cast<std::size_t>(Pick(int(std::size(kButtons)) - 1));
        return n >= kStatusButton ? n + 1 : n; // status has no button
    }();
    const Button& button = kButtons[which];
    if (button.command == Command::AssignAddress)
        panel_.address = std::to_string(1 + Pick(128));
    if (button.field >= 0) {
        const bool valid = Pick(10) != 0;
        const int text =
            valid ? Pick(kValidFieldTexts)
                  : kValidFieldTexts + Pick(int(std::size(kFieldTexts)) - kValidFieldTexts);
        panel_.fields[std::size_t(button.field)] = kFieldTexts[text].text;
    }
    engine_.Request(button.command);
    pending_[which] = true;
}

std::size_t Soak::NextCommand() const
{
    const auto* at = std::find(pending_.begin(), pending_.end(), true);
    const auto next = static_cast<std::size_t>(at - pending_.begin());
    if (now_ < commandsFrom_ && next != kStatusButton)
        return std::size(kButtons);
    return next;
}

void Soak::Tick()
{
    const LinkState before = engine_.State();
    if (!engine_.Holding()) {
        if (before.replyComplete)
            commandsFrom_ = 0;
        else if (before.replyTimedOut)
            commandsFrom_ = now_ + kReplyTimeout;
    }
    if (!before.requestOutstanding && !engine_.Holding())
        ++freeTicks_;
    const std::size_t wire = port_.wire.size();
    std::string error;
    try {
        engine_.Tick();
    } catch (const Error& e) {
        error = e.what();
    }
    const std::span<const std::uint8_t> written(port_.wire.data() + wire, port_.wire.size() - wire);
    testing::CheckTickWrites(written, false, engine_.State());
    testing::CheckState(engine_, timer_.running);

    if (!written.empty()) {
        if (!error.empty())
            Fail("a frame went out and the tick failed: " + error);
        FrameWritten(std::vector<std::uint8_t>(written.begin(), written.end()));
        port_.wire.clear();
    } else if (!error.empty()) {
        // A tick that could send only refuses a command; one that owed a report failed in it.
        if (before.requestOutstanding || before.replyComplete || before.replyTimedOut) {
            if (!current_)
                Fail("an error before any exchange: " + error);
            current_->errors.push_back(error);
        } else {
            Refused(error);
        }
    }
}

// A command whose value cannot be sent is dropped with its error and nothing on the line.
void Soak::Refused(const std::string& error)
{
    const std::size_t next = NextCommand();
    if (next == std::size(kButtons) || kButtons[next].field < 0)
        Fail("a tick failed with no command to refuse: " + error);
    const std::string text = panel_.fields[std::size_t(kButtons[next].field)];
    std::string owed;
    bool known = false;
    for (const FieldText& f : kFieldTexts)
        if (text == f.text) {
            owed = f.refusal ? f.refusal : "";
            known = true;
        }
    if (!known) { // a threshold read back into its field may be too large to send again
        try {
            FloatToBcd(TextToValue(text, ","), ",");
        } catch (const Error& e) {
            owed = e.what();
        }
    }
    // The first line is the owed message; the line after it (the field named, the accepted form)
    // is the request tests' to check.
    if (error.substr(0, error.find('\n')) != owed)
        Fail(std::string("refusal of ") + kButtons[next].name + " with '" + text + "': got [" +
             error + "], owed [" + owed + "]");
    pending_[next] = false;
    ++refusals_;
}

void Soak::FrameWritten(std::span<const std::uint8_t> frame)
{
    if (frames_ > 0 && now_ - lastFrameAt_ > kLongestQuiet)
        Fail("the line stayed quiet for " + std::to_string(now_ - lastFrameAt_) + " ms");
    lastFrameAt_ = now_;
    if (!deliveries_.empty())
        Fail("a request went out before the last one's reply had all arrived");
    Close();
    ++frames_;
    if (frames_ > target_)
        return;

    std::string why;
    const std::optional<Request> request = ReadRequest(frame, why);
    if (!request)
        Fail("the detector cannot read what was sent: " + why);
    const std::size_t next = NextCommand();
    const Button* button = next < std::size(kButtons) ? &kButtons[next] : nullptr;
    CheckRequest(*request, button);
    if (button) {
        pending_[next] = false;
    } else {
        // The poll goes out on the 301st tick that found the engine free, or later when commands
        // took those ticks; never sooner.
        if (freeTicks_ < 301)
            Fail("data request after only " + std::to_string(freeTicks_) + " free ticks");
        freeTicks_ = 0;
    }

    Exchange exchange;
    exchange.number = frames_;
    exchange.kind = request->kind;
    exchange.answer = detector_.Respond(*request, now_, kReplyTimeout);
    exchange.logFrom = panel_.log.size();
    exchange.displaysFrom = panel_.displays.size();
    exchange.pausesFrom = hold_.begun;
    for (const Delivery& d : exchange.answer.deliveries)
        deliveries_.push_back(d);
    std::stable_sort(deliveries_.begin(), deliveries_.end(),
                     [](const Delivery& a, const Delivery& b) { return a.at < b.at; });
    if (exchange.answer.owed.statusNext)
        pending_[kStatusButton] = true;
    ++byBehaviour_[BehaviourName(exchange.answer.behaviour)];
    ++byKind_[KindName(exchange.kind)];
    current_ = std::move(exchange);

    // Now and then the operator clicks a button, at any moment of the exchange.
    if (nextCommandAt_ == kNever && Pick(4) == 0)
        nextCommandAt_ = now_ + static_cast<std::uint64_t>(Pick(1500));
}

// The request is the one due, to the address in the field, with the value in its field.
void Soak::CheckRequest(const Request& request, const Button* button)
{
    const Command due = button ? button->command : Command::DataPoll;
    if (request.kind != due)
        Fail(std::string("sent ") + KindName(request.kind) + ", due " + KindName(due));
    const int address = std::stoi(panel_.address);
    if (request.kind == Command::AssignAddress) {
        if (request.address != 0 || Bytes4{request.value[0], request.value[1], request.value[2],
                                           request.value[3]} != AddressValue(address))
            Fail("address assignment carries the wrong address");
        return;
    }
    if (request.address != address)
        Fail("request to address " + std::to_string(request.address) + ", field holds " +
             panel_.address);
    if (!button || button->field < 0)
        return;
    const std::string text = panel_.fields[std::size_t(button->field)];
    std::optional<Bytes4> owed;
    bool known = false;
    for (const FieldText& f : kFieldTexts)
        if (text == f.text) {
            owed = f.value;
            known = true;
        }
    if (!known) // a threshold read back into its field: the tool's own encoding of it
        owed = FloatToBcd(TextToValue(text, ",")).bytes;
    if (!owed ||
        Bytes4{request.value[0], request.value[1], request.value[2], request.value[3]} != *owed)
        Fail(std::string(button->name) + " sent with the wrong value for '" + text + "'");
}

// The exchange just ended (its successor's frame is going out): what it left must be owed.
void Soak::Close()
{
    if (!current_)
        return;
    const Exchange& x = *current_;
    const Owed& owed = x.answer.owed;
    const std::vector<std::string> log(panel_.log.begin() + std::ptrdiff_t(x.logFrom),
                                       panel_.log.end());
    const std::vector<std::string> displays(
        panel_.displays.begin() + std::ptrdiff_t(x.displaysFrom), panel_.displays.end());
    const std::vector<std::string> owedErrors =
        owed.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{owed.error};
    const std::uint64_t pauses = hold_.begun - x.pausesFrom;
    if (log != owed.log || displays != owed.displays || x.errors != owedErrors ||
        pauses != (owed.pause ? 1u : 0u)) {
        Fail(std::string("exchange ") + KindName(x.kind) + " / " +
             BehaviourName(x.answer.behaviour) + " not accounted for:\n    log" + Join(log) +
             "\n    owed" + Join(owed.log) + "\n    displays" + Join(displays) + "\n    owed" +
             Join(owed.displays) + "\n    errors" + Join(x.errors) + "\n    owed" +
             Join(owedErrors) + "\n    pauses " + std::to_string(pauses));
    }
    for (const std::string& line : log)
        ++byLine_[line];
    valueErrors_ += x.errors.size();
    // Lines already compared are dropped, to keep memory flat over a million exchanges.
    panel_.log.clear();
    panel_.displays.clear();
    current_.reset();
}

// Idle ticks up to the next thing that can happen, all at once, as the window's driver does.
void Soak::SkipIdle()
{
    std::uint64_t next = nextCommandAt_;
    if (!deliveries_.empty())
        next = std::min(next, deliveries_.front().at);
    if (engine_.Holding())
        next = std::min(next, hold_.endsAt);
    if (timer_.running)
        next = std::min(next, timer_.deadline);
    const std::optional<std::uint32_t> work = engine_.TicksUntilWork();
    if (!work && next == kNever)
        Fail("stalled: nothing will ever happen again");
    const std::uint64_t idle = work ? *work - 1u : kNever;
    const std::uint64_t n = std::min(idle, next > now_ ? next - now_ : 0);
    if (n == 0)
        return;
    if (!engine_.State().requestOutstanding && !engine_.Holding())
        freeTicks_ += n;
    const std::size_t wire = port_.wire.size();
    const std::size_t log = panel_.log.size();
    try {
        engine_.SkipIdleTicks(static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 1u << 30)));
    } catch (const Error& e) {
        Fail(std::string("an idle stretch failed: ") + e.what());
    }
    if (port_.wire.size() != wire || panel_.log.size() != log)
        Fail("an idle stretch wrote or logged");
    now_ += n;
}

void Soak::Report(double seconds) const
{
    std::printf("engine soak, seed %llu: %llu exchanges in %.1f s (%.0f per second), "
                "%.1f simulated days\n",
                static_cast<unsigned long long>(seed_), static_cast<unsigned long long>(target_),
                seconds, double(target_) / std::max(seconds, 1e-9), double(now_) / 86400000.0);
    std::printf("  by request:\n");
    for (const auto& [name, n] : byKind_)
        std::printf("    %-12s %10llu\n", name.c_str(), static_cast<unsigned long long>(n));
    std::printf("  by detector behaviour:\n");
    for (const auto& [name, n] : byBehaviour_)
        std::printf("    %-28s %10llu\n", name.c_str(), static_cast<unsigned long long>(n));
    std::printf("  by log line:\n");
    for (const auto& [line, n] : byLine_)
        std::printf("    %10llu  [%s]\n", static_cast<unsigned long long>(n), line.c_str());
    std::printf("  undecodable values reported as errors: %llu\n",
                static_cast<unsigned long long>(valueErrors_));
    std::printf("  commands refused for their value:      %llu\n",
                static_cast<unsigned long long>(refusals_));
    std::printf("every one of the %llu exchanges accounted for\n",
                static_cast<unsigned long long>(target_));
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t exchanges = 100000;
    std::uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--exchanges" || arg == "--seed") && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long value = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0') {
                std::fprintf(stderr, "%s needs a number\n", arg.c_str());
                return 2;
            }
            (arg == "--exchanges" ? exchanges : seed) = value;
        } else {
            std::fprintf(stderr, "usage: %s [--exchanges N] [--seed S]\n", argv[0]);
            return 2;
        }
    }
    return Soak(exchanges, seed).Run();
}
