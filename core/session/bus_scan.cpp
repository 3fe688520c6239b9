/*
 * Walks an address range as a state machine driven by PortTransactions::Finished. AskAddress
 * resets finding_ and step_, Ask sends the current step's request, and Answered judges the result,
 * then repeats the request, goes on to the next step or address, or ends the scan. finding_ grows
 * across the steps of one address, so a later Found carries the earlier answers too. Callers do
 * nothing more after Ask, because a failed send has already ended the scan.
 */
#include "core/session/bus_scan.h"

#include "core/session/transactions.h"
#include "engine/commands.h"
#include "engine/reply_match.h"

#include <stdexcept>

namespace olvenor {
namespace {

constexpr int kLowestAddress = 1;
constexpr int kHighestAddress = 247; // the highest a Modbus slave may have

} // namespace

BusScan::BusScan(PortTransactions& transactions, QObject* parent)
    : QObject(parent), transactions_(transactions)
{
    qRegisterMetaType<ScanFinding>();
    qRegisterMetaType<ScanEnd>();
    // The connection lasts as long as this object, so it also brings the ends of exchanges that
    // others run on these transactions; Answered drops them while no scan runs.
    connect(&transactions_, &PortTransactions::Finished, this, &BusScan::Answered);
}

BusScan::~BusScan()
{
    if (running_)
        transactions_.Cancel();
}

bool BusScan::Start(int first, int last, std::chrono::milliseconds timeout)
{
    if (first < kLowestAddress || last > kHighestAddress || first > last)
        throw std::invalid_argument("BusScan::Start: the range must lie within 1..247");
    if (timeout.count() <= 0)
        throw std::invalid_argument("BusScan::Start: the time-out must be positive");
    if (running_ || transactions_.Running())
        return false;
    running_ = true;
    first_ = first;
    last_ = last;
    address_ = first;
    timeout_ = timeout;
    AskAddress();
    return true;
}

void BusScan::Stop()
{
    if (!running_)
        return;
    transactions_.Cancel();
    End(ScanEnd::Stopped, {});
}

std::chrono::milliseconds BusScan::TimeLeft(int address) const
{
    // The address itself counts: for 1..247 at 200 ms, address 1 gives 247 * 200 = 49400 ms and
    // address 247 gives 200 ms. Status, checksum and repeated requests are not included.
    return timeout_ * (last_ - address + 1);
}

void BusScan::AskAddress()
{
    finding_ = ScanFinding{};
    finding_.address = address_;
    step_ = Step::Data;
    emit Asking(address_, address_ - first_, last_ - first_ + 1, TimeLeft(address_));
    // A receiver may stop the scan from its slot.
    if (running_)
        Ask();
}

// Ask sends from this row and Read decodes with it, so step_ must not change between a request and
// its result.
const CommandRow& BusScan::Row() const
{
    switch (step_) {
    case Step::Data:
        return RowOf(Command::DataPoll);
    case Step::Status:
        return RowOf(Command::Status);
    case Step::Checksum:
        break;
    }
    return RowOf(Command::Checksum);
}

void BusScan::Ask()
{
    try {
        if (!transactions_.Send(Row().request, address_, nullptr, timeout_))
            End(ScanEnd::PortFailed, QStringLiteral("порт занят другим обменом"));
    } catch (const std::exception& failure) {
        End(ScanEnd::PortFailed, QString::fromUtf8(failure.what()));
    }
}

ScanAnswer BusScan::Read(const TransactionResult& result) const
{
    ScanAnswer answer;
    const CommandRow& row = Row();
    // What came by a time-out is all there is.
    const bool timedOut = result.outcome == TransactionResult::Outcome::TimedOut;
    const ReplyMatch match =
        MatchReply(RequestHead(row.request, address_), result.bytes,
                   timedOut ? ReceivedBytes::ClosedFrame : ReceivedBytes::SoFar);
    // A whole frame from another address is a late reply to an earlier request (a detector
    // slower than the time-out), not an answer from this one.
    const bool foreign = match.verdict == ReplyVerdict::OtherRequest && result.bytes[0] != address_;
    // While address 6 is asked, a whole frame starting with 5 counts as silence here, so by itself
    // it causes no repeat and puts no detector at 6.
    if (result.bytes.empty() || foreign) {
        answer.kind = ScanAnswer::Kind::Silent;
    } else if (timedOut) {
        answer.kind = ScanAnswer::Kind::Garbled;
    } else if (match.verdict == ReplyVerdict::Answer) {
        answer.kind = ScanAnswer::Kind::Good;
        answer.reading = row.decode(result.bytes);
    } else if (match.verdict == ReplyVerdict::Exception) {
        answer.kind = ScanAnswer::Kind::Refused;
        answer.exceptionCode = match.exceptionCode;
    } else {
        answer.kind = ScanAnswer::Kind::Garbled;
    }
    return answer;
}

void BusScan::Answered(const TransactionResult& result)
{
    if (!running_)
        return;
    if (result.outcome == TransactionResult::Outcome::PortFailed) {
        End(ScanEnd::PortFailed, result.failure);
        return;
    }
    ScanAnswer answer = Read(result);
    // Each step has its own single repeat, since askedAgain_ is cleared once an answer is
    // accepted; an address takes six requests at the most.
    if (answer.kind == ScanAnswer::Kind::Garbled && !askedAgain_) {
        askedAgain_ = true;
        Ask();
        return;
    }
    // Something answered the first time: silence now does not make the address empty.
    if (answer.kind == ScanAnswer::Kind::Silent && askedAgain_)
        answer.kind = ScanAnswer::Kind::Garbled;
    askedAgain_ = false;

    switch (step_) {
    case Step::Data:
        if (answer.kind == ScanAnswer::Kind::Silent)
            break;
        finding_.data = answer;
        emit Found(finding_);
        // An exception still shows a detector there, so Refused goes on to the status, while a
        // garbled answer ends the address after its report.
        if (answer.kind == ScanAnswer::Kind::Garbled || !running_)
            break;
        step_ = Step::Status;
        Ask();
        return;
    case Step::Status:
        // Whatever the status request got, silence included, the checksum is asked next.
        finding_.status = answer;
        emit Found(finding_);
        if (!running_)
            return;
        step_ = Step::Checksum;
        Ask();
        return;
    case Step::Checksum:
        finding_.checksum = answer;
        emit Found(finding_);
        break;
    }
    if (!running_)
        return;
    if (address_ == last_) {
        End(ScanEnd::Completed, {});
        return;
    }
    ++address_;
    AskAddress();
}

void BusScan::End(ScanEnd end, const QString& failure)
{
    // Reset before Finished goes out, so a receiver finds Running() false in its slot.
    running_ = false;
    askedAgain_ = false;
    emit Finished(end, failure);
}

} // namespace olvenor
