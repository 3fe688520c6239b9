#pragma once

#include "register/detector_register.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QTableView;

namespace olvenor {

class RegisterService;

// The corrections of the register, newest first, as "Протоколы калибровки" lists them. A new one
// is put at the top, and a correction's reading after it fills its row, without reading the list
// again.
class CalibrationListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CalibrationListModel(QObject* parent = nullptr);

    // The entries newest first, as the register lists them.
    void SetEntries(std::vector<CalibrationEntry> entries);
    // Puts the entry in its row (the row of its id), or in its place by time when it is new
    // (the top, for a correction just made).
    void Put(CalibrationEntry entry);
    int Count() const { return int(entries_.size()); }
    const CalibrationEntry& At(int row) const
    {
        return entries_[entries_.size() - 1 - std::size_t(row)];
    }
    int RowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // Oldest first: a new correction is added at the end, whatever the list's length.
    std::vector<CalibrationEntry> entries_;
};

// "Протоколы калибровки": every correction the register holds, newest first; a PDF certificate
// for the chosen one, the list as CSV for a spreadsheet. Not modal. It reads the register off the
// window's thread: opening it and every record written while it is open leave the window free.
class CalibrationWindow : public QWidget {
    Q_OBJECT
public:
    explicit CalibrationWindow(RegisterService& service, QWidget* parent = nullptr);

    // Reads the list again (the window does so each time it is shown); Loaded follows.
    void Reload();
    const CalibrationListModel& Model() const { return *model_; }
    QTableView& List() { return *list_; }
    // The row chosen; -1 for none.
    int ChosenRow() const;

    // What the buttons do once a file is chosen; each returns why it failed, empty on success.
    QString WriteCertificate(int row, const QString& path) const;
    QString ExportTo(const QString& path) const;

signals:
    // The list has been read and shown.
    void Loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Written(const RegisterEvent& event);
    void ChooseCertificateFile();
    void ChooseExportFile();
    void Complain(const QString& error);
    void Choose(const QString& id);

    RegisterService& service_;
    CalibrationListModel* model_ = nullptr;
    QTableView* list_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* certificate_ = nullptr;
    int loads_ = 0; // reads under way: a record written meanwhile is in the list they bring
};

} // namespace olvenor
