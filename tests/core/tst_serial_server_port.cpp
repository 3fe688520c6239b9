// The port on a serial server in raw TCP mode, against a server played in this process on
// 127.0.0.1: it connects without blocking, passes every byte value both ways unchanged, and a
// refused or lost connection is reported once.

#include "core/port/com_port.h"
#include "core/port/port_tap.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace olvenor;

namespace {

PortMap MapOf(quint16 port)
{
    PortMap map;
    QString error;
    if (!map.SetDevice(QStringLiteral("COM1"), QStringLiteral("tcp://127.0.0.1:%1").arg(port),
                       &error))
        qFatal("%s", qPrintable(error));
    return map;
}

// A port number nothing listens on.
quint16 ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray ReadAll(QTcpSocket& socket, qsizetype count)
{
    QByteArray bytes;
    QElapsedTimer waited;
    waited.start();
    while (bytes.size() < count && waited.elapsed() < 5000) {
        QTest::qWait(5);
        bytes += socket.readAll();
    }
    return bytes;
}

// A server listening on 127.0.0.1 and a port on it, with every report kept.
struct ServerAndPort {
    ServerAndPort()
    {
        server.listen(QHostAddress::LocalHost, 0);
        port = std::make_unique<ComPort>(MapOf(server.serverPort()));
        opened = std::make_unique<QSignalSpy>(port.get(), &ComPort::Opened);
        lost = std::make_unique<QSignalSpy>(port.get(), &ComPort::PortLost);
    }
    // The server's side of the connection the port made.
    std::unique_ptr<QTcpSocket> Accepted()
    {
        QElapsedTimer waited;
        waited.start();
        while (!server.hasPendingConnections() && waited.elapsed() < 5000)
            QTest::qWait(5);
        return std::unique_ptr<QTcpSocket>(server.nextPendingConnection());
    }

    QTcpServer server;
    std::unique_ptr<ComPort> port;
    std::unique_ptr<QSignalSpy> opened;
    std::unique_ptr<QSignalSpy> lost;
};

// A server whose connections take little before the system stops them (a small receive
// window), played with the system's own calls since Qt sets a socket's buffers only after the
// connection is made. It reads only when asked to.
struct SmallWindowServer {
    SmallWindowServer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 2048;
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            qFatal("no listening socket");
        port = ntohs(address.sin_port);
    }
    ~SmallWindowServer()
    {
        for (const int fd : accepted)
            ::close(fd);
        ::close(listener);
    }
    // The next connection the port made, or -1; the test's event loop runs meanwhile.
    int Accept()
    {
        QElapsedTimer waited;
        waited.start();
        pollfd ready{listener, POLLIN, 0};
        while (::poll(&ready, 1, 0) == 0 && waited.elapsed() < 5000)
            QTest::qWait(5);
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            accepted.push_back(fd);
        return fd;
    }
    static QByteArray ReadWhatCame(int fd)
    {
        QByteArray bytes;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
            bytes.append(chunk, n);
        return bytes;
    }

    int listener = -1;
    quint16 port = 0;
    std::vector<int> accepted;
};

// What the port tells its tap (the traffic window's and files' source) it wrote and read.
struct TapRecorder : PortTap {
    void Written(std::span<const std::uint8_t> bytes) override
    {
        written.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    void Read(std::span<const std::uint8_t> bytes) override
    {
        read.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    QByteArray written;
    QByteArray read;
};

} // namespace

class SerialServerPortTest : public QObject {
    Q_OBJECT
private slots:
    void connectsWithoutBlockingAndPassesEveryByte();
    void refusedConnectionIsReportedOnce();
    void lostConnectionIsReportedOnceAndOpensAgain();
    void closedWhileConnectingReportsNothing();
    void requestTakenByAResetConnectionFails();
    void serverThatStopsReadingIsAStalledLine();
};

void SerialServerPortTest::connectsWithoutBlockingAndPassesEveryByte()
{
    ServerAndPort session;
    ComPort& port = *session.port;
    QSignalSpy& opened = *session.opened;
    QSignalSpy& lost = *session.lost;
    TapRecorder tap;
    port.SetTap(&tap);
    QVERIFY(port.OnSerialServer());

    port.OpenPort();
    QVERIFY(!port.PortOpen()); // not until connected: nothing can be written meanwhile
    QVERIFY(port.Connecting());
    const std::uint8_t byte = 0x55;
    QVERIFY_THROWS_EXCEPTION(ComPortError, port.QueueWrite(&byte, 1));
    QVERIFY(opened.wait(5000));
    QVERIFY(port.PortOpen());
    QVERIFY(!port.Connecting());
    const std::unique_ptr<QTcpSocket> peer = session.Accepted();
    QVERIFY(peer);

    // The line settings are the server's: changing them sends nothing and fails nothing.
    PortSettings changed = port.Settings();
    changed.Baud = BaudRate::br19200;
    changed.Parity = ParityBits::prEven;
    port.ApplyChoices(changed);
    QCOMPARE(port.Settings().Baud, BaudRate::br19200);

    QByteArray everyValue;
    for (int value = 0; value < 256; ++value)
        everyValue.append(char(value));
    port.QueueWrite(reinterpret_cast<const std::uint8_t*>(everyValue.constData()),
                    everyValue.size());
    QCOMPARE(ReadAll(*peer, everyValue.size()), everyValue);

    QSignalSpy arrived(&port, &ComPort::BytesArrived);
    peer->write(everyValue);
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    while (received.size() < everyValue.size() && waited.elapsed() < 5000) {
        QTest::qWait(5);
        std::uint8_t chunk[512];
        const std::int64_t got = port.ReadBytes(chunk, sizeof chunk);
        received.append(reinterpret_cast<const char*>(chunk), got);
    }
    QCOMPARE(received, everyValue);
    QVERIFY(!arrived.isEmpty());
    QCOMPARE(lost.size(), 0);
    QCOMPARE(tap.written, everyValue);
    QCOMPARE(tap.read, everyValue);
}

void SerialServerPortTest::refusedConnectionIsReportedOnce()
{
    const quint16 closed = ClosedPort();
    ComPort port(MapOf(closed));
    QSignalSpy opened(&port, &ComPort::Opened);
    QSignalSpy lost(&port, &ComPort::PortLost);
    port.OpenPort();
    QVERIFY(lost.wait(5000));
    QTest::qWait(300);
    QCOMPARE(lost.size(), 1);
    const QString message = lost.at(0).at(0).toString();
    QVERIFY2(message.contains(QStringLiteral("COM1")) &&
                 message.contains(QStringLiteral("tcp://127.0.0.1:%1").arg(closed)) &&
                 message.contains(QStringLiteral("отказано")),
             qPrintable(message));
    QCOMPARE(opened.size(), 0);
    QVERIFY(!port.PortOpen());
    QVERIFY(!port.Connecting());
}

void SerialServerPortTest::lostConnectionIsReportedOnceAndOpensAgain()
{
    ServerAndPort session;
    ComPort& port = *session.port;
    QSignalSpy& opened = *session.opened;
    QSignalSpy& lost = *session.lost;
    port.OpenPort();
    QVERIFY(opened.wait(5000));
    const std::unique_ptr<QTcpSocket> peer = session.Accepted();
    QVERIFY(peer);

    peer->close(); // the server lets go, as one does when it stops
    QVERIFY(lost.wait(5000));
    QTest::qWait(300);
    QCOMPARE(lost.size(), 1);
    QVERIFY2(lost.at(0).at(0).toString().contains(QStringLiteral("потеряна")),
             qPrintable(lost.at(0).at(0).toString()));
    QVERIFY(!port.PortOpen());
    const std::uint8_t byte = 0x55;
    QVERIFY_THROWS_EXCEPTION(ComPortError, port.QueueWrite(&byte, 1));

    // "Com" opens it again.
    port.OpenPort();
    QVERIFY(opened.wait(5000));
    QCOMPARE(opened.size(), 2);
    QVERIFY(port.PortOpen());
    QVERIFY(session.Accepted());
    QCOMPARE(lost.size(), 1);
}

void SerialServerPortTest::closedWhileConnectingReportsNothing()
{
    ServerAndPort session;
    ComPort& port = *session.port;
    QSignalSpy& opened = *session.opened;
    QSignalSpy& lost = *session.lost;
    port.OpenPort();
    port.ClosePort();
    QVERIFY(!port.Connecting());
    QTest::qWait(300);
    QCOMPARE(opened.size(), 0);
    QCOMPARE(lost.size(), 0);
    QVERIFY(!port.PortOpen());
}

// The server resets the connection just before a request is queued, before the event loop has
// seen it: the request ends as failed (the engine waits for nothing), the loss is told once.
void SerialServerPortTest::requestTakenByAResetConnectionFails()
{
    ServerAndPort session;
    ComPort& port = *session.port;
    QSignalSpy left(&port, &ComPort::WriteLeft);
    QSignalSpy failed(&port, &ComPort::WriteFailed);
    port.OpenPort();
    QVERIFY(session.opened->wait(5000));
    const std::unique_ptr<QTcpSocket> peer = session.Accepted();
    QVERIFY(peer);
    const linger reset{1, 0}; // closing sends a reset
    QCOMPARE(setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset),
             0);
    peer->close();
    ::usleep(100000); // the reset is in, the event loop has not run

    const std::uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
    try {
        port.QueueWrite(request, sizeof request);
    } catch (const ComPortError&) {
        return; // refused at once: nothing left waiting either
    }
    QTRY_COMPARE_WITH_TIMEOUT(left.size() + failed.size(), 1, 5000);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(session.lost->size(), 1);
    QVERIFY(!port.WritePending());
}

// A server that stops reading holds the line once its window is full: the next request fails
// after its allowance, the connection goes with what it held (the server never gets the stale
// request), and a new one carries the next request.
void SerialServerPortTest::serverThatStopsReadingIsAStalledLine()
{
    SmallWindowServer server;
    ComPort port(MapOf(server.port));
    QSignalSpy opened(&port, &ComPort::Opened);
    QSignalSpy lost(&port, &ComPort::PortLost);
    QSignalSpy left(&port, &ComPort::WriteLeft);
    QSignalSpy failed(&port, &ComPort::WriteFailed);
    port.OpenPort();
    QVERIFY(opened.wait(5000));
    const int stopped = server.Accept();
    QVERIFY(stopped >= 0);

    // Filled until a block is no longer taken (the server acknowledges what its window holds).
    const QByteArray filler(512, '\xAA');
    for (int blocks = 0; blocks < 2000; ++blocks) {
        const qsizetype leftBefore = left.size();
        port.QueueWrite(reinterpret_cast<const std::uint8_t*>(filler.constData()), filler.size());
        if (left.size() == leftBefore && !left.wait(300))
            break;
    }
    QVERIFY(port.WritePending());
    QVERIFY(failed.isEmpty());

    const QByteArray stale = QByteArrayLiteral("\x01\x03\x00\x00\x00\x02\xC4\x0B");
    port.QueueWrite(reinterpret_cast<const std::uint8_t*>(stale.constData()), stale.size());
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(),
             QStringLiteral("WriteFile function failed (win error code: 110)\n"
                            "Сервер порта не принял запрос вовремя: возможно, передачу на его "
                            "линии задерживает управление потоком."));
    QVERIFY(!port.PortOpen());

    QVERIFY(opened.wait(5000)); // connected again by itself
    QVERIFY(port.PortOpen());
    QCOMPARE(lost.size(), 0);
    const int fresh = server.Accept();
    QVERIFY(fresh >= 0);
    QVERIFY(!SmallWindowServer::ReadWhatCame(stopped).contains(stale));

    const QByteArray next = QByteArrayLiteral("\x01\x03\x00\x04\x00\x01");
    const qsizetype leftBefore = left.size();
    port.QueueWrite(reinterpret_cast<const std::uint8_t*>(next.constData()), next.size());
    QTRY_VERIFY_WITH_TIMEOUT(left.size() > leftBefore, 5000);
    QByteArray received;
    QTRY_COMPARE_WITH_TIMEOUT(received += SmallWindowServer::ReadWhatCame(fresh), next, 5000);
    QCOMPARE(failed.count(), 1);
}

QTEST_GUILESS_MAIN(SerialServerPortTest)
#include "tst_serial_server_port.moc"
