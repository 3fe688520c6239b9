/*
 * Turns what the detector line reports into MQTT messages, log lines and metrics. A reading first
 * updates states_, then joins queue_, and Pump hands it to the link while the broker is connected;
 * its message id stays in readingsInFlight_ until Delivered removes it and pumps again. Statuses,
 * discovery and availability bypass the queue through PublishNow. config_ and link_ are held by
 * reference, so both must outlive the gateway, and config.addresses must be filled before
 * construction because states_ is built from it.
 */
#include "gateway/gateway.h"

#include "gateway/mqtt_link.h"

#include <QDateTime>

namespace olvenor::gateway {

namespace {

// Readings handed to libmosquitto and not yet acknowledged, at most: the rest wait in the queue,
// where a full queue can still drop its oldest.
constexpr std::size_t kLongestWindow = 32;

} // namespace

Gateway::Gateway(const GatewayConfig& config, MqttLink& link, Say say, QObject* parent)
    : QObject(parent), config_(config), link_(link), say_(std::move(say)), states_(config.addresses)
{
    connect(&link_, &MqttLink::Connected, this, &Gateway::BrokerConnected);
    connect(&link_, &MqttLink::Disconnected, this, &Gateway::BrokerLost);
    connect(&link_, &MqttLink::Delivered, this, &Gateway::Delivered);
    finishWait_.setSingleShot(true);
    // The timer, Delivered and BrokerLost can each end the wait begun by Finish. Each empties
    // finished_ before calling it, so the callback runs once even if it comes back into this
    // object.
    connect(&finishWait_, &QTimer::timeout, this, [this] {
        if (finished_)
            std::exchange(finished_, nullptr)();
    });
}

// A subject without an entry starts from an empty string, so its first line is said; erasing the
// entry lets the same text be said again.
void Gateway::Tell(const QString& subject, const QString& line)
{
    QString& last = told_[subject];
    if (last == line)
        return;
    last = line;
    say_(line);
}

void Gateway::TakeReading(const DetectorReading& reading)
{
    // Acknowledgements gathered since the last reading make room before it is queued.
    link_.TakeDeliveries();
    if (states_.Reading(reading))
        AvailabilityChanged(reading.address);
    const auto label = config_.labels.find(reading.address);
    MqttMessage message{
        StateTopic(config_.name, reading.address),
        StatePayload(reading, label == config_.labels.end() ? nullptr : &label->second), false};
    const std::size_t limit = config_.queueLimit;
    // The limit covers queued and unacknowledged readings together: with a limit of 100 and 32 in
    // flight, a new reading pushes out the oldest of 68 waiting. One already handed over cannot be
    // taken back, so with a limit of 10 and ten in flight the new reading itself is dropped.
    if (queue_.size() + readingsInFlight_.size() >= limit) {
        if (queue_.empty()) {
            ++dropped_;
            ++droppedTotal_;
            return;
        }
        queue_.pop_front();
        ++dropped_;
        ++droppedTotal_;
    }
    queue_.push_back(std::move(message));
    Pump();
}

void Gateway::ExchangeEnded(std::int32_t address, Command command, RoundExchange outcome,
                            const QString& detail)
{
    const QString subject = QStringLiteral("detector %1").arg(address);
    if (states_.Exchange(address, outcome, DetectorStates::Clock::now())) {
        // Both last texts go in through one arg call, so a percent sign inside detail is not taken
        // for a placeholder.
        Tell(subject, QStringLiteral("датчик %1 не отвечает (%2: %3), недоступен")
                          .arg(address)
                          .arg(command == Command::Status ? QStringLiteral("запрос статуса")
                                                          : QStringLiteral("запрос данных"),
                               detail));
        AvailabilityChanged(address);
    }
}

void Gateway::AvailabilityChanged(std::int32_t address)
{
    const bool online = states_.Of(address).online;
    if (online)
        Tell(QStringLiteral("detector %1").arg(address),
             QStringLiteral("датчик %1 отвечает, доступен").arg(address));
    // Skipped while disconnected, because BrokerConnected publishes the availability of all
    // configured addresses.
    if (connected_)
        PublishNow(Availability(config_.name, address, online));
}

void Gateway::PortOpened()
{
    portOpen_ = true;
    Tell(QStringLiteral("port"), QStringLiteral("порт %1 открыт").arg(config_.port));
}

void Gateway::PortClosed(const QString& why)
{
    portOpen_ = false;
    Tell(QStringLiteral("port"), QStringLiteral("порт %1: %2; все датчики недоступны, порт будет "
                                                "открыт снова")
                                     .arg(config_.port, why));
    for (std::int32_t address : states_.PortClosed()) {
        // The port's line already speaks for these detectors. Forgetting their last line lets
        // AvailabilityChanged say again that one answers, which Tell would otherwise drop as a
        // repeat.
        told_.erase(QStringLiteral("detector %1").arg(address));
        if (connected_)
            PublishNow(Availability(config_.name, address, false));
    }
}

void Gateway::BrokerConnected()
{
    connected_ = true;
    Tell(QStringLiteral("broker"), QStringLiteral("соединение с брокером %1:%2 установлено")
                                       .arg(config_.broker.host)
                                       .arg(config_.broker.port));
    PublishNow({GatewayStatusTopic(config_.name), kOnline, true});
    for (std::int32_t address : config_.addresses) {
        for (const MqttMessage& message : Discovery(config_, address))
            PublishNow(message);
        PublishNow(Availability(config_.name, address, states_.Of(address).online));
    }
    if (dropped_ > 0) {
        PublishNow(Dropped(config_.name, dropped_, droppedTotal_, QDateTime::currentDateTime()));
        Tell(QStringLiteral("dropped"),
             QStringLiteral("пока брокера не было, очередь переполнилась: пропущено показаний: %1")
                 .arg(dropped_));
        // Without this, a later outage that loses the same number of readings would not be logged.
        told_.erase(QStringLiteral("dropped"));
        dropped_ = 0;
    }
    Pump();
}

void Gateway::BrokerLost(const QString& why)
{
    connected_ = false;
    Tell(QStringLiteral("broker"),
         why + QStringLiteral("; показания ждут в очереди, новая "
                              "попытка соединения — с нарастающей паузой"));
    // The closing status cannot be acknowledged over a lost connection, so the stop goes ahead at
    // once.
    if (finished_) {
        finishWait_.stop();
        std::exchange(finished_, nullptr)();
    }
}

void Gateway::PublishNow(const MqttMessage& message)
{
    link_.Publish(message.topic, message.payload, message.retain);
}

void Gateway::Pump()
{
    const std::size_t window = std::min(kLongestWindow, config_.queueLimit);
    while (connected_ && !queue_.empty() && readingsInFlight_.size() < window) {
        const MqttMessage& message = queue_.front();
        const int id = link_.Publish(message.topic, message.payload, false);
        if (id < 0) {
            Tell(QStringLiteral("publish"),
                 QStringLiteral("libmosquitto не приняла сообщение для %1").arg(message.topic));
            // A refused reading is counted and removed; left in front, it would be tried again
            // without end.
            ++dropped_;
            ++droppedTotal_;
            queue_.pop_front();
            continue;
        }
        readingsInFlight_.insert(id);
        queue_.pop_front();
    }
    // Readings waiting for room, or the stop waiting for its status: each acknowledgement at
    // once. Otherwise they are taken with the next reading (or a scrape), saving a wake-up each.
    link_.SetPromptDelivery(!queue_.empty() || static_cast<bool>(finished_));
}

void Gateway::Delivered(int messageId)
{
    if (readingsInFlight_.erase(messageId) > 0) {
        ++published_;
        Pump();
        return;
    }
    // Ids of other messages sent by PublishNow match neither test and are ignored.
    if (messageId == finishId_ && finished_) {
        finishWait_.stop();
        std::exchange(finished_, nullptr)();
    }
}

QByteArray Gateway::Metrics()
{
    link_.TakeDeliveries(); // the counts as they are
    GatewayFigures figures;
    figures.portOpen = portOpen_;
    figures.brokerConnected = connected_;
    figures.queued = Queued();
    figures.droppedTotal = droppedTotal_;
    figures.published = published_;
    return MetricsText(config_, states_, figures, DetectorStates::Clock::now());
}

// done must hold a callable, since the disconnected path calls it directly. Readings still queued
// are not waited for.
void Gateway::Finish(std::function<void()> done)
{
    if (!connected_) {
        done();
        return;
    }
    finished_ = std::move(done);
    link_.SetPromptDelivery(true);
    finishId_ = link_.Publish(GatewayStatusTopic(config_.name), kOffline, true);
    finishWait_.start(2000);
}

} // namespace olvenor::gateway
