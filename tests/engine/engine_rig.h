#pragma once

// Fakes for the engine's port, panel, timer and pause, and a rig that drives the engine the way
// the window does: ticks, receive events, time-out expiries.

#include "engine/exchange_engine.h"
#include "protocol/crc.h"
#include "protocol/error.h"

#include <QByteArray>
#include <QString>
#include <QMetaType>
#include <QStringList>

#include <map>
#include <span>

namespace enginetest {

using olvenor::ValueField;

class FakePort : public olvenor::LinkPort {
public:
    bool open = true;
    int failAtWrite = 0; // the n-th write from now throws; 0: never
    QByteArray wire;

    bool PortOpen() const override { return open; }
    void WriteByte(std::uint8_t byte) override
    {
        if (failAtWrite > 0 && --failAtWrite == 0)
            throw olvenor::Error("WriteFile function failed (win error code: 5)");
        wire.append(static_cast<char>(byte));
    }
};

class FakePanel : public olvenor::LinkPanel {
public:
    QString address = "1";
    std::map<ValueField, QString> fields{{ValueField::Edit1, "0"},
                                         {ValueField::Edit2, "42,8"},
                                         {ValueField::Edit3, "7"},
                                         {ValueField::Edit4, "11"}};
    bool polling = true;
    QString separator = ",";
    QStringList log;
    QStringList displays; // every display change, as "Label1=<caption>", "Edit3=<text>", ...

    std::string AddressText() const override { return address.toStdString(); }
    std::string ValueText(ValueField field) const override { return fields.at(field).toStdString(); }
    bool PollingOn() const override { return polling; }
    std::string DecimalSeparator() const override { return separator.toStdString(); }
    void ShowConcentration(const std::string& caption) override
    {
        displays << "Label1=" + QString::fromStdString(caption);
    }
    void ShowChecksum(const std::string& caption) override
    {
        displays << "Label5=" + QString::fromStdString(caption);
    }
    void ShowStatus(const std::string& caption, olvenor::StatusColour c) override
    {
        displays << QString("Label6=%1@%2,%3,%4")
                        .arg(QString::fromStdString(caption))
                        .arg(c.red)
                        .arg(c.green)
                        .arg(c.blue);
    }
    void ShowThreshold(ValueField field, const std::string& text) override
    {
        fields[field] = QString::fromStdString(text);
        displays << QString(field == ValueField::Edit3 ? "Edit3=" : "Edit4=") +
                        QString::fromStdString(text);
    }
    void AppendLog(const std::string& line) override { log << QString::fromStdString(line); }
};

class FakeTimer : public olvenor::ReplyTimer {
public:
    bool running = false;
    int starts = 0;
    void Start() override
    {
        running = true;
        ++starts;
    }
    void Stop() override { running = false; }
};

class FakePause : public olvenor::ExchangePause {
public:
    int begun = 0;
    void Begin() override { ++begun; }
};

// Hex text ("01 03 ...", blanks ignored) to bytes.
inline QByteArray Hex(const char* text) { return QByteArray::fromHex(text); }

inline QByteArray WithCrc(QByteArray frame)
{
    const auto crc = olvenor::Crc16(std::span(
        reinterpret_cast<const std::uint8_t*>(frame.constData()), std::size_t(frame.size())));
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// The commands as the window raises them, plus the automatic poll.
enum class Cmd { Poll, Address, Checksum, Thresholds, Status, Threshold1, Threshold2, Zero, Span };

struct Rig {
    FakePort port;
    FakePanel panel;
    FakeTimer timer;
    FakePause pause;
    olvenor::ExchangeEngine engine{port, panel, timer, pause};
    int errors = 0;          // exceptions that left Timer1Timer
    QString lastError;

    olvenor::LinkState& st() { return engine.State(); }

    // One tick; an escaping error is recorded as the window's error box would show it.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            try {
                engine.Timer1Timer();
            } catch (const olvenor::Error& e) {
                ++errors;
                lastError = QString::fromUtf8(e.what());
            }
        }
    }

    void skip(std::uint32_t n)
    {
        try {
            engine.SkipIdleTicks(n);
        } catch (const olvenor::Error& e) {
            ++errors;
            lastError = QString::fromUtf8(e.what());
        }
    }

    void feed(const QByteArray& bytes)
    {
        engine.ComPortRxChar(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                       std::size_t(bytes.size())));
    }

    // Timer2 fires only while it runs, as the real one does.
    bool expire()
    {
        if (!timer.running)
            return false;
        engine.Timer2Timer();
        return true;
    }

    // Bytes written since the last call, as upper-case hex.
    QByteArray takeWire()
    {
        const QByteArray out = port.wire.toHex(' ').toUpper();
        port.wire.clear();
        return out;
    }

    void raise(Cmd cmd)
    {
        auto& s = st();
        switch (cmd) {
        case Cmd::Poll: s.PollTicks = 300; break; // due on the next free tick
        case Cmd::Address: s.PendingAddress = 1; break;
        case Cmd::Checksum: s.PendingChecksum = 1; break;
        case Cmd::Thresholds: s.PendingThresholds = 1; break;
        case Cmd::Status: s.PendingStatus = 1; break;
        case Cmd::Threshold1: s.PendingThreshold1 = 1; break;
        case Cmd::Threshold2: s.PendingThreshold2 = 1; break;
        case Cmd::Zero: s.PendingZero = 1; break;
        case Cmd::Span: s.PendingSpan = 1; break;
        }
    }

    // Sets the text of the field the command takes its value from, if it has one.
    void setValue(Cmd cmd, const QString& text)
    {
        switch (cmd) {
        case Cmd::Threshold1: panel.fields[ValueField::Edit3] = text; break;
        case Cmd::Threshold2: panel.fields[ValueField::Edit4] = text; break;
        case Cmd::Zero: panel.fields[ValueField::Edit1] = text; break;
        case Cmd::Span: panel.fields[ValueField::Edit2] = text; break;
        default: break;
        }
    }

    // Raises the command and runs the tick that sends it.
    void send(Cmd cmd)
    {
        raise(cmd);
        tick();
    }
};

// A reply of the right length and a valid CRC for each request kind; data bytes as given.
inline QByteArray ReadReply(const char* dataHex)
{
    const QByteArray data = Hex(dataHex);
    return WithCrc(Hex("01 03") + QByteArray(1, char(data.size())) + data);
}
inline QByteArray WriteReply() { return WithCrc(Hex("01 10 00 20 00 03")); }

inline const QByteArray kDataReply428 = ReadReply("04 42 80 00"); // 42,8

// A good reply for whatever request is outstanding.
inline QByteArray ReplyFor(std::uint8_t kind)
{
    switch (kind) {
    case 0: return kDataReply428;
    case 1: return ReadReply("DE AD BE EF");
    case 4: return ReadReply("05 70 00 00 04 11 00 00");
    case 5: return ReadReply("00 02");
    default: return WriteReply();
    }
}

} // namespace enginetest

Q_DECLARE_METATYPE(enginetest::Cmd)
