/*
 * Builds the reply to one Modbus RTU request, together with a note for the line log. AnswerRequest
 * checks the frame length and any configured refusal, then hands the request to Read or Write by
 * its function code. Those two check the register count before they touch the detector. Errors
 * that deserve an answer go through Exception, which also keeps broadcasts unanswered, and every
 * reply that is sent gets its CRC from WithCrc.
 */
#include "sim/request_handler.h"

#include "protocol/crc.h"
#include "protocol/request_frame.h"

namespace olvenor::sim {

namespace {

constexpr std::uint8_t kBroadcast = 0;
// 125 registers make 250 data bytes, so the byte count of a read reply fits its single byte; 123
// registers make 246 data bytes, a write frame of 255 bytes with header and CRC.
constexpr std::uint16_t kMaxReadCount = 125;
constexpr std::uint16_t kMaxWriteCount = 123;

enum ExceptionCode : std::uint8_t {
    kIllegalFunction = 0x01,
    kIllegalAddress = 0x02,
    kIllegalValue = 0x03,
    kDeviceFailure = 0x04,
};

// Registers travel high byte first: 01 2C gives 300. The caller must make sure that at + 1 lies
// inside the frame.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame)
{
    AppendCrc(frame);
    return frame;
}

// Needs at least the address and function bytes. The reply repeats the address, marks the function
// code with kExceptionFlag and adds the code; a broadcast yields only a note, so callers need not
// check for it.
Answer Exception(std::span<const std::uint8_t> request, ExceptionCode code, std::string why)
{
    if (request[0] == kBroadcast)
        return {{}, "широковещательный запрос не выполнен (" + why + "), без ответа"};
    return {WithCrc({request[0], static_cast<std::uint8_t>(request[1] | kExceptionFlag), code}),
            "исключение " + std::to_string(code) + ": " + why};
}

Answer Read(const Detector& detector, const ValueOverrides& overrides,
            std::span<const std::uint8_t> request)
{
    if (request[0] == kBroadcast)
        return {{}, "широковещательное чтение, без ответа"};
    const std::uint16_t first = Word(request, 2);
    const std::uint16_t count = Word(request, 4);
    if (count == 0 || count > kMaxReadCount)
        return Exception(request, kIllegalValue, "число регистров " + std::to_string(count));
    // An empty result means that the range cannot be served. The note names its last register:
    // first 10 and count 3 give 10..12.
    const auto data = ReadRegisters(detector, overrides, first, count);
    if (!data)
        return Exception(request, kIllegalAddress,
                         "нет регистров " + std::to_string(first) + ".." +
                             std::to_string(first + count - 1));
    std::vector<std::uint8_t> reply{request[0], kReadHoldingRegisters,
                                    static_cast<std::uint8_t>(data->size())};
    reply.insert(reply.end(), data->begin(), data->end());
    return {WithCrc(std::move(reply)), {}};
}

Answer Write(Detector& detector, std::span<const std::uint8_t> request)
{
    const std::uint16_t first = Word(request, 2);
    const std::uint16_t count = Word(request, 4);
    // Index 6 exists because AnswerRequest passes on only writes of nine bytes or more. Two
    // registers need a byte count of 4 and a frame of 7 + 4 + 2 = 13 bytes; this check keeps the
    // subspan below inside the frame and off the CRC.
    const std::uint8_t byteCount = request[6];
    // Header, byte count, data and CRC.
    if (count == 0 || count > kMaxWriteCount || byteCount != 2 * count ||
        request.size() != 7u + byteCount + 2u)
        return Exception(request, kIllegalValue, "длина данных не сходится с числом регистров");

    const SettingResult result = WriteSetting(detector, first, request.subspan(7, byteCount));
    switch (result.outcome) {
    case SettingOutcome::NotTheSettingBlock:
        return Exception(request, kIllegalAddress, result.description);
    case SettingOutcome::UnknownSubCode:
    case SettingOutcome::BadValue:
        return Exception(request, kIllegalValue, result.description);
    case SettingOutcome::Refused:
        return Exception(request, kDeviceFailure, result.description);
    case SettingOutcome::Done:
        // A broadcast write is carried out by every slave and answered by none.
        if (request[0] == kBroadcast)
            return {{}, result.description + " (широковещательно, без ответа)"};
        break;
    case SettingOutcome::AddressChanged:
        // The address assignment goes to address 0 and is answered all the same: the tool
        // waits for the write reply, so the detector echoes the request's header.
        break;
    }
    // A write is confirmed by its first six bytes, which are address, function, first register and
    // count, under a new CRC.
    return {WithCrc({request.begin(), request.begin() + 6}), result.description};
}

} // namespace

Answer AnswerRequest(Detector& detector, const ValueOverrides& overrides,
                     std::span<const std::uint8_t> request)
{
    // Address, function and CRC take four bytes. Past this check request[0] and request[1] can be
    // read, which Exception relies on.
    if (request.size() < 4)
        return {{}, "кадр короче четырёх байт, без ответа"};
    // The shortest request of a known function is eight bytes.
    if (request.size() < 8)
        return Exception(request, kIllegalFunction, "функция " + std::to_string(request[1]));
    // Comes before the dispatch, so a configured refusal leaves the detector untouched for reads
    // and writes alike.
    if (overrides.refusal)
        return Exception(request, static_cast<ExceptionCode>(*overrides.refusal),
                         "отказ по --refuse");
    switch (request[1]) {
    case kReadHoldingRegisters:
        return Read(detector, overrides, request);
    case kWriteMultipleRegisters:
        // Nine bytes are the write header with its byte count and the CRC, without data; Write
        // does the exact length check.
        if (request.size() < 9)
            return Exception(request, kIllegalValue, "неполный запрос записи");
        return Write(detector, request);
    default:
        return Exception(request, kIllegalFunction, "функция " + std::to_string(request[1]));
    }
}

} // namespace olvenor::sim
