/*
 * Translates the names COM1 to COM8 into device paths or serial server addresses. TakePortOption
 * splits a command-line value and stores it through SetDevice, which validates it and files it
 * under the port's number. DevicePath consults those stored choices first and otherwise lists the
 * device folder again on each call, so its answer can change as adapters come and go. StableName
 * works separately from the map, following links in the same folder.
 */
#include "core/port/port_map.h"

#include "core/port/serial_server_address.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace olvenor {
namespace {

// 1 to 8 for "COM1" to "COM8" (any letter case), otherwise 0.
int PortNumber(const QString& portName)
{
    static const QRegularExpression pattern(QStringLiteral("^COM([1-8])$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(portName);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The USB serial adapters in the folder: ttyUSB by number, then ttyACM by number.
QStringList UsbAdapters(const QString& deviceDir)
{
    static const QRegularExpression pattern(QStringLiteral("^tty(USB|ACM)(\\d+)$"));
    // Device nodes are neither regular files nor directories, so QDir lists them only with the
    // System filter.
    const QStringList names =
        QDir(deviceDir).entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")},
                                  QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    struct Adapter {
        bool acm;
        qulonglong number;
        QString name;
    };
    std::vector<Adapter> adapters;
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch())
            adapters.push_back(
                {match.captured(1) == QLatin1String("ACM"), match.captured(2).toULongLong(), name});
    }
    // Sorting by number puts ttyUSB2 before ttyUSB10, which sorting by name would not; false sorts
    // before true, so the ttyUSB group comes ahead of ttyACM.
    std::sort(adapters.begin(), adapters.end(), [](const Adapter& a, const Adapter& b) {
        return std::pair(a.acm, a.number) < std::pair(b.acm, b.number);
    });
    QStringList paths;
    for (const Adapter& adapter : adapters)
        paths << deviceDir + QLatin1Char('/') + adapter.name;
    return paths;
}

std::optional<QChar> ControlCharacterIn(const QString& text)
{
    // The category takes in tab, line breaks and DEL, not just the codes below 32 that are easy to
    // think of.
    const auto found = std::find_if(text.begin(), text.end(),
                                    [](QChar c) { return c.category() == QChar::Other_Control; });
    return found == text.end() ? std::nullopt : std::optional<QChar>(*found);
}

QString InvalidValue(const QString& value)
{
    return QStringLiteral("Неверное значение параметра --port «%1»: ожидается COMn=УСТРОЙСТВО, "
                          "где n от 1 до %2")
        .arg(value)
        .arg(PortMap::kPortCount);
}

} // namespace

PortMap::PortMap() : PortMap(QStringLiteral("/dev")) {}

PortMap::PortMap(QString deviceDir) : deviceDir_(std::move(deviceDir)) {}

QStringList PortMap::PortNames()
{
    QStringList names;
    for (int n = 1; n <= kPortCount; ++n)
        names << QStringLiteral("COM%1").arg(n);
    return names;
}

// Stores the device only after every check has passed, so a refusal leaves the name's earlier
// device in place. A second successful call replaces the first; refusing duplicates is
// TakePortOption's job. error may be null.
bool PortMap::SetDevice(const QString& portName, const QString& device, QString* error)
{
    const int number = PortNumber(portName);
    if (number == 0 || device.isEmpty()) {
        if (error)
            *error = InvalidValue(portName + QLatin1Char('=') + device);
        return false;
    }
    // Kept in the settings file, such a character would make the file unreadable as text.
    if (const std::optional<QChar> control = ControlCharacterIn(device)) {
        if (error)
            *error = QStringLiteral("в имени устройства управляющий символ (код %1)")
                         .arg(control->unicode(), 2, 16, QLatin1Char('0'));
        return false;
    }
    if (NamesSerialServer(device)) {
        const std::optional<SerialServerAddress> server = ParseSerialServerAddress(device, error);
        if (!server)
            return false;
        // The parsed address's own text is stored, not the text as typed.
        explicit_[number] = server->Text();
        return true;
    }
    explicit_[number] =
        device.startsWith(QLatin1Char('/')) ? device : QStringLiteral("/dev/") + device;
    return true;
}

// The result is only a name: the built-in path is composed without checking that it exists. With
// ttyUSB0 and ttyACM0 present and nothing set explicitly, COM1 is ttyUSB0, COM2 is ttyACM0 and
// COM3 is ttyS2.
QString PortMap::DevicePath(const QString& portName) const
{
    const int number = PortNumber(portName);
    if (number == 0)
        return {};
    if (const auto found = explicit_.constFind(number); found != explicit_.constEnd())
        return *found;
    const QStringList adapters = UsbAdapters(deviceDir_);
    if (number <= adapters.size())
        return adapters.at(number - 1);
    return deviceDir_ + QStringLiteral("/ttyS%1").arg(number - 1);
}

QString PortMap::StableName(const QString& path) const
{
    const QString target = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. Without this return, a dangling
    // link, whose target is empty too, would count as a match.
    if (target.isEmpty())
        return {};
    const QFileInfoList links =
        QDir(deviceDir_ + QStringLiteral("/serial/by-id"))
            .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // The links are sorted by name, so when several lead to the device the same one is chosen each
    // time.
    for (const QFileInfo& link : links)
        if (link.canonicalFilePath() == target)
            return link.absoluteFilePath();
    return {};
}

bool PortMap::IsExplicit(const QString& portName) const
{
    // An unknown name gives 0, which SetDevice never stores, so the answer for it is false.
    return explicit_.contains(PortNumber(portName));
}

bool TakePortOption(PortMap& map, const QString& value, QString* error)
{
    const auto refuse = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    // Only the first equals sign separates the parts; a later one belongs to the device.
    const qsizetype equals = value.indexOf(QLatin1Char('='));
    if (equals < 0)
        return refuse(InvalidValue(value));
    // PortNumber ignores case anyway; the capitals are for the message about a repeated name.
    const QString name = value.left(equals).toUpper();
    // Must come before SetDevice, which would silently replace the earlier device.
    if (map.IsExplicit(name))
        return refuse(QStringLiteral("Порт %1 указан в параметре --port дважды").arg(name));
    const QString device = value.mid(equals + 1);
    QString why;
    if (!map.SetDevice(name, device, &why))
        return refuse(NamesSerialServer(device) || ControlCharacterIn(device)
                          ? QStringLiteral("Неверное значение параметра --port: %1").arg(why)
                          : InvalidValue(value));
    return true;
}

} // namespace olvenor
