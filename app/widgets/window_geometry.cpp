#include "app/widgets/window_geometry.h"

#include "core/settings/program_settings.h"

#include <QEvent>
#include <QSettings>
#include <QWidget>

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
        // Qt checks what it reads and keeps the window on a screen; anything else leaves it as
        // it is.
        const QVariant kept = settings->value(Key(window));
        if (kept.typeId() == QMetaType::QByteArray)
            window.restoreGeometry(kept.toByteArray());
    }
    new GeometryKeeper(window);
}

} // namespace olvenor
