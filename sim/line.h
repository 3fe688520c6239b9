#pragma once

#include "sim/reply_faults.h"
#include "sim/slave_hold.h"
#include "sim/stop_signal.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <termios.h>
#include <vector>

typedef struct _modbus modbus_t;

namespace olvenor::sim {

enum class ReceiveStatus {
    Frame,     // an intact request for one of the slaves here or for all (address 0)
    NotForUs,  // a request for another address, ignored as a slave on a bus does
    Broken,    // a wrong CRC, an incomplete or oversized frame: dropped without a reply
    LineEvent, // nothing received; the note says what happened to the line
    SideReady, // nothing received; a descriptor watched beside the line is ready
    Idle,      // nothing received within the time given
    Stopped,
};

struct Received {
    ReceiveStatus status = ReceiveStatus::Stopped;
    std::vector<std::uint8_t> bytes; // as read from the line
    std::string note;                // why a frame was dropped, or the line event
};

// The serial side: a pseudo-terminal or a real device, with libmodbus doing the reception,
// framing and CRC check of requests. As on an RTU line, a frame is one only when silence closes
// it: bytes that follow it without that pause (a second request sent at once, a stray byte), or
// a pause inside it, break it and it goes unanswered. A line that fails (a device unplugged)
// throws std::runtime_error. No write waits for long: a reply the line does not take in time is
// given up, so the simulator answers a stop whatever the other side does.
class Line {
public:
    // A new pseudo-terminal; path() is the side the tool opens.
    static std::unique_ptr<Line> CreatePseudoTerminal(int baud);
    // A serial device at baud, 8 data bits, no parity, 1 stop bit.
    static std::unique_ptr<Line> OpenDevice(const std::string& path, int baud);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const std::string& path() const { return path_; }
    // The addresses of the slaves on this line; requests to others are NotForUs.
    void setAddresses(std::vector<int> addresses);

    // Every byte read from the line or written to it, as it goes: a frame once read whole, the
    // bytes of a broken one as they come, a reply's pieces (or bytes, paced) as written.
    using WireCopy = std::function<void(std::span<const std::uint8_t>)>;
    void setWireCopy(WireCopy copy) { wireCopy_ = std::move(copy); }

    // Waits for the next frame, a stop, one of the side descriptors ready (their revents are
    // filled in) or the time-out in milliseconds (-1: none). The line comes first.
    Received receive(const StopSignal& stop, std::span<pollfd> side = {}, int timeoutMs = -1);

    enum class SendOutcome {
        Sent,
        Stopped,     // a stop came first
        Undelivered, // the line took no more within the allowance: the rest was dropped
    };
    struct SendResult {
        SendOutcome outcome = SendOutcome::Sent;
        std::size_t written = 0;
    };
    // Sends a reply as shaped, after its delay and in its pieces; with pace, byte by byte at
    // the time each would take on the wire at the line's speed. A line that takes no more bytes
    // (a master that never reads) gets the reply's time on the wire and a second more.
    SendResult send(const ShapedReply& reply, bool pace, const StopSignal& stop);

private:
    Line(int fd, std::unique_ptr<SlaveHold> hold, std::string path, int baud);
    void renewContext();
    Received checkForAnotherSlave(std::vector<std::uint8_t> bytes);
    std::vector<std::uint8_t> discardUntilQuiet(const StopSignal& stop);
    // A frame stays one when no byte comes for its closing silence; else it is broken, with
    // what followed it up to the next pause.
    Received closedBySilence(Received received, const StopSignal& stop);
    bool quietAfterFrame();
    void copyToWire(std::span<const std::uint8_t> bytes) const;
    enum class Written { All, Stopped, TimedOut };
    // Writes without blocking, waiting for room until the deadline.
    Written writeAll(const std::uint8_t* bytes, std::size_t count,
                     std::chrono::steady_clock::time_point deadline, const StopSignal& stop,
                     std::size_t& written);

    int fd_;
    std::unique_ptr<SlaveHold> hold_; // a pseudo-terminal's side the tool opens
    std::string path_;
    int baud_;
    // The silence that ends a frame: 3.5 characters at the line's speed (at most 1750 us, as
    // Modbus RTU fixes it above 19200 bit/s).
    std::chrono::microseconds frameSilence_;
    // The longest pause inside a frame: that silence, but no less than what a pseudo-terminal's
    // scheduling may put between the bytes of one write.
    std::chrono::microseconds longestPause_;
    std::optional<termios> deviceSettings_; // a device's own settings, restored at the end
    std::vector<int> addresses_{1};
    modbus_t* context_ = nullptr;
    WireCopy wireCopy_;
};

} // namespace olvenor::sim
