/*
 * Gives a new detector its address in steps driven by signals. Begin checks the fields and asks
 * for the line's lease, Granted starts a Commissioning on it, Free has the technician confirm once
 * the address has proved unanswered, and Ended reports the result and, on success, emits
 * Commissioned. lease_ and commissioning_ live for one run and are dropped together by EndLease.
 * The address, tag and location asked for are copied at the start, so editing the fields during a
 * run does not change what is reported.
 */
#include "app/round/commissioning_dialog.h"

#include "core/port/com_port.h"
#include "core/round/round_values.h"
#include "core/session/line_lease.h"
#include "core/session/line_session.h"
#include "register/register_text.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace olvenor {

namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 1000ms; // the detector's own time to answer
// Bounds both the address field and the search for a free address; the two have to agree for a
// suggestion to fit the field.
constexpr int kHighestAddress = 128;

} // namespace

CommissioningDialog::CommissioningDialog(LineSession& session, QWidget* parent)
    : QDialog(parent), session_(session)
{
    setObjectName(QStringLiteral("CommissioningDialog"));
    setWindowTitle(QStringLiteral("Ввод датчика в работу"));
    line_ = new QLabel(this);
    line_->setTextFormat(Qt::PlainText);
    address_ = new QSpinBox(this);
    address_->setObjectName(QStringLiteral("NewAddressField"));
    // Starts at 1 because address 0 is the one the assignment itself goes through, reaching every
    // detector connected.
    address_->setRange(1, kHighestAddress);
    tag_ = new QLineEdit(this);
    tag_->setObjectName(QStringLiteral("NewTagField"));
    location_ = new QLineEdit(this);
    location_->setObjectName(QStringLiteral("NewLocationField"));
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("CommissioningState"));
    // The state text can contain a tag typed by the user, which must not be taken for markup.
    state_->setTextFormat(Qt::PlainText);
    state_->setWordWrap(true);
    start_ = new QPushButton(QStringLiteral("Присвоить адрес"), this);
    start_->setObjectName(QStringLiteral("CommissionButton"));
    // In a dialog, Enter presses an auto-default button. With this off for both buttons, Enter in
    // a text field neither starts an assignment nor closes the dialog.
    start_->setAutoDefault(false);
    close_ = new QPushButton(QStringLiteral("Закрыть"), this);
    close_->setAutoDefault(false);

    auto* hint = new QLabel(QStringLiteral("Подключите к линии новый датчик один: адрес "
                                           "присваивается через адрес 0, его получат все "
                                           "подключённые датчики."),
                            this);
    hint->setWordWrap(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Линия:"), line_);
    form->addRow(QStringLiteral("Новый адрес:"), address_);
    form->addRow(QStringLiteral("Тег:"), tag_);
    form->addRow(QStringLiteral("Место установки:"), location_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(start_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addLayout(form);
    layout->addWidget(state_);
    layout->addLayout(buttons);
    resize(480, height());

    connect(start_, &QPushButton::clicked, this, &CommissioningDialog::Begin);
    // The button, Esc and the window's own close all arrive at reject(), which can refuse while an
    // assignment is running.
    connect(close_, &QPushButton::clicked, this, &CommissioningDialog::reject);
}

CommissioningDialog::~CommissioningDialog()
{
    // Covers a dialog destroyed without passing through reject(), so the line is not left leased.
    EndLease();
}

void CommissioningDialog::SetLine(const QString& title, std::map<int, QString> registered,
                                  std::set<int> heard)
{
    line_->setText(title);
    registered_ = std::move(registered);
    heard_ = std::move(heard);
    // An address is taken if it is in the register or has answered on the line: with 1 and 2
    // registered and 4 heard, the set is 1, 2, 4. When no address is free the field keeps its
    // value.
    std::set<int> taken = heard_;
    for (const auto& [address, tag] : registered_)
        taken.insert(address);
    if (const std::optional<int> free = NextFreeAddress(taken, kHighestAddress))
        address_->setValue(*free);
}

void CommissioningDialog::Tell(const QString& text, bool bad)
{
    QPalette palette = state_->palette();
    palette.setColor(QPalette::WindowText, bad ? QColor(0xb0, 0x00, 0x00) : QColor(Qt::black));
    state_->setPalette(palette);
    state_->setText(text);
}

void CommissioningDialog::Begin()
{
    // A lease in hand means a run is under way, even if the line has not been granted yet.
    if (lease_)
        return;
    const int address = address_->value();
    const QString tag = Trimmed(tag_->text());
    const TextField tagField{QStringLiteral("тег"), kTagField.maxLength, true};
    if (const std::optional<QString> fault = TextFault(tag, tagField)) {
        Tell(*fault, true);
        return;
    }
    if (const std::optional<QString> fault = TextFault(location_->text(), kLocationField)) {
        Tell(*fault, true);
        return;
    }
    // Only an address in the register is refused here. One merely heard on the line is left to the
    // check that Commissioning makes before anything is assigned.
    if (const auto there = registered_.find(address); there != registered_.end()) {
        Tell(QStringLiteral("Адрес %1 занят в реестре датчиком «%2»: выберите другой.")
                 .arg(address)
                 .arg(Printable(there->second)),
             true);
        return;
    }
    if (session_.State() != PortState::Open) {
        Tell(QStringLiteral("Порт закрыт: откройте его (Com)."), true);
        return;
    }
    // From here on the run uses these copies and not the fields, which stay editable.
    asked_ = address;
    tagAsked_ = tag;
    locationAsked_ = Trimmed(location_->text());
    start_->setEnabled(false);
    Tell(QStringLiteral("Ожидание линии…"));
    // The signals are connected after the request, so this relies on the answer coming once
    // RequestLease has returned. The button is enabled again in Refused or in Ended.
    lease_ = session_.RequestLease(LineLease::Kind::Exchange);
    connect(lease_.get(), &LineLease::Granted, this, &CommissioningDialog::Granted);
    // The line is being listened to: nothing may be sent.
    connect(lease_.get(), &LineLease::Refused, this, [this](const QString& why) {
        EndLease();
        start_->setEnabled(true);
        Tell(QStringLiteral("Не выполнено: ") + why, true);
    });
}

void CommissioningDialog::Granted()
{
    // Works on the lease's transactions, so it must not be used once the lease has ended.
    commissioning_ = std::make_unique<Commissioning>(*lease_->Transactions(),
                                                     session_.Port().Settings(), kTimeout);
    // Each answer goes out twice: as data, and as a log line filed under the address it concerns.
    connect(commissioning_.get(), &Commissioning::Exchanged, this, [this](const StepAnswer& a) {
        emit Exchanged(a);
        emit LogLine(QStringLiteral("Ввод в работу: ") + a.LogLine(), a.address);
    });
    connect(commissioning_.get(), &Commissioning::AddressFree, this, &CommissioningDialog::Free);
    connect(commissioning_.get(), &Commissioning::Finished, this, &CommissioningDialog::Ended);
    Tell(QStringLiteral("Проверка: не отвечает ли кто-то на адресе %1…").arg(asked_));
    // Started last, so that no signal is missed even if one comes at once.
    commissioning_->Start(asked_);
}

void CommissioningDialog::Free(int address)
{
    QString text = QStringLiteral("На адресе %1 не ответил ни один датчик.\n\n"
                                  "Адрес присваивается через адрес 0: его получат ВСЕ "
                                  "подключённые к линии датчики. Подключён ли новый датчик один?")
                       .arg(address);
    // Detectors heard earlier may still be connected and would take the new address as well. For 3
    // and 7 heard, the warning lists "3, 7".
    if (!heard_.empty()) {
        QStringList addresses;
        for (int heard : heard_)
            addresses << QString::number(heard);
        text += QStringLiteral("\n\nЗа этот сеанс на линии отвечали датчики с адресами %1: "
                               "отключите их, прежде чем присваивать адрес.")
                    .arg(addresses.join(QStringLiteral(", ")));
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Присвоить адрес"), text,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("AssignConfirmation"));
    box->button(QMessageBox::Yes)
        ->setText(QStringLiteral("Подключён один, присвоить %1").arg(address));
    box->button(QMessageBox::No)->setText(QStringLiteral("Отмена"));
    // Enter, like Esc, leaves the address unassigned; assigning takes a deliberate press of the
    // other button.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, address](int answer) {
        // Logged before acting, so the technician's confirmation stands in the log ahead of the
        // exchanges it leads to.
        emit LogLine(
            answer == QMessageBox::Yes
                ? QStringLiteral("Ввод в работу: техник подтвердил, что новый датчик "
                                 "подключён один; присвоение адреса %1")
                      .arg(address)
                : QStringLiteral("Ввод в работу: присвоение адреса %1 отменено").arg(address),
            address);
        // The box does not block the event loop, so the run may have ended while the question was
        // open; then there is nothing left to confirm or cancel.
        if (!commissioning_)
            return;
        if (answer == QMessageBox::Yes) {
            Tell(QStringLiteral("Присвоение адреса %1…").arg(address));
            commissioning_->Confirm();
        } else {
            commissioning_->Cancel();
        }
    });
    Tell(QStringLiteral("Адрес %1 свободен: подтвердите присвоение.").arg(address));
    // open() returns at once and the answer arrives through finished. The box deletes itself on
    // closing.
    box->open();
}

void CommissioningDialog::Ended(Commissioning::Outcome outcome, const QString& detail)
{
    // The line is given back before any signal goes out, so a listener to Commissioned finds this
    // lease already ended. The sender is only scheduled for deletion, which lets this run from its
    // own signal.
    EndLease();
    start_->setEnabled(true);
    const bool done = outcome == Commissioning::Outcome::Commissioned;
    Tell(done ? QStringLiteral("Готово: %1. Датчик «%2» вносится в реестр.").arg(detail, tagAsked_)
              : QStringLiteral("Не выполнено: %1").arg(detail),
         !done);
    emit LogLine(QStringLiteral("Ввод в работу: %1").arg(detail), asked_);
    // After a failure or a cancellation the fields keep their contents for another try.
    if (!done)
        return;
    // Entered here at once, so the same address is refused by Begin and left out of the next
    // suggestion without another SetLine.
    registered_[asked_] = tagAsked_;
    emit Commissioned(asked_, tagAsked_, locationAsked_);
    std::set<int> taken = heard_;
    for (const auto& [address, tag] : registered_)
        taken.insert(address);
    if (const std::optional<int> free = NextFreeAddress(taken, kHighestAddress))
        address_->setValue(*free);
    // Cleared for the next detector; the signal above carried the run's copies.
    tag_->clear();
    location_->clear();
}

void CommissioningDialog::EndLease()
{
    // From the flow's own signal: it and its lease go from the event loop.
    if (commissioning_)
        commissioning_.release()->deleteLater();
    // release() empties the pointer now while the object lives on until the event loop runs. The
    // tests on lease_ and commissioning_ elsewhere therefore see the run as over straight away,
    // and a second call does nothing.
    if (lease_) {
        lease_->End();
        lease_.release()->deleteLater();
    }
}

void CommissioningDialog::reject()
{
    if (commissioning_ && commissioning_->Running()) {
        commissioning_->Cancel();
        // Cancel may finish the run at once, and Ended then empties commissioning_ through
        // EndLease, hence the second null test. If the run cannot stop yet, the dialog stays open
        // until it ends.
        if (commissioning_ && commissioning_->Running()) {
            Tell(QStringLiteral("Дождитесь конца присвоения адреса."), true);
            return;
        }
    }
    // Also gives up a lease that was asked for but not yet granted, when there is no Commissioning
    // to cancel.
    EndLease();
    QDialog::reject();
}

} // namespace olvenor
