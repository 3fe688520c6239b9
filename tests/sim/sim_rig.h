#pragma once

#include "testing/byte_array.h"
#include "testing/simulator_process.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The data poll to address 1, and the simulator's reply to it at its start-up concentration (0).
inline const QByteArray kDataPoll = olvenor::testing::Hex("01 03 00 00 00 02 C4 0B");
inline const QByteArray kDataReply = olvenor::testing::Hex("01 03 04 06 00 00 00 FA BB");

// One running olvenor-sim and the tool's side of its line, opened raw.
class SimRig {
public:
    explicit SimRig(const QStringList& arguments);
    ~SimRig();
    SimRig(const SimRig&) = delete;
    SimRig& operator=(const SimRig&) = delete;

    // Starts it, waits for the port line on stdout and opens the port unless told not to; false
    // (with why()) otherwise.
    bool start(bool openPort = true);
    // Opens the port raw, as the tool's side of the line; false (with why()) otherwise.
    bool openPort();
    QString why() const { return why_; }
    QString port() const { return sim_.Port(); }
    QProcess& process() { return sim_.Process(); }

    void send(const QByteArray& bytes);
    // Reads until count bytes have come or the time is up.
    QByteArray read(int count, int timeoutMs = 3000);
    // Everything that arrives within the time.
    QByteArray readFor(int ms);
    // The reply of the given length and whatever follows it at once.
    QByteArray readReply(int length);

    // The simulator's stderr so far.
    QString log() { return sim_.Log(); }
    // Waits until the log holds needle at least count times.
    bool waitForLog(const QString& needle, int count = 1, int timeoutMs = 5000)
    {
        return sim_.WaitForLog(needle, count, timeoutMs);
    }

    // The reading of the detector at address, polled; NaN without a good reply.
    double poll(int address = 1);
    // A command on the control FIFO at path; true once the simulator has logged it.
    bool command(const QString& fifo, const QString& line);

    // Sends SIGTERM or SIGINT and waits for the exit.
    bool stop(int signal) { return sim_.Stop(signal); }

private:
    olvenor::testing::SimulatorProcess sim_;
    QStringList arguments_;
    QString why_;
    int fd_ = -1;
};

// The data poll and the status read of a detector, with their CRCs.
QByteArray DataPoll(int address);
QByteArray StatusRead(int address);
// The value a data poll's reply carries; NaN for a reply that is not one.
double ReadingOf(const QByteArray& reply);

// Writes the bytes to the FIFO at path as `echo ... > path` does: opened, written whole, closed.
// False when nobody reads it (for two seconds) or it took less.
bool WriteFifo(const QString& path, const QByteArray& bytes);

// Whether the tool could open the port now: 0, or EBUSY for a terminal in exclusive mode,
// EWOULDBLOCK for one locked by another program, or the open's errno. The tool refuses a port
// in exclusive mode even where the system would let it open (a privileged user).
int ToolCanOpen(const QString& path);
