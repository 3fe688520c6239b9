#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct mosquitto;

namespace olvenor::gateway {

// One connection to an MQTT broker through libmosquitto, made and kept by a network thread of
// its own: it connects (TLS, login, a last will), runs libmosquitto's loop and, when the broker
// goes away or refuses, connects again after a pause that doubles up to a minute. The Qt thread
// never waits on the network: Publish hands a message to libmosquitto and returns, and what
// happens on the connection comes back as signals, queued to the thread that made the object.
class MqttLink : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString host;
        int port = 1883;
        QString clientId;
        QString username;
        QByteArray password; // empty: none
        QString caFile;      // TLS when set
        QString certFile;
        QString keyFile;
        int keepAliveSeconds = 30;
        QString willTopic; // retained, QoS 1
        QByteArray willPayload;
    };

    // Throws std::runtime_error when libmosquitto refuses the settings (a TLS file it cannot use).
    explicit MqttLink(const Settings& settings, QObject* parent = nullptr);
    ~MqttLink() override; // Stop

    // Starts the network thread.
    void Start();
    // Disconnects (the will is not sent) and ends the thread.
    void Stop();

    // Hands a message to libmosquitto at QoS 1; it goes out now, or once the connection is back
    // (libmosquitto keeps what was handed and not yet acknowledged, in order). Returns its id,
    // which Delivered names once the broker has acknowledged it, or -1 when libmosquitto refused
    // it.
    int Publish(const QString& topic, const QByteArray& payload, bool retain);

    // Whether each acknowledgement wakes this thread at once (true, the default) or waits for
    // TakeDeliveries, this thread's next call, or until a few have gathered: a gateway that
    // publishes a reading now and then has no use for a wake-up of its own per acknowledgement.
    void SetPromptDelivery(bool prompt);
    // Emits Delivered for every acknowledgement gathered so far, in order.
    void TakeDeliveries();

signals:
    void Connected();
    // The connection is gone, or could not be made, or the broker refused the login: why, in
    // words for the log.
    void Disconnected(const QString& why);
    void Delivered(int messageId);

private:
    void Run();
    void Post(std::function<void()> call);
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);

    Settings settings_;
    QByteArray host_;
    mosquitto* mosq_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> wasConnected_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    int refusedCode_ = 0; // the broker's refusal of the last login, on the network thread
    std::mutex deliveriesMutex_;
    std::vector<int> delivered_;  // acknowledged, not told yet
    bool deliveryPosted_ = false; // a TakeDeliveries is on its way to this thread
    std::atomic<bool> prompt_{true};
};

} // namespace olvenor::gateway
