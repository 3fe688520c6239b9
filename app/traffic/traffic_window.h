#pragma once

#include "app/traffic/traffic_model.h"

#include <QSortFilterProxyModel>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace olvenor {

// Which listed frames the traffic window shows: one direction or both, one command or all.
class TrafficFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TrafficFilter(QObject* parent = nullptr);
    void SetDirection(std::optional<FrameDirection> direction);
    void SetCommand(const QString& command); // empty: every frame

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<FrameDirection> direction_;
    QString command_;
};

// "Обмен по линии": every frame sent and received, newest at the bottom, followed while the view
// is scrolled to the end. Not modal: the main window stays in use.
class TrafficWindow : public QWidget {
    Q_OBJECT
public:
    // commands: the names the command filter offers.
    TrafficWindow(TrafficModel& model, const QStringList& commands, QWidget* parent = nullptr);

    // The frames the filter shows (or only the selected ones), one traffic file line each.
    QByteArray ShownText(bool selectedOnly) const;
    // Writes ShownText(false) to path; returns why it could not, empty on success.
    QString SaveTo(const QString& path) const;

    TrafficFilter& Filter() { return filter_; }
    QTableView& View() { return *view_; }

private:
    void Copy();
    void Save();
    void ShowCount();

    TrafficModel& model_;
    TrafficFilter filter_;
    QTableView* view_ = nullptr;
    QPushButton* pause_ = nullptr;
    QComboBox* direction_ = nullptr;
    QComboBox* command_ = nullptr;
    QLabel* count_ = nullptr;
    bool following_ = true;
};

} // namespace olvenor
