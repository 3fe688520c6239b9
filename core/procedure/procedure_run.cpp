/*
 * Runs a procedure over a leased line as a chain of request and answer. Start asks for the lease,
 * Granted works out the line's silence, and from then on Answered decodes what came back, feeds
 * the Procedure and lets Next choose the following request. The whole chain hangs on asking_,
 * which says both what gap_ will send and how the answer is decoded, so one request is out at a
 * time. Events leave through Drain, and the ways out meet in End, where ended_ turns away whatever
 * arrives later.
 */
#include "core/procedure/procedure_run.h"

#include "core/port/com_port.h"
#include "core/port/line_timing.h"
#include "core/session/line_lease.h"
#include "core/session/line_session.h"
#include "engine/exception_codes.h"
#include "engine/reply_match.h"
#include "protocol/error.h"
#include "protocol/line_framer.h"

#include <QDateTime>

#include <variant>

namespace olvenor {

namespace {

constexpr std::chrono::milliseconds kCorrectionTimeout{1000};
constexpr std::chrono::milliseconds kIdentifyTimeout{1000};
// While no answer arrives, a limit of the procedure is noticed at the next tick, so up to about
// 200 ms late.
constexpr std::chrono::milliseconds kWatchPeriod{200};

QString ChecksumHex(const ChecksumReading& checksum)
{
    // Two digits a byte, leading zero kept: the bytes 0x0A 0xF3 give "0AF3".
    QString hex;
    for (const std::uint8_t byte : checksum.bytes)
        hex += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return hex;
}

// Why a request's end is not its answer, in words; empty for an answer.
QString Trouble(const TransactionResult& result, const RequestSpec& request, std::int32_t address,
                int* exceptionCode)
{
    using Outcome = TransactionResult::Outcome;
    // exceptionCode is written for an exception reply alone. The caller sets it to 0 beforehand
    // and tells a detector's refusal from a failed exchange by it.
    switch (result.outcome) {
    case Outcome::PortFailed:
        return result.failure;
    case Outcome::TimedOut:
        return result.bytes.empty() ? QStringLiteral("нет ответа")
                                    : QStringLiteral("ответ оборван");
    // Neither outcome settles the matter: the bytes still have to match the request that was sent,
    // so both go on to MatchReply.
    case Outcome::Exception:
    case Outcome::Reply:
        break;
    }
    const ReplyMatch match = MatchReply(RequestHead(request, address), result.bytes);
    switch (match.verdict) {
    case ReplyVerdict::Answer:
        return {};
    case ReplyVerdict::Exception:
        *exceptionCode = match.exceptionCode;
        return QString::fromStdString(RefusalText(match.exceptionCode));
    case ReplyVerdict::BadCrc:
        return QStringLiteral("неверная CRC");
    case ReplyVerdict::OtherRequest:
    case ReplyVerdict::Incomplete:
        break;
    }
    return QStringLiteral("ответ на другой запрос");
}

} // namespace

ProcedureRun::ProcedureRun(LineSession& session, Setup setup, QObject* parent)
    : QObject(parent), session_(session), setup_(std::move(setup))
{
    // Needed for these types to travel through queued connections, as to a receiver on another
    // thread.
    qRegisterMetaType<ProcedureEvent>();
    qRegisterMetaType<ProcedureResult>();
    gap_.setSingleShot(true);
    // The gaps are a few milliseconds long, so the timer has to keep millisecond accuracy.
    gap_.setTimerType(Qt::PreciseTimer);
    connect(&gap_, &QTimer::timeout, this, [this] {
        // Only reading requests go out through gap_, so there is no value to send. Corrections
        // carry one and use their own timer in Next.
        const BcdValue* value = nullptr;
        Ask(asking_, value, setup_.replyTimeout);
    });
    watch_.setInterval(kWatchPeriod);
    connect(&watch_, &QTimer::timeout, this, [this] {
        // Also skips a procedure that has already finished; Answered ends the run then.
        if (!Running())
            return;
        procedure_->Tick(NowMs());
        Drain();
        if (procedure_->Finished())
            End();
    });
}

ProcedureRun::~ProcedureRun()
{
    // Set before Cancel, so that an answer reported by the cancelling is dropped and no signal
    // leaves an object being destroyed.
    ended_ = true;
    if (lease_ && lease_->Transactions())
        lease_->Transactions()->Cancel();
}

std::int64_t ProcedureRun::NowMs() const
{
    return clock_.isValid() ? clock_.elapsed() : 0;
}

std::int64_t ProcedureRun::WallMs(std::int64_t procedureMs) const
{
    return wallAtStart_ + procedureMs;
}

double ProcedureRun::ReadingsPerSecond() const
{
    // Fewer than two readings, or two at the same moment, have no interval to divide by.
    if (readings_ < 2 || lastReadingMs_ <= firstReadingMs_)
        return 0;
    // N readings span N - 1 intervals: 5 readings from 1000 to 3000 ms make 4 * 1000 / 2000 = 2 a
    // second.
    return double(readings_ - 1) * 1000.0 / double(lastReadingMs_ - firstReadingMs_);
}

void ProcedureRun::Start()
{
    if (lease_ || ended_)
        return;
    // Both clocks are read together: WallMs adds the steady time to this one wall reading, so a
    // later change of the system clock does not disturb the order or spacing of the record's
    // times.
    clock_.start();
    wallAtStart_ = QDateTime::currentMSecsSinceEpoch();
    if (const std::string fault = PlanFault(setup_.plan); !fault.empty()) {
        // Put off to the event loop, so that Finished is emitted after Start has returned. There
        // is no lease yet, and End allows for that.
        QTimer::singleShot(0, this, [this, fault] { End(QString::fromStdString(fault)); });
        return;
    }
    // The signals are connected after the request, so one emitted inside RequestLease itself would
    // reach nothing here.
    lease_ = session_.RequestLease(LineLease::Kind::Exchange);
    connect(lease_.get(), &LineLease::Granted, this, &ProcedureRun::Granted);
    connect(lease_.get(), &LineLease::PortLost, this, &ProcedureRun::PortLost);
    // The line is being listened to: nothing may be sent, so nothing begins.
    connect(lease_.get(), &LineLease::Refused, this, [this](const QString& why) { End(why); });
    connect(lease_.get(), &LineLease::Ended, this, [this] {
        // End sets ended_ before it gives the lease back, so the run's own release is not taken
        // for a closed line.
        if (!ended_)
            PortLost(QStringLiteral("линия закрыта"));
    });
    connect(lease_->Transactions(), &PortTransactions::Finished, this, &ProcedureRun::Answered);
}

void ProcedureRun::Granted()
{
    // The run may have been aborted while it waited for the line.
    if (ended_)
        return;
    if (!session_.Port().PortOpen()) {
        End(QStringLiteral("порт не открыт"));
        return;
    }
    const PortSettings& settings = session_.Port().Settings();
    const std::int64_t silence =
        LineFramer::SilenceAt(BaudRateValue(settings.Baud), BitsPerCharacter(settings));
    // Microseconds rounded up to whole milliseconds, plus one to spare: 1750 gives 2749 / 1000 =
    // 2, then 3 ms.
    silence_ = std::chrono::milliseconds{(silence + 999) / 1000 + 1};
    Identify();
}

void ProcedureRun::Identify()
{
    asking_ = Command::Checksum;
    Ask(Command::Checksum, nullptr, kIdentifyTimeout);
}

void ProcedureRun::Ask(Command command, const BcdValue* value, std::chrono::milliseconds timeout)
{
    if (ended_)
        return;
    asking_ = command;
    askedAtMs_ = NowMs();
    if (!lease_->Transactions()->Send(RowOf(command).request, setup_.address, value, timeout))
        End(QStringLiteral("линия занята другим обменом"));
}

void ProcedureRun::Answered(const TransactionResult& result)
{
    if (ended_)
        return;
    const std::int64_t now = NowMs();
    const Command command = asking_;
    int code = 0;
    const QString trouble = Trouble(result, RowOf(command).request, setup_.address, &code);
    lateReplyPossible_ = result.outcome == TransactionResult::Outcome::TimedOut;
    // Left before decoding: Trouble returns the port's own text here, and an empty one would pass
    // for a good answer.
    if (result.outcome == TransactionResult::Outcome::PortFailed) {
        PortLost(result.failure);
        return;
    }
    DecodedReply decoded;
    // With trouble, decoded keeps its default alternative, so each std::get below stands behind a
    // check that trouble is empty.
    if (trouble.isEmpty())
        decoded = RowOf(command).decode(result.bytes);

    switch (command) {
    case Command::Checksum:
        // A failure while identifying ends the run at once, with no second try; a lost reading
        // later does not.
        if (!trouble.isEmpty()) {
            End(QStringLiteral("датчик %1: запрос контрольной суммы: %2")
                    .arg(setup_.address)
                    .arg(trouble));
            return;
        }
        checksum_ = ChecksumHex(std::get<ChecksumReading>(decoded));
        Ask(Command::ReadThresholds, nullptr, kIdentifyTimeout);
        return;
    case Command::ReadThresholds: {
        if (!trouble.isEmpty()) {
            End(QStringLiteral("датчик %1: запрос порогов: %2").arg(setup_.address).arg(trouble));
            return;
        }
        const auto& thresholds = std::get<ThresholdsReading>(decoded);
        try {
            // The thresholds go into the plan before the Procedure is built from it. A value that
            // is not valid BCD throws and ends the run.
            setup_.plan.threshold1 = BcdToFloat(thresholds.threshold1);
            setup_.plan.threshold2 = BcdToFloat(thresholds.threshold2);
        } catch (const Error& error) {
            End(QStringLiteral("датчик %1: пороги не читаются: %2")
                    .arg(setup_.address)
                    .arg(QString::fromUtf8(error.what())));
            return;
        }
        procedure_ = std::make_unique<Procedure>(setup_.plan);
        procedure_->Start(now);
        watch_.start();
        // Started goes out ahead of Drain, so that a listener has opened its record before the
        // first Happened reaches it.
        emit Started();
        Drain();
        Next();
        return;
    }
    case Command::DataPoll:
        if (trouble.isEmpty()) {
            try {
                // A concentration that cannot be converted throws and falls through to
                // ReadingLost, as a missing reply does.
                value_ = BcdToFloat(std::get<ConcentrationReading>(decoded).concentration);
                // The detector read its sensor as it answered: the reply's start.
                dataAtMs_ = now - std::chrono::ceil<std::chrono::milliseconds>(
                                      WireTime(result.bytes.size(), session_.Port().Settings()))
                                      .count();
                // gap_ sends whatever asking_ names, so it is set before the timer starts.
                asking_ = Command::Status;
                gap_.start(silence_);
                return;
            } catch (const Error&) {
            }
        }
        procedure_->ReadingLost(now);
        break;
    case Command::Status:
        if (trouble.isEmpty()) {
            const std::uint8_t status = std::get<StatusReading>(decoded).statusByte;
            // One reading is made of two exchanges: the value kept from the data request, with
            // that request's time, and this status. If the status is lost, the value is dropped
            // with it.
            procedure_->Reading(dataAtMs_, value_, status);
            if (readings_++ == 0)
                firstReadingMs_ = dataAtMs_;
            lastReadingMs_ = dataAtMs_;
            emit ReadingTaken(dataAtMs_, value_, status);
        } else {
            procedure_->ReadingLost(now);
        }
        break;
    case Command::ZeroCorrection:
    case Command::SpanCorrection:
        if (trouble.isEmpty())
            procedure_->CorrectionAnswered(now, Answer::Acknowledged);
        else if (code != 0)
            procedure_->CorrectionAnswered(now, Answer::Refused, code);
        else
            procedure_->CorrectionAnswered(now, Answer::Failed);
        break;
    default:
        break;
    }
    Drain();
    if (procedure_->Finished()) {
        End();
        return;
    }
    Next();
}

void ProcedureRun::Next()
{
    // A slot called from Drain may have aborted the run just before.
    if (ended_ || !procedure_)
        return;
    if (const auto proposal = procedure_->Proposed();
        proposal && procedure_->CurrentPhase() == Phase::Sending) {
        // The value is the procedure's own: the plan's zero gas or the cylinder's certificate.
        const BcdValue value = FloatToBcd(proposal->value);
        procedure_->CorrectionSent(NowMs());
        Drain();
        // With a silence of 3 ms and a reply time-out of 200 ms, this is 203 ms after a timed-out
        // request and 3 ms otherwise.
        const std::chrono::milliseconds wait =
            silence_ + (lateReplyPossible_ ? setup_.replyTimeout : std::chrono::milliseconds{0});
        const Command command =
            proposal->which == Correction::Zero ? Command::ZeroCorrection : Command::SpanCorrection;
        // End does not stop this timer; if the run ends during the wait, Ask sees ended_ and sends
        // nothing. The value is captured by copy, since the local one is gone by then.
        QTimer::singleShot(wait, Qt::PreciseTimer, this, [this, command, value] {
            asking_ = command;
            Ask(command, &value, kCorrectionTimeout);
        });
        return;
    }
    asking_ = Command::DataPoll;
    // After a request that timed out its reply may still come: wait as long again, so that it is
    // never taken for the next request's.
    gap_.start(silence_ +
               (lateReplyPossible_ ? setup_.replyTimeout : std::chrono::milliseconds{0}));
}

void ProcedureRun::PortLost(const QString& message)
{
    if (ended_)
        return;
    QString cause = QStringLiteral("связь с портом потеряна");
    // Line breaks become spaces, so that the reason stays on one line.
    if (!message.isEmpty())
        cause +=
            QStringLiteral(": ") + QString(message).replace(QLatin1Char('\n'), QStringLiteral(" "));
    // The abort's own events are drained before End, so they come out ahead of Finished.
    if (Running()) {
        procedure_->Abort(NowMs(), cause.toStdString());
        Drain();
        End();
        return;
    }
    End(cause);
}

void ProcedureRun::Abort(const QString& cause)
{
    if (ended_)
        return;
    if (Running()) {
        procedure_->Abort(NowMs(), cause.toStdString());
        Drain();
        End();
        return;
    }
    End(cause);
}

bool ProcedureRun::HandsDone()
{
    if (!Running())
        return false;
    // Nothing is sent from here or from the other technician's calls: a correction that becomes
    // due is picked up by Next after the coming answer. Should such a call finish the procedure,
    // Answered is likewise what ends the run.
    const bool done = procedure_->HandsDone(NowMs());
    Drain();
    return done;
}

QString ProcedureRun::Confirm()
{
    if (!Running())
        return QStringLiteral("процедура не идёт");
    const std::string refusal = procedure_->Confirm(NowMs());
    Drain();
    return QString::fromStdString(refusal);
}

bool ProcedureRun::OverrideExpiry(const QString& reason)
{
    if (!Running())
        return false;
    const bool done = procedure_->OverrideExpiry(NowMs(), reason.toStdString());
    Drain();
    return done;
}

bool ProcedureRun::Repeat(Step step)
{
    if (!Running())
        return false;
    const bool done = procedure_->Repeat(NowMs(), step);
    Drain();
    return done;
}

void ProcedureRun::Drain()
{
    if (!procedure_)
        return;
    for (const ProcedureEvent& event : procedure_->TakeEvents())
        emit Happened(event);
    // Emitted even when there were no events, since the state may have moved without one.
    emit Changed();
}

void ProcedureRun::End(const QString& failure)
{
    if (ended_)
        return;
    // Set first: cancelling and releasing below may call back into this object, and a second End
    // has to return at once.
    ended_ = true;
    gap_.stop();
    watch_.stop();
    if (lease_) {
        lease_->Transactions()->Cancel();
        lease_->End();
    }
    ProcedureResult result;
    if (procedure_) {
        result = procedure_->Result();
    } else {
        // The procedure never came to exist, so the result is made here, with the failure as its
        // only reason.
        result.kind = setup_.plan.kind;
        result.outcome = Outcome::Interrupted;
        result.reasons = {failure.toStdString()};
    }
    emit Finished(result, failure);
}

} // namespace olvenor
