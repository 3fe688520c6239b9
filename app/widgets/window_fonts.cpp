/*
 * Builds the window's fonts through one helper, so that family, sans-serif fallback and pixel
 * sizing stay the same and only size and weight differ.
 */
#include "app/widgets/window_fonts.h"

namespace olvenor {

namespace {

QFont FontOfPixels(int pixels, bool bold)
{
    QFont font(QString::fromLatin1(kWindowFontFamily));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

} // namespace

QFont WindowFont()
{
    return FontOfPixels(kWindowFontPixels, false);
}

QFont LargeFont(bool bold)
{
    return FontOfPixels(kLargeFontPixels, bold);
}

} // namespace olvenor
