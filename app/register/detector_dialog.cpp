/*
 * Builds the form in which a detector's description is entered or edited, and turns what was typed
 * into a JSON object. Both constructors run Build first, because it creates the widgets they then
 * fill, and only the adding one leaves the address open to change. On OK, accept checks the four
 * text fields and closes the dialog only when none has a fault. The caller then reads Address and
 * Description, which take their values straight from the widgets, so the dialog must still be
 * alive at that point.
 */
#include "app/register/detector_dialog.h"

#include "protocol/address_text.h"
#include "register/register_text.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace olvenor {

DetectorDialog::DetectorDialog(int address, const QString& where, QWidget* parent) : QDialog(parent)
{
    Build(where, true);
    address_->setValue(address);
    // Today is only a starting point for the picker: the "known" box stays unchecked, so
    // Description leaves the date out until the user ticks it.
    installed_->setDate(QDate::currentDate());
}

DetectorDialog::DetectorDialog(const DetectorState& detector, const QString& where, QWidget* parent)
    : QDialog(parent)
{
    Build(where, false);
    // A spin box cannot be empty, so a detector without an address shows kMinAddress here;
    // Address() does not tell the two cases apart.
    address_->setValue(detector.address.value_or(kMinAddress));
    tag_->setText(detector.tag);
    location_->setText(detector.location);
    serial_->setText(detector.serial);
    gas_->setText(detector.gas);
    // Checking the box emits toggled, and the connection made in Build then enables the date
    // field. An invalid date leaves both as Build set them.
    installedKnown_->setChecked(detector.installed.isValid());
    installed_->setDate(detector.installed.isValid() ? detector.installed : QDate::currentDate());
    months_->setValue(detector.intervalMonths.value_or(0));
}

void DetectorDialog::Build(const QString& where, bool adding)
{
    setObjectName(QStringLiteral("detectorDialog"));
    setWindowTitle(adding ? QStringLiteral("Внести датчик в реестр")
                          : QStringLiteral("Описание датчика"));
    address_ = new QSpinBox(this);
    address_->setObjectName(QStringLiteral("detectorAddress"));
    address_->setRange(kMinAddress, kMaxAddress);
    address_->setEnabled(adding); // an address changes by an assignment, never by a description
    tag_ = new QLineEdit(this);
    tag_->setObjectName(QStringLiteral("detectorTag"));
    tag_->setMaxLength(1000); // the register's limit is said in words, not by a silent cut
    location_ = new QLineEdit(this);
    location_->setObjectName(QStringLiteral("detectorLocation"));
    serial_ = new QLineEdit(this);
    serial_->setObjectName(QStringLiteral("detectorSerial"));
    serial_->setPlaceholderText(QStringLiteral("с шильдика или сканером штрихкода"));
    gas_ = new QLineEdit(this);
    gas_->setObjectName(QStringLiteral("detectorGas"));
    gas_->setPlaceholderText(QStringLiteral("например, CH4"));
    installedKnown_ = new QCheckBox(QStringLiteral("известна"), this);
    installed_ = new QDateEdit(this);
    installed_->setCalendarPopup(true);
    installed_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // Matches the unchecked box. toggled fires only on a change, so the connection below would not
    // set this first state.
    installed_->setEnabled(false);
    connect(installedKnown_, &QCheckBox::toggled, installed_, &QWidget::setEnabled);
    months_ = new QSpinBox(this);
    // Qt shows the special text at the minimum, so 0 reads "как у объекта" and 1 to 120 are the
    // detector's own months.
    months_->setRange(0, 120);
    months_->setSpecialValueText(QStringLiteral("как у объекта"));
    months_->setSuffix(QStringLiteral(" мес."));
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("detectorProblem"));
    problem_->setWordWrap(true);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    problem_->setPalette(red);

    auto* installed = new QHBoxLayout;
    installed->addWidget(installedKnown_);
    installed->addWidget(installed_, 1);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Объект и линия:"), new QLabel(where, this));
    form->addRow(QStringLiteral("Адрес:"), address_);
    form->addRow(QStringLiteral("Тег:"), tag_);
    form->addRow(QStringLiteral("Место установки:"), location_);
    form->addRow(QStringLiteral("Заводской номер:"), serial_);
    form->addRow(QStringLiteral("Газ:"), gas_);
    form->addRow(QStringLiteral("Дата установки:"), installed);
    form->addRow(QStringLiteral("Межкалибровочный интервал:"), months_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // A barcode scanner ends what it types with Enter: that moves on, it does not close.
    for (QAbstractButton* button : buttons->buttons())
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            push->setAutoDefault(false);
            push->setDefault(false);
        }
    connect(serial_, &QLineEdit::returnPressed, gas_, [this] { gas_->setFocus(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &DetectorDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    resize(460, sizeHint().height());
}

// The four texts are put in even when empty, so a cleared field is carried as an empty string. The
// date and the interval are left out instead when they are not given: with 0 months there is no
// "months" key, with 12 it holds 12.
QJsonObject DetectorDialog::Description() const
{
    QJsonObject description{{QStringLiteral("tag"), Trimmed(tag_->text())},
                            {QStringLiteral("location"), Trimmed(location_->text())},
                            {QStringLiteral("serial"), Trimmed(serial_->text())},
                            {QStringLiteral("gas"), Trimmed(gas_->text())}};
    if (installedKnown_->isChecked())
        description.insert(QStringLiteral("installed"), installed_->date().toString(Qt::ISODate));
    if (months_->value() > 0)
        description.insert(QStringLiteral("months"), months_->value());
    return description;
}

int DetectorDialog::Address() const
{
    return address_->value();
}

void DetectorDialog::accept()
{
    // Fields are tried in the order of the form and the first fault ends the check, so one problem
    // is shown at a time with the focus on its field. The address, date and interval need no check
    // here, as their widgets hold them to valid values.
    for (const auto& [field, rule] :
         {std::pair{tag_, kTagField}, std::pair{location_, kLocationField},
          std::pair{serial_, kSerialField}, std::pair{gas_, kGasField}})
        if (const std::optional<QString> fault = TextFault(field->text(), rule)) {
            problem_->setText(*fault);
            field->setFocus();
            return;
        }
    QDialog::accept();
}

} // namespace olvenor
