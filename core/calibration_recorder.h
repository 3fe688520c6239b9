#pragma once

#include "engine/exchange_report.h"
#include "record/calibration_store.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace olvenor {

// Makes a calibration record of every zero or span correction the detector acknowledges: the
// value the request carried, the concentration shown before it (the last good data reply from
// the same detector: port and address), the firmware checksum if one was read from that
// detector since start-up. The record is written at once, and written again, whole, with the
// first concentration that detector reports after it.
class CalibrationRecorder {
public:
    using Clock = std::function<QDateTime()>;

    explicit CalibrationRecorder(CalibrationStore& store, Clock clock = {});

    // Where the tool is connected when a report comes: the port's name and its device.
    void SetLine(const QString& port, const QString& device);

    // Takes how every request ended, in turn. Returns the fault when a record could not be
    // written (the operator must hear of it); the record is kept and completed all the same.
    std::optional<WriteFault> ExchangeEnded(const ExchangeReport& report);

    // The record still waiting for its concentration after; nothing when none waits.
    const std::optional<CalibrationRecord>& Waiting() const { return waiting_; }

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

    CalibrationStore& store_;
    Clock clock_;
    QString port_;
    QString device_;
    std::optional<From<double>> shown_;
    std::optional<From<QString>> checksum_;
    std::optional<CalibrationRecord> waiting_;
};

} // namespace olvenor
