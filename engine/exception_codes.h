#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace olvenor {

// What the public Modbus exception codes mean, in the words the log, the traffic, the scan and
// olvenor-cli all use.
struct ExceptionMeaning {
    std::uint8_t code;
    std::string_view meaning;
};

inline constexpr std::array<ExceptionMeaning, 9> kExceptionMeanings{{
    {0x01, "нет такой функции"},
    {0x02, "нет регистра"},
    {0x03, "недопустимое значение"},
    {0x04, "отказ устройства"},
    {0x05, "запрос принят, выполняется"},
    {0x06, "устройство занято"},
    {0x08, "ошибка чётности памяти"},
    {0x0A, "шлюз: нет пути"},
    {0x0B, "шлюз: устройство не ответило"},
}};

inline constexpr std::string_view kUnknownExceptionMeaning = "неизвестный код";

// The code's meaning; kUnknownExceptionMeaning for a code Modbus does not define.
std::string_view MeaningOf(std::uint8_t code);
// The code as two upper-case hex digits: "0A".
std::string ExceptionCodeHex(std::uint8_t code);
// "02: нет регистра".
std::string ExceptionText(std::uint8_t code);
// How a detector's refusal is told, wherever it is: "отказ датчика: 04 (отказ устройства)".
std::string RefusalText(std::uint8_t code);

} // namespace olvenor
