/*
 * Lets the technician pick or type a site and line and give a name. SetKnown supplies the
 * register's entries, SiteChanged narrows the lines to the site typed, and accept checks the texts
 * before closing. Choice is worked out from the fields at each call, so the caller reads it once
 * the dialog is accepted.
 */
#include "app/register/workplace_dialog.h"

#include "register/register_ids.h"
#include "register/register_text.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace olvenor {

WorkplaceDialog::WorkplaceDialog(const WorkplaceChoice& current, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("workplaceDialog"));
    setWindowTitle(QStringLiteral("Объект и линия"));
    site_ = new QComboBox(this);
    site_->setObjectName(QStringLiteral("workplaceSite"));
    site_->setEditable(true);
    // Otherwise Enter would add the typed text to the list as though the register knew it.
    site_->setInsertPolicy(QComboBox::NoInsert);
    site_->setEditText(current.site);
    line_ = new QComboBox(this);
    line_->setObjectName(QStringLiteral("workplaceLine"));
    line_->setEditable(true);
    line_->setInsertPolicy(QComboBox::NoInsert);
    line_->setEditText(current.line);
    technician_ = new QLineEdit(current.technician, this);
    technician_->setObjectName(QStringLiteral("workplaceTechnician"));
    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    problem_->setPalette(red);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Объект:"), site_);
    form->addRow(QStringLiteral("Линия:"), line_);
    form->addRow(QStringLiteral("Техник:"), technician_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* none =
        buttons->addButton(QStringLiteral("Без объекта"), QDialogButtonBox::ResetRole);
    // Closes through QDialog::accept, past the checks in accept() below. With both names emptied,
    // Choice() returns only the technician.
    connect(none, &QPushButton::clicked, this, [this] {
        site_->setEditText({});
        line_->setEditText({});
        QDialog::accept();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &WorkplaceDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(site_, &QComboBox::currentTextChanged, this, &WorkplaceDialog::SiteChanged);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Записи о датчиках относятся к этим объекту и "
                                                "линии. Без них запись — «без объекта»; её "
                                                "можно отнести к объекту позже."),
                                 this));
    layout->addLayout(form);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    resize(440, sizeHint().height());
}

void WorkplaceDialog::SetKnown(std::vector<SiteEntry> sites, std::vector<LineEntry> lines)
{
    sites_ = std::move(sites);
    lines_ = std::move(lines);
    // Clearing and refilling an editable list overwrites its text: the first item added becomes
    // the current one. What was typed before the register answered is saved here and put back
    // afterwards.
    const QString typed = site_->currentText();
    const QString typedLine = line_->currentText();
    site_->clear();
    for (const SiteEntry& site : sites_)
        site_->addItem(Printable(site.name));
    site_->setEditText(typed);
    // setEditText signals only when the text changes, so the lines are filled by a direct call.
    SiteChanged();
    line_->setEditText(typedLine);
}

void WorkplaceDialog::SiteChanged()
{
    // Runs at every change of the site text and compares ids, not spellings. A name that matches
    // no known site leaves the line list empty, and the line text stays as typed.
    const QString site = SiteId(site_->currentText());
    const QString typed = line_->currentText();
    line_->clear();
    for (const LineEntry& line : lines_)
        if (line.site == site)
            line_->addItem(Printable(line.name));
    line_->setEditText(typed);
}

WorkplaceChoice WorkplaceDialog::Choice() const
{
    WorkplaceChoice choice;
    choice.site = Trimmed(site_->currentText());
    choice.line = Trimmed(line_->currentText());
    choice.technician = Trimmed(technician_->text());
    // Half a pair counts as none: a site with an empty line comes back as two empty names.
    if (!choice.Chosen())
        choice.site = choice.line = QString();
    return choice;
}

void WorkplaceDialog::accept()
{
    const WorkplaceChoice choice = Choice();
    // Asks the fields themselves, as Choice() has already emptied both names when one is missing.
    // True when exactly one of the two is empty.
    const bool halfChosen =
        Trimmed(site_->currentText()).isEmpty() != Trimmed(line_->currentText()).isEmpty();
    std::optional<QString> fault;
    if (halfChosen)
        fault = QStringLiteral("Укажите и объект, и линию (или нажмите «Без объекта»)");
    else if (choice.Chosen())
        fault = TextFault(choice.site, kSiteField);
    if (!fault && choice.Chosen())
        fault = TextFault(choice.line, kLineField);
    // The first fault found is the one shown, in the order site, line, technician. The technician
    // is checked even when no site is chosen.
    if (!fault)
        fault = TextFault(choice.technician, kTechnicianField);
    if (fault) {
        // The dialog stays open with the texts as they are, so they can be corrected.
        problem_->setText(*fault);
        return;
    }
    QDialog::accept();
}

} // namespace olvenor
