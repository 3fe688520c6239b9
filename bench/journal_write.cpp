// The journal: the wall time the window waits for one line to reach the journal file, against a
// bare write(2) of the same bytes to a file opened for appending (the floor any journal pays).
//
//   bench_journal_write [LINES [FOLDER]]
//
// Both write into a fresh folder under FOLDER (the working folder by default: the machine's
// disk, not a memory file system), alternating in blocks so that both see the same disk and load.

#include "bench/figure_report.h"
#include "record/journal.h"
#include "record/record_time.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

const std::array<QString, 4> kTexts{
    QStringLiteral("Запрос данных - ок"), QStringLiteral("Запрос данных - нет ответа"),
    QStringLiteral("Запрос конт. суммы - ок "), QStringLiteral("Установка ПОРОГ1 - ок")};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString under = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath();
    QTemporaryDir dir(under + QStringLiteral("/journal-bench-XXXXXX"));
    if (!dir.isValid() || lines <= 0) {
        std::fprintf(stderr, "usage: bench_journal_write [LINES [FOLDER]]; FOLDER writable\n");
        return 2;
    }
    olvenor::Journal journal(dir.filePath(QStringLiteral("journal")));
    const QByteArray bare = QFile::encodeName(dir.filePath(QStringLiteral("bare.tsv")));
    const int fd = ::open(bare.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("bare.tsv");
        return 1;
    }

    std::vector<double> journalMs;
    std::vector<double> bareMs;
    journalMs.reserve(std::size_t(lines));
    bareMs.reserve(std::size_t(lines));
    const int block = 1000;
    for (int done = 0; done < lines;) {
        const int end = std::min(lines, done + block);
        for (int i = done; i < end; ++i) {
            const QString& text = kTexts[std::size_t(i) % kTexts.size()];
            const Clock::time_point start = Clock::now();
            if (journal.Write(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"),
                              QStringLiteral("1"), text)) {
                std::fprintf(stderr, "journal write failed\n");
                return 1;
            }
            journalMs.push_back(Ms(Clock::now() - start));
        }
        for (int i = done; i < end; ++i) {
            // The same bytes the journal writes, built outside the timed part.
            const QByteArray line = (olvenor::RecordTime(QDateTime::currentDateTime()) +
                                     QStringLiteral("\tCOM1\t/dev/ttyUSB0\t1\t") +
                                     kTexts[std::size_t(i) % kTexts.size()] + QLatin1Char('\n'))
                                        .toUtf8();
            const Clock::time_point start = Clock::now();
            if (::write(fd, line.constData(), std::size_t(line.size())) != line.size()) {
                std::perror("bare write");
                return 1;
            }
            bareMs.push_back(Ms(Clock::now() - start));
        }
        done = end;
    }
    ::close(fd);

    Print({"10", "journal write per line (wall time)",
           Text("median %.4f ms, p99 %.4f ms, max %.3f ms (%d lines)", Median(journalMs),
                Percentile(journalMs, 99), Percentile(journalMs, 100), lines),
           Text("bare write(2) of the same line: median %.4f ms, p99 %.4f ms, max %.3f ms",
                Median(bareMs), Percentile(bareMs, 99), Percentile(bareMs, 100)),
           "p99 under 0.2 ms", Verdict(Percentile(journalMs, 99) < 0.2),
           "steady_clock around each Journal::Write (time stamp, formatting, one write(2) on an "
           "O_APPEND descriptor, the check that the file is still in place) into a fresh "
           "folder on the machine's disk, in blocks of 1000 alternating with bare write(2) "
           "calls of the same bytes on one O_APPEND descriptor"});
    return 0;
}
