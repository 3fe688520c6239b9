#include "record/traffic_capture.h"

#include "record/record_time.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace olvenor {

namespace {

// Files with other names do not match, so they are neither continued nor removed.
const QRegularExpression& FileName()
{
    static const QRegularExpression name(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})(?:_(\d+))?\.tsv$)"));
    return name;
}

} // namespace

TrafficCapture::TrafficCapture(const QString& dataFolder, qint64 rotationBytes, int keptFiles,
                               WriteCall write)
    : folder_(dataFolder + QStringLiteral("/traffic")), rotationBytes_(rotationBytes),
      keptFiles_(std::max(keptFiles, 1)), lines_(std::move(write))
{
    lines_.SetExclusive(true);
}

// A traffic file's place in time: the stamp of its name and its number within that second
// (1 for none).
struct TrafficCapture::Named {
    QString stamp;
    int number = 1;
    QString path;
};

std::vector<TrafficCapture::Named> TrafficCapture::FilesOldestFirst() const
{
    std::vector<Named> files;
    const QDir folder(folder_);
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files)) {
        const QRegularExpressionMatch match = FileName().match(entry.fileName());
        if (match.hasMatch() && entry.isFile()) {
            files.push_back(
                {match.captured(1), std::max(match.captured(2).toInt(), 1), entry.filePath()});
        }
    }
    std::sort(files.begin(), files.end(), [](const Named& a, const Named& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
    });
    return files;
}

QString TrafficCapture::NewFile(const QDateTime& time) const
{
    // Always after the newest file, also when the clock has stepped back, so that the oldest
    // by name is the oldest by content.
    QString stamp = time.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    int number = 1;
    const std::vector<Named> files = FilesOldestFirst();
    if (!files.empty() && files.back().stamp >= stamp) {
        stamp = files.back().stamp;
        number = files.back().number + 1;
    }
    const QString base = folder_ + QLatin1Char('/') + stamp;
    // A name something else has taken (a FIFO, a folder) is passed over.
    for (;; ++number) {
        const QString path =
            number == 1 ? base + QStringLiteral(".tsv")
                        : base + QStringLiteral("_%1.tsv").arg(number, 3, 10, QLatin1Char('0'));
        const QFileInfo taken(path);
        if (!taken.exists() && !taken.isSymLink())
            return path;
    }
}

void TrafficCapture::DropOldest()
{
    const std::vector<Named> files = FilesOldestFirst();
    for (std::size_t i = 0; i + std::size_t(keptFiles_) < files.size(); ++i) {
        // A file a tool still writes (this one's, or another's on the same folder) stays: that
        // tool would only make it again, as the oldest, and lose what it held.
        AppendFile file;
        if (file.Open(files[i].path) && !file.TryLock())
            continue;
        QFile::remove(files[i].path);
    }
}

std::optional<WriteFault> TrafficCapture::Write(const TrafficFrame& frame)
{
    const QByteArray line = TrafficLine(frame);
    const qint64 room = rotationBytes_ - line.size() - 1;
    if (current_.isEmpty()) {
        const std::vector<Named> files = FilesOldestFirst();
        if (!files.empty() && QFileInfo(files.back().path).size() <= room)
            current_ = files.back().path;
    } else {
        const qint64 size =
            lines_.OpenPath() == current_ ? lines_.OpenSize() : QFileInfo(current_).size();
        if (size > room)
            current_.clear();
    }
    if (current_.isEmpty()) {
        current_ = NewFile(frame.time);
        dropOwed_ = true;
    }
    const QDateTime time = frame.time;
    const auto notice = [&](qint64 missed) {
        return (RecordTime(time) + QStringLiteral("\t\t\t\t\tПропущено кадров: %1").arg(missed))
            .toUtf8();
    };
    std::optional<WriteFault> fault = lines_.Write(current_, line, notice);
    // Another tool writes that file: a new one, which no one holds yet. Should another tool take
    // that one first, the line goes in all the same rather than being lost.
    for (int attempt = 0; lines_.HeldElsewhere(); ++attempt) {
        current_ = NewFile(frame.time);
        dropOwed_ = true;
        lines_.SetExclusive(attempt == 0);
        fault = lines_.Write(current_, line, notice);
    }
    lines_.SetExclusive(true);
    // Something other than a file in this one's place: the next frame starts a file of its own.
    if (lines_.Missed() > 0 && !QFileInfo(current_).isFile())
        current_.clear();
    if (!fault && lines_.Missed() == 0 && dropOwed_) {
        DropOldest();
        dropOwed_ = false;
    }
    return fault;
}

QString TrafficFaultText(const WriteFault& fault)
{
    return QStringLiteral("Обмен по линии не записывается в файл: %1: %2. Окно \"Обмен по линии\" "
                          "показывает кадры по-прежнему; запись возобновится сама")
        .arg(fault.path, fault.reason);
}

} // namespace olvenor
