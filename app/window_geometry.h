#pragma once

class QWidget;

namespace olvenor {

// The place and size of a window beyond the main form, kept in the program's settings under
// the window's object name. Nothing without settings (--no-settings); the main form is never
// given one: it keeps its designed place.
void RestoreWindowGeometry(QWidget& window);
void RememberWindowGeometry(const QWidget& window);

} // namespace olvenor
