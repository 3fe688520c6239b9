#pragma once

#include "procedure/procedure.h"

#include "app/widgets/error_box.h"
#include "core/port/port_map.h"
#include "engine/commands.h"
#include "engine/line_listener.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>
#include <set>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTimer;

namespace olvenor {

class AddressSpinEdit;
class BusScanDialog;
class CaptionLabel;
class DetectorReadings;
class Gauge;
class LineSession;
class ListenWindow;
class OperatorLog;
class ReadingFeed;
class ReadingRecord;
class SettledReadingLabel;
class TrendWindowInterface;
class ProcedureWindow;
class RegisterWindows;
class ServiceRecord;
class SiteRound;
class WindowPanel;

// The main window. Its handlers only ask the line session for commands, start the exchange,
// open the port and enable the commands; every failure the session reports is shown in the
// error box, and one that ends a handler's call ends that handler at the failing step.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // dataFolder: where the service record (journal, traffic, calibration records) is kept;
    // empty keeps nothing on disk.
    explicit MainWindow(const PortMap& portMap, const QString& dataFolder = {},
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // The line: the port, the ticks, the timers and the engine.
    LineSession& Session() { return *session_; }
    ErrorBox& Errors() { return errorBox_; }
    // The menu "Сервис", after "Com" and "Версия ПО": the windows beyond the main form open
    // from it; each adds its own entry.
    QMenu* ServiceMenu() { return serviceMenu_; }
    // The concentration records of this run, one per detector, which the trend window and the
    // status bar show; Readings is the record of the detector requests go to now.
    DetectorReadings& Detectors() { return *detectors_; }
    ReadingRecord& Readings();
    // The trend window once it has been opened, else null.
    TrendWindowInterface* Trend() const { return trendWindow_; }
    ServiceRecord& Record() { return *serviceRecord_; }
    // The detector register's windows and the status bar's label of the detector heard.
    RegisterWindows& Register() { return *registerWindows_; }
    // The site round: the line overview, the site's profile, commissioning, the visit.
    SiteRound& Round() { return *siteRound_; }

    // Handlers.
    void PortSettingsChosen(); // "Com"
    void StartUp();
    void ConnectClicked(); // "Установить связь"
    void ShutDown();
    bool CloseRequested();
    void ChecksumClicked();
    void Threshold1Clicked();
    void Threshold2Clicked();
    void ReadThresholdsClicked();
    void ReadVersionChosen(); // "Считать версию ПО"
    void AssignAddressClicked();
    void ZeroCorrectionClicked();
    void SpanCorrectionClicked();
    void BusScanChosen(); // Сервис → "Поиск датчиков"
    void TrendChosen();   // "Сервис → Тренд концентрации"
    // Сервис → "Калибровка датчика", "Проверка срабатывания": the detector at the address.
    void ProcedureChosen(ProcedureKind kind);
    ProcedureWindow* Procedure() const;
    // A detector chosen in another window (the scan, the overview) goes into the address field,
    // unless a command asked for waits to be sent: it would go to the new address instead.
    void ShowDetectorAt(int address);
    void ListenChosen(); // Сервис → "Прослушивание линии"
    // The listening window once it has been opened, else null.
    ListenWindow* Listen() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void Ask(Command command);
    void ShowFailure(const QString& message);
    // The port's name and the device behind it, as the detectors' records know the line.
    QString LineName() const;
    void DetectorChosen();
    void AskUnlessSettled(Command correction, const QString& name);
    void HeardOnLine(const std::vector<HeardRecord>& records);
    void LogOwnLine(const QString& line, std::uint8_t address);
    void CreateControls();
    void ConnectHandlers();
    void SetTabOrder();
    void FitOuterSize();
    QPushButton* MakeButton(const char* name, const QString& caption, QRect place);
    QLineEdit* MakeField(const char* name, const QString& text, const QString& meaning,
                         QRect place);
    CaptionLabel* MakeLabel(const char* name, const QString& caption, QPoint place, int pixels,
                            bool bold);
    QFrame* MakeFrame(const char* name, QRect place);
    QList<QWidget*> CommandSet() const;

    // Components, in the order they are made.
    QMenuBar* menuBar_ = nullptr;
    LineSession* session_ = nullptr;
    QAction* portSettingsAction_ = nullptr;
    CaptionLabel* concentrationLabel_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    OperatorLog* operatorLog_ = nullptr;
    QLineEdit* zeroGasField_ = nullptr;
    QPushButton* zeroCorrectionButton_ = nullptr;
    QPushButton* spanCorrectionButton_ = nullptr;
    CaptionLabel* calibrationTitle_ = nullptr;
    QLineEdit* spanGasField_ = nullptr;
    QPushButton* checksumButton_ = nullptr;
    QFrame* readingFrame_ = nullptr;
    QFrame* calibrationFrame_ = nullptr;
    QFrame* thresholdsFrame_ = nullptr;
    CaptionLabel* thresholdsTitle_ = nullptr;
    QPushButton* threshold1Button_ = nullptr;
    QPushButton* threshold2Button_ = nullptr;
    CaptionLabel* readingTitle_ = nullptr;
    QPushButton* assignAddressButton_ = nullptr;
    AddressSpinEdit* addressField_ = nullptr;
    CaptionLabel* checksumLabel_ = nullptr;
    QPushButton* readThresholdsButton_ = nullptr;
    QCheckBox* pollingBox_ = nullptr;
    QLineEdit* threshold1Field_ = nullptr;
    QLineEdit* threshold2Field_ = nullptr;
    Gauge* pollGauge_ = nullptr;
    CaptionLabel* statusLabel_ = nullptr;
    QMenu* versionMenu_ = nullptr;
    QAction* readVersionAction_ = nullptr;
    QMenu* serviceMenu_ = nullptr;
    QAction* busScanAction_ = nullptr;
    QAction* calibrationAction_ = nullptr;
    QAction* functionTestAction_ = nullptr;
    QPointer<ProcedureWindow> procedureWindow_;
    QPointer<BusScanDialog> busScanDialog_;
    QAction* trendAction_ = nullptr;
    QAction* listenAction_ = nullptr;
    QPointer<ListenWindow> listenWindow_;
    QLabel* listeningLabel_ = nullptr;
    QTimer* withheldShown_ = nullptr;
    SettledReadingLabel* settledReading_ = nullptr;

    QLabel* noReply_ = nullptr;
    // The addresses that answered on each line during the run (a reply, a refusal, a scan).
    std::map<QString, std::set<int>> answered_;
    DetectorReadings* detectors_ = nullptr;
    TrendWindowInterface* trendWindow_ = nullptr;
    ErrorBox errorBox_;
    std::unique_ptr<WindowPanel> panel_;
    std::unique_ptr<ReadingFeed> readingFeed_;
    ServiceRecord* serviceRecord_ = nullptr;
    RegisterWindows* registerWindows_ = nullptr;
    SiteRound* siteRound_ = nullptr;
    bool shuttingDown_ = false; // no event loop runs any more to show a box later
    bool outerSizeFitted_ = false;
};

} // namespace olvenor
