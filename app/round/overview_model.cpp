/*
 * Turns the rows of a LineOverview into table cells, colours and sort keys, and orders them with
 * alarms on top. OverviewModel stores no rows of its own: data() reads the overview at the moment
 * of the call, and the overview's signals are passed on as Qt model notifications. A one-second
 * timer announces changes that come from the clock alone, because a reading grows old without a
 * signal. OverviewSortModel compares address, age and urgency through the model's numeric roles
 * and the remaining columns through their displayed text.
 */
#include "app/round/overview_model.h"

#include "engine/status_words.h"
#include "protocol/value_text.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLocale>

#include <limits>

namespace olvenor {

namespace {

using namespace std::chrono;

// Grey marks a reading that is not current, light red the row of an alarm, dark red the flags of a
// detector that failed its last turn.
const QColor kStale(0x8a, 0x8a, 0x8a);
const QColor kAlarmRow(0xff, 0xd2, 0xd2);
const QColor kNoAnswer(0xa0, 0x00, 0x00);

// Takes the urgency from the first flag alone, so Flags() has to put the most urgent first: a row
// with Alarm and then NoAnswer gives 0, in the other order 2. A smaller number is more urgent.
int Urgency(const OverviewRow& row)
{
    const std::vector<OverviewFlag> flags = row.Flags();
    if (flags.empty())
        return 4;
    switch (flags.front()) {
    case OverviewFlag::Alarm:
        return 0;
    case OverviewFlag::SensorBreak:
        return 1;
    case OverviewFlag::NoAnswer:
        return 2;
    default:
        return 3;
    }
}

QString FlagsText(const OverviewRow& row)
{
    QStringList texts;
    for (OverviewFlag flag : row.Flags())
        texts << OverviewFlagText(flag);
    return texts.join(QStringLiteral(", "));
}

QString Word(StatusKind kind)
{
    const std::string_view word = StatusWord(kind);
    return QString::fromUtf8(word.data(), qsizetype(word.size()));
}

} // namespace

// The overview is kept by reference and has to outlive the model. An empty clock falls back to
// steady_clock; a caller can pass another to control the ages.
OverviewModel::OverviewModel(const LineOverview& overview, QObject* parent, Clock clock)
    : QAbstractTableModel(parent), overview_(overview),
      clock_(clock ? std::move(clock) : Clock([] { return steady_clock::now(); }))
{
    connect(&overview_, &LineOverview::RowChanged, this,
            [this](int row) { emit dataChanged(index(row, 0), index(row, ColumnCount - 1)); });
    // Qt wants beginInsertRows before the row exists and endInsertRows after it, so the overview
    // has to emit its two signals around the insertion. The reset pair below works the same way.
    connect(&overview_, &LineOverview::RowAboutToBeAdded, this,
            [this](int row) { beginInsertRows({}, row, row); });
    connect(&overview_, &LineOverview::RowAdded, this, [this] { endInsertRows(); });
    connect(&overview_, &LineOverview::AboutToReset, this, [this] { beginResetModel(); });
    connect(&overview_, &LineOverview::Reset, this, [this] { endResetModel(); });
    ages_.setInterval(1000);
    connect(&ages_, &QTimer::timeout, this, &OverviewModel::Refresh);
    ages_.start();
}

int OverviewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(overview_.Rows().size());
}

int OverviewModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

void OverviewModel::Refresh()
{
    // With no rows the last index would be row -1. Font and alignment are left out of the roles,
    // as neither depends on time.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                         {Qt::DisplayRole, Qt::ForegroundRole, Qt::BackgroundRole, CurrentRole});
}

QString OverviewModel::AgeText(milliseconds age)
{
    // Whole seconds, cut and not rounded: 59999 ms is still "59 с". A negative age is shown as 0.
    const qint64 seconds = duration_cast<std::chrono::seconds>(age).count();
    if (seconds < 60)
        return QStringLiteral("%1 с").arg(std::max<qint64>(seconds, 0));
    if (seconds < 3600)
        return QStringLiteral("%1 мин %2 с")
            .arg(seconds / 60)
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    // The minutes left after the hours: 7530 s is 125 min, and 125 % 60 = 5, so "2 ч 05 мин"; the
    // seconds are dropped.
    return QStringLiteral("%1 ч %2 мин")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

QVariant OverviewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const OverviewRow& row = overview_.Rows()[std::size_t(index.row())];
    // The clock is read once, so the age and the current flag within one call agree.
    const steady_clock::time_point now = clock_();
    const bool current = overview_.Current(row, now);
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case Tag:
            return row.detector.tag.isEmpty() ? QStringLiteral("—") : row.detector.tag;
        case Location:
            return row.detector.location;
        case Address:
            return row.detector.address;
        case Concentration:
            return row.concentration
                       ? QString::fromStdString(ValueToText(*row.concentration,
                                                            QLocale().decimalPoint().toStdString()))
                       : QStringLiteral("—");
        case Status:
            return row.status ? Word(row.status->kind) : QStringLiteral("—");
        case Age:
            return row.answered ? AgeText(duration_cast<milliseconds>(now - *row.answered))
                                : QStringLiteral("—");
        case Flags:
            return FlagsText(row);
        default:
            return {};
        }
    case Qt::ToolTipRole: {
        QStringList lines;
        if (row.failedLastTurn)
            lines << QStringLiteral("Последний опрос: %1").arg(row.failure);
        if (row.answeredAt.isValid())
            lines << QStringLiteral("Последний ответ: %1")
                         .arg(row.answeredAt.toString(QStringLiteral("HH:mm:ss")));
        else
            lines << QStringLiteral("Ещё не ответил");
        if (!current && row.answered)
            lines << QStringLiteral("Показание не текущее");
        return lines.join(QLatin1Char('\n'));
    }
    case Qt::ForegroundRole:
        // First match wins: a failed turn colours the flags cell, an outdated reading greys its
        // three cells, and a current status gets black or white for contrast.
        if (column == Flags && row.failedLastTurn)
            return QBrush(kNoAnswer);
        if ((column == Concentration || column == Status || column == Age) && !current)
            return QBrush(kStale);
        if (column == Status && current && row.status) {
            const StatusColour colour = ColourOf(row.status->kind);
            // Perceived brightness from 0 to 255000, with weights adding up to 1000. Yellow (255,
            // 255, 0) gives 225930 and black text; red (255, 0, 0) gives 76245 and white.
            const int light = colour.red * 299 + colour.green * 587 + colour.blue * 114;
            return QBrush(light > 128000 ? Qt::black : Qt::white);
        }
        return {};
    case Qt::BackgroundRole:
        // A current status paints its own cell ahead of the alarm red; once outdated, an alarm's
        // status cell takes the red of its row.
        if (column == Status && current && row.status) {
            const StatusColour colour = ColourOf(row.status->kind);
            return QBrush(QColor(colour.red, colour.green, colour.blue));
        }
        if (row.Alarm())
            return QBrush(kAlarmRow);
        return {};
    case Qt::FontRole:
        if (row.Alarm()) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (column == Address || column == Concentration || column == Age)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case UrgencyRole:
        return Urgency(row);
    case AddressRole:
        return row.detector.address;
    case DetectorIdRole:
        return row.detector.id;
    case CurrentRole:
        return current;
    case AgeRole:
        // Never heard: older than any answer.
        return row.answered ? qint64(duration_cast<milliseconds>(now - *row.answered).count())
                            : std::numeric_limits<qint64>::max();
    default:
        return {};
    }
}

QVariant OverviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Tag:
        return QStringLiteral("Тег");
    case Location:
        return QStringLiteral("Место");
    case Address:
        return QStringLiteral("Адрес");
    case Concentration:
        return QStringLiteral("%НКПР");
    case Status:
        return QStringLiteral("Статус");
    case Age:
        return QStringLiteral("Ответ");
    case Flags:
        return QStringLiteral("Отметки");
    default:
        return {};
    }
}

// Compares by alarm first, then by the sorted column, then by address, so that rows with equal
// values still have a definite order.
bool OverviewSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const int urgencyLeft = left.data(OverviewModel::UrgencyRole).toInt();
    const int urgencyRight = right.data(OverviewModel::UrgencyRole).toInt();
    const bool alarmLeft = urgencyLeft == 0;
    const bool alarmRight = urgencyRight == 0;
    // Qt asks the other way round for a descending order: alarms stay on top in both.
    if (alarmLeft != alarmRight)
        return sortOrder() == Qt::AscendingOrder ? alarmLeft : alarmRight;
    const int column = left.column();
    // Urgency short of an alarm counts in this column alone: a sensor break (1) comes before no
    // answer (2).
    if (column == OverviewModel::Flags) {
        if (urgencyLeft != urgencyRight)
            return urgencyLeft < urgencyRight;
    } else if (column == OverviewModel::Address || column == OverviewModel::Concentration) {
        if (column == OverviewModel::Address)
            return left.data(OverviewModel::AddressRole).toInt() <
                   right.data(OverviewModel::AddressRole).toInt();
        // The displayed text is parsed back with the locale that gave its decimal point. A dash is
        // not a number and sorts after the numbers in ascending order; two dashes both give 0 and
        // fall through to the address.
        const QVariant a = left.data();
        const QVariant b = right.data();
        bool numberA = false;
        bool numberB = false;
        const double valueA = QLocale().toDouble(a.toString(), &numberA);
        const double valueB = QLocale().toDouble(b.toString(), &numberB);
        if (numberA != numberB)
            return numberA;
        if (valueA != valueB)
            return valueA < valueB;
    } else if (column == OverviewModel::Age) {
        const qint64 a = left.data(OverviewModel::AgeRole).toLongLong();
        const qint64 b = right.data(OverviewModel::AgeRole).toLongLong();
        if (a != b)
            return a < b;
    } else {
        const QString a = left.data().toString();
        const QString b = right.data().toString();
        if (a != b)
            return QString::localeAwareCompare(a, b) < 0;
    }
    return left.data(OverviewModel::AddressRole).toInt() <
           right.data(OverviewModel::AddressRole).toInt();
}

} // namespace olvenor
