#pragma once

#include "report/visit_report.h"

#include <QByteArray>
#include <QString>

namespace olvenor {

// The report as one PDF document, A4 landscape, on as many pages as its rows take: the header
// (site, line, customer, technician, date, the visit's start and end, the profile), a table row
// per detector, the summary, and lines for the technician's and the customer's signatures.
// Every page is numbered "стр. N из M". Returns the document; empty with `error` set when it
// could not be made.
QByteArray VisitReportPdf(const VisitReport& report, QString* error);

} // namespace olvenor
