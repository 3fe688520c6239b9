#pragma once

#include "core/session/transactions.h"
#include "engine/commands.h"
#include "procedure/procedure.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace olvenor {

class LineLease;
class LineSession;

// A procedure carried out on a detector of the session's line: the line taken on an exchange
// lease for the whole of it (the engine's polling waits meanwhile and goes on after); the
// detector's checksum and thresholds read first; then the data request and the status request
// back to back at the line's pace, each reading handed to the Procedure with its time; the
// corrections the procedure asks for sent through the lease's own transactions, with the value
// the procedure names (the plan's zero gas, the cylinder's certified concentration), never a
// value from a window's field. The technician's actions come in as calls.
//
// Times handed to the procedure are milliseconds of one steady clock (WallMs turns them into
// the wall clock's for the record). Whatever ends it early (Abort, the port lost, the detector
// silent) ends it as interrupted; Finished is emitted once, after the lease has been given back.
class ProcedureRun : public QObject {
    Q_OBJECT
public:
    struct Setup {
        ProcedurePlan plan; // its thresholds are filled from the detector
        std::int32_t address = 1;
        // A reading's reply time-out, from the request's last byte; a correction waits 1000 ms,
        // as the window's.
        std::chrono::milliseconds replyTimeout{200};
    };

    ProcedureRun(LineSession& session, Setup setup, QObject* parent = nullptr);
    ~ProcedureRun() override; // a procedure still running is interrupted, without a report

    // Asks for the line; the detector is identified and the procedure started once it is held.
    void Start();

    // The technician's actions (see Procedure): false or a refusal when not taken.
    bool HandsDone();
    QString Confirm();
    bool OverrideExpiry(const QString& reason);
    bool Repeat(Step step);
    // Ends it at once as interrupted; cause is the record's reason.
    void Abort(const QString& cause);

    // Null until the detector has been identified.
    const Procedure* Current() const { return procedure_.get(); }
    const Setup& Plan() const { return setup_; }
    bool Running() const { return procedure_ && !procedure_->Finished(); }
    bool Ended() const { return ended_; }
    QString Checksum() const { return checksum_; }
    // Milliseconds of the procedure's clock now, and as the wall clock's (since the epoch).
    std::int64_t NowMs() const;
    std::int64_t WallMs(std::int64_t procedureMs) const;
    // Readings taken per second so far (the fast readings' pace).
    double ReadingsPerSecond() const;
    std::uint64_t ReadingsTaken() const { return readings_; }

signals:
    // The checksum and thresholds are read; the procedure has begun.
    void Started();
    void ReadingTaken(qint64 procedureMs, double value, quint8 statusByte);
    // Something the record keeps, in order.
    void Happened(const olvenor::ProcedureEvent& event);
    // The step, its phase or the settling verdict may have changed.
    void Changed();
    // The end, with why when it ended before the procedure could start (no port, no reply).
    void Finished(const olvenor::ProcedureResult& result, const QString& failure);

private:
    void Granted();
    void Identify();
    void Ask(Command command, const BcdValue* value, std::chrono::milliseconds timeout);
    void Answered(const TransactionResult& result);
    void AfterReading();
    void Next();
    void PortLost(const QString& message);
    void Drain();
    void End(const QString& failure = {});

    LineSession& session_;
    Setup setup_;
    std::unique_ptr<LineLease> lease_;
    std::unique_ptr<Procedure> procedure_;
    QElapsedTimer clock_;
    std::int64_t wallAtStart_ = 0;
    QTimer gap_;   // the silence before the next request
    QTimer watch_; // the procedure's limits while no reading comes
    std::chrono::milliseconds silence_{2};
    Command asking_ = Command::Checksum;
    std::int64_t askedAtMs_ = 0;
    std::int64_t dataAtMs_ = 0;
    double value_ = 0;
    bool lateReplyPossible_ = false;
    bool ended_ = false;
    QString checksum_;
    std::uint64_t readings_ = 0;
    std::int64_t firstReadingMs_ = -1;
    std::int64_t lastReadingMs_ = -1;
};

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::ProcedureEvent)
Q_DECLARE_METATYPE(olvenor::ProcedureResult)
