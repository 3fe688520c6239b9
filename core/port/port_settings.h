/*
 * Holds a serial port's configuration as plain comparable values, whose defaults give COM1 at 9600
 * baud with 8 data bits, no parity, one stop bit and no flow control.
 */
#pragma once

#include <QString>

#include <cstdint>

namespace olvenor {

// Line settings of the serial port, starting from the design values every run.
enum class BaudRate {
    // The enumerators carry no speed themselves: a rate added, removed or moved here needs the
    // same change in BaudRateValue's table, or later entries give the wrong speed.
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum class DataBits { dbFive, dbSix, dbSeven, dbEight };
enum class StopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class ParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum class DtrControl { dtrDisable, dtrEnable, dtrHandshake };
enum class RtsControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

struct FlowControlSettings {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    DtrControl ControlDTR = DtrControl::dtrDisable;
    RtsControl ControlRTS = RtsControl::rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    std::uint8_t XonChar = 17;
    std::uint8_t XoffChar = 19;
    friend bool operator==(const FlowControlSettings&, const FlowControlSettings&) = default;
};

struct PortSettings {
    QString PortNum = QStringLiteral("COM1");
    BaudRate Baud = BaudRate::br9600;
    DataBits Data = DataBits::dbEight;
    StopBits Stop = StopBits::sbOneStopBit;
    ParityBits Parity = ParityBits::prNone;
    FlowControlSettings FlowControl;
    int WriteTotalMultiplier = 100; // ms per byte
    int WriteTotalConstant = 1000;  // ms
    // Compares PortNum too, so the same line settings on two ports are unequal, and "com1" differs
    // from "COM1" although PortMap treats them alike.
    friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

int BaudRateValue(BaudRate rate);

} // namespace olvenor
