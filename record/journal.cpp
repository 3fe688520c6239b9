/*
 * Turns events and notes into tab-separated lines and passes them to LineLog, which writes,
 * retries and counts the misses. While writing fails, notes are also kept here as finished lines
 * and put in front of each later attempt. LineLog counts those notes as missed too, which is why
 * they are subtracted wherever lost events are reported.
 */
#include "record/journal.h"

#include "record/record_time.h"

namespace olvenor {

namespace {

QString OneField(QString text)
{
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return text;
}

QByteArray JournalLine(const QDateTime& time, const QString& port, const QString& device,
                       const QString& address, const QString& text)
{
    const QChar tab = QLatin1Char('\t');
    return (RecordTime(time) + tab + OneField(port) + tab + OneField(device) + tab +
            OneField(address) + tab + OneField(text))
        .toUtf8();
}

// Typed by hand, so never near this many; past it a note is counted like an event.
constexpr std::size_t kMaxOwedNotes = 10000;

} // namespace

Journal::Journal(const QString& dataFolder, Clock clock, WriteCall write)
    : folder_(dataFolder + QStringLiteral("/journal")),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      lines_(std::move(write))
{
}

QString Journal::FilePath(const QDate& day) const
{
    return folder_ + QLatin1Char('/') + day.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".tsv");
}

std::optional<WriteFault> Journal::Write(const QString& port, const QString& device,
                                         const QString& address, const QString& text, Kind kind)
{
    // Read once, so that the stamp in the line and the day in the file name agree even at
    // midnight.
    const QDateTime now = clock_();
    const QByteArray line = JournalLine(now, port, device, address, text);
    QByteArray lines;
    // LineLog ends only the last line, so each note brings its own line end.
    for (const QByteArray& note : owedNotes_)
        lines += note + '\n';
    lines += line;
    const qint64 owed = qint64(owedNotes_.size());
    const std::optional<WriteFault> fault =
        lines_.Write(FilePath(now.date()), lines, [&](qint64 missed) {
            // Each owed note was counted as missed when it failed; it is written now.
            if (missed <= owed)
                return QByteArray();
            // With 5 missed, 2 of them owed notes, the notice says 3. LineLog puts it before the
            // notes.
            return JournalLine(now, port, device, address,
                               QStringLiteral("Пропущено строк журнала: %1").arg(missed - owed));
        });
    // Missed() decides here, not fault, which is empty for a repeated loss as well as for success.
    if (lines_.Missed() == 0)
        owedNotes_.clear();
    else if (kind == Kind::Note && owedNotes_.size() < kMaxOwedNotes)
        owedNotes_.push_back(line);
    return fault;
}

QString JournalFaultText(const WriteFault& fault)
{
    // Both values go into one arg call, so a "%2" inside the path is not taken for a placeholder.
    return QStringLiteral("Журнал не записывается: %1: %2. Строки по-прежнему показываются в "
                          "окне; запись в журнал возобновится сама, с отметкой о числе "
                          "пропущенных строк, а заметки, введённые тем временем, будут записаны "
                          "тогда же, пока программа открыта")
        .arg(fault.path, fault.reason);
}

} // namespace olvenor
