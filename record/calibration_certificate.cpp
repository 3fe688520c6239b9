/*
 * Lays out one calibration record as a printable A4 sheet in PDF. CertificateHtml gathers labels
 * and values into a list of rows and turns them into an HTML table, with optional rows slotted in
 * by position. WriteCalibrationCertificate renders that HTML into a memory buffer and touches the
 * disk only once the PDF is complete. Nothing here starts a second page, so whatever is added to
 * the sheet must still fit on the first.
 */
#include "record/calibration_certificate.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <cstdlib>

namespace olvenor {

namespace {

QString Concentration(const std::optional<double>& value, const QLocale& locale)
{
    // A value that was never read is spelled out, so that it cannot be taken for a measured 0.
    if (!value)
        return QStringLiteral("нет данных");
    QLocale numbers = locale;
    // Without this a locale may put a space or a comma between thousands. The shortest form adds
    // no padding zeros: 12.5 reads "12,5 %НКПР" in a Russian locale.
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    return numbers.toString(*value, 'f', QLocale::FloatingPointShortest) + QStringLiteral(" %НКПР");
}

QString CertificateHtml(const CalibrationRecord& record, const QLocale& locale)
{
    // The offset goes from seconds to minutes with its sign kept: -12600 s is -210, printed as
    // -03:30. Both parts below take the absolute value because -210 % 60 is -30 in C++. The sign
    // is chosen from the whole offset, so -30 minutes still prints as -00:30.
    const int offset = record.time.offsetFromUtc() / 60;
    const QString when = record.time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) +
                         QStringLiteral(" (UTC%1%2:%3)")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    // The order matters beyond looks: the inserts below count on the date being first and on the
    // result and the record's number being the last two.
    QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("Дата и время"), when},
        {QStringLiteral("Порт"), record.port},
        {QStringLiteral("Устройство"), record.device},
        {QStringLiteral("Сетевой адрес детектора"), record.address},
        {QStringLiteral("Контрольная сумма ПО"),
         record.checksum.isEmpty() ? QStringLiteral("не считывалась") : record.checksum},
        {QStringLiteral("Вид корректировки"),
         record.kind == CalibrationKind::Zero ? QStringLiteral("корректировка нуля")
                                              : QStringLiteral("корректировка чувствительности")},
        {QStringLiteral("Значение, переданное детектору"), Concentration(record.sent, locale)},
        {QStringLiteral("Показание до корректировки"), Concentration(record.before, locale)},
        {QStringLiteral("Показание после корректировки"), Concentration(record.after, locale)},
        {QStringLiteral("Результат"), QStringLiteral("корректировка подтверждена детектором")},
        {QStringLiteral("Номер записи"), record.id},
    };
    // What the register knows, where it knows it: the detector's place and the gas it was given.
    QList<std::pair<QString, QString>> known;
    if (!record.site.isEmpty())
        known.append({QStringLiteral("Объект"), record.site});
    if (!record.tag.isEmpty())
        known.append({QStringLiteral("Тег детектора"), record.tag});
    if (!record.location.isEmpty())
        known.append({QStringLiteral("Место установки"), record.location});
    // Opens as many blank rows after the date as there are known fields, then fills them in order.
    // With a site and a location but no tag, they take rows 1 and 2 and the port moves to row 3;
    // with none known, nothing is inserted.
    rows.insert(1, known.size(), {});
    for (qsizetype i = 0; i < known.size(); ++i)
        rows[1 + i] = known.at(i);
    // Two from the end is the place just before the result, so the gas follows the readings. With
    // the 11 fixed rows alone that is index 9.
    if (!record.cylinder.isEmpty())
        rows.insert(rows.size() - 2,
                    {QStringLiteral("Поверочная газовая смесь"),
                     record.cylinder + (record.cylinderExpired
                                            ? QStringLiteral(" — СРОК ГОДНОСТИ БАЛЛОНА ИСТЁК")
                                            : QString())});
    QString html =
        QStringLiteral("<h2 align=\"center\">Протокол калибровки газоанализатора Olvenor</h2><br>"
                       "<table cellpadding=\"6\" cellspacing=\"0\" border=\"1\" width=\"100%\">");
    for (const auto& [name, value] : rows) {
        // Values are escaped because a "<" or "&" in a port or a tag would otherwise be read as
        // markup. Both places are filled in one pass, so a "%2" inside inserted text stays as it
        // is.
        html += QStringLiteral("<tr><td width=\"45%\">%1</td><td>%2</td></tr>")
                    .arg(name.toHtmlEscaped(), value.toHtmlEscaped());
    }
    html += QStringLiteral(
        "</table><br><br><br>"
        "<p>Техник (фамилия, имя, отчество): ________________________________________</p><br>"
        "<p>Подпись: ______________________&nbsp;&nbsp;&nbsp;&nbsp;"
        "Дата: ____________________</p>");
    return html;
}

} // namespace

QString WriteCalibrationCertificate(const CalibrationRecord& record, const QString& path,
                                    const QLocale& locale)
{
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        // The inner block ends the painter and then the writer before the buffer is read; the end
        // of a PDF is written only when painting finishes.
        QPdfWriter writer(&pdf);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
        // Set before the document takes the writer as its paint device and before the page size is
        // computed in pixels. At 300 dpi the area inside the margins, 170 by 257 mm, is about 2008
        // by 3035 pixels.
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("Протокол калибровки"));
        writer.setCreator(QStringLiteral("Olvenor Service"));
        // Laid out for the writer's resolution and drawn by hand: QTextDocument::print would
        // lay it out for the screen and add a page number.
        QTextDocument document;
        document.documentLayout()->setPaintDevice(&writer);
        // Any letter spacing turns ligatures off: "ff" in a record's id or "fi" in a device path
        // must stay two letters for whoever copies them from the PDF. Qt counts spacing in
        // 1/64 px, so less than that would be none; this much is invisible at 300 dpi.
        QFont font(QStringLiteral("DejaVu Sans"), 11);
        // 0.05 times 64 is 3.2, enough to count as spacing.
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.05);
        document.setDefaultFont(font);
        document.setHtml(CertificateHtml(record, locale));
        document.setPageSize(writer.pageLayout().paintRectPixels(writer.resolution()).size());
        QPainter painter(&writer);
        document.drawContents(&painter);
    }
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failure in any of
    // the three steps leaves an earlier certificate at this path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf.data()) != pdf.data().size() ||
        !file.commit()) {
        return file.errorString();
    }
    return {};
}

} // namespace olvenor
