/*
 * Formats readings as CSV lines and writes them to a file in slices run from the event loop. Start
 * opens the file, fixes how many rows will go out and writes the heading; WriteSlice then
 * schedules itself again until next_ reaches count_, and commits. Success and failure both end in
 * Finish, which emits the result.
 */
#include "app/trend/reading_csv.h"

#include "engine/status_words.h"

#include <QDateTime>
#include <QTimer>

namespace olvenor {

namespace {

// About 25 ms of work on this machine: short enough to keep the window responsive.
constexpr std::size_t kRowsPerSlice = 10'000;

} // namespace

CsvFormat CsvFormat::ForLocale(const QLocale& locale)
{
    // With a comma as decimal sign, a comma between fields would split 0,35 into two columns.
    if (locale.decimalPoint() == QStringLiteral(","))
        return {u';', u','};
    return {u',', u'.'};
}

QString StatusName(ReadingStatus status)
{
    StatusKind kind = StatusKind::Normal;
    switch (status) {
    case ReadingStatus::Normal:
        break;
    case ReadingStatus::Threshold1:
        kind = StatusKind::Threshold1Exceeded;
        break;
    case ReadingStatus::Threshold2:
        kind = StatusKind::Threshold2Exceeded;
        break;
    case ReadingStatus::Break:
        kind = StatusKind::SensorBreak;
        break;
    case ReadingStatus::Unknown:
        // Leaves before the lookup, since no StatusKind stands for an unknown status.
        return {};
    }
    const std::string_view word = StatusWord(kind);
    return QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
}

QString CsvHeader(const CsvFormat& format)
{
    const QChar s = format.fieldSeparator;
    // The concentration's heading holds a comma: in quotes where a comma separates the fields.
    const QString concentration = QStringLiteral("Концентрация, %НКПР");
    return QStringLiteral("Время") + s + (s == u',' ? u'"' + concentration + u'"' : concentration) +
           s + QStringLiteral("Статус");
}

QString CsvRow(const Reading& reading, const CsvFormat& format)
{
    // The offset is looked up for the reading's own instant, then attached explicitly: Qt writes
    // an offset such as +03:00 for an offset time but none for a plain local time.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(reading.timeMs);
    const QString time =
        QDateTime::fromMSecsSinceEpoch(reading.timeMs, Qt::OffsetFromUTC, local.offsetFromUtc())
            .toString(Qt::ISODateWithMs);
    QString value;
    QString status;
    if (reading.IsGap()) {
        status = QStringLiteral("Нет данных");
    } else {
        // The C locale gives a point and no digit grouping, so one replacement is enough: 12.5
        // becomes 12,5.
        value = QLocale::c().toString(reading.value, 'f', QLocale::FloatingPointShortest);
        value.replace(u'.', format.decimalSeparator);
        status = StatusName(reading.status);
    }
    return time + format.fieldSeparator + value + format.fieldSeparator + status;
}

ReadingCsvExport::ReadingCsvExport(const ReadingStore& store, const QString& path,
                                   const CsvFormat& format, QObject* parent)
    : QObject(parent), store_(store), file_(path), format_(format)
{
}

QString ReadingCsvExport::Failure() const
{
    // One arg call fills both places at once; with chained calls a file name containing %2 would
    // be taken for a placeholder.
    return QStringLiteral("Не удалось записать файл «%1»: %2")
        .arg(file_.fileName(), file_.errorString());
}

void ReadingCsvExport::Start()
{
    if (running_)
        return;
    // A failure here or in writing the heading emits finished before Start returns, so listeners
    // must be connected beforehand.
    if (!file_.open(QIODevice::WriteOnly)) {
        Finish(Failure());
        return;
    }
    running_ = true;
    count_ = store_.Size();
    next_ = 0;
    // A byte order mark, so that spreadsheet programs read the Cyrillic as UTF-8.
    const QByteArray head = "\xEF\xBB\xBF" + CsvHeader(format_).toUtf8() + "\r\n";
    if (file_.write(head) != head.size()) {
        Finish(Failure());
        return;
    }
    QTimer::singleShot(0, this, &ReadingCsvExport::WriteSlice);
}

void ReadingCsvExport::WriteSlice()
{
    // For 25,000 readings the slices end at 10,000, 20,000 and 25,000, with progress 40 and 80 in
    // between. With no readings the heading alone is committed.
    const std::size_t end = std::min(count_, next_ + kRowsPerSlice);
    QByteArray text;
    store_.ForEach(next_, end, [&](const Reading& reading) {
        text += CsvRow(reading, format_).toUtf8();
        text += "\r\n";
    });
    if (file_.write(text) != text.size()) {
        Finish(Failure());
        return;
    }
    next_ = end;
    if (next_ < count_) {
        // next_ is below count_ here, so 100 is never reported; finished marks the end.
        emit progress(int(next_ * 100 / count_));
        QTimer::singleShot(0, this, &ReadingCsvExport::WriteSlice);
        return;
    }
    Finish(file_.commit() ? QString() : Failure());
}

void ReadingCsvExport::Finish(const QString& error)
{
    // Drops what was written, so a file already at the path keeps its old contents.
    if (!error.isEmpty())
        file_.cancelWriting();
    // Cleared before the signal, so a slot that asks Running() gets false.
    running_ = false;
    emit finished(error);
}

} // namespace olvenor
