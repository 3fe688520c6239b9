/*
 * Shows one detector's current state and its history, and writes new events about it. Reload()
 * gathers everything in one register query as a Card, and Show() stores it in detector_ and
 * history_ and rebuilds the summary and the table, where a row number is an index into history_.
 * Describe(), AddNote() and Retract() change nothing on screen themselves: each writes an event
 * placed by Place(), and the Written signal leads back to Reload(). Loaded is emitted at the end
 * of each rebuild.
 */
#include "app/register/detector_card_window.h"

#include "app/register/detector_dialog.h"
#include "register/detector_overview.h"
#include "register/register_text.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace olvenor {

namespace {

// Carries the result of one register query to the window in one piece, so that the summary and the
// history shown together were also read together. The detector is empty if the register does not
// know the id; siteMonths stays empty if the site is not found.
struct Card {
    std::optional<DetectorState> detector;
    std::vector<HistoryEntry> history;
    QString siteName;
    QString lineName;
    std::optional<int> siteMonths;
};

QString Day(const QDate& date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace

// Builds the widgets, connects them and asks for the first load at the end, so the card starts
// reading when it is created, not when it is shown.
DetectorCardWindow::DetectorCardWindow(RegisterContext context, QString detectorId, QWidget* parent)
    : QWidget(parent, Qt::Window), context_(std::move(context)), id_(std::move(detectorId))
{
    setObjectName(QStringLiteral("detectorCard"));
    setWindowTitle(QStringLiteral("Карточка датчика"));
    resize(820, 560);
    summary_ = new QWidget(this);
    summary_->setObjectName(QStringLiteral("cardSummary"));
    summaryRows_ = new QFormLayout(summary_);
    summaryRows_->setContentsMargins(0, 0, 0, 0);
    list_ = new QTableWidget(0, 3, this);
    list_->setObjectName(QStringLiteral("cardHistory"));
    list_->setHorizontalHeaderLabels(
        {QStringLiteral("Время"), QStringLiteral("Запись"), QStringLiteral("Кто, где")});
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One line per entry at a fixed height spares the table from measuring rows, which matters for
    // a long history. With a font 16 pixels high each row takes 22.
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // The entry text takes the width the other columns leave; what does not fit can be read in the
    // tooltip set in Show().
    list_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    describe_ = new QPushButton(QStringLiteral("Изменить описание..."), this);
    describe_->setObjectName(QStringLiteral("describeButton"));
    note_ = new QPushButton(QStringLiteral("Заметка..."), this);
    note_->setObjectName(QStringLiteral("noteButton"));
    retract_ = new QPushButton(QStringLiteral("Отозвать запись..."), this);
    retract_->setObjectName(QStringLiteral("retractButton"));
    retract_->setToolTip(QStringLiteral("Ошибочная запись не удаляется: новая запись отзывает "
                                        "её, и обе остаются в истории"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(describe_);
    buttons->addWidget(note_);
    buttons->addWidget(retract_);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    connect(describe_, &QPushButton::clicked, this, [this] {
        // The dialog is filled from the loaded state, so there is nothing to describe until a
        // detector has been found.
        if (!detector_)
            return;
        DetectorDialog dialog(*detector_, where_, this);
        if (dialog.exec() == QDialog::Accepted)
            Describe(dialog.Description());
    });
    connect(note_, &QPushButton::clicked, this, [this] {
        bool ok = false;
        const QString text = QInputDialog::getMultiLineText(
            this, QStringLiteral("Заметка"), QStringLiteral("Заметка о датчике:"), {}, &ok);
        // Both cancelling and a text of blanks only leave the register untouched.
        if (ok && !Trimmed(text).isEmpty())
            AddNote(text);
    });
    connect(retract_, &QPushButton::clicked, this, [this] {
        const int row = list_->currentRow();
        if (row < 0 || std::size_t(row) >= history_.size())
            return;
        bool ok = false;
        const QString reason =
            QInputDialog::getText(this, QStringLiteral("Отозвать запись"),
                                  QStringLiteral("Почему запись «%1» ошибочна:")
                                      .arg(EventText(history_[std::size_t(row)].event, QLocale())),
                                  QLineEdit::Normal, {}, &ok);
        if (ok && !Trimmed(reason).isEmpty())
            Retract(row, reason);
    });
    // An entry can be retracted only while nothing has superseded it; a greyed row turns the
    // button off.
    connect(list_, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = list_->currentRow();
        retract_->setEnabled(row >= 0 && std::size_t(row) < history_.size() &&
                             history_[std::size_t(row)].supersededBy.isEmpty());
    });
    connect(&context_.service, &RegisterService::Written, this,
            [this](const RegisterEvent& event, bool) {
                // Besides its own events, the card follows those that name this detector under
                // "other" in their data. If that key is absent the value is undefined and does not
                // equal the id.
                const bool ours = event.detector == id_ || event.data.value("other") == id_;
                // An event may give only a place and no detector id, so one with the same line and
                // address as this detector counts too. Until a detector is loaded, only the id can
                // match. A match that turns out not to concern the card costs no more than a
                // reload.
                if (ours || (detector_ && event.line == detector_->line &&
                             event.address == detector_->address))
                    Reload();
            });
    Reload();
}

// The id is copied into the query, which therefore uses nothing of the window; the second function
// alone touches the widgets.
void DetectorCardWindow::Reload()
{
    context_.service.Read<Card>(
        this,
        [id = id_](DetectorRegister* reg) {
            Card card;
            // An empty card makes Show() report the detector as not in the register.
            if (!reg)
                return card;
            card.detector = reg->Detector(id);
            card.history = reg->History(id);
            // Site and line are looked up through the detector's own state, so they can only be
            // read once it is known. Either may be missing, and then its name stays empty.
            if (card.detector) {
                if (const std::optional<SiteEntry> site = reg->Site(card.detector->site)) {
                    card.siteName = site->name;
                    card.siteMonths = site->intervalMonths;
                }
                if (const std::optional<LineEntry> line = reg->Line(card.detector->line))
                    card.lineName = line->name;
            }
            return card;
        },
        [this](Card card) {
            Show(std::move(card.detector), std::move(card.history), card.siteName, card.lineName,
                 card.siteMonths);
        });
}

void DetectorCardWindow::Show(std::optional<DetectorState> detector,
                              std::vector<HistoryEntry> history, QString siteName, QString lineName,
                              std::optional<int> siteMonths)
{
    // Stored first, because the rest of the method and the button handlers read the members, not
    // the arguments.
    detector_ = std::move(detector);
    history_ = std::move(history);
    const QLocale locale;
    describe_->setEnabled(detector_.has_value());
    note_->setEnabled(detector_.has_value());
    // removeRow() also deletes the widgets of the row, so the summary is built anew each time and
    // can have a different set of rows from one load to the next.
    while (summaryRows_->rowCount() > 0)
        summaryRows_->removeRow(0);
    // Plain texts: what the register holds is never read as markup.
    const auto row = [this](const QString& name, const QString& value, bool alarm = false) {
        // Adds one summary row and returns its value label, so that the caller can keep it, as is
        // done for the due date. With alarm set the value is drawn in dark red.
        auto* label = new QLabel(value, summary_);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        if (alarm) {
            QPalette red = label->palette();
            red.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
            label->setPalette(red);
        }
        summaryRows_->addRow(name + QLatin1Char(':'), label);
        return label;
    };
    // Without a detector the summary is a single row and the history table is emptied. Loaded is
    // emitted here as well, so a listener hears of this outcome too.
    if (!detector_) {
        row(QStringLiteral("Датчик"), QStringLiteral("нет в реестре"));
        list_->setRowCount(0);
        emit Loaded();
        return;
    }
    const DetectorState& d = *detector_;
    // Kept as a member because the description dialog is given it later. Both names go into one
    // arg() call, which fills the places in a single pass: a "%2" inside a site name stays as text
    // and is not replaced by the line name.
    where_ = QStringLiteral("%1 / %2").arg(Printable(siteName), Printable(lineName));
    setWindowTitle(QStringLiteral("Карточка датчика «%1»").arg(Printable(d.tag)));
    // The detector's state, the site's interval if there is one, and today's date together decide
    // the due date, its status and the interval in months shown below.
    const Due due = DueOf(d, siteMonths, QDate::currentDate());
    // If no due date can be given, the status text stands alone, without brackets.
    const QString dueText =
        due.date ? QStringLiteral("%1 (%2)").arg(Day(*due.date), DueStatusText(due.status))
                 : DueStatusText(due.status);
    row(QStringLiteral("Тег"), Printable(d.tag));
    // The address is added to where_: site "A", line "B" and address 7 give "A / B / 7", and an
    // unknown address gives "A / B / ?".
    row(QStringLiteral("Объект / линия / адрес"),
        QStringLiteral("%1 / %2").arg(where_, d.address ? QString::number(*d.address)
                                                        : QStringLiteral("?")));
    // Optional facts get a row only when they are known, while the tag, the place and the two
    // calibration rows are always there.
    if (!d.location.isEmpty())
        row(QStringLiteral("Место установки"), Printable(d.location));
    if (!d.serial.isEmpty())
        row(QStringLiteral("Заводской номер"), Printable(d.serial));
    if (!d.gas.isEmpty())
        row(QStringLiteral("Газ"), Printable(d.gas));
    if (d.installed.isValid())
        row(QStringLiteral("Установлен"), Day(d.installed));
    row(QStringLiteral("Последняя калибровка"),
        d.lastCalibration.isValid()
            ? QStringLiteral("%1, %2").arg(Day(d.lastCalibration.date()),
                                           Printable(CalibrationResult(d, locale)))
            : QStringLiteral("нет"));
    dueLabel_ = row(QStringLiteral("Следующая калибровка"),
                    dueText + QStringLiteral(", интервал %1 мес.").arg(due.months), due.Overdue());
    if (!d.checksum.isEmpty())
        row(QStringLiteral("Контрольная сумма ПО"),
            Printable(d.checksum) +
                (d.checksumChanged ? QStringLiteral(" (изменилась)") : QString()),
            d.checksumChanged);
    // One known threshold is enough for the row: 10 with no second one reads "10 / ?".
    if (d.threshold1 || d.threshold2) {
        QLocale numbers = locale;
        numbers.setNumberOptions(QLocale::OmitGroupSeparator);
        const auto number = [&](const std::optional<double>& value) {
            return value ? numbers.toString(*value, 'f', QLocale::FloatingPointShortest)
                         : QStringLiteral("?");
        };
        row(QStringLiteral("Пороги 1 / 2"),
            number(d.threshold1) + QStringLiteral(" / ") + number(d.threshold2));
    }

    // Painting is held back until the table is complete, so a long history does not flicker as it
    // is filled.
    list_->setUpdatesEnabled(false);
    list_->setRowCount(int(history_.size()));
    const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
    for (int row = 0; row < int(history_.size()); ++row) {
        const HistoryEntry& entry = history_[std::size_t(row)];
        QString text = EventText(entry.event, locale);
        if (!entry.supersededBy.isEmpty())
            text += QStringLiteral(" [заменено]");
        // Empty parts are left out before joining, so an event with no technician reads "machine,
        // program" with no stray comma.
        QStringList author;
        for (const QString& part : {entry.event.author.technician, entry.event.author.machine,
                                    entry.event.author.program})
            if (!part.isEmpty())
                author << Printable(part);
        const QStringList cells = {entry.event.time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                   text, author.join(QStringLiteral(", "))};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells.at(column));
            if (column == 1)
                item->setToolTip(text);
            if (!entry.supersededBy.isEmpty())
                item->setForeground(grey);
            list_->setItem(row, column, item);
        }
    }
    list_->resizeColumnToContents(0);
    list_->setUpdatesEnabled(true);
    // After a rebuild the same row may hold another entry: a new event on top moves the one at row
    // 2 to row 3. The button therefore stays off until a row is selected again.
    retract_->setEnabled(false);
    emit Loaded();
}

// Gives new events the site, line and address the detector had at the last load. The id is set
// even when no detector was found, so the event still points to this card.
EventPlace DetectorCardWindow::Place() const
{
    EventPlace place;
    if (detector_) {
        place.site = detector_->site;
        place.line = detector_->line;
        place.address = detector_->address;
    }
    place.detector = id_;
    return place;
}

// The description becomes the event's data unchanged; the new state is seen only after the reload
// that follows the write.
void DetectorCardWindow::Describe(const QJsonObject& description)
{
    context_.service.Write(MakeEvent(EventKind::DetectorDescribed, context_.author(),
                                     context_.now(), Place(), description));
}

// Trims again because the method is public and can be called without the button's handler.
void DetectorCardWindow::AddNote(const QString& text)
{
    context_.service.Write(MakeEvent(EventKind::Note, context_.author(), context_.now(), Place(),
                                     {{QStringLiteral("text"), Trimmed(text)}}));
}

// The wrong entry is not touched: a new event carries the reason and names the entry by id in
// supersedes. As Place() gives it this detector's id, the card recognises the event as its own and
// reloads.
void DetectorCardWindow::Retract(int row, const QString& reason)
{
    if (row < 0 || std::size_t(row) >= history_.size())
        return;
    RegisterEvent retraction = MakeEvent(EventKind::Retraction, context_.author(), context_.now(),
                                         Place(), {{QStringLiteral("reason"), Trimmed(reason)}});
    retraction.supersedes = history_[std::size_t(row)].event.id;
    context_.service.Write(std::move(retraction));
}

} // namespace olvenor
