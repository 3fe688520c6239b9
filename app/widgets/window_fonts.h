#pragma once

#include <QFont>
#include <QString>

namespace olvenor {

// The window's fonts, set by pixel size so that they do not depend on the screen's resolution.
// DejaVu Sans Condensed is the narrowest well-hinted face with Cyrillic on Debian that keeps
// every caption inside its designed control (see the caption tests).
inline constexpr const char* kWindowFontFamily = "DejaVu Sans Condensed";
inline constexpr int kWindowFontPixels = 11; // 8 pt at 96 dpi
inline constexpr int kLargeFontPixels = 16;  // 12 pt at 96 dpi

QFont WindowFont();
QFont LargeFont(bool bold);

} // namespace olvenor
