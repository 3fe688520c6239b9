#include "app/command_line.h"
#include "app/widgets/menu_arrow_style.h"
#include "app/widgets/window_fonts.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/program/qt_translation.h"
#include "core/program/stop_signals.h"
#include "core/session/line_session.h"
#include "core/settings/program_settings.h"
#include "core/settings/remembered_port.h"
#include "olvenor_version.h"
#include "record/data_folder.h"
#include "record/record_time.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>

namespace {

void PrintError(const QString& message)
{
    std::fprintf(stderr, "olvenor: %s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    // Before the application object, so that help and version need no display.
    {
        QStringList given;
        for (int i = 0; i < argc; ++i)
            given << QString::fromLocal8Bit(argv[i]);
        switch (olvenor::ReadWindowCommandLine(given).asked) {
        case olvenor::WindowCommandLine::Asked::Help:
            std::fputs(olvenor::WindowHelp().toLocal8Bit().constData(), stdout);
            return 0;
        case olvenor::WindowCommandLine::Asked::Version:
            std::printf("olvenor %s\n", OLVENOR_VERSION);
            return 0;
        case olvenor::WindowCommandLine::Asked::Window:
            break;
        }
    }

    olvenor::ReadLocalTimeZoneOnce();
    // Desktops match the window to its menu entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(OLVENOR_APP_ID));
    QApplication app(argc, argv);
    olvenor::UseMenuArrowStyle();
    // Read once the application has taken out Qt's own options; refused in the program's words.
    const olvenor::WindowCommandLine line = [&app] {
        const olvenor::QtTranslation parserLanguage(olvenor::ProgramLanguage());
        return olvenor::ReadWindowCommandLine(app.arguments());
    }();
    if (!line.error.isEmpty()) {
        PrintError(line.error);
        std::fprintf(stderr, "%s\n", olvenor::WindowUsage().toLocal8Bit().constData());
        return 2;
    }
    const olvenor::WindowOptions& options = line.options;
    // File dialogs and standard buttons in the operator's language.
    const olvenor::QtTranslation operatorsLanguage(QLocale::system());
    if (const QString unread = olvenor::OpenProgramSettings(options.noSettings); !unread.isEmpty())
        PrintError(unread);

    QApplication::setFont(olvenor::WindowFont());
    int result = 0;
    {
        olvenor::MainWindow window(options.ports, olvenor::DataFolder(options.dataFolder));
        QString refused;
        window.Session().ChangePortSettings([&](olvenor::ComPort& port) {
            refused = olvenor::RestorePortChoices(port, options.ports, olvenor::ProgramSettings());
        });
        if (!refused.isEmpty())
            PrintError(refused);
        const olvenor::StopSignalWatch stopSignals([&window](int) {
            window.close();
            QApplication::quit();
        });
        window.show();
        result = app.exec();
    }
    if (const QString unwritten = olvenor::CloseProgramSettings(); !unwritten.isEmpty())
        PrintError(unwritten);
    return result;
}
