/*
 * Builds the toolbar extension arrow from PNG files in Qt's own resources and leaves other icons
 * to the wrapped style. UseMenuArrowStyle puts this proxy over the application's style if that is
 * Fusion or Windows.
 */
#include "app/widgets/menu_arrow_style.h"

#include <QApplication>
#include <QImageReader>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>

namespace olvenor {

QIcon MenuArrowStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                   const QWidget* widget) const
{
    if (icon != SP_ToolBarHorizontalExtensionButton)
        return QProxyStyle::standardIcon(icon, option, widget);
    // Without an option the application's direction decides.
    const bool rightToLeft =
        option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
    QIcon arrow;
    // One icon holds three sizes for QIcon to choose from; 16 in right-to-left reads
    // toolbar-ext-h-rtl-16.png.
    for (const int size : {8, 16, 32}) {
        QImageReader reader(
            QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-%1%2.png")
                .arg(rightToLeft ? QStringLiteral("rtl-") : QString())
                .arg(size),
            "png");
        // Told the format and not to guess, the reader asks no plugin.
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        // A Qt whose files are named otherwise gets its own icon, plugins and all.
        if (image.isNull())
            return QProxyStyle::standardIcon(icon, option, widget);
        arrow.addPixmap(QPixmap::fromImage(image));
    }
    return arrow;
}

void UseMenuArrowStyle()
{
    // Already installed: a second call must not wrap the proxy again.
    if (qobject_cast<MenuArrowStyle*>(QApplication::style()))
        return;
    const QString name = QApplication::style()->name();
    if (name.compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0 &&
        name.compare(QLatin1String("windows"), Qt::CaseInsensitive) != 0)
        return;
    // The proxy takes ownership of its base, so it gets a fresh instance; if the factory makes
    // none, the current style stays.
    if (QStyle* same = QStyleFactory::create(name))
        QApplication::setStyle(new MenuArrowStyle(same));
}

} // namespace olvenor
