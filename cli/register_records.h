#pragma once

#include "cli/command_line.h"
#include "cli/records.h"
#include "register/detector_overview.h"
#include "register/register_import.h"

#include <QHash>
#include <QLocale>

namespace olvenor::cli {

// The CSV columns of the register's commands.
QStringList RegisterCsvColumns(CliCommand command);

// What the events and detectors of the register are called where they are printed: the names
// of the sites and lines, the tags of the detectors.
struct RegisterNames {
    QHash<QString, QString> sites;
    QHash<QString, QString> lines;
    QHash<QString, QString> tags; // by every detector id, joined ones too
};

// The register's records as olvenor-cli prints them: a sentence for people (numbers in
// `locale`, every text as Printable shows it), named fields for JSON and CSV.
class RegisterRecords {
public:
    explicit RegisterRecords(QLocale locale);

    Record Detector(const DetectorRow& row) const;
    // An event of a card, or of the export with the names of what it is about.
    Record Event(const RegisterEvent& event, const QString& supersededBy,
                 const RegisterNames* names = nullptr) const;
    Record Imported(const QString& folder, const ImportResult& result) const;

private:
    QString Number(double value) const;
    QLocale locale_;
};

} // namespace olvenor::cli
