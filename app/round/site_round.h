#pragma once

#include "app/register/workplace_choice.h"
#include "core/round/step_runner.h"
#include "core/round/visit_log.h"
#include "engine/exchange_report.h"
#include "register/site_visit.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace olvenor {

class CommissioningDialog;
class LineSession;
class OverviewWindow;
class ServiceRecord;
class VisitsWindow;
struct OverviewLine;

// The site round as the main window offers it, from the menu Сервис: "Обзор линии", "Профиль
// объекта…", "Ввод датчика в работу…", "Начать визит…", "Завершить визит", "Визиты объекта".
// Everything its windows send goes to the journal and the operator log (a line each) and to the
// register (the events the engine's reports would make); a visit collects what was seen of each
// detector from the overview, the check, the write and the main window's own poll, and its end
// keeps the report (PDF and CSV) in the register and in the data folder.
class SiteRound : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // A line for the journal and the operator log about the detector at the address.
        std::function<void(const QString& line, int address)> logLine;
        // Shows the detector in the main window (its address field), if that is safe now.
        std::function<void(int address)> showDetector;
        std::function<void(const QString& detectorId)> openCard;
        std::function<void(const QString& message)> failed;
        // The site and line chosen, and a way to choose them.
        std::function<WorkplaceChoice()> workplace;
        std::function<void(QWidget* parent)> chooseWorkplace;
    };

    SiteRound(LineSession& session, ServiceRecord& record, Hooks hooks, QWidget* window);
    ~SiteRound() override;

    void AddMenuEntries(QMenu& menu);

    // An address a bus scan found in this run: the line when no site and line are chosen.
    void AddScanned(int address) { scanned_.insert(address); }
    // The main window's own exchanges (what the visit sees of the detector it polls).
    void ExchangeEnded(const ExchangeReport& report);

    OverviewWindow& ShowOverview();
    OverviewWindow* Overview() const;
    // Reads the line again (after the register changed) into an open overview.
    void ReloadLine();
    CommissioningDialog& ShowCommissioning();
    void ShowProfile();
    VisitsWindow& ShowVisits();

    // The visit under way, if any.
    const std::optional<VisitEntry>& Visit() const { return visit_; }
    const VisitLog& Seen() const { return seen_; }
    // Begins a visit at the site and line chosen; false with the reason told when it cannot.
    bool StartVisit(const VisitStart& start);
    // Ends it: what was seen is kept, the report made, kept in the register and written to
    // <data>/reports/. ReportKept follows (or Failed).
    void EndVisit();
    void ChooseVisitStart(QWidget* parent);

signals:
    void VisitChanged();
    // The visit's report is in the register; paths: its PDF and CSV in the data folder (empty
    // when they could not be written there).
    void ReportKept(const olvenor::VisitReportFiles& files, const QString& pdfPath,
                    const QString& csvPath);

private:
    void Exchanged(const StepAnswer& answer);
    void LoadLine(OverviewWindow& window);
    void FindOpenVisit();
    void SetActions();
    QString DataFolder() const;

    LineSession& session_;
    ServiceRecord& record_;
    Hooks hooks_;
    QWidget* window_;
    std::set<int> scanned_;
    QPointer<OverviewWindow> overview_;
    QPointer<CommissioningDialog> commissioning_;
    QPointer<VisitsWindow> visits_;
    std::optional<VisitEntry> visit_;
    VisitLog seen_;
    QAction* startVisit_ = nullptr;
    QAction* endVisit_ = nullptr;
};

} // namespace olvenor
