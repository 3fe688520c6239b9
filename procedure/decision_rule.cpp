/*
 * Checks a decision rule before a procedure is judged by it and returns the first fault found, as
 * text for the operator. An empty string means the rule can be used.
 */
#include "procedure/decision_rule.h"

#include <cmath>

namespace olvenor {

std::string RuleFault(const DecisionRule& rule)
{
    // Finiteness is tested as well because infinity is greater than zero and would otherwise pass
    // as a limit that nothing exceeds.
    const auto positive = [](double value) { return std::isfinite(value) && value > 0; };
    if (!positive(rule.zeroTolerance))
        return "допуск нуля должен быть больше нуля";
    // At 100 % the tolerance would equal the gas itself, and a detector reading 0 would still be
    // within it.
    if (!positive(rule.spanTolerancePercent) || rule.spanTolerancePercent >= 100)
        return "допуск чувствительности должен быть больше 0 и меньше 100 %";
    if (!positive(rule.asFoundLimitPercent) || rule.asFoundLimitPercent >= 100)
        return "предел отклонения до калибровки должен быть больше 0 и меньше 100 %";
    if (!positive(rule.sensitivityChangeLimitPercent) || rule.sensitivityChangeLimitPercent >= 100)
        return "предел изменения чувствительности должен быть больше 0 и меньше 100 %";
    if (!positive(rule.functionTestTolerancePercent) || rule.functionTestTolerancePercent >= 100)
        return "допуск показания при проверке срабатывания должен быть больше 0 и меньше 100 %";
    if (!positive(rule.t90LimitSeconds))
        return "предел t90 должен быть больше нуля";
    if (!positive(rule.alarmTimeLimitSeconds))
        return "предел времени срабатывания должен быть больше нуля";
    if (!positive(rule.settling.windowSeconds) || !positive(rule.settling.relativeTolerance) ||
        !positive(rule.settling.absoluteTolerance) || !positive(rule.settling.maxSpacingSeconds))
        return "правило установившегося показания должно быть больше нуля";
    // Compared with the window only after the window itself has been checked. With a window of 20
    // s a step limit of 20 s is refused, since it would leave no time beyond a single full window.
    if (!positive(rule.stepLimitSeconds) || rule.stepLimitSeconds <= rule.settling.windowSeconds)
        return "предел времени шага должен быть больше окна установившегося показания";
    if (!positive(rule.silenceLimitSeconds))
        return "предел молчания датчика должен быть больше нуля";
    return {};
}

} // namespace olvenor
