/*
 * Turns a filled-in certificate into one A4 page of PDF. WriteProcedureCertificate draws the plot
 * into an image, has Html build the text from small helpers for numbers, rows and tables, lays
 * both out in a text document and paints that into a PDF held in memory; the bytes reach the disk
 * only once the page is finished. MethodText and RuleLines give plain wording that Html escapes
 * and places. The helpers pass two kinds of string around, plain text and ready HTML, and a change
 * must keep track of which one it holds.
 */
#include "record/procedure_certificate.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <QUrl>

#include <cmath>

namespace olvenor {

namespace {

QString Number(const QLocale& locale, double value, int decimals = 2)
{
    // Rounded first, so that a value too small to show reads "0,00", never "-0,00".
    const double scale = std::pow(10.0, decimals);
    // NaN and infinity skip the rounding and go to the locale as they are.
    if (std::isfinite(value)) {
        value = std::round(value * scale) / scale;
        // -0.004 rounds to minus zero, which compares equal to zero; assigning a plain 0 drops the
        // sign.
        if (value == 0)
            value = 0;
    }
    // Works on a copy, so the caller's locale keeps its own options. Without group separators
    // 1234.5 reads "1234,50", not a number split by a space.
    QLocale numbers = locale;
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    return numbers.toString(value, 'f', decimals);
}

// The test is for presence, not for the value: a measured zero prints "0,00 %НКПР", and only a
// reading that was never taken prints a dash.
QString Concentration(const QLocale& locale, const std::optional<double>& value)
{
    return value ? Number(locale, *value) + QStringLiteral(" %НКПР") : QStringLiteral("—");
}

// Like Concentration, it tells a missing time from a time of zero, but says so in words and keeps
// one decimal.
QString Seconds(const QLocale& locale, const std::optional<double>& value)
{
    return value ? Number(locale, *value, 1) + QStringLiteral(" с") : QStringLiteral("не измерено");
}

// Spaces alone count as nothing given. Trimming serves the test only: text that has content is
// returned with its outer spaces.
QString OrNone(const QString& text, const QString& none = QStringLiteral("не указано"))
{
    return text.trimmed().isEmpty() ? none : text;
}

// Names and notes may hold "<" or "&", which the HTML reader would take for markup, so free text
// has to pass through here once, and only once, before it joins the page.
QString Escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// Both arguments are plain text and are escaped here; ready HTML passed as a value would print its
// tags. The fixed 34% matches the first column of the results tables, so separate tables line up.
QString Row(const QString& name, const QString& value)
{
    // One arg call with both values fills the places in a single pass. With two chained calls, a
    // "%2" typed into the first value would be taken for a place.
    return QStringLiteral("<tr><td width=\"34%\">%1</td><td>%2</td></tr>")
        .arg(Escaped(name), Escaped(value));
}

// Takes rows that are already HTML and does not escape them.
QString Table(const QString& rows)
{
    return QStringLiteral("<table cellpadding=\"2\" cellspacing=\"0\" border=\"1\" "
                          "width=\"100%\">") +
           rows + QStringLiteral("</table>");
}

QString Heading(const QString& text)
{
    return QStringLiteral("<p style=\"margin-top:5px;margin-bottom:2px\"><b>%1</b></p>")
        .arg(Escaped(text));
}

// The time is printed in the zone the value carries, with no conversion; an invalid time gives a
// dash.
QString DateTime(const QDateTime& time)
{
    return time.isValid() ? time.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QStringLiteral("—");
}

// Puts one alarm's story in a sentence, as plain text. For a threshold of 20 that tripped after
// 4.2 s at 21.5 and was not seen to clear, the result is "ПОРОГ 1 (20,00 %НКПР): сработал через
// 4,2 с при показании 21,50 %НКПР, сброс не наблюдался".
QString AlarmText(const QLocale& locale, const AlarmSeen& alarm, int number)
{
    QString text = QStringLiteral("ПОРОГ %1").arg(number);
    // Without a threshold nothing can be said about whether the alarm was due, so the sentence
    // ends here.
    if (!alarm.threshold)
        return text + QStringLiteral(": порог не считан");
    text += QStringLiteral(" (%1 %НКПР): ").arg(Number(locale, *alarm.threshold));
    // The trip is tested before "due", so an alarm that tripped is reported as tripped even when
    // it was not expected to.
    if (alarm.trippedAfter)
        text += QStringLiteral("сработал через %1 с при показании %2 %НКПР")
                    .arg(Number(locale, *alarm.trippedAfter, 1),
                         Number(locale, alarm.trippedReading.value_or(NAN)));
    else if (alarm.due)
        text += QStringLiteral("не сработал");
    else
        text += QStringLiteral("порог не ниже газа, срабатывание не ожидалось");
    // A missing clearing is mentioned only for an alarm that tripped; one that stayed quiet has
    // nothing to clear.
    if (alarm.clearedAfter)
        text += QStringLiteral(", сброшен через %1 с после снятия газа")
                    .arg(Number(locale, *alarm.clearedAfter, 1));
    else if (alarm.trippedAfter)
        text += QStringLiteral(", сброс не наблюдался");
    return text;
}

// Tells what was sent, what the detector showed before it and how the detector answered, as plain
// text that the caller escapes.
QString CorrectionText(const QLocale& locale, const CorrectionMade& made)
{
    const QString what = made.which == Correction::Zero
                             ? QStringLiteral("Корректировка нуля")
                             : QStringLiteral("Корректировка чувствительности");
    // Filled by the switch, which has no default: an answer kind added later needs its own case,
    // or the sentence ends after the comma.
    QString answer;
    switch (made.answer) {
    case Answer::Acknowledged:
        answer = QStringLiteral("принята датчиком");
        break;
    case Answer::Refused:
        answer = QStringLiteral("отклонена датчиком (код %1)").arg(made.refusalCode);
        break;
    case Answer::Failed:
        answer = QStringLiteral("ответа нет");
        break;
    }
    return QStringLiteral("%1: передано %2 %НКПР при показании %3 %НКПР, %4")
        .arg(what, Number(locale, made.sent), Number(locale, made.before), answer);
}

// Builds the page from top to bottom as one HTML string. `plot` is the size of the picture in the
// document's units, not in the image's own pixels. The order of the sections here is their order
// on paper.
QString Html(const ProcedureCertificate& c, const QSize& plot, const QLocale& locale)
{
    const bool calibration = c.kind == ProcedureKind::Calibration;
    const ProcedureResult& r = c.result;
    const DecisionRule& rule = c.plan.rule;
    QString html =
        QStringLiteral("<h3 align=\"center\" style=\"margin-bottom:2px\">%1 № %2</h3>")
            .arg(calibration ? QStringLiteral("Протокол калибровки газоанализатора")
                             : QStringLiteral("Протокол проверки срабатывания газоанализатора"),
                 Escaped(c.number));

    html += Table(Row(QStringLiteral("Исполнитель"), OrNone(c.company)) +
                  Row(QStringLiteral("Адрес исполнителя"), OrNone(c.companyAddress)) +
                  Row(QStringLiteral("Заказчик"), OrNone(c.customer)) +
                  Row(QStringLiteral("Объект"),
                      OrNone(c.site, QStringLiteral("без объекта")) +
                          (c.line.isEmpty() ? QString() : QStringLiteral(", линия ") + c.line)));

    html += Heading(QStringLiteral("Датчик"));
    html += Table(Row(QStringLiteral("Позиция (тег)"), OrNone(c.tag)) +
                  Row(QStringLiteral("Место установки"), OrNone(c.location)) +
                  Row(QStringLiteral("Сетевой адрес"),
                      QString::number(c.address) +
                          (c.port.isEmpty() ? QString() : QStringLiteral(", порт ") + c.port)) +
                  Row(QStringLiteral("Заводской номер"), OrNone(c.serial)) +
                  Row(QStringLiteral("Контрольная сумма ПО (считана при работе)"),
                      OrNone(c.checksum, QStringLiteral("не считана"))));

    html += Heading(QStringLiteral("Метод и правило решения"));
    QString ruleText;
    // Each line is escaped before its <br> is added; escaping the joined text would print the
    // breaks as characters.
    for (const QString& line : RuleLines(rule, c.kind, locale))
        ruleText += Escaped(line) + QStringLiteral("<br>");
    html += QStringLiteral("<p style=\"margin:0\">%1</p><p style=\"margin:0\">%2</p>")
                .arg(Escaped(MethodText(c, locale)), ruleText);

    html += Heading(QStringLiteral("Поверочные газы"));
    QString gasRows;
    // Only a calibration uses the zero gas as a reference point, so a function test has no row for
    // it.
    if (calibration)
        gasRows +=
            Row(QStringLiteral("Нулевой газ"),
                c.plan.zeroGas == 0 ? QStringLiteral("чистый воздух (0 %НКПР)")
                                    : Number(locale, c.plan.zeroGas) + QStringLiteral(" %НКПР"));
    // A cylinder from the register prints its own concentration, while the results further down
    // print the plan's span gas. Both are shown as given, so the caller has to fill them in step.
    if (c.gas) {
        const CertificateGas& g = *c.gas;
        gasRows += Row(QStringLiteral("Поверочный газ"),
                       QStringLiteral("%1 %2 %НКПР, газ-разбавитель %3")
                           .arg(OrNone(g.gas, QStringLiteral("газ не указан")),
                                Number(locale, g.concentration), OrNone(g.balance)));
        gasRows += Row(QStringLiteral("Баллон, партия, паспорт"),
                       QStringLiteral("№ %1, партия %2, паспорт № %3")
                           .arg(OrNone(g.cylinder), OrNone(g.lot), OrNone(g.certificate)));
        QString expiry = g.expiry.isValid() ? g.expiry.toString(QStringLiteral("dd.MM.yyyy"))
                                            : QStringLiteral("не указан");
        // The flag decides, not the date: nothing here compares `expiry` with the day of the work.
        // The reason for use is printed only together with the warning, and its absence shows as
        // "не указано".
        if (g.expired)
            expiry += QStringLiteral(" — СРОК ГОДНОСТИ ИСТЁК; причина использования: ") +
                      OrNone(g.expiryOverride);
        gasRows += Row(QStringLiteral("Годен до"), expiry);
    } else {
        // With no cylinder chosen, the planned concentration is still stated, with a note that it
        // is not backed by the register.
        gasRows += Row(QStringLiteral("Поверочный газ"),
                       Number(locale, c.plan.spanGas) +
                           QStringLiteral(" %НКПР (баллон в реестре не указан)"));
    }
    html += Table(gasRows);

    html += Heading(QStringLiteral("Результаты"));
    QString results;
    // The nominal value that the span tolerances refer to, in both kinds of procedure.
    const double gas = c.plan.spanGas;
    if (calibration) {
        // Four columns do not fit Row, so these rows are written as HTML directly. Nothing in them
        // is typed by a person: they take formatted numbers and dashes only, which need no
        // escaping.
        results +=
            QStringLiteral("<tr><td width=\"34%\"></td><td><b>До калибровки</b></td><td><b>После "
                           "калибровки</b></td><td><b>Допуск</b></td></tr>");
        results +=
            QStringLiteral(
                "<tr><td>Ноль (%1 %НКПР)</td><td>%2</td><td>%3</td><td>±%4 %НКПР</td></tr>")
                .arg(Number(locale, c.plan.zeroGas), Concentration(locale, r.asFoundZero),
                     Concentration(locale, r.asLeftZero), Number(locale, rule.zeroTolerance));
        // The zero tolerance above is in %НКПР, this one is a share of the gas: with a gas of 50
        // and a tolerance of 10, the reading may be off by 5 %НКПР.
        results += QStringLiteral(
                       "<tr><td>Показание на газе %1 %НКПР</td><td>%2</td><td>%3</td><td>±%4 % от "
                       "газа</td></tr>")
                       .arg(Number(locale, gas), Concentration(locale, r.asFoundSpan),
                            Concentration(locale, r.asLeftSpan),
                            Number(locale, rule.spanTolerancePercent, 1));
    } else {
        // A function test adjusts nothing, so there is a single reading, the one as found, and no
        // "after" column.
        results += QStringLiteral("<tr><td width=\"34%\">Показание на газе %1 "
                                  "%НКПР</td><td>%2</td><td>допуск ±%3 % от "
                                  "газа</td></tr>")
                       .arg(Number(locale, gas), Concentration(locale, r.asFoundSpan),
                            Number(locale, rule.functionTestTolerancePercent, 1));
    }
    html +=
        QStringLiteral("<table cellpadding=\"2\" cellspacing=\"0\" border=\"1\" width=\"100%\">") +
        results + QStringLiteral("</table>");
    QString adjustments;
    for (const CorrectionMade& made : r.corrections)
        adjustments += Escaped(CorrectionText(locale, made)) + QStringLiteral("<br>");
    // The list is empty for two different reasons, and the text tells them apart: a calibration
    // that sent no adjustment, or a test that has none by its nature.
    if (adjustments.isEmpty())
        adjustments = calibration ? QStringLiteral("корректировки не выполнялись")
                                  : QStringLiteral("без корректировки (проверка срабатывания)");
    QString times =
        QStringLiteral("t50 = %1; t90 = %2 (предел %3 с); время восстановления: %4")
            .arg(Seconds(locale, r.t50), Seconds(locale, r.t90),
                 Number(locale, rule.t90LimitSeconds, 0), Seconds(locale, r.recoverySeconds));
    // Times counted from a rise in the reading have a different starting point from times counted
    // from the technician's own mark, so the reader is told.
    if (r.gasMarkedByRise)
        times += QStringLiteral(" (момент подачи газа отмечен по росту показания)");
    QString alarms;
    // The position in the list gives the printed number: alarms[0] is "ПОРОГ 1". An empty list
    // leaves the cell empty.
    for (std::size_t i = 0; i < r.alarms.size(); ++i)
        alarms += Escaped(AlarmText(locale, r.alarms[i], int(i + 1))) + QStringLiteral("<br>");
    // Row would escape the <br> in these texts, so the row is made with an empty value and the
    // ready HTML put in its place. Only the value cell matches "<td></td>", since the name cell
    // carries a width; a change to the cell markup in Row must be repeated in these two searches.
    html += Table(Row(QStringLiteral("Корректировки"), QString())
                      .replace(QStringLiteral("<td></td>"),
                               QStringLiteral("<td>") + adjustments + QStringLiteral("</td>")) +
                  Row(QStringLiteral("Время отклика и восстановления"), times) +
                  Row(QStringLiteral("Срабатывание порогов"), QString())
                      .replace(QStringLiteral("<td></td>"),
                               QStringLiteral("<td>") + alarms + QStringLiteral("</td>")));

    // Upper-cased after the conversion to QString, which works on characters; the std::string
    // holds UTF-8 bytes.
    QString verdict = QString::fromStdString(OutcomeWord(r.outcome)).toUpper();
    QString why;
    for (const std::string& reason : r.reasons)
        why += Escaped(QString::fromStdString(reason)) + QStringLiteral("<br>");
    // An interrupted procedure reached no judgement, so it is not said to have needed an
    // adjustment; the step where it stopped is given instead.
    if (r.outcome != Outcome::Interrupted && r.adjustmentNeeded)
        why += QStringLiteral("требовалась корректировка<br>");
    if (r.outcome == Outcome::Interrupted)
        why += Escaped(QStringLiteral("последний шаг: ") +
                       QString::fromStdString(StepTitle(r.lastStep))) +
               QStringLiteral("<br>");
    html += Heading(QStringLiteral("Заключение"));
    // `why` is HTML by now, with each reason escaped above, so only the verdict is escaped here.
    html += QStringLiteral("<p style=\"margin:0\"><b>%1</b><br>%2</p>").arg(Escaped(verdict), why);

    // The picture is found by name: "plot:readings" has to match the resource that
    // WriteProcedureCertificate adds to the document.
    html +=
        QStringLiteral(
            "<p style=\"margin:2px\"><img src=\"plot:readings\" width=\"%1\" height=\"%2\"></p>")
            .arg(plot.width())
            .arg(plot.height());

    // A missing next date is explained by the kind of procedure. For a calibration it is printed
    // as "not passed", so the caller must set `nextDue` for each calibration that passed; for a
    // function test it only means that the date is unknown.
    html +=
        Table(Row(QStringLiteral("Условия (температура, влажность, давление)"),
                  QStringLiteral("%1; %2; %3")
                      .arg(OrNone(c.temperature, QStringLiteral("температура не указана")),
                           OrNone(c.humidity, QStringLiteral("влажность не указана")),
                           OrNone(c.pressure, QStringLiteral("давление не указано")))) +
              Row(QStringLiteral("Техник"), OrNone(c.technician)) +
              Row(QStringLiteral("Дата работ"),
                  DateTime(c.workStarted) + QStringLiteral(" — ") + DateTime(c.workEnded)) +
              Row(QStringLiteral("Дата выдачи"), c.issued.toString(QStringLiteral("dd.MM.yyyy"))) +
              Row(QStringLiteral("Следующая калибровка"),
                  c.nextDue ? c.nextDue->toString(QStringLiteral("dd.MM.yyyy"))
                  : calibration ? QStringLiteral("не назначена: калибровка не пройдена")
                                : QStringLiteral("не известна")) +
              Row(QStringLiteral("Запись в реестре"), OrNone(c.recordId, QStringLiteral("нет"))));
    html += QStringLiteral(
        "<p style=\"margin-top:4px\">Результаты относятся только к указанному датчику.</p>"
        "<p>Подпись техника: ______________________</p>");
    return html;
}

} // namespace

// Returns plain text, not HTML. The concentration is the plan's span gas, the same value the
// results table prints.
QString MethodText(const ProcedureCertificate& certificate, const QLocale& locale)
{
    if (certificate.kind == ProcedureKind::Calibration)
        return QStringLiteral("Калибровка по двум точкам: нулевой газ и поверочный газ %1 %НКПР, "
                              "показания сняты после установления, корректировки переданы датчику "
                              "по линии RS-485 (Modbus RTU) после подтверждения техником; время "
                              "отклика отсчитано от момента подачи газа.")
            .arg(Number(locale, certificate.plan.spanGas));
    return QStringLiteral("Проверка срабатывания: подача поверочного газа %1 %НКПР без "
                          "корректировки, наблюдение показания и статуса порогов по линии RS-485 "
                          "(Modbus RTU), снятие газа и возврат к нулю.")
        .arg(Number(locale, certificate.plan.spanGas));
}

// The limits are taken from the rule at the time of printing, so the text follows its numbers. A
// calibration gives three lines and a function test one; the lines are plain text and Html joins
// them with breaks.
QStringList RuleLines(const DecisionRule& rule, ProcedureKind kind, const QLocale& locale)
{
    QStringList lines;
    if (kind == ProcedureKind::Calibration) {
        lines << QStringLiteral(
                     "ноль после калибровки в пределах ±%1 %НКПР; показание на газе после "
                     "калибровки в пределах ±%2 % от концентрации газа;")
                     .arg(Number(locale, rule.zeroTolerance),
                          Number(locale, rule.spanTolerancePercent, 1));
        lines << QStringLiteral("t90 не более %1 с; каждый порог ниже концентрации газа должен "
                                "сработать; отклонение до калибровки более ±%2 % от газа — "
                                "«требовалась корректировка»;")
                     .arg(Number(locale, rule.t90LimitSeconds, 0),
                          Number(locale, rule.asFoundLimitPercent, 1));
        // relativeTolerance is a fraction and is printed as a percentage: 0.02 becomes "2,0". The
        // absolute tolerance is the floor for small readings: with 0.02 and 0.5, a mean of 50
        // allows ±1, while a mean of 10 would allow 0.2 and gets ±0.5.
        lines << QStringLiteral(
                     "отказ датчика принять корректировку или изменение чувствительности "
                     "более ±%1 % — «датчик требует обслуживания»; показание "
                     "установившееся, если за %2 с все значения в пределах ±%3 % "
                     "(не менее ±%4 %НКПР) от среднего.")
                     .arg(Number(locale, rule.sensitivityChangeLimitPercent, 1),
                          Number(locale, rule.settling.windowSeconds, 0),
                          Number(locale, rule.settling.relativeTolerance * 100, 1),
                          Number(locale, rule.settling.absoluteTolerance, 1));
    } else {
        lines << QStringLiteral(
                     "каждый порог ниже концентрации газа срабатывает не позднее %1 с; "
                     "установившееся показание в пределах ±%2 % от газа; после снятия "
                     "газа пороги сбрасываются, показание возвращается в пределы ±%3 %НКПР.")
                     .arg(Number(locale, rule.alarmTimeLimitSeconds, 0),
                          Number(locale, rule.functionTestTolerancePercent, 1),
                          Number(locale, rule.zeroTolerance));
    }
    return lines;
}

QString WriteProcedureCertificate(const ProcedureCertificate& certificate, const QString& path,
                                  const QLocale& locale)
{
    // The PDF is built in memory, so nothing at `path` is touched while the page is being drawn.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        // The block around the writer matters: the painter declared last is destroyed first and
        // finishes the PDF while the writer and the document still exist. The buffer is complete
        // only after the closing brace.
        QPdfWriter writer(&pdf);
        // The margins leave 182 by 273 mm of the sheet, about 2150 by 3220 pixels at 300 dots to
        // the inch.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(14, 12, 14, 12), QPageLayout::Millimeter));
        // Set before the page rectangle is read, because the rectangle, the plot's size and the
        // text layout are all measured in pixels of this resolution.
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("Протокол ") + certificate.number);
        writer.setCreator(QStringLiteral("Olvenor Service"));
        const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());

        // The plot: drawn at the page's resolution, a strip of the page's width.
        const QSize plotSize(page.width(), page.width() / 4);
        QImage plot(plotSize, QImage::Format_RGB32);
        // A new QImage has undefined pixels, and the plot paints no background of its own.
        plot.fill(Qt::white);
        {
            // The inner block ends this painter before the image is handed to the document.
            QPainter painter(&plot);
            QFont font(QStringLiteral("DejaVu Sans"));
            // A size in pixels, not points, because the image does not know the page's resolution.
            // A plot about 537 pixels high gets text of 22 pixels.
            font.setPixelSize(plotSize.height() / 24);
            painter.setFont(font);
            DrawProcedurePlot(painter, QRectF(QPointF(0, 0), QSizeF(plotSize)), certificate.trace,
                              certificate.marks,
                              {certificate.plan.spanGas, certificate.plan.threshold1,
                               certificate.plan.threshold2},
                              locale);
        }

        QTextDocument document;
        // Makes the layout measure text with the writer's resolution, where 7 points are about 29
        // pixels. Measured for a screen, the text would not fit the page rectangle used below.
        document.documentLayout()->setPaintDevice(&writer);
        // Letter spacing keeps ligatures off, so numbers and ids copy as they are (see the
        // calibration certificate).
        QFont font(QStringLiteral("DejaVu Sans"), 7);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.05);
        document.setDefaultFont(font);
        // The page layout already has margins; the document's default one would add to them.
        document.setDocumentMargin(0);
        // Added before the HTML that names it, so the picture is at hand when the text is laid
        // out.
        document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("plot:readings")),
                             plot);
        // The document counts an image's size in pixels of 96 to the inch.
        const double toDocument = 96.0 / writer.resolution();
        // A width of 2149 pixels becomes 687.68 and is cut to 687, which the layout scales back to
        // about 2147. Cutting, not rounding, keeps the picture from being wider than the page.
        document.setHtml(
            Html(certificate,
                 QSize(int(plotSize.width() * toDocument), int(plotSize.height() * toDocument)),
                 locale));
        // The width decides where lines wrap and so how tall the text is; it has to be set before
        // the height is read.
        document.setPageSize(page.size());
        QPainter painter(&writer);
        // One page: a text that would run over is drawn smaller, never onto a second page.
        const double height = document.size().height();
        if (height > page.height()) {
            // A text 3500 pixels high on a page of 3224 is drawn at about 0.92, in both
            // directions, so the letters keep their shape and the right side gets some white
            // space.
            const double scale = page.height() / height;
            painter.scale(scale, scale);
        }
        // Paints the whole layout in one go and starts no new page, which is why fitting the
        // height above is enough to stay on one sheet.
        document.drawContents(&painter);
    }
    // QSaveFile writes to a temporary file and puts it in place on commit. The conditions run in
    // order and stop at the first failure; a short write counts as one, and the file already at
    // `path` then stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf.data()) != pdf.data().size() ||
        !file.commit()) {
        return file.errorString();
    }
    // An empty string is the sign of success.
    return {};
}

} // namespace olvenor
