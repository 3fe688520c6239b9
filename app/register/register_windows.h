#pragma once

#include "app/register/register_context.h"
#include "app/register/workplace_choice.h"
#include "engine/exchange_report.h"
#include "register/cylinder.h"
#include "register/detector_state.h"

#include <QObject>
#include <QPointer>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QStatusBar;
class QToolButton;
class QWidget;

namespace olvenor {

class CylindersWindow;
class DetectorCardWindow;
class ServiceRecord;
class SiteDetectorsWindow;

// The detector register as the main window shows it: the site and line worked on (Сервис →
// "Объект и линия…", kept in the settings), the detector the line is talking to (found in the
// register when another address answers, or "нет в реестре" with a button that adds it in one
// step), whether it is due, and the cylinder chosen for the span gas, all in a label of the
// status bar below the designed controls; and the Сервис entries "Датчики объекта" and
// "Баллоны ПГС". Nothing here reads the register on the window's thread.
class RegisterWindows : public QObject {
    Q_OBJECT
public:
    RegisterWindows(ServiceRecord& record, QLineEdit& spanGasField, QStatusBar& statusBar,
                    QWidget* window);
    ~RegisterWindows() override;

    // "Объект и линия…", "Датчики объекта", "Баллоны ПГС".
    void AddMenuEntries(QMenu& menu);

    // Which detector answers: a good reply from another address looks it up.
    void ExchangeEnded(const ExchangeReport& report);

    // The dialogs, from the menu, the status bar or the scan's results.
    void ChooseWorkplace(QWidget* parent = nullptr);
    void AddDetector(int address, QWidget* parent = nullptr);
    // Applies a choice: kept, named in the register, used for every record from now on.
    void SetWorkplace(const WorkplaceChoice& choice);
    const WorkplaceChoice& Workplace() const { return choice_; }

    // The span gas from a cylinder: its certified value in the span gas field, and a warning when
    // it has expired (the record will say so). Typing over the value drops the cylinder.
    void ChooseCylinder(const Cylinder& cylinder);
    const std::optional<Cylinder>& ChosenCylinder() const { return cylinder_; }

    SiteDetectorsWindow& ShowSiteDetectors();
    CylindersWindow& ShowCylinders();
    DetectorCardWindow& ShowCard(const QString& detectorId);
    void AssignUnassigned(QWidget* parent);
    void ImportFolder(QWidget* parent, const QString& folder);

    QLabel& StatusLabel() { return *status_; }
    QLabel& AlertLabel() { return *alert_; }
    QToolButton& AddButton() { return *add_; }
    // The address last heard and what the register holds there.
    int AddressHeard() const { return address_; }
    const std::vector<DetectorState>& DetectorsHeard() const { return heard_; }

signals:
    // The detector at the address heard has been looked up (DetectorsHeard).
    void DetectorLookedUp();
    // A failure for the error box.
    void Failed(const QString& message);

private:
    RegisterContext Context();
    void LookUp();
    void ShowStatus();
    void SiteInterval(QWidget* parent, const QString& siteId);

    ServiceRecord& record_;
    RegisterService* service_;
    QLineEdit& spanGas_;
    QWidget* window_;
    WorkplaceChoice choice_;
    std::optional<Cylinder> cylinder_;
    QString cylinderText_; // what the cylinder put in the span gas field
    int address_ = 0;
    std::vector<DetectorState> heard_;
    std::optional<int> siteMonths_;
    bool lookedUp_ = false;
    QLabel* status_ = nullptr;
    QLabel* alert_ = nullptr;
    QToolButton* add_ = nullptr;
    QPointer<SiteDetectorsWindow> siteWindow_;
    QPointer<CylindersWindow> cylindersWindow_;
    std::vector<QPointer<DetectorCardWindow>> cards_;
};

} // namespace olvenor
