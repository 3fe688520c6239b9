/*
 * Builds the MQTT topics and payloads by which a gateway reports its gas detectors; it returns
 * text and leaves sending to the caller. StatePayload turns one reading into JSON, and Discovery
 * describes that JSON to Home Assistant through templates, so the key names written in the first
 * must match those read in the second. The topic functions serve both the messages and the
 * discovery configs, which keeps publisher and subscriber on the same addresses. No state is held
 * between calls.
 */
#include "gateway/mqtt_messages.h"

#include "engine/status_words.h"
#include "record/record_time.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace olvenor::gateway {

namespace {

// These words go out in the JSON, so changing one changes what subscribers see. Without a default
// label a compiler can warn about a kind that has no case; a value outside the cases reads as
// "normal".
QString StatusName(StatusKind kind)
{
    switch (kind) {
    case StatusKind::SensorBreak:
        return QStringLiteral("sensor_break");
    case StatusKind::Threshold2Exceeded:
        return QStringLiteral("threshold2");
    case StatusKind::Threshold1Exceeded:
        return QStringLiteral("threshold1");
    case StatusKind::Normal:
        break;
    }
    return QStringLiteral("normal");
}

// Name "boiler" and address 17 give "olvenor_boiler_17". Home Assistant recognises devices and
// entities by ids built on this, so another format would make known detectors appear as new ones.
QString DeviceId(const QString& name, std::int32_t address)
{
    return QStringLiteral("olvenor_%1_%2").arg(name).arg(address);
}

QByteArray Compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QString StateTopic(const QString& name, std::int32_t address)
{
    return QStringLiteral("olvenor/%1/%2").arg(name).arg(address);
}

QString AvailabilityTopic(const QString& name, std::int32_t address)
{
    return StateTopic(name, address) + QStringLiteral("/availability");
}

QString GatewayStatusTopic(const QString& name)
{
    return QStringLiteral("olvenor/%1/status").arg(name);
}

QString DroppedTopic(const QString& name)
{
    return QStringLiteral("olvenor/%1/dropped").arg(name);
}

QByteArray StatePayload(const DetectorReading& reading, const DetectorLabel* label)
{
    // The three flags come from the raw byte, while "status" names a single kind. A byte of 0x03
    // therefore gives threshold1 and threshold2 both true beside one status word.
    const std::uint8_t bits = reading.status.statusByte;
    QJsonObject object{
        {QStringLiteral("address"), reading.address},
        {QStringLiteral("concentration"), reading.concentration},
        {QStringLiteral("status"), StatusName(reading.status.kind)},
        {QStringLiteral("status_byte"), int{bits}},
        {QStringLiteral("threshold1"), (bits & 0x01) != 0},
        {QStringLiteral("threshold2"), (bits & 0x02) != 0},
        {QStringLiteral("sensor_break"), (bits & 0x04) != 0},
        {QStringLiteral("time"), RecordTime(reading.time)},
    };
    // A null label leaves out both keys; an empty tag or location leaves out just its own.
    if (label && !label->tag.isEmpty())
        object.insert(QStringLiteral("tag"), label->tag);
    if (label && !label->location.isEmpty())
        object.insert(QStringLiteral("location"), label->location);
    return Compact(object);
}

// Retained, so a client that subscribes later learns the last known state at once instead of
// waiting for the next change.
MqttMessage Availability(const QString& name, std::int32_t address, bool online)
{
    return {AvailabilityTopic(name, address), online ? kOnline : kOffline, true};
}

MqttMessage Dropped(const QString& name, std::uint64_t dropped, std::uint64_t total,
                    const QDateTime& now)
{
    // QJsonValue has a constructor for qint64 but none for an unsigned 64-bit number, so without
    // the casts the conversion would be ambiguous.
    const QJsonObject object{
        {QStringLiteral("dropped"), static_cast<qint64>(dropped)},
        {QStringLiteral("dropped_total"), static_cast<qint64>(total)},
        {QStringLiteral("time"), RecordTime(now)},
    };
    // Not retained: a loss is an event, and a client subscribing later should not take an old one
    // for new.
    return {DroppedTopic(name), Compact(object), false};
}

std::vector<MqttMessage> Discovery(const GatewayConfig& config, std::int32_t address)
{
    const QString& name = config.name;
    const QString id = DeviceId(name, address);
    const auto labelIt = config.labels.find(address);
    // Points into config.labels, or is null for an address without a label; find is used because
    // config is const and must not gain an entry.
    const DetectorLabel* label = labelIt == config.labels.end() ? nullptr : &labelIt->second;

    QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{id}},
        {QStringLiteral("name"), label && !label->tag.isEmpty()
                                     ? label->tag
                                     : QStringLiteral("Датчик %1 (%2)").arg(address).arg(name)},
        {QStringLiteral("manufacturer"), QStringLiteral("Olvenor")},
        {QStringLiteral("model"), QStringLiteral("газоанализатор, адрес %1").arg(address)},
    };
    if (label && !label->location.isEmpty())
        device.insert(QStringLiteral("suggested_area"), label->location);
    // Both topics must say "online", because entity sets the mode to "all". The detector's own
    // retained "online" would outlive a gateway that went away; the gateway's status topic covers
    // that case.
    const QJsonArray availability{
        QJsonObject{{QStringLiteral("topic"), GatewayStatusTopic(name)}},
        QJsonObject{{QStringLiteral("topic"), AvailabilityTopic(name, address)}},
    };
    // Copies device and availability into each config, so both must be complete before the first
    // call. The object name is the suffix that keeps ids apart, as in
    // olvenor_boiler_17_threshold1.
    const auto entity = [&](const QString& object, const QString& title) {
        return QJsonObject{
            {QStringLiteral("name"), title},
            {QStringLiteral("unique_id"), id + QLatin1Char('_') + object},
            {QStringLiteral("object_id"), id + QLatin1Char('_') + object},
            {QStringLiteral("state_topic"), StateTopic(name, address)},
            {QStringLiteral("availability"), availability},
            {QStringLiteral("availability_mode"), QStringLiteral("all")},
            {QStringLiteral("payload_available"), QString::fromLatin1(kOnline)},
            {QStringLiteral("payload_not_available"), QString::fromLatin1(kOffline)},
            {QStringLiteral("qos"), 1},
            {QStringLiteral("device"), device},
        };
    };
    // With the prefix "homeassistant" this gives
    // homeassistant/sensor/olvenor_boiler_17/concentration/config. The single arg call fills all
    // four places at once, so a percent sign inside one value is not taken for a placeholder.
    const auto topic = [&](const char* component, const QString& object) {
        return QStringLiteral("%1/%2/%3/%4/config")
            .arg(config.discoveryPrefix, QLatin1String(component), id, object);
    };

    std::vector<MqttMessage> messages;
    QJsonObject concentration =
        entity(QStringLiteral("concentration"), QStringLiteral("Концентрация"));
    concentration.insert(QStringLiteral("unit_of_measurement"), kConcentrationUnit);
    concentration.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    concentration.insert(QStringLiteral("value_template"),
                         QStringLiteral("{{ value_json.concentration }}"));
    // The same state message also supplies the attributes, which brings the time, status word and
    // tag to Home Assistant without further entities.
    concentration.insert(QStringLiteral("json_attributes_topic"), StateTopic(name, address));
    messages.push_back(
        {topic("sensor", QStringLiteral("concentration")), Compact(concentration), true});

    // object names the entity in its id and topic; field is the key in StatePayload's JSON. The
    // two are equal in the table below but may differ.
    struct Flag {
        const char* object;
        const char* field;
        QString title;
        const char* deviceClass;
    };
    const Flag flags[] = {
        {"threshold1", "threshold1", QStringLiteral("Порог 1"), "gas"},
        {"threshold2", "threshold2", QStringLiteral("Порог 2"), "gas"},
        {"sensor_break", "sensor_break",
         QString::fromUtf8(StatusWord(StatusKind::SensorBreak).data(),
                           qsizetype(StatusWord(StatusKind::SensorBreak).size())),
         "problem"},
    };
    for (const Flag& flag : flags) {
        QJsonObject sensor = entity(QLatin1String(flag.object), flag.title);
        sensor.insert(QStringLiteral("device_class"), QLatin1String(flag.deviceClass));
        // A binary sensor expects the payloads ON and OFF by default, so the JSON boolean is
        // translated here.
        sensor.insert(QStringLiteral("value_template"),
                      QStringLiteral("{{ 'ON' if value_json.%1 else 'OFF' }}")
                          .arg(QLatin1String(flag.field)));
        messages.push_back(
            {topic("binary_sensor", QLatin1String(flag.object)), Compact(sensor), true});
    }
    return messages;
}

} // namespace olvenor::gateway
