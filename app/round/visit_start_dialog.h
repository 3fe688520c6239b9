#pragma once

#include "app/register/workplace_choice.h"
#include "register/site_visit.h"

#include <QDialog>

#include <functional>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

namespace olvenor {

// "Начать визит": the site and line worked on (chosen in "Объект и линия…"), who the visit is
// for, who makes it, and the day. A visit needs a site: until one is chosen, "ОК" waits.
class VisitStartDialog : public QDialog {
    Q_OBJECT
public:
    using Workplace = std::function<WorkplaceChoice()>;
    VisitStartDialog(Workplace workplace, std::function<void(QWidget*)> chooseWorkplace,
                     QWidget* parent = nullptr);

    VisitStart Start() const;
    void accept() override; // refuses an empty customer or technician, saying so

    QLineEdit& CustomerField() { return *customer_; }
    QLineEdit& TechnicianField() { return *technician_; }
    QDateEdit& DateField() { return *date_; }

private:
    void ShowWorkplace();

    Workplace workplace_;
    QLabel* place_ = nullptr;
    QLineEdit* customer_ = nullptr;
    QLineEdit* technician_ = nullptr;
    QDateEdit* date_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* ok_ = nullptr;
};

} // namespace olvenor
