#pragma once

#include "procedure/procedure.h"
#include "record/procedure_plot.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace olvenor {

// The test gas as its cylinder's certificate states it.
struct CertificateGas {
    QString gas; // "CH4"
    double concentration = 0;
    QString balance;
    QString cylinder; // the cylinder's number; empty: not a cylinder of the register
    QString lot;
    QString certificate;
    QDate expiry;
    bool expired = false;
    QString expiryOverride; // why an expired cylinder was used
};

// Everything one procedure's certificate says.
struct ProcedureCertificate {
    QString number;
    ProcedureKind kind = ProcedureKind::Calibration;
    QString company;
    QString companyAddress;
    QString customer;
    QString site;
    QString line;

    QString tag;
    QString location;
    int address = 0;
    QString serial;
    QString checksum; // read during the procedure
    QString port;     // "COM1 (/dev/ttyUSB0)"

    ProcedurePlan plan; // the gas, the thresholds read, the rule
    std::optional<CertificateGas> gas;
    ProcedureResult result;
    std::vector<TimedValue> trace;
    std::vector<PlotMark> marks;

    QString temperature; // as typed by the technician; empty: not given
    QString humidity;
    QString pressure;
    QString technician;
    QDateTime workStarted;
    QDateTime workEnded;
    QDate issued;
    std::optional<QDate> nextDue;
    QString recordId; // the register's event of the end
};

// The method, in one sentence, and the decision rule, one line a limit: as printed.
QString MethodText(const ProcedureCertificate& certificate, const QLocale& locale);
QStringList RuleLines(const DecisionRule& rule, ProcedureKind kind, const QLocale& locale);

// Writes the certificate as one A4 page in Russian at path: the number, who did the work and
// for whom, the detector, the method and the decision rule, the gases, the results as found and
// as left, the adjustments, the response and recovery times, the alarms, the verdict, the
// conditions, the technician, the dates, the next due date, a plot of the readings with the
// steps marked. The file appears whole or not at all. Returns why it could not be written.
QString WriteProcedureCertificate(const ProcedureCertificate& certificate, const QString& path,
                                  const QLocale& locale);

} // namespace olvenor
