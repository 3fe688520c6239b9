/*
 * Plays a detector that answers register requests rightly or with a randomly chosen fault, and
 * works out what the operator's display and log owe for each answer. ReadRequest checks a frame
 * and turns it into a Request; Respond draws a behaviour with Choose, builds the right bytes with
 * Reply, then bends, splits or delays them into timed deliveries. Alongside, the Owe methods fill
 * the expected texts for that same outcome. The count in faults_ carries over from one request to
 * the next, so requests must reach Respond in the order they were sent.
 */
#include "tests/soak/misbehaving_detector.h"

#include "protocol/crc.h"
#include "testing/decimal_text.h"
#include "testing/hex_text.h"

#include <algorithm>

namespace olvenorsoak {

using namespace olvenor;

namespace {

constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWrite = 0x10;

// Reads and their register ranges, as the detector's register map has them.
struct ReadRange {
    Command kind;
    std::uint16_t first;
    std::uint16_t count;
};
// ReadRequest accepts a read only if both start and count match a row. A register is two bytes, so
// the counts also fix the data lengths Reply has to build: 4, 4, 8 and 2 bytes from top to bottom.
constexpr ReadRange kReads[] = {
    {Command::DataPoll, 0x00, 2},
    {Command::Checksum, 0x35, 2},
    {Command::ReadThresholds, 0x02, 4},
    {Command::Status, 0x23, 1},
};

// Settings written to register 32, by the sub-code in its low byte.
constexpr Command kWrites[] = {Command::ZeroCorrection, Command::SpanCorrection,
                               Command::WriteThreshold1, Command::WriteThreshold2,
                               Command::AssignAddress};

// Tells which replies carry packed decimals, the only data where a nibble above 9 means anything;
// Choose turns Nibbles into Good for the other kinds.
bool HasValue(Command kind)
{
    return kind == Command::DataPoll || kind == Command::ReadThresholds;
}

} // namespace

const char* BehaviourName(Behaviour b)
{
    switch (b) {
    case Behaviour::Good:
        return "good";
    case Behaviour::Split:
        return "split";
    case Behaviour::Long:
        return "long";
    case Behaviour::BadCrc:
        return "bad CRC";
    case Behaviour::Garbage:
        return "garbage";
    case Behaviour::Drop:
        return "dropped tail";
    case Behaviour::Silence:
        return "silence";
    case Behaviour::LateAfterReport:
        return "late, after the report";
    case Behaviour::LateSameTick:
        return "late, as the time-out fires";
    case Behaviour::Nibbles:
        return "nibbles above 9";
    case Behaviour::Refuse:
        return "refused";
    }
    // Reached only by a value outside the listed enumerators; the switch has no default, so a
    // compiler can warn when a new behaviour lacks a name.
    return "?";
}

// Accepts just the two shapes known here: an 8-byte read and a 15-byte settings write. On anything
// else it returns nothing and puts the reason in why, which stays untouched on success. The size
// is checked first, so the fixed indexes further down stay inside the frame.
std::optional<Request> ReadRequest(std::span<const std::uint8_t> frame, std::string& why)
{
    if (frame.size() != 8 && frame.size() != 15) {
        why = "frame of " + std::to_string(frame.size()) + " bytes";
        return std::nullopt;
    }
    // Running the CRC over a frame together with its own CRC bytes leaves zero when they agree, so
    // the stored value need not be picked out.
    if (Crc16(frame) != 0) {
        why = "frame CRC wrong";
        return std::nullopt;
    }
    // Registers and counts travel high byte first: 0x00 0x35 gives 0x35.
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
    };
    if (frame.size() == 8 && frame[1] == kRead) {
        for (const ReadRange& r : kReads)
            if (word(2) == r.first && word(4) == r.count)
                return Request{r.kind, frame[0], {}};
        why = "read of unknown registers";
        return std::nullopt;
    }
    // A write covers three registers from 32, six data bytes: a zero, the sub-code, then four
    // bytes of payload at 9 to 12, with the CRC in 13 and 14. The bound of 1 to 5 on the sub-code
    // keeps the index into kWrites valid; sub-code 3 picks WriteThreshold1.
    if (frame.size() == 15 && frame[1] == kWrite && word(2) == 32 && word(4) == 3 &&
        frame[6] == 6 && frame[7] == 0 && frame[8] >= 1 && frame[8] <= 5) {
        return Request{kWrites[frame[8] - 1], frame[0], {frame.begin() + 9, frame.begin() + 13}};
    }
    why = "unknown frame";
    return std::nullopt;
}

Behaviour MisbehavingDetector::Choose(Command kind)
{
    // Weights in per cent: mostly right, every fault often enough to count in a short run.
    static constexpr struct {
        Behaviour behaviour;
        int weight;
    } kMix[] = {
        {Behaviour::Good, 24},    {Behaviour::Split, 10},          {Behaviour::Long, 8},
        {Behaviour::BadCrc, 10},  {Behaviour::Garbage, 8},         {Behaviour::Drop, 8},
        {Behaviour::Silence, 10}, {Behaviour::LateAfterReport, 6}, {Behaviour::LateSameTick, 5},
        {Behaviour::Nibbles, 7},  {Behaviour::Refuse, 4},
    };
    // Walks the table taking each weight off the roll until it falls inside one. A roll of 30
    // passes Good (24), leaves 6, and 6 is below 10, so Split is chosen. The weights add up to
    // 100; a changed weight needs another changed to match, or the shares shift.
    int roll = Pick(100);
    for (const auto& m : kMix) {
        if (roll < m.weight)
            return m.behaviour == Behaviour::Nibbles && !HasValue(kind) ? Behaviour::Good
                                                                        : m.behaviour;
        roll -= m.weight;
    }
    return Behaviour::Good;
}

// Sign, reserved bits and places at random; six digits, or nibbles with at least one above 9.
std::vector<std::uint8_t> MisbehavingDetector::PackedDecimal(bool wildNibbles)
{
    // The result is four bytes, one random byte and then three holding two digits each, high
    // nibble first: 1, 2, 3, 4, 5, 6 become 0x12 0x34 0x56. Reply and OweReply rely on that
    // length.
    std::vector<std::uint8_t> value{RandomByte()};
    int nibbles[6];
    for (int& n : nibbles)
        n = Pick(wildNibbles ? 16 : 10);
    // Six draws from 0 to 15 may all land on 9 or less, so one position is overwritten with 10 to
    // 15 to make sure the value is really wild.
    if (wildNibbles)
        nibbles[Pick(6)] = 10 + Pick(6);
    for (int i = 0; i < 6; i += 2)
        value.push_back(static_cast<std::uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
    return value;
}

std::vector<std::uint8_t> MisbehavingDetector::Reply(const Request& request, bool wildNibbles)
{
    // Settings writes are acknowledged by echoing the start register and the count, not the
    // payload, so all five kinds share one 8-byte reply that differs only in its address.
    if (request.kind == Command::WriteThreshold1 || request.kind == Command::WriteThreshold2 ||
        request.kind == Command::ZeroCorrection || request.kind == Command::SpanCorrection ||
        request.kind == Command::AssignAddress) {
        std::vector<std::uint8_t> reply{request.address, kWrite, 0x00, 0x20, 0x00, 0x03};
        AppendCrc(reply);
        return reply;
    }
    std::vector<std::uint8_t> data;
    switch (request.kind) {
    case Command::DataPoll:
        data = PackedDecimal(wildNibbles);
        break;
    case Command::ReadThresholds: {
        data = PackedDecimal(wildNibbles);
        // The first threshold is wild whenever wildNibbles is set, the second only half the time,
        // so both mixed and fully wild replies occur.
        const std::vector<std::uint8_t> second = PackedDecimal(wildNibbles && Pick(2));
        data.insert(data.end(), second.begin(), second.end());
        break;
    }
    case Command::Status:
        data = {RandomByte(), RandomByte()};
        break;
    default:
        data = {RandomByte(), RandomByte(), RandomByte(), RandomByte()};
        break;
    }
    // Room for the whole frame up front; it also spares GCC's optimiser a false out-of-bounds
    // warning on growing a three-byte vector.
    std::vector<std::uint8_t> reply;
    reply.reserve(3 + data.size() + 2);
    reply.push_back(request.address);
    reply.push_back(kRead);
    reply.push_back(static_cast<std::uint8_t>(data.size()));
    reply.insert(reply.end(), data.begin(), data.end());
    AppendCrc(reply);
    return reply;
}

// Records what a complete, valid reply must lead to. It reads the data straight from the reply
// bytes, after the address, function and byte count, so the reply must still be unaltered when it
// is passed in.
void MisbehavingDetector::OweReply(Command kind, std::span<const std::uint8_t> reply, Owed& owed)
{
    std::string error;
    switch (kind) {
    case Command::DataPoll: {
        const std::string shown = testing::ShownPackedDecimal(&reply[3], ",", error);
        // With a value that can't be shown, the error alone is recorded: no display, no log line,
        // no pause or following status request, and faults_ keeps its count.
        if (!error.empty()) {
            owed.error = error;
            return;
        }
        owed.displays.push_back("concentration=C   " + shown + "  %НКПР");
        owed.log.push_back("Запрос данных - ок");
        owed.pause = true;
        owed.statusNext = true;
        faults_ = 0;
        return;
    }
    case Command::Checksum:
        owed.displays.push_back("checksum=ВЕР.ПО 1.1  " + testing::HexText(reply.subspan(3, 4)));
        owed.log.push_back("Запрос конт. суммы - ок ");
        return;
    case Command::ReadThresholds:
        // Each threshold takes four bytes, so they start at 3 and 7. An error in the second
        // returns with the first one's display already recorded.
        for (const std::size_t at : {3u, 7u}) {
            const std::string shown = testing::ShownPackedDecimal(&reply[at], ",", error);
            if (!error.empty()) {
                owed.error = error;
                return;
            }
            owed.displays.push_back((at == 3 ? "threshold1=" : "threshold2=") + shown);
        }
        owed.log.push_back("Запрос порогов - ок");
        return;
    case Command::Status: {
        // The low byte of the status word. The tests run from the gravest state down, so one text
        // is owed even with several bits set: bits of 7 give the break, 3 gives threshold 2.
        const std::uint8_t bits = reply[4];
        owed.displays.push_back(bits & 4 ? "status=Статус  - Обрыв@255,255,0"
                                : bits & 2 ? "status=Статус  - Превышен ПОРОГ 2@255,0,0"
                                : bits & 1 ? "status=Статус  - Превышен ПОРОГ 1@255,0,0"
                                           : "status=Статус  - НОРМА@0,128,0");
        return;
    }
    case Command::WriteThreshold1:
        owed.log.push_back("Установка ПОРОГ1 - ок");
        return;
    case Command::WriteThreshold2:
        owed.log.push_back("Установка ПОРОГ2 - ок");
        return;
    case Command::AssignAddress:
        owed.log.push_back("Присвоение - ок");
        return;
    case Command::ZeroCorrection:
    case Command::SpanCorrection:
        owed.log.push_back("Корректировка - ок");
        return;
    }
}

// For an answer of full length that fails its check. It leaves faults_ alone: such an answer
// neither adds to the unanswered requests nor clears them.
void MisbehavingDetector::OweBadReply(Command kind, Owed& owed)
{
    switch (kind) {
    case Command::DataPoll:
        owed.log.push_back("Запрос данных - ошибка ");
        return;
    case Command::Checksum:
        owed.log.push_back("Запрос конт. суммы - ошибка");
        return;
    case Command::WriteThreshold1:
        owed.log.push_back("Установка ПОРОГ1 - ошибка");
        return;
    case Command::WriteThreshold2:
        owed.log.push_back("Установка ПОРОГ2 - ошибка");
        return;
    case Command::ReadThresholds:
        owed.log.push_back("Запрос порогов - ошибка ");
        return;
    case Command::Status:
        owed.log.push_back("Запрос коэффициента - ошибка ");
        return;
    case Command::AssignAddress:
        owed.log.push_back("Присвоение адреса - ошибка");
        return;
    case Command::ZeroCorrection:
    case Command::SpanCorrection:
        owed.log.push_back("Корректировка - ошибка");
        return;
    }
}

// The operator log's words for a refusal, written out here rather than taken from the tool.
void MisbehavingDetector::OweRefusal(Command kind, std::uint8_t code, Owed& owed)
{
    // Indexed directly by the code, so the code must be 0 to 11; Respond draws 1 to 11.
    static constexpr const char* kMeanings[] = {
        "неизвестный код",       "нет такой функции", "нет регистра",
        "недопустимое значение", "отказ устройства",  "запрос принят, выполняется",
        "устройство занято",     "неизвестный код",   "ошибка чётности памяти",
        "неизвестный код",       "шлюз: нет пути",    "шлюз: устройство не ответило"};
    const char* subject = "Запрос данных";
    switch (kind) {
    case Command::DataPoll:
        // The detector answers: the silent polls in a row start again.
        faults_ = 0;
        break;
    case Command::Checksum:
        subject = "Запрос конт. суммы";
        break;
    case Command::ReadThresholds:
        subject = "Запрос порогов";
        break;
    case Command::Status:
        subject = "Запрос статуса";
        break;
    case Command::WriteThreshold1:
        subject = "Установка ПОРОГ1";
        break;
    case Command::WriteThreshold2:
        subject = "Установка ПОРОГ2";
        break;
    case Command::AssignAddress:
        subject = "Присвоение адреса";
        break;
    case Command::ZeroCorrection:
    case Command::SpanCorrection:
        subject = "Корректировка";
        break;
    }
    owed.log.push_back(std::string(subject) + " - отказ датчика: " +
                       testing::HexText(std::span(&code, 1)) + " (" + kMeanings[code] + ")");
}

// Data polls and status requests share faults_, and the fourth time-out reports a lost link and
// restarts the count. After two silent polls and one silent status request, the next silent poll
// is the fourth. Before that a poll logs a plain missing answer, while a status request logs
// nothing. The other kinds log every time-out and don't touch the count.
void MisbehavingDetector::OweTimeout(Command kind, Owed& owed)
{
    switch (kind) {
    case Command::DataPoll:
        if (++faults_ == 4) {
            owed.log.push_back("Запрос данных - ошибка связи");
            faults_ = 0;
        } else {
            owed.log.push_back("Запрос данных - нет ответа");
        }
        return;
    case Command::Status:
        if (++faults_ == 4) {
            owed.log.push_back("Запрос статуса - ошибка  связи");
            faults_ = 0;
        }
        return;
    case Command::Checksum:
        owed.log.push_back("Запрос конт. суммы - ошибка связи");
        return;
    case Command::WriteThreshold1:
        owed.log.push_back("Установка ПОРОГ1 - ошибка связи");
        return;
    case Command::WriteThreshold2:
        owed.log.push_back("Установка ПОРОГ2 - ошибка  связи");
        return;
    case Command::ReadThresholds:
        owed.log.push_back("Запрос порогов - ошибка  связи");
        return;
    case Command::AssignAddress:
        owed.log.push_back("Присвоение адреса - ошибка  связи");
        return;
    case Command::ZeroCorrection:
    case Command::SpanCorrection:
        owed.log.push_back("Корректировка - ошибка связи");
        return;
    }
}

Answer MisbehavingDetector::Respond(const Request& request, std::uint64_t sent,
                                    std::uint64_t timeout)
{
    // The behaviour is drawn before the reply because Nibbles changes the reply's contents. The
    // right reply is built even for Silence and Garbage; its length and function byte set the
    // measure for several faults.
    Answer answer{Choose(request.kind), {}, {}};
    std::vector<std::uint8_t> reply = Reply(request, answer.behaviour == Behaviour::Nibbles);
    const std::size_t len = reply.size();
    const std::uint64_t deadline = sent + timeout;
    // A moment while the time-out still runs; the bytes come before that tick.
    const auto inTime = [&] { return sent + 1 + random_() % (timeout - 1); };
    // From 1 to len - 1, so a cut leaves at least one byte on either side.
    const auto cutPoint = [&] { return 1 + static_cast<std::size_t>(Pick(int(len) - 1)); };
    const auto part = [&](std::size_t from, std::size_t to) {
        return std::vector<std::uint8_t>(reply.begin() + std::ptrdiff_t(from),
                                         reply.begin() + std::ptrdiff_t(to));
    };
    auto& out = answer.deliveries;
    Owed& owed = answer.owed;

    switch (answer.behaviour) {
    case Behaviour::Good:
    case Behaviour::Nibbles:
        out.push_back({inTime(), reply});
        OweReply(request.kind, reply, owed);
        break;
    case Behaviour::Split: {
        std::vector<std::size_t> cuts{0, len};
        // One to three cuts are drawn and may coincide. For a 9-byte reply, cuts at 4 and 4 sort
        // to 0, 4, 4, 9, and the empty middle part is skipped below.
        for (int n = 1 + Pick(3); n > 0; --n)
            cuts.push_back(cutPoint());
        std::sort(cuts.begin(), cuts.end());
        std::vector<std::uint64_t> times;
        for (std::size_t i = 1; i < cuts.size(); ++i)
            times.push_back(inTime());
        // Moments are sorted apart from the cuts, so the parts arrive in byte order whatever was
        // drawn.
        std::sort(times.begin(), times.end());
        for (std::size_t i = 1; i < cuts.size(); ++i)
            if (cuts[i] > cuts[i - 1])
                out.push_back({times[i - 1], part(cuts[i - 1], cuts[i])});
        OweReply(request.kind, reply, owed);
        break;
    }
    case Behaviour::Long: {
        std::vector<std::uint8_t> extra(1 + Pick(8));
        for (auto& b : extra)
            b = RandomByte();
        const std::uint64_t at = inTime();
        // The surplus comes at the same moment as the reply, either as its own delivery or joined
        // to it. The reply is complete in both cases, so the outcome owed is that of a good one.
        if (Pick(2)) {
            out.push_back({at, reply});
            out.push_back({at, extra});
        } else {
            std::vector<std::uint8_t> both = reply;
            both.insert(both.end(), extra.begin(), extra.end());
            out.push_back({at, both});
        }
        OweReply(request.kind, reply, owed);
        break;
    }
    case Behaviour::BadCrc: {
        // Kept before the flip, which may hit this very byte.
        const std::uint8_t function = reply[1];
        // A single flipped bit is always caught by a 16-bit CRC, so at full length the reply can't
        // pass by chance.
        reply[Pick(int(len))] ^= static_cast<std::uint8_t>(1u << Pick(8));
        // A function byte flipped to its exception makes the first five bytes the frame: they
        // must not check out either.
        if (reply[1] == (function | 0x80) && Crc16(std::span(reply).first(5)) == 0)
            reply[4] ^= 1;
        out.push_back({inTime(), reply});
        OweBadReply(request.kind, owed);
        break;
    }
    case Behaviour::Garbage: {
        // One byte up to twice the reply's length, so junk falls on both sides of a full frame.
        // With a 9-byte reply, 6 bytes of junk owe a time-out, unless the second byte marks an
        // exception: then 5 bytes suffice and a bad reply is owed.
        std::vector<std::uint8_t> junk(1 + Pick(int(2 * len)));
        for (auto& b : junk)
            b = RandomByte();
        // Junk whose second byte is the function's exception is an exception frame's length.
        const std::size_t frame =
            junk.size() >= 2 && junk[1] == (reply[1] | 0x80) ? std::size_t{5} : len;
        if (junk.size() >= frame && Crc16(std::span(junk).first(frame)) == 0)
            junk[frame - 1] ^= 1; // junk that happens to check out would be a reply
        out.push_back({inTime(), junk});
        if (junk.size() >= frame)
            OweBadReply(request.kind, owed);
        else
            OweTimeout(request.kind, owed);
        break;
    }
    case Behaviour::Refuse: {
        const std::uint8_t code = static_cast<std::uint8_t>(1 + Pick(11));
        // An exception frame is five bytes: address, function with its top bit set (0x03 becomes
        // 0x83), code and CRC.
        std::vector<std::uint8_t> refusal{request.address,
                                          static_cast<std::uint8_t>(reply[1] | 0x80), code};
        AppendCrc(refusal);
        if (Pick(2)) {
            out.push_back({inTime(), refusal});
        } else {
            const std::uint64_t first = inTime();
            const std::uint64_t second = inTime();
            // A cut of 1 to 4 leaves both pieces of the five bytes non-empty, and the earlier
            // moment goes to the first piece.
            const std::size_t cut = 1 + static_cast<std::size_t>(Pick(4));
            out.push_back({std::min(first, second), {refusal.begin(), refusal.begin() + cut}});
            out.push_back({std::max(first, second), {refusal.begin() + cut, refusal.end()}});
        }
        OweRefusal(request.kind, code, owed);
        break;
    }
    case Behaviour::Drop:
        // At least one byte arrives and at least one is missing, so the frame never completes and
        // the time-out is owed.
        out.push_back({inTime(), part(0, cutPoint())});
        OweTimeout(request.kind, owed);
        break;
    case Behaviour::Silence:
        OweTimeout(request.kind, owed);
        break;
    case Behaviour::LateAfterReport:
    case Behaviour::LateSameTick: {
        // From 0 to len - 1 bytes come in time, so the late part is never empty; with 0 the whole
        // reply is late.
        const std::size_t early = static_cast<std::size_t>(Pick(int(len)));
        if (early > 0)
            out.push_back({inTime(), part(0, early)});
        if (answer.behaviour == Behaviour::LateAfterReport) {
            out.push_back({deadline + 1, part(early, len)});
            // The order matters: the time-out is logged first and counted in faults_, then the
            // late reply adds its own log line and, for a data poll that can be shown, clears the
            // count again.
            OweTimeout(request.kind, owed);
            OweReply(request.kind, reply, owed);
        } else {
            // Answered by the tick that would report the time-out: only the reply counts.
            out.push_back({deadline, part(early, len)});
            OweReply(request.kind, reply, owed);
        }
        break;
    }
    }
    return answer;
}

} // namespace olvenorsoak
