#pragma once

class QWidget;

namespace olvenor {

// The place and size of a window beyond the main form, kept in the program's settings under
// the window's object name. Nothing without settings (--no-settings); the main form is never
// given one: it keeps its designed place.
//
// Puts the window where it was last left, and keeps its place from now on: whenever it is
// hidden, closed, or goes with the program while still open. A kept place is brought onto the
// screen it overlaps most, no larger than that screen leaves to windows; one on no screen (a
// screen gone since, a damaged settings file) is not used. Called by whoever makes the window,
// once, after its object name and default size are set.
void KeepWindowGeometry(QWidget& window);

} // namespace olvenor
