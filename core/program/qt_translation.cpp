#include "core/program/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace olvenor {

QLocale ProgramLanguage()
{
    return QLocale(QLocale::Russian, QLocale::Russia);
}

QtTranslation::QtTranslation(const QLocale& language)
{
    // qtbase holds the texts of Qt Core, Gui and Widgets: the parser, the dialogs, the buttons.
    installed_ = translator_.load(language, QStringLiteral("qtbase"), QStringLiteral("_"),
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                 QCoreApplication::installTranslator(&translator_);
}

QtTranslation::~QtTranslation()
{
    if (installed_)
        QCoreApplication::removeTranslator(&translator_);
}

} // namespace olvenor
