/*
 * Runs a calibration or a function test of one detector from the terminal, with the operator's
 * typed lines as answers. Start calls Prepare, which opens the register and builds the plan, the
 * run and its recorder; then it opens the port, and PortReady starts the run. After that run_'s
 * signals lead: Changed shows each new instruction, Line turns answers into calls on run_, and
 * Ended writes the result and the certificate. The ways out meet in End, which acts once. asked_
 * holds the instruction now waiting for an answer, and portTrouble_ and signal_ shape the exit
 * status.
 */
#include "cli/procedure_cli_run.h"

#include "cli/register_run.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"
#include "core/settings/program_settings.h"
#include "record/data_folder.h"
#include "register/procedure_events.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLocale>
#include <QSettings>

#include <cmath>
#include <unistd.h>

namespace olvenor::cli {

namespace {

// Also the status when the procedure passed but its result or certificate could not be written.
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;
constexpr std::chrono::seconds kProgressPeriod{5};

QString Shown(double value, int decimals = 2)
{
    return QLocale().toString(value, 'f', decimals);
}

QString Optional(const std::optional<double>& value, const QString& unit, int decimals = 2)
{
    // A value that is absent shows as a dash without its unit, so it cannot be read as zero.
    return value ? Shown(*value, decimals) + unit : QStringLiteral("—");
}

} // namespace

ProcedureCliRun::ProcedureCliRun(const CliOptions& options, LineSession& session, QString portName,
                                 QString device, RecordOutput& output, std::FILE* errors,
                                 QObject* parent)
    : QObject(parent), options_(options), session_(session), portName_(std::move(portName)),
      device_(std::move(device)), output_(output), errors_(errors)
{
    progress_.setInterval(kProgressPeriod);
    connect(&progress_, &QTimer::timeout, this, &ProcedureCliRun::Progress);
    // The session's engine never runs here: what fails is the port.
    connect(&session_, &LineSession::Failed, this, [this](const QString& message) {
        // Kept for Ended, which gives kExitPort when the run could not begin or was interrupted
        // after port trouble. The message itself is said here only while no procedure is current.
        portTrouble_ = true;
        if (!run_ || !run_->Current())
            Say(QStringLiteral("порт %1: %2").arg(device_, message));
    });
    connect(&session_, &LineSession::PortStateChanged, this, [this](PortState state) {
        if (state == PortState::Open)
            PortReady();
    });
}

ProcedureCliRun::~ProcedureCliRun() = default;

void ProcedureCliRun::Say(const QString& text)
{
    const QByteArray bytes = (QStringLiteral("olvenor-cli: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), errors_);
    // Flushed at once, so the operator sees a prompt before the program waits for the answer, even
    // when errors_ is buffered.
    std::fflush(errors_);
}

// Settles what can be settled before the port is opened. Each return of false comes after End has
// been given the exit status, so Start has nothing left to do but return.
bool ProcedureCliRun::Prepare()
{
    reg_ = OpenCliRegister(options_, false, errors_);
    // A register open only for reading will not do, because the recorder made below writes into
    // it.
    if (!reg_ || !reg_->Writable()) {
        if (reg_)
            Say(QStringLiteral("реестр только для чтения: ") + reg_->ReadOnlyReason());
        End(kExitRegister);
        return false;
    }
    const EventAuthor author = CliAuthor(options_);
    const QDateTime now = QDateTime::currentDateTime();
    // Done before this run's own procedure exists, so only those left over from earlier runs can
    // be marked as interrupted.
    for (const ProcedureEntry& entry : InterruptUnfinished(*reg_, author, now).entries)
        Say(QStringLiteral("%1 № %2 (адрес %3, начата %4) не была завершена: записана как "
                           "«прервано», последний шаг %5")
                .arg(ProcedureTitle(entry.kind), entry.certificate,
                     entry.address ? QString::number(*entry.address) : QStringLiteral("?"),
                     entry.started.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                     entry.lastStep));

    place_.port = portName_;
    place_.device = device_;
    place_.address = options_.address;
    if (!options_.site.isEmpty()) {
        const DetectorRegister::Named site = reg_->NameSite(options_.site, author, now);
        // A fault in naming the site is carried over as the line's result. NameLine is then not
        // called with the id of a failed site, and the one check below serves both steps.
        const DetectorRegister::Named line =
            site.fault ? site : reg_->NameLine(site.id, options_.siteLine, author, now);
        if (line.fault) {
            Say(FaultText(*line.fault));
            End(kExitRegister);
            return false;
        }
        place_.site = site.id;
        place_.line = line.id;
        context_.site = options_.site;
        context_.line = options_.siteLine;
        const std::vector<DetectorState> here = reg_->DetectorsAt(line.id, options_.address);
        // With no detector registered at this line and address, the detector stays unset here;
        // Ended looks for it again before it makes the certificate.
        if (!here.empty()) {
            context_.detector = here.front();
            place_.detector = here.front().id;
        }
    }

    ProcedureRun::Setup setup;
    setup.address = options_.address;
    setup.plan.kind = options_.command == CliCommand::Calibrate ? ProcedureKind::Calibration
                                                                : ProcedureKind::FunctionTest;
    setup.plan.zeroGas = options_.zeroGas;
    setup.plan.decimalSeparator = QLocale().decimalPoint().toStdString();
    if (!options_.cylinder.isEmpty()) {
        // The option may give either the register's id of the cylinder or its number.
        for (const Cylinder& cylinder : reg_->Cylinders())
            if (cylinder.id == options_.cylinder || cylinder.number == options_.cylinder)
                context_.cylinder = cylinder;
        if (!context_.cylinder) {
            Say(QStringLiteral("баллон «%1» не найден в реестре (или выведен)")
                    .arg(options_.cylinder));
            End(kExitUsage);
            return false;
        }
        setup.plan.spanGas = context_.cylinder->concentration;
        // An expired cylinder does not end the run here. The plan carries the fact, and in the
        // Blocked phase Line passes the operator's reason to OverrideExpiry.
        setup.plan.cylinderExpired = context_.cylinder->ExpiredOn(QDate::currentDate());
    } else {
        // Read without a check: with no cylinder named, the options must already hold a gas value.
        setup.plan.spanGas = *options_.gas;
    }
    {
        QSettings settings(ProgramSettingsPath(), QSettings::IniFormat);
        QString fault;
        setup.plan.rule = ReadDecisionRule(&settings, &fault);
        // A fault in the settings is told but does not stop the run, which goes on with the rule
        // that was returned.
        if (!fault.isEmpty())
            Say(fault);
        context_.issuer = ReadIssuer(&settings);
    }
    // Checked only now that the gas, the expiry and the decision rule are all in the plan, and
    // before the run is made from it.
    if (const std::string fault = PlanFault(setup.plan); !fault.empty()) {
        Say(QString::fromStdString(fault));
        End(kExitUsage);
        return false;
    }
    context_.port = QStringLiteral("%1 (%2)").arg(portName_, device_);
    context_.technician = author.technician;
    context_.temperature = options_.temperature;
    context_.humidity = options_.humidity;
    context_.pressure = options_.pressure;

    journal_ = std::make_unique<Journal>(DataFolder(options_.dataDir));
    run_ = std::make_unique<ProcedureRun>(session_, setup);
    ProcedureRecorder::Where where{place_, author, context_.cylinder};
    // The recorder is given the run and a sink made from the register, and its callback writes to
    // journal_. All three are therefore made first and must stay in place while the recorder can
    // use them.
    recorder_ = std::make_unique<ProcedureRecorder>(
        *run_, ProcedureRecorder::SinkOf(*reg_), where, [this](const QString& text) {
            journal_->Write(portName_, device_, QString::number(options_.address), text);
        });
    // Connected once recorder_ exists, because Ended and the Started handler take the title and
    // the certificate number from it.
    connect(run_.get(), &ProcedureRun::Happened, this, &ProcedureCliRun::Happened);
    connect(run_.get(), &ProcedureRun::Changed, this, &ProcedureCliRun::Changed);
    connect(run_.get(), &ProcedureRun::Finished, this, &ProcedureCliRun::Ended);
    connect(run_.get(), &ProcedureRun::Started, this, [this] {
        Say(QStringLiteral("%1 датчика %2, протокол № %3; контрольная сумма ПО %4")
                .arg(recorder_->Title())
                .arg(options_.address)
                .arg(recorder_->Start().certificate, run_->Checksum()));
        progress_.start();
    });
    return true;
}

void ProcedureCliRun::Start()
{
    if (!Prepare())
        return;
    // Input is watched only after Prepare has succeeded, so run_ exists when the first line
    // arrives. The notifier works on the event loop, and waiting for the operator does not hold up
    // the line.
    input_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(input_.get(), &QSocketNotifier::activated, this, &ProcedureCliRun::InputReady);
    QString failure;
    const auto capture = connect(&session_, &LineSession::Failed, this,
                                 [&failure](const QString& message) { failure = message; });
    // If the settings are refused, the port is not opened at all; either failure ends with the
    // port's status.
    const bool opened = session_.ChangePortSettings([this](ComPort& port) {
        port.ApplyChoices(options_.line);
    }) && session_.OpenPort();
    disconnect(capture);
    if (!opened) {
        End(kExitPort);
        return;
    }
    if (session_.Port().PortOpen())
        PortReady();
}

void ProcedureCliRun::PortReady()
{
    // One opening can lead here twice, from Start and from PortStateChanged; runStarted_ lets the
    // first through. It is not reset, so a port that opens again later does not start a second
    // procedure.
    if (ended_ || !run_ || runStarted_)
        return;
    runStarted_ = true;
    run_->Start();
}

void ProcedureCliRun::Happened(const ProcedureEvent& event)
{
    Say(QStringLiteral("  ") + QString::fromStdString(event.text));
}

void ProcedureCliRun::Changed()
{
    const Procedure* procedure = run_ ? run_->Current() : nullptr;
    // Nothing is waited for without a procedure or after its end. The empty asked_ makes Line
    // report typed lines as skipped.
    if (!procedure || procedure->Finished()) {
        asked_.clear();
        return;
    }
    const QString instruction = QString::fromStdString(procedure->Instruction());
    // The signal may come again while the instruction is the same, and then nothing is printed.
    // Line clears asked_ when it wants the instruction shown once more.
    if (instruction == asked_)
        return;
    // Stored even when empty, so that the same instruction is shown again if it returns after a
    // pause without one.
    asked_ = instruction;
    if (instruction.isEmpty())
        return;
    QString how;
    // These hints must agree with what Line accepts in each phase.
    switch (procedure->CurrentPhase()) {
    case Phase::Blocked:
        how = QStringLiteral("введите причину; «прервать» — конец");
        break;
    case Phase::Confirm:
        how = QStringLiteral("Enter — отправить; «повторить», «прервать»");
        break;
    default:
        how = QStringLiteral("Enter — готово; «повторить», «прервать»");
        break;
    }
    Say(QStringLiteral(">>> %1 [%2]").arg(instruction, how));
}

void ProcedureCliRun::InputReady()
{
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        // At the end of input the descriptor stays readable, and an enabled notifier would fire
        // without end. The run is aborted because no further answer can come.
        input_->setEnabled(false);
        if (run_ && !run_->Ended())
            run_->Abort(QStringLiteral("ввод оператора закрыт"));
        return;
    }
    typed_.append(buffer, got);
    if (typed_.size() > 64 * 1024)
        typed_.clear(); // no line is that long; what came is no answer
    qsizetype end;
    // Lines are cut as bytes and decoded only when whole, so a Cyrillic letter split between two
    // reads comes out right. An unfinished line stays in typed_ for the next read. Trimming also
    // drops a carriage return, so "\r\n" counts as a bare Enter.
    while ((end = typed_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(typed_.left(end)).trimmed();
        typed_.remove(0, end + 1);
        Line(line);
    }
}

void ProcedureCliRun::Line(const QString& line)
{
    if (!run_ || ended_)
        return;
    const Procedure* procedure = run_->Current();
    // Tested before everything that depends on the phase, so the operator can stop at any moment.
    // In the Blocked phase it also keeps this word from being taken as the reason for using an
    // expired cylinder.
    if (line == QStringLiteral("прервать") || line == QLatin1String("q")) {
        run_->Abort(QStringLiteral("прервано оператором"));
        return;
    }
    if (!procedure || procedure->Finished() || asked_.isEmpty()) {
        Say(QStringLiteral("строка «%1» пропущена: сейчас ничего не ожидается").arg(line));
        return;
    }
    if (line == QStringLiteral("повторить")) {
        if (!run_->Repeat(procedure->CurrentStep()))
            Say(QStringLiteral("этот шаг сейчас повторить нельзя"));
        // Cleared so that Changed prints the instruction again even if its words are the same,
        // whether or not the repeat was accepted.
        asked_.clear();
        Changed();
        return;
    }
    switch (procedure->CurrentPhase()) {
    case Phase::Blocked:
        // After a refusal asked_ stays as it is, so the next line is taken as another try.
        if (!run_->OverrideExpiry(line))
            Say(QStringLiteral("нужна причина, по которой используется баллон с истёкшим "
                               "сроком"));
        break;
    case Phase::Hands:
        // Any line that is not one of the commands above counts as done, not just a bare Enter.
        run_->HandsDone();
        break;
    case Phase::Confirm:
        // Stricter than the Hands phase, because this answer sends something: a stray word must
        // not pass for consent.
        if (!line.isEmpty() && line != QStringLiteral("да")) {
            Say(QStringLiteral("строка «%1» не подтверждение: Enter или «да»").arg(line));
            break;
        }
        // An empty string means accepted; otherwise it holds the reason, and the instruction is
        // shown again after it.
        if (const QString refusal = run_->Confirm(); !refusal.isEmpty()) {
            Say(refusal);
            asked_.clear();
            Changed();
        }
        break;
    default:
        Say(QStringLiteral("строка «%1» пропущена: сейчас ничего не ожидается").arg(line));
        break;
    }
}

void ProcedureCliRun::Progress()
{
    const Procedure* procedure = run_ ? run_->Current() : nullptr;
    // The trace must hold at least one value before back() is called on it.
    if (!procedure || procedure->Finished() || procedure->Trace().empty())
        return;
    const TimedValue& last = procedure->Trace().back();
    const SettlingVerdict verdict = procedure->SettlingNow(run_->NowMs());
    Say(QStringLiteral("  показание %1 %НКПР; %2; %3 опросов/с")
            .arg(std::isfinite(last.value) ? Shown(last.value) : QStringLiteral("нет"),
                 QString::fromStdString(
                     SettlingText(verdict, QLocale().decimalPoint().toStdString())),
                 Shown(run_->ReadingsPerSecond(), 1)));
}

// Fills both the text and the fields, whichever format is printed. Only a calibration has values
// before and after; a function test has a single reading with the gas.
Record ProcedureCliRun::ResultRecord(const ProcedureResult& result) const
{
    Record record;
    const QString title = recorder_->Title();
    record.text = QStringLiteral("%1 датчика %2: %3")
                      .arg(title)
                      .arg(options_.address)
                      .arg(QString::fromStdString(VerdictText(result)));
    if (result.kind == ProcedureKind::Calibration)
        record.text += QStringLiteral("\n  ноль: до %1, после %2")
                           .arg(Optional(result.asFoundZero, QStringLiteral(" %НКПР")),
                                Optional(result.asLeftZero, QStringLiteral(" %НКПР")));
    record.text += QStringLiteral("\n  газ %1 %НКПР: %2 %3")
                       .arg(Shown(run_->Plan().plan.spanGas))
                       .arg(result.kind == ProcedureKind::Calibration ? QStringLiteral("до")
                                                                      : QStringLiteral("показание"),
                            Optional(result.asFoundSpan, QStringLiteral(" %НКПР")));
    if (result.kind == ProcedureKind::Calibration)
        record.text +=
            QStringLiteral(", после %1").arg(Optional(result.asLeftSpan, QStringLiteral(" %НКПР")));
    record.text += QStringLiteral("\n  t50 %1, t90 %2, восстановление %3")
                       .arg(Optional(result.t50, QStringLiteral(" с"), 1),
                            Optional(result.t90, QStringLiteral(" с"), 1),
                            Optional(result.recoverySeconds, QStringLiteral(" с"), 1));
    for (std::size_t i = 0; i < result.alarms.size(); ++i) {
        // An alarm that tripped is told with its time and reading even if it was not due. One that
        // did not trip counts as failed only when it was due. The numbering shown starts at 1.
        const AlarmSeen& alarm = result.alarms[i];
        record.text +=
            QStringLiteral("\n  ПОРОГ %1 (%2): %3")
                .arg(i + 1)
                .arg(Optional(alarm.threshold, QStringLiteral(" %НКПР")),
                     alarm.trippedAfter ? QStringLiteral("сработал через %1 с при %2 %НКПР")
                                              .arg(Shown(*alarm.trippedAfter, 1),
                                                   Shown(alarm.trippedReading.value_or(NAN)))
                                        : (alarm.due ? QStringLiteral("не сработал")
                                                     : QStringLiteral("не ожидался")));
    }
    record.text += QStringLiteral("\n  протокол № %1, запись %2")
                       .arg(recorder_->Start().certificate, recorder_->EndEvent().isEmpty()
                                                                ? QStringLiteral("не сделана")
                                                                : recorder_->EndEvent());

    QJsonObject fields = ResultFields(result);
    fields.insert(QStringLiteral("address"), options_.address);
    fields.insert(QStringLiteral("procedure"), ProcedureKindName(result.kind));
    fields.insert(QStringLiteral("outcome"), OutcomeName(result.outcome));
    fields.insert(QStringLiteral("verdict"), QString::fromStdString(VerdictText(result)));
    fields.insert(QStringLiteral("last_step"), StepName(result.lastStep));
    fields.insert(QStringLiteral("gas"), run_->Plan().plan.spanGas);
    fields.insert(QStringLiteral("checksum"), run_->Checksum());
    fields.insert(QStringLiteral("certificate"), recorder_->Start().certificate);
    fields.insert(QStringLiteral("record_id"), recorder_->EndEvent());
    fields.insert(QStringLiteral("readings_per_second"), run_->ReadingsPerSecond());
    // QJsonObject keeps its keys sorted, so the fields follow the order of their names and not of
    // the inserts above: "address" comes before "certificate".
    for (auto it = fields.begin(); it != fields.end(); ++it)
        record.fields.append({it.key(), it.value()});
    return record;
}

void ProcedureCliRun::Ended(const ProcedureResult& result, const QString& failure)
{
    progress_.stop();
    asked_.clear();
    if (input_)
        input_->setEnabled(false);
    // Without a procedure there is no result to print and no certificate to write, only the reason
    // it did not begin.
    if (!run_->Current()) {
        Say(QStringLiteral("%1 не начата: %2").arg(recorder_->Title(), failure));
        End(portTrouble_ ? kExitPort : kExitFail);
        return;
    }
    // Starts as a failure, and only a passed procedure makes it 0. For an interrupted one a stop
    // signal outweighs port trouble; a signal does not change the status of any other outcome.
    int status = kExitFail;
    if (result.outcome == Outcome::Passed)
        status = 0;
    else if (result.outcome == Outcome::Interrupted && portTrouble_)
        status = kExitPort;
    if (signal_ != 0 && result.outcome == Outcome::Interrupted)
        status = 128 + signal_;
    // Write stands first in the condition so that the result is printed whatever the status is.
    // From here on each step may only replace 0, so the first cause of failure is the one
    // reported: a passed run that the register refused ends with kExitRegister.
    if (!output_.Write(ResultRecord(result)) && status == 0)
        status = kExitFail;
    for (const QString& fault : recorder_->Faults())
        Say(QStringLiteral("реестр не принял запись: ") + fault);
    if (!recorder_->Faults().isEmpty() && status == 0)
        status = kExitRegister;

    if (!options_.certificatePath.isEmpty()) {
        CertificateContext context = context_;
        if (reg_ && !recorder_->Start().procedure.isEmpty()) {
            const std::vector<ProcedureEntry> entries = Procedures(*reg_);
            // If Prepare found no detector, it is taken from the register's entry for this very
            // procedure, so the certificate can still name it.
            for (const ProcedureEntry& entry : entries)
                if (entry.procedure == recorder_->Start().procedure && !entry.detector.isEmpty() &&
                    !context.detector)
                    context.detector = reg_->Detector(entry.detector);
        }
        ProcedureCertificate certificate = CertificateFor(*run_, *recorder_, context);
        certificate.nextDue =
            NextDueAfter(reg_.get(), context.detector ? context.detector->id : QString(), result,
                         QDate::currentDate());
        // The certificate is laid out in the Russian locale whatever the system's own is. An empty
        // answer means it was written.
        if (const QString why = WriteProcedureCertificate(certificate, options_.certificatePath,
                                                          QLocale(QLocale::Russian));
            !why.isEmpty()) {
            Say(QStringLiteral("протокол %1 не записан: %2").arg(options_.certificatePath, why));
            if (status == 0)
                status = kExitFail;
        } else {
            Say(QStringLiteral("протокол записан: ") + options_.certificatePath);
        }
    }
    End(status);
}

void ProcedureCliRun::Stop(int signal)
{
    // Set before Abort, since Ended reads it to turn an interruption into 128 plus the signal's
    // number: signal 2 gives 130.
    signal_ = signal;
    // With a procedure current, the stop goes through Abort and this returns, leaving Ended to
    // write the result and choose the status. Otherwise End is called here, also when run_ does
    // not exist yet.
    if (run_ && !run_->Ended() && run_->Current()) {
        run_->Abort(QStringLiteral("прервано сигналом %1").arg(signal));
        return;
    }
    if (run_ && !run_->Ended())
        run_->Abort(QStringLiteral("прервано сигналом %1").arg(signal));
    End(128 + signal);
}

void ProcedureCliRun::End(int status)
{
    if (ended_)
        return;
    // Set at once, so PortReady and Line do nothing more. Closing the port and telling Finished
    // wait for the next turn of the loop, because End can be called from inside signals of run_.
    ended_ = true;
    QTimer::singleShot(0, this, [this, status] {
        session_.ClosePort();
        emit Finished(status);
    });
}

} // namespace olvenor::cli
