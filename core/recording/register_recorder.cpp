/*
 * Turns each answered exchange into register events and remembers, for each detector, the last
 * concentration, the checksum and the correction awaiting its reading. A correction's event takes
 * in what is remembered at that moment, and the next good poll makes a second event that points
 * back to it by id. Nothing is stored here: the caller gets the events and must keep them. The
 * workplace must be set before a report comes, because it supplies the place and author of the
 * events and most of the detector's key.
 */
#include "core/recording/register_recorder.h"

#include "protocol/bcd_value.h"

#include <exception>

namespace olvenor {

namespace {

// A packed decimal holds six digits; read back it can be a hair off its decimal (42.8 comes out
// as 42.800000000000004). The register keeps the decimal the window shows.
double Decimal(double value)
{
    // Rounding to fifteen significant digits also lets two values be compared with == further
    // down, once both have gone through here.
    return QString::number(value, 'g', 15).toDouble();
}

// Digits that BcdToFloat throws on give no number, and callers then make no event from them.
std::optional<double> Number(const BcdValue& value)
{
    try {
        return Decimal(BcdToFloat(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString Hex(const ChecksumReading& checksum)
{
    const QByteArray bytes(reinterpret_cast<const char*>(checksum.bytes.data()),
                           qsizetype(checksum.bytes.size()));
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// An entry already at the new key is overwritten, but stays if the old key has none. The keys must
// differ: with equal keys the erase would remove the entry just assigned.
template <class Map, class Key> void MoveEntry(Map& map, const Key& from, const Key& to)
{
    if (const auto it = map.find(from); it != map.end()) {
        map[to] = it->second;
        map.erase(it);
    }
}

} // namespace

RegisterRecorder::RegisterRecorder(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
}

void RegisterRecorder::SetSite(const QString& site, const QString& line, const EventAuthor& author)
{
    // The line's id is part of a detector's key and the site's id is not, so another line starts
    // with nothing remembered, while what belongs to the old line is kept for a return to it.
    workplace_.site = site;
    workplace_.line = line;
    workplace_.author = author;
}

void RegisterRecorder::SetPort(const QString& port, const QString& device)
{
    workplace_.port = port;
    workplace_.device = device;
}

void RegisterRecorder::SetCylinder(const std::optional<Cylinder>& cylinder)
{
    workplace_.cylinder = cylinder;
}

RegisterRecorder::Detector RegisterRecorder::At(int address) const
{
    // Must name the same four parts for storing and for looking up; a reading stored under one
    // line or device is not found under another.
    return {workplace_.line, workplace_.port, workplace_.device, address};
}

RegisterEvent RegisterRecorder::Event(EventKind kind, int address, QJsonObject data) const
{
    EventPlace place;
    place.site = workplace_.site;
    place.line = workplace_.line;
    place.address = address;
    place.port = workplace_.port;
    place.device = workplace_.device;
    // The event is stamped when it is made, by clock_, and carries the workplace as it is now; the
    // report's own time plays no part.
    return MakeEvent(kind, workplace_.author, clock_(), place, std::move(data));
}

std::vector<RegisterEvent> RegisterRecorder::ExchangeEnded(const ExchangeReport& report)
{
    std::vector<RegisterEvent> events;
    if (report.result != ExchangeReport::Result::Replied || !report.reply)
        return events;
    const int address = report.address;
    const Detector detector = At(address);
    const auto port = std::pair(workplace_.port, workplace_.device);
    // Remembered before the switch, so an assignment sent to a particular address finds that
    // address as the one to move from. One sent to address 0 leaves the entry alone and finds the
    // detector heard before it.
    if (address != 0)
        answered_[port] = address;
    switch (report.command) {
    case Command::DataPoll: {
        const auto* reading = std::get_if<ConcentrationReading>(&*report.reply);
        const std::optional<double> value = reading ? Number(reading->concentration) : std::nullopt;
        // A reply of another kind or an unreadable value leaves the correction waiting for a later
        // poll.
        if (!value)
            break;
        shown_[detector] = *value;
        // Only the first reading after a correction is tied to it: the entry is erased, and later
        // polls just renew shown_.
        if (const auto waiting = waiting_.find(detector); waiting != waiting_.end()) {
            events.push_back(Event(EventKind::CorrectionReading, address,
                                   {{QStringLiteral("correction"), waiting->second},
                                    {QStringLiteral("value"), *value}}));
            waiting_.erase(waiting);
        }
        break;
    }
    case Command::Checksum:
        if (const auto* checksum = std::get_if<ChecksumReading>(&*report.reply)) {
            checksums_[detector] = Hex(*checksum);
            events.push_back(Event(EventKind::ChecksumRead, address,
                                   {{QStringLiteral("checksum"), Hex(*checksum)}}));
        }
        break;
    case Command::ReadThresholds:
        if (const auto* thresholds = std::get_if<ThresholdsReading>(&*report.reply)) {
            const std::optional<double> first = Number(thresholds->threshold1);
            const std::optional<double> second = Number(thresholds->threshold2);
            // Both thresholds must be readable, or no event is made: half a pair is not recorded.
            if (first && second)
                events.push_back(Event(EventKind::ThresholdsRead, address,
                                       {{QStringLiteral("threshold1"), *first},
                                        {QStringLiteral("threshold2"), *second}}));
        }
        break;
    case Command::WriteThreshold1:
    case Command::WriteThreshold2:
        if (report.valueSent)
            events.push_back(Event(
                EventKind::ThresholdWritten, address,
                {{QStringLiteral("threshold"), report.command == Command::WriteThreshold1 ? 1 : 2},
                 {QStringLiteral("value"), Decimal(*report.valueSent)}}));
        break;
    case Command::ZeroCorrection:
    case Command::SpanCorrection: {
        if (!report.valueSent)
            break;
        const bool span = report.command == Command::SpanCorrection;
        const double sent = Decimal(*report.valueSent);
        QJsonObject data{{QStringLiteral("sent"), sent}};
        // What is not known is left out of the data, not written as zero or as an empty text.
        if (const auto shown = shown_.find(detector); shown != shown_.end())
            data.insert(QStringLiteral("before"), shown->second);
        if (const auto checksum = checksums_.find(detector); checksum != checksums_.end())
            data.insert(QStringLiteral("checksum"), checksum->second);
        // Only the value of the cylinder is the cylinder's: a value typed over it is not.
        const std::optional<Cylinder>& cylinder = workplace_.cylinder;
        // Both sides are rounded the same way, so a certified 42.8 matches a sent
        // 42.800000000000004. A zero correction never names the cylinder, even when the values
        // agree.
        if (span && cylinder && Decimal(cylinder->concentration) == sent) {
            data.insert(QStringLiteral("cylinder"), CylinderFields(*cylinder));
            data.insert(QStringLiteral("cylinder_expired"), cylinder->ExpiredOn(clock_().date()));
        }
        RegisterEvent correction =
            Event(span ? EventKind::SpanCorrection : EventKind::ZeroCorrection, address, data);
        // The id is taken before the event is moved into the list. A correction still waiting for
        // this detector is replaced here, and then gets no reading event.
        waiting_[detector] = correction.id;
        events.push_back(std::move(correction));
        break;
    }
    case Command::AssignAddress: {
        if (!report.valueSent)
            break;
        const int to = int(*report.valueSent);
        QJsonObject data{{QStringLiteral("to"), to}};
        // The request went to every detector: the one moved is the one the tool last heard.
        const auto before = answered_.find(port);
        // With 3 heard last and 7 assigned, "from" is 3 and the entries of 3 move to 7, so a
        // correction made at 3 gets its reading from the first poll at 7. If no address was heard
        // on this port, or it is the same one, the event has no "from" and nothing moves.
        if (before != answered_.end() && before->second != to) {
            const int from = before->second;
            data.insert(QStringLiteral("from"), from);
            // What the run knows of the detector goes with it to its new address.
            const Detector old = At(from);
            const Detector moved = At(to);
            MoveEntry(shown_, old, moved);
            MoveEntry(checksums_, old, moved);
            MoveEntry(waiting_, old, moved);
        }
        // Set even if the report came from address 0, so that a second assignment in a row starts
        // from this address.
        answered_[port] = to;
        // The event's place is the new address, not the one the request went to.
        events.push_back(Event(EventKind::AddressAssigned, to, data));
        break;
    }
    default:
        break;
    }
    return events;
}

} // namespace olvenor
