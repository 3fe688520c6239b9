#include "cli/command_run.h"

#include "core/port/com_port.h"
#include "core/port/line_timing.h"
#include "core/session/line_lease.h"
#include "core/session/line_session.h"
#include "protocol/error.h"
#include "protocol/value_text.h"

#include <QLocale>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace olvenor::cli {

namespace {

// Prints records with the decimal separator of the operator's locale in text.
std::string TextSeparator(OutputFormat format)
{
    return format == OutputFormat::Text ? QLocale().decimalPoint().toStdString() : ".";
}

QString SignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(signal);
    }
}

// Milliseconds from now until `until`, rounded up; zero or less once it has passed.
std::chrono::milliseconds Until(std::chrono::steady_clock::time_point until)
{
    return std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
}

} // namespace

CommandRun::CommandRun(const CliOptions& options, LineSession& session, QString device,
                       RecordOutput& output, QObject* parent)
    : QObject(parent), options_(options), session_(session), device_(std::move(device)),
      output_(output), records_(TextSeparator(options.format)),
      lease_(session.RequestLease(LineLease::Kind::Exchange)),
      transactions_(*lease_->Transactions())
{
    connect(&transactions_, &PortTransactions::Finished, this, &CommandRun::Answered);
    connect(lease_.get(), &LineLease::Granted, this, [this] {
        leased_ = true;
        BeginWhenReady();
    });
    // The session's failures are the port's here (its engine never runs): a port lost between
    // two exchanges (between polls) ends the run as well.
    connect(&session_, &LineSession::Failed, this, &CommandRun::SessionFailed);
    connect(&session_, &LineSession::PortStateChanged, this, [this](PortState state) {
        if (state == PortState::Open)
            BeginWhenReady();
    });
    nextPoll_.setSingleShot(true);
    nextPoll_.setTimerType(Qt::PreciseTimer);
    connect(&nextPoll_, &QTimer::timeout, this, &CommandRun::Poll);
    lateReplyWait_.setSingleShot(true);
    lateReplyWait_.setTimerType(Qt::PreciseTimer);
    connect(&lateReplyWait_, &QTimer::timeout, this,
            [this] { Ask(asked_, askedAddress_, askedValue_, std::move(onReply_)); });
    closeWait_.setSingleShot(true);
    closeWait_.setTimerType(Qt::PreciseTimer);
    connect(&closeWait_, &QTimer::timeout, this, [this] { CloseAndFinish(exitStatus_); });
}

CommandRun::~CommandRun() = default;

bool CommandRun::Call(const std::function<bool()>& call, QString* failure)
{
    capture_ = failure;
    const bool done = call();
    capture_ = nullptr;
    return done;
}

void CommandRun::SessionFailed(const QString& message)
{
    if (capture_)
        *capture_ = message;
    else
        PortLost(message);
}

void CommandRun::Start()
{
    QString failure;
    const bool opened = Call(
        [this] {
            return session_.ChangePortSettings([this](ComPort& port) {
                port.ApplyChoices(options_.line);
            }) && session_.OpenPort();
        },
        &failure);
    if (!opened) {
        Complain(QStringLiteral("порт %1: %2").arg(device_, failure));
        End(3);
        return;
    }
    // A serial server is still being connected: the command starts once it is. A failed attempt,
    // also one that failed at once (its module missing), comes as the session's failure.
    BeginWhenReady();
}

void CommandRun::BeginWhenReady()
{
    if (!ended_ && !started_ && leased_ && session_.Port().PortOpen())
        Begin();
}

void CommandRun::Begin()
{
    started_ = true;
    switch (options_.command) {
    case CliCommand::Read:
        Read();
        break;
    case CliCommand::Poll:
        Poll();
        break;
    case CliCommand::Thresholds:
        Thresholds();
        break;
    case CliCommand::SetThreshold:
        WriteThreshold();
        break;
    case CliCommand::Zero:
    case CliCommand::Span:
        Correction();
        break;
    case CliCommand::Checksum:
        Checksum();
        break;
    case CliCommand::SetAddress:
        AssignAddress();
        break;
    case CliCommand::Scan:
        Scan();
        break;
    case CliCommand::Listen:
        // Listening never runs on a port that can write: ListenRun has its own.
        Complain(QStringLiteral("listen не выполняется на порту, открытом для передачи"));
        End(2);
        break;
    case CliCommand::RegisterList:
    case CliCommand::RegisterShow:
    case CliCommand::RegisterExport:
    case CliCommand::RegisterImport:
    case CliCommand::Due:
        End(2); // the register's commands never open the port (RunRegisterCommand)
        break;
    case CliCommand::Calibrate:
    case CliCommand::BumpTest:
        End(2); // ProcedureCliRun's
        break;
    }
}

void CommandRun::Stop(int signal)
{
    if (ended_) {
        // Waiting out a late reply: a signal is not kept waiting for it.
        if (closeWait_.isActive()) {
            closeWait_.stop();
            CloseAndFinish(exitStatus_);
        }
        return;
    }
    const bool again = stopSignal_ != 0;
    stopSignal_ = signal;
    if (scan_) {
        scan_->Stop(); // reports Stopped, which prints what was found
        return;
    }
    if (options_.command != CliCommand::Poll) {
        QString message = QStringLiteral("прервано сигналом %1").arg(SignalName(signal));
        // The operator must not take an unanswered write for one that did not happen.
        if (transactions_.Running() && CarriesValue(RowOf(asked_).request))
            message += QStringLiteral(": ответа на %1 не дождались, выполнен ли запрос — "
                                      "неизвестно")
                           .arg(NameAsObject(asked_));
        transactions_.Cancel();
        Complain(message);
        End(128 + signal);
        return;
    }
    // Between two polls there is nothing to finish.
    if (again || !Asking())
        EndPolling();
}

void CommandRun::Ask(Command command, std::int32_t address, const BcdValue* value, OnReply onReply)
{
    asked_ = command;
    askedAddress_ = address;
    askedValue_ = value;
    onReply_ = std::move(onReply);
    if (lateReplyUntil_) {
        const std::chrono::milliseconds wait = Until(*lateReplyUntil_);
        if (wait.count() > 0) {
            lateReplyWait_.start(wait);
            return;
        }
        lateReplyUntil_.reset();
    }
    // Send drops what came meanwhile.
    transactions_.Send(RowOf(command).request, address, value, options_.timeout);
}

void CommandRun::Answered(const TransactionResult& result)
{
    if (ended_ || scan_)
        return; // the scan reads its own transactions
    if (result.outcome == TransactionResult::Outcome::TimedOut)
        lateReplyUntil_ = std::chrono::steady_clock::now() + options_.timeout;
    std::variant<DecodedReply, ExchangeFailure> outcome =
        OutcomeOf(asked_, askedAddress_, result, options_.timeout);
    if (auto* failure = std::get_if<ExchangeFailure>(&outcome)) {
        Failed(*failure);
        return;
    }
    // The handler may ask the next request, which replaces onReply_.
    const OnReply handle = std::move(onReply_);
    handle(std::get<DecodedReply>(outcome));
}

void CommandRun::Failed(const ExchangeFailure& failure)
{
    if (options_.command == CliCommand::Poll && failure.kind != ExchangeFailure::Kind::PortFailed) {
        PollFailed(failure);
        return;
    }
    if (options_.command == CliCommand::Poll) {
        // The monitoring reading the records learns why they stop.
        Print(records_.PollFailure(options_.address, QDateTime::currentDateTime(), std::nullopt,
                                   failure));
    }
    Complain(failure.message);
    End(ExitStatusOf(failure.kind));
}

void CommandRun::PortLost(const QString& lost)
{
    if (ended_ || transactions_.Running() || scan_)
        return; // the transaction, or the scan through it, reports it
    // One line, as every failure is: what to do follows the port's message.
    const QString message = QString(lost).replace(QLatin1Char('\n'), QStringLiteral(": "));
    if (!started_) {
        // The serial server could not be connected: nothing was asked, so no record either.
        Complain(message);
        End(3);
        return;
    }
    Failed({ExchangeFailure::Kind::PortFailed, message, 0});
}

std::optional<double> CommandRun::Number(const BcdValue& value)
{
    try {
        return BcdToFloat(value);
    } catch (const Error& error) {
        Failed(Undecodable(asked_, askedAddress_, QString::fromUtf8(error.what())));
        return std::nullopt;
    }
}

void CommandRun::Read()
{
    const std::int32_t address = options_.address;
    Ask(Command::DataPoll, address, nullptr, [this, address](const DecodedReply& data) {
        const std::optional<double> concentration =
            Number(std::get<ConcentrationReading>(data).concentration);
        if (!concentration)
            return;
        Ask(Command::Status, address, nullptr,
            [this, address, concentration](const DecodedReply& status) {
                if (Print(records_.Reading(address, *concentration, std::get<StatusReading>(status),
                                           std::nullopt)))
                    End(0);
            });
    });
}

std::optional<std::pair<double, double>> CommandRun::PrintThresholds(const DecodedReply& reply)
{
    const auto& thresholds = std::get<ThresholdsReading>(reply);
    const std::optional<double> first = Number(thresholds.threshold1);
    if (!first)
        return std::nullopt;
    const std::optional<double> second = Number(thresholds.threshold2);
    if (!second || !Print(records_.Thresholds(options_.address, *first, *second)))
        return std::nullopt;
    return std::pair(*first, *second);
}

void CommandRun::Thresholds()
{
    Ask(Command::ReadThresholds, options_.address, nullptr, [this](const DecodedReply& reply) {
        if (const std::optional<std::pair<double, double>> thresholds = PrintThresholds(reply)) {
            Changed({.command = Command::ReadThresholds,
                     .address = options_.address,
                     .thresholds = thresholds});
            End(0);
        }
    });
}

void CommandRun::WriteThreshold()
{
    const Command command =
        options_.threshold == 1 ? Command::WriteThreshold1 : Command::WriteThreshold2;
    Ask(command, options_.address, &options_.value.encoded, [this, command](const DecodedReply&) {
        Changed({.command = command,
                 .address = options_.address,
                 .value = BcdToFloat(options_.value.encoded)});
        Ask(Command::ReadThresholds, options_.address, nullptr, [this](const DecodedReply& reply) {
            const std::optional<std::pair<double, double>> thresholds = PrintThresholds(reply);
            if (!thresholds)
                return;
            Changed({.command = Command::ReadThresholds,
                     .address = options_.address,
                     .thresholds = thresholds});
            // An acknowledged write that did not take is no success: compared as the detector's
            // six digits read, not bit for bit (one value has several packed forms).
            const double written = BcdToFloat(options_.value.encoded);
            const double readBack =
                options_.threshold == 1 ? thresholds->first : thresholds->second;
            if (ValueToText(readBack, ".") != ValueToText(written, ".")) {
                Complain(QStringLiteral("адрес %1: порог %2 записан как %3, а читается %4")
                             .arg(options_.address)
                             .arg(options_.threshold)
                             .arg(records_.Number(written), records_.Number(readBack)));
                End(1);
                return;
            }
            End(0);
        });
    });
}

void CommandRun::Correction()
{
    const Command command =
        options_.command == CliCommand::Zero ? Command::ZeroCorrection : Command::SpanCorrection;
    Ask(command, options_.address, &options_.value.encoded, [this, command](const DecodedReply&) {
        Changed({.command = command,
                 .address = options_.address,
                 .value = BcdToFloat(options_.value.encoded)});
        // What the detector was sent: a typed value beyond its six digits is not what it took.
        if (Print(
                records_.Correction(options_.address, command, BcdToFloat(options_.value.encoded))))
            End(0);
    });
}

void CommandRun::Checksum()
{
    Ask(Command::Checksum, options_.address, nullptr, [this](const DecodedReply& reply) {
        const ChecksumReading& checksum = std::get<ChecksumReading>(reply);
        Changed({.command = Command::Checksum, .address = options_.address, .checksum = checksum});
        if (Print(records_.Checksum(options_.address, checksum)))
            End(0);
    });
}

void CommandRun::AssignAddress()
{
    // The table's assignment is a broadcast: the frame goes to address 0, with the new address
    // as its value.
    Ask(Command::AssignAddress, options_.newAddress, &options_.value.encoded,
        [this](const DecodedReply&) {
            Changed({.command = Command::AssignAddress, .address = options_.newAddress});
            if (Print(records_.AddressAssigned(options_.newAddress)))
                End(0);
        });
}

void CommandRun::Scan()
{
    std::chrono::milliseconds timeout = options_.timeout;
    if (!options_.timeoutGiven) {
        // As the window's scan: the request and the longest reply the scan asks for.
        const CommandRow& data = RowOf(Command::DataPoll);
        const CommandRow& checksum = RowOf(Command::Checksum);
        timeout = ScanReplyTimeout(options_.line, kLeastTurnaroundMargin,
                                   RequestFrameLength(data.request),
                                   std::max<std::size_t>(data.replyLength, checksum.replyLength));
    }
    scan_ = std::make_unique<BusScan>(transactions_);
    connect(scan_.get(), &BusScan::Asking, this, &CommandRun::ScanAsking);
    connect(scan_.get(), &BusScan::Found, this,
            [this](const ScanFinding& finding) { found_ = finding; });
    connect(scan_.get(), &BusScan::Finished, this, &CommandRun::ScanFinished);
    scan_->Start(options_.scanFirst, options_.scanLast, timeout);
}

void CommandRun::ScanAsking(int address, int done, int total, std::chrono::milliseconds left)
{
    PrintFound();
    ShowProgress(QStringLiteral("поиск: адрес %1, %2 из %3, осталось до %4 с")
                     .arg(address)
                     .arg(done + 1)
                     .arg(total)
                     .arg((left.count() + 999) / 1000));
}

void CommandRun::ScanFinished(ScanEnd end, const QString& failure)
{
    const QString stopped = QStringLiteral("прервано сигналом %1").arg(SignalName(stopSignal_));
    switch (end) {
    case ScanEnd::PortFailed:
        PrintFound(ScanCutShort{FailureName(ExchangeFailure::Kind::PortFailed), failure});
        break;
    case ScanEnd::Stopped:
        PrintFound(ScanCutShort{QStringLiteral("interrupted"), stopped});
        break;
    case ScanEnd::Completed:
        PrintFound();
        break;
    }
    ShowProgress({});
    if (ended_)
        return;
    switch (end) {
    case ScanEnd::PortFailed:
        Complain(failure);
        End(3);
        return;
    case ScanEnd::Stopped:
        Complain(stopped);
        End(128 + stopSignal_);
        return;
    case ScanEnd::Completed:
        break;
    }
    if (detectorsFound_ == 0) {
        Complain(QStringLiteral("датчики по адресам %1..%2 не ответили")
                     .arg(options_.scanFirst)
                     .arg(options_.scanLast));
        End(1);
        return;
    }
    End(0);
}

// The finding of the address asked last, once the scan has moved on or ended (cut short: before
// it had asked all of it).
void CommandRun::PrintFound(const std::optional<ScanCutShort>& cutShort)
{
    if (!found_ || ended_)
        return;
    const ScanFinding finding = *std::exchange(found_, std::nullopt);
    ShowProgress({});
    ++detectorsFound_;
    if (!Print(records_.ScanFound(finding, cutShort)))
        scan_->Stop();
}

// One line on stderr, rewritten in place, when stderr is a terminal; an empty text clears it.
void CommandRun::ShowProgress(const QString& text)
{
    if (!isatty(STDERR_FILENO) || (text.isEmpty() && !progressShown_))
        return;
    const QByteArray line = "\r\033[K" + text.toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
    progressShown_ = !text.isEmpty();
}

void CommandRun::Poll()
{
    pollStart_ = std::chrono::steady_clock::now();
    polledConcentration_.reset();
    ++polls_;
    const std::int32_t address = options_.address;
    Ask(Command::DataPoll, address, nullptr, [this, address](const DecodedReply& data) {
        pollTime_ = QDateTime::currentDateTime();
        polledConcentration_ = Number(std::get<ConcentrationReading>(data).concentration);
        if (!polledConcentration_)
            return;
        Ask(Command::Status, address, nullptr, [this, address](const DecodedReply& status) {
            if (!Print(records_.Reading(address, *polledConcentration_,
                                        std::get<StatusReading>(status), pollTime_)))
                return;
            PollDone();
        });
    });
}

void CommandRun::PollFailed(const ExchangeFailure& failure)
{
    ++failedPolls_;
    // A concentration read keeps the time it was read.
    const QDateTime time = polledConcentration_ ? pollTime_ : QDateTime::currentDateTime();
    if (!Print(records_.PollFailure(options_.address, time, polledConcentration_, failure)))
        return;
    PollDone();
}

void CommandRun::PollDone()
{
    if (stopSignal_ != 0 || (options_.pollCount && polls_ >= *options_.pollCount)) {
        EndPolling();
        return;
    }
    const auto next = pollStart_ + options_.pollInterval;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    nextPoll_.start(std::max(wait, std::chrono::milliseconds(0)));
}

// The polls that ended: an interrupted one is neither a reading nor a failure. A run stopped
// before any poll ended gave nothing, which success would hide from a script.
void CommandRun::EndPolling()
{
    const long long ended = polls_ - (Asking() ? 1 : 0);
    if (ended == 0 && stopSignal_ != 0) {
        Complain(QStringLiteral("прервано сигналом %1 до первого показания")
                     .arg(SignalName(stopSignal_)));
        End(128 + stopSignal_);
        return;
    }
    if (failedPolls_ > 0)
        Complain(QStringLiteral("опросов без показания: %1 из %2").arg(failedPolls_).arg(ended));
    End(failedPolls_ > 0 ? 1 : 0);
}

bool CommandRun::Print(const Record& record)
{
    if (output_.Write(record))
        return true;
    Complain(QStringLiteral("результат не записан: стандартный вывод закрыт"));
    End(1);
    return false;
}

void CommandRun::End(int exitStatus)
{
    if (ended_)
        return;
    ended_ = true;
    if (scan_)
        scan_->Stop();
    transactions_.Cancel();
    nextPoll_.stop();
    lateReplyWait_.stop();
    if (lateReplyUntil_ && stopSignal_ == 0 && session_.Port().PortOpen()) {
        const std::chrono::milliseconds wait = Until(*lateReplyUntil_);
        if (wait.count() > 0) {
            exitStatus_ = exitStatus;
            closeWait_.start(wait);
            return;
        }
    }
    CloseAndFinish(exitStatus);
}

void CommandRun::CloseAndFinish(int exitStatus)
{
    QString failure;
    if (!Call([this] { return session_.ClosePort(); }, &failure))
        Complain(QStringLiteral("порт %1: %2").arg(device_, failure));
    lease_->End();
    // From the event loop, so that a caller never sees Finished before its own call returned.
    QMetaObject::invokeMethod(
        this, [this, exitStatus] { emit Finished(exitStatus); }, Qt::QueuedConnection);
}

void CommandRun::Complain(const QString& message)
{
    ShowProgress({});
    const QByteArray line = "olvenor-cli: " + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace olvenor::cli
