#pragma once

#include "register/detector_overview.h"

#include <QAbstractTableModel>
#include <QDate>

#include <vector>

namespace olvenor {

// A site's detectors as "Датчики объекта" lists them, by line and address: tag, location, line,
// address, the last calibration and its result, the due date, the firmware checksum and the
// flags; due and overdue rows stand out. A detector written while the list is shown is put in
// its row alone (Put), without reading the site again.
class DetectorTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Tag, Location, Line, Address, Calibration, Result, Due, Checksum, Flags, Count };
    // The value a column sorts by (dates as dates, addresses as numbers).
    static constexpr int kSortRole = Qt::UserRole + 1;

    explicit DetectorTableModel(QObject* parent = nullptr);

    void SetSite(std::vector<DetectorState> detectors, std::vector<SiteEntry> sites,
                 std::vector<LineEntry> lines, const QDate& today);
    // The detector's new state: its row changed, or a row added. A detector of another site
    // leaves the list.
    void Put(DetectorState detector, const QString& siteId);
    void Remove(const QString& id);

    const std::vector<DetectorRow>& Rows() const { return rows_; }
    int RowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // The flags that depend on the other detectors (a tag or an address shared) again.
    void Refold();

    std::vector<DetectorRow> rows_;
    std::vector<SiteEntry> sites_;
    std::vector<LineEntry> lines_;
    QDate today_;
};

} // namespace olvenor
