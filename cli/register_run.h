#pragma once

#include "cli/command_line.h"
#include "cli/records.h"
#include "register/detector_register.h"

#include <QDate>
#include <QString>

#include <cstdio>
#include <memory>

namespace olvenor::cli {

// Exit status of a command whose register could not be opened or did not take a record.
inline constexpr int kExitRegister = 4;

// Who is working, as olvenor-cli records it: --technician, else the login name.
EventAuthor CliAuthor(const CliOptions& options);

// The register of the data folder (--data-dir, else the window's), opened for writing when it
// can be (a read-only folder, a newer version: for reading); null with the fault told on
// `errors`. `mustExist`: a folder without a register is a fault (a mistyped --data-dir must not
// read as an empty register), unless it has calibrations.csv to take over.
std::unique_ptr<DetectorRegister> OpenCliRegister(const CliOptions& options, bool mustExist,
                                                  std::FILE* errors);

// Runs a command of the register (WorksOnRegister): prints its records on `output`, its
// failures on `errors`; the exit status.
int RunRegisterCommand(const CliOptions& options, RecordOutput& output, std::FILE* errors,
                       const QDate& today);

} // namespace olvenor::cli
