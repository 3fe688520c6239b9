// Whatever calibrations.csv holds (the input is the file): each line is a whole record or is
// counted as unreadable, never both and never more than the lines; the records come newest
// first, one per id, each with an id, a valid time and a kind; and they export for a spreadsheet.
// Each line ends in a check the tool writes (a hash of the line), which random bytes never
// match: the file is read as it is and again with every line given its check, so that what comes
// after the check (the fields, the numbers, the times) is reached too.

#include "record/calibration_store.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QSet>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace olvenor;

namespace {

[[noreturn]] void Fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "%s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

// Each line followed by the check the store writes after it.
QByteArray Sealed(const QByteArray& file)
{
    QByteArray sealed;
    for (const QByteArray& bytes : file.split('\n')) {
        QString line = QString::fromUtf8(bytes);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QByteArray check =
            QCryptographicHash::hash(line.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
        sealed += line.toUtf8() + ',' + check + '\n';
    }
    return sealed;
}

void Check(const QByteArray& file)
{
    const CalibrationStore::Contents contents = CalibrationStore::Parse(file);
    const qsizetype lines = file.count('\n') + 1;
    if (!contents.error.isEmpty())
        Fail("bytes said to be unreadable as a file", contents.error);
    if (contents.unreadable < 0 || contents.records.size() + contents.unreadable > lines)
        Fail("more records and unreadable lines than lines");
    QSet<QString> ids;
    for (qsizetype i = 0; i < contents.records.size(); ++i) {
        const CalibrationRecord& record = contents.records.at(i);
        if (record.id.isEmpty() || !record.time.isValid() ||
            (record.kind != CalibrationKind::Zero && record.kind != CalibrationKind::Span))
            Fail("a record without its id, time or kind", record.id);
        if (ids.contains(record.id))
            Fail("an id twice", record.id);
        ids.insert(record.id);
        if (i > 0 && contents.records.at(i - 1).time < record.time)
            Fail("records not newest first", record.id);
    }
    static const QLocale locales[] = {QLocale::c(), QLocale(QLocale::Russian, QLocale::Russia)};
    for (const QLocale& locale : locales) {
        const QByteArray exported = CalibrationExport(contents.records, locale);
        if (!exported.startsWith("\xEF\xBB\xBF"))
            Fail("an export without its byte order mark");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    Check(file);
    Check(Sealed(file));
    return 0;
}
