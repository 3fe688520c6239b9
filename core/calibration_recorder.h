#pragma once

#include "engine/exchange_report.h"
#include "record/calibration_store.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace olvenor {

// Makes a calibration record of every zero or span correction the detector acknowledges: the
// value the request carried, the concentration shown before it (the last good data reply from
// the same detector: port and address), the firmware checksum if one was read from that
// detector since start-up. The record is written at once, and written again, whole, with the
// first concentration that detector reports after it. A version that could not be written (a
// full disk) is owed: written again after every later exchange until it is in the file.
class CalibrationRecorder {
public:
    using Clock = std::function<QDateTime()>;

    explicit CalibrationRecorder(CalibrationStore& store, Clock clock = {});

    // Where the tool is connected when a report comes: the port's name and its device.
    void SetLine(const QString& port, const QString& device);

    // Takes how every request ended, in turn; first writes what is owed. Returns the fault when
    // a record could not be written and none was owed before (the operator must hear of it, once
    // per failing spell); the record is kept, owed and completed all the same.
    std::optional<WriteFault> ExchangeEnded(const ExchangeReport& report);

    // The record still waiting for its concentration after; nothing when none waits.
    const std::optional<CalibrationRecord>& Waiting() const { return waiting_; }
    // Versions of records not in the file yet, oldest first: at most one per record, the newest.
    const std::vector<CalibrationRecord>& Owed() const { return owed_; }
    // Record versions written so far.
    long long Written() const { return written_; }

private:
    // A detector: the port's name and the address the request went to.
    struct Detector {
        QString port;
        int address = -1;
        friend bool operator==(const Detector&, const Detector&) = default;
    };
    template <class Value>
    struct From {
        Detector detector;
        Value value;
    };

    // Writes the version, or owes it when the file does not take it.
    std::optional<WriteFault> Write(const CalibrationRecord& record);
    std::optional<WriteFault> PayOwed();

    CalibrationStore& store_;
    Clock clock_;
    QString port_;
    QString device_;
    std::optional<From<double>> shown_;
    std::optional<From<QString>> checksum_;
    std::optional<CalibrationRecord> waiting_;
    std::vector<CalibrationRecord> owed_;
    long long written_ = 0;
};

} // namespace olvenor
