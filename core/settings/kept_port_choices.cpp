#include "core/settings/kept_port_choices.h"

#include "core/port/port_map.h"
#include "core/port/serial_server_address.h"

#include <QSettings>
#include <QStringList>

#include <array>
#include <optional>

namespace olvenor {
namespace {

// How each setting is written in the file; the index is the enum's value.
const std::array<const char*, 4> kDataBits{"5", "6", "7", "8"};
const std::array<const char*, 3> kStopBits{"1", "1.5", "2"};
const std::array<const char*, 5> kParity{"none", "odd", "even", "mark", "space"};
const std::array<const char*, 3> kDtr{"disable", "enable", "handshake"};
const std::array<const char*, 4> kRts{"disable", "enable", "handshake", "toggle"};
constexpr int kBaudRates = static_cast<int>(BaudRate::br256000) + 1;

const QString kName = QStringLiteral("port/name");
const QString kBaud = QStringLiteral("port/baud");
const QString kData = QStringLiteral("port/dataBits");
const QString kStop = QStringLiteral("port/stopBits");
const QString kParityKey = QStringLiteral("port/parity");
const QString kDtrKey = QStringLiteral("port/dtr");
const QString kRtsKey = QStringLiteral("port/rts");
const QString kCts = QStringLiteral("port/ctsOutputFlow");
const QString kDsr = QStringLiteral("port/dsrOutputFlow");
const QString kXonOut = QStringLiteral("port/xonXoffOutputFlow");
const QString kXonIn = QStringLiteral("port/xonXoffInputFlow");
const QString kDevices = QStringLiteral("devices/");

// Reads settings back, noting each key whose value is not one the program writes.
class Reader {
public:
    explicit Reader(const QSettings* settings) : settings_(settings) {}

    template <typename Enum, std::size_t N>
    void Take(const QString& key, const std::array<const char*, N>& names, Enum& into)
    {
        const std::optional<QString> text = Text(key);
        if (!text)
            return;
        for (std::size_t i = 0; i < N; ++i) {
            if (*text == QLatin1String(names[i])) {
                into = static_cast<Enum>(i);
                return;
            }
        }
        refused_ << key;
    }

    void TakeBaud(BaudRate& into)
    {
        const std::optional<QString> text = Text(kBaud);
        if (!text)
            return;
        for (int rate = 0; rate < kBaudRates; ++rate) {
            if (*text == QString::number(BaudRateValue(static_cast<BaudRate>(rate)))) {
                into = static_cast<BaudRate>(rate);
                return;
            }
        }
        refused_ << kBaud;
    }

    void TakeFlag(const QString& key, bool& into)
    {
        const std::optional<QString> text = Text(key);
        if (!text)
            return;
        if (*text == QLatin1String("true") || *text == QLatin1String("false"))
            into = *text == QLatin1String("true");
        else
            refused_ << key;
    }

    void TakeName(QString& into)
    {
        const std::optional<QString> text = Text(kName);
        if (!text)
            return;
        if (PortMap::PortNames().contains(*text))
            into = *text;
        else
            refused_ << kName;
    }

    // What the key holds as text; nothing when it is absent or not text at all.
    std::optional<QString> Text(const QString& key)
    {
        if (!settings_ || !settings_->contains(key))
            return std::nullopt;
        const QVariant value = settings_->value(key);
        if (!value.canConvert<QString>() || value.typeId() == QMetaType::QStringList) {
            refused_ << key;
            return std::nullopt;
        }
        return value.toString();
    }

    void Refuse(const QString& key) { refused_ << key; }
    const QStringList& Refused() const { return refused_; }

private:
    const QSettings* settings_;
    QStringList refused_;
};

} // namespace

void RememberPortSettings(QSettings& settings, const PortSettings& taken)
{
    const FlowControlSettings& flow = taken.FlowControl;
    settings.setValue(kName, taken.PortNum);
    settings.setValue(kBaud, QString::number(BaudRateValue(taken.Baud)));
    settings.setValue(kData, QLatin1String(kDataBits.at(static_cast<std::size_t>(taken.Data))));
    settings.setValue(kStop, QLatin1String(kStopBits.at(static_cast<std::size_t>(taken.Stop))));
    settings.setValue(kParityKey,
                      QLatin1String(kParity.at(static_cast<std::size_t>(taken.Parity))));
    settings.setValue(kDtrKey, QLatin1String(kDtr.at(static_cast<std::size_t>(flow.ControlDTR))));
    settings.setValue(kRtsKey, QLatin1String(kRts.at(static_cast<std::size_t>(flow.ControlRTS))));
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    settings.setValue(kCts, flag(flow.OutCTSFlow));
    settings.setValue(kDsr, flag(flow.OutDSRFlow));
    settings.setValue(kXonOut, flag(flow.XonXoffOut));
    settings.setValue(kXonIn, flag(flow.XonXoffIn));
}

QString DeviceKey(const QString& portName)
{
    return kDevices + portName;
}

void RememberDevice(QSettings& settings, const QString& portName, const QString& device)
{
    settings.setValue(DeviceKey(portName), device);
}

PortChoices ReadPortChoices(const QSettings* settings, const PortSettings& current,
                            const PortMap& given)
{
    Reader reader(settings);
    PortChoices choices{current, {}, {}};
    PortSettings& kept = choices.settings;
    FlowControlSettings& flow = kept.FlowControl;
    reader.TakeName(kept.PortNum);
    reader.TakeBaud(kept.Baud);
    reader.Take(kData, kDataBits, kept.Data);
    reader.Take(kStop, kStopBits, kept.Stop);
    reader.Take(kParityKey, kParity, kept.Parity);
    reader.Take(kDtrKey, kDtr, flow.ControlDTR);
    reader.Take(kRtsKey, kRts, flow.ControlRTS);
    reader.TakeFlag(kCts, flow.OutCTSFlow);
    reader.TakeFlag(kDsr, flow.OutDSRFlow);
    reader.TakeFlag(kXonOut, flow.XonXoffOut);
    reader.TakeFlag(kXonIn, flow.XonXoffIn);

    QStringList givenNames;
    PortMap taken;
    for (const QString& name : PortMap::PortNames()) {
        if (given.IsExplicit(name)) {
            givenNames << name;
            continue;
        }
        const std::optional<QString> device = reader.Text(DeviceKey(name));
        if (!device)
            continue;
        // A device as the dialog takes one: a full path or a serial server.
        if ((device->startsWith(QLatin1Char('/')) || NamesSerialServer(*device)) &&
            taken.SetDevice(name, *device, nullptr))
            choices.devices.append({name, *device});
        else
            reader.Refuse(DeviceKey(name));
    }
    if (!givenNames.isEmpty() && !givenNames.contains(kept.PortNum))
        kept.PortNum = givenNames.first();
    choices.refused = reader.Refused();
    return choices;
}

} // namespace olvenor
