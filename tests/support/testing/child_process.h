#pragma once

#include <QProcess>

namespace olvenor::testing {

// Ends a child as a session ends it: SIGTERM, then SIGKILL when it does not go within 5 s.
// Nothing when it is not running.
void EndChild(QProcess& process);

} // namespace olvenor::testing
