#pragma once

#include "engine/replies.h"
#include "register/due_date.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace olvenor {

// What stands out about a detector of the overview, most urgent first.
enum class OverviewFlag : std::uint8_t {
    Alarm,              // its last status: a threshold reached
    SensorBreak,        // its last status: the sensor is open
    NoAnswer,           // it did not answer at its last turn
    FirmwareDiffers,    // its firmware checksum is not the one approved for the site
    CalibrationOverdue, // past its due date, or no calibration on record
    CalibrationDue,     // due within the warning
    NotInRegister,
};
QString OverviewFlagText(OverviewFlag flag); // "тревога", "нет ответа"...

// A detector of the line as the overview knows it before it is heard: from the register, or an
// address a scan found.
struct OverviewDetector {
    int address = 0;
    QString id; // the register's; empty: not in the register
    QString tag;
    QString location;
    std::optional<Due> due;   // none: not in the register
    QString approvedChecksum; // the site profile's; empty: none approved
    QString checksum;         // the last the register has
};

// What was heard of a detector, by whatever source (a round of the tool's own, or the traffic
// of another master listened to): any part may be missing.
struct HeardReading {
    int address = 0;
    std::optional<double> concentration;
    std::optional<StatusReading> status;
    QDateTime time;                           // when it answered
    std::chrono::steady_clock::time_point at; // the same moment, on the steady clock
};

struct OverviewRow {
    OverviewDetector detector;
    std::optional<double> concentration;
    std::optional<StatusReading> status;
    QDateTime answeredAt; // the last answer; invalid: never heard
    std::optional<std::chrono::steady_clock::time_point> answered;
    bool failedLastTurn = false;
    QString failure; // why its last turn failed
    std::optional<std::chrono::steady_clock::time_point> failedAt;
    QString checksumRead; // read while the overview runs: newer than the register's

    // The firmware checksum last known: read now, else the register's.
    const QString& Checksum() const;

    // Its last status says a threshold was reached (the last one heard, current or not).
    bool Alarm() const;
    // Every flag that holds, most urgent first.
    std::vector<OverviewFlag> Flags() const;
};

// The line overview's table, fed by any source: every detector of the line with its last
// reading and status, the age of its last answer, and what stands out about it. A detector that
// fails at its turn is flagged at once and unflagged when it answers again; its last reading
// stays, marked as not current. Qt Core only; the window's model shows it.
class LineOverview : public QObject {
    Q_OBJECT
public:
    explicit LineOverview(QObject* parent = nullptr);

    // The line's detectors, in order. What was heard of an address that is still there is kept.
    void SetDetectors(std::vector<OverviewDetector> detectors);

    // A detector answered. An address not on the list gets a row of its own, at the end.
    void TakeReading(const HeardReading& reading);
    // A detector did not answer its turn, or its answer did not read (why, in Russian).
    void TakeFailure(int address, const QString& why, std::chrono::steady_clock::time_point at);
    // Its firmware checksum was read.
    void TakeChecksum(int address, const QString& checksum);

    const std::vector<OverviewRow>& Rows() const { return rows_; }
    std::optional<std::size_t> RowOf(int address) const;

    // Its reading is current: it answered at its latest turn, within the stale limit.
    bool Current(const OverviewRow& row, std::chrono::steady_clock::time_point now) const;
    void SetStaleAfter(std::chrono::milliseconds limit) { staleAfter_ = limit; }
    std::chrono::milliseconds StaleAfter() const { return staleAfter_; }

signals:
    void RowChanged(int row);
    void RowAboutToBeAdded(int row);
    void RowAdded(int row);
    void AboutToReset();
    void Reset();

private:
    std::size_t Row(int address);

    std::vector<OverviewRow> rows_;
    std::chrono::milliseconds staleAfter_{10000};
};

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::HeardReading)
