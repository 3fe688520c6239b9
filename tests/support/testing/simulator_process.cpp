/*
 * Drives a child process through two channels: its stdout supplies one line, the port path, and
 * its stderr is gathered into a growing log. Start has to succeed before the log queries mean
 * anything, because it switches the read channel that their waits depend on. Log() moves new
 * stderr text into log_, and the waits and frame lookups search that whole text again on each
 * call, so earlier matches still count.
 */
#include "testing/simulator_process.h"

#include "testing/child_process.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

namespace olvenor::testing {

SimulatorProcess::SimulatorProcess(QString program)
{
    process_.setProgram(std::move(program));
}

SimulatorProcess::~SimulatorProcess()
{
    Stop();
}

bool SimulatorProcess::Start(const QStringList& arguments, LineLog log)
{
    process_.setArguments(arguments);
    // With stderr sent to the null device Log() stays empty, so waiting for a needle can't
    // succeed.
    if (log == LineLog::Discarded)
        process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start();
    if (!process_.waitForStarted(5000)) {
        failure_ = QStringLiteral("olvenor-sim did not start: ") + process_.errorString();
        return false;
    }
    // The first line it prints is the path of its port.
    QElapsedTimer clock;
    clock.start();
    // Short waits let the loop notice a child that exits early instead of sitting out the full 10
    // s.
    while (!process_.canReadLine() && clock.elapsed() < 10000 &&
           process_.state() == QProcess::Running)
        process_.waitForReadyRead(100);
    if (!process_.canReadLine()) {
        failure_ = QStringLiteral("no port line; log: ") + Log();
        return false;
    }
    port_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    // From here on the waits serve the log.
    process_.setReadChannel(QProcess::StandardError);
    return true;
}

QString SimulatorProcess::Log()
{
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
}

bool SimulatorProcess::WaitForLog(const QString& needle, int count, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The count covers the whole log: to await a second occurrence, pass 2, not 1.
    while (Log().count(needle) < count) {
        if (clock.elapsed() > timeoutMs || process_.state() != QProcess::Running)
            return Log().count(needle) >= count;
        process_.waitForReadyRead(50);
    }
    return true;
}

QStringList SimulatorProcess::Received()
{
    // From "12 <- 01 03 C4 0B (ok)" this captures "01 03 C4 0B"; the hex must be followed by "("
    // or the line's end.
    static const QRegularExpression line(QStringLiteral("^\\S+ <- ([0-9A-F ]+?)\\s*(\\(|$)"),
                                         QRegularExpression::MultilineOption);
    QStringList frames;
    for (const QRegularExpressionMatch& m : line.globalMatch(Log()))
        frames << m.captured(1).trimmed();
    return frames;
}

bool SimulatorProcess::ReceivedFrameStartingWith(const QString& prefix)
{
    for (const QString& frame : Received()) {
        if (frame.startsWith(prefix))
            return true;
    }
    return false;
}

bool SimulatorProcess::Stop(int signal)
{
    if (process_.state() == QProcess::NotRunning)
        return true;
    ::kill(static_cast<pid_t>(process_.processId()), signal);
    // On a timeout the child is left running and the result is false.
    const bool finished = process_.waitForFinished(5000);
    Log();
    return finished;
}

void SimulatorProcess::Stop()
{
    EndChild(process_);
}

bool SimulatorProcess::Control(const QString& path, const QString& line)
{
    // The simulator opens its end again after each writer: for that moment nobody reads it.
    QElapsedTimer clock;
    clock.start();
    int fd = -1;
    while (fd < 0 && clock.elapsed() < 2000) {
        // Without O_NONBLOCK, opening a FIFO that has no reader would block; with it the open
        // fails with ENXIO, the one error worth retrying.
        fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno != ENXIO)
            return false;
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0)
        return false;
    const QByteArray bytes = line.toUtf8() + '\n';
    const ssize_t written = ::write(fd, bytes.constData(), std::size_t(bytes.size()));
    ::close(fd);
    return written == bytes.size();
}

} // namespace olvenor::testing
