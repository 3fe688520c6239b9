#pragma once

#include "core/round/line_overview.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <chrono>
#include <functional>

namespace olvenor {

// The line overview as a table: tag, location, address, concentration, status in its colour,
// the age of the last answer, flags. A reading that is not current (its detector failed its last
// turn, or it is older than the overview's limit) is greyed and its age shown, never as current;
// an alarm's row is red whatever else. The ages are brought up to date every second.
class OverviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Tag, Location, Address, Concentration, Status, Age, Flags, ColumnCount };
    // Beyond Qt's roles: the row's urgency (0 an alarm, 1 a sensor break, 2 no answer, 3 other
    // flags, 4 nothing), for sorting; the address; the register's id; whether the reading is
    // current; the age of the last answer in milliseconds (the largest for none).
    enum Role {
        UrgencyRole = Qt::UserRole + 1,
        AddressRole,
        DetectorIdRole,
        CurrentRole,
        AgeRole,
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit OverviewModel(const LineOverview& overview, QObject* parent = nullptr,
                           Clock clock = {});

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The ages and what is current, brought up to date now (the timer does it every second).
    void Refresh();

    // "12 с", "3 мин 05 с", "1 ч 02 мин"; "—" for never.
    static QString AgeText(std::chrono::milliseconds age);

private:
    const LineOverview& overview_;
    Clock clock_;
    QTimer ages_;
};

// Sorts by the column chosen, alarms always first (in either order), then by urgency.
class OverviewSortModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

} // namespace olvenor
