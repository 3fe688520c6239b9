#pragma once

#include <QString>

namespace olvenor {

// The site and line the technician works on, and who the technician is, as chosen in
// Сервис → "Объект и линия…" and kept in the settings. Until a site and line are chosen the work
// is "без объекта": its records can be assigned to a site later.
struct WorkplaceChoice {
    QString site; // the names as typed
    QString line;
    QString technician;

    bool Chosen() const { return !site.isEmpty() && !line.isEmpty(); }
    QString SiteId() const; // empty when none is chosen
    QString LineId() const;
    // "Котельная №3 / Линия 1", or "без объекта".
    QString Text() const;
};

// As kept in the settings; the defaults when there are none (--no-settings) or they do not read.
WorkplaceChoice LoadWorkplace();
void SaveWorkplace(const WorkplaceChoice& choice);

} // namespace olvenor
