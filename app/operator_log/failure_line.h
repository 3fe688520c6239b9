#pragma once

#include <QString>

namespace olvenor {

// Whether a line of the operator log reports a failure: a reply not this request's ("ошибка"),
// none at all ("нет ответа", "ошибка связи"), or the detector's refusal ("отказ датчика"). The
// operator's notes ("ЧЧ:ММ:СС Заметка: …") report nothing, whatever they say.
bool ReportsFailure(const QString& line);

} // namespace olvenor
