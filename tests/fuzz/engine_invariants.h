/*
 * Gives the engine's tests their shared checks. CheckState tests the engine's state between calls,
 * and CheckTickWrites compares the bytes written by one tick with the state left after it; both
 * look the request up by its kind and take the expected lengths from it. Their failures go through
 * ENGINE_CHECK to Violation, which does not return. The log-line and state comparisons give back a
 * bool and leave the verdict to the caller.
 */
#pragma once

// What must hold of the exchange engine after anything the line, the timers or the operator do.
// A violation prints what broke and aborts, which both libFuzzer and ctest report as a failure.

#include "engine/exchange_engine.h"
#include "protocol/crc.h"
#include "protocol/requests.h"
#include "tests/fuzz/link_fakes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

// The do/while makes the check a single statement, so it can stand unbraced under a for or an
// if/else. The condition is evaluated once, and its source text goes into the message.
#define ENGINE_CHECK(condition, what)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::olvenorfuzz::Violation(what, #condition, __FILE__, __LINE__);                        \
    } while (false)

namespace olvenorfuzz {

// Being noreturn matters to the callers: after a has_value() check has passed, they dereference
// the optional without testing it again.
[[noreturn]] inline void Violation(const char* what, const char* condition, const char* file,
                                   int line)
{
    std::fprintf(stderr, "engine invariant broken: %s\n  (%s) at %s:%d\n", what, condition, file,
                 line);
    std::abort();
}

// Every line the reply side may append to the log.
inline bool IsKnownLogLine(const std::string& line)
{
    // Lines are compared whole, so the trailing blanks and the double blanks before "связи" count:
    // "Запрос данных - ошибка" without its final blank is not a known line.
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

inline bool IsFlag(std::uint8_t f)
{
    return f == 0 || f == 1;
}

// The state invariants, true between any two calls into the engine.
inline void CheckState(const olvenor::ExchangeEngine& engine, bool timerRunning)
{
    const olvenor::LinkState& s = engine.State();
    for (std::uint8_t flag : {s.ReplyTimedOut, s.ReplyReady, s.Busy, s.Receiving, s.PendingAddress,
                              s.PendingStatus, s.PendingThresholds, s.PendingThreshold1,
                              s.PendingThreshold2, s.PendingChecksum, s.PendingSpan, s.PendingZero})
        ENGINE_CHECK(IsFlag(flag), "a flag holds a value other than 0 or 1");

    ENGINE_CHECK(s.RecvPos < s.RecvBuf.size(), "the reply position left the buffer");
    // The position is where the next byte goes, so with a 9-byte reply expected it may be 0 to 8
    // while reception is armed.
    ENGINE_CHECK(!s.Receiving || s.RecvPos < s.ReplyLen,
                 "reception armed at or past the expected reply length");
    ENGINE_CHECK(!(s.ReplyReady && s.Receiving), "a complete reply with reception still armed");
    // A busy engine needs something that will end the wait. The caller passes in whether the timer
    // runs, because LinkState does not tell.
    ENGINE_CHECK(!s.Busy || timerRunning || s.ReplyReady || s.ReplyTimedOut,
                 "busy with no time-out running and no outcome pending: the engine would stall");
    ENGINE_CHECK(!(engine.Paused() && s.Busy), "paused while a request is outstanding");
    ENGINE_CHECK(s.LinkFaults >= 0 && s.LinkFaults < 4, "fault count outside 0 to 3");
    ENGINE_CHECK(s.PollTicks >= 0, "poll count went negative");

    // Before the first request both values are zero and the kind need not name anything.
    // Afterwards the check goes on even when the engine is idle, as long as an expected length is
    // still set.
    if (s.ReplyLen != 0 || s.Busy) {
        const auto request = olvenor::FindRequest(s.RequestKind);
        ENGINE_CHECK(request.has_value(), "the last request's kind names no request");
        ENGINE_CHECK(request->replyLen == s.ReplyLen, "expected length and request kind disagree");
    }
}

// Compares field by field, with both buffers in full, so leftover bytes count too. A field added
// to LinkState goes unnoticed here until it is added to this list.
inline bool SameState(const olvenor::LinkState& a, const olvenor::LinkState& b)
{
    return a.RecvPos == b.RecvPos && a.ReplyLen == b.ReplyLen && a.RequestKind == b.RequestKind &&
           a.RecvBuf == b.RecvBuf && a.SendBuf == b.SendBuf && a.Crc == b.Crc &&
           a.PollTicks == b.PollTicks && a.LinkFaults == b.LinkFaults &&
           a.ReplyTimedOut == b.ReplyTimedOut && a.ReplyReady == b.ReplyReady && a.Busy == b.Busy &&
           a.Receiving == b.Receiving && a.PendingAddress == b.PendingAddress &&
           a.PendingStatus == b.PendingStatus && a.PendingThresholds == b.PendingThresholds &&
           a.PendingThreshold1 == b.PendingThreshold1 &&
           a.PendingThreshold2 == b.PendingThreshold2 && a.PendingChecksum == b.PendingChecksum &&
           a.PendingSpan == b.PendingSpan && a.PendingZero == b.PendingZero;
}

// Checks the bytes one tick wrote: nothing, one whole request frame of the kind now outstanding,
// or (when a write failed) the beginning of one.
inline void CheckTickWrites(std::span<const std::uint8_t> written, bool writeFailed,
                            const olvenor::LinkState& s)
{
    if (written.empty())
        return;
    const auto request = olvenor::FindRequest(s.RequestKind);
    ENGINE_CHECK(request.has_value(), "bytes written for no known request");
    // The request's own length leaves out the two CRC bytes: a data request of 6 bytes goes out as
    // 8.
    const std::size_t frame = std::size_t{request->len} + 2;
    if (writeFailed) {
        ENGINE_CHECK(written.size() < frame, "a failed send wrote a whole frame or more");
        return;
    }
    // The size has to be settled first, because the checks below index the second byte and step
    // back two from the end.
    ENGINE_CHECK(written.size() == frame, "one tick wrote other than exactly one frame");
    // A CRC-16/MODBUS taken over a frame together with its own CRC, low byte first, comes to zero,
    // so the CRC bytes need not be picked out.
    ENGINE_CHECK(olvenor::Crc16(written) == 0, "a frame went out with a wrong CRC");
    ENGINE_CHECK(written[1] == request->function, "frame's function does not match its kind");
    ENGINE_CHECK(std::equal(written.begin(), written.end() - 2, s.SendBuf.begin()),
                 "the line and SendBuf disagree");
    ENGINE_CHECK(s.Busy && s.Receiving && s.RecvPos == 0, "a frame went out without arming");
}

} // namespace olvenorfuzz
