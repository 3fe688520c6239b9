/*
 * Carries a gas cylinder to and from JSON, checks it before it is registered, and words it for
 * display. Reading back asks just for a proper id and a numeric concentration, while the check
 * looks at ranges, the expiry date and the texts; a cylinder read from JSON has therefore not
 * passed CylinderFault.
 */
#include "register/cylinder.h"

#include "register/register_ids.h"
#include "register/register_text.h"

#include <QLocale>

#include <cmath>

namespace olvenor {

QJsonObject CylinderFields(const Cylinder& cylinder)
{
    // The retired mark is not among the fields, so a cylinder read back has it false. An invalid
    // expiry is written as an empty string.
    return {{QStringLiteral("cylinder"), cylinder.id},
            {QStringLiteral("gas"), cylinder.gas},
            {QStringLiteral("concentration"), cylinder.concentration},
            {QStringLiteral("balance"), cylinder.balance},
            {QStringLiteral("number"), cylinder.number},
            {QStringLiteral("lot"), cylinder.lot},
            {QStringLiteral("certificate"), cylinder.certificate},
            {QStringLiteral("expiry"), cylinder.expiry.toString(Qt::ISODate)}};
}

std::optional<Cylinder> CylinderFromFields(const QJsonObject& fields)
{
    const QJsonValue concentration = fields.value(QStringLiteral("concentration"));
    Cylinder cylinder;
    cylinder.id = fields.value(QStringLiteral("cylinder")).toString();
    if (!IsRegisterId(cylinder.id) || !concentration.isDouble())
        return std::nullopt;
    cylinder.gas = fields.value(QStringLiteral("gas")).toString();
    cylinder.concentration = concentration.toDouble();
    cylinder.balance = fields.value(QStringLiteral("balance")).toString();
    cylinder.number = fields.value(QStringLiteral("number")).toString();
    cylinder.lot = fields.value(QStringLiteral("lot")).toString();
    cylinder.certificate = fields.value(QStringLiteral("certificate")).toString();
    // A missing or malformed date becomes an invalid QDate and does not reject the cylinder;
    // ExpiredOn then treats it as expired.
    cylinder.expiry =
        QDate::fromString(fields.value(QStringLiteral("expiry")).toString(), Qt::ISODate);
    return cylinder;
}

std::optional<QString> CylinderFault(const Cylinder& cylinder)
{
    // The finiteness test is needed because NaN compares false with both bounds and would pass
    // them. 100 is accepted, 0 is not.
    if (!std::isfinite(cylinder.concentration) || cylinder.concentration <= 0 ||
        cylinder.concentration > 100)
        return QStringLiteral("Концентрация баллона должна быть больше 0 и не больше 100 %НКПР");
    if (!cylinder.expiry.isValid())
        return QStringLiteral("Не указан срок годности баллона");
    if (Trimmed(cylinder.number).isEmpty())
        return QStringLiteral("Не указан номер баллона");
    // Checks run in order and the first fault ends them, so the user sees one reason at a time;
    // name goes into the limits to tell which text is at fault.
    for (const auto& [text, name] :
         {std::pair{cylinder.gas, QStringLiteral("газ")},
          std::pair{cylinder.balance, QStringLiteral("газ-разбавитель")},
          std::pair{cylinder.number, QStringLiteral("номер баллона")},
          std::pair{cylinder.lot, QStringLiteral("партия")},
          std::pair{cylinder.certificate, QStringLiteral("номер паспорта")}}) {
        if (const std::optional<QString> fault = TextFault(text, {name, 100}))
            return fault;
    }
    return std::nullopt;
}

QString CylinderText(const Cylinder& cylinder, const QLocale& locale)
{
    QLocale numbers = locale;
    // Without group separators a value of 1000 stays "1000" in any locale; the shortest form below
    // writes 50 and 2.5 without trailing zeros.
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    // Both values go in through one arg call, so a "%2" inside the gas name is not taken for a
    // place to fill.
    QString text =
        QStringLiteral("%1 %2 %НКПР")
            .arg(Printable(cylinder.gas),
                 numbers.toString(cylinder.concentration, 'f', QLocale::FloatingPointShortest));
    // Balance, lot and certificate are left out when empty, while the number and the expiry always
    // have their place in the text.
    if (!cylinder.balance.isEmpty())
        text += QStringLiteral(", газ-разбавитель %1").arg(Printable(cylinder.balance));
    text += QStringLiteral(", баллон %1").arg(Printable(cylinder.number));
    if (!cylinder.lot.isEmpty())
        text += QStringLiteral(", партия %1").arg(Printable(cylinder.lot));
    if (!cylinder.certificate.isEmpty())
        text += QStringLiteral(", паспорт %1").arg(Printable(cylinder.certificate));
    text +=
        QStringLiteral(", годен до %1")
            .arg(cylinder.expiry.isValid() ? cylinder.expiry.toString(QStringLiteral("dd.MM.yyyy"))
                                           : QStringLiteral("(не указано)"));
    return text;
}

} // namespace olvenor
