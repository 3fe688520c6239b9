#pragma once

#include <QString>

#include <optional>

namespace olvenor {

// What the technician may type into a field of the register. A tag goes into tables, terminals,
// CSV files and certificates: a control character there (an escape sequence, a line break, a
// tab) would garble them or change what a terminal shows, and a text longer than a label holds
// is a paste gone wrong. Such a text is refused, never cut or changed behind the technician's
// back.
struct TextField {
    QString name; // as the message names it: "тег"
    int maxLength;
    bool required = false;
};

inline const TextField kTagField{QStringLiteral("тег"), 64};
inline const TextField kLocationField{QStringLiteral("место установки"), 200};
inline const TextField kSerialField{QStringLiteral("заводской номер"), 64};
inline const TextField kGasField{QStringLiteral("газ"), 64};
inline const TextField kSiteField{QStringLiteral("объект"), 200, true};
inline const TextField kLineField{QStringLiteral("линия"), 200, true};
inline const TextField kTechnicianField{QStringLiteral("техник"), 100};
inline const TextField kNoteField{QStringLiteral("заметка"), 2000, true};
inline const TextField kCylinderTextField{QStringLiteral("поле баллона"), 100};

// Why the text cannot go into the field (one sentence in Russian), or nothing when it can. The
// text is taken as trimmed (Trimmed): leading and trailing spaces are no fault.
std::optional<QString> TextFault(const QString& text, const TextField& field);
QString Trimmed(const QString& text);

// A text of the register as it is shown or printed: a character that is not printable (from an
// imported register that was written by other means) as \x1B or \u202E, so that it is seen and
// does nothing.
QString Printable(const QString& text);

} // namespace olvenor
