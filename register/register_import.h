#pragma once

#include "register/detector_register.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace olvenor {

// What an import added. Events are known by their ids: what the register holds already adds
// nothing, so importing a folder twice, or two folders that share records, adds each event once.
struct ImportResult {
    int added = 0;      // events new to the register
    int known = 0;      // events it held already
    int unreadable = 0; // rows or lines of the folder that hold no whole event or record
    int joined = 0;     // detectors two registers held at one place, made one
    std::optional<RegisterFault> fault; // nothing was added
};

// Adds to `into` what is new in another machine's data folder (a USB stick, a synced folder):
// the events of its register.sqlite and the records of its calibrations.csv. The folder is only
// read. A database that is no register, a damaged one, one from a version this one cannot read,
// or the register itself, is refused and nothing is added; so is a folder with neither file.
ImportResult ImportFolder(DetectorRegister& into, const QString& folder, const EventAuthor& author,
                          const QDateTime& now);

} // namespace olvenor
