#pragma once

// The engine over the plain fakes, driven the way the window drives it: ticks, receive events,
// time-out expiries, commands; what it wrote, logged and showed, as Qt values for QCOMPARE.

#include "engine/exchange_engine.h"
#include "testing/byte_array.h"
#include "testing/engine_fakes.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace olvenor::testing {

struct EngineRig {
    FakePort port;
    FakePanel panel;
    FakeReplyTimer timer;
    FakeHold hold;
    ExchangeEngine engine{port, panel, timer, hold};
    int errors = 0; // exceptions that left a tick
    QString lastError;

    const LinkState& state() const { return engine.State(); }
    // For setting up what no line can produce; see EngineStateAccess.
    LinkState& forceState() { return EngineStateAccess::Of(engine); }

    // Ticks; an escaping error is recorded as the window's error box would show it.
    void tick(int n = 1);
    void skip(std::uint32_t n);
    void feed(const QByteArray& bytes);
    // The reply time-out fires only while it runs, as the real one does.
    bool expire();

    // Bytes written since the last call, as upper-case hex.
    QByteArray takeWire();
    QStringList log() const;
    QStringList displays() const;

    // Asks for the command; the data poll is made due on the next free tick instead.
    void request(Command command);
    // Sets the text of the field the command takes its value from, if it has one.
    void setValue(Command command, const QString& text);
    // Asks for the command and runs the tick that sends it.
    void send(Command command);
};

// A read reply from address 1 with the data bytes given and a valid CRC.
QByteArray ReadReply(const char* dataHex);
// The echo of a setting write from address 1.
QByteArray WriteReply();
// A data reply of 42,8.
inline const QByteArray kDataReply428 = ReadReply("04 42 80 00");
// A good reply to the command.
QByteArray ReplyFor(Command command);

} // namespace olvenor::testing

Q_DECLARE_METATYPE(olvenor::Command)
