#pragma once

#include "app/traffic/traffic_model.h"
#include "core/port/port_settings.h"
#include "core/recording/line_traffic.h"
#include "core/recording/register_recorder.h"
#include "engine/exchange_report.h"
#include "record/journal.h"
#include "record/traffic_capture.h"
#include "register/register_service.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace olvenor {

class CalibrationWindow;
class TrafficWindow;

// What the tool keeps of a service visit beside the main window: the journal of every line the
// operator log shows, the line traffic (its files and its window), the detector register (what
// the detectors were told and said, and the calibration records' window), and the "Сервис"
// entries that open them. All of it lives under one data folder; with none, nothing is written
// to disk and only the traffic window works.
class ServiceRecord : public QObject, public ExchangeObserver {
    Q_OBJECT
public:
    // Where the tool is connected at this moment, as the journal and the records write it.
    struct Line {
        QString port;
        QString device;
        QString address; // the address field's, which a note is written with
    };
    using LineNow = std::function<Line()>;
    // Shows one failure in the window's error box.
    using ShowError = std::function<void(const QString& message)>;

    ServiceRecord(const QString& dataFolder, LineNow lineNow, ShowError showError, QWidget* window);
    ~ServiceRecord() override;

    // Writes a line of the operator log to the journal; called before the line is shown. A
    // journal that cannot be written is told once, in the error box. A line about a request
    // names the detector the request went to (the field may show another by now); a line
    // without one is the operator's own note.
    void LogLine(const QString& line, std::optional<std::uint8_t> requestAddress);

    // Writes a failure the error box shows to the journal, as an event of its own, so that the
    // record shows when the line was lost. A journal that cannot be written is told once, as for
    // LogLine.
    void LogFailure(const QString& message);
    // Writes an event of the window's own (an answer the operator gave) to the journal, with the
    // address field's address.
    void LogEvent(const QString& text);

    // The port tells this of every byte it writes and reads.
    PortTap& Tap() { return traffic_; }
    // What a listener heard of another master's exchanges, already cut and read, for the
    // traffic window and files (while listening the port tells the tap nothing).
    void Heard(const std::vector<HeardRecord>& records) { traffic_.Heard(records); }
    // The line speed and character framing, which set the silence between frames.
    void SetLineSettings(const PortSettings& settings);

    // Turns the report into the register's events (corrections, thresholds, checksums, an
    // address assigned) and hands them to the register, which writes them off this thread.
    void ExchangeEnded(const ExchangeReport& report) noexcept override;

    // The register of the data folder; null without one.
    RegisterService* Register() { return register_.get(); }
    // Where the work is done from now on: the site and line (ids; empty: "без объекта"), the
    // technician; the cylinder chosen for the span gas.
    void SetWorkplace(const QString& site, const QString& line, const QString& technician);
    void SetCylinder(const std::optional<Cylinder>& cylinder);
    const Workplace& CurrentWorkplace() const { return recorder_.CurrentWorkplace(); }
    // Who records what is done now: the technician, this machine and this program.
    EventAuthor Author() const { return recorder_.CurrentWorkplace().author; }

    // "Обмен по линии", "Протоколы калибровки", "Папка журнала".
    void AddMenuEntries(QMenu& menu);

    TrafficWindow& ShowTraffic();
    CalibrationWindow& ShowCalibrations();
    // Makes the journal folder if need be and opens it in the desktop's file manager.
    void OpenJournalFolder();

    const QString& DataFolder() const { return dataFolder_; }
    TrafficModel& Traffic() { return trafficModel_; }

private:
    void ShowJournalFault(const WriteFault& fault);

    QString dataFolder_;
    LineNow lineNow_;
    ShowError showError_;
    QWidget* window_;
    bool showingJournalFault_ = false;
    std::unique_ptr<Journal> journal_;
    std::unique_ptr<TrafficCapture> trafficFiles_;
    std::unique_ptr<RegisterService> register_;
    RegisterRecorder recorder_;
    LineTraffic traffic_;
    TrafficModel trafficModel_;
    QPointer<TrafficWindow> trafficWindow_;
    QPointer<CalibrationWindow> calibrationWindow_;
};

} // namespace olvenor
