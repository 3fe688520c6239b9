/*
 * Keeps the workplace in the program settings and derives ids and display text from it. Site and
 * line count only as a pair: with either one empty, both ids are empty and the text is "без
 * объекта".
 */
#include "app/register/workplace_choice.h"

#include "core/settings/program_settings.h"
#include "register/register_ids.h"
#include "register/register_text.h"

#include <QSettings>

namespace olvenor {

namespace {

// Renaming a key would lose the choice already kept under it.
const QString kSite = QStringLiteral("register/site");
const QString kLine = QStringLiteral("register/line");
const QString kTechnician = QStringLiteral("register/technician");

// A kept text that the register would refuse is not used: it was not written by this program.
QString Kept(const QSettings& settings, const QString& key, const TextField& field)
{
    const QString text = Trimmed(settings.value(key).toString());
    return TextFault(text, field) ? QString() : text;
}

} // namespace

QString WorkplaceChoice::SiteId() const
{
    // Qualified, because inside the class the plain name finds this method and not the free
    // function.
    return Chosen() ? olvenor::SiteId(site) : QString();
}

QString WorkplaceChoice::LineId() const
{
    // Built on the site's id as well as the line's own name.
    return Chosen() ? olvenor::LineId(SiteId(), line) : QString();
}

QString WorkplaceChoice::Text() const
{
    return Chosen() ? QStringLiteral("%1 / %2").arg(Printable(site), Printable(line))
                    : QStringLiteral("без объекта");
}

WorkplaceChoice LoadWorkplace()
{
    WorkplaceChoice choice;
    if (const QSettings* settings = ProgramSettings()) {
        choice.site = Kept(*settings, kSite, kSiteField);
        choice.line = Kept(*settings, kLine, kLineField);
        choice.technician = Kept(*settings, kTechnician, kTechnicianField);
        // If the line is refused, the site is dropped too; the technician stays.
        if (!choice.Chosen())
            choice.site = choice.line = QString();
    }
    return choice;
}

void SaveWorkplace(const WorkplaceChoice& choice)
{
    if (QSettings* settings = ProgramSettings()) {
        settings->setValue(kSite, choice.site);
        settings->setValue(kLine, choice.line);
        settings->setValue(kTechnician, choice.technician);
    }
}

} // namespace olvenor
