/*
 * Starts the simulator as a child process, blocks until it has printed its port, and on
 * destruction asks it to end, killing it after 5 s.
 */
#include "bench/simulator.h"

namespace bench {

Simulator::Simulator(const QStringList& arguments)
{
    process_.setProgram(QStringLiteral(OLVENOR_SIM_PATH));
    process_.setArguments(arguments);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start();
    if (!process_.waitForStarted(5000))
        return;
    // The first line it prints is the path of its port.
    while (!process_.canReadLine()) {
        // Each wait has its own 10 s; when one fails, port_ stays empty.
        if (!process_.waitForReadyRead(10000))
            return;
    }
    port_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
}

Simulator::~Simulator()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

} // namespace bench
