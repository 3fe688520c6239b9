#pragma once

#include "core/procedure/certificate_facts.h"
#include "core/procedure/procedure_recorder.h"
#include "core/procedure/procedure_run.h"
#include "register/cylinder.h"
#include "register/detector_state.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace olvenor {

class LineSession;
class ProcedurePlotView;
class RegisterService;
class ServiceRecord;

// Сервис → "Калибровка датчика" and "Проверка срабатывания": one procedure on the detector at
// the window's address, on a lease of the line (the main window's polling waits meanwhile).
// The steps in a list, the instruction for the technician's hands, the live reading with the
// settled verdict and the plot, one button for what the step waits for ("Газ подан", a
// correction's confirmation, which is only offered on a settled reading), "Повторить шаг" and
// "Прервать"; at the end the verdict and "Сохранить протокол…". Closing the window while the
// procedure runs interrupts it, and the record says so.
class ProcedureWindow : public QWidget {
    Q_OBJECT
public:
    struct Detector {
        int address = 1;
        QString port; // "COM1 (/dev/ttyUSB0)"
        QString portName;
        QString device;
        QString site; // names and ids of the workplace
        QString line;
        QString siteId;
        QString lineId;
        std::optional<DetectorState> known; // the register's entry at the address
        std::optional<Cylinder> cylinder;   // chosen for the span gas
    };

    ProcedureWindow(ProcedureKind kind, LineSession& session, ServiceRecord& record,
                    Detector detector, QWidget* parent = nullptr);
    ~ProcedureWindow() override;

    ProcedureRun* Run() const { return run_.get(); }
    // What the action button does now, as its caption says (tests, screenshots).
    QPushButton& ActionButton() const { return *action_; }
    QPushButton& StartButton() const { return *start_; }
    QPushButton& AbortButton() const { return *abort_; }
    QPushButton& RepeatButton() const { return *repeat_; }
    QPushButton& SaveButton() const { return *save_; }
    QLineEdit& GasField() const { return *gas_; }
    QLabel& VerdictLabel() const { return *verdict_; }
    // Writes the certificate of the procedure that ended; the reason it could not, or empty.
    QString SaveCertificate(const QString& path);

signals:
    void ProcedureFinished(const olvenor::ProcedureResult& result);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Begin();
    void Act();
    void Refresh();
    void Ended(const ProcedureResult& result, const QString& failure);
    QString AskReason();

    ProcedureKind kind_;
    LineSession& session_;
    ServiceRecord& record_;
    Detector detector_;
    std::unique_ptr<ProcedureRun> run_;
    std::unique_ptr<ProcedureRecorder> recorder_;
    QTimer repaint_; // the readings come faster than anyone reads them
    QLabel* title_ = nullptr;
    QLineEdit* gas_ = nullptr;
    QLineEdit* temperature_ = nullptr;
    QLineEdit* humidity_ = nullptr;
    QLineEdit* pressure_ = nullptr;
    QListWidget* steps_ = nullptr;
    QLabel* instruction_ = nullptr;
    QLabel* reading_ = nullptr;
    QLabel* settling_ = nullptr;
    QLabel* verdict_ = nullptr;
    ProcedurePlotView* plot_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* action_ = nullptr;
    QPushButton* repeat_ = nullptr;
    QPushButton* abort_ = nullptr;
    QPushButton* save_ = nullptr;
    std::pair<Step, Phase> shownStep_{Step::Done, Phase::Finished};
    int repaints_ = 0;
    double lastValue_ = NAN;
    std::uint8_t lastStatus_ = 0;
};

} // namespace olvenor
