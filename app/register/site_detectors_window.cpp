/*
 * Shows one site's detectors in a sortable table and keeps it in step with the register. ShowSite
 * and showEvent lead to Reload, which reads a SiteListing through the register service and then
 * fills the site list, the table model and the counts. Written answers the service's signal after
 * that, reading one detector or the whole site again, depending on what changed. The site in site_
 * steers all of this; the buttons change nothing themselves and only emit signals for the owner to
 * act on.
 */
#include "app/register/site_detectors_window.h"

#include "register/register_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

namespace olvenor {

namespace {

// What one read brings back to the window. It is passed by value, so the reading function touches
// no widget. Detectors and lines stay empty when no site is chosen, and all three lists do when
// there is no register.
struct SiteListing {
    std::vector<DetectorState> detectors;
    std::vector<SiteEntry> sites;
    std::vector<LineEntry> lines;
};

} // namespace

SiteDetectorsWindow::SiteDetectorsWindow(RegisterContext context, QWidget* parent)
    : QWidget(parent, Qt::Window), context_(std::move(context))
{
    setObjectName(QStringLiteral("siteDetectorsWindow"));
    setWindowTitle(QStringLiteral("Датчики объекта"));
    resize(1000, 480);
    model_ = new DetectorTableModel(this);
    sorted_ = new QSortFilterProxyModel(this);
    // The table shows the proxy, so a row number taken from the table is a position in the sorted
    // view and not an index into the model's rows. DetectorAt translates between the two.
    sorted_->setSourceModel(model_);
    sorted_->setSortRole(DetectorTableModel::kSortRole);
    sites_ = new QComboBox(this);
    sites_->setObjectName(QStringLiteral("siteChoice"));
    sites_->setMinimumContentsLength(30);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("siteDetectors"));
    table_->setModel(sorted_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSortingEnabled(true);
    // Has to follow setSortingEnabled, which sorts at once by the header's current column; the -1
    // takes that sort away again.
    table_->sortByColumn(-1, Qt::AscendingOrder); // the model's order: by line and address
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // Fixed heights spare the view from measuring rows: each is the font height plus 6 pixels, so
    // a 16 pixel font gives rows of 22.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Column widths are measured on about 50 rows instead of the whole site, which keeps Reload
    // quick on a long list. A wider text further down may be cut short.
    table_->horizontalHeader()->setResizeContentsPrecision(50);
    counts_ = new QLabel(this);
    counts_->setObjectName(QStringLiteral("siteCounts"));

    card_ = new QPushButton(QStringLiteral("Карточка..."), this);
    card_->setObjectName(QStringLiteral("cardButton"));
    card_->setEnabled(false);
    auto* add = new QPushButton(QStringLiteral("Внести датчик..."), this);
    add->setObjectName(QStringLiteral("addDetectorButton"));
    auto* interval = new QPushButton(QStringLiteral("Интервал объекта..."), this);
    interval->setObjectName(QStringLiteral("siteIntervalButton"));
    auto* assign = new QPushButton(QStringLiteral("Записи без объекта..."), this);
    assign->setObjectName(QStringLiteral("assignButton"));
    auto* import = new QPushButton(QStringLiteral("Импорт из папки..."), this);
    import->setObjectName(QStringLiteral("importButton"));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Объект:"), this));
    top->addWidget(sites_, 1);
    top->addWidget(counts_);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {card_, add, interval, assign, import})
        buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);

    connect(card_, &QPushButton::clicked, this, [this] {
        // The selection is read at the click, and with no row selected nothing is emitted.
        const QModelIndexList rows = table_->selectionModel()->selectedRows();
        if (!rows.isEmpty())
            emit CardAsked(DetectorAt(rows.front().row()));
    });
    connect(table_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { emit CardAsked(DetectorAt(index.row())); });
    // Connected after setModel, because setModel gives the table a new selection model and a
    // connection to the earlier one would no longer fire.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { card_->setEnabled(table_->selectionModel()->hasSelection()); });
    connect(add, &QPushButton::clicked, this, &SiteDetectorsWindow::AddAsked);
    connect(assign, &QPushButton::clicked, this, &SiteDetectorsWindow::AssignAsked);
    connect(import, &QPushButton::clicked, this, &SiteDetectorsWindow::ImportAsked);
    connect(interval, &QPushButton::clicked, this, [this] { emit IntervalAsked(site_); });
    // activated comes only from the user's own choice. Reload clears and refills this list, and a
    // signal that also fires on such changes would start another read from inside the first.
    // Picking the site already shown reads nothing.
    connect(sites_, &QComboBox::activated, this, [this](int index) {
        const QString chosen = sites_->itemData(index).toString();
        if (chosen != site_)
            ShowSite(chosen);
    });
    connect(&context_.service, &RegisterService::Written, this,
            [this](const RegisterEvent& event, bool) { Written(event); });
}

void SiteDetectorsWindow::showEvent(QShowEvent* event)
{
    // Read on every showing, since Written ignores events while the window is hidden and the rows
    // may be out of date by now.
    Reload();
    QWidget::showEvent(event);
}

void SiteDetectorsWindow::ShowSite(const QString& siteId)
{
    site_ = siteId;
    if (isVisible()) // else when it is shown
        Reload();
}

QString SiteDetectorsWindow::DetectorAt(int row) const
{
    // If sorting has put model row 4 on top, view row 0 becomes source row 4. A row outside the
    // view maps to an invalid index and gives an empty id.
    const QModelIndex source = sorted_->mapToSource(sorted_->index(row, 0));
    if (!source.isValid() || std::size_t(source.row()) >= model_->Rows().size())
        return {};
    return model_->Rows()[std::size_t(source.row())].detector.id;
}

void SiteDetectorsWindow::Reload()
{
    // The reader gets its own copy of the site id, as it does not run on the window's thread; the
    // second function works on the widgets.
    context_.service.Read<SiteListing>(
        this,
        [site = site_](DetectorRegister* reg) {
            SiteListing listing;
            if (!reg)
                return listing;
            listing.sites = reg->Sites();
            // Without a site the list of sites is still read, so that one can be chosen.
            if (!site.isEmpty()) {
                listing.detectors = reg->Detectors(site);
                listing.lines = reg->Lines(site);
            }
            return listing;
        },
        [this](SiteListing listing) {
            sites_->clear();
            if (site_.isEmpty())
                sites_->addItem(QStringLiteral("(не выбран)"), QString());
            for (const SiteEntry& site : listing.sites)
                sites_->addItem(Printable(site.name), site.id);
            // findData gives -1 for an id that is not in the list, and max turns that into entry
            // 0. site_ itself keeps its value.
            sites_->setCurrentIndex(std::max(0, sites_->findData(site_)));
            // Comes after the loop over listing.sites, which is moved from here. The date handed
            // over is the day of this read.
            model_->SetSite(std::move(listing.detectors), std::move(listing.sites),
                            std::move(listing.lines), QDate::currentDate());
            // An empty site leaves the column widths as they were.
            if (model_->rowCount() > 0)
                table_->resizeColumnsToContents();
            ShowCounts();
            // Emitted last, so a listener finds the rows and the counts already in place.
            emit Loaded();
        });
}

void SiteDetectorsWindow::ShowCounts()
{
    int overdue = 0;
    int soon = 0;
    // Counted from the model's rows, so it has to be called after every change to them. With 12
    // rows, 2 of them overdue and 3 due soon, the label reads "датчиков 12, просрочено 2, скоро
    // срок 3".
    for (const DetectorRow& row : model_->Rows()) {
        overdue += row.due.Overdue() ? 1 : 0;
        soon += row.due.status == DueStatus::DueSoon ? 1 : 0;
    }
    counts_->setText(QStringLiteral("датчиков %1, просрочено %2, скоро срок %3")
                         .arg(model_->rowCount())
                         .arg(overdue)
                         .arg(soon));
}

void SiteDetectorsWindow::Written(const RegisterEvent& event)
{
    if (site_.isEmpty() || !isVisible())
        return;
    const EventKind kind = event.Kind();
    // These events can touch more than one row, so the whole site is read again. The three kinds
    // matter only when they name the site shown; an event that supersedes others reloads whichever
    // site it names.
    if (kind == EventKind::SiteIntervalSet || kind == EventKind::LineNamed ||
        kind == EventKind::DetectorsJoined || !event.supersedes.isEmpty()) {
        if (event.site == site_ || !event.supersedes.isEmpty())
            Reload();
        return;
    }
    // An event without a detector concerns no row. One that names another site still counts if its
    // detector has a row here: with site A shown, a detector of A written under site B passes this
    // test and its row is brought up to date.
    if (event.detector.isEmpty() || (event.site != site_ && model_->RowOf(event.detector) < 0))
        return;
    // One detector read again, and its row put in place: the rest stays as it is.
    context_.service.Read<std::optional<DetectorState>>(
        this,
        [id = event.detector](DetectorRegister* reg) {
            return reg ? reg->Detector(id) : std::nullopt;
        },
        [this, id = event.detector](std::optional<DetectorState> detector) {
            // No state for the id means its row goes; the counts are redone in either case.
            if (detector)
                model_->Put(std::move(*detector), site_);
            else
                model_->Remove(id);
            ShowCounts();
        });
}

} // namespace olvenor
