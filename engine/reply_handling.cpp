#include "engine/exchange_engine.h"

#include "protocol/bcd_value.h"
#include "protocol/crc.h"
#include "protocol/requests.h"
#include "protocol/value_text.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace olvenor {

namespace {

constexpr StatusColour kYellow{255, 255, 0};
constexpr StatusColour kRed{255, 0, 0};
constexpr StatusColour kGreen{0, 128, 0};

// Data and status time-outs in a row before the link is reported lost.
constexpr std::int32_t kFaultsForLinkError = 4;

} // namespace

double ExchangeEngine::DecodeReplyValue(std::size_t first) const
{
    BcdValue value;
    std::copy_n(state_.RecvBuf.begin() + static_cast<std::ptrdiff_t>(first), value.bytes.size(),
                value.bytes.begin());
    return BcdToFloat(value);
}

void ExchangeEngine::HandleReply()
{
    state_.ReplyReady = 0;
    state_.Busy = 0;
    // The request was answered: a time-out that fired just before this tick must not also log
    // it as unanswered, nor count it as a fault of the link.
    state_.ReplyTimedOut = 0;
    timer_.Stop();

    state_.Crc = kCrcStart;
    const std::size_t len = std::min<std::size_t>(state_.ReplyLen, state_.RecvBuf.size());
    for (std::size_t i = 0; i < len; ++i)
        ChekSumm(state_.Crc, state_.RecvBuf[i]);
    const bool good = state_.Crc == 0;

    const auto& buf = state_.RecvBuf;
    switch (state_.RequestKind) {
    case rkData:
        if (!good) {
            panel_.AppendLog("Запрос данных - ошибка ");
            break;
        }
        panel_.ShowConcentration("C   " + ValueToText(DecodeReplyValue(3), panel_.DecimalSeparator()) +
                                 "  %НКПР");
        panel_.AppendLog("Запрос данных - ок");
        state_.PendingStatus = 1;
        state_.LinkFaults = 0;
        // The exchange holds for a while after a good reading, without blocking the window.
        paused_ = true;
        try {
            pause_.Begin();
        } catch (...) {
            paused_ = false;
            throw;
        }
        break;
    case rkChecksum:
        if (!good) {
            panel_.AppendLog("Запрос конт. суммы - ошибка");
            break;
        }
        {
            char hex[9];
            std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", buf[3], buf[4], buf[5], buf[6]);
            panel_.ShowChecksum(std::string("ВЕР.ПО 1.1  ") + hex);
        }
        panel_.AppendLog("Запрос конт. суммы - ок ");
        break;
    case rkThreshold1:
        panel_.AppendLog(good ? "Установка ПОРОГ1 - ок" : "Установка ПОРОГ1 - ошибка");
        break;
    case rkThreshold2:
        panel_.AppendLog(good ? "Установка ПОРОГ2 - ок" : "Установка ПОРОГ2 - ошибка");
        break;
    case rkThresholds:
        if (!good) {
            panel_.AppendLog("Запрос порогов - ошибка ");
            break;
        }
    {
        const std::string separator = panel_.DecimalSeparator();
        panel_.ShowThreshold(ValueField::Edit3, ValueToText(DecodeReplyValue(3), separator));
        panel_.ShowThreshold(ValueField::Edit4, ValueToText(DecodeReplyValue(7), separator));
    }
        panel_.AppendLog("Запрос порогов - ок");
        break;
    case rkStatus:
        if (!good) {
            panel_.AppendLog("Запрос коэффициента - ошибка ");
            break;
        }
        if (buf[4] & 0x04)
            panel_.ShowStatus("Статус  - Обрыв", kYellow);
        else if (buf[4] & 0x02)
            panel_.ShowStatus("Статус  - Превышен ПОРОГ 2", kRed);
        else if (buf[4] & 0x01)
            panel_.ShowStatus("Статус  - Превышен ПОРОГ 1", kRed);
        else
            panel_.ShowStatus("Статус  - НОРМА", kGreen);
        break;
    case rkAddress:
        panel_.AppendLog(good ? "Присвоение - ок" : "Присвоение адреса - ошибка");
        break;
    case rkZero:
    case rkSpan:
        panel_.AppendLog(good ? "Корректировка - ок" : "Корректировка - ошибка");
        break;
    default:
        break;
    }
}

void ExchangeEngine::ReportTimeout()
{
    state_.ReplyTimedOut = 0;
    state_.Busy = 0;
    timer_.Stop();

    switch (state_.RequestKind) {
    case rkData:
        // Until the link counts as lost, a silent poll is reported as such, never as success.
        if (++state_.LinkFaults >= kFaultsForLinkError) {
            panel_.AppendLog("Запрос данных - ошибка связи");
            state_.LinkFaults = 0;
        } else {
            panel_.AppendLog("Запрос данных - нет ответа");
        }
        break;
    case rkStatus:
        if (++state_.LinkFaults >= kFaultsForLinkError) {
            panel_.AppendLog("Запрос статуса - ошибка  связи");
            state_.LinkFaults = 0;
        }
        break;
    case rkChecksum: panel_.AppendLog("Запрос конт. суммы - ошибка связи"); break;
    case rkThreshold1: panel_.AppendLog("Установка ПОРОГ1 - ошибка связи"); break;
    case rkThreshold2: panel_.AppendLog("Установка ПОРОГ2 - ошибка  связи"); break;
    case rkThresholds: panel_.AppendLog("Запрос порогов - ошибка  связи"); break;
    case rkAddress: panel_.AppendLog("Присвоение адреса - ошибка  связи"); break;
    case rkZero:
    case rkSpan: panel_.AppendLog("Корректировка - ошибка связи"); break;
    default: break;
    }
}

} // namespace olvenor
