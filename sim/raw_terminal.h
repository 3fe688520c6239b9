#pragma once

namespace olvenor::sim {

// Raw 8N1 transfer at baud, one byte per read, no modem-line or flow control; throws
// std::runtime_error. A pseudo-terminal has no speed: pass speedMatters false for it.
void MakeRaw(int fd, int baud, bool speedMatters);

} // namespace olvenor::sim
