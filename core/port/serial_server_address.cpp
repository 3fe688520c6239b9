#include "core/port/serial_server_address.h"

#include <QRegularExpression>

#include <arpa/inet.h>

namespace olvenor {
namespace {

const QString kScheme = QStringLiteral("tcp://");

// RFC 1123 host names: labels of 1 to 63 letters, digits and inner hyphens, 253 characters in
// all; a last label of digits alone would be an IPv4 address gone wrong.
bool IsHostName(const QString& host)
{
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\z"));
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    // An empty label does not match, so "a..b" and a trailing dot ("host.") are refused.
    for (const QString& part : labels)
        if (!label.match(part).hasMatch())
            return false;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+\\z"));
    return !digits.match(labels.last()).hasMatch();
}

bool IsIpv4(const QString& host)
{
    static const QRegularExpression dotted(
        QStringLiteral("^(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}"
                       "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\z"));
    return dotted.match(host).hasMatch();
}

bool IsIpv6(const QString& host)
{
    // Only plain ASCII gets past this, so toLatin1 below loses nothing and no embedded null can
    // cut the text short for inet_pton.
    static const QRegularExpression characters(QStringLiteral("^[0-9A-Fa-f:.]+\\z"));
    // The system's own reading, not Qt Network's: that is loaded only once a server is used.
    in6_addr address;
    return characters.match(host).hasMatch() &&
           inet_pton(AF_INET6, host.toLatin1().constData(), &address) == 1;
}

std::optional<SerialServerAddress> Refuse(const QString& text, QString* error)
{
    if (error)
        *error = QStringLiteral("«%1» — не адрес сервера последовательного порта: ожидается "
                                "tcp://УЗЕЛ:ПОРТ, где УЗЕЛ — имя или IP-адрес, ПОРТ — от 1 до "
                                "65535, например tcp://192.168.0.50:4001")
                     .arg(text);
    return std::nullopt;
}

} // namespace

QString SerialServerAddress::Text() const
{
    const bool ipv6 = host.contains(QLatin1Char(':'));
    const QString shownHost = ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return kScheme + shownHost + QLatin1Char(':') + QString::number(port);
}

bool NamesSerialServer(const QString& device)
{
    return device.startsWith(kScheme, Qt::CaseInsensitive);
}

std::optional<SerialServerAddress> ParseSerialServerAddress(const QString& text, QString* error)
{
    if (!NamesSerialServer(text))
        return Refuse(text, error);
    const QString rest = text.mid(kScheme.size());
    // The last colon, since IPv6 has its own: "[fe80::1]:4001" splits into "[fe80::1]" and "4001".
    // No colon (-1) and an empty host (0) are both refused below.
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return Refuse(text, error);
    QString host = rest.left(colon);
    const QString portText = rest.mid(colon + 1);

    // The pattern decides the form (one to five digits, no sign or space) and the range does the
    // rest: "99999" fits the pattern and is refused as above 65535.
    static const QRegularExpression portPattern(QStringLiteral("^[0-9]{1,5}\\z"));
    const uint port = portText.toUInt();
    if (!portPattern.match(portText).hasMatch() || port < 1 || port > 65535)
        return Refuse(text, error);

    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
        if (!IsIpv6(host))
            return Refuse(text, error);
    } else if (!IsIpv4(host) && !IsHostName(host)) {
        return Refuse(text, error);
    }
    return SerialServerAddress{host, static_cast<quint16>(port)};
}

} // namespace olvenor
