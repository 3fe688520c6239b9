#pragma once

#include <QFunctionPointer>
#include <QString>

namespace olvenor {

// The program's own modules, loaded when first used: each at a fixed place relative to the
// program's own file (fromProgram, e.g. "../lib/olvenor-service/x.so"), the same in the build tree
// as installed. Neither the environment nor the working folder has a say in what code is loaded.
// Empty when the program's folder is not known.
QString ModulePath(const char* fromProgram);

// The module's entry point by its name, the module loaded on the first call and never unloaded.
// Null if the module is missing, cannot be loaded or has no such entry, with the reason in *error.
QFunctionPointer LoadModuleEntry(const char* fromProgram, const char* entry, QString* error);

} // namespace olvenor
