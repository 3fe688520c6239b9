#pragma once

#include "register/site_profile.h"

#include <QDialog>

#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableWidget;

namespace olvenor {

// A detector of the line, as the profile dialog lists it.
struct ProfileDetector {
    QString id;
    QString tag;
    int address = 0;
};

// Сервис → "Профиль объекта…": what every detector of the site should have: one pair of
// thresholds for the site, a pair of its own for a detector that differs, the firmware checksum
// approved, and the calibration interval. Numbers are typed with the locale's separator; nothing
// is kept until every field reads.
class ProfileDialog : public QDialog {
    Q_OBJECT
public:
    ProfileDialog(const QString& siteName, const SiteProfile& profile,
                  std::optional<int> intervalMonths, std::vector<ProfileDetector> detectors,
                  QWidget* parent = nullptr);

    // After accept: the profile and interval as typed.
    const SiteProfile& Profile() const { return result_; }
    std::optional<int> IntervalMonths() const { return months_; }

    void accept() override; // refuses what does not read, saying why

    QCheckBox& SitePairBox() { return *sitePair_; }
    QLineEdit& Threshold1Field() { return *threshold1_; }
    QLineEdit& Threshold2Field() { return *threshold2_; }
    QLineEdit& ChecksumField() { return *checksum_; }
    QSpinBox& IntervalField() { return *interval_; }
    QTableWidget& Detectors() { return *table_; }
    QLabel& Problem() { return *problem_; }

private:
    std::optional<double> Number(const QString& text) const;

    std::vector<ProfileDetector> detectors_;
    SiteProfile result_;
    std::optional<int> months_;
    QCheckBox* sitePair_ = nullptr;
    QLineEdit* threshold1_ = nullptr;
    QLineEdit* threshold2_ = nullptr;
    QLineEdit* checksum_ = nullptr;
    QSpinBox* interval_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* problem_ = nullptr;
};

} // namespace olvenor
