#pragma once

// What must hold of the exchange engine after anything the line, the timers or the operator do.
// A violation prints what broke and aborts, which both libFuzzer and ctest report as a failure.

#include "engine/exchange_engine.h"
#include "protocol/crc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#define ENGINE_CHECK(condition, what)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::olvenor::testing::Violation(what, #condition, __FILE__, __LINE__);                   \
    } while (false)

namespace olvenor::testing {

[[noreturn]] inline void Violation(const char* what, const char* condition, const char* file,
                                   int line)
{
    std::fprintf(stderr, "engine invariant broken: %s\n  (%s) at %s:%d\n", what, condition, file,
                 line);
    std::abort();
}

// Every line the reply side may append to the log, written out here rather than taken from the
// command table, so that a changed text is caught.
inline bool IsKnownLogLine(const std::string& line)
{
    static const std::vector<std::string> kLines = {
        "Запрос данных - ок",
        "Запрос данных - ошибка ",
        "Запрос данных - нет ответа",
        "Запрос данных - ошибка связи",
        "Запрос конт. суммы - ок ",
        "Запрос конт. суммы - ошибка",
        "Запрос конт. суммы - ошибка связи",
        "Установка ПОРОГ1 - ок",
        "Установка ПОРОГ1 - ошибка",
        "Установка ПОРОГ1 - ошибка связи",
        "Установка ПОРОГ2 - ок",
        "Установка ПОРОГ2 - ошибка",
        "Установка ПОРОГ2 - ошибка  связи",
        "Запрос порогов - ок",
        "Запрос порогов - ошибка ",
        "Запрос порогов - ошибка  связи",
        "Запрос коэффициента - ошибка ",
        "Запрос статуса - ошибка  связи",
        "Присвоение - ок",
        "Присвоение адреса - ошибка",
        "Присвоение адреса - ошибка  связи",
        "Корректировка - ок",
        "Корректировка - ошибка",
        "Корректировка - ошибка связи",
    };
    return std::find(kLines.begin(), kLines.end(), line) != kLines.end();
}

// The state invariants, true between any two calls into the engine.
inline void CheckState(const ExchangeEngine& engine, bool timerRunning)
{
    const LinkState& s = engine.State();
    ENGINE_CHECK(s.replyPosition < s.reply.size(), "the reply position left the buffer");
    ENGINE_CHECK(!s.receptionArmed || s.replyPosition < s.expectedReplyLength,
                 "reception armed at or past the expected reply length");
    ENGINE_CHECK(!(s.replyComplete && s.receptionArmed),
                 "a complete reply with reception still armed");
    ENGINE_CHECK(!s.requestOutstanding || timerRunning || s.replyComplete || s.replyTimedOut ||
                     s.frameOnItsWay,
                 "busy with no time-out running, no outcome pending and no frame on its way: "
                 "the engine would stall");
    ENGINE_CHECK(!s.frameOnItsWay || (s.requestOutstanding && !timerRunning),
                 "a frame on its way with no request outstanding or its time-out running");
    ENGINE_CHECK(!(engine.Holding() && s.requestOutstanding),
                 "holding while a request is outstanding");
    ENGINE_CHECK(s.linkFaults >= 0 && s.linkFaults < 4, "fault count outside 0 to 3");
    ENGINE_CHECK(s.pollTicks >= 0, "poll count went negative");
    ENGINE_CHECK(!s.pending.Contains(Command::DataPoll), "the data poll pending as a command");

    if (s.expectedReplyLength != 0 || s.requestOutstanding)
        ENGINE_CHECK(RowOf(s.sentCommand).replyLength == s.expectedReplyLength,
                     "expected length and sent command disagree");
}

// Checks the bytes one tick wrote: nothing (also when a write failed: a frame is handed over
// whole or not at all), or one whole request frame of the command now outstanding.
inline void CheckTickWrites(std::span<const std::uint8_t> written, bool writeFailed,
                            const LinkState& s)
{
    if (written.empty())
        return;
    const CommandRow& row = RowOf(s.sentCommand);
    const std::size_t frame = RequestFrameLength(row.request);
    ENGINE_CHECK(!writeFailed, "a failed send wrote bytes");
    ENGINE_CHECK(written.size() == frame, "one tick wrote other than exactly one frame");
    ENGINE_CHECK(CrcIntact(written), "a frame went out with a wrong CRC");
    ENGINE_CHECK(written[1] == row.request.function, "frame's function does not match its command");
    ENGINE_CHECK(std::equal(written.begin(), written.end(), s.request.begin()),
                 "the line and the request frame disagree");
    ENGINE_CHECK(s.requestOutstanding && s.receptionArmed && s.replyPosition == 0,
                 "a frame went out without arming");
}

} // namespace olvenor::testing
