#pragma once

#include "cli/command_line.h"
#include "cli/command_run.h"
#include "register/detector_register.h"

#include <QString>

#include <cstdio>
#include <memory>

namespace olvenor::cli {

// What olvenor-cli does on a detector, in the register of the data folder: a correction, a
// threshold written (acknowledged), the thresholds and the checksum read, an address assigned.
// The register is opened at the first change, so that a command that fails, or changes nothing,
// never touches it. A change the register does not take is told on `errors` and makes the run
// end with kExitRegister: the detector did it, and the record must not seem to have it.
class DetectorRecord {
public:
    DetectorRecord(const CliOptions& options, QString device, std::FILE* errors);
    ~DetectorRecord();

    void Changed(const DetectorChange& change);
    bool Failed() const { return failed_; }

private:
    bool Ready();
    void Write(EventKind kind, int address, QJsonObject data);

    const CliOptions& options_;
    QString device_;
    std::FILE* errors_;
    std::unique_ptr<DetectorRegister> reg_;
    EventAuthor author_;
    EventPlace place_;
    bool opened_ = false;
    bool failed_ = false;
};

} // namespace olvenor::cli
