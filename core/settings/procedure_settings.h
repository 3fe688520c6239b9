#pragma once

#include "procedure/decision_rule.h"

#include <QString>

class QSettings;

namespace olvenor {

// Who did the work and for whom, as every certificate names them.
struct CertificateIssuer {
    QString company;
    QString companyAddress;
    QString customer;
};

// The decision rule of the procedures, from the settings' group "procedure" (zero_tolerance,
// span_tolerance_percent, as_found_limit_percent, sensitivity_change_limit_percent, t90_limit,
// alarm_time_limit, function_test_tolerance_percent, always_correct_zero, settling_window,
// step_limit); a value missing or not a number keeps its default. A rule that does not hold
// together as a whole (RuleFault) is the defaults, and *fault says why.
DecisionRule ReadDecisionRule(const QSettings* settings, QString* fault = nullptr);
void WriteDecisionRule(QSettings& settings, const DecisionRule& rule);

// From the group "certificate": company, company_address, customer.
CertificateIssuer ReadIssuer(const QSettings* settings);
void WriteIssuer(QSettings& settings, const CertificateIssuer& issuer);

} // namespace olvenor
