/*
 * Gives tests a register in a folder of its own and short ways to write events to it. The
 * constructor calls Open, which names the site and line once the register is writable; Event
 * builds an event on that line with the clock moved on, and Write hands it over. Clock, author and
 * ids belong to the rig, so they outlast a reopening.
 */
#pragma once

#include "register/detector_register.h"
#include "register/register_ids.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>

namespace olvenor::test {

// A register in a fresh data folder, its clock set by the test, with a site and a line named.
struct RegisterRig {
    // Declared before data, which is built from it, and before reg, so that the register is gone
    // before the folder is removed.
    QTemporaryDir dir;
    QString data = dir.filePath(QStringLiteral("data"));
    QDateTime now{QDate(2026, 3, 2), QTime(10, 0), QTimeZone(3 * 3600)};
    EventAuthor author{QStringLiteral("Иванов"), QStringLiteral("ноутбук-1"),
                       QStringLiteral("olvenor test")};
    std::unique_ptr<DetectorRegister> reg;
    QString site;
    QString line;

    // The result of Open is dropped here: reg is null if opening failed.
    explicit RegisterRig(const DetectorRegister::Options& options = {}) { Open(options); }

    bool Open(const DetectorRegister::Options& options = {})
    {
        // The old register lets go of the folder before it is opened again.
        reg.reset();
        DetectorRegister::Opened opened = DetectorRegister::Open(data, options);
        reg = std::move(opened.reg);
        if (!reg)
            return false;
        // On a reopening the ids are already there, so nothing is named twice.
        if (reg->Writable() && site.isEmpty()) {
            site = reg->NameSite(QStringLiteral("Котельная №3"), author, now).id;
            line = reg->NameLine(site, QStringLiteral("Линия 1"), author, now).id;
        }
        return true;
    }

    // The clock moves on by `minutes` for each event made.
    QDateTime Tick(int minutes = 1)
    {
        now = now.addSecs(60 * minutes);
        return now;
    }

    EventPlace At(int address) const
    {
        EventPlace place;
        place.site = site;
        place.line = line;
        place.address = address;
        place.port = QStringLiteral("COM1");
        place.device = QStringLiteral("/dev/ttyUSB0");
        return place;
    }

    RegisterEvent Event(EventKind kind, int address, QJsonObject data = {})
    {
        return MakeEvent(kind, author, Tick(), At(address), std::move(data));
    }

    DetectorRegister::Written Write(RegisterEvent event) { return reg->Write(std::move(event)); }

    // A detector added at the address with the tag; its id.
    QString Add(int address, const QString& tag, QJsonObject description = {})
    {
        // Replaces a tag already in the description.
        description.insert(QStringLiteral("tag"), tag);
        const DetectorRegister::Written written =
            Write(Event(EventKind::DetectorAdded, address, description));
        if (written.fault)
            qWarning("adding %d: %s", address, qPrintable(FaultText(*written.fault)));
        return written.fault ? QString() : written.event.detector;
    }

    DetectorRegister::Written Correct(EventKind kind, int address, double sent)
    {
        return Write(Event(kind, address, {{QStringLiteral("sent"), sent}}));
    }
};

} // namespace olvenor::test
