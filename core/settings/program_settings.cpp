#include "core/settings/program_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>

#include <memory>

namespace olvenor {
namespace {

std::unique_ptr<QSettings> gSettings;

QString Unread(const QString& path, const QString& why)
{
    return QStringLiteral("настройки не прочитаны из %1 (%2): программа начинает со значений по "
                          "умолчанию и ничего не сохраняет")
        .arg(QDir::toNativeSeparators(path), why);
}

// A settings file is a short text: UTF-8 without control characters other than line ends and
// tabs (and DEL, which QSettings writes as it is). QSettings reads almost anything as some keys,
// so garbage is told apart here.
bool IsText(const QString& path)
{
    constexpr qint64 kLargest = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargest)
        return false;
    const QByteArray bytes = file.readAll();
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 && code != '\n' && code != '\r' && code != '\t')
            return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return !utf8.hasError();
}

} // namespace

QString ProgramSettingsPath()
{
    // XDG base directories: a relative value is to be ignored.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/olvenor/olvenor.conf");
}

QString OpenProgramSettings(bool disabled, const QString& path)
{
    gSettings.reset();
    if (disabled)
        return {};
    const QFileInfo file(path);
    if (file.isSymLink() && !file.exists())
        return Unread(path, QStringLiteral("ссылка никуда не ведёт"));
    if (file.exists() && !file.isFile())
        return Unread(path, QStringLiteral("это не файл"));
    if (file.exists() && !file.isReadable())
        return Unread(path, QStringLiteral("нет доступа"));
    if (file.exists() && !IsText(path))
        return Unread(path, QStringLiteral("файл повреждён"));
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    switch (settings->status()) {
    case QSettings::NoError:
        break;
    case QSettings::FormatError:
        return Unread(path, QStringLiteral("файл повреждён"));
    case QSettings::AccessError:
        return Unread(path, QStringLiteral("нет доступа"));
    }
    gSettings = std::move(settings);
    return {};
}

QString CloseProgramSettings()
{
    QString unwritten;
    if (gSettings) {
        gSettings->sync();
        if (gSettings->status() == QSettings::AccessError)
            unwritten = QStringLiteral("настройки не сохранены в %1 (нет доступа): выбор этого "
                                       "запуска не запомнен")
                            .arg(QDir::toNativeSeparators(gSettings->fileName()));
    }
    gSettings.reset();
    return unwritten;
}

QSettings* ProgramSettings()
{
    return gSettings.get();
}

} // namespace olvenor
