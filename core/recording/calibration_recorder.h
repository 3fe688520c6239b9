#pragma once

#include "engine/exchange_report.h"
#include "record/calibration_store.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace olvenor {

// Makes a calibration record of every zero or span correction the detector acknowledges: the
// value the request carried, the concentration shown before it (the last good data reply from
// the same detector: port, device and address), the firmware checksum if one was read from that
// detector since start-up. The record is written at once, and written again, whole, with the
// first concentration that detector reports after it; each detector's record waits for its own,
// and a detector's next correction takes the place of its record still waiting. A version that
// could not be written (a full disk) is owed: written again after every later exchange until it
// is in the file.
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

    // The records still waiting for their concentration after, a detector's at most one.
    std::vector<CalibrationRecord> Waiting() const;
    // Versions of records not in the file yet, oldest first: at most one per record, the newest.
    const std::vector<CalibrationRecord>& Owed() const { return owed_; }
    // Record versions written so far.
    long long Written() const { return written_; }

private:
    // A detector: the port's name, the device behind it (the settings dialog can move a name to
    // another line, where the same address is another detector) and the address the request
    // went to.
    struct Detector {
        QString port;
        QString device;
        int address = -1;
        friend bool operator<(const Detector& a, const Detector& b)
        {
            return std::tie(a.port, a.device, a.address) < std::tie(b.port, b.device, b.address);
        }
    };

    // Writes the version, or owes it when the file does not take it.
    std::optional<WriteFault> Write(const CalibrationRecord& record);
    std::optional<WriteFault> PayOwed();

    CalibrationStore& store_;
    Clock clock_;
    QString port_;
    QString device_;
    // The last concentration shown and the checksum read, of each detector.
    std::map<Detector, double> shown_;
    std::map<Detector, QString> checksums_;
    std::map<Detector, CalibrationRecord> waiting_;
    std::vector<CalibrationRecord> owed_;
    long long written_ = 0;
};

} // namespace olvenor
