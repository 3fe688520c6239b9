#pragma once

#include "gateway/gateway_config.h"

#include <QString>

#include <optional>

namespace olvenor::gateway {

// Fills the configuration's addresses and labels from its register line: the detectors the
// register records on that line of that site, in address order, each with its tag and location
// (a tag or location the file gives wins). The register is opened for reading only and read once,
// at start. Returns one line naming the file and the key when it cannot: no register there, no
// such site or line, no detector with an address on it, an address outside 1..128, two detectors
// recorded at one address, a label of the file for an address not on the line.
std::optional<QString> ReadRegisterLine(GatewayConfig& config, const QString& configPath);

} // namespace olvenor::gateway
