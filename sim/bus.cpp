/*
 * Passes a request to the detectors it concerns, in line order, and gathers their replies and log
 * notes. Address 0 reaches every detector, and any other address each detector that has it, so one
 * request can bring several replies.
 */
#include "sim/bus.h"

#include "sim/request_handler.h"

namespace olvenor::sim {

DetectorBus::DetectorBus(const std::vector<BusMemberSettings>& members, Moment start)
{
    members_.reserve(members.size());
    for (const BusMemberSettings& member : members)
        members_.push_back({Detector(member.detector, start), member.overrides});
}

std::vector<int> DetectorBus::addresses() const
{
    std::vector<int> addresses;
    for (const Member& member : members_)
        addresses.push_back(member.detector.address());
    return addresses;
}

BusAnswer DetectorBus::answer(std::span<const std::uint8_t> request, Moment now)
{
    BusAnswer answer;
    if (request.empty())
        return answer;
    // A lone detector's notes stay as they always read; on a bus they name the detector.
    const bool named = members_.size() > 1;
    for (Member& member : members_) {
        // Kept from before the request, which may change it: the note then reads "датчик 17:
        // теперь отвечаю по адресу 18", under the old address.
        const int address = member.detector.address();
        if (request[0] != 0 && request[0] != address)
            continue;
        const std::string who = named ? "датчик " + std::to_string(address) + ": " : "";
        // The detector is brought up to the request's time first, so it answers from its present
        // state.
        member.detector.advanceTo(now);
        Answer reply = AnswerRequest(member.detector, member.overrides, request);
        if (member.detector.address() != address)
            answer.notes.push_back(who + "теперь отвечаю по адресу " +
                                   std::to_string(member.detector.address()));
        if (!reply.note.empty())
            answer.notes.push_back(who + reply.note);
        // A silent detector has still carried the request out; only its reply is held back.
        if (!reply.reply.empty() && member.detector.fault(DetectorFault::Silent))
            answer.notes.push_back(who + "не отвечаю (неисправность silent)");
        else if (!reply.reply.empty())
            answer.replies.push_back(std::move(reply.reply));
    }
    return answer;
}

} // namespace olvenor::sim
