// docs/cli.md's monitoring recipe, run as written: `olvenor-cli --json poll | mosquitto_pub -l`
// into a mosquitto broker of its own on 127.0.0.1, read back with mosquitto_sub.

#include "testing/child_process.h"
#include "testing/simulator_process.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using olvenor::testing::SimulatorProcess;

namespace {

const QString kTopic = QStringLiteral("plant/olvenor/1");

// A TCP port on 127.0.0.1 that nothing listens on now.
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

// Waits until the process has printed needle on the channel; false when it ended or the time
// ran out first.
bool WaitForOutput(QProcess& process, QByteArray& seen, const QByteArray& needle, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!seen.contains(needle)) {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        process.waitForReadyRead(50);
        seen += process.readAll();
    }
    return true;
}

} // namespace

class CliMqtt : public QObject {
    Q_OBJECT

private slots:
    void pollFeedsABroker();
};

void CliMqtt::pollFeedsABroker()
{
    for (const char* program : {OLVENOR_MOSQUITTO, OLVENOR_MOSQUITTO_PUB, OLVENOR_MOSQUITTO_SUB})
        QVERIFY2(QFileInfo(QString::fromLocal8Bit(program)).isExecutable(),
                 "mosquitto and mosquitto-clients are needed: ./scripts/setup installs them");

    SimulatorProcess sim(QStringLiteral(OLVENOR_SIM_PATH));
    QVERIFY2(sim.Start({"--concentration", "8.4"}), qPrintable(sim.Failure()));

    // The broker: this machine only, no persistence, its log on stderr.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int port = FreeLoopbackPort();
    QVERIFY(port > 0);
    QFile config(dir.filePath(QStringLiteral("mosquitto.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                "log_dest stderr\nlog_type all\n")
                     .arg(port)
                     .toUtf8());
    config.close();
    QProcess broker;
    broker.setProcessChannelMode(QProcess::MergedChannels);
    broker.start(QStringLiteral(OLVENOR_MOSQUITTO), {"-c", config.fileName()});
    QByteArray brokerLog;
    QVERIFY2(WaitForOutput(broker, brokerLog, " running", 10000), brokerLog.constData());

    // The monitoring side: three messages, then it ends by itself. The broker logs its
    // subscription.
    QProcess subscriber;
    subscriber.start(QStringLiteral(OLVENOR_MOSQUITTO_SUB),
                     {"-h", "127.0.0.1", "-p", QString::number(port), "-t", kTopic, "-C", "3"});
    QVERIFY2(WaitForOutput(broker, brokerLog, " " + kTopic.toUtf8(), 10000), brokerLog.constData());
    QByteArray received;

    // The recipe, with a count so that it ends.
    QProcess pipeline;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CLI"), QStringLiteral(OLVENOR_CLI_PATH));
    environment.insert(QStringLiteral("PUB"), QStringLiteral(OLVENOR_MOSQUITTO_PUB));
    environment.insert(QStringLiteral("PORT"), sim.Port());
    environment.insert(QStringLiteral("BROKER_PORT"), QString::number(port));
    environment.insert(QStringLiteral("TOPIC"), kTopic);
    pipeline.setProcessEnvironment(environment);
    pipeline.start(QStringLiteral("bash"),
                   {"-c", "set -o pipefail; \"$CLI\" --port \"$PORT\" --json poll --count 3 "
                          "--interval 1 | \"$PUB\" -h 127.0.0.1 -p \"$BROKER_PORT\" -t \"$TOPIC\" "
                          "-q 1 -l"});

    QElapsedTimer clock;
    clock.start();
    QVERIFY(pipeline.waitForStarted(5000));

    // The first reading reaches the broker while the run goes on, two more polls a second apart:
    // the lines are not held back until the end.
    QVERIFY2(WaitForOutput(subscriber, received, "}\n", 10000), received.constData());
    const qint64 firstMessageMs = clock.elapsed();
    QVERIFY(pipeline.waitForFinished(20000));
    QVERIFY2(clock.elapsed() - firstMessageMs > 1000,
             qPrintable(QStringLiteral("first message %1 ms, end %2 ms")
                            .arg(firstMessageMs)
                            .arg(clock.elapsed())));
    QCOMPARE(pipeline.exitCode(), 0);
    QVERIFY(subscriber.waitForFinished(10000));
    received += subscriber.readAll();
    QCOMPARE(subscriber.exitCode(), 0);

    const QRegularExpression reading(QRegularExpression::anchoredPattern(
        "\\{\"address\":1,\"concentration\":8\\.4,\"status\":\"threshold1\",\"status_byte\":1,"
        "\"time\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d\"\\}"));
    QStringList messages;
    for (const QByteArray& line : received.split('\n'))
        if (!line.isEmpty())
            messages << QString::fromUtf8(line);
    QCOMPARE(messages.size(), 3);
    for (const QString& message : messages)
        QVERIFY2(reading.match(message).hasMatch(), qPrintable(message));

    olvenor::testing::EndChild(broker);
}

QTEST_GUILESS_MAIN(CliMqtt)
#include "tst_cli_mqtt.moc"
