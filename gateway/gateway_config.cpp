/*
 * Reads a gateway's configuration, a UTF-8 text of key = value lines, into a GatewayConfig or one
 * line saying why it was refused. ReadGatewayConfig splits the lines and tries each key first as a
 * detector label in SetLabel, then in the Keys table, whose setters check values with the small
 * parsers. A parser throws Refusal, which the reading loop catches to add the file, line number
 * and key. Rules between keys are tested after the last line, so keys may stand in any order.
 */
#include "gateway/gateway_config.h"

#include "core/port/serial_server_address.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>
#include <functional>
#include <set>

namespace olvenor::gateway {

namespace {

constexpr qint64 kLargestFile = 64 * 1024;
constexpr int kLongestLabel = 200;

// A value the key does not take: why, in words for the one line the program prints.
struct Refusal {
    QString why;
};

bool HasControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    return false;
}

// Takes ASCII digits only, so a sign or a fraction is refused. The limit of ten digits keeps
// toLongLong from overflowing, and leading zeros do not change the value: 007 reads as 7. Both
// bounds are included.
std::int64_t WholeNumber(const QString& value, std::int64_t least, std::int64_t most)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(value).hasMatch())
        throw Refusal{QStringLiteral("«%1» не целое число").arg(value)};
    const std::int64_t number = value.toLongLong();
    if (number < least || number > most)
        throw Refusal{QStringLiteral("%1 вне %2..%3").arg(number).arg(least).arg(most)};
    return number;
}

// An empty value is an error, not a way to leave a key unset, which lets ReadGatewayConfig later
// take an empty string as "not given". The length is counted in UTF-16 units.
QString PlainText(const QString& value, int longest)
{
    if (value.isEmpty())
        throw Refusal{QStringLiteral("пустое значение")};
    if (value.size() > longest)
        throw Refusal{QStringLiteral("длиннее %1 знаков").arg(longest)};
    if (HasControlCharacter(value))
        throw Refusal{QStringLiteral("управляющий символ в значении")};
    return value;
}

// Checks only the form of the path; ReadableFile adds the test that the file exists.
QString FilePath(const QString& value)
{
    const QString path = PlainText(value, 4096);
    if (!path.startsWith(QLatin1Char('/')))
        throw Refusal{QStringLiteral("нужен полный путь (от /): %1").arg(path)};
    return path;
}

QString ReadableFile(const QString& value)
{
    const QString path = FilePath(value);
    const QFileInfo info(path);
    if (!info.exists())
        throw Refusal{QStringLiteral("нет файла %1").arg(path)};
    if (!info.isFile())
        throw Refusal{QStringLiteral("%1 не файл").arg(path)};
    return path;
}

// Yields either a serial server address in the form Text() gives it, or a device path: ttyUSB0
// becomes /dev/ttyUSB0, while a text beginning with / is kept. A device that does not exist is
// accepted, since isDir is false for it.
QString PortDevice(const QString& value)
{
    const QString text = PlainText(value, 4096);
    if (NamesSerialServer(text)) {
        QString error;
        const auto address = ParseSerialServerAddress(text, &error);
        if (!address)
            throw Refusal{error};
        return address->Text();
    }
    const QString path = text.startsWith(QLatin1Char('/')) ? text : QStringLiteral("/dev/") + text;
    if (QFileInfo(path).isDir())
        throw Refusal{QStringLiteral("%1 — каталог, а не устройство").arg(path)};
    return path;
}

// Borrows the serial server parser to check the host, adding a scheme and port 1 only for that. A
// bare IPv6 address, known by its colon, needs brackets there, but the value is returned as it was
// written.
QString HostName(const QString& value)
{
    const QString host = PlainText(value, 253);
    const QString bracketed = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                                  ? QLatin1Char('[') + host + QLatin1Char(']')
                                  : host;
    QString error;
    if (!ParseSerialServerAddress(QStringLiteral("tcp://%1:1").arg(bracketed), &error))
        throw Refusal{QStringLiteral("«%1» не имя узла и не IP-адрес").arg(host)};
    return host;
}

// The result keeps the order written: "7, 1-3" gives 7, 1, 2, 3. An address met twice is refused
// even across items, as 2 is in "1-3, 2". An empty value splits into one empty item and is
// refused, like a trailing comma.
std::vector<std::int32_t> AddressList(const QString& value)
{
    std::vector<std::int32_t> addresses;
    std::set<std::int32_t> seen;
    const auto add = [&](std::int64_t address) {
        if (!seen.insert(static_cast<std::int32_t>(address)).second)
            throw Refusal{QStringLiteral("адрес %1 дважды").arg(address)};
        addresses.push_back(static_cast<std::int32_t>(address));
    };
    for (const QString& item : value.split(QLatin1Char(','))) {
        const QString part = item.trimmed();
        if (part.isEmpty())
            throw Refusal{QStringLiteral("пустой элемент списка")};
        const qsizetype dash = part.indexOf(QLatin1Char('-'));
        if (dash < 0) {
            add(WholeNumber(part, 1, 128));
            continue;
        }
        const std::int64_t from = WholeNumber(part.left(dash).trimmed(), 1, 128);
        const std::int64_t to = WholeNumber(part.mid(dash + 1).trimmed(), 1, 128);
        if (to < from)
            throw Refusal{QStringLiteral("диапазон %1 убывает").arg(part)};
        for (std::int64_t address = from; address <= to; ++address)
            add(address);
    }
    return addresses;
}

// The pattern allows three decimals at most, so the value is a whole number of milliseconds.
// Rounding matters: 1.001 * 1000 comes out just under 1001 in a double, and a plain cast would
// give 1000.
std::chrono::milliseconds Seconds(const QString& value, double most)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,6}(\\.[0-9]{1,3})?$"));
    if (!number.match(value).hasMatch())
        throw Refusal{QStringLiteral("«%1» не число секунд (например 0, 2 или 2.5)").arg(value)};
    const double seconds = value.toDouble();
    if (seconds > most)
        throw Refusal{QStringLiteral("больше %1 с").arg(most)};
    return std::chrono::milliseconds{std::llround(seconds * 1000)};
}

// WholeNumber only bounds the figure; a rate that no enumerator has gets past it and is refused
// after the loop. The loop relies on the enumerators running without gaps from 0 to br256000.
BaudRate Baud(const QString& value)
{
    const std::int64_t bits = WholeNumber(value, 1, 1000000);
    for (int i = 0; i <= static_cast<int>(BaudRate::br256000); ++i)
        if (BaudRateValue(static_cast<BaudRate>(i)) == bits)
            return static_cast<BaudRate>(i);
    throw Refusal{QStringLiteral("скорость %1 бит/с не из ряда 110..256000").arg(bits)};
}

// The register keys can come in any order, so whichever is first creates the object. Its presence
// then tells ReadGatewayConfig that the detectors come from the register.
RegisterLine& RegisterOf(GatewayConfig& config)
{
    if (!config.registerLine)
        config.registerLine.emplace();
    return *config.registerLine;
}

using Setter = std::function<void(GatewayConfig&, const QString& value)>;

struct Key {
    const char* name;
    Setter set;
};

// Built once, on first use. A key absent from the file leaves its field as GatewayConfig
// constructs it, apart from the name and broker port, which ReadGatewayConfig can derive. A rule
// that involves several keys belongs after that function's loop, because a setter cannot tell
// which keys are still to come.
const std::vector<Key>& Keys()
{
    static const std::vector<Key> keys{
        {"name",
         [](GatewayConfig& c, const QString& v) {
             // The name becomes part of MQTT topics, where / separates levels and + and # are
             // wildcards, so none of them is let in.
             static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
             if (!word.match(v).hasMatch())
                 throw Refusal{QStringLiteral("только латинские буквы, цифры, _ и -, до 64")};
             c.name = v;
         }},
        {"port", [](GatewayConfig& c, const QString& v) { c.port = PortDevice(v); }},
        {"baud", [](GatewayConfig& c, const QString& v) { c.line.Baud = Baud(v); }},
        {"data_bits",
         [](GatewayConfig& c, const QString& v) {
             // Casts 5..8 to 0..3, so DataBits must number its values from 0 at five bits: 8
             // becomes 3.
             c.line.Data = static_cast<DataBits>(WholeNumber(v, 5, 8) - 5);
         }},
        {"parity",
         [](GatewayConfig& c, const QString& v) {
             if (v == QLatin1String("none"))
                 c.line.Parity = ParityBits::prNone;
             else if (v == QLatin1String("odd"))
                 c.line.Parity = ParityBits::prOdd;
             else if (v == QLatin1String("even"))
                 c.line.Parity = ParityBits::prEven;
             else
                 throw Refusal{QStringLiteral("none, odd или even")};
         }},
        {"stop_bits",
         [](GatewayConfig& c, const QString& v) {
             c.line.Stop =
                 WholeNumber(v, 1, 2) == 1 ? StopBits::sbOneStopBit : StopBits::sbTwoStopBits;
         }},
        {"addresses", [](GatewayConfig& c, const QString& v) { c.addresses = AddressList(v); }},
        {"interval", [](GatewayConfig& c, const QString& v) { c.interval = Seconds(v, 86400); }},
        {"reply_timeout",
         [](GatewayConfig& c, const QString& v) {
             c.replyTimeout = std::chrono::milliseconds{WholeNumber(v, 10, 10000)};
         }},
        {"broker_host", [](GatewayConfig& c, const QString& v) { c.broker.host = HostName(v); }},
        {"broker_port",
         [](GatewayConfig& c, const QString& v) {
             c.broker.port = static_cast<std::uint16_t>(WholeNumber(v, 1, 65535));
         }},
        {"keepalive",
         [](GatewayConfig& c, const QString& v) {
             c.broker.keepAliveSeconds = static_cast<int>(WholeNumber(v, 5, 3600));
         }},
        {"tls_ca_file",
         [](GatewayConfig& c, const QString& v) { c.broker.caFile = ReadableFile(v); }},
        {"tls_cert_file",
         [](GatewayConfig& c, const QString& v) { c.broker.certFile = ReadableFile(v); }},
        {"tls_key_file",
         [](GatewayConfig& c, const QString& v) { c.broker.keyFile = FilePath(v); }},
        {"username",
         [](GatewayConfig& c, const QString& v) { c.broker.username = PlainText(v, 256); }},
        {"password_file",
         [](GatewayConfig& c, const QString& v) { c.broker.passwordFile = FilePath(v); }},
        {"discovery_prefix",
         [](GatewayConfig& c, const QString& v) {
             // Slashes may separate levels inside the prefix, but one at either end would add an
             // empty topic level.
             static const QRegularExpression topic(QStringLiteral("^[A-Za-z0-9_/-]{1,64}$"));
             if (!topic.match(v).hasMatch() || v.startsWith(QLatin1Char('/')) ||
                 v.endsWith(QLatin1Char('/')))
                 throw Refusal{QStringLiteral("тема из латинских букв, цифр, _, - и /")};
             c.discoveryPrefix = v;
         }},
        {"queue_limit",
         [](GatewayConfig& c, const QString& v) {
             c.queueLimit = static_cast<std::size_t>(WholeNumber(v, 1, 1000000));
         }},
        {"register_folder",
         [](GatewayConfig& c, const QString& v) { RegisterOf(c).folder = FilePath(v); }},
        {"site",
         [](GatewayConfig& c, const QString& v) { RegisterOf(c).site = PlainText(v, 200); }},
        {"line",
         [](GatewayConfig& c, const QString& v) { RegisterOf(c).line = PlainText(v, 200); }},
        {"metrics_address",
         [](GatewayConfig& c, const QString& v) {
             QHostAddress address;
             if (!address.setAddress(v))
                 throw Refusal{QStringLiteral("«%1» не IP-адрес").arg(v)};
             c.metricsAddress = address;
         }},
        {"metrics_port",
         [](GatewayConfig& c, const QString& v) {
             c.metricsPort = static_cast<std::uint16_t>(WholeNumber(v, 0, 65535));
         }},
    };
    return keys;
}

// "tag.17", "location.17": the detector's label.
bool SetLabel(GatewayConfig& config, const QString& key, const QString& value,
              std::vector<std::int32_t>& labelled)
{
    // False means the key has another form, so the caller tries the Keys table. Once the form
    // matches, a bad number throws instead: tag.200 is reported as out of range, while tag.1000,
    // with four digits, ends up as an unknown key.
    static const QRegularExpression labelKey(QStringLiteral("^(tag|location)\\.([0-9]{1,3})$"));
    const QRegularExpressionMatch match = labelKey.match(key);
    if (!match.hasMatch())
        return false;
    const auto address = static_cast<std::int32_t>(WholeNumber(match.captured(2), 1, 128));
    // tag.17 and location.17 share one entry, created by whichever comes first.
    DetectorLabel& label = config.labels[address];
    (match.captured(1) == QLatin1String("tag") ? label.tag : label.location) =
        PlainText(value, kLongestLabel);
    // Kept for the check after the loop, since addresses may come later in the file than its
    // labels.
    labelled.push_back(address);
    return true;
}

} // namespace

// Returns a config with an empty message, or no config and the first problem found.
ConfigReading ReadGatewayConfig(const QString& path)
{
    const auto fail = [&](const QString& why) { return ConfigReading{std::nullopt, why}; };
    const QFileInfo info(path);
    if (!info.exists())
        return fail(QStringLiteral("%1: нет такого файла").arg(path));
    if (!info.isFile())
        return fail(QStringLiteral("%1: не файл").arg(path));
    if (info.size() > kLargestFile)
        return fail(QStringLiteral("%1: файл больше 64 КиБ (%2 байт) — это не конфигурация шлюза")
                        .arg(path)
                        .arg(info.size()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: не читается: %2").arg(path, file.errorString()));
    // One byte beyond the limit is asked for, so a file that grew after the size check is refused
    // instead of being cut short.
    const QByteArray bytes = file.read(kLargestFile + 1);
    if (bytes.size() > kLargestFile)
        return fail(QStringLiteral("%1: файл больше 64 КиБ — это не конфигурация шлюза").arg(path));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this assignment, so hasError has its answer only afterwards.
    // Stateless makes a character cut off at the end of the file an error too. A zero byte is
    // valid UTF-8 and needs its own test.
    const QString text = utf8(bytes);
    if (utf8.hasError() || bytes.contains('\0'))
        return fail(QStringLiteral("%1: не текст UTF-8").arg(path));

    GatewayConfig config;
    // The default name: boiler.conf gives boiler, unless a name key replaces it in the loop.
    config.name = info.fileName();
    if (config.name.endsWith(QLatin1String(".conf")))
        config.name.chop(5);
    std::set<QString> given;
    std::vector<std::int32_t> labelled;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("%1:%2").arg(path).arg(i + 1);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Refuses a line with no = and one with nothing before it. The first = splits the line, so
        // a value may contain more of them. A # starts a comment only at the beginning of a line,
        // so "Hall #2" stays whole.
        if (equals <= 0)
            return fail(where + QStringLiteral(": ожидается «ключ = значение»"));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // Any failure returns at once, so after the loop this set holds just the accepted keys,
        // and the checks below can ask what was written.
        if (!given.insert(key).second)
            return fail(where + QStringLiteral(": ключ %1 задан второй раз").arg(key));
        try {
            if (SetLabel(config, key, value, labelled))
                continue;
            const auto& keys = Keys();
            const auto known = std::find_if(keys.begin(), keys.end(), [&](const Key& k) {
                return key == QLatin1String(k.name);
            });
            if (known == keys.end())
                return fail(where + QStringLiteral(": неизвестный ключ %1").arg(key));
            known->set(config, value);
        } catch (const Refusal& refusal) {
            return fail(where + QStringLiteral(": %1: %2").arg(key, refusal.why));
        }
    }

    // Only a name derived from the file needs this test; one given by key was checked by its
    // setter.
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (!given.count(QStringLiteral("name")) && !word.match(config.name).hasMatch())
        return fail(QStringLiteral("%1: name: имя файла «%2» не годится для тем MQTT, задайте "
                                   "name (латинские буквы, цифры, _ и -)")
                        .arg(path, config.name));
    for (const char* required : {"port", "broker_host"})
        if (!given.count(QString::fromLatin1(required)))
            return fail(QStringLiteral("%1: нет ключа %2").arg(path, QLatin1String(required)));
    // One register key is enough to require all three. The addresses are not filled in here, so
    // labels have no list to be compared with in this branch.
    if (config.registerLine) {
        if (given.count(QStringLiteral("addresses")))
            return fail(QStringLiteral("%1: addresses: датчики задаются либо списком адресов, "
                                       "либо объектом и линией реестра (site, line), не тем и "
                                       "другим")
                            .arg(path));
        for (const char* required : {"register_folder", "site", "line"})
            if (!given.count(QString::fromLatin1(required)))
                return fail(QStringLiteral("%1: нет ключа %2 (датчики линии из реестра задаются "
                                           "ключами register_folder, site и line)")
                                .arg(path, QLatin1String(required)));
    } else if (!given.count(QStringLiteral("addresses"))) {
        return fail(QStringLiteral("%1: нет ключа addresses (или site и line реестра)").arg(path));
    } else {
        // With addresses = 1-3, a tag.4 is refused.
        for (std::int32_t address : labelled)
            if (std::find(config.addresses.begin(), config.addresses.end(), address) ==
                config.addresses.end())
                return fail(QStringLiteral("%1: tag/location.%2: адреса %2 нет в addresses")
                                .arg(path)
                                .arg(address));
    }
    // True when exactly one of the two is set; the message names the missing one.
    if (config.broker.certFile.isEmpty() != config.broker.keyFile.isEmpty())
        return fail(QStringLiteral("%1: %2: сертификат клиента задаётся вместе с ключом "
                                   "(tls_cert_file и tls_key_file)")
                        .arg(path, config.broker.certFile.isEmpty()
                                       ? QStringLiteral("tls_cert_file")
                                       : QStringLiteral("tls_key_file")));
    // Certificate and key are both set or both empty by now, so testing the certificate covers the
    // key.
    if (!config.broker.certFile.isEmpty() && config.broker.caFile.isEmpty())
        return fail(QStringLiteral("%1: tls_ca_file: сертификат клиента без TLS — задайте "
                                   "сертификат центра (tls_ca_file)")
                        .arg(path));
    if (!config.broker.passwordFile.isEmpty() && config.broker.username.isEmpty())
        return fail(QStringLiteral("%1: username: пароль без имени пользователя").arg(path));
    // 8883 is the registered port for MQTT over TLS. It applies only when the file leaves
    // broker_port out, so a port written there wins.
    if (!given.count(QStringLiteral("broker_port")) && !config.broker.caFile.isEmpty())
        config.broker.port = 8883;
    return {std::move(config), {}};
}

} // namespace olvenor::gateway
