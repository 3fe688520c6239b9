/*
 * Lists a site's visits and hands out their stored reports as files. ShowSite reads the visits
 * through the register service and fills visits_ and the table together, so a table row is also an
 * index into visits_. The buttons and a double click pass such a row to SaveReport or OpenReport;
 * the report itself is read from the register only then. Opening goes through SaveReport too,
 * since the viewer needs a file on disk. Results and errors come back through a callback and end
 * up in state_.
 */
#include "app/round/visits_window.h"

#include "register/register_service.h"
#include "register/register_text.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace olvenor {

namespace {

// An invalid time means the moment has not come, as with the end of a visit still under way.
QString When(const QDateTime& time)
{
    return time.isValid() ? time.toString(QStringLiteral("dd.MM.yyyy HH:mm"))
                          : QStringLiteral("идёт");
}

// Only a lower-case ".pdf" ending is replaced: "a.pdf" gives "a.csv", while "a" gives "a.csv" and
// "a.PDF" gives "a.PDF.csv".
QString CsvName(const QString& pdfName)
{
    QString name = pdfName;
    if (name.endsWith(QStringLiteral(".pdf")))
        name.chop(4);
    return name + QStringLiteral(".csv");
}

} // namespace

// Returns an empty string on success, otherwise the error text. QSaveFile writes to a temporary
// file and puts it in place at commit, so a failed or short write leaves an existing file at the
// path as it was.
QString WriteWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

VisitsWindow::VisitsWindow(RegisterService& service, QString dataFolder, QWidget* parent)
    : QWidget(parent, Qt::Window), service_(service), dataFolder_(std::move(dataFolder))
{
    setObjectName(QStringLiteral("VisitsWindow"));
    setWindowTitle(QStringLiteral("Визиты объекта"));
    // Closing destroys the window, so a pointer kept elsewhere must notice that, as the QPointer
    // in SiteRound does.
    setAttribute(Qt::WA_DeleteOnClose);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    table_ = new QTableWidget(0, 6, this);
    table_->setObjectName(QStringLiteral("VisitsTable"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Дата"), QStringLiteral("Заказчик"),
                                       QStringLiteral("Техник"), QStringLiteral("Начат"),
                                       QStringLiteral("Завершён"), QStringLiteral("Отчёт")});
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    open_ = new QPushButton(QStringLiteral("Открыть отчёт"), this);
    savePdf_ = new QPushButton(QStringLiteral("Сохранить PDF..."), this);
    saveCsv_ = new QPushButton(QStringLiteral("Сохранить CSV..."), this);
    state_ = new QLabel(this);
    state_->setTextFormat(Qt::PlainText);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open_);
    buttons->addWidget(savePdf_);
    buttons->addWidget(saveCsv_);
    buttons->addWidget(state_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    resize(720, 360);

    connect(table_, &QTableWidget::itemSelectionChanged, this, &VisitsWindow::SetButtons);
    // Rows without a report need no check here, because OpenReport ignores them.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row) { OpenReport(row); });
    connect(open_, &QPushButton::clicked, this, [this] { OpenReport(ChosenRow()); });
    for (const auto& [button, csv] : {std::pair{savePdf_, false}, std::pair{saveCsv_, true}}) {
        // The init capture makes a plain copy of csv; C++17 does not let a lambda capture a
        // structured binding by name alone.
        connect(button, &QPushButton::clicked, this, [this, csv = csv] {
            const int row = ChosenRow();
            if (row < 0)
                return;
            const QString name = visits_[std::size_t(row)].reportName;
            const QString path = QFileDialog::getSaveFileName(
                this,
                csv ? QStringLiteral("Сохранить отчёт CSV") : QStringLiteral("Сохранить отчёт PDF"),
                QDir::home().filePath(csv ? CsvName(name) : name),
                csv ? QStringLiteral("CSV (*.csv)") : QStringLiteral("PDF (*.pdf)"));
            // An empty path means the file dialog was cancelled, so state_ keeps its last message.
            if (path.isEmpty())
                return;
            SaveReport(row, path, csv, [this, path](const QString& error) {
                state_->setText(
                    error.isEmpty()
                        ? QStringLiteral("Сохранено: %1").arg(QDir::toNativeSeparators(path))
                        : QStringLiteral("Не сохранено: %1").arg(error));
            });
        });
    }
    SetButtons();
}

// Remembers the site for later report reads, then loads its visits. The reading function holds
// only a copy of the id and gives an empty list when there is no register; the second function
// touches the window.
void VisitsWindow::ShowSite(const QString& siteId, const QString& siteName)
{
    site_ = siteId;
    title_->setText(QStringLiteral("Объект: %1").arg(Printable(siteName)));
    service_.Read<std::vector<VisitEntry>>(
        this,
        [siteId](DetectorRegister* reg) {
            return reg ? ReadVisits(*reg, siteId) : std::vector<VisitEntry>{};
        },
        [this](std::vector<VisitEntry> visits) {
            // Turns round the order ReadVisits gives: A, B, C becomes rows C, B, A. This is done
            // before visits_ is set, since rows and indexes must match; sorting the table alone
            // would break that.
            std::reverse(visits.begin(), visits.end());
            visits_ = std::move(visits);
            table_->setRowCount(int(visits_.size()));
            for (int row = 0; row < int(visits_.size()); ++row) {
                const VisitEntry& visit = visits_[std::size_t(row)];
                const QStringList texts{visit.start.date.toString(QStringLiteral("dd.MM.yyyy")),
                                        Printable(visit.start.customer),
                                        Printable(visit.start.technician),
                                        When(visit.started),
                                        When(visit.ended),
                                        visit.reportId.isEmpty() ? QStringLiteral("нет")
                                                                 : Printable(visit.reportName)};
                for (int column = 0; column < texts.size(); ++column)
                    table_->setItem(row, column, new QTableWidgetItem(texts.at(column)));
            }
            // A row can stay selected through a refill without a selection signal while a
            // different visit now stands in it, so the buttons are set again here.
            SetButtons();
            emit Loaded();
        });
}

// Returns -1 when nothing is selected. Selection is by single whole rows, so any selected item
// gives the row.
int VisitsWindow::ChosenRow() const
{
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    return selected.isEmpty() ? -1 : selected.first()->row();
}

void VisitsWindow::SetButtons()
{
    const int row = ChosenRow();
    // The row test must come first, as -1 would otherwise index visits_.
    const bool report = row >= 0 && !visits_[std::size_t(row)].reportId.isEmpty();
    for (QPushButton* button : {open_, savePdf_, saveCsv_})
        button->setEnabled(report);
}

// Reads one visit's report and writes its PDF or CSV to the path. The outcome goes to done, empty
// for success and an error text otherwise; a row out of range is reported at once, before any
// read.
void VisitsWindow::SaveReport(int row, const QString& path, bool csv,
                              std::function<void(const QString&)> done)
{
    if (row < 0 || row >= int(visits_.size())) {
        done(QStringLiteral("визит не выбран"));
        return;
    }
    // The read works with copies of the visit's id and the site, so it does not depend on the row
    // afterwards.
    const QString visit = visits_[std::size_t(row)].id;
    service_.Read<std::optional<VisitReportFiles>>(
        this,
        [site = site_, visit](DetectorRegister* reg) {
            return reg ? ReadVisitReport(*reg, site, visit) : std::nullopt;
        },
        [path, csv, done = std::move(done)](std::optional<VisitReportFiles> files) {
            // Having no register and finding no report both arrive here as an empty optional and
            // get the same message.
            if (!files) {
                done(QStringLiteral("отчёта нет в реестре"));
                return;
            }
            done(WriteWhole(path, csv ? files->csv : files->pdf));
        });
}

// Writes the PDF into the reports folder under the data folder and opens it from there. The copy
// is made anew from the register each time, replacing a file of the same name.
void VisitsWindow::OpenReport(int row)
{
    if (row < 0 || row >= int(visits_.size()) || visits_[std::size_t(row)].reportId.isEmpty())
        return;
    const QString folder = QDir(dataFolder_).filePath(QStringLiteral("reports"));
    // mkpath also creates missing parents and succeeds if the folder is already there.
    if (!QDir().mkpath(folder)) {
        state_->setText(QStringLiteral("Не удалось создать папку %1").arg(folder));
        return;
    }
    const QString path = QDir(folder).filePath(visits_[std::size_t(row)].reportName);
    SaveReport(row, path, false, [this, path](const QString& error) {
        if (!error.isEmpty()) {
            state_->setText(QStringLiteral("Отчёт не открыт: %1").arg(error));
            return;
        }
        // Reached only after the write succeeded, so the viewer is not started on a missing or
        // half-written file.
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    });
}

} // namespace olvenor
