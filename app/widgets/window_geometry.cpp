#include "app/widgets/window_geometry.h"

#include "app/widgets/geometry_on_screens.h"
#include "core/settings/program_settings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QWidget>

#include <optional>

namespace olvenor {
namespace {

QString Key(const QWidget& window)
{
    return QStringLiteral("windows/%1/geometry").arg(window.objectName());
}

void Remember(const QWidget& window)
{
    if (QSettings* settings = ProgramSettings())
        settings->setValue(Key(window), window.saveGeometry());
}

// Lives as the window's child. A window still open when the program ends is hidden as it is
// destroyed, while its children still live, so that case needs nothing of its own.
class GeometryKeeper : public QObject {
public:
    explicit GeometryKeeper(QWidget& window) : QObject(&window), window_(window)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &window_ && event->type() == QEvent::Hide)
            Remember(window_);
        return false;
    }

private:
    QWidget& window_;
};

} // namespace

void KeepWindowGeometry(QWidget& window)
{
    if (const QSettings* settings = ProgramSettings()) {
        // Anything else than a place on a screen leaves the window as it is.
        const QVariant kept = settings->value(Key(window));
        if (kept.typeId() == QMetaType::QByteArray) {
            QList<ScreenRoom> screens;
            for (const QScreen* screen : QGuiApplication::screens())
                screens.append({screen->availableGeometry(), screen->geometry().width()});
            const int titleBar =
                window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
            if (const std::optional<QByteArray> fitted = FitKeptGeometry(
                    kept.toByteArray(), screens,
                    QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen()), titleBar))
                window.restoreGeometry(*fitted);
        }
    }
    new GeometryKeeper(window);
}

} // namespace olvenor
