/*
 * Renders a finished visit report as a paginated PDF in two stages. ReportHtml turns the report
 * into one HTML string, escaping its texts on the way, and VisitReportPdf lays that string out in
 * a QTextDocument and paints it page by page through a QPdfWriter into a memory buffer. The layout
 * is measured for the writer's resolution, so the writer has to be set up before the document is
 * sized. The helpers in the unnamed namespace keep no state; only the error string is written
 * outside the returned bytes.
 */
#include "report/visit_report_pdf.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

namespace olvenor {

namespace {

// Report texts end up in markup, where a raw "<" or "&" would be read as HTML: a tag "A<B" goes in
// as "A&lt;B" and prints as typed.
QString Cell(const QString& text)
{
    return text.toHtmlEscaped();
}

// Each line is escaped before the join, because escaping the joined text would turn the line
// breaks themselves into visible "<br>". An empty list gives an empty cell.
QString Lines(const QStringList& lines)
{
    QStringList escaped;
    for (const QString& line : lines)
        escaped << line.toHtmlEscaped();
    return escaped.join(QStringLiteral("<br>"));
}

// Procedures, verdicts and certificates are matched by index, with the list of procedures deciding
// how many lines there are. value(i) yields an empty string past the end of a list, so a shorter
// list of verdicts or certificates only leaves its part out of the line.
QString Procedures(const VisitReportRow& row)
{
    QStringList lines;
    for (qsizetype i = 0; i < row.procedures.size(); ++i) {
        QString line = row.procedures.at(i).toHtmlEscaped();
        const QString verdict = row.verdicts.value(i);
        const QString certificate = row.certificates.value(i);
        if (!verdict.isEmpty())
            line += QStringLiteral(" — <b>%1</b>").arg(verdict.toHtmlEscaped());
        if (!certificate.isEmpty())
            line += QStringLiteral(", свидетельство № %1").arg(certificate.toHtmlEscaped());
        lines << line;
    }
    return lines.join(QStringLiteral("<br>"));
}

// An invalid time prints as "не завершён", which is how a visit without an end time appears in the
// header.
QString When(const QDateTime& time)
{
    return time.isValid() ? time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                          : QStringLiteral("не завершён");
}

QString ReportHtml(const VisitReport& report)
{
    QString html = QStringLiteral("<h2 align=\"center\">Отчёт о сервисном визите</h2>"
                                  "<table cellpadding=\"3\" cellspacing=\"0\" width=\"100%\">");
    const QList<std::pair<QString, QString>> header = {
        {QStringLiteral("Объект"), report.siteName},
        {QStringLiteral("Линия"), report.lineName},
        {QStringLiteral("Заказчик"), report.start.customer},
        {QStringLiteral("Техник"), report.start.technician},
        {QStringLiteral("Дата визита"), report.start.date.toString(QStringLiteral("dd.MM.yyyy"))},
        {QStringLiteral("Начат / завершён"),
         QStringLiteral("%1 / %2").arg(When(report.started), When(report.ended))},
        {QStringLiteral("Профиль объекта"), report.profile},
    };
    // Both texts go in through one arg call, so a "%1" or "%2" inside a site name is not taken for
    // a marker. The percent sign in the width is no marker either, as no digit follows it.
    for (const auto& [name, value] : header)
        html += QStringLiteral("<tr><td width=\"18%\"><b>%1</b></td><td>%2</td></tr>")
                    .arg(Cell(name), Cell(value));
    // The nine widths add up to 100 percent (4+9+11+13+17+12+20+9+5), so a new column must take
    // its share from the others. The heading row sits in thead, which lets Qt repeat it on each
    // page the table runs over.
    html += QStringLiteral("</table><br>"
                           "<table cellpadding=\"3\" cellspacing=\"0\" border=\"1\" "
                           "width=\"100%\" style=\"font-size: 8pt\">"
                           "<thead><tr bgcolor=\"#e8e8e8\">"
                           "<th width=\"4%\">Адрес</th><th width=\"9%\">Тег</th>"
                           "<th width=\"11%\">Место установки</th>"
                           "<th width=\"13%\">Показание и статус</th>"
                           "<th width=\"17%\">Отклонения</th>"
                           "<th width=\"12%\">Записаны пороги</th>"
                           "<th width=\"20%\">Процедуры, заключения, свидетельства</th>"
                           "<th width=\"9%\">Следующая калибровка</th>"
                           "<th width=\"5%\">Итог</th></tr></thead>");
    for (const VisitReportRow& row : report.rows) {
        const QString verdict = RowVerdict(row);
        // Not answering is tested first, so a silent detector is grey even when something was also
        // found wrong with it; red is left for those that answer.
        const QString colour = !row.answering  ? QStringLiteral(" bgcolor=\"#f2f2f2\"")
                               : row.attention ? QStringLiteral(" bgcolor=\"#fde9e9\"")
                                               : QString();
        // The first call fills %1 to %9 with its nine texts, and the verdict goes into %10 with
        // the second. The colour is a whole attribute with its leading space, or nothing.
        html += QStringLiteral("<tr%1><td align=\"center\">%2</td><td>%3</td><td>%4</td>"
                               "<td>%5</td><td>%6</td><td>%7</td><td>%8</td><td>%9</td>"
                               "<td>%10</td></tr>")
                    .arg(colour, QString::number(row.address), Cell(row.tag), Cell(row.location),
                         Cell(row.reading), Lines(row.deviations), Lines(row.thresholdsWritten),
                         Procedures(row), Cell(row.nextDue))
                    .arg(Cell(verdict));
    }
    const VisitReportSummary& summary = report.summary;
    html += QStringLiteral("</table><br><h3>Итог визита</h3>"
                           "<table cellpadding=\"3\" cellspacing=\"0\" border=\"1\">");
    const QList<std::pair<QString, int>> counts = {
        {QStringLiteral("Датчиков осмотрено"), summary.seen},
        {QStringLiteral("Без замечаний"), summary.passed},
        {QStringLiteral("С замечаниями"), summary.failed},
        {QStringLiteral("Не отвечают"), summary.notAnswering},
        {QStringLiteral("Не проверены по профилю"), summary.unchecked},
        {QStringLiteral("Калибровка просрочена"), summary.overdue},
    };
    for (const auto& [name, count] : counts)
        html += QStringLiteral("<tr><td width=\"220\">%1</td><td align=\"right\" "
                               "width=\"60\">%2</td></tr>")
                    .arg(Cell(name))
                    .arg(count);
    html += QStringLiteral("</table><br><br>"
                           "<p>Техник: ______________________ (подпись)&nbsp;&nbsp;&nbsp;&nbsp;"
                           "Представитель заказчика: ______________________ (подпись)</p>");
    return html;
}

} // namespace

// On failure the message is written through error without a null check, so the caller must pass a
// valid string. On success error is left untouched.
QByteArray VisitReportPdf(const VisitReport& report, QString* error)
{
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        // The block ends the lives of the painter, the document and the writer, in that order,
        // before the buffer they depend on is read.
        QPdfWriter writer(&pdf);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                         QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
        // The page rectangle, the footer and the text layout below are all in pixels of this
        // resolution, so it is set before any of them is computed.
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("Отчёт о сервисном визите"));
        writer.setCreator(QStringLiteral("Olvenor Service"));
        QTextDocument document;
        // Makes the layout measure fonts at the writer's 300 dpi. Without it line breaks and page
        // count would be worked out for another resolution than the one painted at.
        document.documentLayout()->setPaintDevice(&writer);
        // As on the certificate: a hair of letter spacing keeps ligatures from joining letters
        // that whoever copies a tag from the PDF must get one by one.
        QFont font(QStringLiteral("DejaVu Sans"), 9);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.05);
        document.setDefaultFont(font);
        document.setHtml(ReportHtml(report));
        const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
        // The page number's line below each page's text.
        const int footer = writer.resolution() / 4;
        // Only the size of the printable area matters, as the painter's origin already lies inside
        // the margins. At 300 dpi the footer takes 75 pixels, a quarter of an inch, off the height
        // of each page's text.
        const QSizeF body(page.width(), page.height() - footer);
        document.setPageSize(body);
        // Counting the pages needs the finished layout, so it comes after the font, the HTML and
        // the page size.
        const int pages = document.pageCount();
        QPainter painter;
        if (!painter.begin(&writer)) {
            *error = QStringLiteral("не удалось начать документ PDF");
            return {};
        }
        QFont small = font;
        small.setPointSizeF(8);
        for (int index = 0; index < pages; ++index) {
            // The painter's begin has already opened the first page; a new page at index 0 would
            // leave a blank sheet in front.
            if (index > 0)
                writer.newPage();
            painter.save();
            // The document is one tall strip, with page n starting at n body heights. For a body
            // of 2000 pixels, index 2 is moved up by 4000 and clipped to 4000..6000, which lands
            // at the top of the sheet.
            painter.translate(0, -body.height() * index);
            const QRectF clip(0, body.height() * index, body.width(), body.height());
            document.drawContents(&painter, clip);
            painter.restore();
            // The shift is undone by now, so the number is placed in the sheet's own coordinates,
            // in the strip below the text.
            painter.setFont(small);
            painter.drawText(QRectF(0, body.height(), body.width(), footer),
                             Qt::AlignRight | Qt::AlignBottom,
                             QStringLiteral("стр. %1 из %2").arg(index + 1).arg(pages));
        }
        // Finishes the PDF; the buffer holds a complete document only after this.
        painter.end();
    }
    return pdf.data();
}

} // namespace olvenor
