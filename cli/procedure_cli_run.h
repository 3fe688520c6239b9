#pragma once

#include "cli/command_line.h"
#include "cli/records.h"
#include "core/procedure/certificate_facts.h"
#include "core/procedure/procedure_recorder.h"
#include "core/procedure/procedure_run.h"
#include "record/journal.h"
#include "register/detector_register.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace olvenor {
class LineSession;
}

namespace olvenor::cli {

// calibrate and bump-test: the procedure on the session's line, its instructions on `errors`
// and the technician's answers a line each from standard input (an empty line: done or
// confirmed; "повторить": the step again; "прервать": the end), its result on `output`, its
// record in the journal and the register, its certificate with --certificate. Finished tells
// the exit status once: 0 passed, 1 failed or interrupted, 3 the port, 4 the register did not
// take the record, 128 + the signal that stopped it.
class ProcedureCliRun : public QObject {
    Q_OBJECT
public:
    ProcedureCliRun(const CliOptions& options, LineSession& session, QString portName,
                    QString device, RecordOutput& output, std::FILE* errors,
                    QObject* parent = nullptr);
    ~ProcedureCliRun() override;

    void Start();
    void Stop(int signal);

signals:
    void Finished(int exitStatus);

private:
    bool Prepare();
    void PortReady();
    void Changed();
    void Happened(const ProcedureEvent& event);
    void Ended(const ProcedureResult& result, const QString& failure);
    void InputReady();
    void Line(const QString& line);
    void Progress();
    void Say(const QString& text);
    void End(int status);
    Record ResultRecord(const ProcedureResult& result) const;

    const CliOptions& options_;
    LineSession& session_;
    QString portName_;
    QString device_;
    RecordOutput& output_;
    std::FILE* errors_;
    std::unique_ptr<DetectorRegister> reg_;
    std::unique_ptr<Journal> journal_;
    std::unique_ptr<ProcedureRun> run_;
    std::unique_ptr<ProcedureRecorder> recorder_;
    CertificateContext context_;
    EventPlace place_;
    std::unique_ptr<QSocketNotifier> input_;
    QByteArray typed_;
    QString asked_; // the instruction last printed; empty: nothing asked
    QTimer progress_;
    bool portTrouble_ = false;
    bool runStarted_ = false;
    int signal_ = 0;
    bool ended_ = false;
};

} // namespace olvenor::cli
