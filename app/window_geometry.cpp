#include "app/window_geometry.h"

#include "core/program_settings.h"

#include <QSettings>
#include <QWidget>

namespace olvenor {
namespace {

QString Key(const QWidget& window)
{
    return QStringLiteral("windows/%1/geometry").arg(window.objectName());
}

} // namespace

void RestoreWindowGeometry(QWidget& window)
{
    const QSettings* settings = ProgramSettings();
    if (!settings)
        return;
    // Qt checks what it reads and keeps the window on a screen; anything else leaves it as is.
    const QVariant kept = settings->value(Key(window));
    if (kept.typeId() == QMetaType::QByteArray)
        window.restoreGeometry(kept.toByteArray());
}

void RememberWindowGeometry(const QWidget& window)
{
    if (QSettings* settings = ProgramSettings())
        settings->setValue(Key(window), window.saveGeometry());
}

} // namespace olvenor
