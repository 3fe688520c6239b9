/*
 * Turns the bytes of a listening lease into records and tells them through Heard. Start asks for
 * the lease, Granted builds the listener from the port's settings, and from then on Received feeds
 * it bytes while Due lets it cut at the moments it named. Both go on through Tell, which counts
 * and emits, and ArmDue, which sets the timer for the next moment. Stop flushes the listener
 * before the lease is released.
 */
#include "core/session/line_listening.h"

#include "core/port/com_port.h"
#include "core/port/line_timing.h"
#include "core/session/line_lease.h"
#include "core/session/line_session.h"
#include "core/timing/line_clock.h"

#include <QDateTime>

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

namespace olvenor {

LineListening::LineListening(LineSession& session, std::string decimalSeparator,
                             std::chrono::milliseconds replyWithin, QObject* parent)
    : QObject(parent), session_(session), separator_(std::move(decimalSeparator)),
      replyWithin_(replyWithin)
{
    // Precise: a coarse timer may fire 5 % late, which would hold a silent detector's exchange
    // and everything heard after it that much longer.
    due_.setSingleShot(true);
    due_.setTimerType(Qt::PreciseTimer);
    connect(&due_, &QTimer::timeout, this, &LineListening::Due);
}

LineListening::~LineListening()
{
    // lease_ is destroyed after this body and emits Ended as it ends; still connected, that would
    // run Stop on an object half gone.
    if (lease_)
        disconnect(lease_.get(), nullptr, this, nullptr);
}

void LineListening::Start()
{
    if (lease_)
        return;
    exchanges_ = 0;
    unanswered_ = 0;
    // Connecting after the request loses nothing, since a grant or a refusal comes from the event
    // loop.
    lease_ = session_.RequestLease(LineLease::Kind::Listen);
    connect(lease_.get(), &LineLease::Granted, this, &LineListening::Granted);
    connect(lease_.get(), &LineLease::BytesReceived, this, &LineListening::Received);
    connect(lease_.get(), &LineLease::PortLost, this, &LineListening::PortLost);
    connect(lease_.get(), &LineLease::Refused, this, [this](const QString& why) {
        ReleaseLease();
        emit Refused(why);
    });
    // The session went while the lease was held.
    connect(lease_.get(), &LineLease::Ended, this, [this] {
        if (lease_)
            Stop();
    });
}

void LineListening::Granted()
{
    const PortSettings& settings = session_.Port().Settings();
    timing_ = ListeningTiming{};
    timing_.silence =
        LineFramer::SilenceAt(BaudRateValue(settings.Baud), BitsPerCharacter(settings));
    timing_.reply = std::chrono::microseconds(replyWithin_).count();
    listener_.emplace(timing_, separator_);
    startedAt_ = LineClockMicroseconds();
    startedEpochMs_ = QDateTime::currentMSecsSinceEpoch();
    emit Started();
}

qint64 LineListening::EpochMs(std::int64_t microseconds) const
{
    // The wall clock is read once, at the grant, so a later change to it does not shift the
    // result: 1,500,000 microseconds after startedAt_ gives startedEpochMs_ + 1500.
    return startedEpochMs_ + (microseconds - startedAt_) / 1000;
}

void LineListening::Received(const QByteArray& bytes, qint64 microseconds)
{
    if (!listener_)
        return;
    std::vector<HeardRecord> records;
    listener_->Heard(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               std::size_t(bytes.size())),
                     microseconds, records);
    Tell(records);
    ArmDue();
}

void LineListening::Due()
{
    if (!listener_)
        return;
    std::vector<HeardRecord> records;
    listener_->Idle(LineClockMicroseconds(), records);
    Tell(records);
    ArmDue();
}

void LineListening::ArmDue()
{
    // A slot on Heard may have called Stop just before, so the listener can be gone here.
    const std::optional<std::int64_t> next = listener_ ? listener_->NextDue() : std::nullopt;
    if (!next) {
        due_.stop();
        return;
    }
    // Whole milliseconds, rounded up: nothing is cut before its silence is over.
    const std::int64_t wait = std::max<std::int64_t>(0, *next - LineClockMicroseconds());
    // A wait of 1750 microseconds becomes 2 ms, and 2000 stays 2.
    due_.start(int(std::min<std::int64_t>((wait + 999) / 1000, std::numeric_limits<int>::max())));
}

void LineListening::Tell(std::vector<HeardRecord>& records)
{
    if (records.empty())
        return;
    // Counted before the signal, so a slot on Heard reads totals that include these records.
    for (const HeardRecord& heard : records)
        if (heard.kind == HeardRecord::Kind::Exchange) {
            ++exchanges_;
            unanswered_ += heard.outcome == HeardOutcome::NoReply;
        }
    emit Heard(records);
}

void LineListening::Stop()
{
    if (!lease_)
        return;
    if (listener_) {
        std::vector<HeardRecord> records;
        listener_->Finish(LineClockMicroseconds(), records);
        // Gone before the last records are told, so Listening() is already false in their slots.
        listener_.reset();
        due_.stop();
        Tell(records);
    }
    ReleaseLease();
    emit Stopped();
}

// The lease goes from the event loop: this may run within one of its own signals.
void LineListening::ReleaseLease()
{
    listener_.reset();
    due_.stop();
    // Emptied first, so that Active() is already false in whatever End's signals reach.
    std::unique_ptr<LineLease> lease = std::move(lease_);
    if (!lease)
        return;
    disconnect(lease.get(), nullptr, this, nullptr);
    lease->End();
    lease.release()->deleteLater();
}

} // namespace olvenor
