#pragma once

// olvenor-sim as a child process: the pseudo-terminal it prints, its line log on stderr and the
// frames that log says it received.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace olvenor::testing {

class SimulatorProcess {
public:
    // program: the path of olvenor-sim.
    explicit SimulatorProcess(QString program);
    ~SimulatorProcess(); // stops it
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    enum class LineLog { Kept, Discarded };
    // Starts it and waits for the path of its port; false (with Failure()) otherwise. A
    // discarded log costs this process nothing (benchmarks measuring CPU time).
    bool Start(const QStringList& arguments, LineLog log = LineLog::Kept);
    const QString& Port() const { return port_; }
    const QString& Failure() const { return failure_; }
    QProcess& Process() { return process_; }

    // Its stderr so far.
    QString Log();
    // Waits until the log holds needle at least count times.
    bool WaitForLog(const QString& needle, int count = 1, int timeoutMs = 5000);
    // Every frame received so far, as the log writes it ("01 03 00 00 00 02 C4 0B").
    QStringList Received();
    bool ReceivedFrameStartingWith(const QString& prefix);

    // Writes one command line to the control channel it was started with (--control PATH), as
    // `echo LINE > PATH` does; false when the channel would not take it within 2 s. Does not
    // wait for the simulator to act on it (the event loop is not run).
    static bool Control(const QString& path, const QString& line);

    // Sends the signal and waits for the exit; true when it ended.
    bool Stop(int signal);
    // Terminates it (killed when it does not end); nothing when it is not running.
    void Stop();

private:
    QProcess process_;
    QString port_;
    QString failure_;
    QString log_;
};

} // namespace olvenor::testing
