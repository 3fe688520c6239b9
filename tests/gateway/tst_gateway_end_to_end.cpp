// olvenor-gateway against real components on 127.0.0.1: olvenor-sim with three detectors on one
// line, and a mosquitto broker with TLS (certificates made here with openssl) and a password
// file; the metrics scraped and passed through promtool.

#include "testing/child_process.h"
#include "testing/simulator_process.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <map>
#include <set>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

using olvenor::testing::EndChild;
using olvenor::testing::SimulatorProcess;

namespace {

// The account the gateway logs in with. init enters it in the broker's password file, Config names
// the user, and StartGateway writes the password to a file that the gateway's configuration points
// at.
const QString kUser = QStringLiteral("gateway");
const QString kPassword = QStringLiteral("Ko7-line-pass");

// Lets the kernel choose: sin_port stays zero in the bind, so a free port is assigned, and
// getsockname reads back which one. The socket is closed before the return so that the broker or
// the gateway can bind that number itself. If any call fails the result is 0, which init checks
// for.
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

// Runs a tool to its end, stdout and stderr merged, and returns true only for a normal exit with
// code 0 within 30 seconds. The output is filled in before the verdict is worked out, so a caller
// can show what a failing tool said. When the tool doesn't start at all, the output is left as it
// was.
bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr,
         const QByteArray& input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    if (!input.isEmpty())
        process.write(input);
    // Gives the tool its end of input once the written bytes have gone out. promtool reads the
    // metrics from stdin to the end, and would otherwise wait until the time limit.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(30000);
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Succeeds only when the file opens, takes the whole content and accepts the permissions; the
// chain stops at the first failure. Existing content is truncated, so writing the same path twice
// leaves just the second content.
bool WriteFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size() && file.setPermissions(permissions);
}

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

// A child whose output is gathered as it comes.
class Child {
public:
    // Merged, because the broker's log goes to stderr (log_dest in its configuration) and the
    // tests look for its lines in Output().
    Child() { process_.setProcessChannelMode(QProcess::MergedChannels); }
    // Runs while process_ still exists: the child is ended here, before the QProcess member is
    // destroyed.
    ~Child() { EndChild(process_); }
    QProcess& Process() { return process_; }
    // readAll hands out each byte once, so what was read is kept in seen_, and the result is
    // everything since the child started. WaitFor and Messages can therefore search the same text
    // again and again.
    QString Output()
    {
        seen_ += QString::fromUtf8(process_.readAll());
        return seen_;
    }
    // Waits until the output matches; false when the time ran out first.
    bool WaitFor(const QRegularExpression& pattern, int timeoutMs, int count = 1)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (true) {
            // Counted afresh over the whole output on each pass, so count is a total since the
            // child started, not since this call. A test that has already seen "online" once has
            // to ask for 2 to catch the next one.
            int found = 0;
            for (auto it = pattern.globalMatch(Output()); it.hasNext(); it.next())
                ++found;
            if (found >= count)
                return true;
            // Checked after the search, so output left by a child that has just exited is still
            // matched once before the wait gives up. An exited child ends the wait early instead
            // of using up the timeout.
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return false;
            // The event loop, not this process alone: every child's output is read meanwhile,
            // so that none blocks on a full pipe (the broker logs every message).
            QTest::qWait(20);
        }
    }
    // Escapes the text so that brackets, dots and braces count as themselves, as in
    // "olvenor/boiler/dropped {" or the broker's "(0, 5)".
    bool WaitFor(const QString& text, int timeoutMs, int count = 1)
    {
        return WaitFor(QRegularExpression(QRegularExpression::escape(text)), timeoutMs, count);
    }

private:
    QProcess process_;
    QString seen_;
};

} // namespace

// Each test starts the simulator, the broker and the gateway, most also a subscriber, and judges
// the gateway from outside. Readings go from the simulator over the pseudo-terminal to the
// gateway, then through the broker to the subscriber, whose printed lines Messages and
// ReadingTimes take apart. The simulator's and the broker's logs serve as the other side of the
// account. init prepares files and ports but starts nothing; the broker has to run before the
// subscriber, and the subscriber before the gateway, so that no early message is missed.
class GatewayEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void publishesDiscoveryStateAvailabilityAndMetrics();
    void silentLineGoesOfflineAndComesBack();
    void silentDetectorGoesOfflineAloneAndComesBack();
    void lostPortIsReportedAndOpenedAgain();
    void brokerRestartLosesNoReading();
    void overflowedQueuePublishesTheDroppedCount();
    void wrongPasswordIsOneErrorAndARetry();

private:
    void StartBroker();
    void StopBroker() { broker_.reset(); }
    void StartSubscriber(const QString& clientId = QStringLiteral("watcher"));
    void StartGateway(const QByteArray& extra = {}, const QString& password = kPassword);
    QString Config(const QByteArray& extra) const;
    // "topic payload" lines the subscriber printed whose topic matches.
    QStringList Messages(const QString& topicPattern);
    // The readings the subscriber got, one per status reply (a QoS 1 repeat counted once), by
    // address; and the status replies the simulator sent.
    std::map<int, std::set<QString>> ReadingTimes();
    std::map<int, int> StatusRepliesSent();
    bool StartSimulator(const QStringList& extra = {});

    // The path of a file in the test's own folder. It needs dir_, so it can be used from init
    // until cleanup.
    QString F(const QString& name) const { return dir_->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<Child> broker_;
    std::unique_ptr<Child> subscriber_;
    std::unique_ptr<Child> gateway_;
    // Chosen once per test in init and written into the configurations, so a broker started again
    // in the same test listens where the gateway and the subscriber look for it.
    int brokerPort_ = 0;
    int metricsPort_ = 0;
};

// Runs once before the tests. A failure here makes Qt Test skip them all, so a missing tool gives
// one clear message instead of a failed start in each test.
void GatewayEndToEnd::initTestCase()
{
    for (const char* program : {OLVENOR_MOSQUITTO, OLVENOR_MOSQUITTO_SUB, OLVENOR_MOSQUITTO_PASSWD,
                                OLVENOR_OPENSSL, OLVENOR_PROMTOOL})
        QVERIFY2(QFileInfo(QString::fromLocal8Bit(program)).isExecutable(),
                 "mosquitto, mosquitto-clients, openssl and prometheus are needed: "
                 "./scripts/setup installs them");
}

// Runs before each test and makes a new folder with certificates, password file, persistence
// folder and broker configuration. Nothing carries over from one test to the next, neither a
// stored session nor a retained message.
void GatewayEndToEnd::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    const QString openssl = QStringLiteral(OLVENOR_OPENSSL);
    QString out;
    // A certificate authority of the test's own, and the broker's certificate for 127.0.0.1.
    QVERIFY2(Run(openssl,
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", F("ca.key"), "-out", F("ca.crt"), "-days", "2", "-subj",
                  "/CN=olvenor test CA"},
                 &out),
             qPrintable(out));
    // Makes the broker's key and a request for a certificate; the x509 call below signs that
    // request with the authority's key. The gateway and the subscriber are given ca.crt alone and
    // accept the broker through that signature.
    QVERIFY2(Run(openssl,
                 {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", F("server.key"), "-out", F("server.csr"), "-subj", "/CN=127.0.0.1"},
                 &out),
             qPrintable(out));
    // A client that connects to an IP address compares it with the certificate's subjectAltName,
    // not merely with the CN. The signing command takes the extension from this file.
    QVERIFY(WriteFile(F("san.ext"), "subjectAltName=IP:127.0.0.1\n", kOwnerOnly));
    QVERIFY2(
        Run(openssl,
            {"x509", "-req", "-in", F("server.csr"), "-CA", F("ca.crt"), "-CAkey", F("ca.key"),
             "-CAcreateserial", "-out", F("server.crt"), "-days", "2", "-extfile", F("san.ext")},
            &out),
        qPrintable(out));
    // -c creates the password file, so this call has to come first. The second call goes without
    // it and adds the subscriber's account; with -c it would start the file over and lose the
    // gateway's.
    QVERIFY2(Run(QStringLiteral(OLVENOR_MOSQUITTO_PASSWD),
                 {"-c", "-b", F("passwd"), kUser, kPassword}, &out),
             qPrintable(out));
    QVERIFY2(Run(QStringLiteral(OLVENOR_MOSQUITTO_PASSWD),
                 {"-b", F("passwd"), QStringLiteral("watcher"), QStringLiteral("watch")}, &out),
             qPrintable(out));
    brokerPort_ = FreeLoopbackPort();
    metricsPort_ = FreeLoopbackPort();
    QVERIFY(brokerPort_ > 0 && metricsPort_ > 0);
    QVERIFY(QDir().mkpath(F("persistence")));
    // Started as root, mosquitto would change to its own user, who cannot read this folder.
    const passwd* user = ::getpwuid(::geteuid());
    QVERIFY(user);
    // arg() fills the lowest number first: the port becomes %1, then the second call fills %2 to
    // %7 in order, the user name last although it stands on the first line. Persistence lets the
    // subscriber's session outlive a broker restart, and log_type all yields the connection and
    // subscription lines that the tests wait for.
    const QByteArray config = QStringLiteral("user %7\nlistener %1 127.0.0.1\n"
                                             "cafile %2\ncertfile %3\nkeyfile %4\n"
                                             "allow_anonymous false\npassword_file %5\n"
                                             "persistence true\npersistence_location %6/\n"
                                             "log_dest stderr\nlog_type all\n")
                                  .arg(brokerPort_)
                                  .arg(F("ca.crt"), F("server.crt"), F("server.key"), F("passwd"),
                                       F("persistence"), QString::fromLocal8Bit(user->pw_name))
                                  .toUtf8();
    QVERIFY(WriteFile(F("mosquitto.conf"), config, kOwnerOnly));
}

// Runs after each test, also one that a failed check ended early. The clients go before the
// broker, and the folder goes last because the others have their files, and the simulator its
// link, in it.
void GatewayEndToEnd::cleanup()
{
    gateway_.reset();
    subscriber_.reset();
    broker_.reset();
    sim_.reset();
    dir_.reset();
}

// Returns once the broker's log says it is running. A restart gets a new Child with empty output,
// so the line from the first start can't satisfy the second wait.
void GatewayEndToEnd::StartBroker()
{
    broker_ = std::make_unique<Child>();
    broker_->Process().start(QStringLiteral(OLVENOR_MOSQUITTO), {"-c", F("mosquitto.conf")});
    QVERIFY2(broker_->WaitFor(QStringLiteral(" running"), 10000), qPrintable(broker_->Output()));
}

// Needs a running broker, because it is the broker's log that tells when the subscription is in
// place. -v makes the subscriber print the topic before the payload, the form that Messages
// splits.
void GatewayEndToEnd::StartSubscriber(const QString& clientId)
{
    subscriber_ = std::make_unique<Child>();
    // A session the broker keeps (-c) at QoS 1: what comes while it is away waits for it.
    subscriber_->Process().start(QStringLiteral(OLVENOR_MOSQUITTO_SUB),
                                 {"-h",       "127.0.0.1", "-p", QString::number(brokerPort_),
                                  "--cafile", F("ca.crt"), "-u", "watcher",
                                  "-P",       "watch",     "-i", clientId,
                                  "-c",       "-q",        "1",  "-v",
                                  "-t",       "olvenor/#", "-t", "homeassistant/#"});
    // The second of the two topics asked for. Waiting for it here means the gateway, started
    // afterwards, publishes to a subscriber that already listens.
    QVERIFY2(broker_->WaitFor(QStringLiteral(" homeassistant/#"), 10000),
             qPrintable(broker_->Output()));
}

bool GatewayEndToEnd::StartSimulator(const QStringList& extra)
{
    sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
    if (!sim_->Start(
            QStringList{"--link", F("line"), "--bus", "3,17,64", "--concentration", "17=8.5"} +
            extra)) {
        qWarning() << sim_->Failure();
        return false;
    }
    return true;
}

// The short interval and reply timeout keep the tests brief, and the 300 ms come back in the
// gateway's message about a silent detector. Only 17 has a tag and a location, which leaves 3 and
// 64 to show the untagged case. The extra text is appended as it is, so it has to be whole lines,
// each with its newline.
QString GatewayEndToEnd::Config(const QByteArray& extra) const
{
    return QStringLiteral("name = boiler\nport = %1\naddresses = 3,17,64\n"
                          "tag.17 = Котельная, ввод 2\nlocation.17 = Котельная\n"
                          "interval = 0.2\nreply_timeout = 300\n"
                          "broker_host = 127.0.0.1\nbroker_port = %2\ntls_ca_file = %3\n"
                          "username = %4\npassword_file = %5\nmetrics_port = %6\n")
               .arg(F("line"))
               .arg(brokerPort_)
               .arg(F("ca.crt"), kUser, F("password"))
               .arg(metricsPort_) +
           QString::fromUtf8(extra);
}

// Writes the password and configuration files, then waits just for the process to start. The tests
// wait for the connection and the first readings themselves, through what the subscriber or the
// broker prints.
void GatewayEndToEnd::StartGateway(const QByteArray& extra, const QString& password)
{
    QVERIFY(WriteFile(F("password"), password.toUtf8() + '\n', kOwnerOnly));
    QVERIFY(WriteFile(F("boiler.conf"), Config(extra).toUtf8(), kOwnerOnly));
    gateway_ = std::make_unique<Child>();
    gateway_->Process().start(QStringLiteral(OLVENOR_GATEWAY_PATH), {"--config", F("boiler.conf")});
    QVERIFY(gateway_->Process().waitForStarted(5000));
}

QStringList GatewayEndToEnd::Messages(const QString& topicPattern)
{
    // Anchored, so the whole topic has to match: "olvenor/boiler/17" finds the states of detector
    // 17 but not "olvenor/boiler/17/availability".
    const QRegularExpression topic(QRegularExpression::anchoredPattern(topicPattern));
    QStringList found;
    for (const QString& line : subscriber_->Output().split(QLatin1Char('\n'))) {
        // The topic ends at the first space, and the payload may hold more of them. A line with no
        // space, or one that begins with it, has no topic and is passed over.
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space > 0 && topic.match(line.left(space)).hasMatch())
            found << line;
    }
    return found;
}

// A reading is known by its time. The set holds a given time once per detector, so a message
// delivered twice with the same payload adds nothing.
std::map<int, std::set<QString>> GatewayEndToEnd::ReadingTimes()
{
    std::map<int, std::set<QString>> times;
    for (const QString& line : Messages(QStringLiteral("olvenor/boiler/[0-9]+"))) {
        // section(' ', 1) takes everything after the first space, including the spaces inside the
        // payload, such as those in the tag "Котельная, ввод 2".
        const QJsonObject state =
            QJsonDocument::fromJson(line.section(QLatin1Char(' '), 1).toUtf8()).object();
        times[state.value("address").toInt()].insert(state.value("time").toString());
    }
    return times;
}

// Counts the simulator's log lines that begin a status reply. The address stands there in
// hexadecimal: "11" is counted under 17 and "40" under 64, matching the decimal keys of
// ReadingTimes.
std::map<int, int> GatewayEndToEnd::StatusRepliesSent()
{
    const QRegularExpression statusReply(QStringLiteral("-> ([0-9A-F]{2}) 03 02 "));
    std::map<int, int> sent;
    // The loop has no step of its own: next() in the body both yields the match and moves on.
    for (auto it = statusReply.globalMatch(sim_->Log()); it.hasNext();)
        ++sent[it.next().captured(1).toInt(nullptr, 16)];
    return sent;
}

void GatewayEndToEnd::publishesDiscoveryStateAvailabilityAndMetrics()
{
    QVERIFY(StartSimulator());
    StartBroker();
    StartSubscriber();
    StartGateway();

    // Each detector online and read: its state carries the fields, with the tag where known.
    for (int address : {3, 17, 64}) {
        QVERIFY2(subscriber_->WaitFor(
                     QStringLiteral("olvenor/boiler/%1/availability online").arg(address), 10000),
                 qPrintable(gateway_->Output()));
        // The space and brace after the address pick out the state itself; the availability topic
        // goes on with a slash at that place.
        QVERIFY(subscriber_->WaitFor(
            QRegularExpression(QStringLiteral("olvenor/boiler/%1 \\{").arg(address)), 10000));
    }
    QVERIFY(subscriber_->WaitFor(QStringLiteral("olvenor/boiler/status online"), 1000));
    const QStringList states = Messages(QStringLiteral("olvenor/boiler/17"));
    QVERIFY(!states.isEmpty());
    const QJsonObject state =
        QJsonDocument::fromJson(states.constFirst().section(QLatin1Char(' '), 1).toUtf8()).object();
    QCOMPARE(state.value("address").toInt(), 17);
    QCOMPARE(state.value("concentration").toDouble(), 8.5);
    QCOMPARE(state.value("status").toString(), QStringLiteral("threshold1"));
    QCOMPARE(state.value("status_byte").toInt(), 1);
    QCOMPARE(state.value("threshold1").toBool(), true);
    QCOMPARE(state.value("threshold2").toBool(), false);
    QCOMPARE(state.value("sensor_break").toBool(), false);
    QCOMPARE(state.value("tag").toString(), QStringLiteral("Котельная, ввод 2"));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}"
                                               "[+-]\\d\\d:\\d\\d$"))
                 .match(state.value("time").toString())
                 .hasMatch(),
             qPrintable(state.value("time").toString()));
    // Address 3 has no tag in the configuration, and its state must leave the field out, not carry
    // an empty one.
    const QStringList plain = Messages(QStringLiteral("olvenor/boiler/3"));
    QVERIFY(!plain.isEmpty() && !plain.constFirst().contains(QStringLiteral("\"tag\"")));

    // Discovery: four retained configs per detector, a sensor and three binary sensors.
    const QStringList discovery = Messages(QStringLiteral("homeassistant/.+/config"));
    QCOMPARE(discovery.size(), 12);
    for (const QString& line : discovery) {
        const QString topic = line.section(QLatin1Char(' '), 0, 0);
        const QJsonObject config =
            QJsonDocument::fromJson(line.section(QLatin1Char(' '), 1).toUtf8()).object();
        QVERIFY2(!config.isEmpty(), qPrintable(line));
        const QString id = config.value("unique_id").toString();
        // The fourth and later parts of the id name the field: "olvenor_boiler_17_sensor_break"
        // gives "sensor_break", underscore kept, and the topic would have to end in
        // "/sensor_break/config".
        QVERIFY2(topic.endsWith(QLatin1Char('/') + id.section(QLatin1Char('_'), 3) + "/config"),
                 qPrintable(line));
        QCOMPARE(config.value("availability_mode").toString(), QStringLiteral("all"));
        const QJsonObject device = config.value("device").toObject();
        if (id.startsWith(QStringLiteral("olvenor_boiler_17_"))) {
            QCOMPARE(device.value("name").toString(), QStringLiteral("Котельная, ввод 2"));
            QCOMPARE(device.value("suggested_area").toString(), QStringLiteral("Котельная"));
        }
        if (topic.startsWith(QStringLiteral("homeassistant/sensor/"))) {
            QCOMPARE(config.value("unit_of_measurement").toString(), QStringLiteral("% НКПР"));
            QCOMPARE(config.value("state_class").toString(), QStringLiteral("measurement"));
            QVERIFY(!config.contains("device_class"));
        } else {
            QVERIFY(topic.startsWith(QStringLiteral("homeassistant/binary_sensor/")));
            // The template has to mention the same field that the id names, or the binary sensor
            // would show another field's value.
            QVERIFY(config.value("value_template")
                        .toString()
                        .contains(id.section(QLatin1Char('_'), 3)));
        }
    }

    // The metrics, as Prometheus would scrape them, pass promtool's checks.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(metricsPort_));
    QVERIFY(socket.waitForConnected(5000));
    // "Connection: close" has the server end the connection after its answer, and that is what
    // ends the read loop below. On a connection kept open the last wait would run its full five
    // seconds.
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray response;
    while (socket.waitForReadyRead(5000))
        response += socket.readAll();
    response += socket.readAll();
    QVERIFY2(response.startsWith("HTTP/1.1 200"), response.constData());
    // The body starts after the blank line, four characters past where the separator begins.
    const QByteArray body = response.mid(response.indexOf("\r\n\r\n") + 4);
    QVERIFY2(body.contains("olvenor_concentration_lel_percent{gateway=\"boiler\",address=\"17\","
                           "tag=\"Котельная, ввод 2\"} 8.5\n"),
             body.constData());
    QVERIFY(body.contains("olvenor_detector_up{gateway=\"boiler\",address=\"64\"} 1\n"));
    QVERIFY(body.contains("olvenor_exchanges_total{gateway=\"boiler\",address=\"3\","
                          "result=\"good\"} "));
    QString promtool;
    QVERIFY2(Run(QStringLiteral(OLVENOR_PROMTOOL), {"check", "metrics"}, &promtool, body),
             qPrintable(promtool + QString::fromUtf8(body)));
    // promtool may print remarks on the metrics, so its output has to be empty as well as its exit
    // code 0.
    QVERIFY2(promtool.trimmed().isEmpty(), qPrintable(promtool));
    qInfo().noquote() << "discovery as the broker delivers it:\n" + discovery.join('\n');
}

void GatewayEndToEnd::silentLineGoesOfflineAndComesBack()
{
    QVERIFY(StartSimulator());
    StartBroker();
    StartSubscriber();
    StartGateway();
    QVERIFY(subscriber_->WaitFor(QStringLiteral("olvenor/boiler/64/availability online"), 10000));

    // The simulator stopped: every detector of the line is silent, the port stays.
    QVERIFY(::kill(static_cast<pid_t>(sim_->Process().processId()), SIGSTOP) == 0);
    for (int address : {3, 17, 64})
        QVERIFY2(subscriber_->WaitFor(
                     QStringLiteral("olvenor/boiler/%1/availability offline").arg(address), 10000),
                 qPrintable(gateway_->Output()));
    QVERIFY(gateway_->WaitFor(QStringLiteral("датчик 64 не отвечает (запрос данных: нет ответа"),
                              2000));
    // A message that names the port would mean the silence was taken for a port failure.
    QVERIFY2(!gateway_->Output().contains(QStringLiteral("порт ") + F("line") + ":"),
             qPrintable(gateway_->Output()));
    QVERIFY(::kill(static_cast<pid_t>(sim_->Process().processId()), SIGCONT) == 0);
    // The count is 2 because the first "online" was published at the start and is still in the
    // subscriber's output.
    for (int address : {3, 17, 64})
        QVERIFY(subscriber_->WaitFor(
            QStringLiteral("olvenor/boiler/%1/availability online").arg(address), 10000, 2));
    QVERIFY(gateway_->WaitFor(QStringLiteral("датчик 64 отвечает, доступен"), 2000, 2));
}

// One detector of the line falls silent (the simulator's fault, through its control FIFO): it
// alone goes offline, the others go on being read and stay online, and it comes back.
void GatewayEndToEnd::silentDetectorGoesOfflineAloneAndComesBack()
{
    QVERIFY(StartSimulator({"--control", F("control")}));
    StartBroker();
    StartSubscriber();
    StartGateway();
    for (int address : {3, 17, 64})
        QVERIFY(subscriber_->WaitFor(
            QStringLiteral("olvenor/boiler/%1/availability online").arg(address), 10000));
    // Compares whole lines, so it counts the messages with exactly this topic and this state.
    const auto count = [this](int address, const char* state) {
        return Messages(QStringLiteral("olvenor/boiler/%1/availability").arg(address))
            .count(QStringLiteral("olvenor/boiler/%1/availability %2").arg(address).arg(state));
    };
    // Published at the connection for each detector not read by then.
    std::map<int, qsizetype> offlineAtStart;
    // Taken as a baseline, since the number depends on timing. If one "offline" for 17 came at the
    // connection, the wait below asks for two.
    for (int address : {3, 17, 64})
        offlineAtStart[address] = count(address, "offline");

    QVERIFY(SimulatorProcess::Control(F("control"), QStringLiteral("17 fault silent on")));
    // The command counts as given once the simulator has logged it; until then 17 may still
    // answer.
    QVERIFY(sim_->WaitForLog(QStringLiteral(" << 17 fault silent on")));
    QVERIFY2(subscriber_->WaitFor(QStringLiteral("olvenor/boiler/17/availability offline"), 10000,
                                  int(offlineAtStart[17]) + 1),
             qPrintable(gateway_->Output()));
    QVERIFY(gateway_->WaitFor(
        QStringLiteral("датчик 17 не отвечает (запрос данных: нет ответа за 300 мс), недоступен"),
        2000));
    // Taken after 17 went offline. Three more states of 64 then show that the line is still being
    // read, while the set for 17 has to stay exactly as it is here.
    const std::map<int, std::set<QString>> atSilence = ReadingTimes();
    // The others are read on meanwhile.
    QVERIFY(subscriber_->WaitFor(QRegularExpression(QStringLiteral("olvenor/boiler/64 \\{")), 10000,
                                 int(atSilence.at(64).size()) + 3));
    QCOMPARE(ReadingTimes()[17], atSilence.at(17));

    QVERIFY(SimulatorProcess::Control(F("control"), QStringLiteral("17 fault silent off")));
    QVERIFY(sim_->WaitForLog(QStringLiteral(" << 17 fault silent off")));
    QVERIFY2(
        subscriber_->WaitFor(QStringLiteral("olvenor/boiler/17/availability online"), 10000, 2),
        qPrintable(gateway_->Output()));
    // Its availability goes out as its first reading is taken, the reading itself after it.
    QTRY_VERIFY_WITH_TIMEOUT(ReadingTimes()[17].size() > atSilence.at(17).size(), 5000);
    // The fault of 17 must not touch its neighbours: still one "online" each, and no "offline"
    // beyond the baseline.
    for (int address : {3, 64}) {
        QCOMPARE(count(address, "online"), 1);
        QCOMPARE(count(address, "offline"), offlineAtStart[address]);
    }
    QVERIFY(!gateway_->Output().contains(QStringLiteral("датчик 3 не отвечает")));
    QVERIFY(!gateway_->Output().contains(QStringLiteral("датчик 64 не отвечает")));
}

void GatewayEndToEnd::lostPortIsReportedAndOpenedAgain()
{
    QVERIFY(StartSimulator());
    StartBroker();
    StartSubscriber();
    StartGateway();
    QVERIFY(subscriber_->WaitFor(QStringLiteral("olvenor/boiler/3/availability online"), 10000));
    sim_.reset(); // the pseudo-terminal goes with it
    for (int address : {3, 17, 64})
        QVERIFY(subscriber_->WaitFor(
            QStringLiteral("olvenor/boiler/%1/availability offline").arg(address), 10000));
    QVERIFY2(
        gateway_->WaitFor(QStringLiteral("все датчики недоступны, порт будет открыт снова"), 2000),
        qPrintable(gateway_->Output()));
    // The new simulator puts its link at the same path, so the gateway can open the port again
    // with its configuration unchanged.
    QVERIFY(StartSimulator());
    for (int address : {3, 17, 64})
        QVERIFY2(
            subscriber_->WaitFor(
                QStringLiteral("olvenor/boiler/%1/availability online").arg(address), 40000, 2),
            qPrintable(gateway_->Output()));
    // The message awaited above contains this phrase itself and takes up one of the two; at most
    // one more may follow.
    QVERIFY(gateway_->Output().count(QStringLiteral("открыт снова")) <= 2);
}

void GatewayEndToEnd::brokerRestartLosesNoReading()
{
    QVERIFY(StartSimulator());
    StartBroker();
    StartSubscriber();
    StartGateway();
    QVERIFY(subscriber_->WaitFor(QRegularExpression(QStringLiteral("olvenor/boiler/64 \\{")), 10000,
                                 3));
    // The subscriber stays up and reconnects by itself. Its session is kept under its client id
    // and persisted by the broker, so messages published before it is back wait for it.
    StopBroker();
    QTest::qWait(2000); // readings go on meanwhile, into the queue
    StartBroker();
    // The second connection message: the first belongs to the start, and the gateway's output
    // reaches back that far.
    QVERIFY2(gateway_->WaitFor(QStringLiteral("установлено"), 15000, 2),
             qPrintable(gateway_->Output()));
    // Leaves time for the queued readings to go out before the gateway is told to stop.
    QTest::qWait(1500);
    QVERIFY(::kill(static_cast<pid_t>(gateway_->Process().processId()), SIGTERM) == 0);
    QVERIFY(gateway_->Process().waitForFinished(10000));
    QCOMPARE(gateway_->Process().exitCode(), 0);
    QVERIFY(subscriber_->WaitFor(QStringLiteral("olvenor/boiler/status offline"), 10000));

    // Every status reply the simulator sent is a reading the subscriber got, once each (QoS 1
    // may deliver one twice across the reconnection), in order per detector.
    const QRegularExpression statusReply(QStringLiteral("-> ([0-9A-F]{2}) 03 02 "));
    std::map<int, int> sent;
    for (auto it = statusReply.globalMatch(sim_->Log()); it.hasNext();)
        ++sent[it.next().captured(1).toInt(nullptr, 16)];
    for (int address : {3, 17, 64}) {
        std::set<QString> times;
        QString previous;
        for (const QString& line : Messages(QStringLiteral("olvenor/boiler/%1").arg(address))) {
            const QString time = QJsonDocument::fromJson(line.section(QLatin1Char(' '), 1).toUtf8())
                                     .object()
                                     .value("time")
                                     .toString();
            // The times have a fixed width, so comparing them as text orders them, as long as the
            // UTC offset stays the same. A time already in the set is a repeat and may come late.
            QVERIFY2(time >= previous || times.count(time),
                     qPrintable(time + " after " + previous));
            // Keeps the latest time. After t1, t2 and a repeated t1 it stays at t2, so the next
            // new reading is still compared with t2.
            previous = std::max(previous, time);
            times.insert(time);
        }
        // The last status reply may have come as the gateway stopped.
        QVERIFY2(int(times.size()) >= sent[address] - 1 && int(times.size()) <= sent[address],
                 qPrintable(QStringLiteral("detector %1: %2 readings received, %3 sent")
                                .arg(address)
                                .arg(times.size())
                                .arg(sent[address])));
        // Makes sure the run was long enough for the comparison to mean something; with no replies
        // at all the bounds above would hold as well.
        QVERIFY(sent[address] > 15);
    }
    QVERIFY(!gateway_->Output().contains(QStringLiteral("пропущено")));
}

// A queue of five while the broker is away: the oldest readings are dropped, the count is
// published once the broker is back, and every status reply the simulator sent is either a
// reading the subscriber got or one of those counted.
void GatewayEndToEnd::overflowedQueuePublishesTheDroppedCount()
{
    QVERIFY(StartSimulator());
    StartBroker();
    StartSubscriber();
    // The extra line overrides nothing in Config, which sets no queue limit.
    StartGateway("queue_limit = 5\n");
    QVERIFY(subscriber_->WaitFor(QRegularExpression(QStringLiteral("olvenor/boiler/64 \\{")), 10000,
                                 2));
    StopBroker();
    QTest::qWait(2000); // some thirty readings, of which the queue keeps five
    StartBroker();
    QVERIFY2(subscriber_->WaitFor(QStringLiteral("olvenor/boiler/dropped {"), 15000),
             qPrintable(gateway_->Output()));
    const QStringList told = Messages(QStringLiteral("olvenor/boiler/dropped"));
    QCOMPARE(told.size(), 1);
    const QJsonObject dropped =
        QJsonDocument::fromJson(told[0].section(QLatin1Char(' '), 1).toUtf8()).object();
    const int count = dropped.value("dropped").toInt();
    QVERIFY2(count >= 10, qPrintable(told[0]));
    // The first loss of this gateway process, so the count in the message and the running total
    // have to agree.
    QCOMPARE(dropped.value("dropped_total").toInt(), count);
    QVERIFY(
        dropped.value("time").toString().startsWith(QString::number(QDate::currentDate().year())));
    QVERIFY2(gateway_->Output().contains(
                 QStringLiteral("очередь переполнилась: пропущено показаний: %1").arg(count)),
             qPrintable(gateway_->Output()));

    QTest::qWait(1000);
    QVERIFY(::kill(static_cast<pid_t>(gateway_->Process().processId()), SIGTERM) == 0);
    QVERIFY(gateway_->Process().waitForFinished(10000));
    QVERIFY(subscriber_->WaitFor(QStringLiteral("olvenor/boiler/status offline"), 10000));
    // Added up over the three detectors, because the dropped count doesn't say which detector a
    // lost reading came from.
    int sent = 0;
    for (const auto& [address, replies] : StatusRepliesSent())
        sent += replies;
    int received = 0;
    for (const auto& [address, times] : ReadingTimes())
        received += int(times.size());
    // A detector's last status reply may have come as the gateway stopped.
    QVERIFY2(received + count <= sent && received + count >= sent - 3,
             qPrintable(QStringLiteral("%1 status replies sent, %2 readings received, %3 dropped")
                            .arg(sent)
                            .arg(received)
                            .arg(count)));
    // Still one message after the gateway has stopped: the loss was told once, not repeated at the
    // exit.
    QCOMPARE(Messages(QStringLiteral("olvenor/boiler/dropped")).size(), 1);
}

// Works without a subscriber, since the gateway never gets in: the broker's log shows the attempts
// and the gateway's output shows what it made of them.
void GatewayEndToEnd::wrongPasswordIsOneErrorAndARetry()
{
    QVERIFY(StartSimulator());
    StartBroker();
    StartGateway({}, QStringLiteral("not-the-password"));
    const QString attempt = QStringLiteral("Sending CONNACK to 127.0.0.1 (0, 5)");
    // Two refusals prove that the gateway tried again after the first one.
    QVERIFY2(broker_->WaitFor(attempt, 15000, 2), qPrintable(broker_->Output()));
    QTest::qWait(3000);
    const QString said = gateway_->Output();
    // One error line for several refused attempts. The gateway's output must show neither the
    // password it used nor the right one.
    QCOMPARE(said.count(QStringLiteral("отказал во входе")), 1);
    QVERIFY(!said.contains(kPassword) && !said.contains(QStringLiteral("not-the-password")));
    // Retried, with a pause: a handful of attempts in these seconds, not a busy loop.
    QVERIFY2(broker_->Output().count(attempt) <= 6, qPrintable(broker_->Output()));
    // A refused login must not end the gateway, which goes on trying.
    QCOMPARE(gateway_->Process().state(), QProcess::Running);
}

// Supplies a QCoreApplication, whose event loop QProcess and qWait need, without asking for a
// display.
QTEST_GUILESS_MAIN(GatewayEndToEnd)
#include "tst_gateway_end_to_end.moc"
