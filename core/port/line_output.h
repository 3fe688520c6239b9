#pragma once

#include "core/port/port_tap.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <vector>

class QSocketNotifier;

namespace olvenor {

// The bytes on their way out of an open port. Nothing here waits: the bytes are handed to the
// system as it takes them, the rest wait in a buffer of this object's until the system has room,
// and the system's own output queue is watched until it has sent them. Bytes that have not all
// left within their allowance are dropped, those the system still holds included, so that
// nothing stale goes out once the line moves again.
class LineOutput : public QObject {
    Q_OBJECT
public:
    // The system's side of one port. Every call returns at once.
    class Channel {
    public:
        virtual ~Channel() = default;
        // Hands over what the system takes now: the count taken (0: no room), or -errno.
        virtual std::int64_t Hand(const std::uint8_t* data, std::int64_t count) = 0;
        // Bytes handed over that have not left yet (0: all have), or -errno.
        virtual std::int64_t Held() const = 0;
        // Discards what the system still holds.
        virtual void Drop() = 0;
        // A descriptor that becomes writable when the system has room again, or -1 when Hand
        // always takes everything.
        virtual int RoomDescriptor() const = 0;
    };

    explicit LineOutput(QObject* parent = nullptr);
    ~LineOutput() override;

    // The channel of the port just opened; not owned. Null: the port is closed.
    void SetChannel(Channel* channel);
    // Where the bytes handed to the system are told (null: nowhere); not owned.
    void SetTap(PortTap* tap) { tap_ = tap; }

    // Hands over what the system takes now and keeps the rest; Left, TimedOut or Failed follow
    // from the event loop, never from within this call. Bytes queued while earlier ones
    // are still on their way join them, and the allowance runs again from now for all of them.
    // byteTime: one character's time on the wire, to check the system's queue about when it
    // should have emptied (zero: unknown, checked after 1, 2, 4... ms). Returns 0, or the
    // system's error code when it refused the bytes at once (nothing is then queued).
    int Queue(const std::uint8_t* data, std::int64_t count, std::chrono::milliseconds allowance,
              std::chrono::microseconds byteTime);
    bool Pending() const { return pending_; }
    // Drops what is on its way without a report (the port is closing); returns whether
    // anything was.
    bool Abandon();

signals:
    // Everything queued has left the port.
    void Left();
    // The allowance ran out first; everything queued has been dropped.
    void TimedOut();
    // The system refused the bytes later on (the code); everything queued has been dropped.
    void Failed(int error);

private:
    void HandWaiting();
    void Check();
    void Expire();
    void Fail(int error);
    void Clear();
    void SetRoomWatch(bool on);

    Channel* channel_ = nullptr;
    PortTap* tap_ = nullptr;
    QSocketNotifier* room_ = nullptr;
    QTimer deadline_;
    QTimer check_;
    std::vector<std::uint8_t> waiting_; // not handed to the system yet
    std::chrono::microseconds byteTime_{0};
    int checks_ = 0; // since the system last took bytes, while its queue's drain time is unknown
    bool pending_ = false;
};

} // namespace olvenor
