#pragma once

#include "app/register/detector_table_model.h"
#include "app/register/register_context.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace olvenor {

// Сервис → "Датчики объекта": the detectors of a site (the current one unless another is
// chosen) with their last calibration, due date, checksum and flags; due and overdue rows stand
// out. A row opens the detector's card. The site is read off the window's thread when the window
// is shown or another site chosen; a detector written while it is open is put in its row alone.
class SiteDetectorsWindow : public QWidget {
    Q_OBJECT
public:
    SiteDetectorsWindow(RegisterContext context, QWidget* parent = nullptr);

    // The site shown, by id; empty: none. Read at once when the window is shown, else when it
    // is.
    void ShowSite(const QString& siteId);
    const QString& SiteShown() const { return site_; }
    void Reload();

    DetectorTableModel& Model() { return *model_; }
    QTableView& Table() { return *table_; }
    QLabel& Counts() { return *counts_; }
    // The detector of a row as shown (sorted), or empty.
    QString DetectorAt(int row) const;

signals:
    void Loaded();
    void CardAsked(const QString& detectorId);
    void AddAsked();
    void AssignAsked();
    void ImportAsked();
    void IntervalAsked(const QString& siteId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Written(const RegisterEvent& event);
    void ShowCounts();

    RegisterContext context_;
    QString site_;
    DetectorTableModel* model_ = nullptr;
    QSortFilterProxyModel* sorted_ = nullptr;
    QComboBox* sites_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* counts_ = nullptr;
    QPushButton* card_ = nullptr;
};

} // namespace olvenor
