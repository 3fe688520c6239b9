#pragma once

#include "core/round/line_overview.h"
#include "core/round/profile_check.h"
#include "core/round/threshold_write.h"
#include "register/site_profile.h"

#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;

namespace olvenor {

class LineLease;
class LineSession;
class OverviewModel;
class OverviewSortModel;
class YieldingRound;

// The line the overview shows: its detectors (the register's line, or the addresses a scan
// found), what it is called, and the site's profile they are checked against.
struct OverviewLine {
    QString title;
    std::vector<OverviewDetector> detectors;
    SiteProfile profile;
};

// Сервис → "Обзор линии": every detector of the line polled in turn (data and status) on a lease
// of the line, in a table that shows each one's reading, status and flags as they come; alarms
// on top, red, and named in a banner. "Проверить все" reads every detector's thresholds and
// checksum against the site's profile; "Записать пороги" writes the profile's thresholds to the
// detectors chosen in the table, after the technician confirms; "Остановить" ends either between
// detectors. The round gives the line up to whoever asks for it and goes on after them; closing
// the window ends it, and the main window's poll goes on.
class OverviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit OverviewWindow(LineSession& session, QWidget* parent = nullptr);
    ~OverviewWindow() override;

    // The line to show and poll; the round starts again with its addresses.
    void SetLine(const OverviewLine& line);
    const OverviewLine& Line() const { return line_; }

    LineOverview& Overview() { return overview_; }
    OverviewModel& Model() { return *model_; }
    QTableView& Table() { return *table_; }
    QTableWidget& Results() { return *results_; }
    QLabel& Banner() { return *banner_; }
    QLabel& State() { return *state_; }
    YieldingRound* Round() { return round_.get(); }
    bool Working() const { return workLease_ != nullptr; }

    // The addresses of the rows chosen in the table, in the table's order.
    std::vector<int> ChosenAddresses() const;
    void ChooseAddresses(const std::vector<int>& addresses);

    void CheckAll();        // "Проверить все"
    void WriteThresholds(); // "Записать пороги": asks first
    void StopWork();        // "Остановить"
    void ShowChosenInMainWindow();
    void OpenChosenCard();

signals:
    void ShowDetector(int address);
    void OpenCard(const QString& detectorId);
    // Every request the check and the write sent, as it ended (the journal's and the register's
    // input).
    void Exchanged(const olvenor::StepAnswer& answer);
    // A detector checked: its deviations from the profile and what could not be read.
    void Checked(const olvenor::DetectorCheck& check, const QStringList& deviations);
    void Written(const olvenor::ThresholdWriteResult& result);
    void WorkFinished(olvenor::RunEnd end);
    // A line for the journal and the operator log about the detector at the address.
    void LogLine(const QString& line, int address);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Work { Check, Write };
    void StartWork(Work work, std::vector<ThresholdTarget> targets = {});
    void WorkGranted();
    void WorkEnded(RunEnd end, const QString& failure);
    void ShowChecked(const DetectorCheck& check);
    void ShowWritten(const ThresholdWriteResult& result);
    void AddResult(int address, const QString& text, bool good);
    void ShowBanner();
    void ShowState();
    void SetButtons();
    QString TagOf(int address) const;
    std::chrono::milliseconds ReadTimeout() const;

    LineSession& session_;
    OverviewLine line_;
    LineOverview overview_;
    OverviewModel* model_ = nullptr;
    OverviewSortModel* sorted_ = nullptr;
    std::unique_ptr<YieldingRound> round_;
    std::chrono::steady_clock::time_point roundStart_;
    std::chrono::milliseconds lastRound_{0};

    Work work_ = Work::Check;
    std::vector<ThresholdTarget> targets_;
    std::unique_ptr<LineLease> workLease_;
    std::unique_ptr<ProfileCheck> check_;
    std::unique_ptr<ThresholdWrite> write_;
    bool closeAfterWork_ = false;

    QLabel* title_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* banner_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* showButton_ = nullptr;
    QPushButton* cardButton_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    QPushButton* writeButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QLabel* progress_ = nullptr;
    QTableWidget* results_ = nullptr;
};

} // namespace olvenor
