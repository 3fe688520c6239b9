#pragma once

#include "core/session/round_poller.h"
#include "gateway/detector_states.h"
#include "gateway/gateway_config.h"
#include "gateway/metrics_text.h"
#include "gateway/mqtt_messages.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <set>

namespace olvenor::gateway {

class MqttLink;

// The gateway's publishing side: what the line reports (readings, each exchange's end, the port's
// state) becomes the detectors' states, the broker's messages and the metrics.
//
// Readings wait in a queue of config.queueLimit while the broker is away, and go in order once it
// is back; a full queue drops its oldest reading, and the count dropped is published when the
// broker is back. At every connection the gateway's status, each detector's discovery and its
// availability are published again (retained), so the broker holds the current ones.
class Gateway : public QObject {
    Q_OBJECT
public:
    // Messages for the log: one line each, without the program's name. A text is said again
    // only once its subject has said something else.
    using Say = std::function<void(const QString& line)>;

    Gateway(const GatewayConfig& config, MqttLink& link, Say say, QObject* parent = nullptr);

    void TakeReading(const olvenor::DetectorReading& reading);
    void ExchangeEnded(std::int32_t address, olvenor::Command command,
                       olvenor::RoundExchange outcome, const QString& detail);
    void PortOpened();
    void PortClosed(const QString& why);

    QByteArray Metrics();

    // Publishes the gateway's status "offline" and calls done once the broker has it, or after
    // 2 s (or at once while the broker is away).
    void Finish(std::function<void()> done);

    const DetectorStates& States() const { return states_; }
    std::size_t Queued() const { return queue_.size() + readingsInFlight_.size(); }
    // Readings the broker has acknowledged.
    std::uint64_t Published() const { return published_; }

private:
    void BrokerConnected();
    void BrokerLost(const QString& why);
    void Delivered(int messageId);
    void Pump();
    void PublishNow(const MqttMessage& message);
    void Tell(const QString& subject, const QString& line);
    void AvailabilityChanged(std::int32_t address);

    const GatewayConfig& config_;
    MqttLink& link_;
    Say say_;
    DetectorStates states_;
    bool connected_ = false;
    bool portOpen_ = false;
    std::deque<MqttMessage> queue_;  // readings not handed to the broker yet
    std::set<int> readingsInFlight_; // handed, not acknowledged yet
    std::uint64_t dropped_ = 0;      // since the broker was last told
    std::uint64_t droppedTotal_ = 0;
    std::uint64_t published_ = 0;
    std::map<QString, QString> told_; // subject -> the last line said of it
    int finishId_ = -1;
    std::function<void()> finished_;
    QTimer finishWait_;
};

} // namespace olvenor::gateway
