#pragma once

#include "app/trend/trend_window_interface.h"

#include <QPointer>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QCPGraph;
class QCPItemStraightLine;
class QCPItemText;
class QCPItemTracer;
class QCPLayer;
class QCustomPlot;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace olvenor {

class DetectorReadings;
class ReadingCsvExport;
class ReadingRecord;
class SettledReadingLabel;
class StatusBand;

// Сервис → Тренд концентрации: every reading of the run against local time, the thresholds as
// dashed lines, the status as a band along the bottom, lost readings as gaps; zoom and pan with
// the mouse, a follow mode over the last 1, 5, 15 or 60 minutes or the whole run; the reading
// under the cursor; the plot as PNG and the readings as CSV; the settled-reading verdict with its
// rule's window and tolerances.
//
// It draws one detector's record at a time: the detector requests go to, or another the operator
// chooses, named in the title and the "Датчик" list; each with its own thresholds and verdict.
// While shown it holds the plot's copy of the readings
// (keys in seconds, as the plotting library wants them), appending only the new ones; hidden, it
// lets that copy go and takes it again from the record when shown: closing the window loses
// nothing. It keeps no settings of its own: the follow span chosen is announced for whoever
// keeps it.
class TrendWindow : public TrendWindowInterface {
    Q_OBJECT
public:
    // The follow spans offered, in minutes; 0 is the whole run.
    static constexpr std::array<int, 5> kFollowSpans{1, 5, 15, 60, 0};

    TrendWindow(DetectorReadings& readings, QWidget* parent = nullptr);
    ~TrendWindow() override;

    int FollowSpanMinutes() const override;
    // One of kFollowSpans; anything else is ignored.
    void SetFollowSpanMinutes(int minutes) override;
    bool Following() const;
    void SetFollowing(bool on);

    QCustomPlot& Plot() { return *plot_; }

    // Writes the plot as shown; false (and nothing claimed) if the file could not be written.
    bool SavePng(const QString& path);
    // Starts writing the readings of the run as CSV; csvExported tells the outcome.
    void ExportCsv(const QString& path);

signals:
    // Empty when written, else what went wrong.
    void csvExported(const QString& error);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void WatchRecord();
    void TitleDetector();
    void ShowDetector(int index);
    void BuildControls();
    void BuildPlot();
    void TakeNewReadings();
    void ReleaseReadings();
    // Everything drawn again once the events of the moment are handled.
    void Redraw();
    // The readings' layer alone drawn again, the axes staying; repainted from the reading before
    // `fromReading` on, or all of it when none is given.
    void RedrawReadings(std::optional<std::size_t> fromReading);
    void ApplyFollow();
    void FollowNewReadings(std::size_t from);
    void FitValuesInView(bool roomBelow, bool roomAbove);
    void FitValueAxis(double lower, double upper);
    void ShowThresholds();
    void UpdateTimeFormat();
    void ShowReadingAt(double x);
    void ApplyRule();
    void AskPng();
    void AskCsv();
    void CsvFinished(const QString& error);
    void Warn(const QString& text);

    DetectorReadings& readings_;
    ReadingRecord* record_; // the one drawn

    QComboBox* detector_ = nullptr;
    QCheckBox* follow_ = nullptr;
    QComboBox* span_ = nullptr;
    QPushButton* savePng_ = nullptr;
    QPushButton* saveCsv_ = nullptr;
    QCustomPlot* plot_ = nullptr;
    QCPGraph* graph_ = nullptr;
    StatusBand* band_ = nullptr;
    QCPLayer* readingsLayer_ = nullptr;
    // A redraw of the readings' layer queued, and the time from which it repaints (none: all).
    bool readingsQueued_ = false;
    std::optional<double> readingsDirtyFrom_;
    std::array<QCPItemStraightLine*, 2> thresholdLines_{};
    std::array<QCPItemText*, 2> thresholdTexts_{};
    QCPItemTracer* cursorMark_ = nullptr;
    QLabel* cursorText_ = nullptr;
    SettledReadingLabel* verdict_ = nullptr;
    QSpinBox* ruleWindow_ = nullptr;
    QDoubleSpinBox* ruleRelative_ = nullptr;
    QDoubleSpinBox* ruleAbsolute_ = nullptr;
    QLabel* exportState_ = nullptr;
    QPointer<ReadingCsvExport> export_;

    // Readings of the record already in the plot's copy, and the extremes of their values.
    std::size_t taken_ = 0;
    double lowest_ = 0;
    double highest_ = 0;
    bool anyValue_ = false;
    // The extremes the value axis was last fitted to while following.
    double fittedLowest_ = 0;
    double fittedHighest_ = 0;
    bool fitted_ = false;
    // Set while the window itself moves the axes, so that only the operator's zoom or pan ends
    // following.
    bool moving_ = false;
};

} // namespace olvenor
