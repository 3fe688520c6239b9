#pragma once

#include <QString>

#include <optional>

namespace olvenor {

// A serial server reached in raw TCP mode: "tcp://HOST:PORT". HOST is a host name (letters,
// digits, hyphens and dots, as DNS allows), an IPv4 address or an IPv6 address in brackets;
// PORT is 1 to 65535. Nothing else is taken: no user, path, query, spaces or other characters,
// so the text can name a server and nothing more.
struct SerialServerAddress {
    QString host; // without brackets
    quint16 port = 0;

    QString Text() const; // "tcp://host:port", IPv6 in brackets
};

// Whether a device text is meant as a serial server (starts with "tcp://", any letter case),
// well-formed or not.
bool NamesSerialServer(const QString& device);

// The address, or nullopt with a message for the operator in *error.
std::optional<SerialServerAddress> ParseSerialServerAddress(const QString& text,
                                                            QString* error = nullptr);

} // namespace olvenor
