#pragma once

#include <QLocale>
#include <QTranslator>

namespace olvenor {

// The language the programs speak, whatever the session's: every text they print or show is
// Russian, and so are the command-line parser's own messages among them.
QLocale ProgramLanguage();

// Qt's own texts in a language (its file dialogs, standard buttons, the command-line parser's
// messages), from Debian's translations (qt6-translations-l10n), for as long as the object
// lives. Needs the application object. When the language has none, Qt speaks English.
class QtTranslation {
public:
    explicit QtTranslation(const QLocale& language);
    ~QtTranslation();
    QtTranslation(const QtTranslation&) = delete;
    QtTranslation& operator=(const QtTranslation&) = delete;

    bool Installed() const { return installed_; }

private:
    QTranslator translator_;
    bool installed_ = false;
};

} // namespace olvenor
