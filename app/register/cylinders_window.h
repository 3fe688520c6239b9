#pragma once

#include "app/register/register_context.h"
#include "register/cylinder.h"

#include <QWidget>

#include <optional>
#include <vector>

class QCheckBox;
class QPushButton;
class QTableWidget;

namespace olvenor {

// Сервис → "Баллоны ПГС": the cylinders of certified test gas, an expired one marked. "Выбрать
// для калибровки" makes a cylinder the span gas (CylinderChosen); "Добавить…", "Исправить…" and
// "Вывести из обращения" add events to the register.
class CylindersWindow : public QWidget {
    Q_OBJECT
public:
    CylindersWindow(RegisterContext context, QWidget* parent = nullptr);

    void Reload();
    const std::vector<Cylinder>& Cylinders() const { return cylinders_; }
    QTableWidget& Table() { return *table_; }

    void Add(const Cylinder& cylinder);
    void Correct(const Cylinder& cylinder); // its id the one set right
    void Retire(int row);
    void Choose(int row);

signals:
    void Loaded();
    void CylinderChosen(const olvenor::Cylinder& cylinder);

protected:
    void showEvent(QShowEvent* event) override;

private:
    int ChosenRow() const;

    RegisterContext context_;
    std::vector<Cylinder> cylinders_;
    QTableWidget* table_ = nullptr;
    QCheckBox* retired_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* correct_ = nullptr;
    QPushButton* retire_ = nullptr;
};

} // namespace olvenor
