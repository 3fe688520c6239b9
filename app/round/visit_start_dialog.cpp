/*
 * Collects what a visit begins with: customer, technician and date from the form, site and line
 * from a callback. The place is not stored here; workplace_ is asked afresh each time it matters,
 * so the label, the OK button and the check in accept follow the current choice. The constructor
 * builds the widgets and ends with ShowWorkplace, which runs again after the chooser and at the
 * start of accept. Start reads the fields as they stand, so its values have passed the checks only
 * once the dialog is accepted.
 */
#include "app/round/visit_start_dialog.h"

#include "register/register_text.h"

#include <QDate>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace olvenor {

VisitStartDialog::VisitStartDialog(Workplace workplace,
                                   std::function<void(QWidget*)> chooseWorkplace, QWidget* parent)
    : QDialog(parent), workplace_(std::move(workplace))
{
    setObjectName(QStringLiteral("VisitStartDialog"));
    setWindowTitle(QStringLiteral("Начать визит"));
    place_ = new QLabel(this);
    place_->setObjectName(QStringLiteral("VisitPlace"));
    place_->setTextFormat(Qt::PlainText);
    auto* choose = new QPushButton(QStringLiteral("Объект и линия..."), this);
    choose->setObjectName(QStringLiteral("ChooseWorkplaceButton"));
    // Push buttons in a QDialog are auto-default, so without this Enter in a field could open the
    // chooser instead of confirming the form.
    choose->setAutoDefault(false);
    customer_ = new QLineEdit(this);
    customer_->setObjectName(QStringLiteral("CustomerField"));
    // Prefilled once from the current choice. ShowWorkplace leaves this field alone, so choosing
    // another place keeps what was typed.
    technician_ = new QLineEdit(workplace_().technician, this);
    technician_->setObjectName(QStringLiteral("TechnicianField"));
    date_ = new QDateEdit(QDate::currentDate(), this);
    date_->setObjectName(QStringLiteral("VisitDateField"));
    date_->setCalendarPopup(true);
    date_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("VisitProblem"));
    problem_->setTextFormat(Qt::PlainText);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
    problem_->setPalette(red);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText(QStringLiteral("Начать визит"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    auto* place = new QHBoxLayout;
    place->addWidget(place_, 1);
    place->addWidget(choose);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Объект и линия:"), place);
    form->addRow(QStringLiteral("Заказчик:"), customer_);
    form->addRow(QStringLiteral("Техник:"), technician_);
    form->addRow(QStringLiteral("Дата:"), date_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    resize(460, height());

    connect(buttons, &QDialogButtonBox::accepted, this, &VisitStartDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &VisitStartDialog::reject);
    // The chooser is captured by copy because the constructor's parameter is gone by the time of a
    // click. The refresh follows directly, so it shows a new choice only if the chooser returns
    // after the choice is made.
    connect(choose, &QPushButton::clicked, this, [this, chooseWorkplace] {
        chooseWorkplace(this);
        ShowWorkplace();
    });
    ShowWorkplace();
}

// Takes one copy of the choice so that label, button and message agree. It also overwrites
// problem_, which clears a text fault left by an earlier accept.
void VisitStartDialog::ShowWorkplace()
{
    const WorkplaceChoice choice = workplace_();
    place_->setText(choice.Chosen() ? choice.Text() : QStringLiteral("не выбраны"));
    ok_->setEnabled(choice.Chosen());
    problem_->setText(choice.Chosen() ? QString()
                                      : QStringLiteral("Визит проводится на объекте: выберите "
                                                       "объект и линию."));
}

VisitStart VisitStartDialog::Start() const
{
    return {Trimmed(customer_->text()), Trimmed(technician_->text()), date_->date()};
}

// The refresh comes first, to drop an old message and pick up a changed choice. With no place
// chosen the dialog stays open and the message just set gives the reason.
void VisitStartDialog::accept()
{
    ShowWorkplace();
    if (!workplace_().Chosen())
        return;
    const TextField customer{QStringLiteral("заказчик"), 200, true};
    const TextField technician{QStringLiteral("техник"), 100, true};
    // Customer is checked before technician and the first fault ends the loop, so problem_ holds
    // one message at a time.
    for (const auto& [field, text] :
         {std::pair{customer, customer_->text()}, std::pair{technician, technician_->text()}}) {
        if (const std::optional<QString> fault = TextFault(text, field)) {
            problem_->setText(*fault);
            return;
        }
    }
    QDialog::accept();
}

} // namespace olvenor
