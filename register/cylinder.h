#pragma once

#include <QDate>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace olvenor {

// A cylinder of certified test gas, as its certificate states it.
struct Cylinder {
    QString id; // a UUID
    QString gas;
    double concentration = 0; // certified, % НКПР
    QString balance;          // the balance gas: "воздух", "азот"
    QString number;           // the cylinder's own number
    QString lot;
    QString certificate; // the number of its certificate (паспорт)
    QDate expiry;        // the last day it may be used
    bool retired = false;

    // Used after its last day. A cylinder without an expiry date is never taken for valid.
    bool ExpiredOn(const QDate& day) const { return !expiry.isValid() || day > expiry; }
    friend bool operator==(const Cylinder&, const Cylinder&) = default;
};

// The cylinder as an event carries it (CylinderAdded's data, a correction's "cylinder"), and
// back; nothing for data that holds no cylinder.
QJsonObject CylinderFields(const Cylinder& cylinder);
std::optional<Cylinder> CylinderFromFields(const QJsonObject& fields);

// Why the cylinder cannot go into the register (Russian), or nothing.
std::optional<QString> CylinderFault(const Cylinder& cylinder);

// "CH4 50 %НКПР, газ-разбавитель воздух, баллон 1234, паспорт 56-78, годен до 31.12.2026"
QString CylinderText(const Cylinder& cylinder, const QLocale& locale);

} // namespace olvenor
