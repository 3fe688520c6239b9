#pragma once

// Pseudo-terminals for tests of what opens a serial device: the code under test opens the slave
// by its path, the test plays the other end on the master.

#include <QByteArray>
#include <QString>

#include <termios.h>

namespace olvenor::testing {

// Up to `count` bytes from a descriptor, waiting at most `timeoutMs`. With serveEvents the test's
// event loop keeps running meanwhile, for code under test that answers on it.
QByteArray ReadFd(int fd, qsizetype count, int timeoutMs, bool serveEvents = false);

// Opens a terminal device raw, as the tool's serial port does, reads blocking for one byte at
// least; -1 on failure.
int OpenRawTerminal(const QString& path);

class PseudoTerminal {
public:
    struct Options {
        // The test keeps the slave open too, to see its settings and hold it (the master then
        // never sees a hang-up).
        bool holdSlave = false;
        // Reads keep the test's event loop running (for a window under test).
        bool serveEventsWhileReading = false;
    };

    PseudoTerminal() : PseudoTerminal(Options{}) {}
    explicit PseudoTerminal(Options options);
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal();

    bool Valid() const;
    const QString& Path() const { return path_; }

    bool Write(const QByteArray& bytes) const;
    // What arrives on the master within the time given, up to count bytes.
    QByteArray Read(qsizetype count, int timeoutMs = 2000) const;

    // The slave was opened and no one holds it open any more.
    bool SlaveClosed() const;
    // The other side goes away: the slave hangs up.
    void CloseMaster();

    // With holdSlave: the slave's settings as the code under test left them, and its descriptor.
    termios SlaveTermios() const;
    // With holdSlave, for a port opened with XON/XOFF output flow: the master sends XOFF; true
    // once the slave's output has stopped (a probe write finds no room). Probes written before
    // that ('x') reach the master.
    bool HoldSlaveOutputWithXoff(int timeoutMs = 5000) const;
    // With holdSlave: bytes (0xFF) are written on the slave until the master's input takes no
    // more, as from a peer that never reads; the count written.
    qsizetype FillMasterInput() const;
    int SlaveDescriptor() const { return slave_; }
    // For a test that serves the line on a thread of its own.
    int MasterDescriptor() const { return master_; }

private:
    Options options_;
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};

} // namespace olvenor::testing
