#pragma once

#include "engine/exchange_report.h"
#include "register/cylinder.h"
#include "register/register_event.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace olvenor {

// Where the tool works when a report comes, and who works there.
struct Workplace {
    QString site; // the ids of the site and line chosen; empty: "без объекта"
    QString line;
    QString port;
    QString device;
    EventAuthor author;
    // The cylinder chosen for the span gas: a span correction that sends its certified value
    // names it (and says whether it had expired); any other value names none.
    std::optional<Cylinder> cylinder;
};

// Turns the engine's reports into the register's events: every zero and span correction the
// detector acknowledges (the value sent, the concentration shown before it from the same
// detector, the firmware checksum read from it this run), the first concentration that detector
// reports after it, every threshold it acknowledges, the thresholds and checksum it reports, and
// an address assigned (from the address that last answered on that port, to the new one). A
// detector is the site's line, the port's device and an address: a name moved to another
// device, or another site chosen, is another line where the same address is another detector.
class RegisterRecorder {
public:
    using Clock = std::function<QDateTime()>;
    explicit RegisterRecorder(Clock clock = {});

    void SetWorkplace(Workplace workplace) { workplace_ = std::move(workplace); }
    // Parts of it, changed alone.
    void SetSite(const QString& site, const QString& line, const EventAuthor& author);
    void SetPort(const QString& port, const QString& device);
    void SetCylinder(const std::optional<Cylinder>& cylinder);
    const Workplace& CurrentWorkplace() const { return workplace_; }

    // The events a report makes, in order; none for most.
    std::vector<RegisterEvent> ExchangeEnded(const ExchangeReport& report);

    // The corrections still waiting for the reading after them.
    std::size_t Waiting() const { return waiting_.size(); }

private:
    struct Detector {
        QString line;
        QString port;
        QString device;
        int address = -1;
        friend bool operator<(const Detector& a, const Detector& b)
        {
            return std::tie(a.line, a.port, a.device, a.address) <
                   std::tie(b.line, b.port, b.device, b.address);
        }
    };
    Detector At(int address) const;
    RegisterEvent Event(EventKind kind, int address, QJsonObject data) const;

    Clock clock_;
    Workplace workplace_;
    std::map<Detector, double> shown_;
    std::map<Detector, QString> checksums_;
    std::map<Detector, QString> waiting_; // the correction's id
    // The address that last answered on a port and device: the detector an assignment moves.
    std::map<std::pair<QString, QString>, int> answered_;
};

} // namespace olvenor
