/*
 * Keeps the table of a line's detectors, one part of a row coming from the register and the rest
 * from what was heard. The Take methods look a row up by address, appending one when there is
 * none, change it and emit RowChanged with its index. Flags and currency are not stored but worked
 * out from the row when asked for. Structural changes to the table are bracketed by a signal
 * before and one after, as a Qt item model needs.
 */
#include "core/round/line_overview.h"

#include <map>

namespace olvenor {

QString OverviewFlagText(OverviewFlag flag)
{
    switch (flag) {
    case OverviewFlag::Alarm:
        return QStringLiteral("тревога");
    case OverviewFlag::SensorBreak:
        return QStringLiteral("обрыв");
    case OverviewFlag::NoAnswer:
        return QStringLiteral("нет ответа");
    case OverviewFlag::FirmwareDiffers:
        return QStringLiteral("ПО не утверждено");
    case OverviewFlag::CalibrationOverdue:
        return QStringLiteral("калибровка просрочена");
    case OverviewFlag::CalibrationDue:
        return QStringLiteral("калибровка скоро");
    case OverviewFlag::NotInRegister:
        break;
    }
    // Reached through the break above, which leaves the function with a return for every path.
    return QStringLiteral("нет в реестре");
}

bool OverviewRow::Alarm() const
{
    return status && (status->kind == StatusKind::Threshold1Exceeded ||
                      status->kind == StatusKind::Threshold2Exceeded);
}

const QString& OverviewRow::Checksum() const
{
    // The reference points into this row, so it must not outlive the row or a change to its
    // checksums.
    return checksumRead.isEmpty() ? detector.checksum : checksumRead;
}

std::vector<OverviewFlag> OverviewRow::Flags() const
{
    // The pushes follow the order of the enum, which gives callers the most urgent flag first. A
    // row with a broken sensor, a failed last turn and an empty id gives SensorBreak, NoAnswer,
    // NotInRegister.
    std::vector<OverviewFlag> flags;
    if (Alarm())
        flags.push_back(OverviewFlag::Alarm);
    if (status && status->kind == StatusKind::SensorBreak)
        flags.push_back(OverviewFlag::SensorBreak);
    if (failedLastTurn)
        flags.push_back(OverviewFlag::NoAnswer);
    // Both checksums must be known before they are compared, so a detector not yet read is not
    // flagged. The comparison is of text and case counts.
    if (!detector.approvedChecksum.isEmpty() && !Checksum().isEmpty() &&
        Checksum() != detector.approvedChecksum)
        flags.push_back(OverviewFlag::FirmwareDiffers);
    if (detector.due) {
        if (detector.due->Overdue())
            flags.push_back(OverviewFlag::CalibrationOverdue);
        else if (detector.due->status == DueStatus::DueSoon)
            flags.push_back(OverviewFlag::CalibrationDue);
    }
    if (detector.id.isEmpty())
        flags.push_back(OverviewFlag::NotInRegister);
    return flags;
}

LineOverview::LineOverview(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<HeardReading>();
}

void LineOverview::SetDetectors(std::vector<OverviewDetector> detectors)
{
    // Goes out before the rows are moved from, while a listener can still read the old table.
    emit AboutToReset();
    std::map<int, OverviewRow> heard;
    for (OverviewRow& row : rows_)
        heard.emplace(row.detector.address, std::move(row));
    rows_.clear();
    for (OverviewDetector& detector : detectors) {
        OverviewRow row;
        if (const auto it = heard.find(detector.address); it != heard.end()) {
            row = std::move(it->second);
            // Taken out once used: a second entry with the same address starts with nothing heard.
            heard.erase(it);
        }
        // The register's part is replaced whole and the heard part stays. Rows whose address is
        // not in the new list are dropped, those added by Row among them.
        row.detector = std::move(detector);
        rows_.push_back(std::move(row));
    }
    emit Reset();
}

std::optional<std::size_t> LineOverview::RowOf(int address) const
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].detector.address == address)
            return i;
    return std::nullopt;
}

std::size_t LineOverview::Row(int address)
{
    if (const std::optional<std::size_t> row = RowOf(address))
        return *row;
    // The new row's index is the old size: with 3 rows it is 3. Callers get an index, as push_back
    // may move the rows and leave references dangling.
    const int index = int(rows_.size());
    emit RowAboutToBeAdded(index);
    OverviewRow row;
    row.detector.address = address;
    rows_.push_back(std::move(row));
    emit RowAdded(index);
    return std::size_t(index);
}

void LineOverview::TakeReading(const HeardReading& reading)
{
    const std::size_t index = Row(reading.address);
    OverviewRow& row = rows_[index];
    // A missing part keeps its earlier value, so a reading with a status alone does not wipe the
    // concentration.
    if (reading.concentration)
        row.concentration = reading.concentration;
    if (reading.status)
        row.status = reading.status;
    row.answeredAt = reading.time;
    row.answered = reading.at;
    row.failedLastTurn = false;
    row.failure.clear();
    emit RowChanged(int(index));
}

void LineOverview::TakeFailure(int address, const QString& why,
                               std::chrono::steady_clock::time_point at)
{
    const std::size_t index = Row(address);
    OverviewRow& row = rows_[index];
    // The last reading and its time are left alone; this flag is what makes Current false.
    row.failedLastTurn = true;
    row.failure = why;
    row.failedAt = at;
    emit RowChanged(int(index));
}

void LineOverview::TakeChecksum(int address, const QString& checksum)
{
    const std::size_t index = Row(address);
    // Does not count as an answer at a turn: the failure flag and the answer's time stay as they
    // were.
    rows_[index].checksumRead = checksum;
    emit RowChanged(int(index));
}

bool LineOverview::Current(const OverviewRow& row, std::chrono::steady_clock::time_point now) const
{
    // The limit itself still counts as current: at the default 10000 ms an answer 10 s old passes
    // and one of 10.001 s does not.
    return row.answered && !row.failedLastTurn && now - *row.answered <= staleAfter_;
}

} // namespace olvenor
