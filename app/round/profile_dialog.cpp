/*
 * Builds a form from a site's profile and turns what was typed back into a profile. The
 * constructor fills the widgets and keeps the detector list, whose index is also the table row, so
 * reading back finds each row's detector by position. Saving runs accept, which collects
 * everything into a fresh profile, stops at the first field that does not read and shows the
 * reason in red under the table. The stored result changes just once, after all the checks, so the
 * caller reads it on the accepted signal.
 */
#include "app/round/profile_dialog.h"

#include "register/due_date.h"
#include "register/register_text.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace olvenor {

namespace {

// The order has to match the header labels given to the table; kColumns, being last, is the number
// of columns.
enum Column { kTag, kAddress, kOwn, kFirst, kSecond, kColumns };

// Gives an empty string when there is no pair, so a detector without thresholds of its own starts
// with blank cells instead of zeros. The current locale formats the number, the same one Number
// reads it back with.
QString Text(const std::optional<ThresholdPair>& pair, bool first)
{
    if (!pair)
        return {};
    return ThresholdText(first ? pair->threshold1 : pair->threshold2, QLocale());
}

} // namespace

ProfileDialog::ProfileDialog(const QString& siteName, const SiteProfile& profile,
                             std::optional<int> intervalMonths,
                             std::vector<ProfileDetector> detectors, QWidget* parent)
    : QDialog(parent), detectors_(std::move(detectors))
{
    setObjectName(QStringLiteral("ProfileDialog"));
    setWindowTitle(QStringLiteral("Профиль объекта"));
    auto* site = new QLabel(Printable(siteName), this);
    // A QLabel guesses the format by default, so a site name with tags in it would be drawn as
    // markup.
    site->setTextFormat(Qt::PlainText);
    sitePair_ = new QCheckBox(QStringLiteral("пороги объекта"), this);
    sitePair_->setObjectName(QStringLiteral("SitePairBox"));
    sitePair_->setChecked(profile.thresholds.has_value());
    threshold1_ = new QLineEdit(Text(profile.thresholds, true), this);
    threshold1_->setObjectName(QStringLiteral("ProfileThreshold1"));
    threshold1_->setAccessibleName(QStringLiteral("ПОРОГ1 объекта"));
    threshold2_ = new QLineEdit(Text(profile.thresholds, false), this);
    threshold2_->setObjectName(QStringLiteral("ProfileThreshold2"));
    threshold2_->setAccessibleName(QStringLiteral("ПОРОГ2 объекта"));
    checksum_ = new QLineEdit(profile.checksum, this);
    checksum_->setObjectName(QStringLiteral("ProfileChecksum"));
    checksum_->setPlaceholderText(QStringLiteral("не утверждена"));
    interval_ = new QSpinBox(this);
    interval_->setObjectName(QStringLiteral("ProfileInterval"));
    // The range goes before the value: a QSpinBox starts with 0 to 99, so an interval of 120 would
    // be cut to 99 if it were set first.
    interval_->setRange(1, 120);
    interval_->setSuffix(QStringLiteral(" мес."));
    interval_->setValue(intervalMonths.value_or(kDefaultIntervalMonths));

    table_ = new QTableWidget(int(detectors_.size()), kColumns, this);
    table_->setObjectName(QStringLiteral("ProfileDetectors"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Тег"), QStringLiteral("Адрес"),
                                       QStringLiteral("Свои пороги"), QStringLiteral("ПОРОГ1"),
                                       QStringLiteral("ПОРОГ2")});
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // Row and index into detectors_ must stay equal, because accept looks the detector up by its
    // row; sorting the table would break that.
    for (int row = 0; row < int(detectors_.size()); ++row) {
        const ProfileDetector& detector = detectors_[std::size_t(row)];
        std::optional<ThresholdPair> pair;
        // Own pairs are keyed by the register's id, not by address or tag; a detector missing from
        // the map gets an unticked box and blank cells.
        if (const auto own = profile.detectorThresholds.find(detector.id);
            own != profile.detectorThresholds.end())
            pair = own->second;
        auto* tag = new QTableWidgetItem(Printable(detector.tag));
        // Items are editable by default. Tag and address lose that here, while the two threshold
        // cells further down keep it.
        tag->setFlags(tag->flags() & ~Qt::ItemIsEditable);
        auto* address = new QTableWidgetItem(QString::number(detector.address));
        address->setFlags(address->flags() & ~Qt::ItemIsEditable);
        auto* mine = new QTableWidgetItem;
        mine->setFlags((mine->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        mine->setCheckState(pair ? Qt::Checked : Qt::Unchecked);
        table_->setItem(row, kTag, tag);
        table_->setItem(row, kAddress, address);
        table_->setItem(row, kOwn, mine);
        table_->setItem(row, kFirst, new QTableWidgetItem(Text(pair, true)));
        table_->setItem(row, kSecond, new QTableWidgetItem(Text(pair, false)));
    }

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("ProfileProblem"));
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
    problem_->setPalette(red);

    auto* pair = new QHBoxLayout;
    pair->addWidget(sitePair_);
    pair->addWidget(new QLabel(QStringLiteral("ПОРОГ1"), this));
    pair->addWidget(threshold1_);
    pair->addWidget(new QLabel(QStringLiteral("ПОРОГ2"), this));
    pair->addWidget(threshold2_);
    pair->addWidget(new QLabel(QStringLiteral("%НКПР"), this));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Объект:"), site);
    form->addRow(QStringLiteral("Пороги:"), pair);
    form->addRow(QStringLiteral("Контрольная сумма ПО:"), checksum_);
    form->addRow(QStringLiteral("Межкалибровочный интервал:"), interval_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Сохранить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Датчики со своими порогами:"), this));
    layout->addWidget(table_, 1);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    resize(560, 480);
    // Saving goes through the override, so the dialog stays open while a field is refused.
    connect(buttons, &QDialogButtonBox::accepted, this, &ProfileDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ProfileDialog::reject);
}

// Reads in the current locale: where the comma is the decimal separator, " 7,5 " is trimmed and
// gives 7.5. Blank text does not parse and gives no value, so an empty field is never taken for
// zero.
std::optional<double> ProfileDialog::Number(const QString& text) const
{
    bool ok = false;
    const double value = QLocale().toDouble(text.trimmed(), &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Checks the site's pair, then the ticked rows from top to bottom, then the checksum. Each failure
// returns before QDialog::accept, which leaves the dialog open and result_ as it was.
void ProfileDialog::accept()
{
    SiteProfile profile;
    // Parses and checks one pair for both the site and the rows. On failure it has already put the
    // message in problem_, starting with whose pair it is, so the callers need only return.
    const auto pairOf = [&](const QString& first, const QString& second,
                            const QString& whose) -> std::optional<ThresholdPair> {
        const std::optional<double> a = Number(first);
        const std::optional<double> b = Number(second);
        if (!a || !b) {
            problem_->setText(QStringLiteral("%1: порог не читается как число").arg(whose));
            return std::nullopt;
        }
        const ThresholdPair pair{*a, *b};
        if (const std::optional<QString> fault = ThresholdPairFault(pair)) {
            problem_->setText(QStringLiteral("%1: %2").arg(whose, *fault));
            return std::nullopt;
        }
        return pair;
    };
    // The tick decides, not the text: with the box clear the profile has no site pair, even if
    // numbers are still in the fields.
    if (sitePair_->isChecked()) {
        profile.thresholds =
            pairOf(threshold1_->text(), threshold2_->text(), QStringLiteral("Пороги объекта"));
        if (!profile.thresholds)
            return;
    }
    for (int row = 0; row < table_->rowCount(); ++row) {
        // A row without a tick gets no entry in the map, whatever its threshold cells hold;
        // clearing the tick is how a detector's own pair is removed.
        if (table_->item(row, kOwn)->checkState() != Qt::Checked)
            continue;
        const ProfileDetector& detector = detectors_[std::size_t(row)];
        const std::optional<ThresholdPair> pair =
            pairOf(table_->item(row, kFirst)->text(), table_->item(row, kSecond)->text(),
                   QStringLiteral("Датчик %1 (адрес %2)")
                       .arg(Printable(detector.tag))
                       .arg(detector.address));
        if (!pair)
            return;
        profile.detectorThresholds[detector.id] = *pair;
    }
    // A blank field is accepted and means that no checksum is approved. Anything else must survive
    // NormalizedChecksum, which gives an empty string for text it refuses.
    if (!checksum_->text().trimmed().isEmpty()) {
        profile.checksum = NormalizedChecksum(checksum_->text());
        if (profile.checksum.isEmpty()) {
            problem_->setText(QStringLiteral("Контрольная сумма ПО — восемь шестнадцатеричных "
                                             "цифр, например 5C81E037"));
            return;
        }
    }
    // Both results are stored before the base class emits accepted, because handlers of that
    // signal read them. From here on months_ has a value, even when the constructor was given
    // none.
    result_ = profile;
    months_ = interval_->value();
    QDialog::accept();
}

} // namespace olvenor
