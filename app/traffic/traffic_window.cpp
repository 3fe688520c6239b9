/*
 * Puts a TrafficModel on screen through a filter proxy, with controls to pause, clear, filter,
 * copy and save. The model reports each batch with FramesListed, upon which the window scrolls to
 * the end if the user was there and refreshes the count. Row numbers in the view belong to the
 * filter and are mapped to the model's before a frame is read. Copying and saving share ShownText,
 * so both follow the filter and the order on screen.
 */
#include "app/traffic/traffic_window.h"

#include "app/traffic/banded_scroll_bar_style.h"
#include "app/traffic/look_tracking_scroll_bar.h"
#include "app/traffic/traffic_cell_delegate.h"
#include "app/traffic/traffic_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace olvenor {

namespace {

// The room at the end of the row of controls, with the frame count in it, right-aligned. The
// count changes at every batch; as a label in the row's layout it would have the whole row laid
// out again each time, here it only changes its text.
class CountRoom : public QWidget {
public:
    // The label is in no layout: resizeEvent gives it the whole room, and a new text does not
    // reach the row's layout.
    explicit CountRoom(QWidget* parent) : QWidget(parent), label_(new QLabel(this))
    {
        label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QLabel* Label() const { return label_; }

    // Room for the count of a full list; longer texts (while paused, or once frames are let go)
    // take the room the row leaves.
    QSize sizeHint() const override
    {
        return {label_->fontMetrics().horizontalAdvance(
                    QStringLiteral("Кадров: %1").arg(TrafficModel::kCapacity)),
                label_->sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override { label_->setGeometry(rect()); }

private:
    QLabel* label_;
};

} // namespace

TrafficFilter::TrafficFilter(QObject* parent) : QSortFilterProxyModel(parent) {}

void TrafficFilter::SetDirection(std::optional<FrameDirection> direction)
{
    direction_ = direction;
    invalidateFilter();
}

void TrafficFilter::SetCommand(const QString& command)
{
    command_ = command;
    invalidateFilter();
}

// Reads the frame straight from the model instead of through data(), so the source must be a
// TrafficModel. An unset direction and an empty command each let every frame through; when both
// are set, both must match.
bool TrafficFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    const auto* model = static_cast<const TrafficModel*>(sourceModel());
    const TrafficFrame& frame = model->Frame(sourceRow);
    return (!direction_ || frame.direction == *direction_) &&
           (command_.isEmpty() || frame.command == command_);
}

// The model is held by reference and must outlive the window. The order of the steps matters: the
// scroll bar is replaced before its style is set and its signal connected, and the widgets exist
// before the connections that use them.
TrafficWindow::TrafficWindow(TrafficModel& model, const QStringList& commands, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model)
{
    setObjectName(QStringLiteral("trafficWindow"));
    setWindowTitle(QStringLiteral("Обмен по линии"));
    resize(1100, 520);
    filter_.setSourceModel(&model_);

    pause_ = new QPushButton(QStringLiteral("Пауза"), this);
    pause_->setObjectName(QStringLiteral("pauseButton"));
    pause_->setCheckable(true);
    auto* clear = new QPushButton(QStringLiteral("Очистить"), this);
    clear->setObjectName(QStringLiteral("clearButton"));
    direction_ = new QComboBox(this);
    direction_->setObjectName(QStringLiteral("directionFilter"));
    // This entry carries no item data, which the handler below reads as no direction filter; the
    // others carry the enumerator as an int.
    direction_->addItem(QStringLiteral("Оба направления"));
    for (const FrameDirection direction : {FrameDirection::Sent, FrameDirection::Received,
                                           FrameDirection::HeardMaster, FrameDirection::HeardLine})
        direction_->addItem(DirectionText(direction), int(direction));
    command_ = new QComboBox(this);
    command_->setObjectName(QStringLiteral("commandFilter"));
    // The command handler knows this entry by its index 0, so it has to stay first.
    command_->addItem(QStringLiteral("Все команды"));
    command_->addItems(commands);
    auto* copy = new QPushButton(QStringLiteral("Копировать"), this);
    copy->setObjectName(QStringLiteral("copyButton"));
    auto* save = new QPushButton(QStringLiteral("Сохранить..."), this);
    save->setObjectName(QStringLiteral("saveButton"));
    auto* countRoom = new CountRoom(this);
    count_ = countRoom->Label();
    count_->setObjectName(QStringLiteral("frameCount"));

    view_ = new TrafficView(this);
    view_->setObjectName(QStringLiteral("trafficView"));
    view_->setModel(&filter_);
    view_->setItemDelegate(new TrafficCellDelegate(view_));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    // Fixed row heights and column widths: adding rows never measures their contents.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Widths follow the font: with digits 7 pixels wide, the time column gets 14 * 7 = 98 pixels,
    // for a text of 12 characters and its margins.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    view_->setColumnWidth(TrafficModel::Time, 14 * digit);
    view_->setColumnWidth(TrafficModel::Gap, 11 * digit);
    view_->setColumnWidth(TrafficModel::Direction, 13 * digit);
    view_->setColumnWidth(TrafficModel::Bytes, 46 * digit);
    view_->setColumnWidth(TrafficModel::Check, 9 * digit);
    view_->horizontalHeader()->setStretchLastSection(true);
    // The scroll bar is there from the start: appearing once the first page fills, it would
    // narrow the table, lay it out and paint it whole again.
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The view takes ownership of the new bar and deletes the old one, so a pointer or connection
    // to the bar made earlier would be lost.
    view_->setVerticalScrollBar(new LookTrackingScrollBar(Qt::Vertical));
    auto* bandedStyle = new BandedScrollBarStyle;
    // setStyle does not take ownership; as a child of the view, the style is deleted with it.
    bandedStyle->setParent(view_);
    view_->verticalScrollBar()->setStyle(bandedStyle);

    auto* tools = new QHBoxLayout;
    for (QWidget* widget : {static_cast<QWidget*>(pause_), static_cast<QWidget*>(clear),
                            static_cast<QWidget*>(direction_), static_cast<QWidget*>(command_),
                            static_cast<QWidget*>(copy), static_cast<QWidget*>(save)})
        tools->addWidget(widget);
    tools->addWidget(countRoom, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(view_);

    auto* copyKey = new QAction(this);
    copyKey->setShortcut(QKeySequence::Copy);
    // The shortcut works while the focus is in this window or in one of its child widgets.
    copyKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(copyKey);

    connect(pause_, &QPushButton::toggled, this, [this](bool paused) {
        model_.SetPaused(paused);
        // Refreshed here as well, because pausing, or resuming with nothing waiting, sends no
        // FramesListed.
        ShowCount();
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        model_.Clear();
        ShowCount();
    });
    connect(direction_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QVariant direction = direction_->itemData(index);
        filter_.SetDirection(direction.isValid() ? std::optional(FrameDirection(direction.toInt()))
                                                 : std::nullopt);
    });
    connect(command_, &QComboBox::currentIndexChanged, this, [this](int index) {
        filter_.SetCommand(index == 0 ? QString() : command_->itemText(index));
    });
    connect(copy, &QPushButton::clicked, this, &TrafficWindow::Copy);
    connect(copyKey, &QAction::triggered, this, &TrafficWindow::Copy);
    connect(save, &QPushButton::clicked, this, &TrafficWindow::Save);
    // Rows added at the end raise the maximum but not the value, so no signal comes and following
    // holds: at 5000 of 5000, a batch that makes the maximum 5300 leaves this true until
    // scrollToBottom moves the value to 5300. Scrolling up by hand turns it off, and returning to
    // the end turns it on again.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { following_ = value == view_->verticalScrollBar()->maximum(); });
    connect(&model_, &TrafficModel::FramesListed, this, [this] {
        // A hidden window is not scrolled; if it was following, the first batch after it is shown
        // takes it to the end.
        if (following_ && isVisible())
            view_->scrollToBottom();
        ShowCount();
    });
    // The model may already hold frames when the window is made.
    ShowCount();
}

// Builds the text from listed frames only: those still waiting during a pause are not in it. Each
// line ends with a newline, the last one included, and no rows give an empty text.
QByteArray TrafficWindow::ShownText(bool selectedOnly) const
{
    QList<int> rows;
    if (selectedOnly) {
        for (const QModelIndex& index : view_->selectionModel()->selectedRows())
            rows << index.row();
        // The selection model promises no order, and the lines should come out as they stand in
        // the table.
        std::sort(rows.begin(), rows.end());
    } else {
        for (int row = 0; row < filter_.rowCount(); ++row)
            rows << row;
    }
    QByteArray text;
    for (int row : rows) {
        // With a filter on, row 0 of the view may be row 7 of the model, so the row must be mapped
        // before Frame is called.
        const int source = filter_.mapToSource(filter_.index(row, 0)).row();
        text += TrafficLine(model_.Frame(source)) + '\n';
    }
    return text;
}

// Returns an empty string on success, otherwise the file's error text, which Save shows to the
// user.
QString TrafficWindow::SaveTo(const QString& path) const
{
    QSaveFile file(path);
    const QByteArray text = ShownText(false);
    // The steps stop at the first failure. QSaveFile writes to a temporary file and replaces the
    // target only in commit(), so a failed or short write leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return file.errorString();
    return {};
}

void TrafficWindow::Copy()
{
    QApplication::clipboard()->setText(QString::fromUtf8(ShownText(true)));
}

void TrafficWindow::Save()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить обмен по линии"), QStringLiteral("обмен.tsv"),
        QStringLiteral("Текст с табуляциями (*.tsv);;Все файлы (*)"));
    // An empty path means that the dialog was cancelled.
    if (path.isEmpty())
        return;
    const QString error = SaveTo(path);
    if (!error.isEmpty()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Не удалось сохранить %1: %2").arg(path, error));
    }
}

void TrafficWindow::ShowCount()
{
    // Counts the model's rows, not the filter's, so choosing a direction or command does not
    // change the number.
    QString text = QStringLiteral("Кадров: %1").arg(model_.rowCount());
    if (model_.Paused())
        text += QStringLiteral(", ждут показа: %1").arg(model_.Waiting());
    // Includes frames dropped while waiting as well as those removed from the list; Clear sets it
    // back to 0 and the part disappears.
    if (model_.Dropped() > 0)
        text += QStringLiteral(", старых убрано: %1").arg(model_.Dropped());
    count_->setText(text);
}

} // namespace olvenor
