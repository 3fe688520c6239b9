/*
 * Lists the register's correction records in a table and writes the chosen one out as a PDF
 * certificate or the whole list as CSV. Reload fills the model from a background read, while
 * Written fetches a single record after a correction event and puts it in its row. The model keeps
 * its entries oldest first and turns the index round for the view, so a row must not be used as a
 * vector index. Both paths note the chosen record's id before the model changes and hand it to
 * Choose afterwards, because row numbers move.
 */
#include "app/service_record/calibration_window.h"

#include "record/calibration_certificate.h"
#include "record/calibration_store.h"
#include "register/register_service.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace olvenor {

namespace {

// An absent value gives an empty cell rather than 0. In a Russian locale 1250.5 becomes 1250,5: no
// group separator, and no more digits than the double needs.
QString Number(const std::optional<double>& value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return value ? locale.toString(*value, 'f', QLocale::FloatingPointShortest) : QString();
}

// data() and headerData() share this order: a column added here needs its title at the same place
// in the headers list. ColumnCount stays last, as the column count and the range of dataChanged
// come from it.
enum Column {
    Time,
    Site,
    Tag,
    Address,
    Kind,
    Sent,
    Before,
    After,
    Gas,
    Checksum,
    Port,
    Device,
    ColumnCount
};

// What a list read off the window's thread brings.
struct Listing {
    std::vector<CalibrationEntry> entries;
    QString error;
};

// Compares time alone: of two records with the same time, the one put later goes after the other
// in entries_ and so is shown above it.
bool Older(const CalibrationEntry& a, const CalibrationEntry& b)
{
    return a.record.time < b.record.time;
}

} // namespace

CalibrationListModel::CalibrationListModel(QObject* parent) : QAbstractTableModel(parent) {}

// Needs the entries newest first by time: the reversal makes entries_ ascending, which the search
// in Put depends on. The reset drops the view's selection, so the caller has to restore it.
void CalibrationListModel::SetEntries(std::vector<CalibrationEntry> entries)
{
    beginResetModel();
    std::reverse(entries.begin(), entries.end());
    entries_ = std::move(entries);
    endResetModel();
}

// Gives a view row, not an index into entries_: with 5 entries, a match at index 4 is row 0 and
// one at index 0 is row 4. An unknown id gives -1.
int CalibrationListModel::RowOf(const QString& id) const
{
    // The newest first: the one a reading completes is most often among them.
    for (std::size_t i = entries_.size(); i-- > 0;)
        if (entries_[i].record.id == id)
            return int(entries_.size() - 1 - i);
    return -1;
}

void CalibrationListModel::Put(CalibrationEntry entry)
{
    // A known record is replaced where it stands, without sorting, so the order holds only as long
    // as a record keeps its time.
    if (const int row = RowOf(entry.record.id); row >= 0) {
        entries_[entries_.size() - 1 - std::size_t(row)] = std::move(entry);
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        return;
    }
    // The number of later entries is the new one's row: with 10:00, 10:05 and 10:10 held, 10:07
    // goes in at index 2 and gets row 1. The row is worked out first, because beginInsertRows must
    // come before the change and the insert invalidates the iterator.
    const auto place = std::upper_bound(entries_.begin(), entries_.end(), entry, Older);
    const int row = int(entries_.end() - place);
    beginInsertRows({}, row, row);
    entries_.insert(place, std::move(entry));
    endInsertRows();
}

int CalibrationListModel::rowCount(const QModelIndex& parent) const
{
    // Cells of a table have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(entries_.size());
}

int CalibrationListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CalibrationListModel::data(const QModelIndex& index, int role) const
{
    // At() does no range check: for a row past the end its unsigned subtraction would wrap round
    // to a huge index.
    if (!index.isValid() || std::size_t(index.row()) >= entries_.size())
        return {};
    const CalibrationRecord& record = At(index.row()).record;
    if (role == Qt::ToolTipRole && index.column() == Gas && !record.cylinder.isEmpty())
        return record.cylinder;
    if (role == Qt::ForegroundRole && index.column() == Gas && record.cylinderExpired)
        return QColor(Qt::red);
    // The tooltip and colour of the gas column are answered above, since only display text gets
    // past this point.
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Time:
        return record.time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    case Site:
        return record.site;
    case Tag:
        return record.tag;
    case Address:
        return record.address;
    case Kind:
        return KindText(record.kind);
    case Sent:
        return Number(record.sent);
    case Before:
        return Number(record.before);
    case After:
        return Number(record.after);
    case Gas:
        return record.cylinderNumber +
               (record.cylinderExpired ? QStringLiteral(" (срок истёк)") : QString());
    case Checksum:
        return record.checksum;
    case Port:
        return record.port;
    case Device:
        return record.device;
    default:
        return {};
    }
}

QVariant CalibrationListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QStringList headers = {
        QStringLiteral("Дата и время"), QStringLiteral("Объект"),
        QStringLiteral("Тег"),          QStringLiteral("Адрес"),
        QStringLiteral("Вид"),          QStringLiteral("Значение, %НКПР"),
        QStringLiteral("До, %НКПР"),    QStringLiteral("После, %НКПР"),
        QStringLiteral("Баллон ПГС"),   QStringLiteral("Контр. сумма ПО"),
        QStringLiteral("Порт"),         QStringLiteral("Устройство")};
    // value() gives an empty string for a section out of range, where indexing would not be
    // allowed.
    return headers.value(section);
}

CalibrationWindow::CalibrationWindow(RegisterService& service, QWidget* parent)
    : QWidget(parent, Qt::Window), service_(service)
{
    setObjectName(QStringLiteral("calibrationWindow"));
    setWindowTitle(QStringLiteral("Протоколы калибровки"));
    resize(1040, 420);

    model_ = new CalibrationListModel(this);
    list_ = new QTableView(this);
    list_->setObjectName(QStringLiteral("calibrationList"));
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    // One height taken from the font serves for all rows, so their contents need not be measured
    // in a long list.
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    list_->horizontalHeader()->setStretchLastSection(true);
    // Sized by the rows in view, not by every row of a long list.
    list_->horizontalHeader()->setResizeContentsPrecision(50);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("unreadableRecords"));
    certificate_ = new QPushButton(QStringLiteral("Протокол в PDF..."), this);
    certificate_->setObjectName(QStringLiteral("certificateButton"));
    certificate_->setEnabled(false);
    auto* exportCsv = new QPushButton(QStringLiteral("Экспорт CSV..."), this);
    exportCsv->setObjectName(QStringLiteral("exportButton"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(certificate_);
    buttons->addWidget(exportCsv);
    buttons->addStretch();
    buttons->addWidget(note_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);

    connect(certificate_, &QPushButton::clicked, this, &CalibrationWindow::ChooseCertificateFile);
    connect(exportCsv, &QPushButton::clicked, this, &CalibrationWindow::ChooseExportFile);
    // Has to follow setModel(), which gives the view the selection model connected to here.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { certificate_->setEnabled(ChosenRow() >= 0); });
    connect(&service_, &RegisterService::Written, this,
            [this](const RegisterEvent& event, bool) { Written(event); });
}

void CalibrationWindow::showEvent(QShowEvent* event)
{
    Reload();
    QWidget::showEvent(event);
}

int CalibrationWindow::ChosenRow() const
{
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// Selects the record again after the model has changed. With an empty or vanished id it falls back
// to the newest row, but only if nothing is selected.
void CalibrationWindow::Choose(const QString& id)
{
    const int row = id.isEmpty() ? -1 : model_->RowOf(id);
    if (row >= 0)
        list_->selectRow(row);
    else if (model_->Count() > 0 && ChosenRow() < 0)
        list_->selectRow(0);
    // Needed besides the selectionChanged connection: a model reset clears the selection without
    // that signal, so a list that came back empty would leave the button enabled.
    certificate_->setEnabled(ChosenRow() >= 0);
}

void CalibrationWindow::Reload()
{
    // The first function runs off the window's thread, so it captures the service and not the
    // window; widgets and the model are touched only in the second.
    service_.Read<Listing>(
        this,
        [service = &service_](DetectorRegister* reg) {
            Listing listing;
            if (!reg) {
                listing.error = service->OpenFault();
                return listing;
            }
            listing.entries = reg->Calibrations();
            // Faults do not discard the entries: what was read is still listed, and the faults go
            // into the note, one to a line.
            QStringList errors;
            if (reg->ReadFault())
                errors << FaultText(*reg->ReadFault());
            if (const std::optional<RegisterFault>& csv = reg->TakeOverFault())
                errors << QStringLiteral("Файл %1 не читается: %2; его протоколы не перенесены в "
                                         "реестр")
                              .arg(csv->path, csv->reason);
            listing.error = errors.join(QLatin1Char('\n'));
            return listing;
        },
        [this](Listing listing) {
            // The choice stays on its record when new ones come in above it: a certificate is
            // never written for another record than the one the operator chose.
            const int chosenRow = ChosenRow();
            // The id is copied, since SetEntries replaces the record it belongs to.
            const QString chosen = chosenRow >= 0 ? model_->At(chosenRow).record.id : QString();
            model_->SetEntries(std::move(listing.entries));
            if (list_->isVisible() && model_->rowCount() > 0)
                list_->resizeColumnsToContents();
            Choose(chosen);
            note_->setText(listing.error);
            emit Loaded();
        });
}

void CalibrationWindow::Written(const RegisterEvent& event)
{
    // The register reports other events too; they are dropped here before a read is asked for.
    const EventKind kind = event.Kind();
    if (kind != EventKind::ZeroCorrection && kind != EventKind::SpanCorrection &&
        kind != EventKind::CorrectionReading)
        return;
    // The id is copied into the function because event is only a reference, which the read may
    // outlast. With no entry for it the list stays as it is.
    service_.Read<std::optional<CalibrationEntry>>(
        this,
        [id = event.id](DetectorRegister* reg) {
            return reg ? reg->CalibrationOf(id) : std::nullopt;
        },
        [this](std::optional<CalibrationEntry> entry) {
            if (!entry)
                return;
            const int chosenRow = ChosenRow();
            const QString chosen = chosenRow >= 0 ? model_->At(chosenRow).record.id : QString();
            model_->Put(std::move(*entry));
            Choose(chosen);
        });
}

// The row is the view's and holds only until the model next changes. For -1 or a row past the end
// an error comes back and no file is written.
QString CalibrationWindow::WriteCertificate(int row, const QString& path) const
{
    if (row < 0 || row >= model_->Count())
        return QStringLiteral("запись не выбрана");
    return WriteCalibrationCertificate(model_->At(row).record, path, QLocale());
}

QString CalibrationWindow::ExportTo(const QString& path) const
{
    QList<CalibrationRecord> records;
    records.reserve(model_->Count());
    // Going by row gives the file the table's order, newest first.
    for (int row = 0; row < model_->Count(); ++row)
        records.append(model_->At(row).record);
    QSaveFile file(path);
    const QByteArray text = CalibrationExport(records, QLocale());
    // QSaveFile replaces path only in commit(), so a failed open or a short write leaves an
    // earlier file as it was. The chain stops at the first failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return file.errorString();
    return {};
}

void CalibrationWindow::Complain(const QString& error)
{
    QMessageBox::warning(this, windowTitle(), error);
}

void CalibrationWindow::ChooseCertificateFile()
{
    const int row = ChosenRow();
    if (row < 0)
        return;
    const CalibrationRecord& record = model_->At(row).record;
    // The time is written with hyphens, 09-07-02 for 09:07:02, as Windows file names cannot hold a
    // colon.
    const QString suggested =
        QStringLiteral("протокол-%1-адрес%2.pdf")
            .arg(record.time.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")), record.address);
    // Copied before the dialog opens: record refers into the model, whose entries may move while
    // the dialog handles events, so it must not be used after that.
    const QString id = record.id;
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Протокол калибровки в PDF"), suggested,
                                     QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    // The list may have changed while the dialog was open (a record above, this one completed):
    // the certificate is the chosen record's, as it stands now.
    const int now = model_->RowOf(id);
    const QString error =
        now < 0 ? QStringLiteral("запись больше не читается") : WriteCertificate(now, path);
    if (!error.isEmpty())
        Complain(QStringLiteral("Не удалось записать %1: %2").arg(path, error));
}

void CalibrationWindow::ChooseExportFile()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Экспорт протоколов калибровки"),
        QStringLiteral("протоколы-калибровки.csv"), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    // The list is taken now, so records that came in while the dialog was open are exported too.
    const QString error = ExportTo(path);
    if (!error.isEmpty())
        Complain(QStringLiteral("Не удалось записать %1: %2").arg(path, error));
}

} // namespace olvenor
