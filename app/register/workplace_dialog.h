#pragma once

#include "app/register/workplace_choice.h"
#include "register/detector_register.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

namespace olvenor {

// Сервис → "Объект и линия…": the site and line worked on, chosen among those of the register
// or typed anew, and the technician. A site is known by its name: typed as another machine typed
// it, it is the same site.
class WorkplaceDialog : public QDialog {
    Q_OBJECT
public:
    WorkplaceDialog(const WorkplaceChoice& current, QWidget* parent = nullptr);

    // The register's sites and their lines, to choose from.
    void SetKnown(std::vector<SiteEntry> sites, std::vector<LineEntry> lines);
    WorkplaceChoice Choice() const;

    void accept() override;

    QComboBox& SiteField() { return *site_; }
    QComboBox& LineField() { return *line_; }
    QLineEdit& TechnicianField() { return *technician_; }

private:
    void SiteChanged();

    std::vector<SiteEntry> sites_;
    std::vector<LineEntry> lines_;
    QComboBox* site_ = nullptr;
    QComboBox* line_ = nullptr;
    QLineEdit* technician_ = nullptr;
    QLabel* problem_ = nullptr;
};

} // namespace olvenor
