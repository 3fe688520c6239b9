#pragma once

#include "core/procedure/procedure_run.h"
#include "record/procedure_plot.h"
#include "register/cylinder.h"
#include "register/procedure_events.h"
#include "register/register_event.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace olvenor {

class DetectorRegister;

// What a procedure leaves behind, as it goes: each step, each value taken, each command sent
// and its answer in the journal (through `journal`, one line each), and in the detector's
// history in the register: the start first (with the certificate's number), then the steps and
// the corrections, then the end. A start that never gets its end is taken as interrupted at the
// next start of a program (InterruptUnfinished). A register that does not take an event is
// told in Faults; the journal still has the line.
class ProcedureRecorder : public QObject {
    Q_OBJECT
public:
    struct Where {
        EventPlace place; // site, line, detector (when known), address, port, device
        EventAuthor author;
        std::optional<Cylinder> cylinder;
    };
    using JournalLine = std::function<void(const QString& text)>;
    // Writes an event to the register: the fault's text, or nothing when it is in (or queued,
    // for a register on a thread of its own, which tells its faults itself).
    using EventSink = std::function<std::optional<QString>(const RegisterEvent& event)>;

    // A null sink: the journal alone.
    ProcedureRecorder(ProcedureRun& run, EventSink sink, Where where, JournalLine journal,
                      QObject* parent = nullptr);
    // The sink of a register used on this thread.
    static EventSink SinkOf(DetectorRegister& reg);

    // The procedure's id and certificate number (set once the run has Started).
    const ProcedureStart& Start() const { return start_; }
    bool Recorded() const { return started_; }
    // The id of the end's event: the record's id.
    const QString& EndEvent() const { return endEvent_; }
    const QStringList& Faults() const { return faults_; }
    const QString& Title() const { return title_; }
    // The moments the procedure's plot marks: the gas applied and removed, corrections taken.
    const std::vector<PlotMark>& Marks() const { return marks_; }

private:
    void Started();
    void Happened(const ProcedureEvent& event);
    void Finished(const ProcedureResult& result, const QString& failure);
    QString Write(EventKind kind, QJsonObject data);
    void Journal(const QString& text);

    ProcedureRun& run_;
    EventSink sink_;
    Where where_;
    JournalLine journal_;
    ProcedureStart start_;
    QString title_;
    bool started_ = false;
    QString endEvent_;
    QStringList faults_;
    std::vector<PlotMark> marks_;
};

} // namespace olvenor
