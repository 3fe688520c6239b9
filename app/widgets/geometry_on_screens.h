#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>

#include <optional>

namespace olvenor {

// A screen as a window's kept place is fitted to it: the part the desktop leaves to windows, and
// its whole width.
struct ScreenRoom {
    QRect available;
    int width = 0;
};

// What QWidget::saveGeometry wrote, moved and cut down to lie on the screen it overlaps most
// (within its room, the window below a title bar of `titleBar` pixels), and said to be on that
// screen; nothing when it is no geometry Qt wrote, overlaps no screen, or was kept on a screen of
// much another width (at another scale: Qt refuses it too). `primary` is where Qt puts a window
// kept on a screen gone. Qt's own restoring lets a window be as large as widgets may be (16777215
// pixels a side), which no screen shows and whose paint buffers the window cannot have. Qt Core
// alone.
std::optional<QByteArray> FitKeptGeometry(const QByteArray& kept, const QList<ScreenRoom>& screens,
                                          qsizetype primary, int titleBar);

} // namespace olvenor
