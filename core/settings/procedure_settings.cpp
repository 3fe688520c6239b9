#include "core/settings/procedure_settings.h"

#include <QSettings>

namespace olvenor {

namespace {

struct NumberKey {
    const char* key;
    double DecisionRule::*field;
};

constexpr NumberKey kNumbers[] = {
    {"zero_tolerance", &DecisionRule::zeroTolerance},
    {"span_tolerance_percent", &DecisionRule::spanTolerancePercent},
    {"as_found_limit_percent", &DecisionRule::asFoundLimitPercent},
    {"sensitivity_change_limit_percent", &DecisionRule::sensitivityChangeLimitPercent},
    {"t90_limit", &DecisionRule::t90LimitSeconds},
    {"alarm_time_limit", &DecisionRule::alarmTimeLimitSeconds},
    {"function_test_tolerance_percent", &DecisionRule::functionTestTolerancePercent},
    {"step_limit", &DecisionRule::stepLimitSeconds},
};

QString Key(const char* group, const char* key)
{
    return QString::fromLatin1(group) + QLatin1Char('/') + QString::fromLatin1(key);
}

// A text typed into the file by hand with commas in it reads as a list: it is one text.
QString Text(const QSettings& settings, const char* key)
{
    const QVariant value = settings.value(Key("certificate", key));
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

} // namespace

DecisionRule ReadDecisionRule(const QSettings* settings, QString* fault)
{
    DecisionRule rule;
    if (!settings)
        return rule;
    const auto number = [&](const char* key, double& field) {
        bool ok = false;
        const double value = settings->value(Key("procedure", key)).toDouble(&ok);
        if (ok)
            field = value;
    };
    for (const NumberKey& entry : kNumbers)
        number(entry.key, rule.*entry.field);
    number("settling_window", rule.settling.windowSeconds);
    const QVariant always = settings->value(Key("procedure", "always_correct_zero"));
    if (always.isValid())
        rule.alwaysCorrectZero = always.toBool();
    if (const std::string why = RuleFault(rule); !why.empty()) {
        if (fault)
            *fault = QStringLiteral("Правило решения в настройках не принято (%1): действует "
                                    "правило по умолчанию")
                         .arg(QString::fromStdString(why));
        return DecisionRule{};
    }
    return rule;
}

void WriteDecisionRule(QSettings& settings, const DecisionRule& rule)
{
    for (const NumberKey& entry : kNumbers)
        settings.setValue(Key("procedure", entry.key), rule.*entry.field);
    settings.setValue(Key("procedure", "settling_window"), rule.settling.windowSeconds);
    settings.setValue(Key("procedure", "always_correct_zero"), rule.alwaysCorrectZero);
}

CertificateIssuer ReadIssuer(const QSettings* settings)
{
    CertificateIssuer issuer;
    if (!settings)
        return issuer;
    issuer.company = Text(*settings, "company");
    issuer.companyAddress = Text(*settings, "company_address");
    issuer.customer = Text(*settings, "customer");
    return issuer;
}

void WriteIssuer(QSettings& settings, const CertificateIssuer& issuer)
{
    settings.setValue(Key("certificate", "company"), issuer.company);
    settings.setValue(Key("certificate", "company_address"), issuer.companyAddress);
    settings.setValue(Key("certificate", "customer"), issuer.customer);
}

} // namespace olvenor
