// Whatever olvenor.conf holds (the input is the file): it is opened as settings, or refused with
// one line and nothing kept; the port choices read from it are each one the program writes (a port
// name, speed, framing and flow control within their ranges, devices the port map takes), or are
// refused by their keys; a window's kept place comes back on a screen or not at all. The input is
// also read as a kept place itself, which a settings file can only spell in its escapes.

#include "app/widgets/geometry_on_screens.h"
#include "core/port/port_map.h"
#include "core/port/serial_server_address.h"
#include "core/settings/kept_port_choices.h"
#include "core/settings/program_settings.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace olvenor;

namespace {

[[noreturn]] void Fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "%s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

// A laptop's screen, less a panel at its top, and a monitor beside it.
const QList<ScreenRoom> kScreens = {{QRect(0, 27, 1920, 1053), 1920},
                                    {QRect(1920, 0, 1280, 1024), 1280}};
constexpr int kTitleBar = 20;

// A place fitted lies on a screen and fits it: fitting it again changes nothing.
void CheckPlace(const QByteArray& kept)
{
    const std::optional<QByteArray> fitted = FitKeptGeometry(kept, kScreens, 0, kTitleBar);
    if (!fitted)
        return;
    if (FitKeptGeometry(*fitted, kScreens, 0, kTitleBar) != fitted)
        Fail("a fitted place is not on its screen");
    QDataStream in(*fitted);
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    qint32 frame[4] = {}, normal[4] = {};
    qint32 screen = -1;
    in >> magic >> major >> minor;
    for (qint32& edge : frame)
        in >> edge;
    for (qint32& edge : normal)
        in >> edge;
    in >> screen;
    if (in.status() != QDataStream::Ok || screen < 0 || screen >= kScreens.size())
        Fail("a fitted place names no screen");
    const QRect room = kScreens.at(screen).available;
    if (!room.contains(QRect(QPoint(normal[0], normal[1]), QPoint(normal[2], normal[3]))) ||
        !room.contains(QRect(QPoint(frame[0], frame[1]), QPoint(frame[2], frame[3]))))
        Fail("a fitted place is off its screen");
}

void CheckPortChoices(const QSettings& settings)
{
    const PortChoices choices = ReadPortChoices(&settings, PortSettings{}, PortMap{});
    const PortSettings& taken = choices.settings;
    const FlowControlSettings& flow = taken.FlowControl;
    if (!PortMap::PortNames().contains(taken.PortNum) ||
        int(taken.Baud) > int(BaudRate::br256000) || int(taken.Baud) < 0 ||
        int(taken.Data) > int(DataBits::dbEight) || int(taken.Data) < 0 ||
        int(taken.Stop) > int(StopBits::sbTwoStopBits) || int(taken.Stop) < 0 ||
        int(taken.Parity) > int(ParityBits::prSpace) || int(taken.Parity) < 0 ||
        int(flow.ControlDTR) > int(DtrControl::dtrHandshake) || int(flow.ControlDTR) < 0 ||
        int(flow.ControlRTS) > int(RtsControl::rtsToggle) || int(flow.ControlRTS) < 0)
        Fail("a port setting out of its range");
    QStringList named;
    for (const auto& [name, device] : choices.devices) {
        PortMap map;
        if (named.contains(name) || !map.SetDevice(name, device, nullptr) ||
            !(device.startsWith(QLatin1Char('/')) || NamesSerialServer(device)))
            Fail("a device taken that the port would not take", name + QLatin1Char('=') + device);
        if (choices.refused.contains(DeviceKey(name)))
            Fail("a device both taken and refused", name);
        named << name;
    }
    for (const QString& key : choices.refused) {
        if (!key.startsWith(QStringLiteral("port/")) && !key.startsWith(QStringLiteral("devices/")))
            Fail("a key refused that the port choices do not read", key);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // In memory where there is a place for it: the file is written at every run.
    static const QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                          ? QStringLiteral("/dev/shm/olvenor-fuzz-XXXXXX")
                                          : QDir::tempPath() +
                                                QStringLiteral("/olvenor-fuzz-XXXXXX"));
    static const QString path = folder.filePath(QStringLiteral("olvenor.conf"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != qint64(size))
            Fail("the settings file could not be written", path);
    }
    const QString unread = OpenProgramSettings(false, path);
    const QSettings* settings = ProgramSettings();
    if (unread.isEmpty() != (settings != nullptr))
        Fail("a settings file neither read nor said to be unread", unread);
    if (!unread.isEmpty() && (unread.contains(QLatin1Char('\n')) || !unread.contains(path)))
        Fail("what is said of an unread file is not one line naming it", unread);
    if (settings) {
        CheckPortChoices(*settings);
        for (const QString& key : settings->allKeys()) {
            if (key.startsWith(QStringLiteral("windows/")) &&
                key.endsWith(QStringLiteral("/geometry")))
                CheckPlace(settings->value(key).toByteArray());
        }
    }
    CloseProgramSettings();
    CheckPlace(bytes);
    return 0;
}
