#pragma once

#include "record/line_log.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace olvenor {

// Where the operator log's lines stay: one tab-separated UTF-8 line per event,
//   2026-12-16T10:15:30.123+03:00 <tab> COM1 <tab> /dev/ttyUSB0 <tab> 1 <tab> Запрос данных - ок
// in <data>/journal/YYYY-MM-DD.tsv, the day being that of the line's own local time, so a new
// file starts after midnight also while the tool runs. Each line is handed to the system with
// one write before Write returns: a line the window shows after it survives a SIGKILL, and two
// tools appending at once never tear each other's lines.
class Journal {
public:
    using Clock = std::function<QDateTime()>;

    explicit Journal(const QString& dataFolder, Clock clock = {}, WriteCall write = {});

    QString Folder() const { return folder_; }
    QString FilePath(const QDate& day) const;

    // What a line is: the program's own event, which a count stands for once it is lost, or the
    // operator's note, which nothing could stand for.
    enum class Kind { Event, Note };

    // Writes one event with the time of the call. A tab or line end inside a field becomes a
    // space, so an event is always one line of five fields. When the journal cannot be written
    // each later line tries again, and the first that gets through is preceded by
    // "Пропущено строк журнала: N" for the events lost, then by the notes that could not be
    // written, each with its own time. Returns the fault only for the first line lost since
    // writing last worked.
    std::optional<WriteFault> Write(const QString& port, const QString& device,
                                    const QString& address, const QString& text,
                                    Kind kind = Kind::Event);

    // Events lost since writing last worked, and notes waiting to be written.
    qint64 Missed() const { return lines_.Missed() - qint64(owedNotes_.size()); }
    qint64 NotesOwed() const { return qint64(owedNotes_.size()); }

private:
    QString folder_;
    Clock clock_;
    LineLog lines_;
    std::vector<QByteArray> owedNotes_; // whole lines, in the order they were typed
};

// The error box's text for a journal that cannot be written.
QString JournalFaultText(const WriteFault& fault);

} // namespace olvenor
