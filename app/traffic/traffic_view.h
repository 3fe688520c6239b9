#pragma once

#include <QTableView>

namespace olvenor {

// The traffic window's table. A plain QTableView lays out and repaints every visible row whenever
// rows are added; here, while rows only come at the end, the rows already drawn stay as they are
// on screen (or are moved there by scrolling) and only the new ones are painted. Any other change
// to the model (the oldest let go at the capacity, a filter, a reset) gets the table's own full
// layout.
class TrafficView : public QTableView {
    Q_OBJECT
public:
    explicit TrafficView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void doItemsLayout() override;

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    void NeedFullLayout() { fullLayout_ = true; }

    bool fullLayout_ = true;
    int firstAppended_ = -1; // the first row added at the end since the last layout
};

} // namespace olvenor
