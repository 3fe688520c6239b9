/*
 * Adds advice in Russian to a port's error message, chosen by the step that failed and the
 * system's error code. WithPortAdvice recognises a message in PortMessage's form, takes the step
 * and the code back out of its text and hands them to PortFailureAdvice. The tests there run from
 * the specific to the general, and the last message simply shows the code.
 */
#include "core/port/port_failure.h"

#include "core/port/device_line.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>

namespace olvenor {
namespace {

// "COM1 (/dev/ttyUSB0)", or the name alone when no device is known.
QString PortNamed(const QString& portName, const QString& device)
{
    // Both values go into one arg call, so a percent sign in the name or the device is not taken
    // for a placeholder.
    return device.isEmpty() || device == portName ? portName
                                                  : QStringLiteral("%1 (%2)").arg(portName, device);
}

} // namespace

QString PortFailureAdvice(const char* step, int code, const QString& portName,
                          const QString& device)
{
    const QString port = PortNamed(portName, device);
    const bool opening = std::strcmp(step, kOpenFailed) == 0;
    const bool exchanging =
        std::strcmp(step, kReadFailed) == 0 || std::strcmp(step, kWriteFailed) == 0;
    // Tested before the check for a lost device, so that reading or writing a closed port asks the
    // operator to open it rather than to look at the cable.
    if (code == device_line::NotOpenCode() && exchanging)
        return QStringLiteral("Порт %1 закрыт: откройте его (Com).").arg(port);
    // Decided by the step alone: whatever the code, the advice is to choose other line settings.
    if (std::strcmp(step, kSetCommStateFailed) == 0)
        return QStringLiteral("Порт %1 не принимает эти настройки линии: выберите в «Com» другие "
                              "(скорость, чётность, стоповые биты, управление потоком).")
            .arg(port);
    if (opening) {
        switch (code) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return QStringLiteral(
                       "Порт %1: устройства нет. Подключите адаптер или выберите в «Com» "
                       "порт, к которому он подключён, и откройте порт снова.")
                .arg(port);
        case EACCES:
        case EPERM:
            return QStringLiteral("Порт %1: нет доступа. Добавьте пользователя в группу dialout "
                                  "(sudo usermod -aG dialout $USER), выйдите из системы и войдите "
                                  "снова.")
                .arg(port);
        case EBUSY:
        case EAGAIN:
            return QStringLiteral(
                       "Порт %1 занят другой программой: закройте её или выберите в «Com» "
                       "другой порт.")
                .arg(port);
        case ENOTTY:
            return QStringLiteral("Порт %1 — не последовательный порт: выберите в «Com» другое "
                                  "устройство.")
                .arg(port);
        // Other codes fall through to the general message at the end; the lost-device advice is
        // kept for ports that had been open.
        default:
            break;
        }
    }
    if (!opening && device_line::MeansDeviceGone(code))
        return QStringLiteral("Связь с портом %1 потеряна: адаптер отключён или неисправен. "
                              "Проверьте адаптер и кабель, затем откройте порт снова.")
            .arg(port);
    return QStringLiteral("Порт %1: ошибка устройства (код %2). Проверьте адаптер, затем откройте "
                          "порт снова (Com).")
        .arg(port)
        .arg(code);
}

QString WithPortAdvice(const QString& message, const QString& portName, const QString& device)
{
    // Nine digits at most keep the code within an int, so toInt below cannot overflow; a negative
    // code does not match and the message stays as it was.
    static const QRegularExpression coded(
        QStringLiteral("^(.+) \\(win error code: (\\d{1,9})\\)$"));
    // A second line means that advice is already there, so passing a message through twice does
    // not add it twice.
    if (message.contains(QLatin1Char('\n')))
        return message;
    const QRegularExpressionMatch match = coded.match(message);
    if (!match.hasMatch())
        return message;
    const QString step = match.captured(1);
    // The captured text must equal one of the known steps exactly; other messages that merely end
    // in the same form are returned unchanged.
    for (const char* known : {kOpenFailed, kSetCommStateFailed, kSetCommTimeoutsFailed,
                              kPurgeCommFailed, kWriteFailed, kReadFailed})
        if (step == QLatin1String(known))
            return message + QLatin1Char('\n') +
                   PortFailureAdvice(known, match.captured(2).toInt(), portName, device);
    return message;
}

} // namespace olvenor
