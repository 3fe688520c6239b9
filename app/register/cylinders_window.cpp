/*
 * Shows the register's cylinders in a table and turns the user's actions into register events or a
 * chosen cylinder. Reload() reads the list into cylinders_ and rebuilds the table from it, so a
 * table row number is also an index into cylinders_. Add(), Correct() and Retire() change neither:
 * they write an event, and the service's Written signal then triggers the reload that shows the
 * result. Choose() writes nothing and only emits CylinderChosen.
 */
#include "app/register/cylinders_window.h"

#include "app/register/cylinder_dialog.h"
#include "register/register_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace olvenor {

CylindersWindow::CylindersWindow(RegisterContext context, QWidget* parent)
    : QWidget(parent, Qt::Window), context_(std::move(context))
{
    setObjectName(QStringLiteral("cylindersWindow"));
    setWindowTitle(QStringLiteral("Баллоны ПГС"));
    resize(860, 360);
    table_ = new QTableWidget(0, 7, this);
    table_->setObjectName(QStringLiteral("cylinderList"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Газ"), QStringLiteral("Концентрация, %НКПР"),
                                       QStringLiteral("Газ-разбавитель"),
                                       QStringLiteral("Номер баллона"), QStringLiteral("Партия"),
                                       QStringLiteral("Паспорт"), QStringLiteral("Годен до")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    retired_ = new QCheckBox(QStringLiteral("Показать выведенные"), this);
    auto* add = new QPushButton(QStringLiteral("Добавить..."), this);
    add->setObjectName(QStringLiteral("addCylinderButton"));
    correct_ = new QPushButton(QStringLiteral("Исправить..."), this);
    retire_ = new QPushButton(QStringLiteral("Вывести из обращения"), this);
    choose_ = new QPushButton(QStringLiteral("Выбрать для калибровки"), this);
    choose_->setObjectName(QStringLiteral("chooseCylinderButton"));
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {add, correct_, retire_, choose_})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(retired_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);

    // The three buttons act on a cylinder still in circulation, so they are enabled only while a
    // row is selected and its cylinder is not retired. Adding needs no selection and stays
    // enabled.
    const auto chosen = [this] {
        const bool row = ChosenRow() >= 0;
        const bool inUse = row && !cylinders_[std::size_t(ChosenRow())].retired;
        choose_->setEnabled(inUse);
        correct_->setEnabled(inUse);
        retire_->setEnabled(inUse);
    };
    connect(table_, &QTableWidget::itemSelectionChanged, this, chosen);
    connect(retired_, &QCheckBox::toggled, this, &CylindersWindow::Reload);
    connect(add, &QPushButton::clicked, this, [this] {
        CylinderDialog dialog(std::nullopt, this);
        if (dialog.exec() == QDialog::Accepted)
            Add(dialog.Result());
    });
    connect(correct_, &QPushButton::clicked, this, [this] {
        const int row = ChosenRow();
        if (row < 0)
            return;
        // The dialog copies what it needs while being constructed, so a reload that replaces
        // cylinders_ while exec() runs its event loop does not disturb the entries being edited.
        CylinderDialog dialog(cylinders_[std::size_t(row)], this);
        if (dialog.exec() == QDialog::Accepted)
            Correct(dialog.Result());
    });
    connect(retire_, &QPushButton::clicked, this, [this] { Retire(ChosenRow()); });
    connect(choose_, &QPushButton::clicked, this, [this] { Choose(ChosenRow()); });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row) { Choose(row); });
    // A correction also arrives as CylinderAdded, so these two kinds cover what this window
    // writes. With this as the receiver, the connection ends with the window.
    connect(&context_.service, &RegisterService::Written, this,
            [this](const RegisterEvent& event, bool) {
                if (event.Kind() == EventKind::CylinderAdded ||
                    event.Kind() == EventKind::CylinderRetired)
                    Reload();
            });
    // No selection signal has come yet, so the starting state of the buttons is set by hand.
    chosen();
}

// The constructor does not read the register; the list is filled here, and afresh whenever the
// window is shown again.
void CylindersWindow::showEvent(QShowEvent* event)
{
    Reload();
    QWidget::showEvent(event);
}

// The current row alone is not enough: Qt keeps a current cell after its row is deselected, for
// example by Ctrl+click, and that must count as no choice. The bounds and null checks cover the
// moments in Reload() when cylinders_ is already new but the table is not yet rebuilt.
int CylindersWindow::ChosenRow() const
{
    const int row = table_->currentRow();
    return row >= 0 && std::size_t(row) < cylinders_.size() && table_->item(row, 0) &&
                   table_->item(row, 0)->isSelected()
               ? row
               : -1;
}

// Works in two steps: the first function queries the register, the second takes the result into
// the window. The check box state is captured by value beforehand, so the query itself touches no
// widget.
void CylindersWindow::Reload()
{
    context_.service.Read<std::vector<Cylinder>>(
        this,
        [all = retired_->isChecked()](DetectorRegister* reg) {
            // Without a register the list comes back empty, and the table is cleared rather than
            // left with old rows.
            return reg ? reg->Cylinders(all) : std::vector<Cylinder>{};
        },
        [this](std::vector<Cylinder> cylinders) {
            // Stored before the table changes, since resizing the table can fire the selection
            // handler, which looks rows up in cylinders_.
            cylinders_ = std::move(cylinders);
            QLocale numbers;
            numbers.setNumberOptions(QLocale::OmitGroupSeparator);
            // Taken once, so that all rows are judged against the same day.
            const QDate today = QDate::currentDate();
            table_->setRowCount(int(cylinders_.size()));
            for (int row = 0; row < int(cylinders_.size()); ++row) {
                const Cylinder& cylinder = cylinders_[std::size_t(row)];
                const bool expired = cylinder.ExpiredOn(today);
                // The shortest exact form drops padding zeros: 2.5 shows as 2.5 or 2,5 by locale,
                // not 2.500. The last cell collects both marks, so an expired and retired cylinder
                // reads like "01.02.2024 (истёк), выведен".
                const QStringList cells = {
                    Printable(cylinder.gas),
                    numbers.toString(cylinder.concentration, 'f', QLocale::FloatingPointShortest),
                    Printable(cylinder.balance),
                    Printable(cylinder.number),
                    Printable(cylinder.lot),
                    Printable(cylinder.certificate),
                    cylinder.expiry.toString(QStringLiteral("dd.MM.yyyy")) +
                        (expired ? QStringLiteral(" (истёк)") : QString()) +
                        (cylinder.retired ? QStringLiteral(", выведен") : QString())};
                for (int column = 0; column < cells.size(); ++column) {
                    auto* item = new QTableWidgetItem(cells.at(column));
                    if (expired && column == 6)
                        item->setForeground(QColor(0xB0, 0x00, 0x00));
                    // Set after the red, so a retired cylinder is grey throughout even if it has
                    // also expired.
                    if (cylinder.retired)
                        item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
                    table_->setItem(row, column, item);
                }
            }
            table_->resizeColumnsToContents();
            emit Loaded();
        });
}

void CylindersWindow::Add(const Cylinder& cylinder)
{
    context_.service.Write(MakeEvent(EventKind::CylinderAdded, context_.author(), context_.now(),
                                     {}, CylinderFields(cylinder)));
}

void CylindersWindow::Correct(const Cylinder& cylinder)
{
    // The newest description of a cylinder is the one in force; the earlier stays in the record.
    Add(cylinder);
}

// A row outside the list, including the -1 that ChosenRow() gives for no selection, is ignored.
// The event names the cylinder by id, as row numbers change with each reload.
void CylindersWindow::Retire(int row)
{
    if (row < 0 || std::size_t(row) >= cylinders_.size())
        return;
    context_.service.Write(
        MakeEvent(EventKind::CylinderRetired, context_.author(), context_.now(), {},
                  {{QStringLiteral("cylinder"), cylinders_[std::size_t(row)].id}}));
}

// The retired check is repeated here because a double click comes straight to this method, past
// the disabled button.
void CylindersWindow::Choose(int row)
{
    if (row < 0 || std::size_t(row) >= cylinders_.size() || cylinders_[std::size_t(row)].retired)
        return;
    emit CylinderChosen(cylinders_[std::size_t(row)]);
}

} // namespace olvenor
