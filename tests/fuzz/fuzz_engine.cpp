// The engine's receive path under arbitrary bytes interleaved with ticks, time-outs, the hold,
// commands, field edits, port loss, failing writes and frames that leave the port late or never.
// The input is read as a small program of such operations. Two engines run it side by side: one is
// ticked one tick at a time and checked after every tick, the other skips idle stretches as the
// window does; they must never differ.

#include "engine/exchange_engine.h"
#include "protocol/crc.h"
#include "protocol/error.h"
#include "protocol/value_text.h"
#include "testing/engine_fakes.h"
#include "testing/engine_invariants.h"
#include "testing/hex_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace olvenor::testing;
using olvenor::Command;
using olvenor::ExchangeEngine;
using olvenor::LinkState;

namespace {

class Program {
public:
    Program(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Done() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::vector<std::uint8_t> Bytes(std::size_t n)
    {
        std::vector<std::uint8_t> out;
        while (out.size() < n && !Done())
            out.push_back(Byte());
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// OLVENOR_FUZZ_TRACE=1 prints each operation, to turn a finding into a test.
const bool kTrace = std::getenv("OLVENOR_FUZZ_TRACE") != nullptr;

// Texts an operator plausibly leaves in the fields, beside whatever bytes the input spells.
const char* const kSampleTexts[] = {
    "7",           "11", "42,8",   "42.8",  "0",   "-3,25",   "-3.25",    "",
    " ",           ",",  "1e1",    "1E400", "abc", "2000000", "999999,5", "9,9999999999",
    "0,999999999", "5",  "128",    "300",   "$80", "0x10",    "-1",       "2147483648",
    "1 000",       "٫5", "1e-400", "7a",
};
const char* const kSeparators[] = {",", ".", "٫"};

struct Side {
    FakeLink link;
    ExchangeEngine engine{link.port, link.panel, link.timer, link.hold};
    std::uint64_t errors = 0;
    std::string lastError;

    // Only the engine's own error type may leave it; anything else is a defect.
    template <class Action> bool Run(Action action)
    {
        try {
            action();
            return true;
        } catch (const olvenor::Error& e) {
            ++errors;
            lastError = e.what();
            ENGINE_CHECK(!lastError.empty(), "an error without a message");
            return false;
        }
    }
};

// What both sides wrote, logged and showed only grows: each comparison takes what came since the
// one before (a whole comparison after every step made a run quadratic in its length).
struct Compared {
    std::size_t wire = 0;
    std::size_t log = 0;
    std::size_t displays = 0;
};

template <class T>
bool SameSince(const std::vector<T>& a, const std::vector<T>& b, std::size_t& from)
{
    if (a.size() != b.size() ||
        !std::equal(a.begin() + std::ptrdiff_t(from), a.end(), b.begin() + std::ptrdiff_t(from)))
        return false;
    from = a.size();
    return true;
}

bool SameSides(const Side& a, const Side& b, Compared& compared)
{
    return a.engine.State() == b.engine.State() && a.engine.Holding() == b.engine.Holding() &&
           SameSince(a.link.port.wire, b.link.port.wire, compared.wire) &&
           a.link.port.open == b.link.port.open &&
           a.link.port.failAtWrite == b.link.port.failAtWrite &&
           a.link.port.queues == b.link.port.queues &&
           SameSince(a.link.panel.log, b.link.panel.log, compared.log) &&
           SameSince(a.link.panel.displays, b.link.panel.displays, compared.displays) &&
           a.link.panel.fields == b.link.panel.fields &&
           a.link.timer.running == b.link.timer.running &&
           a.link.timer.starts == b.link.timer.starts && a.link.hold.begun == b.link.hold.begun &&
           a.errors == b.errors && a.lastError == b.lastError;
}

// A concentration caption holds a number the operator's own separator reads back.
void CheckDisplay(const std::string& display, const std::string& separator)
{
    const std::string head = "concentration=C   ";
    const std::string tail = "  %НКПР";
    if (display.rfind(head, 0) != 0)
        return;
    ENGINE_CHECK(display.size() > head.size() + tail.size() &&
                     display.compare(display.size() - tail.size(), tail.size(), tail) == 0,
                 "concentration caption malformed");
    const std::string number =
        display.substr(head.size(), display.size() - head.size() - tail.size());
    try {
        (void)olvenor::TextToValue(number, separator);
    } catch (const olvenor::Error&) {
        ENGINE_CHECK(false, "a shown concentration does not read back as a number");
    }
}

// One tick of the ticked engine, with everything a single tick promises.
// The state an idle tick may not change but for its count; the frames' buffers are left to the
// comparison of both sides after each step, as copying them at every tick was much of a run.
struct IdleFacts {
    explicit IdleFacts(const LinkState& s)
        : replyPosition(s.replyPosition), expectedReplyLength(s.expectedReplyLength),
          sentCommand(s.sentCommand), linkFaults(s.linkFaults), replyTimedOut(s.replyTimedOut),
          replyComplete(s.replyComplete), requestOutstanding(s.requestOutstanding),
          frameOnItsWay(s.frameOnItsWay), receptionArmed(s.receptionArmed), pending(s.pending)
    {
    }
    std::uint8_t replyPosition;
    std::uint8_t expectedReplyLength;
    Command sentCommand;
    std::int32_t linkFaults;
    bool replyTimedOut;
    bool replyComplete;
    bool requestOutstanding;
    bool frameOnItsWay;
    bool receptionArmed;
    olvenor::PendingCommands pending;
    friend bool operator==(const IdleFacts&, const IdleFacts&) = default;
};

// Ticks the engine says can only count (or, holding, do nothing), one at a time, and that they
// did: what they may not change is as it was after the last of them, and they counted each or
// none. (Their outputs only grow, so none can have come and gone; checking after each tick was
// most of a run.)
void IdleTicks(Side& side, std::uint32_t count, bool holding)
{
    ExchangeEngine& engine = side.engine;
    FakeLink& link = side.link;
    const IdleFacts facts(engine.State());
    const std::int32_t pollTicks = engine.State().pollTicks;
    const std::size_t wire = link.port.wire.size();
    const std::size_t log = link.panel.log.size();
    const std::size_t displays = link.panel.displays.size();
    const bool timer = link.timer.running;
    const bool ok = side.Run([&] {
        for (std::uint32_t i = 0; i < count; ++i)
            engine.Tick();
    });
    const LinkState& after = engine.State();
    ENGINE_CHECK(ok && IdleFacts(after) == facts && link.port.wire.size() == wire &&
                     link.panel.log.size() == log && link.panel.displays.size() == displays &&
                     link.timer.running == timer && engine.Holding() == holding,
                 holding ? "a tick during the hold did something"
                         : "a tick said to be idle did more than count");
    ENGINE_CHECK(
        after.pollTicks == pollTicks ||
            (!holding && std::int64_t{after.pollTicks} ==
                             std::min<std::int64_t>(std::int64_t{pollTicks} + count, INT32_MAX)),
        holding ? "a tick during the hold counted" : "idle ticks counted other than once each");
}

bool CheckedTick(Side& side);

// n ticks of the ticked engine, one at a time, each checked, up to the first that fails.
bool TickThrough(Side& side, std::uint32_t n)
{
    while (n > 0) {
        const bool holding = side.engine.Holding();
        const std::optional<std::uint32_t> work = side.engine.TicksUntilWork();
        if (holding || !work || *work > 1) {
            const std::uint32_t idle = holding || !work ? n : std::min(n, *work - 1);
            IdleTicks(side, idle, holding);
            n -= idle;
            continue;
        }
        if (!CheckedTick(side))
            return false;
        --n;
    }
    return true;
}

bool CheckedTick(Side& side)
{
    ExchangeEngine& engine = side.engine;
    FakeLink& link = side.link;
    const bool holdingBefore = engine.Holding();
    const std::optional<std::uint32_t> work = engine.TicksUntilWork();
    const LinkState before = engine.State();
    const bool openBefore = link.port.open;
    const std::size_t wireBefore = link.port.wire.size();
    const std::size_t logBefore = link.panel.log.size();
    const std::size_t displaysBefore = link.panel.displays.size();
    const bool timerBefore = link.timer.running;

    const bool ok = side.Run([&] { engine.Tick(); });
    if (kTrace && !ok)
        std::fprintf(stderr, "  error: %s\n", side.lastError.c_str());
    if (kTrace)
        for (std::size_t i = logBefore; i < link.panel.log.size(); ++i)
            std::fprintf(stderr, "  log: %s\n", link.panel.log[i].c_str());

    const LinkState& after = engine.State();
    const std::span<const std::uint8_t> written(link.port.wire.data() + wireBefore,
                                                link.port.wire.size() - wireBefore);
    if (kTrace && !written.empty())
        std::fprintf(stderr, "  wrote %s\n", HexText(written, " ").c_str());
    const std::size_t newLines = link.panel.log.size() - logBefore;
    const bool writeFailed = !ok && side.lastError.rfind("WriteFile", 0) == 0;

    if (holdingBefore) {
        ENGINE_CHECK(ok && before == after && engine.Holding() && written.empty() &&
                         newLines == 0 && link.panel.displays.size() == displaysBefore,
                     "a tick during the hold did something");
        return ok;
    }
    if (!work || *work > 1) {
        LinkState counted = before;
        counted.pollTicks = after.pollTicks;
        ENGINE_CHECK(ok && counted == after && written.empty() && newLines == 0 &&
                         link.panel.displays.size() == displaysBefore &&
                         link.timer.running == timerBefore,
                     "a tick said to be idle did more than count");
        ENGINE_CHECK(after.pollTicks == before.pollTicks || after.pollTicks == before.pollTicks + 1,
                     "an idle tick counted other than once");
    }
    ENGINE_CHECK(written.empty() || (!before.requestOutstanding && openBefore),
                 "a frame went out while busy or with the port closed");
    CheckTickWrites(written, writeFailed, after);
    ENGINE_CHECK(newLines <= 2, "one tick logged more than a reply and a time-out");
    for (std::size_t i = logBefore; i < link.panel.log.size(); ++i)
        ENGINE_CHECK(IsKnownLogLine(link.panel.log[i]), "an unknown log line");
    for (std::size_t i = displaysBefore; i < link.panel.displays.size(); ++i)
        CheckDisplay(link.panel.displays[i], link.panel.separator);
    if (ok) {
        ENGINE_CHECK(!after.replyComplete && !after.replyTimedOut,
                     "a tick left an outcome unreported");
    } else {
        // A time-out still running for a request given up by "Установить связь" runs on.
        ENGINE_CHECK(!after.requestOutstanding &&
                         (!link.timer.running || (timerBefore && !before.requestOutstanding)),
                     "a failed tick left a request outstanding");
        ENGINE_CHECK(!writeFailed || !after.receptionArmed, "a failed send left reception armed");
    }
    return ok;
}

void Deliver(Side& fast, Side& ticked, const std::vector<std::uint8_t>& bytes)
{
    if (kTrace)
        std::fprintf(stderr, "feed %s\n", HexText(bytes, " ").c_str());
    for (Side* side : {&fast, &ticked}) {
        const LinkState before = side->engine.State();
        const std::size_t wire = side->link.port.wire.size();
        const std::size_t log = side->link.panel.log.size();
        const bool holding = side->engine.Holding();
        side->engine.BytesReceived(bytes); // never throws: a throw ends the run
        const LinkState& after = side->engine.State();
        ENGINE_CHECK(side->link.port.wire.size() == wire && side->link.panel.log.size() == log,
                     "received bytes wrote or logged");
        ENGINE_CHECK(!holding || before == after, "bytes changed the state during the hold");
        ENGINE_CHECK(after.requestOutstanding == before.requestOutstanding &&
                         after.replyTimedOut == before.replyTimedOut,
                     "received bytes touched the outstanding request or the time-out");
        ENGINE_CHECK(bytes.size() > 0 || before == after, "an empty event did something");
    }
}

// A reply of the outstanding request's length with a valid CRC, then cut, stretched or split.
void DeliverCrafted(Program& program, Side& fast, Side& ticked)
{
    const LinkState& s = ticked.engine.State();
    const std::size_t len = s.expectedReplyLength >= 5 ? s.expectedReplyLength : 9;
    std::vector<std::uint8_t> reply{program.Byte(), olvenor::RowOf(s.sentCommand).request.function,
                                    static_cast<std::uint8_t>(len - 5)};
    const std::vector<std::uint8_t> data = program.Bytes(len - 5);
    reply.insert(reply.end(), data.begin(), data.end());
    reply.resize(len - 2);
    olvenor::AppendCrc(reply);

    const std::uint8_t mode = program.Byte();
    const std::size_t cut = mode / 4 % (len + 1);
    switch (mode % 4) {
    case 0:
        Deliver(fast, ticked, reply);
        break;
    case 1:
        reply.resize(cut);
        Deliver(fast, ticked, reply);
        break;
    case 2: {
        const std::vector<std::uint8_t> extra = program.Bytes(program.Byte() % 8);
        reply.insert(reply.end(), extra.begin(), extra.end());
        Deliver(fast, ticked, reply);
        break;
    }
    default:
        Deliver(fast, ticked, {reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(cut)});
        Deliver(fast, ticked, {reply.begin() + static_cast<std::ptrdiff_t>(cut), reply.end()});
        break;
    }
}

std::string Text(Program& program)
{
    const std::uint8_t pick = program.Byte();
    if (pick & 0x80)
        return kSampleTexts[pick % std::size(kSampleTexts)];
    const std::vector<std::uint8_t> raw = program.Bytes(pick % 12);
    return {raw.begin(), raw.end()};
}

Command Requestable(std::uint8_t which)
{
    return kRequestableCommands[which % std::size(kRequestableCommands)];
}

// Both sides get the same outside event.
template <class Action> void Both(Side& fast, Side& ticked, Action action)
{
    action(fast);
    action(ticked);
}

void Step(Program& program, Side& fast, Side& ticked)
{
    switch (program.Byte() % 14) {
    case 0:
        Deliver(fast, ticked, program.Bytes(program.Byte() % 24 + 1));
        break;
    case 1:
        DeliverCrafted(program, fast, ticked);
        break;
    case 2:
        for (int n = program.Byte() % 4 + 1; n > 0; --n) {
            if (kTrace)
                std::fprintf(stderr, "tick\n");
            fast.Run([&] { fast.engine.Tick(); });
            CheckedTick(ticked);
        }
        break;
    case 3: // the reply time-out fires only while it runs
        if (kTrace)
            std::fprintf(stderr, "expire%s\n", ticked.link.timer.running ? "" : " (not running)");
        Both(fast, ticked, [](Side& s) {
            if (s.link.timer.running)
                s.engine.ReplyTimeoutExpired();
        });
        break;
    case 4: // the host ends only a hold that began
        if (kTrace)
            std::fprintf(stderr, "hold ended%s\n", ticked.engine.Holding() ? "" : " (not holding)");
        Both(fast, ticked, [](Side& s) {
            if (s.engine.Holding())
                s.engine.HoldEnded();
        });
        break;
    case 5: {
        const std::uint8_t which = program.Byte();
        if (kTrace)
            std::fprintf(stderr, "request %d\n", int(Requestable(which)));
        Both(fast, ticked, [&](Side& s) { s.engine.Request(Requestable(which)); });
        break;
    }
    case 6:
        if (kTrace)
            std::fprintf(stderr, "connect pressed\n");
        Both(fast, ticked, [](Side& s) { s.engine.ConnectPressed(); });
        break;
    case 7: {
        const std::uint8_t which = program.Byte() % 6;
        const std::string text =
            which == 5 ? kSeparators[program.Byte() % std::size(kSeparators)] : Text(program);
        if (kTrace)
            std::fprintf(stderr, "text %d = '%s'\n", which, text.c_str());
        Both(fast, ticked, [&](Side& s) {
            FakePanel& panel = s.link.panel;
            if (which == 0)
                panel.address = text;
            else if (which == 5)
                panel.separator = text;
            else
                panel.fields[which - 1u] = text;
        });
        break;
    }
    case 8:
        if (kTrace)
            std::fprintf(stderr, "polling toggled\n");
        Both(fast, ticked, [](Side& s) { s.link.panel.polling = !s.link.panel.polling; });
        break;
    case 9:
        if (kTrace)
            std::fprintf(stderr, "port toggled\n");
        Both(fast, ticked, [](Side& s) { s.link.port.open = !s.link.port.open; });
        break;
    case 10: {
        const int at = program.Byte() % 16 + 1;
        if (kTrace)
            std::fprintf(stderr, "write %d fails\n", at);
        Both(fast, ticked, [&](Side& s) { s.link.port.failAtWrite = at; });
        break;
    }
    case 11:
        if (kTrace)
            std::fprintf(stderr, "port queueing toggled\n");
        Both(fast, ticked, [](Side& s) { s.link.port.queues = !s.link.port.queues; });
        break;
    case 12: { // the host reports the end of a queued frame, also one the engine gave up
        const bool left = program.Byte() % 2 == 0;
        if (kTrace)
            std::fprintf(stderr, "frame %s\n", left ? "left" : "not sent");
        Both(fast, ticked, [&](Side& s) {
            if (left)
                s.engine.FrameLeft();
            else
                s.engine.FrameNotSent();
        });
        break;
    }
    default: {
        // An idle stretch: skipped at once on one side, ticked through on the other up to the
        // first error, which ends a skip too.
        const std::uint32_t n = std::uint32_t{program.Byte()} + program.Byte();
        if (kTrace)
            std::fprintf(stderr, "idle %u\n", n);
        fast.Run([&] { fast.engine.SkipIdleTicks(n); });
        TickThrough(ticked, n);
        break;
    }
    }
}

// With the port good, valid fields and polling on, every command is served and the poll goes on:
// whatever the program left behind, the engine is not stuck.
void CheckRecovers(Side& side)
{
    FakeLink& link = side.link;
    link.port.open = true;
    link.port.failAtWrite = 0;
    link.port.queues = false;
    link.panel.separator = ",";
    link.panel.address = "1";
    link.panel.fields = {"0", "42,8", "7", "11"};
    link.panel.polling = true;

    std::size_t dataPolls = 0;
    // Every request times out here: after each, a command waits a time-out's length for the late
    // reply (1000 ticks) before it goes. Those waits are skipped as the window's tick driver
    // sleeps through them (the program above checks that skipping is ticking); ticking through
    // them one by one was nine tenths of each run.
    const std::int64_t ticks = 800 + std::int64_t(olvenor::kCommandCount) * 1001;
    for (std::int64_t tick = 0; tick < ticks;) {
        if (dataPolls >= 2 && side.engine.State().pending.Empty())
            break; // recovered
        if (side.engine.Holding())
            side.engine.HoldEnded();
        if (link.timer.running)
            side.engine.ReplyTimeoutExpired();
        // A frame queued before the port stopped queueing: the host always reports its end.
        if (side.engine.State().frameOnItsWay)
            side.engine.FrameLeft();
        if (const std::optional<std::uint32_t> work = side.engine.TicksUntilWork();
            work && *work > 1) {
            const auto idle = std::uint32_t(std::min<std::int64_t>(*work - 1, ticks - tick));
            const LinkState before = side.engine.State();
            ENGINE_CHECK(side.Run([&] { side.engine.SkipIdleTicks(idle); }),
                         "ticks said to be idle failed");
            LinkState counted = before;
            counted.pollTicks = side.engine.State().pollTicks;
            ENGINE_CHECK(counted == side.engine.State(),
                         "ticks said to be idle did more than count");
            tick += idle;
            continue;
        }
        const std::size_t wire = link.port.wire.size();
        CheckedTick(side);
        ++tick;
        CheckState(side.engine, link.timer.running);
        if (link.port.wire.size() > wire && side.engine.State().sentCommand == Command::DataPoll)
            ++dataPolls;
    }
    ENGINE_CHECK(side.engine.State().pending.Empty(), "a command was never served");
    ENGINE_CHECK(dataPolls >= 2, "the automatic poll stopped");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Program program(data, size);
    Side fast;
    Side ticked;
    Compared compared;
    try {
        while (!program.Done()) {
            Step(program, fast, ticked);
            CheckState(fast.engine, fast.link.timer.running);
            CheckState(ticked.engine, ticked.link.timer.running);
            ENGINE_CHECK(SameSides(fast, ticked, compared),
                         "skipping idle ticks differs from ticking");
        }
        CheckRecovers(ticked);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        std::abort();
    }
    return 0;
}
