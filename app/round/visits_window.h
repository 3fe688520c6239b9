#pragma once

#include "register/site_visit.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace olvenor {

class RegisterService;

// Сервис → "Визиты объекта": the site's visits as the register keeps them, newest first, each
// with its report; a report opens from the register (written to the data folder's reports/
// first) or is saved elsewhere as PDF or CSV.
class VisitsWindow : public QWidget {
    Q_OBJECT
public:
    VisitsWindow(RegisterService& service, QString dataFolder, QWidget* parent = nullptr);

    // Lists the site's visits (read off the window's thread); Loaded when they are in.
    void ShowSite(const QString& siteId, const QString& siteName);
    const std::vector<VisitEntry>& Visits() const { return visits_; }
    QTableWidget& Table() { return *table_; }

    // The chosen visit's report: written to path (the PDF, or with csv its CSV); done reports
    // the error, empty on success.
    void SaveReport(int row, const QString& path, bool csv,
                    std::function<void(const QString& error)> done);
    void OpenReport(int row);

signals:
    void Loaded();

private:
    int ChosenRow() const;
    void SetButtons();

    RegisterService& service_;
    QString dataFolder_;
    QString site_;
    std::vector<VisitEntry> visits_;
    QLabel* title_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* savePdf_ = nullptr;
    QPushButton* saveCsv_ = nullptr;
    QLabel* state_ = nullptr;
};

// Writes bytes to path whole or not at all; the error, empty on success.
QString WriteWhole(const QString& path, const QByteArray& bytes);

} // namespace olvenor
