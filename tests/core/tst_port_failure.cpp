// A port's coded failure as the operator reads it: the system's message as it stands, then what
// to do about it, naming the port and its device.

#include "core/port/port_failure.h"

#include <QTest>

#include <cerrno>

using namespace olvenor;

// Qt Test pairs the two slots by name: secondLine_data fills the table, then secondLine runs once
// for each row with that row's values. A new case therefore needs only a new row.
class PortFailureTest : public QObject {
    Q_OBJECT
private slots:
    // Rows differ in the step that failed, the errno value and the device. The expected text is
    // spelled out in full, so a change of wording in the advice has to be made here as well.
    void secondLine_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("shown"); // the whole text, both lines

        const QString usb = QStringLiteral("/dev/ttyUSB0");
        // The numbers in the expected texts are Linux errno values written out by hand (ENOENT is
        // 2, EACCES 13, EAGAIN 11), so the table holds only where errno uses the same numbering.
        QTest::newRow("device missing")
            << PortMessage(kOpenFailed, ENOENT) << usb
            << "Unable to open com port (win error code: 2)\nПорт COM1 (/dev/ttyUSB0): устройства "
               "нет. Подключите адаптер или выберите в «Com» порт, к которому он подключён, и "
               "откройте порт снова.";
        QTest::newRow("access denied")
            << PortMessage(kOpenFailed, EACCES) << usb
            << "Unable to open com port (win error code: 13)\nПорт COM1 (/dev/ttyUSB0): нет "
               "доступа. Добавьте пользователя в группу dialout (sudo usermod -aG dialout $USER), "
               "выйдите из системы и войдите снова.";
        // EAGAIN and EBUSY must lead to the same advice. Only the code in the first line tells the
        // two rows apart, 11 here and 16 in the next.
        QTest::newRow("held by a lock")
            << PortMessage(kOpenFailed, EAGAIN) << usb
            << "Unable to open com port (win error code: 11)\nПорт COM1 (/dev/ttyUSB0) занят "
               "другой программой: закройте её или выберите в «Com» другой порт.";
        QTest::newRow("busy") << PortMessage(kOpenFailed, EBUSY) << usb
                              << "Unable to open com port (win error code: 16)\nПорт COM1 "
                                 "(/dev/ttyUSB0) занят другой программой: закройте её или "
                                 "выберите в «Com» другой порт.";
        // A device other than the usual one shows that the path in the advice comes from the
        // argument.
        QTest::newRow("not a serial port")
            << PortMessage(kOpenFailed, ENOTTY) << "/dev/null"
            << "Unable to open com port (win error code: 25)\nПорт COM1 (/dev/null) — не "
               "последовательный порт: выберите в «Com» другое устройство.";
        // With an empty device the parentheses go too: the line reads "Порт COM1:" and not "Порт
        // COM1 ():".
        QTest::newRow("no device known")
            << PortMessage(kOpenFailed, ENOENT) << ""
            << "Unable to open com port (win error code: 2)\nПорт COM1: устройства нет. "
               "Подключите адаптер или выберите в «Com» порт, к которому он подключён, и "
               "откройте порт снова.";
        // A failed read and a failed write share the advice about a lost connection, while the
        // first line keeps the name of the step that failed.
        QTest::newRow("lost while reading")
            << PortMessage(kReadFailed, EIO) << usb
            << "ReadFile function failed (win error code: 5)\nСвязь с портом COM1 (/dev/ttyUSB0) "
               "потеряна: адаптер отключён или неисправен. Проверьте адаптер и кабель, затем "
               "откройте порт снова.";
        QTest::newRow("lost while writing")
            << PortMessage(kWriteFailed, ENODEV) << usb
            << "WriteFile function failed (win error code: 19)\nСвязь с портом COM1 "
               "(/dev/ttyUSB0) потеряна: адаптер отключён или неисправен. Проверьте адаптер и "
               "кабель, затем откройте порт снова.";
        QTest::newRow("written while closed")
            << PortMessage(kWriteFailed, EBADF) << usb
            << "WriteFile function failed (win error code: 9)\nПорт COM1 (/dev/ttyUSB0) закрыт: "
               "откройте его (Com).";
        QTest::newRow("settings refused")
            << PortMessage(kSetCommStateFailed, EINVAL) << usb
            << "SetCommState function failed (win error code: 22)\nПорт COM1 (/dev/ttyUSB0) не "
               "принимает эти настройки линии: выберите в «Com» другие (скорость, чётность, "
               "стоповые биты, управление потоком).";
        // A code with no advice of its own falls back to a general line that repeats the number.
        // One arg() call replaces both %1 markers, so the two lines cannot disagree.
        QTest::newRow("any other code")
            << PortMessage(kPurgeCommFailed, EPROTO) << usb
            << QStringLiteral("PurgeComm function failed (win error code: %1)\nПорт COM1 "
                              "(/dev/ttyUSB0): ошибка устройства (код %1). Проверьте адаптер, "
                              "затем откройте порт снова (Com).")
                   .arg(EPROTO);

        // What explains itself already, or is not a port step's, stays as it is.
        const QString stalled = QStringLiteral("WriteFile function failed (win error code: 110)\n"
                                               "Линия не приняла запрос вовремя.");
        // The step and the numeric code are in the form that gets advice in the rows above. The
        // line already standing after the newline is what keeps a second one from being added.
        QTest::newRow("second line already") << stalled << usb << stalled;
        QTest::newRow("another kind of failure")
            << "'abc' is not a valid floating point value" << usb
            << "'abc' is not a valid floating point value";
        // Code 5 after ReadFile gives the advice about a lost connection. Here the same code
        // follows a step that is not known, so the code alone must not be enough.
        QTest::newRow("an unknown step") << "Frobnicate failed (win error code: 5)" << usb
                                         << "Frobnicate failed (win error code: 5)";
        // The opposite case: the step is known, but "x" does not parse as a code, so the message
        // comes back unchanged.
        QTest::newRow("a code that is no number")
            << "ReadFile function failed (win error code: x)" << usb
            << "ReadFile function failed (win error code: x)";
    }
    void secondLine()
    {
        QFETCH(QString, message);
        QFETCH(QString, device);
        QFETCH(QString, shown);
        // The whole text is compared, so an extra newline or a changed first line fails as surely
        // as wrong advice.
        QCOMPARE(WithPortAdvice(message, QStringLiteral("COM1"), device), shown);
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(PortFailureTest)
#include "tst_port_failure.moc"
