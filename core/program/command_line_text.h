#pragma once

#include <QCommandLineOption>
#include <QString>

#include <vector>

namespace olvenor {

// Text from a command line as a message shows it: each control character written out (\t, \n,
// \r, else \xNN), so that a carriage return left from a CRLF list of ports shows as such instead
// of moving the terminal's cursor back over the message.
QString WrittenOut(const QString& text);

// A value given on a command line as a message shows it: written out, in «».
QString QuotedValue(const QString& value);

// Why a value given on a command line is refused before it is read, when it holds a control
// character ("«/dev/ttyUSB3\r» содержит управляющий символ (код 0d)"); empty when it holds
// none. No value of either program has a use for one, and such a character is how a name pasted
// from a list or a script's CRLF ending reaches the line.
QString ControlCharacterComplaint(const QString& value);

// One row of a program's --help: what is written (an option with its value, a command with its
// arguments) and what it does, its lines separated by '\n'.
struct HelpRow {
    QString written;
    QString text;
};

// The rows, each "  WRITTEN" padded to column, its text beside it and every further line of the
// text under the first.
QString HelpRows(const std::vector<HelpRow>& rows, int column);

// How an option is written in a help row: "-h, --help", "--address N".
QString WrittenOption(const QCommandLineOption& option, const QString& valueName);
QString WrittenOption(const QCommandLineOption& option);

} // namespace olvenor
