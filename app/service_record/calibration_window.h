#pragma once

#include "record/calibration_store.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

namespace olvenor {

// "Протоколы калибровки": every readable record, newest first, and how many lines could not be
// read; a PDF certificate for the chosen record, the list as CSV for a spreadsheet. Not modal.
class CalibrationWindow : public QWidget {
    Q_OBJECT
public:
    explicit CalibrationWindow(const CalibrationStore& store, QWidget* parent = nullptr);

    // Reads the records again (the window does so each time it is shown).
    void Reload();
    const QList<CalibrationRecord>& Records() const { return records_; }
    QTableWidget& List() { return *list_; }

    // What the buttons do once a file is chosen; each returns why it failed, empty on success.
    QString WriteCertificate(int row, const QString& path) const;
    QString ExportTo(const QString& path) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ChooseCertificateFile();
    void ChooseExportFile();
    void Complain(const QString& error);

    const CalibrationStore& store_;
    QList<CalibrationRecord> records_;
    QTableWidget* list_ = nullptr;
    QLabel* unreadable_ = nullptr;
    QPushButton* certificate_ = nullptr;
};

} // namespace olvenor
