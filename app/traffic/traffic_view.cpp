#include "app/traffic/traffic_view.h"

#include <QHeaderView>
#include <QScrollBar>

namespace olvenor {

TrafficView::TrafficView(QWidget* parent) : QTableView(parent)
{
    // By pixels: at the end of the list the last row's bottom is the viewport's for every
    // length, and a new range leaves the offset the rows were drawn at.
    setVerticalScrollMode(ScrollPerPixel);
}

void TrafficView::setModel(QAbstractItemModel* model)
{
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    NeedFullLayout();
    if (!model)
        return;
    connect(model, &QAbstractItemModel::modelReset, this, &TrafficView::NeedFullLayout);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TrafficView::NeedFullLayout);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TrafficView::NeedFullLayout);
    connect(model, &QAbstractItemModel::rowsMoved, this, &TrafficView::NeedFullLayout);
    connect(model, &QAbstractItemModel::columnsInserted, this, &TrafficView::NeedFullLayout);
    connect(model, &QAbstractItemModel::columnsRemoved, this, &TrafficView::NeedFullLayout);
    connect(model, &QAbstractItemModel::columnsMoved, this, &TrafficView::NeedFullLayout);
}

void TrafficView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    if (parent.isValid() || end != model()->rowCount() - 1)
        NeedFullLayout();
    else if (firstAppended_ < 0)
        firstAppended_ = start;
    QTableView::rowsInserted(parent, start, end);
}

void TrafficView::doItemsLayout()
{
    const int firstAppended = firstAppended_;
    const bool full = fullLayout_ || firstAppended < 0;
    fullLayout_ = false;
    firstAppended_ = -1;
    if (full) {
        QTableView::doItemsLayout();
        return;
    }
    // Only the scroll range changes: the rows on screen stay where they are, and the new ones
    // are painted where they show (scrolling to them moves the rest on screen). The table
    // scrolls by pixels, so the new range leaves the rows' offset, the scroll value, as drawn.
    updateGeometries();
    const int top = rowViewportPosition(firstAppended);
    if (top < viewport()->height())
        viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
}

} // namespace olvenor
