// Holds a serial port as the tool does (its lock, then QSerialPort, which sets the terminal's
// exclusive mode) until told on stdin: "close" closes it properly, end of input leaves it open
// until the process dies. Prints "held" or "refused N" once the open is done, "closed" after
// a close.

#include <QSerialPort>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const int lock = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::printf("refused %d\n", errno);
        return 1;
    }
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite)) {
        std::printf("refused %d\n", int(port.error()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);

    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "close") {
            port.close();
            ::close(lock);
            std::printf("closed\n");
            std::fflush(stdout);
        }
    }
    ::pause();
}
