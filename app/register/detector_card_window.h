#pragma once

#include "app/register/register_context.h"
#include "register/detector_register.h"

#include <QWidget>

#include <optional>
#include <vector>

class QFormLayout;
class QLabel;
class QPushButton;
class QTableWidget;

namespace olvenor {

// A detector's card: what the register knows of it now, and its whole history, newest first; an
// entry replaced by a later one is shown greyed, marked, and kept. "Изменить описание…",
// "Заметка…" and "Отозвать запись…" add events; nothing is ever edited.
class DetectorCardWindow : public QWidget {
    Q_OBJECT
public:
    DetectorCardWindow(RegisterContext context, QString detectorId, QWidget* parent = nullptr);

    const QString& DetectorId() const { return id_; }
    void Reload();
    const std::vector<HistoryEntry>& History() const { return history_; }
    const std::optional<DetectorState>& Detector() const { return detector_; }
    QTableWidget& HistoryList() { return *list_; }
    // The due date's line of the summary (red when due).
    QLabel* DueLabel() const { return dueLabel_; }

    // What the buttons do once the technician has said what: each hands its event to the
    // register.
    void Describe(const QJsonObject& description);
    void AddNote(const QString& text);
    void Retract(int row, const QString& reason);

signals:
    void Loaded();

private:
    void Show(std::optional<DetectorState> detector, std::vector<HistoryEntry> history,
              QString siteName, QString lineName, std::optional<int> siteMonths);
    EventPlace Place() const;

    RegisterContext context_;
    QString id_;
    std::optional<DetectorState> detector_;
    std::vector<HistoryEntry> history_;
    QString where_;
    QWidget* summary_ = nullptr;
    QFormLayout* summaryRows_ = nullptr;
    QLabel* dueLabel_ = nullptr;
    QTableWidget* list_ = nullptr;
    QPushButton* describe_ = nullptr;
    QPushButton* note_ = nullptr;
    QPushButton* retract_ = nullptr;
};

} // namespace olvenor
