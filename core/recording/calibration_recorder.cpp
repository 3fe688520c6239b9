/*
 * Turns the reports of finished exchanges into calibration records and sees each one into the
 * store. A correction makes a record that is written at once and also set aside under its
 * detector; that detector's next good data reply completes the record and writes it again under
 * the same id. Every write goes through one queue of owed versions, so a failed write delays
 * records without losing them. SetLine has to come before the reports it applies to, since port
 * and device are part of a detector's key.
 */
#include "core/recording/calibration_recorder.h"

#include "protocol/bcd_value.h"

#include <algorithm>
#include <exception>

namespace olvenor {

namespace {

// A packed decimal holds six digits; read back it can be a hair off its decimal (42.8 comes out
// as 42.800000000000004). Records keep the decimal the window shows.
double Decimal(double value)
{
    // Fifteen significant digits drop the noise a double carries past them, so 42.800000000000004
    // becomes "42.8" and then 42.8.
    return QString::number(value, 'g', 15).toDouble();
}

std::optional<double> Concentration(const DecodedReply& reply)
{
    const auto* reading = std::get_if<ConcentrationReading>(&reply);
    // A reply of another kind, or digits that BcdToFloat throws on, gives no value: the poll then
    // changes nothing and a waiting record goes on waiting.
    if (!reading)
        return std::nullopt;
    try {
        return Decimal(BcdToFloat(reading->concentration));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

CalibrationRecorder::CalibrationRecorder(CalibrationStore& store, Clock clock)
    : store_(store),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
}

std::vector<CalibrationRecord> CalibrationRecorder::Waiting() const
{
    std::vector<CalibrationRecord> records;
    for (const auto& [detector, record] : waiting_)
        records.push_back(record);
    return records;
}

// Records already waiting stay under the old port and device, and are completed only by a poll
// after that line is set again.
void CalibrationRecorder::SetLine(const QString& port, const QString& device)
{
    port_ = port;
    device_ = device;
}

std::optional<WriteFault> CalibrationRecorder::PayOwed()
{
    while (!owed_.empty()) {
        // Stops at the first fault, so later versions never overtake it; a version leaves the
        // queue only once Append has taken it.
        if (const std::optional<WriteFault> fault = store_.Append(owed_.front()))
            return fault;
        owed_.erase(owed_.begin());
        ++written_;
    }
    return std::nullopt;
}

std::optional<WriteFault> CalibrationRecorder::Write(const CalibrationRecord& record)
{
    // A newer version replaces the one owed; behind others owed, it waits its turn.
    const auto same = std::find_if(owed_.begin(), owed_.end(), [&](const CalibrationRecord& old) {
        // If a correction is still owed when its reading comes, the completed version takes its
        // place, and the file gets one version instead of two.
        return old.id == record.id;
    });
    if (same != owed_.end())
        *same = record;
    else
        owed_.push_back(record);
    return PayOwed();
}

std::optional<WriteFault> CalibrationRecorder::ExchangeEnded(const ExchangeReport& report)
{
    // Comes before the result is looked at, so an exchange that failed also retries what is owed.
    PayOwed();
    // Still owing: the operator was told when the spell began.
    const bool owing = !owed_.empty();
    const auto told = [owing](std::optional<WriteFault> written) {
        return owing ? std::nullopt : written;
    };
    if (report.result != ExchangeReport::Result::Replied || !report.reply)
        return std::nullopt;
    const Detector detector{port_, device_, report.address};
    switch (report.command) {
    case Command::DataPoll: {
        const std::optional<double> value = Concentration(*report.reply);
        if (!value)
            return std::nullopt;
        shown_[detector] = *value;
        const auto waiting = waiting_.find(detector);
        if (waiting == waiting_.end())
            return std::nullopt;
        CalibrationRecord done = waiting->second;
        // The record is copied out before the erase destroys it; if the write fails, the queue
        // keeps it.
        waiting_.erase(waiting);
        done.after = *value;
        return told(Write(done));
    }
    case Command::Checksum:
        if (const auto* checksum = std::get_if<ChecksumReading>(&*report.reply)) {
            const QByteArray bytes(reinterpret_cast<const char*>(checksum->bytes.data()),
                                   qsizetype(checksum->bytes.size()));
            checksums_[detector] = QString::fromLatin1(bytes.toHex().toUpper());
        }
        return std::nullopt;
    case Command::ZeroCorrection:
    case Command::SpanCorrection: {
        if (!report.valueSent)
            return std::nullopt;
        CalibrationRecord record;
        record.id = NewCalibrationId();
        record.time = clock_();
        record.port = port_;
        record.device = device_;
        record.address = QString::number(detector.address);
        if (const auto checksum = checksums_.find(detector); checksum != checksums_.end())
            record.checksum = checksum->second;
        record.kind = report.command == Command::ZeroCorrection ? CalibrationKind::Zero
                                                                : CalibrationKind::Span;
        record.sent = Decimal(*report.valueSent);
        // Without an earlier reading the field is left unset.
        if (const auto shown = shown_.find(detector); shown != shown_.end())
            record.before = shown->second;
        waiting_[detector] = record;
        return told(Write(record));
    }
    default:
        return std::nullopt;
    }
}

} // namespace olvenor
