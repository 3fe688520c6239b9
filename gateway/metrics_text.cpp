/*
 * Renders the state of the detectors and the gateway as one Prometheus text page. MetricsText
 * first builds a label string for each detector, then goes through the metrics one family at a
 * time, looping over the detectors inside each, because the format wants a family's samples
 * together under its header. Exposition collects the text and remembers the current family's name.
 * Nothing is kept between calls.
 */
#include "gateway/metrics_text.h"

#include <QString>

#include <chrono>

namespace olvenor::gateway {

namespace {

// A label value with backslash, double quote and line feed escaped, as the format asks.
QByteArray LabelValue(const QString& text)
{
    // Working on single bytes is sound in UTF-8: no byte of a multi-byte character equals one of
    // these three ASCII ones, so Cyrillic tags pass unchanged. The tag a"b becomes a\"b.
    QByteArray escaped;
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// Up to ten significant digits, without trailing zeros and with a point in any locale: 12.5 gives
// "12.5".
QByteArray Number(double value)
{
    return QByteArray::number(value, 'g', 10);
}

// Family must be called before the samples that belong to it, since Sample takes its metric name
// from the last Family call. A family without samples still leaves its two header lines.
class Exposition {
public:
    void Family(const char* name, const char* type, const char* help)
    {
        text_ += QByteArray("# HELP ") + name + ' ' + help + '\n';
        text_ += QByteArray("# TYPE ") + name + ' ' + type + '\n';
        name_ = name;
    }
    // Labels come already escaped and joined, without braces. A finished line looks like
    // olvenor_detector_up{gateway="g",address="3"} 1.
    void Sample(const QByteArray& labels, const QByteArray& value)
    {
        text_ += name_ + '{' + labels + "} " + value + '\n';
    }
    QByteArray Text() const { return text_; }

private:
    QByteArray text_;
    QByteArray name_;
};

// The index into a detector's exchange counts is taken as the RoundExchange value, so the two must
// stay in step. There is no default case, which lets a compiler warn about an enumerator not
// handled here; an unknown value falls through to "port_failed".
const char* ResultName(std::size_t outcome)
{
    switch (static_cast<RoundExchange>(outcome)) {
    case RoundExchange::Good:
        return "good";
    case RoundExchange::TimedOut:
        return "timeout";
    case RoundExchange::BadCrc:
        return "bad_crc";
    case RoundExchange::Refused:
        return "refused";
    case RoundExchange::Invalid:
        return "invalid";
    case RoundExchange::PortFailed:
        break;
    }
    return "port_failed";
}

} // namespace

QByteArray MetricsText(const GatewayConfig& config, const DetectorStates& states,
                       const GatewayFigures& figures, DetectorStates::Clock::time_point now)
{
    const QByteArray gateway = "gateway=\"" + LabelValue(config.name) + '"';
    // Built once and reused, so a detector carries the same labels in each family and its series
    // can be matched in queries. The tag is left out when empty; changing a tag starts new series.
    std::map<std::int32_t, QByteArray> labels;
    for (const auto& [address, state] : states.All()) {
        QByteArray text = gateway + ",address=\"" + QByteArray::number(address) + '"';
        const auto label = config.labels.find(address);
        if (label != config.labels.end() && !label->second.tag.isEmpty())
            text += ",tag=\"" + LabelValue(label->second.tag) + '"';
        labels[address] = text;
    }

    Exposition out;
    out.Family("olvenor_detector_up", "gauge",
               "1 while the detector answers, 0 while it is silent or the port is closed.");
    for (const auto& [address, state] : states.All())
        out.Sample(labels[address], state.online ? "1" : "0");

    out.Family("olvenor_concentration_lel_percent", "gauge",
               "Gas concentration of the newest reading, % LEL (% НКПР); online detectors only.");
    // The reading is optional, so it is tested before being dereferenced, besides the detector
    // being online.
    for (const auto& [address, state] : states.All())
        if (state.online && state.reading)
            out.Sample(labels[address], Number(state.reading->concentration));

    out.Family("olvenor_status_byte", "gauge",
               "Status byte of the newest reading (bit 0 threshold 1, bit 1 threshold 2, bit 2 "
               "sensor break); online detectors only.");
    for (const auto& [address, state] : states.All())
        if (state.online && state.reading)
            out.Sample(labels[address], QByteArray::number(state.reading->status.statusByte));

    out.Family("olvenor_alarm", "gauge",
               "1 while the newest reading has the alarm; online detectors only.");
    for (const auto& [address, state] : states.All()) {
        if (!state.online || !state.reading)
            continue;
        // Each bit becomes its own sample, zeros included: a status byte of 0x05 gives threshold1
        // 1, threshold2 0, sensor_break 1.
        const std::uint8_t bits = state.reading->status.statusByte;
        out.Sample(labels[address] + ",alarm=\"threshold1\"", (bits & 0x01) ? "1" : "0");
        out.Sample(labels[address] + ",alarm=\"threshold2\"", (bits & 0x02) ? "1" : "0");
        out.Sample(labels[address] + ",alarm=\"sensor_break\"", (bits & 0x04) ? "1" : "0");
    }

    out.Family("olvenor_last_answer_age_seconds", "gauge",
               "Seconds since the detector last answered; absent until it has.");
    // Not limited to online detectors: the age goes on growing while a detector is silent, which
    // shows for how long.
    for (const auto& [address, state] : states.All())
        if (state.lastAnswer)
            out.Sample(labels[address],
                       Number(std::chrono::duration<double>(now - *state.lastAnswer).count()));

    out.Family("olvenor_exchanges_total", "counter", "Requests to the detector by how they ended.");
    // Outcomes that have not occurred are written as 0, so a counter exists before its first event
    // and a rate over it sees the step from 0 to 1.
    for (const auto& [address, state] : states.All())
        for (std::size_t outcome = 0; outcome < state.exchanges.size(); ++outcome)
            out.Sample(labels[address] + ",result=\"" + ResultName(outcome) + '"',
                       QByteArray::number(state.exchanges[outcome]));

    // From here on the figures concern the gateway as a whole and carry only its name as a label.
    out.Family("olvenor_gateway_port_open", "gauge", "1 while the line's port is open.");
    out.Sample(gateway, figures.portOpen ? "1" : "0");
    out.Family("olvenor_gateway_broker_connected", "gauge",
               "1 while the gateway is connected to the MQTT broker.");
    out.Sample(gateway, figures.brokerConnected ? "1" : "0");
    out.Family("olvenor_gateway_queued_readings", "gauge",
               "Readings waiting for the broker's acknowledgement.");
    out.Sample(gateway, QByteArray::number(figures.queued));
    out.Family("olvenor_gateway_published_readings_total", "counter",
               "Readings the broker has acknowledged.");
    out.Sample(gateway, QByteArray::number(figures.published));
    out.Family("olvenor_gateway_dropped_readings_total", "counter",
               "Readings dropped from the full queue while the broker was away.");
    out.Sample(gateway, QByteArray::number(figures.droppedTotal));
    return out.Text();
}

} // namespace olvenor::gateway
