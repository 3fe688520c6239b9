#pragma once

#include "core/port/port_settings.h"
#include "protocol/address_text.h"
#include "protocol/bcd_value.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace olvenor::cli {

enum class OutputFormat { Text, Json, Csv };

// A command of the program. Adding one: a value here, its row in the command table
// (command_line.cpp: name, arguments, help, its own options and how its arguments are read), its
// CSV columns (records.cpp) and its run (CommandRun::Begin); the compiler names each switch
// that still lacks it.
enum class CliCommand {
    Read,
    Poll,
    Thresholds,
    SetThreshold,
    Zero,
    Span,
    Checksum,
    SetAddress,
    Scan,
    Listen,
    RegisterList,
    RegisterShow,
    RegisterExport,
    RegisterImport,
    Due,
    Calibrate,
    BumpTest,
};

// The commands that only read or change the detector register, without the line.
bool WorksOnRegister(CliCommand command);

// A value given on the command line, read and encoded before the port is opened: a value that
// cannot be sent is refused there and never reaches the line. Only its encoded form is kept: the
// detector takes six digits, and what it was sent is what the records say.
struct CommandValue {
    BcdValue encoded;
};

struct CliOptions {
    QString port; // a device or tcp://HOST:PORT; empty: the first USB serial adapter
    std::int32_t address = 1;
    PortSettings line; // speed and parity from the options, 8 data bits, 1 stop bit
    std::chrono::milliseconds timeout{1000};
    bool timeoutGiven = false; // scan computes its own from the line settings otherwise
    OutputFormat format = OutputFormat::Text;
    CliCommand command = CliCommand::Read;

    std::optional<long long> pollCount; // none: until stopped
    std::chrono::milliseconds pollInterval{1000};
    int threshold = 1;           // set-threshold: 1 or 2
    CommandValue value;          // set-threshold, zero, span
    std::int32_t newAddress = 0; // set-address
    int scanFirst = kMinAddress; // scan
    int scanLast = kMaxAddress;
    std::optional<std::chrono::milliseconds> listenFor; // listen; none: until stopped

    // The detector register: where it is, and the site and line what is done belongs to.
    QString dataDir;                        // --data-dir; empty: the window's default data folder
    QString site;                           // --site and --line; empty: "без объекта"
    QString siteLine;                       // the line of that site
    QString technician;                     // --technician; empty: the login name
    std::optional<std::int32_t> oldAddress; // set-address --old-address: who is moved
    bool addressGiven = false;              // register show --address
    QString tag;                            // register show TAG
    QString importFolder;                   // register import DIR
    int withinDays = 0;                     // due --within

    // calibrate and bump-test
    QString cylinder;          // --cylinder: a cylinder of the register, by its id or number
    std::optional<double> gas; // --gas: the test gas's concentration, without a cylinder
    double zeroGas = 0;        // --zero-gas
    QString certificatePath;   // --certificate
    QString temperature;       // --temperature, --humidity, --pressure: as typed
    QString humidity;
    QString pressure;

    bool help = false;
    bool version = false;
};

struct ParsedCommandLine {
    std::optional<CliOptions> options;
    QString error; // when options is empty: one line for stderr
};

// Reads the arguments after the program name. Options may stand before or after the command;
// "--" ends them (a negative number, "-1.5", is an argument all the same). Numbers given as
// values take "." always and, with text output, also localeSeparator (the decimal separator of
// LC_NUMERIC); anything else, a value out of range or one the detector's six digits cannot carry
// is an error, in the protocol's own words for a value to send. An option given twice, a value
// or argument with a control character, and a port the run could not take are refused. The
// parser's own messages (an unknown option, a value missing) are in the language of the Qt
// translation installed (QtTranslation).
ParsedCommandLine ParseCommandLine(const QStringList& arguments, const QString& localeSeparator);

// The Russian help, --help's output.
QString HelpText();

} // namespace olvenor::cli
