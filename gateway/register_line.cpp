/*
 * Looks up one line of one site in the detector register and turns its detectors into the
 * gateway's addresses and labels. The checks run from the outside in: folder, site, line,
 * detectors, then the labels already in the configuration, each relying on those before it. The
 * first one that fails returns its message. The configuration is written only after the last
 * check, so a failed call leaves it as it was.
 */
#include "gateway/register_line.h"

#include "register/detector_register.h"
#include "register/register_ids.h"
#include "register/register_schema.h"
#include "register/register_text.h"

#include <QFileInfo>
#include <QStringList>

#include <map>

namespace olvenor::gateway {

namespace {

QString Quoted(const QString& text)
{
    return QStringLiteral("«%1»").arg(Printable(text));
}

// Gives the tail of a "not found" message, such as "; есть: «A», «B»", so the operator sees which
// names would do. With no names it is empty and the message simply ends.
QString Known(const QStringList& names)
{
    return names.isEmpty() ? QString()
                           : QStringLiteral("; есть: ") + names.join(QStringLiteral(", "));
}

} // namespace

std::optional<QString> ReadRegisterLine(GatewayConfig& config, const QString& configPath)
{
    // An empty result means success, and having no register line to read counts as that.
    if (!config.registerLine)
        return std::nullopt;
    const RegisterLine& source = *config.registerLine;
    const auto fail = [&](const QString& key, const QString& why) {
        return QStringLiteral("%1: %2: %3").arg(configPath, key, why);
    };
    const QString path = RegisterPath(source.folder);
    // Tested before opening, so that a folder without a register gets a message that says so.
    if (!QFileInfo(path).isFile())
        return fail(
            QStringLiteral("register_folder"),
            QStringLiteral("в папке %1 нет реестра датчиков (register.sqlite)").arg(source.folder));
    DetectorRegister::Options options;
    options.access = RegisterDatabase::Access::Read;
    DetectorRegister::Opened opened = DetectorRegister::Open(source.folder, options);
    if (!opened.reg)
        return fail(QStringLiteral("register_folder"), FaultText(*opened.fault));
    // Refers into opened, which has to stay alive for as long as reg is used.
    DetectorRegister& reg = *opened.reg;

    const QString siteId = SiteId(source.site);
    if (!reg.Site(siteId)) {
        QStringList known;
        for (const SiteEntry& site : reg.Sites())
            known << Quoted(site.name);
        return fail(
            QStringLiteral("site"),
            QStringLiteral("объекта %1 нет в реестре%2").arg(Quoted(source.site), Known(known)));
    }
    // The line's id is made from the site's id and the line's name, so the site has to be settled
    // first.
    const QString lineId = LineId(siteId, source.line);
    if (!reg.Line(lineId)) {
        QStringList known;
        for (const LineEntry& line : reg.Lines(siteId))
            known << Quoted(line.name);
        return fail(QStringLiteral("line"),
                    QStringLiteral("у объекта %1 нет линии %2%3")
                        .arg(Quoted(source.site), Quoted(source.line), Known(known)));
    }

    // Keyed by address for two reasons: a second detector at an address shows up on insertion, and
    // the loop at the end yields the addresses in ascending order.
    std::map<std::int32_t, DetectorState> onLine;
    for (const DetectorState& detector : reg.Detectors(siteId)) {
        // The register lists the whole site. Detectors of other lines, and those without an
        // address to poll, are passed over without an error.
        if (detector.line != lineId || !detector.address)
            continue;
        const int address = *detector.address;
        if (address < 1 || address > 128)
            return fail(QStringLiteral("line"),
                        QStringLiteral("в реестре у датчика %1 адрес %2 вне 1..128")
                            .arg(Quoted(detector.tag))
                            .arg(address));
        // On a clash emplace keeps the first detector, so `at` still supplies its tag for the
        // message.
        const auto [at, added] = onLine.emplace(address, detector);
        // Which of the two answers there the register cannot say: a reading must not carry
        // the wrong tag.
        if (!added)
            return fail(
                QStringLiteral("line"),
                QStringLiteral("в реестре по адресу %1 линии %2 записаны два датчика (%3 и "
                               "%4): исправьте реестр")
                    .arg(address)
                    .arg(Quoted(source.line), Quoted(at->second.tag), Quoted(detector.tag)));
    }
    // Asked before the test for an empty line, so that a failed read is not reported as a line
    // without detectors.
    if (reg.ReadFault())
        return fail(QStringLiteral("register_folder"), FaultText(*reg.ReadFault()));
    if (onLine.empty())
        return fail(QStringLiteral("line"),
                    QStringLiteral("на линии %1 объекта %2 в реестре нет датчиков с адресом")
                        .arg(Quoted(source.line), Quoted(source.site)));

    // Must run before the register's labels are added below: here the map still holds just the
    // labels given by the configuration.
    for (const auto& [address, label] : config.labels)
        if (!onLine.count(address))
            return fail(QStringLiteral("tag/location.%1").arg(address),
                        QStringLiteral("датчика с адресом %1 нет на линии %2 в реестре")
                            .arg(address)
                            .arg(Quoted(source.line)));
    config.addresses.clear();
    for (const auto& [address, detector] : onLine) {
        config.addresses.push_back(address);
        // Creates an empty label where the configuration had none. Tag and location are then
        // filled separately, so a configured tag can stand beside the register's location.
        DetectorLabel& label = config.labels[address];
        if (label.tag.isEmpty())
            label.tag = Printable(detector.tag.trimmed());
        if (label.location.isEmpty())
            label.location = Printable(detector.location.trimmed());
        // Removes a label that stayed blank, so that an entry in the map means something is known.
        // The reference label is invalid after this.
        if (label.tag.isEmpty() && label.location.isEmpty())
            config.labels.erase(address);
    }
    return std::nullopt;
}

} // namespace olvenor::gateway
