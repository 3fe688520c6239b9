#pragma once

#include "core/round/commissioning.h"

#include <QDialog>
#include <QString>

#include <map>
#include <memory>
#include <set>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace olvenor {

class LineLease;
class LineSession;

// Сервис → "Ввод датчика в работу…": a new detector, connected alone, is given the next free
// address of the line and entered in the register with its tag, in one flow. The address is
// refused when the register has a detector there; otherwise the line is asked whether anything
// answers at it (taken: nothing is written), the technician confirms that the new detector is
// connected alone (the assignment goes to address 0, which every detector takes), the address is
// assigned, and the detector must answer there before it is entered.
class CommissioningDialog : public QDialog {
    Q_OBJECT
public:
    CommissioningDialog(LineSession& session, QWidget* parent = nullptr);
    ~CommissioningDialog() override;

    // The line: its title, the addresses the register holds (with their tags) and those heard
    // answering in this run. The address proposed is the lowest free of both.
    void SetLine(const QString& title, std::map<int, QString> registered, std::set<int> heard);

    QSpinBox& AddressField() { return *address_; }
    QLineEdit& TagField() { return *tag_; }
    QLineEdit& LocationField() { return *location_; }
    QPushButton& StartButton() { return *start_; }
    QLabel& State() { return *state_; }
    bool Running() const { return lease_ != nullptr; }

    void Begin(); // "Присвоить адрес"

signals:
    void Exchanged(const olvenor::StepAnswer& answer);
    void LogLine(const QString& line, int address);
    // Answering at its new address: to be entered in the register.
    void Commissioned(int address, const QString& tag, const QString& location);

protected:
    void reject() override; // cancels before the assignment; waits for its end after it

private:
    void Granted();
    void Free(int address);
    void Ended(Commissioning::Outcome outcome, const QString& detail);
    void Tell(const QString& text, bool bad = false);
    void EndLease();

    LineSession& session_;
    std::map<int, QString> registered_;
    std::set<int> heard_;
    std::unique_ptr<LineLease> lease_;
    std::unique_ptr<Commissioning> commissioning_;
    int asked_ = 0;
    QString tagAsked_;
    QString locationAsked_;

    QLabel* line_ = nullptr;
    QSpinBox* address_ = nullptr;
    QLineEdit* tag_ = nullptr;
    QLineEdit* location_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* state_ = nullptr;
};

} // namespace olvenor
