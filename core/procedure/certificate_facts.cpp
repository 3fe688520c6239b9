/*
 * Gathers what a procedure leaves in its run, its recorder and the caller's context into one
 * certificate, and works out when the detector is next due. CertificateFor mostly copies, and
 * leaves a part at its default when the context or the run does not have it. NextDueAfter asks the
 * register, so its answer depends on what was written there before the call.
 */
#include "core/procedure/certificate_facts.h"

#include "register/detector_register.h"
#include "register/due_date.h"

#include <QDateTime>

namespace olvenor {

ProcedureCertificate CertificateFor(const ProcedureRun& run, const ProcedureRecorder& recorder,
                                    const CertificateContext& context)
{
    ProcedureCertificate c;
    const ProcedureStart& start = recorder.Start();
    c.number = start.certificate;
    c.kind = run.Plan().plan.kind;
    c.company = context.issuer.company;
    c.companyAddress = context.issuer.companyAddress;
    c.customer = context.issuer.customer;
    c.site = context.site;
    c.line = context.line;
    if (context.detector) {
        c.tag = context.detector->tag;
        c.location = context.detector->location;
        c.serial = context.detector->serial;
    }
    c.address = run.Plan().address;
    c.checksum = run.Checksum();
    c.port = context.port;
    // Without a current procedure the plan given to the run stands in, and result and trace keep
    // their defaults.
    c.plan = run.Current() ? run.Current()->Plan() : run.Plan().plan;
    if (context.cylinder) {
        const Cylinder& cylinder = *context.cylinder;
        // Needs c.plan from above for the expired mark. The last field, the reason for using an
        // expired cylinder, stays empty until the result has been copied.
        c.gas = CertificateGas{cylinder.gas,    cylinder.concentration, cylinder.balance,
                               cylinder.number, cylinder.lot,           cylinder.certificate,
                               cylinder.expiry, c.plan.cylinderExpired, {}};
    }
    if (run.Current()) {
        c.result = run.Current()->Result();
        c.trace = run.Current()->Trace();
    }
    if (c.gas)
        c.gas->expiryOverride = QString::fromStdString(c.result.expiryOverride);
    c.marks = recorder.Marks();
    c.temperature = context.temperature;
    c.humidity = context.humidity;
    c.pressure = context.pressure;
    c.technician = context.technician;
    // The test is for a value being there, so a start at 0 ms still counts. WallMs turns the run's
    // own time into milliseconds since the epoch.
    if (c.result.startMs)
        c.workStarted = QDateTime::fromMSecsSinceEpoch(run.WallMs(*c.result.startMs));
    if (c.result.endMs)
        c.workEnded = QDateTime::fromMSecsSinceEpoch(run.WallMs(*c.result.endMs));
    c.issued = QDate::currentDate();
    c.recordId = recorder.EndEvent();
    return c;
}

std::optional<QDate> NextDueAfter(DetectorRegister* reg, const QString& detectorId,
                                  const ProcedureResult& result, const QDate& today)
{
    if (result.kind == ProcedureKind::Calibration && result.outcome != Outcome::Passed)
        return std::nullopt;
    if (reg && !detectorId.isEmpty()) {
        if (const std::optional<DetectorState> state = reg->Detector(detectorId)) {
            std::optional<int> siteMonths;
            if (const std::optional<SiteEntry> site = reg->Site(state->site))
                siteMonths = site->intervalMonths;
            // An unknown site leaves siteMonths empty, and the due date is then worked out without
            // a site interval.
            const Due due = DueOf(*state, siteMonths, today);
            if (due.date)
                return due.date;
        }
    }
    // Reached with no register, no detector id, a detector the register does not know, or one
    // without a due date. Only a passed calibration gets the default interval from today; other
    // kinds get no date.
    if (result.kind == ProcedureKind::Calibration)
        return today.addMonths(kDefaultIntervalMonths);
    return std::nullopt;
}

} // namespace olvenor
