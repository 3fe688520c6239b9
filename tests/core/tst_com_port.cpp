#include "core/port/com_port.h"
#include "core/port/port_tap.h"
#include "core/port/receive_only_transport.h"

#include "testing/descriptor_modes.h"
#include "testing/pseudo_terminal.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace olvenor;
using olvenor::testing::PseudoTerminal;

// Lets a test table carry these functions as a column. The macro specialises a template of Qt's,
// so it has to stand outside the namespaces.
Q_DECLARE_METATYPE(std::function<void(PortSettings&)>)

namespace {

using Change = std::function<void(PortSettings&)>;

// The message a call fails with, or "no error".
QString FailureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ComPortError& error) {
        return QString::fromStdString(error.what());
    }
    return QStringLiteral("no error");
}

PortMap MapOf(const QString& com1, const QString& com2 = {})
{
    PortMap map;
    map.SetDevice(QStringLiteral("COM1"), com1, nullptr);
    if (!com2.isEmpty())
        map.SetDevice(QStringLiteral("COM2"), com2, nullptr);
    return map;
}

// A port whose COM1 is the slave of a fresh pseudo-terminal pair.
struct PortOnPty {
    // Declared before the port, which needs its path; the port is also torn down first, while its
    // terminal still exists.
    PseudoTerminal pty{PseudoTerminal::Options{.holdSlave = true}};
    ComPort port{MapOf(pty.Path())};
};

// Opens the port with XON/XOFF output flow and holds its output with an XOFF from the other end.
bool OpenHeldByXoff(PortOnPty& rig)
{
    // The settings are stored while the port is closed and take effect when it opens. XON/XOFF
    // must be on by then, as a terminal without IXON passes XOFF on as an ordinary byte.
    PortSettings chosen = rig.port.Settings();
    chosen.FlowControl.XonXoffOut = true;
    rig.port.ApplyChoices(chosen);
    rig.port.OpenPort();
    return rig.pty.HoldSlaveOutputWithXoff();
}

// Whether another program could take the device now (the port lets it go when closed).
bool DeviceFree(const QString& path)
{
    // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_NONBLOCK keeps
    // the open from waiting for a carrier. For an unprivileged user an exclusive device fails
    // right here.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int exclusive = 0;
    ioctl(fd, TIOCGEXCL, &exclusive);
    // A privileged open succeeds in spite of exclusive mode, so the flag is asked for as well, and
    // then the lock, without waiting. Closing the descriptor gives up a lock taken here, so the
    // check does not keep the device.
    const bool free = exclusive == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Bytes that have reached the port's receive buffer, read as the window would: BytesArrived, then
// ReadBytes one byte at a time.
QByteArray ReceiveAll(ComPort& port, qsizetype expected)
{
    QByteArray received;
    // Declared after the array, so it is destroyed first and takes the connection with it; the
    // lambda cannot outlive what it refers to.
    QObject context;
    QObject::connect(&port, &ComPort::BytesArrived, &context, [&](int count) {
        for (int i = 0; i < count; ++i) {
            std::uint8_t byte = 0;
            // A read that yields nothing adds nothing, so a count larger than what is left does no
            // harm.
            if (port.ReadBytes(&byte, 1) == 1)
                received.append(static_cast<char>(byte));
        }
    });
    QElapsedTimer clock;
    clock.start();
    // qWait runs the event loop that delivers the signal. After five seconds the bytes so far are
    // returned, and the caller's comparison shows what is lacking.
    while (received.size() < expected && clock.elapsed() < 5000)
        QTest::qWait(5);
    return received;
}

// In order from 0x00 to 0xFF, which takes in the bytes a terminal may act on, such as 0x03, 0x0D,
// 0x11 and 0x13. The counter is an int, as an 8-bit one would wrap to 0 and never reach 256.
QByteArray AllByteValues()
{
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(static_cast<char>(value));
    return bytes;
}

speed_t Speed(const termios& t)
{
    return t.c_cflag & CBAUD;
}

} // namespace

class ComPortTest : public QObject {
    Q_OBJECT

private slots:
    void opensWithTheDesignSettingsRawAndExclusive();
    void openFailures_data();
    void openFailures();
    void anOpenPortKeepsOthersOut();
    void allByteValuesPassBothWays();
    void receiveEventCountsWaitingBytesOnTheOwningThread();
    void readsAndWritesNeedAnOpenPort();
    void changedSettingsTakeEffectAtOnce_data();
    void changedSettingsTakeEffectAtOnce();
    void refusedSettingsKeepTheLastGoodLine_data();
    void refusedSettingsKeepTheLastGoodLine();
    void refusedSettingsOnAClosedPortFailTheOpen();
    void changedNameMovesToTheNewDevice();
    void failedReopenLeavesThePortClosed();
    void closingClosesOnceAndLetsTheDeviceGo();
    void lostDeviceIsReportedOnceAndCanBeReopened();
    void goneDeviceFoundByACall_data();
    void goneDeviceFoundByACall();
    void permissionDeniedIsTheOpenError();
    void stalledWriteFailsAndLeavesNothingBehind();
    void closingEndsAWriteOnItsWay();
    void discardedBytesAreNeverRead();
    void receiveOnlyReopensReadOnlyAndRefusesEveryWrite();
    void receiveOnlyRefusesASerialServer();
};

void ComPortTest::opensWithTheDesignSettingsRawAndExclusive()
{
    PortOnPty rig;
    auto& [pty, port] = rig;
    QVERIFY(pty.Valid());
    QVERIFY(!port.PortOpen());
    QCOMPARE(port.Settings(), PortSettings{});

    port.OpenPort();
    QVERIFY(port.PortOpen());

    const termios t = pty.SlaveTermios();
    QCOMPARE(Speed(t), speed_t(B9600));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    // CREAD turns the receiver on; CLOCAL has the modem lines ignored, so a device that raises no
    // carrier still works.
    QCOMPARE(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    // With such flags on, bytes would be changed or swallowed: ISTRIP cuts 0x81 to 0x01, ICRNL
    // turns 0x0D into 0x0A, and IXON takes 0x11 and 0x13 as flow control.
    QCOMPARE(t.c_iflag & (IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                          ICRNL | IUCLC | IXON | IXANY | IXOFF),
             tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(t.c_lflag & (ISIG | ICANON | ECHO | IEXTEN), tcflag_t(0));
    // With both at zero a read returns at once with what is there, even if that is nothing.
    QCOMPARE(int(t.c_cc[VMIN]), 0);
    QCOMPARE(int(t.c_cc[VTIME]), 0);

    int exclusive = 0;
    // Exclusive mode belongs to the terminal, not to one descriptor, so the test's own descriptor
    // shows what the port has set.
    QCOMPARE(ioctl(pty.SlaveDescriptor(), TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1);
}

// How the device is held by someone else when the port tries to open it.
enum class Holder { None, LockingProgram, ExclusiveProgram, SecondPort, NotATerminal, Missing };

void ComPortTest::openFailures_data()
{
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such device")
        << Holder::Missing << "Unable to open com port (win error code: 2)";
    QTest::newRow("not a terminal")
        << Holder::NotATerminal << "Unable to open com port (win error code: 25)";
    QTest::newRow("program holding a lock")
        << Holder::LockingProgram << "Unable to open com port (win error code: 11)";
    QTest::newRow("program in exclusive mode")
        << Holder::ExclusiveProgram << "Unable to open com port (win error code: 16)";
    QTest::newRow("another port object")
        << Holder::SecondPort << "Unable to open com port (win error code: 16)";
}

void ComPortTest::openFailures()
{
    QFETCH(Holder, holder);
    QFETCH(QString, message);
    PseudoTerminal pty{PseudoTerminal::Options{.holdSlave = true}};
    QVERIFY(pty.Valid());
    QString device = pty.Path();
    int held = -1;
    ComPort first(MapOf(pty.Path()));
    switch (holder) {
    case Holder::Missing:
        device = QStringLiteral("/nonexistent/ttyUSB0");
        break;
    case Holder::NotATerminal:
        device = QStringLiteral("/dev/null");
        break;
    case Holder::LockingProgram:
        held = ::open(pty.Path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QCOMPARE(flock(held, LOCK_EX | LOCK_NB), 0);
        break;
    case Holder::ExclusiveProgram:
        held = ::open(pty.Path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QCOMPARE(ioctl(held, TIOCEXCL), 0);
        break;
    case Holder::SecondPort:
        first.OpenPort();
        break;
    case Holder::None:
        break;
    }

    ComPort port(MapOf(device));
    QCOMPARE(FailureOf([&] { port.OpenPort(); }), message);
    QVERIFY(!port.PortOpen());
    QCOMPARE(port.Settings().PortNum, QStringLiteral("COM1"));

    // Once the holder has let go, the same port opens.
    if (held >= 0) {
        ioctl(held, TIOCNXCL);
        ::close(held);
    }
    first.ClosePort();
    if (holder != Holder::Missing && holder != Holder::NotATerminal) {
        port.OpenPort();
        QVERIFY(port.PortOpen());
    }
}

void ComPortTest::anOpenPortKeepsOthersOut()
{
    PortOnPty rig;
    auto& [pty, port] = rig;
    QVERIFY(pty.Valid());
    port.OpenPort();

    // Exclusive mode turns away an unprivileged open; a privileged one still gets the device
    // but not its lock.
    const int other = ::open(pty.Path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (geteuid() != 0) {
        QCOMPARE(other, -1);
        QCOMPARE(errno, EBUSY);
    } else {
        QVERIFY(other >= 0);
        QCOMPARE(flock(other, LOCK_EX | LOCK_NB), -1);
        QCOMPARE(errno, EWOULDBLOCK);
        ::close(other);
    }
    QVERIFY(!DeviceFree(pty.Path()));
}

void ComPortTest::allByteValuesPassBothWays()
{
    PortOnPty rig;
    auto& [pty, port] = rig;
    QVERIFY(pty.Valid());
    port.OpenPort();
    const QByteArray all = AllByteValues();

    QSignalSpy left(&port, &ComPort::WriteLeft);
    // Queued one at a time, as 256 writes, which must go out in order and without gaps.
    for (const char byte : all) {
        const auto value = static_cast<std::uint8_t>(byte);
        port.QueueWrite(&value, 1);
    }
    QCOMPARE(pty.Read(all.size()), all);
    // Runs the event loop until WriteLeft arrives. The signals are not counted, as one may answer
    // for several writes that joined.
    QTRY_VERIFY(!left.isEmpty());
    QVERIFY(!port.WritePending());

    QVERIFY(pty.Write(all));
    QCOMPARE(ReceiveAll(port, all.size()), all);
}

void ComPortTest::receiveEventCountsWaitingBytesOnTheOwningThread()
{
    PortOnPty rig;
    auto& [pty, port] = rig;
    QVERIFY(pty.Valid());
    port.OpenPort();
    QList<int> counts;
    bool onOwnThread = true;
    connect(&port, &ComPort::BytesArrived, this, [&](int count) {
        counts << count;
        onOwnThread = onOwnThread && QThread::currentThread() == thread();
    });

    // Nothing is read, so each event counts everything waiting so far.
    QVERIFY(pty.Write(QByteArrayLiteral("\x01\x03\x04\x00\x11")));
    // Each event gives the total waiting, so the last one is compared and not the sum: bytes
    // arriving as 2 and 3 would give 2, then 5.
    QTRY_COMPARE_WITH_TIMEOUT(counts.isEmpty() ? 0 : counts.last(), 5, 5000);
    QVERIFY(onOwnThread);

    std::uint8_t buffer[16] = {};
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(port.ReadBytes(buffer, sizeof buffer), std::int64_t{5});
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer), 5),
             QByteArrayLiteral("\x01\x03\x04\x00\x11"));
    QCOMPARE(port.ReadBytes(buffer, sizeof buffer), std::int64_t{0}); // nothing left: no wait
    QVERIFY(clock.elapsed() < 500);
}

// Listening: the open port is opened again on its device read-only; a write is refused before
// the transport (and counted), nothing reaches the other end, what comes is read; back, it is
// read-write again. The pseudo-terminal's own slave is held open by the test: only the port's
// descriptors of this process on it are looked at beside it.
void ComPortTest::receiveOnlyReopensReadOnlyAndRefusesEveryWrite()
{
    PseudoTerminal pty;
    QVERIFY(pty.Valid());
    ComPort port(MapOf(pty.Path()));
    port.OpenPort();
    QCOMPARE(olvenor::testing::HeldMode(0, pty.Path()), O_RDWR);

    port.SetReceiveOnly(true);
    QVERIFY(port.PortOpen());
    QCOMPARE(olvenor::testing::HeldMode(0, pty.Path()), O_RDONLY);
    const QByteArray request = QByteArray::fromHex("010300000002C40B");
    QCOMPARE(FailureOf([&] {
                 port.QueueWrite(reinterpret_cast<const std::uint8_t*>(request.constData()),
                                 request.size());
             }),
             QStringLiteral("WriteFile function failed (win error code: 9)"));
    QCOMPARE(port.WritesRefused(), std::int64_t(request.size()));
    QVERIFY(!port.WritePending());
    QCOMPARE(pty.Read(1, 100), QByteArray());
    QVERIFY(pty.Write(request));
    QCOMPARE(ReceiveAll(port, request.size()), request);

    // Closed and opened again (Com), it is still receive-only.
    port.ClosePort();
    port.OpenPort();
    QCOMPARE(olvenor::testing::HeldMode(0, pty.Path()), O_RDONLY);

    port.SetReceiveOnly(false);
    QVERIFY(port.PortOpen());
    QCOMPARE(olvenor::testing::HeldMode(0, pty.Path()), O_RDWR);
    port.QueueWrite(reinterpret_cast<const std::uint8_t*>(request.constData()), request.size());
    QCOMPARE(pty.Read(request.size()), request);
    QCOMPARE(port.WritesRefused(), std::int64_t(request.size()));

    // Closed when the mode changes, it stays closed.
    port.ClosePort();
    port.SetReceiveOnly(true);
    QVERIFY(!port.PortOpen());
    QCOMPARE(olvenor::testing::HeldMode(0, pty.Path()), olvenor::testing::kNotHeld);
}

void ComPortTest::receiveOnlyRefusesASerialServer()
{
    ComPort port(MapOf(QStringLiteral("tcp://127.0.0.1:1")));
    port.SetReceiveOnly(true);
    QCOMPARE(FailureOf([&] { port.OpenPort(); }), ReceiveOnlyTransport::ServerRefusal());
    QVERIFY(!port.PortOpen());
    QVERIFY(!port.Connecting());
}

void ComPortTest::readsAndWritesNeedAnOpenPort()
{
    ComPort port(MapOf(QStringLiteral("/nonexistent/tty")));
    std::uint8_t byte = 0x55;
    // 9 is EBADF. A write refused this way must not be left pending for a later open.
    QCOMPARE(FailureOf([&] { port.QueueWrite(&byte, 1); }),
             QStringLiteral("WriteFile function failed (win error code: 9)"));
    QVERIFY(!port.WritePending());
    QCOMPARE(FailureOf([&] { port.ReadBytes(&byte, 1); }),
             QStringLiteral("ReadFile function failed (win error code: 9)"));
}

void ComPortTest::changedSettingsTakeEffectAtOnce_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<tcflag_t>("cflagMask");
    QTest::addColumn<tcflag_t>("cflag");
    QTest::addColumn<tcflag_t>("iflagMask");
    QTest::addColumn<tcflag_t>("iflag");
    const tcflag_t flowInput = IXON | IXOFF;
    QTest::newRow("speed") << Change([](PortSettings& s) { s.Baud = BaudRate::br19200; })
                           << tcflag_t(CBAUD) << tcflag_t(B19200) << flowInput << tcflag_t(0);
    // The kernel's BOTHER: a speed set by its value.
    QTest::newRow("speed without a code")
        << Change([](PortSettings& s) { s.Baud = BaudRate::br14400; }) << tcflag_t(CBAUD)
        << tcflag_t(CBAUDEX) << flowInput << tcflag_t(0);
    QTest::newRow("two stop bits")
        << Change([](PortSettings& s) { s.Stop = StopBits::sbTwoStopBits; }) << tcflag_t(CSTOPB)
        << tcflag_t(CSTOPB) << flowInput << tcflag_t(0);
    QTest::newRow("hardware flow control") << Change([](PortSettings& s) {
        s.FlowControl.ControlRTS = RtsControl::rtsHandshake;
        s.FlowControl.OutCTSFlow = true;
    }) << tcflag_t(CRTSCTS) << tcflag_t(CRTSCTS)
                                           << flowInput << tcflag_t(0);
    QTest::newRow("software flow control") << Change([](PortSettings& s) {
        s.FlowControl.XonXoffIn = s.FlowControl.XonXoffOut = true;
    }) << tcflag_t(CRTSCTS) << tcflag_t(0) << flowInput
                                           << flowInput;
    QTest::newRow("nothing changed") << Change([](PortSettings&) {}) << tcflag_t(CBAUD)
                                     << tcflag_t(B9600) << flowInput << tcflag_t(0);
    // A pseudo-terminal has no framing to set; odd parity and DTR on are still no failures.
    QTest::newRow("parity and modem lines") << Change([](PortSettings& s) {
        s.Parity = ParityBits::prOdd;
        s.FlowControl.ControlDTR = DtrControl::dtrEnable;
        s.FlowControl.ControlRTS = RtsControl::rtsEnable;
    }) << tcflag_t(CBAUD) << tcflag_t(B9600) << flowInput
                                            << tcflag_t(0);
}

void ComPortTest::changedSettingsTakeEffectAtOnce()
{
    QFETCH(Change, change);
    QFETCH(tcflag_t, cflagMask);
    QFETCH(tcflag_t, cflag);
    QFETCH(tcflag_t, iflagMask);
    QFETCH(tcflag_t, iflag);
    PortOnPty rig;
    auto& [pty, port] = rig;
    QVERIFY(pty.Valid());
    port.OpenPort();
    // Bytes waiting in the port show that it is not closed and opened again.
    QSignalSpy received(&port, &ComPort::BytesArrived);
    QVERIFY(pty.Write(QByteArrayLiteral("abc")));
    // All three bytes have to be in the port before the settings change, or the final read would
    // prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(received.isEmpty() ? 0 : received.last().at(0).toInt(), 3, 5000);

    PortSettings chosen = port.Settings();
    change(chosen);
    port.ApplyChoices(chosen);

    QVERIFY(port.PortOpen());
    QCOMPARE(port.Settings(), chosen);
    const termios t = pty.SlaveTermios();
    QCOMPARE(t.c_cflag & cflagMask, cflag);
    QCOMPARE(t.c_iflag & iflagMask, iflag);
    std::uint8_t buffer[8] = {};
    QCOMPARE(port.ReadBytes(buffer, sizeof buffer), std::int64_t{3});
}

void ComPortTest::refusedSettingsKeepTheLastGoodLine_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<PortSettings>("stored");
    QTest::addColumn<speed_t>("speed");

    // The faster speed goes through first; the step that fails is stored, nothing after it.
    const auto faster = [](PortSettings& s) { s.Baud = BaudRate::br19200; };
    PortSettings fasterOnly;
    faster(fasterOnly);
    const auto storedWith = [&](const Change& change) {
        PortSettings stored = fasterOnly;
        change(stored);
        return stored;
    };
    const auto flowRow = [&](const char* name, const Change& flow) {
        const Change both = [=](PortSettings& s) {
            faster(s);
            flow(s);
        };
        QTest::newRow(name) << both << storedWith(flow) << speed_t(B19200);
    };
    flowRow("rts toggle",
            [](PortSettings& s) { s.FlowControl.ControlRTS = RtsControl::rtsToggle; });
    flowRow("dtr handshake",
            [](PortSettings& s) { s.FlowControl.ControlDTR = DtrControl::dtrHandshake; });
    flowRow("dsr output flow", [](PortSettings& s) { s.FlowControl.OutDSRFlow = true; });
    flowRow("rts handshake without cts",
            [](PortSettings& s) { s.FlowControl.ControlRTS = RtsControl::rtsHandshake; });
    flowRow("cts without rts handshake", [](PortSettings& s) { s.FlowControl.OutCTSFlow = true; });

    PortSettings oneAndHalf = fasterOnly;
    oneAndHalf.Stop = StopBits::sbOne5StopBits;
    QTest::newRow("1.5 stop bits with 8 data bits") << Change([](PortSettings& s) {
        s.Baud = BaudRate::br19200;
        s.Stop = StopBits::sbOne5StopBits;
        s.Data = DataBits::dbSeven;
        s.FlowControl.XonXoffIn = true;
    }) << oneAndHalf << speed_t(B19200);
}

void ComPortTest::refusedSettingsKeepTheLastGoodLine()
{
    QFETCH(Change, change);
    QFETCH(PortSettings, stored);
    QFETCH(speed_t, speed);
    PortOnPty rig;
    auto& [pty, port] = rig;
    QVERIFY(pty.Valid());
    port.OpenPort();

    PortSettings chosen = port.Settings();
    change(chosen);
    // 22 is EINVAL. Though the call fails, the port stays open on the line as the earlier steps
    // left it: 19200 baud, one stop bit, no flow control.
    QCOMPARE(FailureOf([&] { port.ApplyChoices(chosen); }),
             QStringLiteral("SetCommState function failed (win error code: 22)"));
    QVERIFY(port.PortOpen());
    QCOMPARE(port.Settings(), stored);
    const termios t = pty.SlaveTermios();
    QCOMPARE(Speed(t), speed);
    QCOMPARE(t.c_iflag & (IXON | IXOFF), tcflag_t(0));
    QCOMPARE(t.c_cflag & (CRTSCTS | CSTOPB), tcflag_t(0));
}

void ComPortTest::refusedSettingsOnAClosedPortFailTheOpen()
{
    PortOnPty rig;
    auto& [pty, port] = rig;
    QVERIFY(pty.Valid());
    PortSettings chosen = port.Settings();
    chosen.FlowControl.ControlRTS = RtsControl::rtsToggle;
    port.ApplyChoices(chosen); // only stored while closed
    QCOMPARE(port.Settings(), chosen);

    // A refused setting ends the open as a whole: the port has to count as closed, and the device
    // must be free for others.
    QCOMPARE(FailureOf([&] { port.OpenPort(); }),
             QStringLiteral("SetCommState function failed (win error code: 22)"));
    QVERIFY(!port.PortOpen());
    QVERIFY(DeviceFree(pty.Path()));
}

void ComPortTest::changedNameMovesToTheNewDevice()
{
    PseudoTerminal first{PseudoTerminal::Options{.holdSlave = true}};
    PseudoTerminal second{PseudoTerminal::Options{.holdSlave = true}};
    QVERIFY(first.Valid() && second.Valid());
    ComPort port(MapOf(first.Path(), second.Path()));
    port.OpenPort();

    PortSettings chosen = port.Settings();
    chosen.PortNum = QStringLiteral("COM2");
    chosen.Baud = BaudRate::br38400;
    // A new name means another device, so the port lets the first go and opens the second, and the
    // new speed has to be in force there.
    port.ApplyChoices(chosen);

    QVERIFY(port.PortOpen());
    QVERIFY(DeviceFree(first.Path()));
    QVERIFY(!DeviceFree(second.Path()));
    QCOMPARE(Speed(second.SlaveTermios()), speed_t(B38400));
    const std::uint8_t byte = 0xA5;
    port.QueueWrite(&byte, 1);
    QCOMPARE(second.Read(1), QByteArray(1, char(0xA5)));
}

void ComPortTest::failedReopenLeavesThePortClosed()
{
    PseudoTerminal pty{PseudoTerminal::Options{.holdSlave = true}};
    QVERIFY(pty.Valid());
    ComPort port(MapOf(pty.Path(), QStringLiteral("/nonexistent/ttyUSB1")));
    port.OpenPort();

    PortSettings chosen = port.Settings();
    chosen.PortNum = QStringLiteral("COM2");
    chosen.Baud = BaudRate::br38400;
    chosen.FlowControl.XonXoffOut = true;
    QCOMPARE(FailureOf([&] { port.ApplyChoices(chosen); }),
             QStringLiteral("Unable to open com port (win error code: 2)"));

    QVERIFY(!port.PortOpen());
    QVERIFY(DeviceFree(pty.Path()));
    // The name is taken first and its reopen fails, so COM2 is stored while speed and flow control
    // keep their defaults. The port does not fall back to the old device either.
    PortSettings stored;
    stored.PortNum = QStringLiteral("COM2");
    QCOMPARE(port.Settings(), stored);
}

void ComPortTest::closingClosesOnceAndLetsTheDeviceGo()
{
    PseudoTerminal pty{PseudoTerminal::Options{.holdSlave = true}};
    QVERIFY(pty.Valid());
    auto port = std::make_unique<ComPort>(MapOf(pty.Path()));
    port->ClosePort(); // closed: nothing to do
    port->OpenPort();
    port->OpenPort(); // open: nothing to do
    QVERIFY(!DeviceFree(pty.Path()));

    port->ClosePort();
    QVERIFY(!port->PortOpen());
    QVERIFY(DeviceFree(pty.Path()));
    port->ClosePort();
    QVERIFY(!port->PortOpen());

    // Torn down while open, the port is closed first.
    port->OpenPort();
    QVERIFY(!DeviceFree(pty.Path()));
    port.reset();
    QVERIFY(DeviceFree(pty.Path()));
}

void ComPortTest::lostDeviceIsReportedOnceAndCanBeReopened()
{
    // The port reaches its device through a link, as through /dev/serial/by-id: when the
    // device comes back, the link leads to it again.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("adapter"));
    auto pty = std::make_unique<PseudoTerminal>(PseudoTerminal::Options{.holdSlave = true});
    QVERIFY(QFile::link(pty->Path(), link));
    ComPort port(MapOf(link));
    port.OpenPort();
    QSignalSpy lost(&port, &ComPort::PortLost);
    QSignalSpy received(&port, &ComPort::BytesArrived);

    pty->CloseMaster();
    QVERIFY(lost.wait(5000));
    QVERIFY(!port.PortOpen());
    QCOMPARE(lost.first().at(0).toString(),
             QStringLiteral("ReadFile function failed (win error code: 5)\n"
                            "Связь с портом COM1 (%1) потеряна: адаптер отключён или неисправен. "
                            "Проверьте адаптер и кабель, затем откройте порт снова.")
                 .arg(link));
    // The hung-up device would report a read error on every turn of the event loop.
    QTest::qWait(200);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(received.count(), 0);
    port.ClosePort();
    std::uint8_t byte = 1;
    QCOMPARE(FailureOf([&] { port.QueueWrite(&byte, 1); }),
             QStringLiteral("WriteFile function failed (win error code: 9)"));

    pty = std::make_unique<PseudoTerminal>(PseudoTerminal::Options{.holdSlave = true});
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(pty->Path(), link));
    port.OpenPort();
    QVERIFY(port.PortOpen());
    QVERIFY(pty->Write(QByteArrayLiteral("\x7e")));
    QCOMPARE(ReceiveAll(port, 1), QByteArrayLiteral("\x7e"));
    QCOMPARE(lost.count(), 1);
}

void ComPortTest::goneDeviceFoundByACall_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("failure");
    // The write's error is the one report of the loss.
    QTest::newRow("write") << true << "WriteFile function failed (win error code: 5)";
    // Nothing is left to abort, so the window can close.
    QTest::newRow("close") << false << "no error";
}

void ComPortTest::goneDeviceFoundByACall()
{
    QFETCH(bool, write);
    QFETCH(QString, failure);
    PortOnPty rig;
    auto& [pty, port] = rig;
    QVERIFY(pty.Valid());
    port.OpenPort();
    QSignalSpy lost(&port, &ComPort::PortLost);

    // The call comes before the event loop has noticed the hang-up.
    pty.CloseMaster();
    const std::uint8_t byte = 0x01;
    QCOMPARE(FailureOf([&] {
                 if (write)
                     port.QueueWrite(&byte, 1);
                 else
                     port.ClosePort();
             }),
             failure);
    QVERIFY(!port.PortOpen());
    // The hung-up device stays readable until it is let go: no report comes from there.
    QTest::qWait(200);
    QCOMPARE(lost.count(), 0);
    QVERIFY(!port.PortOpen());
}

void ComPortTest::permissionDeniedIsTheOpenError()
{
    // A device the user may not open, as a serial port outside the dialout group. The attempt
    // runs in a child process without privileges; its message comes back through a pipe.
    PseudoTerminal pty{PseudoTerminal::Options{.holdSlave = true}};
    QVERIFY(pty.Valid());
    QVERIFY(QFile::setPermissions(pty.Path(), QFile::Permissions()));
    // Root passes over permission bits, so a privileged run has to become another user for the
    // open to be denied.
    if (geteuid() == 0 && getpwnam("nobody") == nullptr)
        QSKIP("no unprivileged user to try as");
    int channel[2];
    QCOMPARE(pipe(channel), 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(channel[0]);
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            // Groups first and the user last: once the user is no longer root, the process may not
            // change its groups any more.
            if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                setuid(nobody->pw_uid) != 0)
                _exit(1);
        }
        ComPort port(MapOf(pty.Path()));
        const QByteArray message = FailureOf([&] { port.OpenPort(); }).toUtf8();
        const bool sent = ::write(channel[1], message.constData(),
                                  static_cast<size_t>(message.size())) == message.size();
        // _exit ends the child without running the destructors and exit handlers it inherited from
        // the test process, and without going on to the next tests.
        _exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray message;
    char buffer[256];
    // The read gives 0 when no writer is left, which takes both the child's exit and the closed
    // write end above.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // A non-zero status means the privileges could not be dropped or the message did not get
    // through, so the message is compared only after this.
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(QString::fromUtf8(message),
             QStringLiteral("Unable to open com port (win error code: 13)"));
}

// A write the line does not take in time is a failure, never taken as written, and none of its
// bytes goes out once the line moves again; the next write goes out whole.
void ComPortTest::stalledWriteFailsAndLeavesNothingBehind()
{
    PortOnPty rig;
    auto& [pty, port] = rig;
    QVERIFY(pty.Valid());
    QVERIFY(OpenHeldByXoff(rig));
    QSignalSpy left(&port, &ComPort::WriteLeft);
    QSignalSpy failed(&port, &ComPort::WriteFailed);

    // Returns at once: nothing has been reported by then. The second write joins the first.
    const QByteArray stale = QByteArrayLiteral("\x01\x03\x00\x00\x00\x02\xC4\x0B");
    // Two calls of four bytes each: they count as one write, so the stall below is reported once
    // and not twice.
    port.QueueWrite(reinterpret_cast<const std::uint8_t*>(stale.constData()), 4);
    port.QueueWrite(reinterpret_cast<const std::uint8_t*>(stale.constData()) + 4, 4);
    QVERIFY(port.WritePending());
    QVERIFY(left.isEmpty() && failed.isEmpty());

    // wait returns true only for a signal sent after it was called, so the failure has to come
    // from the event loop and not from within QueueWrite. 110 is ETIMEDOUT.
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(),
             QStringLiteral("WriteFile function failed (win error code: 110)\n"
                            "Линия не приняла запрос вовремя: возможно, передачу задерживает "
                            "управление потоком (RTS/CTS или XON/XOFF)."));
    QVERIFY(left.isEmpty());
    QVERIFY(!port.WritePending());
    // Unlike a lost device, a stalled line leaves the port open.
    QVERIFY(port.PortOpen());

    QVERIFY(pty.Write(QByteArrayLiteral("\x11"))); // XON
    const std::uint8_t fresh = 0x7E;
    port.QueueWrite(&fresh, 1);
    QVERIFY(left.wait(5000));
    // Asks for 16 bytes though one is due, so that left-over bytes would show. Taking out 'x',
    // 0x78, hides none of them, as neither the stale bytes nor 0x7E has that value.
    QByteArray received = pty.Read(16, 300);
    received.replace('x', QByteArray()); // probes before the XOFF took hold
    QCOMPARE(received, QByteArrayLiteral("\x7e"));
    QCOMPARE(failed.count(), 1);
}

// A write on its way when the port closes ends as failed, once, with nothing for the operator:
// whoever closed the port knows.
void ComPortTest::closingEndsAWriteOnItsWay()
{
    PortOnPty rig;
    auto& [pty, port] = rig;
    QVERIFY(pty.Valid());
    QVERIFY(OpenHeldByXoff(rig));
    QSignalSpy left(&port, &ComPort::WriteLeft);
    QSignalSpy failed(&port, &ComPort::WriteFailed);

    const std::uint8_t byte = 0x42;
    port.QueueWrite(&byte, 1);
    port.ClosePort();
    // The signal must not come from within ClosePort: wait counts those sent after its own call,
    // so the failure has to follow from the event loop.
    QVERIFY(failed.wait(2000));
    QCOMPARE(failed.first().at(0).toString(), QString());
    QTest::qWait(1300); // past the write's allowance: no second report
    QCOMPARE(failed.count(), 1);
    QVERIFY(left.isEmpty());
}

// Dropped bytes are never read, but the line's traffic still shows them: those Qt had read and
// those still in the driver's queue.
void ComPortTest::discardedBytesAreNeverRead()
{
    struct Recorded : PortTap {
        QByteArray read;
        void Written(std::span<const std::uint8_t>) override {}
        void Read(std::span<const std::uint8_t> bytes) override
        {
            read.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        }
    } tap;
    PortOnPty rig;
    auto& [pty, port] = rig;
    QVERIFY(pty.Valid());
    port.SetTap(&tap);
    port.DiscardReceived(); // closed: nothing to drop
    port.OpenPort();
    QSignalSpy arrived(&port, &ComPort::BytesArrived);
    QVERIFY(pty.Write(QByteArrayLiteral("stale")));
    QTRY_VERIFY(!arrived.isEmpty());
    QVERIFY(pty.Write(QByteArrayLiteral("late")));
    // No events handled meanwhile: the driver holds these, Qt has not read them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port.DiscardReceived();
    std::uint8_t buffer[16];
    QCOMPARE(port.ReadBytes(buffer, sizeof buffer), std::int64_t{0});
    QCOMPARE(tap.read, QByteArrayLiteral("stalelate"));
    tap.read.clear();

    QVERIFY(pty.Write(QByteArrayLiteral("fresh")));
    QCOMPARE(ReceiveAll(port, 5), QByteArrayLiteral("fresh"));
    QCOMPARE(tap.read, QByteArrayLiteral("fresh"));
}

QTEST_GUILESS_MAIN(ComPortTest)
#include "tst_com_port.moc"
