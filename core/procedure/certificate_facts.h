#pragma once

#include "core/procedure/procedure_recorder.h"
#include "core/procedure/procedure_run.h"
#include "core/settings/procedure_settings.h"
#include "record/procedure_certificate.h"
#include "register/cylinder.h"
#include "register/detector_state.h"

#include <QDate>
#include <QString>

#include <optional>

namespace olvenor {

class DetectorRegister;

// What a certificate takes from outside the procedure: the settings, the register, the
// technician's typing.
struct CertificateContext {
    CertificateIssuer issuer;
    QString site; // names, as the register has them
    QString line;
    std::optional<DetectorState> detector;
    std::optional<Cylinder> cylinder;
    QString port; // "COM1 (/dev/ttyUSB0)"
    QString technician;
    QString temperature;
    QString humidity;
    QString pressure;
};

// The certificate of a procedure that has ended.
ProcedureCertificate CertificateFor(const ProcedureRun& run, const ProcedureRecorder& recorder,
                                    const CertificateContext& context);

// The next due date after it: none after a calibration that did not pass; else the detector's
// due date as the register now has it (or six months on, with no register).
std::optional<QDate> NextDueAfter(DetectorRegister* reg, const QString& detectorId,
                                  const ProcedureResult& result, const QDate& today);

} // namespace olvenor
