// Writes notes into a register as fast as it can and prints each note's id once its write has
// returned: a second program on the same data folder, or one killed in the middle.
//
//   register_writer DATA COUNT
//
// Exits 0 after COUNT notes, 1 at the first write that fails.

#include "register/detector_register.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace olvenor;
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString data = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    DetectorRegister::Options options;
    options.busyWait = std::chrono::milliseconds(20000);
    DetectorRegister::Opened opened = DetectorRegister::Open(data, options);
    if (!opened.reg) {
        std::fprintf(stderr, "%s\n", qPrintable(FaultText(*opened.fault)));
        return 1;
    }
    const EventAuthor author{QStringLiteral("writer"), ThisMachine(), QStringLiteral("writer")};
    EventPlace place;
    place.address = 1;
    for (int i = 0; i < count; ++i) {
        const RegisterEvent note =
            MakeEvent(EventKind::Note, author, QDateTime::currentDateTime(), place,
                      {{QStringLiteral("text"), QStringLiteral("заметка %1").arg(i)}});
        const DetectorRegister::Written written = opened.reg->Write(note);
        if (written.fault) {
            std::fprintf(stderr, "%s\n", qPrintable(FaultText(*written.fault)));
            return 1;
        }
        std::printf("%s\n", qPrintable(note.id));
        std::fflush(stdout);
    }
    return 0;
}
