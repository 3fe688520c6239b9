#pragma once

#include "core/port/port_settings.h"

#include <QString>

#include <cstdint>

// The operating system's side of a serial device, below QSerialPort: what Qt does not offer or
// does not report with the system's own error code. Every call that can fail returns that code
// (errno on Linux), 0 for success.
namespace olvenor::device_line {

// How a device is opened: for the line both ways, or for receiving alone (the system then
// refuses every write on it).
enum class Access { ReadWrite, ReceiveOnly };

// The claim on a device that makes the port exclusive, held while the port is open. Refused while
// another program holds the device: its own claim, or the terminal's exclusive mode, which does
// not stop a privileged process by itself.
class Claim {
public:
    Claim() = default;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();

    int Acquire(const QString& path, Access access = Access::ReadWrite);
    void Release();
    // A pseudo-terminal has no line: no framing, no modem lines.
    bool PseudoTerminal() const { return pseudoTerminal_; }

private:
    int fd_ = -1;
    bool pseudoTerminal_ = false;
};

// Speed, framing, raw transfer and flow control, checked on the device after they are set. A
// setting the device does not take leaves the line as it was before the call.
int ApplyLineSettings(int fd, const PortSettings& settings, bool pseudoTerminal);
// Reads that never wait.
int ApplyTimeouts(int fd);
// How many bytes must be in before the device says it can be read (a terminal's VMIN; reads
// still never wait): count, up to 255, for the rest of a reply whose length is known, so that
// the program wakes once for it rather than for each byte; 0 for every byte as it comes.
int SetReadMinimum(int fd, std::int64_t count);
// Bytes received and not read yet, or -errno.
std::int64_t InputWaiting(int fd);
// Drops whatever waits in the receive and transmit queues.
int Purge(int fd);

// Hands over what the device takes now without waiting: the count taken (0 when it has no
// room), or -errno.
std::int64_t HandOver(int fd, const std::uint8_t* data, std::int64_t count);
// Reads what the device holds now without waiting: the count read (0 when nothing waits), or
// -errno.
std::int64_t TakeWaiting(int fd, std::uint8_t* data, std::int64_t count);
// Bytes the system still holds to send (a device's output queue; for a TCP socket, the bytes
// the peer has not acknowledged), or -errno.
std::int64_t OutputHeld(int fd);
// Drops what waits in the device's output queue.
int DropOutput(int fd);
// Makes closing a TCP socket reset the connection, dropping what the system still holds to
// send, instead of delivering it first.
int ResetOnClose(int fd);

// The code for a call on a port that is not open.
int NotOpenCode();
// The code for a write that ran out of time before all its bytes were handed over.
int TimedOutCode();
// The code for a failed open that Qt reports only by its own error kind.
int OpenFailureCode(int serialPortError);
// The code that says why an open device stopped answering.
int LossCode(int fd);
bool MeansDeviceGone(int error);

} // namespace olvenor::device_line
