#pragma once

#include <QProxyStyle>

namespace olvenor {

// Qt's own style, with one icon read another way: the arrow of a menu bar whose entries do not
// fit. Qt's common style reads it from PNG files by name, which makes Qt load every image format
// plugin on the system to ask each whether it reads PNG (about a millisecond at every start, for
// an arrow the window's menu, which always fits, never shows). Here the same files are read as
// PNG, by Qt's built-in reader alone; the icon is the same.
class MenuArrowStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

// Makes the application's style a MenuArrowStyle over the same style, when that is one of Qt's
// own that read the arrow so (Fusion, Windows); any other style is left as it is. Call it before
// the first widget is made.
void UseMenuArrowStyle();

} // namespace olvenor
