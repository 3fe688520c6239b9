#pragma once

#include <QString>

class QSettings;

namespace olvenor {

// The file the program keeps the operator's choices in between runs (the port settings, the
// device behind each port name, the geometry of its windows):
// $XDG_CONFIG_HOME/olvenor/olvenor.conf, or ~/.config/olvenor/olvenor.conf without that
// variable. One settings object for the whole program, handed out by ProgramSettings(); null
// when nothing is to be read or written.
QString ProgramSettingsPath();

// Opens the file at path, or none when disabled (--no-settings). A file that cannot be read as
// settings (a directory in its place, no permission, not a settings file) is left as it is: the
// program starts from its defaults and writes nothing. Returns, for that case only, one line
// for the operator saying so.
QString OpenProgramSettings(bool disabled, const QString& path = ProgramSettingsPath());
// Writes what was changed and lets the object go; ProgramSettings() is null after it. Returns,
// when the file could not be written (no permission, its folder not to be made), one line for
// the operator saying so.
QString CloseProgramSettings();

QSettings* ProgramSettings();

} // namespace olvenor
