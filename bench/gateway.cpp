// olvenor-gateway's figures, against real components on 127.0.0.1: a mosquitto broker started
// here (plain, anonymous), olvenor-sim pacing its replies at 9600 bit/s, and a subscriber of this
// process's own (libmosquitto) that stamps each message as it comes.
//
//  1. Sixteen detectors on one line (--bus 1..16) and the real program: the age of each
//     detector's newest reading at the subscriber, from a reply's last byte (as the simulator's
//     listening tap carries it, read here as it comes) to its message, the program's CPU and
//     resident memory over the run. References: the round as the tap shows it, the same
//     subscriber's latency for messages this process publishes itself, the broker's CPU.
//  2. One detector: the program's CPU per reading beside `olvenor-cli --json poll --interval 0 |
//     mosquitto_pub -l`, both at once, each on a simulator of its own.
//  3. A million messages: faster than any line gives them (16 detectors at 9600 bit/s give some
//     32 a second), readings are handed to the gateway's publishing side in this process
//     (Gateway, its queue, MqttLink, the detector states and the metrics text, as the program
//     builds them) as fast as the broker acknowledges them; resident memory after the first
//     tenth and at the end.
//
// Usage: bench_gateway [SECONDS] [MESSAGES]

#include "gateway/gateway.h"
#include "bench/figure_report.h"
#include "core/session/round_poller.h"
#include "gateway/gateway_config.h"
#include "gateway/mqtt_link.h"
#include "testing/child_process.h"
#include "testing/pseudo_terminal.h"
#include "testing/simulator_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;
using olvenor::testing::SimulatorProcess;

// Addresses run from 1 to this number, on the simulator's bus as in the memory run. The texts of
// rows G1, G3 and G4l say 16 in so many words, so a change here needs one there too.
constexpr int kDetectors = 16;
// Used for the reckoned line times only; it must agree with the --baud given to the simulators.
constexpr double kBaud = 9600;
constexpr double kBitsPerCharacter = 10; // 8N1
// Let pass between the first messages and the start of a measurement, so that start-up work stays
// out of the CPU, memory and age figures.
constexpr int kSettleMs = 3000;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The silence of 3.5 characters, for example, is 35 bits, or 3.65 ms at 9600 bit/s.
double CharactersMs(double characters)
{
    return characters * kBitsPerCharacter / kBaud * 1000.0;
}

// Waits inside a Qt event loop rather than sleeping, so that this thread's QProcess objects are
// served meanwhile. The mosquitto clients made here run on threads of their own and do not depend
// on it.
void RunFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back with
// getsockname. The socket is closed again so that the broker can take the port; nothing holds it
// after the return. 0 means that none was got.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// CPU seconds a process's threads have run (/proc/PID/task/*/schedstat, in nanoseconds: finer
// than utime and stime's clock ticks, which would round a short run's share away).
double CpuSeconds(qint64 pid)
{
    double seconds = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        // The first field of schedstat is the time spent running. A thread that has ended since
        // the folder was listed fails to open and adds nothing.
        if (stat.open(QIODevice::ReadOnly))
            seconds += double(stat.readAll().split(' ').value(0).toLongLong()) / 1e9;
    }
    return seconds;
}

// Takes the number from the VmRSS line: "VmRSS:  12345 kB" gives 12345. The process is named by
// text so that "self" works as well as a number. 0 when the process is gone or the line is
// missing.
long ResidentKilobytes(const QString& pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The CRC-16 of Modbus RTU: it starts from 0xFFFF and shifts right, low bit first, with the
// reflected polynomial 0xA001.
std::uint16_t Crc(const std::uint8_t* bytes, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

// True when the length bytes from at on have all come and the last two hold the CRC of those
// before them, low byte first as Modbus RTU sends it. The bound is checked first because Crc reads
// without one; length must be at least 2.
bool Closes(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t length)
{
    if (at + length > bytes.size())
        return false;
    const std::uint16_t crc = Crc(bytes.data() + at, length - 2);
    return bytes[at + length - 2] == (crc & 0xFF) && bytes[at + length - 1] == (crc >> 8);
}

// What the simulator's listening tap carries, read as it comes: the moment each status reply's
// last byte crossed, and each data request to detector 1 (the rounds).
class TapReader {
public:
    // One moment on two clocks: the steady one for the latency to a message's arrival, the wall
    // clock for comparison with the time field inside the gateway's messages.
    struct Reply {
        int address;
        Clock::time_point at;
        Wall::time_point wallAt;
    };

    // The descriptor is opened before the thread starts, since Run uses it without a lock. On
    // false there is no thread. To be called once per object: assigning over a running std::thread
    // ends the program.
    bool Start(const QString& path)
    {
        fd_ = olvenor::testing::OpenRawTerminal(path);
        if (fd_ < 0)
            return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    // The order counts: the thread sees stop_ after at most one poll time-out of 100 ms, and the
    // descriptor may be closed only after the join, because Run uses it until then.
    ~TapReader()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Gives a copy made under the lock, so the caller can go through it while the thread goes on
    // adding.
    std::vector<Reply> StatusReplies()
    {
        const std::lock_guard lock(mutex_);
        return replies_;
    }
    std::vector<Clock::time_point> RoundStarts()
    {
        const std::lock_guard lock(mutex_);
        return rounds_;
    }

private:
    // Gathers raw bytes and cuts whole frames off their front. The stamps are taken right after
    // read() returns and before any parsing, and all frames completed by one read share them.
    void Run()
    {
        std::vector<std::uint8_t> bytes;
        while (!stop_) {
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, 100) <= 0)
                continue;
            std::uint8_t chunk[256];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            const auto now = Clock::now();
            const auto wallNow = Wall::now();
            if (got <= 0)
                continue;
            bytes.insert(bytes.end(), chunk, chunk + got);
            // Requests (8 bytes), data replies (9), status replies (7): each known by its CRC.
            std::size_t at = 0;
            // Seven bytes is the shortest frame and nine the longest. With fewer than nine left
            // and no match, the tail may be a frame still growing, so the loop waits for more.
            // With nine or more and no match, no frame begins at this byte and the search moves on
            // by one, which finds the frames again after a start in the middle of one.
            while (at + 7 <= bytes.size()) {
                // After function code 3 a reply carries its byte count, 2 for the status and 4 for
                // the data. A request has the high byte of its first register there, which is 0
                // here, so this one byte tells the three kinds apart before the CRC confirms the
                // choice.
                if (bytes[at + 1] == 0x03 && bytes[at + 2] == 0x02 && Closes(bytes, at, 7)) {
                    const std::lock_guard lock(mutex_);
                    replies_.push_back({bytes[at], now, wallNow});
                    at += 7;
                } else if (bytes[at + 1] == 0x03 && bytes[at + 2] == 0x04 &&
                           at + 9 <= bytes.size() && Closes(bytes, at, 9)) {
                    at += 9;
                } else if (bytes[at + 1] == 0x03 && bytes[at + 2] == 0x00 &&
                           at + 8 <= bytes.size() && Closes(bytes, at, 8)) {
                    // A request to detector 1 that begins at register 0 marks a new round. Its
                    // requests for other registers are passed over, or a round would be counted
                    // more than once.
                    if (bytes[at] == 1 && bytes[at + 3] == 0x00) {
                        const std::lock_guard lock(mutex_);
                        rounds_.push_back(now);
                    }
                    at += 8;
                } else if (bytes.size() - at < 9) {
                    break; // a frame still coming
                } else {
                    ++at; // not a frame's start
                }
            }
            // Only an unfinished tail of at most eight bytes stays, so the buffer does not grow
            // with the run and the next chunk continues the frame.
            bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(at));
        }
    }

    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Guards replies_ and rounds_, which the reading thread fills while the main thread copies
    // them.
    std::mutex mutex_;
    std::vector<Reply> replies_;
    std::vector<Clock::time_point> rounds_;
};

// A subscriber of this process: every message stamped as libmosquitto hands it over.
class Subscriber {
public:
    struct Message {
        std::string topic;
        QByteArray payload;
        Clock::time_point at;
        Wall::time_point wallAt;
    };

    // The callbacks are set before the connection is made and the library's thread starts last, so
    // no event passes without its callback. Subscribing happens in the connect callback, which
    // renews the subscription after a reconnection too, as the session is a clean one. The
    // callbacks get this object's address, so it must stay where it is until the destructor has
    // stopped the thread.
    Subscriber(int port, const char* topic, const char* id) : topic_(topic)
    {
        mosq_ = mosquitto_new(id, true, this);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->topic_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<Subscriber*>(self)->subscribed_ = true;
        });
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* self, const mosquitto_message* message) {
                // Stamped before the lock is taken, so that waiting for a caller who is copying
                // the list does not count as latency.
                const auto now = Clock::now();
                const auto wallNow = Wall::now();
                auto* me = static_cast<Subscriber*>(self);
                const std::lock_guard lock(me->mutex_);
                // libmosquitto frees the message once the callback has returned, so topic and
                // payload are copied here.
                me->messages_.push_back(
                    {message->topic,
                     QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
                     now, wallNow});
            });
        mosquitto_connect(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
    }
    // Disconnecting comes first: mosquitto_loop_stop without force waits for the thread, which
    // ends on a disconnect. Only after that is the client destroyed, when no callback can use this
    // object any more.
    ~Subscriber()
    {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    // Waits up to about 5 s, 500 turns of 10 ms, for the broker to acknowledge the subscription.
    // Whatever is to be counted must be published after this: the broker does not pass on earlier
    // messages unless they were retained.
    bool WaitSubscribed()
    {
        for (int i = 0; i < 500 && !subscribed_; ++i)
            RunFor(10);
        return subscribed_;
    }
    std::vector<Message> Messages()
    {
        const std::lock_guard lock(mutex_);
        return messages_;
    }
    // For the loops that wait for a number of messages: unlike Messages(), it copies none of them.
    std::size_t Count()
    {
        const std::lock_guard lock(mutex_);
        return messages_.size();
    }

private:
    // Kept as a member because the connect callback needs it each time a connection is made, long
    // after the constructor's argument may be gone.
    std::string topic_;
    mosquitto* mosq_ = nullptr;
    std::atomic<bool> subscribed_{false};
    // Guards messages_, which libmosquitto's thread fills through the message callback.
    std::mutex mutex_;
    std::vector<Message> messages_;
};

// Destroying a QProcess kills its program, so the broker does not outlive main's early returns.
struct Broker {
    QProcess process;
    int port = 0;
};

// Writes a configuration into dir, starts mosquitto with it and tries to connect until that works,
// for about 5 s at most. A started process is not yet a listening one, and the clients made later
// connect just once at their start, so they rely on this wait.
bool StartBroker(Broker& broker, const QTemporaryDir& dir)
{
    broker.port = FreeLoopbackPort();
    const passwd* user = ::getpwuid(::geteuid());
    QFile config(dir.filePath(QStringLiteral("mosquitto.conf")));
    if (broker.port == 0 || !user || !config.open(QIODevice::WriteOnly))
        return false;
    // Started as root, mosquitto changes to the user named in its configuration; naming the
    // present one keeps it on the account that runs the benchmark. max_queued_messages 0 lifts the
    // limit on waiting messages, so that none is dropped when a subscriber lags: SixteenDetectors
    // pairs messages with replies by their number.
    config.write(QStringLiteral("user %1\nlistener %2 127.0.0.1\nallow_anonymous true\n"
                                "persistence false\nlog_dest none\nmax_queued_messages 0\n")
                     .arg(QString::fromLocal8Bit(user->pw_name))
                     .arg(broker.port)
                     .toUtf8());
    // Closing writes out QFile's buffer, so the text is complete when the broker reads it.
    config.close();
    broker.process.setStandardOutputFile(QProcess::nullDevice());
    broker.process.setStandardErrorFile(QProcess::nullDevice());
    broker.process.start(QStringLiteral(OLVENOR_MOSQUITTO), {"-c", config.fileName()});
    if (!broker.process.waitForStarted(5000))
        return false;
    // Listening once a connection is taken.
    for (int i = 0; i < 200; ++i) {
        // A fresh socket for each attempt, since one whose connect has failed is not to be used
        // again.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(broker.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up)
            return true;
        RunFor(25);
    }
    return false;
}

// The configuration is written without a name for the gateway, while the callers subscribe under
// olvenor/ and the name given here: file name and topic have to change together. True says only
// that the process runs, so callers wait for its first messages themselves.
bool StartGateway(QProcess& gateway, const QTemporaryDir& dir, const QString& name,
                  const QString& port, const QString& addresses, int brokerPort)
{
    const QString path = dir.filePath(name + QStringLiteral(".conf"));
    QFile config(path);
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(QStringLiteral("port = %1\naddresses = %2\nbroker_host = 127.0.0.1\n"
                                "broker_port = %3\nmetrics_port = 0\n")
                     .arg(port, addresses)
                     .arg(brokerPort)
                     .toUtf8());
    config.close();
    gateway.setStandardOutputFile(QProcess::nullDevice());
    gateway.setStandardErrorFile(dir.filePath(name + QStringLiteral(".log")));
    gateway.start(QStringLiteral(OLVENOR_GATEWAY_PATH), {"--config", path});
    return gateway.waitForStarted(5000);
}

// Lets through the prefix followed by digits alone: with "olvenor/bench16/", the topic
// "olvenor/bench16/7" passes, while "olvenor/bench16/status" and the bare prefix do not. The
// subscription takes in everything below the prefix, hence this filter.
bool IsStateTopic(const std::string& topic, const std::string& prefix)
{
    if (topic.compare(0, prefix.size(), prefix) != 0 || topic.size() == prefix.size())
        return false;
    return topic.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// Nothing when the field is missing or unreadable; a payload that is not JSON gives an empty
// object and ends the same way. The result is on the wall clock, so it may only be set against
// Wall stamps.
std::optional<Wall::time_point> ReadingTime(const QByteArray& payload)
{
    const QJsonObject state = QJsonDocument::fromJson(payload).object();
    const QDateTime time =
        QDateTime::fromString(state.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return Wall::time_point(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

// 0 when there is no such number. As the detectors count from 1, a message of that kind stays out
// of every detector's figures.
int AddressOf(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object().value(QStringLiteral("address")).toInt();
}

// The same subscriber's latency for messages published here, QoS 1: what the broker and the
// subscriber cost without the gateway.
std::vector<double> BrokerAloneLatencies(int port, int count)
{
    Subscriber subscriber(port, "bench/reference", "bench-reference-sub");
    std::vector<double> latencies;
    if (!subscriber.WaitSubscribed())
        return latencies;
    mosquitto* publisher = mosquitto_new("bench-reference-pub", true, nullptr);
    mosquitto_connect(publisher, "127.0.0.1", port, 30);
    mosquitto_loop_start(publisher);
    std::vector<Clock::time_point> sent;
    for (int i = 0; i < count; ++i) {
        // The payload is the index into sent, so each message finds its own stamp whatever the
        // order of arrival. A message that never comes only lowers the n shown in row G2.
        const QByteArray payload = QByteArray::number(i);
        sent.push_back(Clock::now());
        mosquitto_publish(publisher, nullptr, "bench/reference", int(payload.size()),
                          payload.constData(), 1, false);
        // A gap between messages, so that they do not pile up and add their waiting to each
        // other's latency.
        RunFor(5);
    }
    RunFor(300);
    for (const Subscriber::Message& message : subscriber.Messages()) {
        const int i = message.payload.toInt();
        if (i >= 0 && i < count)
            latencies.push_back(Ms(message.at - sent[std::size_t(i)]));
    }
    mosquitto_disconnect(publisher);
    mosquitto_loop_stop(publisher, false);
    mosquitto_destroy(publisher);
    return latencies;
}

struct LineFigures {
    double maxAgeMs = 0;
    double p99AgeMs = 0;
    std::vector<double> latencies;
    // Messages whose time field is missing or lies too far from the paired status reply; they are
    // left out of latencies.
    std::size_t unmatched = 0;
    double roundMs = 0;
    // Both CPU shares are percentages of one core.
    double cpuShare = 0;
    double brokerCpuShare = 0;
    long rssStartKb = 0;
    long rssEndKb = 0;
    std::size_t readings = 0;
};

// Tap reader and subscriber are at work before the gateway starts, so both see its traffic from
// the first exchange on; pairing the n-th reply with the n-th message depends on that. Everything
// is recorded during the run and worked out after the gateway has ended. False when a part did not
// start or no age or latency came out.
bool SixteenDetectors(const QTemporaryDir& dir, Broker& broker, int seconds, LineFigures& figures)
{
    QStringList bus;
    for (int address = 1; address <= kDetectors; ++address)
        bus << QString::number(address);
    const QString tap = dir.filePath(QStringLiteral("tap"));
    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    if (!sim.Start({"--pace", "--baud", "9600", "--bus", bus.join(','), "--concentration", "3",
                    "--tap", tap},
                   SimulatorProcess::LineLog::Discarded)) {
        std::fprintf(stderr, "gateway: %s\n", qPrintable(sim.Failure()));
        return false;
    }
    TapReader reader;
    Subscriber subscriber(broker.port, "olvenor/bench16/#", "bench-subscriber-16");
    if (!reader.Start(tap) || !subscriber.WaitSubscribed()) {
        std::fprintf(stderr, "gateway: no tap or no subscription\n");
        return false;
    }
    QProcess gateway;
    if (!StartGateway(gateway, dir, QStringLiteral("bench16"), sim.Port(),
                      QStringLiteral("1-%1").arg(kDetectors), broker.port)) {
        std::fprintf(stderr, "gateway: olvenor-gateway did not start\n");
        return false;
    }
    const QString pid = QString::number(gateway.processId());
    // Waits up to about 10 s for 80 messages. Count takes in every topic below the prefix, so this
    // is a sign that the gateway is at work, not proof of five readings from each detector.
    for (int i = 0; i < 500 && subscriber.Count() < std::size_t(5 * kDetectors); ++i)
        RunFor(20);
    RunFor(kSettleMs);

    const auto start = Clock::now();
    const double cpuStart = CpuSeconds(gateway.processId());
    const double brokerCpuStart = CpuSeconds(broker.process.processId());
    figures.rssStartKb = ResidentKilobytes(pid);
    RunFor(seconds * 1000);
    const auto end = Clock::now();
    const double wall = std::chrono::duration<double>(end - start).count();
    // Run time over elapsed time: 0.3 s of CPU in 60 s is 0.5 %.
    figures.cpuShare = (CpuSeconds(gateway.processId()) - cpuStart) / wall * 100.0;
    figures.brokerCpuShare =
        (CpuSeconds(broker.process.processId()) - brokerCpuStart) / wall * 100.0;
    figures.rssEndKb = ResidentKilobytes(pid);
    // The moment up to which each detector's last reading is aged, taken before the wait below so
    // that the wait does not add to the age.
    const auto endWall = Wall::now();
    RunFor(200); // the last replies' messages
    olvenor::testing::EndChild(gateway);

    // Per detector, its messages and its status replies, in order.
    std::map<int, std::vector<Subscriber::Message>> messages;
    for (const Subscriber::Message& message : subscriber.Messages())
        if (IsStateTopic(message.topic, "olvenor/bench16/"))
            messages[AddressOf(message.payload)].push_back(message);
    std::map<int, std::vector<TapReader::Reply>> replies;
    for (const TapReader::Reply& reply : reader.StatusReplies())
        replies[reply.address].push_back(reply);

    std::vector<double> ages;
    for (int address = 1; address <= kDetectors; ++address) {
        const std::vector<Subscriber::Message>& got = messages[address];
        const std::vector<TapReader::Reply>& sent = replies[address];
        // The age just before each newer reading comes, and at the run's end.
        std::optional<Wall::time_point> newest;
        // An age is greatest just before the next reading arrives, so these points are enough for
        // the maximum: a reading taken at 0 ms and followed by a message at 700 ms gives 700.
        // Messages from before the start add no age, but the last of them is the reading that the
        // first age in the run is counted from.
        for (const Subscriber::Message& message : got) {
            if (message.at < start || message.at > end) {
                if (message.at < start)
                    newest = ReadingTime(message.payload);
                continue;
            }
            if (newest)
                ages.push_back(
                    std::chrono::duration<double, std::milli>(message.wallAt - *newest).count());
            newest = ReadingTime(message.payload);
            ++figures.readings;
        }
        // Without this last age, a detector that fell silent during the run would not show in the
        // maximum.
        if (newest)
            ages.push_back(std::chrono::duration<double, std::milli>(endWall - *newest).count());
        // The n-th status reply of a detector is its n-th reading: none is lost at QoS 1 on a
        // broker that stays, and the wall clocks say whether the two match.
        for (std::size_t i = 0; i < got.size() && i < sent.size(); ++i) {
            // Skipped here and not removed beforehand: the indices of the two lists agree only
            // when both are counted from their first entry.
            if (got[i].at < start || got[i].at > end)
                continue;
            const std::optional<Wall::time_point> taken = ReadingTime(got[i].payload);
            // A pairing that has slipped by one is off by a whole round, some 500 ms with sixteen
            // detectors, so 50 ms is narrow enough to show it.
            if (!taken ||
                std::chrono::abs(*taken - sent[i].wallAt) > std::chrono::milliseconds(50)) {
                ++figures.unmatched;
                continue;
            }
            figures.latencies.push_back(Ms(got[i].at - sent[i].at));
        }
    }
    figures.maxAgeMs = ages.empty() ? 0 : Percentile(ages, 100);
    figures.p99AgeMs = Percentile(ages, 99);
    std::vector<double> rounds;
    const std::vector<Clock::time_point> starts = reader.RoundStarts();
    // Only rounds that lie wholly within the run count; the ones cut by its start or end are left
    // out.
    for (std::size_t i = 1; i < starts.size(); ++i)
        if (starts[i - 1] >= start && starts[i] <= end)
            rounds.push_back(Ms(starts[i] - starts[i - 1]));
    figures.roundMs = Median(rounds);
    return !ages.empty() && !figures.latencies.empty();
}

// CPU microseconds for each message that reached the subscriber, beside the number of messages
// they were divided by.
struct PerReading {
    double gatewayUs = 0;
    double pipelineUs = 0;
    std::size_t gatewayReadings = 0;
    std::size_t pipelineReadings = 0;
};

// The gateway and the pipeline at the same time, each on a simulator of its own, so that
// whatever else the machine does weighs on both alike.
bool OneDetector(const QTemporaryDir& dir, Broker& broker, int seconds, PerReading& figures)
{
    SimulatorProcess gatewaySim(QStringLiteral(OLVENOR_SIM_PATH));
    SimulatorProcess pipelineSim(QStringLiteral(OLVENOR_SIM_PATH));
    for (SimulatorProcess* sim : {&gatewaySim, &pipelineSim})
        if (!sim->Start({"--pace", "--baud", "9600", "--concentration", "3"},
                        SimulatorProcess::LineLog::Discarded)) {
            std::fprintf(stderr, "gateway: %s\n", qPrintable(sim->Failure()));
            return false;
        }
    // Both subscriptions stand before either side starts to publish, and each has a topic of its
    // own, so the two counts cannot mix.
    Subscriber gatewayMessages(broker.port, "olvenor/bench1/1", "bench-subscriber-1");
    Subscriber pipelineMessages(broker.port, "bench/cli", "bench-subscriber-cli");
    if (!gatewayMessages.WaitSubscribed() || !pipelineMessages.WaitSubscribed())
        return false;
    QProcess gateway;
    if (!StartGateway(gateway, dir, QStringLiteral("bench1"), gatewaySim.Port(),
                      QStringLiteral("1"), broker.port))
        return false;
    // What the README did before: olvenor-cli's records piped into mosquitto_pub.
    QProcess cli;
    QProcess publisher;
    // Joins the two programs by a pipe of their own, so the records do not pass through this
    // process. It takes effect when the programs start and so has to come before that.
    cli.setStandardOutputProcess(&publisher);
    cli.setStandardErrorFile(QProcess::nullDevice());
    publisher.setStandardOutputFile(QProcess::nullDevice());
    publisher.setStandardErrorFile(QProcess::nullDevice());
    // With -l mosquitto_pub sends each line of its input as a message, so a line from olvenor-cli
    // counts as one reading.
    publisher.start(QStringLiteral(OLVENOR_MOSQUITTO_PUB),
                    {"-h", "127.0.0.1", "-p", QString::number(broker.port), "-t", "bench/cli", "-q",
                     "1", "-l"});
    cli.start(QStringLiteral(OLVENOR_CLI_PATH),
              {"--port", pipelineSim.Port(), "--json", "poll", "--interval", "0"});
    if (!publisher.waitForStarted(5000) || !cli.waitForStarted(5000))
        return false;
    for (int i = 0; i < 500 && (gatewayMessages.Count() < 5 || pipelineMessages.Count() < 5); ++i)
        RunFor(20);
    RunFor(kSettleMs);
    // Message counts and CPU times are taken next to each other here and again after the run, so
    // that both cover nearly the same span.
    const std::size_t gatewayBefore = gatewayMessages.Count();
    const std::size_t pipelineBefore = pipelineMessages.Count();
    const double gatewayCpu = CpuSeconds(gateway.processId());
    // The pipeline's cost is that of both its programs together.
    const double pipelineCpu = CpuSeconds(cli.processId()) + CpuSeconds(publisher.processId());
    RunFor(seconds * 1000);
    const double gatewayUsed = CpuSeconds(gateway.processId()) - gatewayCpu;
    const double pipelineUsed =
        CpuSeconds(cli.processId()) + CpuSeconds(publisher.processId()) - pipelineCpu;
    figures.gatewayReadings = gatewayMessages.Count() - gatewayBefore;
    figures.pipelineReadings = pipelineMessages.Count() - pipelineBefore;
    olvenor::testing::EndChild(gateway);
    olvenor::testing::EndChild(cli);
    olvenor::testing::EndChild(publisher);
    // Stops before the divisions below, which need at least one reading on each side.
    if (figures.gatewayReadings == 0 || figures.pipelineReadings == 0)
        return false;
    // For example, 0.06 s of CPU over 120 readings is 500 us a reading.
    figures.gatewayUs = gatewayUsed * 1e6 / double(figures.gatewayReadings);
    figures.pipelineUs = pipelineUsed * 1e6 / double(figures.pipelineReadings);
    return true;
}

struct MemoryFigures {
    // Growth is counted from here and not from the start, which keeps the memory taken while
    // things first fill up out of the figure. 0 means not yet taken.
    long afterTenthKb = 0;
    long endKb = 0;
    std::uint64_t published = 0;
    double seconds = 0;
};

// The publishing side alone, fed readings as fast as the broker acknowledges them.
bool MillionMessages(Broker& broker, std::uint64_t count, MemoryFigures& figures)
{
    using namespace olvenor::gateway;
    GatewayConfig config;
    config.name = QStringLiteral("benchmem");
    // A name to fill the field: the readings come from the feeder below, not from a line.
    config.port = QStringLiteral("/dev/null");
    for (int address = 1; address <= kDetectors; ++address)
        config.addresses.push_back(address);
    config.labels[1] = {QStringLiteral("Котельная, ввод 2"), QStringLiteral("Котельная")};
    config.broker.host = QStringLiteral("127.0.0.1");
    config.broker.port = std::uint16_t(broker.port);
    MqttLink::Settings settings;
    settings.host = config.broker.host;
    settings.port = broker.port;
    settings.clientId = QStringLiteral("bench-memory");
    // MQTT's last will: a message the broker itself publishes when the client's connection is lost
    // without a proper disconnect.
    settings.willTopic = GatewayStatusTopic(config.name);
    settings.willPayload = kOffline;
    // Declared before the gateway that is given it, and so destroyed after it.
    MqttLink link(settings);
    Gateway gateway(config, link, [](const QString&) {});
    link.Start();

    std::uint64_t fed = 0;
    const auto started = Clock::now();
    QEventLoop loop;
    QTimer feeder;
    // A timer of 0 ms fires whenever the event loop has nothing else waiting, so feeding leaves
    // room for other events.
    feeder.setInterval(0);
    // Each turn fills the queue up to 256 readings and no further. The pace is thereby set by what
    // leaves the queue, and the memory measured is not that of an ever longer backlog.
    QObject::connect(&feeder, &QTimer::timeout, &loop, [&] {
        // As the poller reports a reading: the data and status exchanges, then the reading.
        while (gateway.Queued() < 256 && fed < count) {
            // fed 0 to 15 gives addresses 1 to 16, then it starts over.
            const int address = int(fed % kDetectors) + 1;
            gateway.ExchangeEnded(address, olvenor::Command::DataPoll, olvenor::RoundExchange::Good,
                                  {});
            gateway.ExchangeEnded(address, olvenor::Command::Status, olvenor::RoundExchange::Good,
                                  {});
            olvenor::DetectorReading reading;
            reading.address = address;
            reading.concentration = double(fed % 1000) / 10.0;
            // The code goes round 0, 1, 2. Sixteen readings lie between two of the same detector,
            // and 16 leaves 1 when divided by 3, so each detector's status changes with every
            // reading, as its concentration does.
            reading.status = {std::uint8_t(fed % 3), olvenor::StatusKindOf(std::uint8_t(fed % 3))};
            reading.time = QDateTime::currentDateTime();
            reading.answered = Clock::now();
            gateway.TakeReading(reading);
            ++fed;
            if (fed % 10000 == 0)
                (void)gateway.Metrics(); // a scrape
        }
        // The last acknowledgements wait for a reading that no longer comes: a scrape takes them.
        if (fed >= count)
            (void)gateway.Metrics();
        // Taken once, on the first turn that finds a tenth published: 100000 of a million.
        if (figures.afterTenthKb == 0 && gateway.Published() >= count / 10)
            figures.afterTenthKb = ResidentKilobytes(QStringLiteral("self"));
        if (gateway.Published() >= count)
            loop.quit();
    });
    feeder.start();
    // Ends the loop after 30 minutes if acknowledgements stop coming. The published count then
    // falls short, and the function returns false.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(30 * 60 * 1000);
    loop.exec();
    feeder.stop();
    figures.endKb = ResidentKilobytes(QStringLiteral("self"));
    figures.published = gateway.Published();
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    link.Stop();
    return figures.published >= count && figures.afterTenthKb > 0;
}

} // namespace

// Runs the measurements one after another against the same broker, so that none loads the machine
// during the next, and prints the rows only when all have given figures: a failed run leaves no
// partial table.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // At least 2 seconds and 1000 messages; an argument that is not a number reads as 0 and so
    // ends up at these lower limits.
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
    const std::uint64_t messages =
        argc > 2 ? std::uint64_t(std::max(1000LL, std::atoll(argv[2]))) : 1000000;
    // libmosquitto wants this before its other calls, and its counterpart after the last client is
    // gone; the clients live inside the functions called in between.
    mosquitto_lib_init();

    // Declared before the broker, so the folder with its configuration is removed only after the
    // broker's process object is gone.
    QTemporaryDir dir;
    Broker broker;
    if (!dir.isValid() || !StartBroker(broker, dir)) {
        std::fprintf(stderr, "gateway: mosquitto did not start\n");
        return 1;
    }

    LineFigures line;
    if (!SixteenDetectors(dir, broker, seconds, line)) {
        std::fprintf(stderr, "gateway: no figures from the 16 detectors' run\n");
        return 1;
    }
    const std::vector<double> brokerAlone = BrokerAloneLatencies(broker.port, 500);
    PerReading perReading;
    if (!OneDetector(dir, broker, seconds, perReading)) {
        std::fprintf(stderr, "gateway: no figures from the one detector's runs\n");
        return 1;
    }
    MemoryFigures memory;
    if (!MillionMessages(broker, messages, memory)) {
        std::fprintf(stderr, "gateway: %llu of %llu messages published\n",
                     static_cast<unsigned long long>(memory.published),
                     static_cast<unsigned long long>(messages));
        return 1;
    }
    olvenor::testing::EndChild(broker.process);

    // A detector's turn on the line: the request's closing silence, the reply, for the data and
    // the status (the simulator takes a request at once, and paces its reply).
    const double turnMs =
        2 * CharactersMs(3.5) + CharactersMs(9) + 2 * CharactersMs(3.5) + CharactersMs(7);
    // A remark, not a failure: without "FIGURE" in front it stays out of the table and is shown as
    // it is.
    if (line.unmatched > 0)
        std::printf("gateway: %zu messages did not match a status reply on the tap\n",
                    line.unmatched);
    // The line's own time is the ideal to hold the measured round against: 30 characters a
    // detector, silences included, take 31.25 ms, which makes 500 ms for sixteen.
    Print({"G1", "Age of each detector's newest reading at a subscriber, 16 detectors, 9600 bit/s",
           Text("max %.0f ms, p99 %.0f ms, %zu readings in %d s", line.maxAgeMs, line.p99AgeMs,
                line.readings, seconds),
           Text("the round on the tap: median %.0f ms; the line's own time for 16 detectors "
                "%.0f ms",
                line.roundMs, kDetectors * turnMs),
           "under 1500 ms", Verdict(line.maxAgeMs < 1500),
           "olvenor-sim --pace --baud 9600 --bus 1..16, olvenor-gateway at the line's pace, a "
           "libmosquitto subscriber here: the newest reading's time field against the wall clock "
           "as the next one comes, and at the end"});
    Print({"G2", "A status reply's last byte to its message at a subscriber",
           Text("median %.2f ms, p99 %.2f ms, n=%zu", Median(line.latencies),
                Percentile(line.latencies, 99), line.latencies.size()),
           Text("the broker and subscriber alone (a message published here, QoS 1): median %.2f "
                "ms, p99 %.2f ms, n=%zu",
                Median(brokerAlone), Percentile(brokerAlone, 99), brokerAlone.size()),
           "p99 under 10 ms", Verdict(Percentile(line.latencies, 99) < 10),
           "steady_clock when the simulator's tap hands over the reply's last byte (read on a "
           "thread here) to when libmosquitto hands the reading's message to the subscriber"});
    Print({"G3", "CPU of olvenor-gateway polling 16 detectors",
           Text("%.2f %% of a core", line.cpuShare),
           Text("the mosquitto broker in the same time: %.2f %%", line.brokerCpuShare), "under 1 %",
           Verdict(line.cpuShare < 1.0),
           Text("/proc/PID/task/*/schedstat over %d s after %d ms to settle", seconds, kSettleMs)});
    // In KiB, so the goal of 1024 is 1 MiB. It is negative when memory was given back, which meets
    // the goal too.
    const long growth = memory.endKb - memory.afterTenthKb;
    Print({"G4", "Resident memory over 10^6 messages through the gateway's publishing side",
           Text("%+ld KiB from message %llu to %llu (%.0f s)", growth,
                static_cast<unsigned long long>(messages / 10),
                static_cast<unsigned long long>(memory.published), memory.seconds),
           Text("%ld KiB resident after the first tenth", memory.afterTenthKb),
           "growth under 1 MiB", Verdict(growth < 1024),
           "readings handed to Gateway (queue, MqttLink, detector states, a metrics text every "
           "10^4) in this process as fast as the broker acknowledges them at QoS 1, faster than "
           "a line gives them; VmRSS"});
    Print({"G4l", "Resident memory of olvenor-gateway on the 16 detectors' line",
           Text("%+ld KiB over %zu readings", line.rssEndKb - line.rssStartKb, line.readings),
           Text("%ld KiB resident at the start", line.rssStartKb), "growth under 1 MiB",
           Verdict(line.rssEndKb - line.rssStartKb < 1024),
           Text("VmRSS of the program over the %d s of row G1", seconds)});
    Print({"G5", "CPU per reading, one detector at the line's pace",
           Text("olvenor-gateway: %.0f us (%zu readings)", perReading.gatewayUs,
                perReading.gatewayReadings),
           Text("olvenor-cli --json poll --interval 0 | mosquitto_pub -q 1 -l: %.0f us (%zu "
                "readings)",
                perReading.pipelineUs, perReading.pipelineReadings),
           "less than the pipeline", Verdict(perReading.gatewayUs < perReading.pipelineUs),
           Text("both at once, each against an olvenor-sim --pace --baud 9600 of its own, for %d s "
                "after %d ms to settle; the processes' threads' run time (schedstat) over the "
                "messages a subscriber got",
                seconds, kSettleMs)});
    mosquitto_lib_cleanup();
    return 0;
}
