#pragma once

#include "record/calibration_record.h"

#include <QLocale>
#include <QString>

namespace olvenor {

// Writes the certificate of one calibration as a one-page A4 PDF at path: the record's fields,
// then lines for the technician's name and signature. Numbers and the date follow `locale`. The
// file appears whole or not at all. Returns why it could not be written; empty on success.
QString WriteCalibrationCertificate(const CalibrationRecord& record, const QString& path,
                                    const QLocale& locale);

} // namespace olvenor
