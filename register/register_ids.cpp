/*
 * Makes and checks the register's ids. Names are folded to a key and hashed under one fixed
 * namespace, so equal keys give equal ids, while a new record gets a random one. The prefixes keep
 * a site, a line and a derived record of the same text apart.
 */
#include "register/register_ids.h"

#include <QUuid>

namespace olvenor {

namespace {

// The register's own namespace for name-based ids (RFC 4122, version 5).
const QUuid kNamespace(QStringLiteral("7d2fa8a2-0d32-4de1-9972-5ddbc27e69e4"));

QString NameBased(const QString& name)
{
    return QUuid::createUuidV5(kNamespace, name).toString(QUuid::WithoutBraces);
}

} // namespace

QString NewRegisterId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString NameKey(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C).simplified().toCaseFolded();
}

QString SiteId(const QString& siteName)
{
    return NameBased(QStringLiteral("site:") + NameKey(siteName));
}

QString LineId(const QString& siteId, const QString& lineName)
{
    // The site's id is part of the hashed name, so "1" at two sites gives two lines.
    return NameBased(QStringLiteral("line:") + siteId + QLatin1Char(':') + NameKey(lineName));
}

QString DerivedId(const QString& origin)
{
    return NameBased(QStringLiteral("derived:") + origin);
}

bool IsRegisterId(const QString& text)
{
    if (text.size() != 36)
        return false;
    const QUuid id(text);
    // Formatting the parsed id again rejects other spellings; upper-case digits pass, the null
    // UUID does not.
    return !id.isNull() && id.toString(QUuid::WithoutBraces) == text.toLower();
}

} // namespace olvenor
