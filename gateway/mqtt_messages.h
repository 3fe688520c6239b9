#pragma once

#include "core/session/round_poller.h"
#include "gateway/gateway_config.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace olvenor::gateway {

// One message for the broker. Every message goes at QoS 1.
struct MqttMessage {
    QString topic;
    QByteArray payload;
    bool retain = false;
};

// The topics of one gateway (name) and its detectors:
//   olvenor/NAME/ADDRESS               a reading (JSON)
//   olvenor/NAME/ADDRESS/availability  "online" / "offline", retained
//   olvenor/NAME/status                the gateway's own, "online" / "offline" (its last will),
//                                      retained
//   olvenor/NAME/dropped               readings dropped while the broker was away (JSON)
QString StateTopic(const QString& name, std::int32_t address);
QString AvailabilityTopic(const QString& name, std::int32_t address);
QString GatewayStatusTopic(const QString& name);
QString DroppedTopic(const QString& name);

inline const QByteArray kOnline = QByteArrayLiteral("online");
inline const QByteArray kOffline = QByteArrayLiteral("offline");

// The unit of the concentration, as the detector's own texts write it.
inline const QString kConcentrationUnit = QStringLiteral("% НКПР");

// {"address":17,"concentration":8.5,"status":"threshold1","status_byte":1,"threshold1":true,
//  "threshold2":false,"sensor_break":false,"time":"2026-12-16T10:15:30.123+03:00",
//  "tag":"Котельная, ввод 2"}: tag (and location) only when known.
QByteArray StatePayload(const DetectorReading& reading, const DetectorLabel* label);

MqttMessage Availability(const QString& name, std::int32_t address, bool online);

// {"dropped":12,"dropped_total":40,"time":"…"}: readings lost since the broker went away.
MqttMessage Dropped(const QString& name, std::uint64_t dropped, std::uint64_t total,
                    const QDateTime& now);

// Home Assistant's discovery of one detector, retained: a concentration sensor and binary
// sensors for threshold 1, threshold 2 and sensor break, all on one device named by the
// detector's tag (or its address), available while both the gateway and the detector are.
std::vector<MqttMessage> Discovery(const GatewayConfig& config, std::int32_t address);

} // namespace olvenor::gateway
