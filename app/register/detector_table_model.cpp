/*
 * Keeps a site's detectors as rows sorted by line name and address, and serves them to a Qt view.
 * SetSite replaces the whole list, while Put and Remove change a single row and signal just that.
 * Two counters, by tag key and by place key, tell whether a row shares its tag or address with
 * another, so they must be brought up to date before Share or Reshare reads them. Put builds its
 * row with the sites, lines and date kept from the last SetSite, so due states are judged by that
 * date until the list is set again.
 */
#include "app/register/detector_table_model.h"

#include "register/register_ids.h"
#include "register/register_text.h"

#include <QBrush>
#include <QColor>
#include <QLocale>

#include <algorithm>

namespace olvenor {

namespace {

QString Day(const QDate& date)
{
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

// A missing address counts as 0 and so comes ahead of positive ones. Rows with the same line name
// and address are equal in this order, which Put uses to tell whether a row may stay where it is.
bool Before(const DetectorRow& a, const DetectorRow& b)
{
    if (a.lineName != b.lineName)
        return a.lineName < b.lineName;
    return a.detector.address.value_or(0) < b.detector.address.value_or(0);
}

} // namespace

DetectorTableModel::DetectorTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// The site id in front keeps equal tags of two sites apart. No tag gives an empty key, which is
// never counted, so untagged detectors do not pass for repeats of one another.
QString DetectorTableModel::TagKey(const DetectorState& detector)
{
    return detector.tag.isEmpty() ? QString()
                                  : detector.site + QLatin1Char('/') + NameKey(detector.tag);
}

// Line id "L1" with address 5 gives "L1/5"; without an address the key is empty and takes no part
// in the counting.
QString DetectorTableModel::PlaceKey(const DetectorState& detector)
{
    return !detector.address
               ? QString()
               : detector.line + QLatin1Char('/') + QString::number(*detector.address);
}

// Called with 1 when a row enters the list and -1 when it leaves, with the same detector state
// both times, or the counts drift. A count that falls to 0 stays in the hash, which does no harm
// as only counts above 1 matter.
void DetectorTableModel::Tally(const DetectorRow& row, int by)
{
    if (const QString tag = TagKey(row.detector); !tag.isEmpty())
        tags_[tag] += by;
    if (const QString place = PlaceKey(row.detector); !place.isEmpty())
        places_[place] += by;
}

// Takes off the two shared flags before setting them again, so it can be run on a row repeatedly.
// The row itself is in the counts already, hence the test for more than 1: when one of two rows
// with a tag leaves, the count drops from 2 to 1 and the other loses its flag.
void DetectorTableModel::Share(DetectorRow& row) const
{
    std::erase_if(row.flags, [](DetectorFlag flag) {
        return flag == DetectorFlag::TagRepeated || flag == DetectorFlag::AddressShared;
    });
    const QString tag = TagKey(row.detector);
    if (!tag.isEmpty() && tags_.value(tag) > 1)
        row.flags.push_back(DetectorFlag::TagRepeated);
    const QString place = PlaceKey(row.detector);
    if (!place.isEmpty() && places_.value(place) > 1)
        row.flags.push_back(DetectorFlag::AddressShared);
}

void DetectorTableModel::SetSite(std::vector<DetectorState> detectors, std::vector<SiteEntry> sites,
                                 std::vector<LineEntry> lines, const QDate& today)
{
    beginResetModel();
    sites_ = std::move(sites);
    lines_ = std::move(lines);
    today_ = today;
    // Needs sites_, lines_ and today_ assigned first. The flags stay as DetectorRows returns them;
    // the counts taken below serve later calls to Put and Remove.
    rows_ = DetectorRows(std::move(detectors), sites_, lines_, today_);
    std::stable_sort(rows_.begin(), rows_.end(), Before);
    tags_.clear();
    places_.clear();
    for (const DetectorRow& row : rows_)
        Tally(row, 1);
    endResetModel();
}

int DetectorTableModel::RowOf(const QString& id) const
{
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row].detector.id == id)
            return int(row);
    return -1;
}

void DetectorTableModel::Reshare(const QStringList& keys)
{
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        DetectorRow& row = rows_[i];
        const QString tag = TagKey(row.detector);
        const QString place = PlaceKey(row.detector);
        // Untagged or unaddressed rows have empty keys, and the isEmpty tests keep those from
        // matching anything in the list.
        if ((tag.isEmpty() || !keys.contains(tag)) && (place.isEmpty() || !keys.contains(place)))
            continue;
        // The old flags are kept for comparison so that the view repaints only rows whose flags
        // did change.
        const std::vector<DetectorFlag> before = row.flags;
        Share(row);
        if (row.flags != before)
            emit dataChanged(index(int(i), 0), index(int(i), Count - 1));
    }
}

void DetectorTableModel::Put(DetectorState detector, const QString& siteId)
{
    const int row = RowOf(detector.id);
    if (detector.site != siteId) {
        if (row >= 0)
            Remove(detector.id);
        return;
    }
    // Only the rows that share its tag or its place, before or after, can change but its own.
    QStringList keys{TagKey(detector), PlaceKey(detector)};
    // The old state is counted out and its keys noted while the row is still in place: a detector
    // retagged from A to B may clear a flag on another A and raise one on another B.
    if (row >= 0) {
        const DetectorRow& old = rows_[std::size_t(row)];
        keys << TagKey(old.detector) << PlaceKey(old.detector);
        Tally(old, -1);
    }
    // Built from this detector alone, the row cannot know about others, so Share adds those flags
    // from the counts, which must include it by then. The detector is moved from here; its keys
    // were taken above.
    DetectorRow put = DetectorRows({std::move(detector)}, sites_, lines_, today_).front();
    Tally(put, 1);
    Share(put);
    keys.removeAll(QString());
    // Neither comes before the other, so line name and address are unchanged and the row is
    // replaced in place. A new address, say 5 to 7, takes the other branch.
    if (row >= 0 && !Before(put, rows_[std::size_t(row)]) &&
        !Before(rows_[std::size_t(row)], put)) {
        rows_[std::size_t(row)] = std::move(put);
        emit dataChanged(index(row, 0), index(row, Count - 1));
    } else {
        if (row >= 0) {
            beginRemoveRows({}, row, row);
            rows_.erase(rows_.begin() + row);
            endRemoveRows();
        }
        // Searched after the old row is gone, so the position fits the shortened list: with
        // addresses 1, 5, 9, changing 1 to 7 leaves 5, 9 and inserts at index 1. Nothing alters
        // rows_ before the insert, so the iterator stays valid.
        const auto place = std::upper_bound(rows_.begin(), rows_.end(), put, Before);
        const int at = int(place - rows_.begin());
        beginInsertRows({}, at, at);
        rows_.insert(place, std::move(put));
        endInsertRows();
    }
    Reshare(keys);
}

void DetectorTableModel::Remove(const QString& id)
{
    const int row = RowOf(id);
    if (row < 0)
        return;
    // The keys are copied before the row is erased; Reshare needs them afterwards to find the rows
    // it shared with.
    const QStringList keys{TagKey(rows_[std::size_t(row)].detector),
                           PlaceKey(rows_[std::size_t(row)].detector)};
    Tally(rows_[std::size_t(row)], -1);
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    Reshare(keys);
}

int DetectorTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int DetectorTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count;
}

QVariant DetectorTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || std::size_t(index.row()) >= rows_.size())
        return {};
    const DetectorRow& row = rows_[std::size_t(index.row())];
    const DetectorState& detector = row.detector;
    // A detector never calibrated is coloured like an overdue one, and this is tested before "due
    // soon", so the stronger colour wins.
    const bool overdue = row.Has(DetectorFlag::Overdue) || row.Has(DetectorFlag::NeverCalibrated);
    switch (role) {
    case Qt::BackgroundRole:
        if (overdue)
            return QBrush(QColor(0xFF, 0xCC, 0xCC));
        if (row.Has(DetectorFlag::DueSoon))
            return QBrush(QColor(0xFF, 0xF0, 0xB0));
        return {};
    case Qt::ForegroundRole:
        if (index.column() == Checksum && detector.checksumChanged)
            return QBrush(QColor(0xB0, 0x00, 0x00));
        return {};
    case kSortRole:
        switch (index.column()) {
        case Address:
            return detector.address.value_or(0);
        case Calibration:
            return detector.lastCalibration;
        case Due:
            // A row without a due date sorts as the year 1, ahead of any real date in ascending
            // order.
            return row.due.date ? QVariant(*row.due.date) : QVariant(QDate(1, 1, 1));
        default:
            return data(index, Qt::DisplayRole);
        }
    case Qt::ToolTipRole:
        if (index.column() == Tag || index.column() == Location)
            return data(index, Qt::DisplayRole);
        return {};
    case Qt::DisplayRole:
        break;
    default:
        return {};
    }
    switch (index.column()) {
    case Tag:
        return Printable(detector.tag);
    case Location:
        return Printable(detector.location);
    case Line:
        return Printable(row.lineName);
    case Address:
        return detector.address ? QString::number(*detector.address) : QStringLiteral("?");
    case Calibration:
        return detector.lastCalibration.isValid() ? Day(detector.lastCalibration.date())
                                                  : QStringLiteral("нет");
    case Result:
        return Printable(CalibrationResult(detector, QLocale()));
    case Due:
        return row.due.date ? QStringLiteral("%1 (%2)").arg(Day(*row.due.date),
                                                            DueStatusText(row.due.status))
                            : DueStatusText(row.due.status);
    case Checksum:
        return Printable(detector.checksum);
    case Flags: {
        QStringList flags;
        // The three due flags are left out because the row's colour and the due column already
        // show them.
        for (DetectorFlag flag : row.flags)
            if (flag != DetectorFlag::DueSoon && flag != DetectorFlag::Overdue &&
                flag != DetectorFlag::NeverCalibrated)
                flags << FlagText(flag);
        return flags.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

QVariant DetectorTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order must follow the Column enum, as the section number is the index; a section past
    // the end gives an empty string.
    static const QStringList headers = {
        QStringLiteral("Тег"),   QStringLiteral("Место установки"), QStringLiteral("Линия"),
        QStringLiteral("Адрес"), QStringLiteral("Калибровка"),      QStringLiteral("Результат"),
        QStringLiteral("Срок"),  QStringLiteral("Контр. сумма ПО"), QStringLiteral("Отметки")};
    return headers.value(section);
}

} // namespace olvenor
