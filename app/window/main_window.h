#pragma once

#include "app/widgets/error_box.h"
#include "core/port/com_port.h"
#include "core/timing/tick_driver.h"
#include "engine/commands.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class QAction;
class QCheckBox;
class QFrame;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTimer;

namespace olvenor {

class AddressSpinEdit;
class BusScanDialog;
class CaptionLabel;
class ExchangePause;
class ExchangeEngine;
class Gauge;
class OperatorLog;
class ReadingRecord;
class SettledReadingLabel;
class TrendWindowInterface;
class ServiceRecord;

// The main window. Its handlers only ask the engine for commands, start the engine, open the
// port and enable the commands; every failure that escapes one of them is shown in the error
// box and ends that handler at the failing step.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // dataFolder: where the service record (journal, traffic, calibration records) is kept;
    // empty keeps nothing on disk.
    explicit MainWindow(const PortMap& portMap, const QString& dataFolder = {},
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    ExchangeEngine& Engine();
    TickDriver& Ticks() { return *tickDriver_; }
    QTimer& ReplyTimer() { return *replyTimer_; }
    ComPort& Port() { return *port_; }
    ErrorBox& Errors() { return errorBox_; }
    // The menu "Сервис", after "Com" and "Версия ПО": the windows beyond the main form open
    // from it; each adds its own entry.
    QMenu* ServiceMenu() { return serviceMenu_; }
    // Takes the line from the engine while another exchange (a bus scan) needs it.
    ExchangePause& Pause() { return *exchangePause_; }
    // The concentration record of this run, which the trend window and the status bar show.
    ReadingRecord& Readings() { return *readings_; }
    // The trend window once it has been opened, else null.
    TrendWindowInterface* Trend() const { return trendWindow_; }
    ServiceRecord& Record() { return *serviceRecord_; }

    // Handlers.
    void PortSettingsChosen(); // "Com"
    void StartUp();
    void RunTick();
    void ConnectClicked(); // "Установить связь"
    void BytesArrived(int count);
    void ShutDown();
    bool CloseRequested();
    void ReplyTimeoutExpired();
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

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    struct EngineParts;

    enum class BoxMode { Queue, Wait };
    template <class Step> bool Guarded(Step&& step, BoxMode mode = BoxMode::Queue);
    void Ask(Command command);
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
    ComPort* port_ = nullptr;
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
    TickDriver* tickDriver_ = nullptr;
    QTimer* replyTimer_ = nullptr;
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
    ExchangePause* exchangePause_ = nullptr;
    QPointer<BusScanDialog> busScanDialog_;
    QAction* trendAction_ = nullptr;
    SettledReadingLabel* settledReading_ = nullptr;

    QTimer* holdTimer_ = nullptr;
    ReadingRecord* readings_ = nullptr;
    TrendWindowInterface* trendWindow_ = nullptr;
    ErrorBox errorBox_;
    std::unique_ptr<EngineParts> parts_;
    ServiceRecord* serviceRecord_ = nullptr;
    bool outerSizeFitted_ = false;
};

} // namespace olvenor
