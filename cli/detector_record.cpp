/*
 * Turns what a run did on a detector into events of the register. Changed picks the event kind and
 * builds its data, then Write has Ready open the register, stamps the event with the shared author
 * and place, and reports the result. Ready does its work once, at the first change, and later
 * events reuse the register, author, site and line it settled. A failure to open, to name the
 * place or to write sets failed_, which nothing here clears.
 */
#include "cli/detector_record.h"

#include "cli/register_run.h"
#include "register/register_text.h"

#include <QDateTime>

namespace olvenor::cli {

namespace {

// Two upper-case digits a byte, in stored order: 0x0A, 0xF3 gives "0AF3". Without the zero padding
// the byte boundaries would be lost.
QString ChecksumText(const ChecksumReading& checksum)
{
    QString hex;
    for (const std::uint8_t byte : checksum.bytes)
        hex += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return hex;
}

} // namespace

DetectorRecord::DetectorRecord(const CliOptions& options, QString device, std::FILE* errors)
    : options_(options), device_(std::move(device)), errors_(errors)
{
}

DetectorRecord::~DetectorRecord() = default;

bool DetectorRecord::Ready()
{
    // One attempt a run: after a failure reg_ stays null, so later changes are turned away here
    // without opening the register again.
    if (opened_)
        return reg_ != nullptr;
    opened_ = true;
    reg_ = OpenCliRegister(options_, false, errors_);
    // A register that opens but cannot be written is dropped as well, so a non-null reg_ after
    // Ready means one that takes events.
    if (!reg_ || !reg_->Writable()) {
        reg_.reset();
        failed_ = true;
        return false;
    }
    author_ = CliAuthor(options_);
    place_.device = device_;
    if (!options_.site.isEmpty()) {
        const QDateTime now = QDateTime::currentDateTime();
        const DetectorRegister::Named site = reg_->NameSite(options_.site, author_, now);
        // A fault in naming the site is carried over as the line's, so NameLine is not called with
        // the id of a failed site and one check covers both.
        const DetectorRegister::Named line =
            site.fault ? site : reg_->NameLine(site.id, options_.siteLine, author_, now);
        if (line.fault) {
            const QByteArray text =
                (QStringLiteral("olvenor-cli: ") + FaultText(*line.fault) + QLatin1Char('\n'))
                    .toUtf8();
            std::fwrite(text.constData(), 1, std::size_t(text.size()), errors_);
            reg_.reset();
            failed_ = true;
            return false;
        }
        place_.site = site.id;
        place_.line = line.id;
    }
    return true;
}

void DetectorRecord::Write(EventKind kind, int address, QJsonObject data)
{
    if (!Ready())
        return;
    // A copy, so that the address of this event does not stay in the place shared by the next
    // ones.
    EventPlace place = place_;
    place.address = address;
    const DetectorRegister::Written written =
        reg_->Write(MakeEvent(kind, author_, QDateTime::currentDateTime(), place, std::move(data)));
    QString message;
    if (written.fault) {
        failed_ = true;
        message =
            FaultText(*written.fault) +
            QStringLiteral(": запись «%1» не сделана").arg(EventText(written.event, QLocale()));
    } else if (written.event.data.value(QStringLiteral("changed")).toBool()) {
        // The event is recorded here, so this is a notice only and failed_ stays as it was. The
        // previous checksum comes from the event the register hands back; Changed supplies just
        // the new one.
        message =
            QStringLiteral("адрес %1: контрольная сумма ПО изменилась: была %2, теперь %3")
                .arg(address)
                .arg(Printable(written.event.data.value(QStringLiteral("previous")).toString()),
                     Printable(written.event.data.value(QStringLiteral("checksum")).toString()));
    }
    if (!message.isEmpty()) {
        const QByteArray text =
            (QStringLiteral("olvenor-cli: ") + message + QLatin1Char('\n')).toUtf8();
        std::fwrite(text.constData(), 1, std::size_t(text.size()), errors_);
    }
}

void DetectorRecord::Changed(const DetectorChange& change)
{
    switch (change.command) {
    case Command::ZeroCorrection:
    case Command::SpanCorrection:
        Write(change.command == Command::ZeroCorrection ? EventKind::ZeroCorrection
                                                        : EventKind::SpanCorrection,
              change.address, {{QStringLiteral("sent"), change.value.value_or(0)}});
        break;
    case Command::WriteThreshold1:
    case Command::WriteThreshold2:
        Write(EventKind::ThresholdWritten, change.address,
              {{QStringLiteral("threshold"), change.command == Command::WriteThreshold1 ? 1 : 2},
               {QStringLiteral("value"), change.value.value_or(0)}});
        break;
    case Command::ReadThresholds:
        if (change.thresholds)
            Write(EventKind::ThresholdsRead, change.address,
                  {{QStringLiteral("threshold1"), change.thresholds->first},
                   {QStringLiteral("threshold2"), change.thresholds->second}});
        break;
    case Command::Checksum:
        if (change.checksum)
            Write(EventKind::ChecksumRead, change.address,
                  {{QStringLiteral("checksum"), ChecksumText(*change.checksum)}});
        break;
    case Command::AssignAddress: {
        // The event is filed under the new address, and "from" is present only when the old one
        // was given in the options.
        QJsonObject data{{QStringLiteral("to"), change.address}};
        if (options_.oldAddress)
            data.insert(QStringLiteral("from"), *options_.oldAddress);
        Write(EventKind::AddressAssigned, change.address, data);
        break;
    }
    // Other commands, such as a data poll, leave no event and so do not open the register.
    default:
        break;
    }
}

} // namespace olvenor::cli
