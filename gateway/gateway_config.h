#pragma once

#include "core/port/port_settings.h"

#include <QHostAddress>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace olvenor::gateway {

// What the configuration says of one detector beyond its address.
struct DetectorLabel {
    QString tag;      // "Котельная, ввод 2"
    QString location; // "котельная, отм. +3,0"
};

struct BrokerSettings {
    QString host;
    std::uint16_t port = 1883;
    QString caFile;   // TLS when set
    QString certFile; // a client certificate, with its key
    QString keyFile;
    QString username;
    QString passwordFile; // checked and read at start (secret_file.h)
    int keepAliveSeconds = 30;
};

// The detectors as the register of a data folder lists them: those recorded on a site's line,
// with their tags and locations (register_line.h reads them).
struct RegisterLine {
    QString folder; // the data folder that holds register.sqlite
    QString site;   // names, as the register's users write them
    QString line;
};

// One gateway: one line, its detectors, one broker.
struct GatewayConfig {
    QString name; // in every topic: letters, digits, '_' and '-'
    QString port; // a device path, or a serial server "tcp://HOST:PORT"
    PortSettings line;
    std::vector<std::int32_t> addresses; // 1..128, in the order polled
    std::map<std::int32_t, DetectorLabel> labels;
    // Instead of addresses: the register's line, whose detectors and labels fill the two above
    // (a label the file gives wins).
    std::optional<RegisterLine> registerLine;
    std::chrono::milliseconds interval{0}; // between round starts; 0: the line's pace
    std::chrono::milliseconds replyTimeout{1000};
    BrokerSettings broker;
    QString discoveryPrefix = QStringLiteral("homeassistant");
    std::size_t queueLimit = 10000; // readings kept while the broker is away
    QHostAddress metricsAddress{QHostAddress::LocalHost};
    std::uint16_t metricsPort = 9718; // 0: no metrics
};

struct ConfigReading {
    std::optional<GatewayConfig> config;
    QString error; // one line naming the file, the line and the key, when config is empty
};

// Reads a configuration file: lines "key = value", '#' starts a comment line, blank lines are
// skipped. Every key is known and given once; the file is at most 64 KiB of UTF-8. Required:
// port, broker_host, and addresses or else register_folder, site and line (the addresses are
// then not known yet). The name defaults to the file's name without ".conf".
ConfigReading ReadGatewayConfig(const QString& path);

} // namespace olvenor::gateway
