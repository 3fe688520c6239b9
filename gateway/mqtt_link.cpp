/*
 * Keeps an MQTT connection alive on a network thread and reports to the Qt thread through queued
 * calls. Run connects and stays inside libmosquitto's loop, which calls the static On... callbacks
 * on that same thread; these turn events into signals by way of Post. Acknowledged message ids
 * collect in a list under its own mutex, and TakeDeliveries empties it on the Qt thread. Start and
 * Stop begin and join the thread, and a stopped link can be started again.
 */
#include "gateway/mqtt_link.h"

#include <QFile>
#include <QMetaObject>

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace olvenor::gateway {

namespace {

// Caps both Run's own pause and the delay libmosquitto uses when it reconnects inside its loop.
constexpr int kLongestPauseSeconds = 60;
// Acknowledgements gathered without a wake-up, at most.
constexpr std::size_t kLongestGathering = 16;

struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

// The static local is set up once, at the first link, even if several threads get here together,
// and the library is cleaned up at process exit.
void InitLibrary()
{
    static const Library library;
}

// MOSQ_ERR_ERRNO says only that the reason is in errno, which belongs to the calling thread, so
// this has to run on the thread where the call failed.
QString ErrorText(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// Codes 1 to 5 are the refusals MQTT 3.1.1 defines for a connection reply; others are shown by
// number.
QString RefusalText(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("брокер не принимает эту версию протокола MQTT");
    case 2:
        return QStringLiteral("брокер отверг идентификатор клиента");
    case 3:
        return QStringLiteral("брокер недоступен");
    case 4:
        return QStringLiteral("брокер отказал во входе: неверное имя пользователя или пароль");
    case 5:
        return QStringLiteral("брокер отказал во входе: не авторизован (неверное имя пользователя "
                              "или пароль, или нет прав)");
    default:
        break;
    }
    return QStringLiteral("брокер отказал в соединении (код %1)").arg(code);
}

} // namespace

MqttLink::MqttLink(const Settings& settings, QObject* parent)
    : QObject(parent), settings_(settings), host_(settings.host.toUtf8())
{
    InitLibrary();
    // True asks for a clean session, so the broker keeps nothing for this client between
    // connections. The last argument comes back as self in each callback.
    mosq_ = mosquitto_new(settings_.clientId.toUtf8().constData(), true, this);
    if (!mosq_)
        throw std::runtime_error("libmosquitto: no memory for a client");
    // libmosquitto must be told of threads it did not start itself: Run drives its loop on our
    // thread while Publish is called from another.
    mosquitto_threaded_set(mosq_, true);
    mosquitto_connect_callback_set(mosq_, &MqttLink::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttLink::OnDisconnect);
    mosquitto_publish_callback_set(mosq_, &MqttLink::OnPublish);
    // libmosquitto's own reconnects, inside its loop, back off as ours do.
    mosquitto_reconnect_delay_set(mosq_, 1, kLongestPauseSeconds, true);
    const auto check = [](int rc, const char* what) {
        if (rc != MOSQ_ERR_SUCCESS)
            throw std::runtime_error(std::string(what) + ": " + mosquitto_strerror(rc));
    };
    // Without a user name the login is anonymous, and a password given alone is not used.
    if (!settings_.username.isEmpty())
        check(mosquitto_username_pw_set(
                  mosq_, settings_.username.toUtf8().constData(),
                  settings_.password.isEmpty() ? nullptr : settings_.password.constData()),
              "MQTT username");
    if (!settings_.willTopic.isEmpty())
        check(mosquitto_will_set(mosq_, settings_.willTopic.toUtf8().constData(),
                                 static_cast<int>(settings_.willPayload.size()),
                                 settings_.willPayload.constData(), 1, true),
              "MQTT last will");
    if (!settings_.caFile.isEmpty()) {
        const QByteArray ca = QFile::encodeName(settings_.caFile);
        const QByteArray cert = QFile::encodeName(settings_.certFile);
        const QByteArray key = QFile::encodeName(settings_.keyFile);
        check(mosquitto_tls_set(mosq_, ca.constData(), nullptr,
                                cert.isEmpty() ? nullptr : cert.constData(),
                                key.isEmpty() ? nullptr : key.constData(), nullptr),
              "TLS");
        // The 1 demands that the broker's certificate verify against the CA file; otherwise the
        // connection fails.
        check(mosquitto_tls_opts_set(mosq_, 1, "tlsv1.2", nullptr), "TLS");
    }
}

MqttLink::~MqttLink()
{
    Stop();
    mosquitto_destroy(mosq_);
}

void MqttLink::Start()
{
    if (thread_.joinable())
        return;
    // Cleared so that a link can run again after Stop; left set, Run would return at once.
    stopping_ = false;
    thread_ = std::thread(&MqttLink::Run, this);
}

void MqttLink::Stop()
{
    if (!thread_.joinable())
        return;
    {
        // Set under the mutex although it is atomic: otherwise the change could fall between Run's
        // test of the flag and its going to sleep, and the wake-up would be lost for up to a
        // minute.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The notification ends a pause between attempts, while this ends a running libmosquitto loop.
    // Run may be in either place, so both are needed before the join.
    mosquitto_disconnect(mosq_);
    thread_.join();
}

int MqttLink::Publish(const QString& topic, const QByteArray& payload, bool retain)
{
    int mid = -1;
    // The fixed QoS of 1 is what makes OnPublish mean an acknowledgement from the broker; at QoS 0
    // it would mean only that the message was sent.
    const int rc =
        mosquitto_publish(mosq_, &mid, topic.toUtf8().constData(), static_cast<int>(payload.size()),
                          payload.constData(), 1, retain);
    // Not connected just now: libmosquitto has queued the message all the same.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
        return -1;
    return mid;
}

// Queued calls run in the order posted, on the thread this object lives in, and Qt drops those
// still waiting when the object is destroyed.
void MqttLink::Post(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void MqttLink::Run()
{
    int pause = 1;
    bool first = true;
    while (!stopping_) {
        refusedCode_ = 0;
        int rc = first ? mosquitto_connect(mosq_, host_.constData(), settings_.port,
                                           settings_.keepAliveSeconds)
                       : mosquitto_reconnect(mosq_);
        first = false;
        if (rc == MOSQ_ERR_SUCCESS) {
            // Returns when disconnected on purpose, or on an error libmosquitto gives up on (a
            // TLS failure, a protocol error); other losses it connects again by itself.
            rc = mosquitto_loop_forever(mosq_, 1000, 1);
            if (stopping_)
                break;
        }
        // OnConnect sets the flag if a login succeeded during this attempt. Failures in a row wait
        // 1, 2, 4, 8, 16, 32, then 60 seconds; after a connection that worked, the wait starts
        // again from 1.
        if (wasConnected_.exchange(false))
            pause = 1;
        // A refused login has already been reported by OnConnect, with a better reason than rc
        // gives.
        if (refusedCode_ == 0) {
            const QString why = QStringLiteral("нет соединения с брокером %1:%2: %3")
                                    .arg(settings_.host)
                                    .arg(settings_.port)
                                    .arg(ErrorText(rc));
            Post([this, why] { emit Disconnected(why); });
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::seconds{pause}, [this] { return stopping_.load(); });
        pause = std::min(pause * 2, kLongestPauseSeconds);
    }
}

void MqttLink::OnConnect(mosquitto*, void* self, int rc)
{
    auto* link = static_cast<MqttLink*>(self);
    if (rc == 0) {
        // libmosquitto can reconnect without returning to Run, so a refusal from an earlier
        // attempt has to be cleared here too, or OnDisconnect would stay silent about a later
        // loss.
        link->refusedCode_ = 0;
        link->wasConnected_ = true;
        link->Post([link] { emit link->Connected(); });
        return;
    }
    link->refusedCode_ = rc;
    const QString why = QStringLiteral("%1:%2: %3")
                            .arg(link->settings_.host)
                            .arg(link->settings_.port)
                            .arg(RefusalText(rc));
    link->Post([link, why] { emit link->Disconnected(why); });
}

void MqttLink::OnDisconnect(mosquitto*, void* self, int rc)
{
    auto* link = static_cast<MqttLink*>(self);
    if (rc == 0 || link->refusedCode_ != 0)
        return; // on purpose, or the refusal said it already
    const QString why = QStringLiteral("соединение с брокером %1:%2 потеряно: %3")
                            .arg(link->settings_.host)
                            .arg(link->settings_.port)
                            .arg(ErrorText(rc));
    link->Post([link, why] { emit link->Disconnected(why); });
}

void MqttLink::OnPublish(mosquitto*, void* self, int mid)
{
    auto* link = static_cast<MqttLink*>(self);
    bool post = false;
    {
        const std::lock_guard lock(link->deliveriesMutex_);
        link->delivered_.push_back(mid);
        // Gathered, at most a window's worth, while nobody waits for them.
        post = !link->deliveryPosted_ &&
               (link->prompt_ || link->delivered_.size() >= kLongestGathering);
        link->deliveryPosted_ = link->deliveryPosted_ || post;
    }
    if (post)
        link->Post([link] { link->TakeDeliveries(); });
}

void MqttLink::SetPromptDelivery(bool prompt)
{
    // Set before the list is examined: an acknowledgement that still saw the old value is already
    // in the list when the lock below is taken, and a later one posts for itself.
    prompt_ = prompt;
    if (!prompt)
        return;
    bool post = false;
    {
        const std::lock_guard lock(deliveriesMutex_);
        post = !deliveryPosted_ && !delivered_.empty();
        deliveryPosted_ = deliveryPosted_ || post;
    }
    // From the event loop: the caller may be inside its own handling of a delivery.
    if (post)
        Post([this] { TakeDeliveries(); });
}

void MqttLink::TakeDeliveries()
{
    std::vector<int> taken;
    {
        const std::lock_guard lock(deliveriesMutex_);
        // Swapped out under the lock but emitted after it, so a slot may publish or call back into
        // this object without deadlock, and the network thread is not held up. A posted call that
        // finds the list already emptied emits nothing.
        taken.swap(delivered_);
        deliveryPosted_ = false;
    }
    for (int mid : taken)
        emit Delivered(mid);
}

} // namespace olvenor::gateway
