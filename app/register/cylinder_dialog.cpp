/*
 * Turns the fields of a form into a Cylinder and back. The constructor fills the fields from a
 * given cylinder or from defaults, Result() reads them into a new value, and accept() closes the
 * dialog as accepted only once CylinderFault() has nothing to say against that value. A caller
 * runs exec() and then takes Result(), which can still be read after closing because the fields
 * live as long as the dialog.
 */
#include "app/register/cylinder_dialog.h"

#include "register/register_ids.h"
#include "register/register_text.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace olvenor {

// The id is settled once, here: a correction keeps the id of the cylinder passed in and a new
// cylinder gets a fresh one, so repeated calls of Result() agree on it.
CylinderDialog::CylinderDialog(const std::optional<Cylinder>& cylinder, QWidget* parent)
    : QDialog(parent), id_(cylinder ? cylinder->id : NewRegisterId())
{
    setObjectName(QStringLiteral("cylinderDialog"));
    setWindowTitle(cylinder ? QStringLiteral("Исправить баллон ПГС")
                            : QStringLiteral("Новый баллон ПГС"));
    gas_ = new QLineEdit(cylinder ? cylinder->gas : QStringLiteral("CH4"), this);
    concentration_ = new QDoubleSpinBox(this);
    concentration_->setObjectName(QStringLiteral("cylinderConcentration"));
    // Range and decimals come before the value, because setValue() clamps and rounds to whatever
    // is set by then: under Qt's defaults (two decimals, at most 99.99) a value of 100 would turn
    // into 99.99.
    concentration_->setRange(0, 100);
    concentration_->setDecimals(3);
    concentration_->setSuffix(QStringLiteral(" %НКПР"));
    concentration_->setValue(cylinder ? cylinder->concentration : 0);
    balance_ = new QLineEdit(cylinder ? cylinder->balance : QStringLiteral("воздух"), this);
    number_ = new QLineEdit(cylinder ? cylinder->number : QString(), this);
    number_->setObjectName(QStringLiteral("cylinderNumber"));
    lot_ = new QLineEdit(cylinder ? cylinder->lot : QString(), this);
    certificate_ = new QLineEdit(cylinder ? cylinder->certificate : QString(), this);
    expiry_ = new QDateEdit(this);
    expiry_->setObjectName(QStringLiteral("cylinderExpiry"));
    expiry_->setCalendarPopup(true);
    expiry_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // A new cylinder, or one whose stored date is invalid, starts at one year from today.
    expiry_->setDate(cylinder && cylinder->expiry.isValid() ? cylinder->expiry
                                                            : QDate::currentDate().addYears(1));
    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    problem_->setPalette(red);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Газ:"), gas_);
    form->addRow(QStringLiteral("Концентрация по паспорту:"), concentration_);
    form->addRow(QStringLiteral("Газ-разбавитель:"), balance_);
    form->addRow(QStringLiteral("Номер баллона:"), number_);
    form->addRow(QStringLiteral("Партия:"), lot_);
    form->addRow(QStringLiteral("Номер паспорта:"), certificate_);
    form->addRow(QStringLiteral("Годен до:"), expiry_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CylinderDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
}

// Fields without an editor, such as retired, keep what a fresh Cylinder has.
Cylinder CylinderDialog::Result() const
{
    Cylinder cylinder;
    cylinder.id = id_;
    cylinder.gas = Trimmed(gas_->text());
    cylinder.concentration = concentration_->value();
    cylinder.balance = Trimmed(balance_->text());
    cylinder.number = Trimmed(number_->text());
    cylinder.lot = Trimmed(lot_->text());
    cylinder.certificate = Trimmed(certificate_->text());
    cylinder.expiry = expiry_->date();
    return cylinder;
}

void CylinderDialog::accept()
{
    // Returning without QDialog::accept() keeps the dialog open and the entries intact, with the
    // reason shown in problem_.
    if (const std::optional<QString> fault = CylinderFault(Result())) {
        problem_->setText(*fault);
        return;
    }
    QDialog::accept();
}

} // namespace olvenor
