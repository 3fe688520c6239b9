#pragma once

#include "core/session/bus_scan.h"

#include <QDialog>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace olvenor {

class LineLease;
class LineSession;

// Сервис → "Поиск датчиков": asks a range of addresses which detectors answer and lists them;
// "Выбрать" closes it with the chosen address. A scan runs on a lease of the line, so that
// nothing else goes on it; the engine goes on when the scan ends.
class BusScanDialog : public QDialog {
    Q_OBJECT
public:
    BusScanDialog(LineSession& session, QWidget* parent = nullptr);
    ~BusScanDialog() override; // a running scan is stopped, the lease ended

    // The address of the row chosen with "Выбрать"; nullopt otherwise.
    std::optional<int> ChosenAddress() const { return chosen_; }

    // The reply time-out for the current line settings and margin.
    std::chrono::milliseconds ReplyTimeout() const;

    void StartScan(); // "Начать поиск"
    void StopScan();  // "Остановить"
    void Choose();    // "Выбрать"

signals:
    // "В реестр…": the chosen row's detector, to be added to the detector register.
    void AddToRegister(int address);
    // A detector answered at the address (the scan lists it).
    void DetectorFound(int address);

protected:
    void reject() override; // stops a running scan first

private:
    void ShowTimeout();
    void Asking(int address, int done, int total, std::chrono::milliseconds left);
    void Found(const ScanFinding& finding);
    void Finished(ScanEnd end, const QString& failure);
    void LeaseGranted();
    void EndLease();
    void SetRunning(bool running);
    int RowOf(int address);

    LineSession& session_;
    std::unique_ptr<LineLease> lease_; // asked for or held while a scan is started or runs
    std::unique_ptr<BusScan> scan_;    // on the lease's transactions
    std::optional<int> chosen_;
    int found_ = 0;

    QSpinBox* first_ = nullptr;
    QSpinBox* last_ = nullptr;
    QSpinBox* margin_ = nullptr;
    QLabel* timeout_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* state_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* addToRegister_ = nullptr;
    QPushButton* close_ = nullptr;
};

// The texts of a finding's cells, as the dialog lists them: address, concentration (with the
// operator's decimal separator), status, checksum.
QStringList FindingTexts(const ScanFinding& finding, const QString& decimalSeparator);

} // namespace olvenor
