/*
 * Stops a running child process, asking first and then forcing, with two bounded waits.
 */
#include "testing/child_process.h"

namespace olvenor::testing {

void EndChild(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace olvenor::testing
