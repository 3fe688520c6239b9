#pragma once

#include "register/detector_overview.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QHash>
#include <QStringList>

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
    // The flags the other rows give a row (a tag or an address shared), from the counts.
    void Share(DetectorRow& row) const;
    void Tally(const DetectorRow& row, int by);
    // The rows whose tag or place is one of these have their shared flags set again.
    void Reshare(const QStringList& keys);
    static QString TagKey(const DetectorState& detector);
    static QString PlaceKey(const DetectorState& detector);

    std::vector<DetectorRow> rows_;
    QHash<QString, int> tags_;   // how many rows have each tag key
    QHash<QString, int> places_; // and each line and address
    std::vector<SiteEntry> sites_;
    std::vector<LineEntry> lines_;
    QDate today_;
};

} // namespace olvenor
