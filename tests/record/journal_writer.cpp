// Appends numbered lines to a journal and announces each on stdout once Write has returned, so
// a test can kill it at any moment and know which lines it must find.
//   journal_writer DATA_DIR TAG COUNT     (COUNT 0: until killed)
#include "record/journal.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: journal_writer DATA_DIR TAG COUNT\n");
        return 2;
    }
    olvenor::Journal journal(QString::fromLocal8Bit(argv[1]));
    const QString tag = QString::fromLocal8Bit(argv[2]);
    const long count = std::stol(argv[3]);
    for (long i = 0; count == 0 || i < count; ++i) {
        if (journal.Write(QStringLiteral("COM1"), QStringLiteral("/dev/pts/9"), QStringLiteral("1"),
                          QStringLiteral("%1 %2 Запрос данных - ок").arg(tag).arg(i))) {
            return 1;
        }
        const std::string announced = std::to_string(i) + "\n";
        if (::write(STDOUT_FILENO, announced.data(), announced.size()) !=
            static_cast<ssize_t>(announced.size())) {
            return 1;
        }
    }
    return 0;
}
