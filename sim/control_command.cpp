/*
 * Turns one line of text into a ControlCommand or an error text, keeping nothing between calls.
 * The line is cut into words, a leading address is taken off if there is one, and the next word is
 * looked up in a table whose row says whether a number must follow and in what range. The first
 * check that fails returns its message, so a command comes back only when the whole line was
 * accepted.
 */
#include "sim/control_command.h"

#include "sim/detector.h"
#include "sim/number_text.h"

#include <array>
#include <vector>

namespace olvenor::sim {

namespace {

// low and high are both allowed values, and are read only when takesNumber is set.
struct Word {
    std::string_view name;
    CommandKind kind;
    bool takesNumber;
    double low;
    double high;
    std::string_view unit; // for the error about a number outside low..high
};

// |x| below a million: six digits carry no more.
constexpr double kLimit = 999999.0;

// A new command needs a row and a larger array size here, and also its line in kHelp and its name
// in the unknown-command error, which are written out separately.
constexpr std::array<Word, 10> kWords = {{
    {"gas", CommandKind::Gas, true, -kLimit, kLimit, "% НКПР"},
    {"air", CommandKind::Air, false, 0, 0, {}},
    {"concentration", CommandKind::Concentration, true, -kLimit, kLimit, "% НКПР"},
    {"t90", CommandKind::T90, true, 0.0, 3600.0, "с"},
    {"sensitivity", CommandKind::Sensitivity, true, 0.0, 100.0, {}},
    {"zero-offset", CommandKind::ZeroOffset, true, -kLimit, kLimit, "% НКПР"},
    {"noise", CommandKind::Noise, true, 0.0, 100.0, "% НКПР"},
    {"fault", CommandKind::Fault, false, 0, 0, {}},
    {"state", CommandKind::State, false, 0, 0, {}},
    {"help", CommandKind::Help, false, 0, 0, {}},
}};

constexpr std::string_view kHelp =
    "gas X — газ у датчика X % НКПР; показание идёт к нему со временем отклика (t90)\n"
    "air — чистый воздух (газ 0)\n"
    "concentration X — газ и датчик сразу X % НКПР, без времени отклика\n"
    "t90 S — время отклика: 90 % ступеньки газа за S секунд (0 — сразу)\n"
    "sensitivity F — чувствительность датчика: его сигнал — доля F газа\n"
    "zero-offset X — смещение нуля калибровки: показание X в чистом воздухе\n"
    "noise SD — шум показания, стандартное отклонение SD % НКПР\n"
    "fault open|stuck-reading|stuck-alarm|silent|slow on|off — неисправность\n"
    "state — состояние каждого датчика\n"
    "help — эта справка\n"
    "Перед командой можно указать адрес датчика (17 gas 42.8); без адреса команда для всех.";

// The words are views into the caller's text and must not outlive it. Runs of separators count as
// one, so no word is empty: " 17  gas 5" gives "17", "gas", "5".
std::vector<std::string_view> Words(std::string_view line)
{
    constexpr std::string_view kSpaces = " \t";
    std::vector<std::string_view> words;
    for (;;) {
        const auto start = line.find_first_not_of(kSpaces);
        if (start == std::string_view::npos)
            return words;
        line.remove_prefix(start);
        const auto end = line.find_first_of(kSpaces);
        // For the last word end is npos, and substr then takes all that is left.
        words.push_back(line.substr(0, end));
        if (end == std::string_view::npos)
            return words;
        line.remove_prefix(end);
    }
}

ParsedCommand Error(std::string text)
{
    return {std::nullopt, std::move(text)};
}

// Digits only: "-5" or "1.5" at the start of a line is not taken for an address and ends as an
// unknown command.
bool IsDecimal(std::string_view word)
{
    return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

// Three outcomes: a command, an error, or neither for a line to be skipped.
ParsedCommand ParseControlCommand(std::string_view line)
{
    // Must come before the check below, which would refuse the carriage return. Only one is
    // removed.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // A tab separates words as a space does; any other control character is no part of a command.
    for (char c : line) {
        // char may be signed: without the cast the bytes of Cyrillic text could be negative and
        // pass for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F)
            return Error("управляющий символ в команде " + Quoted(line));
    }
    std::vector<std::string_view> words = Words(line);
    if (words.empty() || words.front().starts_with('#'))
        return {}; // a blank line or a remark

    ControlCommand command;
    if (IsDecimal(words.front())) {
        const auto address = ParseInteger(words.front(), kMinSlaveAddress, kMaxSlaveAddress);
        if (!address)
            return Error("адрес датчика " + Quoted(words.front()) + " вне " +
                         std::to_string(kMinSlaveAddress) + ".." +
                         std::to_string(kMaxSlaveAddress));
        command.address = static_cast<int>(*address);
        // With the address gone the command is words[0] and its argument words[1], whether or not
        // an address was given.
        words.erase(words.begin());
        if (words.empty())
            return Error("после адреса " + std::to_string(*command.address) + " нет команды");
    }

    const std::string_view name = words.front();
    const Word* word = nullptr;
    for (const Word& candidate : kWords)
        if (candidate.name == name)
            word = &candidate;
    if (word == nullptr)
        return Error("неизвестная команда " + Quoted(name) +
                     "; команды: gas, air, concentration, t90, sensitivity, zero-offset, noise, "
                     "fault, state, help");
    command.kind = word->kind;
    const std::string prefix = std::string(name) + ": ";

    // Words the command takes, its own name included, and so also the index of the first surplus
    // one: for "air 5" it is 1, and "5" is quoted below.
    std::size_t expected = 1;
    if (word->takesNumber) {
        expected = 2;
        if (words.size() < 2)
            return Error(prefix + "нужно число");
        const auto value = ParseReal(words[1]);
        // The limits themselves pass: "t90 3600" is taken, "t90 3601" is refused.
        if (!value || *value < word->low || *value > word->high) {
            std::string range = NumberText(word->low) + ".." + NumberText(word->high);
            if (!word->unit.empty())
                range += " " + std::string(word->unit);
            return Error(prefix + "ожидается число " + range + ", а не " + Quoted(words[1]));
        }
        command.value = *value;
    } else if (word->kind == CommandKind::Fault) {
        expected = 3;
        if (words.size() < 3)
            return Error(prefix + "нужны название и on или off, например fault stuck-alarm on");
        const auto fault = FaultNamed(words[1]);
        if (!fault)
            return Error(prefix + "неизвестная неисправность " + Quoted(words[1]) +
                         "; есть open, stuck-reading, stuck-alarm, silent, slow");
        if (words[2] != "on" && words[2] != "off")
            return Error(prefix + "ожидается on или off, а не " + Quoted(words[2]));
        command.fault = *fault;
        // Only the two spellings get this far, so anything but "on" is "off".
        command.on = words[2] == "on";
    }
    if (words.size() > expected)
        return Error(prefix + "лишнее " + Quoted(words[expected]));
    return {command, {}};
}

std::string_view ControlCommandHelp()
{
    return kHelp;
}

} // namespace olvenor::sim
