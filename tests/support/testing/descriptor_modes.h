#pragma once

// How a process holds a device: the access mode (O_RDONLY, O_WRONLY, O_RDWR) of every descriptor
// it has open on it, from /proc. A process that only listens holds nothing but O_RDONLY.

#include <QList>
#include <QString>

namespace olvenor::testing {

// pid: 0 for this process.
QList<int> DescriptorAccessModes(qint64 pid, const QString& device);

inline constexpr int kNotHeld = -1;
inline constexpr int kHeldInMixedModes = -2;
// The one access mode every descriptor the process has on the device is in; kNotHeld for none,
// kHeldInMixedModes when they differ.
int HeldMode(qint64 pid, const QString& device);

} // namespace olvenor::testing
