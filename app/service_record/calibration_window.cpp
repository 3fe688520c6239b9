#include "app/service_record/calibration_window.h"

#include "record/calibration_certificate.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace olvenor {

namespace {

QString Number(const std::optional<double>& value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return value ? locale.toString(*value, 'f', QLocale::FloatingPointShortest) : QString();
}

} // namespace

CalibrationWindow::CalibrationWindow(const CalibrationStore& store, QWidget* parent)
    : QWidget(parent, Qt::Window), store_(store)
{
    setObjectName(QStringLiteral("calibrationWindow"));
    setWindowTitle(QStringLiteral("Протоколы калибровки"));
    resize(940, 420);

    list_ = new QTableWidget(0, 9, this);
    list_->setObjectName(QStringLiteral("calibrationList"));
    list_->setHorizontalHeaderLabels({QStringLiteral("Дата и время"), QStringLiteral("Порт"),
                                      QStringLiteral("Устройство"), QStringLiteral("Адрес"),
                                      QStringLiteral("Вид"), QStringLiteral("Значение, %НКПР"),
                                      QStringLiteral("До, %НКПР"), QStringLiteral("После, %НКПР"),
                                      QStringLiteral("Контр. сумма ПО")});
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    list_->horizontalHeader()->setStretchLastSection(true);

    unreadable_ = new QLabel(this);
    unreadable_->setObjectName(QStringLiteral("unreadableRecords"));
    certificate_ = new QPushButton(QStringLiteral("Протокол в PDF..."), this);
    certificate_->setObjectName(QStringLiteral("certificateButton"));
    auto* exportCsv = new QPushButton(QStringLiteral("Экспорт CSV..."), this);
    exportCsv->setObjectName(QStringLiteral("exportButton"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(certificate_);
    buttons->addWidget(exportCsv);
    buttons->addStretch();
    buttons->addWidget(unreadable_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);

    connect(certificate_, &QPushButton::clicked, this, &CalibrationWindow::ChooseCertificateFile);
    connect(exportCsv, &QPushButton::clicked, this, &CalibrationWindow::ChooseExportFile);
    connect(list_, &QTableWidget::itemSelectionChanged, this,
            [this] { certificate_->setEnabled(!list_->selectedItems().isEmpty()); });
    Reload();
}

void CalibrationWindow::showEvent(QShowEvent* event)
{
    Reload();
    QWidget::showEvent(event);
}

void CalibrationWindow::Reload()
{
    // The choice stays on its record when a new one comes in above it: a certificate is never
    // written for another record than the one the operator chose.
    const int chosenRow = list_->currentRow();
    const QString chosen =
        chosenRow >= 0 && chosenRow < records_.size() ? records_.at(chosenRow).id : QString();
    const CalibrationStore::Contents contents = store_.Read();
    records_ = contents.records;
    list_->setRowCount(int(records_.size()));
    for (int row = 0; row < records_.size(); ++row) {
        const CalibrationRecord& record = records_.at(row);
        const QStringList cells = {record.time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                   record.port,
                                   record.device,
                                   record.address,
                                   KindText(record.kind),
                                   Number(record.sent),
                                   Number(record.before),
                                   Number(record.after),
                                   record.checksum};
        for (int column = 0; column < cells.size(); ++column)
            list_->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    }
    list_->resizeColumnsToContents();
    int row = 0;
    while (row < records_.size() && records_.at(row).id != chosen)
        ++row;
    if (!records_.isEmpty())
        list_->selectRow(row < records_.size() ? row : 0);
    certificate_->setEnabled(!list_->selectedItems().isEmpty());

    QStringList notes;
    if (!contents.error.isEmpty())
        notes << QStringLiteral("Файл %1 не читается: %2").arg(store_.Path(), contents.error);
    if (contents.unreadable > 0)
        notes << QStringLiteral("Нечитаемых записей: %1").arg(contents.unreadable);
    unreadable_->setText(notes.join(QStringLiteral("; ")));
}

QString CalibrationWindow::WriteCertificate(int row, const QString& path) const
{
    if (row < 0 || row >= records_.size())
        return QStringLiteral("запись не выбрана");
    return WriteCalibrationCertificate(records_.at(row), path, QLocale());
}

QString CalibrationWindow::ExportTo(const QString& path) const
{
    QSaveFile file(path);
    const QByteArray text = CalibrationExport(records_, QLocale());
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
    const int row = list_->currentRow();
    if (row < 0 || row >= records_.size())
        return;
    const CalibrationRecord& record = records_.at(row);
    const QString suggested =
        QStringLiteral("протокол-%1-адрес%2.pdf")
            .arg(record.time.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")), record.address);
    const QString id = record.id;
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Протокол калибровки в PDF"), suggested,
                                     QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    // The list may have been read again while the dialog was open (a record above, this one
    // completed): the certificate is the chosen record's, as it stands now.
    const auto chosen = std::find_if(records_.cbegin(), records_.cend(),
                                     [&](const CalibrationRecord& one) { return one.id == id; });
    const QString error = chosen == records_.cend()
                              ? QStringLiteral("запись больше не читается")
                              : WriteCertificate(int(chosen - records_.cbegin()), path);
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
    const QString error = ExportTo(path);
    if (!error.isEmpty())
        Complain(QStringLiteral("Не удалось записать %1: %2").arg(path, error));
}

} // namespace olvenor
