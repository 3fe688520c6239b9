#pragma once

#include <QString>

namespace olvenor {

// Every event, detector and cylinder of the register is known by a UUID, so that registers of
// several machines combine by their ids alone.
QString NewRegisterId();

// A site or a line is known by its name: two machines that name a site alike ("Котельная №3",
// "котельная  №3") mean one site, and their records combine under it. The key leaves out case,
// runs of spaces and the Unicode form.
QString NameKey(const QString& name);
QString SiteId(const QString& siteName);
QString LineId(const QString& siteId, const QString& lineName);

// The id of what is derived from a record of another store (a line of calibrations.csv), the
// same on every machine that takes it over: taking it over twice, or on two machines whose
// registers are later combined, gives one event.
QString DerivedId(const QString& origin);

// A text that is a UUID in the form the register writes.
bool IsRegisterId(const QString& text);

} // namespace olvenor
