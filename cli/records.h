#pragma once

#include "cli/command_line.h"
#include "cli/exchange_outcome.h"
#include "core/session/bus_scan.h"
#include "engine/replies.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace olvenor::cli {

// One result as the program prints it: a sentence for people, named fields for JSON and CSV.
struct Record {
    QString text;
    QList<std::pair<QString, QJsonValue>> fields;
};

// A number for JSON and CSV as its text shows it, so that JSON prints 12.3456 and not the
// binary neighbour that BcdToFloat's scaling may give (12.345600000000001).
QJsonValue JsonNumber(double value);
// The status as JSON and CSV name it: "normal", "threshold1", "threshold2", "sensor_break".
QString StatusName(StatusKind kind);
// The firmware checksum's four bytes in hexadecimal.
QString ChecksumHex(const ChecksumReading& checksum);

// The columns of a command's CSV, in order; a record leaves the columns it has no field for
// empty, so that a poll's failed reading and a good one share the header.
QStringList CsvColumns(CliCommand command);

// Why a scan ended before it had asked all of an address: the "error" name and the words.
struct ScanCutShort {
    QString error;
    QString reason;
};

// Builds the records of each command. Numbers in the text use textSeparator (the locale's);
// JSON and CSV carry them with ".", in the shortest form that reads back to the same value.
class Records {
public:
    explicit Records(std::string textSeparator);

    // time: the moment of a poll, printed on poll lines only.
    Record Reading(std::int32_t address, double concentration, const StatusReading& status,
                   const std::optional<QDateTime>& time) const;
    Record Thresholds(std::int32_t address, double threshold1, double threshold2) const;
    Record Checksum(std::int32_t address, const ChecksumReading& checksum) const;
    Record Correction(std::int32_t address, Command command, double value) const;
    Record AddressAssigned(std::int32_t newAddress) const;
    // A poll that gave no whole reading: the concentration when only the status was lost.
    Record PollFailure(std::int32_t address, const QDateTime& time,
                       std::optional<double> concentration, const ExchangeFailure& failure) const;
    // What a scan found at an address: what read, and what did not in "error" and "message";
    // with cutShort, the scan ended before it had asked the rest, and the parts not asked are
    // among what did not read.
    Record ScanFound(const ScanFinding& finding,
                     const std::optional<ScanCutShort>& cutShort = std::nullopt) const;

    QString Number(double value) const; // as the text shows it

private:
    std::string textSeparator_;
};

// Prints records in the chosen format, one line each, flushed at once so that a pipe sees every
// line as it comes. CSV starts with its header line.
class RecordOutput {
public:
    RecordOutput(OutputFormat format, QStringList csvColumns, std::FILE* stream);

    // False when the line could not be written (a pipe whose reader has gone).
    bool Write(const Record& record);

private:
    bool WriteLine(QByteArray line); // UTF-8, without its line break

    OutputFormat format_;
    QStringList columns_;
    std::FILE* stream_;
    bool headerWritten_ = false;
};

} // namespace olvenor::cli
