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
                                         const QString& address, const QString& text)
{
    const QDateTime now = clock_();
    return lines_.Write(FilePath(now.date()), JournalLine(now, port, device, address, text),
                        [&](qint64 missed) {
                            return JournalLine(now, port, device, address,
                                               QStringLiteral("Пропущено строк журнала: %1")
                                                   .arg(missed));
                        });
}

QString JournalFaultText(const WriteFault& fault)
{
    return QStringLiteral("Журнал не записывается: %1: %2. Строки по-прежнему показываются в "
                          "окне; запись в журнал возобновится сама, с отметкой о числе "
                          "пропущенных строк")
        .arg(fault.path, fault.reason);
}

} // namespace olvenor
