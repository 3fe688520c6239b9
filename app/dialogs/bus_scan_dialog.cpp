/*
 * Lets the operator scan a range of detector addresses and pick one from the table of answers.
 * StartScan asks the session for a lease of the line, LeaseGranted builds a BusScan on the lease's
 * transactions, and the scan's signals then fill the progress bar and the table. Ends by refusal,
 * failure, stop or completion meet in Finished, which gives up the scan and the lease and frees
 * the controls. A lease held in lease_ marks the dialog as busy, from the request until Finished.
 */
#include "app/dialogs/bus_scan_dialog.h"

#include "core/port/com_port.h"
#include "core/port/line_timing.h"
#include "core/session/line_lease.h"
#include "core/session/line_session.h"
#include "core/session/transactions.h"
#include "engine/commands.h"
#include "engine/exception_codes.h"
#include "engine/status_words.h"
#include "protocol/bcd_value.h"
#include "protocol/value_text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <utility>
#include <variant>

namespace olvenor {
namespace {

// Shown when the dialog opens, when a scan is started, and when the lease arrives, as the port may
// have closed in between.
const QString kPortClosed = QStringLiteral("Порт закрыт: откройте его (Com), затем начните поиск.");
constexpr int kLowestAddress = 1;
constexpr int kHighestAddress = 128; // the detector's own range, as the address field's
constexpr int kLargestMarginMs = 2000;
// The order is shared with the header labels and with the list FindingTexts returns; Found copies
// text number n into column n. kColumns, coming last, is their count, 4.
enum Column { kAddressColumn, kConcentrationColumn, kStatusColumn, kChecksumColumn, kColumns };

// A reading of a kind not handled here gives an empty text. The separator is the one the
// operator's locale uses.
QString ReadingText(const DecodedReply& reading, const QString& separator)
{
    if (const auto* data = std::get_if<ConcentrationReading>(&reading)) {
        // The conversion of the concentration may throw; the cell then says that the reply is no
        // number, and the scan's other results are still listed.
        try {
            return QString::fromStdString(
                ValueToText(BcdToFloat(data->concentration), separator.toStdString()));
        } catch (const std::exception&) {
            return QStringLiteral("не число");
        }
    }
    // The length is passed along with the pointer, so the word need not end in a null character.
    if (const auto* status = std::get_if<StatusReading>(&reading))
        return QString::fromUtf8(StatusWord(status->kind).data(),
                                 static_cast<qsizetype>(StatusWord(status->kind).size()));
    if (const auto* checksum = std::get_if<ChecksumReading>(&reading)) {
        QStringList bytes;
        // Two hexadecimal digits for each byte, padded with a zero: 0x0A and 0xFF are listed as
        // "0A FF".
        for (std::uint8_t byte : checksum->bytes)
            bytes << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
        return bytes.join(QLatin1Char(' '));
    }
    return {};
}

QString AnswerText(const ScanAnswer& answer, const QString& separator)
{
    switch (answer.kind) {
    case ScanAnswer::Kind::NotAsked:
        return QStringLiteral("…");
    case ScanAnswer::Kind::Good:
        return ReadingText(answer.reading, separator);
    case ScanAnswer::Kind::Refused:
        return QString::fromStdString(RefusalText(answer.exceptionCode));
    case ScanAnswer::Kind::Garbled:
        return QStringLiteral("ошибка связи");
    // Silence leaves the switch for the return below it, which also answers for a kind outside the
    // cases.
    case ScanAnswer::Kind::Silent:
        break;
    }
    return QStringLiteral("нет ответа");
}

// Rounds up, so 1200 ms is shown as 2 and the count reaches 0 only when no time is left.
QString Seconds(std::chrono::milliseconds time)
{
    return QString::number(std::ceil(static_cast<double>(time.count()) / 1000.0));
}

} // namespace

// Returns four texts in either case, in column order. The warning takes the place of the
// concentration and leaves the last two empty, because Found stretches that cell over them.
QStringList FindingTexts(const ScanFinding& finding, const QString& decimalSeparator)
{
    if (finding.MaybeSeveralDetectors())
        return {QString::number(finding.address),
                QStringLiteral("ошибка связи / возможно, несколько датчиков с адресом %1")
                    .arg(finding.address),
                QString(), QString()};
    return {QString::number(finding.address), AnswerText(finding.data, decimalSeparator),
            AnswerText(finding.status, decimalSeparator),
            AnswerText(finding.checksum, decimalSeparator)};
}

// The session is kept by reference and has to outlive the dialog.
BusScanDialog::BusScanDialog(LineSession& session, QWidget* parent)
    : QDialog(parent), session_(session)
{
    setObjectName(QStringLiteral("BusScanDialog"));
    setWindowTitle(QStringLiteral("Поиск датчиков"));

    const auto spin = [this](const char* name, int low, int high, int value) {
        auto* box = new QSpinBox(this);
        box->setObjectName(QString::fromLatin1(name));
        // The range goes before the value: a new spin box ends at 99, so 128 set first would be
        // cut to that.
        box->setRange(low, high);
        box->setValue(value);
        return box;
    };
    first_ = spin("FirstAddress", kLowestAddress, kHighestAddress, kLowestAddress);
    first_->setAccessibleName(QStringLiteral("Первый адрес"));
    last_ = spin("LastAddress", kLowestAddress, kHighestAddress, kHighestAddress);
    last_->setAccessibleName(QStringLiteral("Последний адрес"));
    margin_ = spin("TurnaroundMargin", static_cast<int>(kLeastTurnaroundMargin.count()),
                   kLargestMarginMs, static_cast<int>(kLeastTurnaroundMargin.count()));
    margin_->setAccessibleName(QStringLiteral("Запас времени на ответ, мс"));
    timeout_ = new QLabel(this);
    timeout_->setObjectName(QStringLiteral("ReplyTimeout"));

    start_ = new QPushButton(QStringLiteral("Начать поиск"), this);
    start_->setObjectName(QStringLiteral("StartButton"));
    stop_ = new QPushButton(QStringLiteral("Остановить"), this);
    stop_->setObjectName(QStringLiteral("StopButton"));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    // A range of 0 to 0 would make the bar show endless activity, hence a maximum of 1 while idle.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setTextVisible(true);
    progress_->setFormat(QString());
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("ScanState"));

    table_ = new QTableWidget(0, kColumns, this);
    table_->setObjectName(QStringLiteral("Findings"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Адрес"), QStringLiteral("Концентрация, %НКПР"), QStringLiteral("Статус"),
         QStringLiteral("Контрольная сумма")});
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(kAddressColumn, 60);
    table_->setColumnWidth(kConcentrationColumn, 140);
    table_->setColumnWidth(kStatusColumn, 140);
    table_->setWordWrap(false);

    choose_ = new QPushButton(QStringLiteral("Выбрать"), this);
    choose_->setObjectName(QStringLiteral("ChooseButton"));
    addToRegister_ = new QPushButton(QStringLiteral("В реестр..."), this);
    addToRegister_->setObjectName(QStringLiteral("AddToRegisterButton"));
    addToRegister_->setToolTip(QStringLiteral("Внести датчик выбранной строки в реестр объекта"));
    close_ = new QPushButton(QStringLiteral("Закрыть"), this);
    close_->setObjectName(QStringLiteral("CloseButton"));
    // Push buttons in a dialog otherwise answer to Enter, so confirming a number in an address
    // field could press one of them.
    for (QPushButton* button : {start_, stop_, choose_, addToRegister_, close_})
        button->setAutoDefault(false);

    auto* range = new QGridLayout;
    range->addWidget(new QLabel(QStringLiteral("Адреса с"), this), 0, 0);
    range->addWidget(first_, 0, 1);
    range->addWidget(new QLabel(QStringLiteral("по"), this), 0, 2);
    range->addWidget(last_, 0, 3);
    range->addWidget(new QLabel(QStringLiteral("Запас на ответ, мс"), this), 1, 0);
    range->addWidget(margin_, 1, 1);
    range->addWidget(timeout_, 1, 2, 1, 2);
    range->setColumnStretch(4, 1);
    auto* run = new QHBoxLayout;
    run->addWidget(start_);
    run->addWidget(stop_);
    run->addWidget(progress_, 1);
    auto* ending = new QHBoxLayout;
    ending->addWidget(addToRegister_);
    ending->addStretch(1);
    ending->addWidget(choose_);
    ending->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addLayout(run);
    layout->addWidget(state_);
    layout->addWidget(table_, 1);
    layout->addLayout(ending);
    resize(560, 420);

    connect(start_, &QPushButton::clicked, this, &BusScanDialog::StartScan);
    connect(stop_, &QPushButton::clicked, this, &BusScanDialog::StopScan);
    connect(choose_, &QPushButton::clicked, this, &BusScanDialog::Choose);
    connect(close_, &QPushButton::clicked, this, &BusScanDialog::reject);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        choose_->setEnabled(!table_->selectedItems().isEmpty());
        addToRegister_->setEnabled(!table_->selectedItems().isEmpty());
    });
    // Passes on the selected row's address and leaves the dialog open and a scan running, unlike
    // Choose.
    connect(addToRegister_, &QPushButton::clicked, this, [this] {
        const QList<QTableWidgetItem*> selected = table_->selectedItems();
        if (!selected.isEmpty())
            emit AddToRegister(
                table_->item(selected.first()->row(), kAddressColumn)->data(Qt::UserRole).toInt());
    });
    connect(table_, &QTableWidget::cellDoubleClicked, this, &BusScanDialog::Choose);
    connect(margin_, &QSpinBox::valueChanged, this, &BusScanDialog::ShowTimeout);

    // The margin got its value before its signal was connected, so the first text has to be asked
    // for here.
    ShowTimeout();
    SetRunning(false);
    choose_->setEnabled(false);
    addToRegister_->setEnabled(false);
    // Only tells the operator; the start button stays enabled, as the port may be open by the time
    // it is pressed and StartScan checks again.
    if (!session_.Port().PortOpen())
        state_->setText(kPortClosed);
}

BusScanDialog::~BusScanDialog()
{
    // The scan goes before the lease it runs on; the lease's end gives the engine the line back,
    // once a reply to a request the scan was still waiting for could no longer come.
    EndLease();
}

// Deletes both at once, where Finished leaves that to the event loop. With nothing held it does
// nothing.
void BusScanDialog::EndLease()
{
    scan_.reset();
    lease_.reset();
}

// Worked out afresh on each call from the port's present settings and the margin field;
// LeaseGranted hands the result to the scan.
std::chrono::milliseconds BusScanDialog::ReplyTimeout() const
{
    // The qualification is needed: inside the class, the member RowOf, which finds a table row,
    // hides the namespace's function of that name.
    const CommandRow& data = olvenor::RowOf(Command::DataPoll);
    const CommandRow& checksum = olvenor::RowOf(Command::Checksum);
    // The data and checksum replies are the longest the scan asks for.
    return ScanReplyTimeout(session_.Port().Settings(), std::chrono::milliseconds(margin_->value()),
                            RequestFrameLength(data.request),
                            std::max<std::size_t>(data.replyLength, checksum.replyLength));
}

void BusScanDialog::ShowTimeout()
{
    timeout_->setText(QStringLiteral("ожидание ответа %1 мс")
                          .arg(static_cast<qlonglong>(ReplyTimeout().count())));
}

// LeaseGranted reads the addresses and the margin again when the scan begins, so they are locked
// from the moment the lease is requested. Otherwise the range checked in StartScan might not be
// the one scanned.
void BusScanDialog::SetRunning(bool running)
{
    start_->setEnabled(!running);
    stop_->setEnabled(running);
    for (QSpinBox* box : {first_, last_, margin_})
        box->setEnabled(!running);
}

void BusScanDialog::StartScan()
{
    // Set from the request until Finished, so this also covers the wait for the line, when there
    // is no scan yet.
    if (lease_)
        return;
    if (!session_.Port().PortOpen()) {
        state_->setText(kPortClosed);
        return;
    }
    // Equal addresses pass and make a scan of one.
    if (first_->value() > last_->value()) {
        state_->setText(QStringLiteral("Первый адрес больше последнего."));
        return;
    }
    table_->setRowCount(0);
    found_ = 0;
    chosen_.reset();
    SetRunning(true);
    // Both ends count: 1 to 128 gives 128 steps. Asking later replaces this with the scan's own
    // total.
    progress_->setRange(0, last_->value() - first_->value() + 1);
    progress_->setValue(0);
    progress_->setFormat(QString());
    state_->setText(QStringLiteral("Ожидание конца текущего обмена…"));
    // The signals are connected after the request, so this relies on the answer not being given
    // inside RequestLease itself.
    lease_ = session_.RequestLease(LineLease::Kind::Exchange);
    connect(lease_.get(), &LineLease::Granted, this, &BusScanDialog::LeaseGranted);
    // The line is being listened to: nothing may be sent.
    connect(lease_.get(), &LineLease::Refused, this, [this](const QString& why) {
        // Finished comes first because it writes its own texts for a stopped scan; the two lines
        // after it replace them with the reason for the refusal.
        Finished(ScanEnd::Stopped, {});
        progress_->setFormat(QString());
        state_->setText(QStringLiteral("Поиск не начат. ") + why);
    });
}

void BusScanDialog::LeaseGranted()
{
    if (!session_.Port().PortOpen()) { // lost while waiting, and already reported so
        // Gives the lease back and frees the controls; the state text it writes is replaced on the
        // next line.
        Finished(ScanEnd::PortFailed, {});
        state_->setText(kPortClosed);
        return;
    }
    // The scan works on transactions that belong to the lease, so it must not outlive it.
    scan_ = std::make_unique<BusScan>(*lease_->Transactions());
    connect(scan_.get(), &BusScan::Asking, this, &BusScanDialog::Asking);
    connect(scan_.get(), &BusScan::Found, this, &BusScanDialog::Found);
    connect(scan_.get(), &BusScan::Finished, this, &BusScanDialog::Finished);
    state_->setText(QStringLiteral("Поиск…"));
    // Start can fail by returning false or by throwing. Both ways go through Finished, or the
    // lease would be kept and the start button stay disabled.
    try {
        if (scan_->Start(first_->value(), last_->value(), ReplyTimeout()))
            return;
        Finished(ScanEnd::PortFailed, QStringLiteral("порт занят другим обменом"));
    } catch (const std::exception& failure) {
        Finished(ScanEnd::PortFailed, QString::fromUtf8(failure.what()));
    }
}

// Covers three situations: a running scan is told to stop, a request still waiting for the line is
// withdrawn, and with neither nothing happens. That lets Choose and reject call it without asking
// first.
void BusScanDialog::StopScan()
{
    if (scan_ && scan_->Running()) {
        scan_->Stop(); // Finished follows at once
        return;
    }
    if (lease_)
        Finished(ScanEnd::Stopped, {});
}

void BusScanDialog::Asking(int address, int done, int total, std::chrono::milliseconds left)
{
    progress_->setMaximum(total);
    progress_->setValue(done);
    progress_->setFormat(
        QStringLiteral("адрес %1, осталось около %2 с").arg(address).arg(Seconds(left)));
}

// Finds the address's row or appends one, so a further finding for the same address rewrites its
// row. found_ grows only with a new row and thus counts addresses.
int BusScanDialog::RowOf(int address)
{
    for (int row = 0; row < table_->rowCount(); ++row)
        if (table_->item(row, kAddressColumn)->data(Qt::UserRole).toInt() == address)
            return row;
    const int row = table_->rowCount();
    table_->insertRow(row);
    // Each cell gets an item at once, which is why Found and the selection handlers use item()
    // without testing for null.
    for (int column = 0; column < kColumns; ++column)
        table_->setItem(row, column, new QTableWidgetItem);
    // The number is kept as data beside the text, and lookups read it from this column alone.
    table_->item(row, kAddressColumn)->setData(Qt::UserRole, address);
    ++found_;
    return row;
}

void BusScanDialog::Found(const ScanFinding& finding)
{
    const int row = RowOf(finding.address);
    const QStringList texts = FindingTexts(finding, QLocale().decimalPoint());
    for (int column = 0; column < kColumns; ++column)
        table_->item(row, column)->setText(texts.value(column));
    // The warning about an address several detectors may share runs over the value columns.
    const int span = finding.MaybeSeveralDetectors() ? kColumns - kConcentrationColumn : 1;
    // The span is 4 - 1 = 3 columns for the warning and 1 otherwise. It is set only on a change,
    // which also takes a row back to single cells if a later finding drops the warning.
    if (table_->columnSpan(row, kConcentrationColumn) != span)
        table_->setSpan(row, kConcentrationColumn, 1, span);
    emit DetectorFound(finding.address);
}

// Also called directly, for a refused lease, a withdrawn request or a scan that could not start,
// so either pointer may be empty.
void BusScanDialog::Finished(ScanEnd end, const QString& failure)
{
    // A detector slower than the scan's time-out may still answer its last request: the lease's
    // end keeps the engine off the line until that reply can no longer come. The scan and the
    // lease's transactions go from the event loop, as this may come from their own signal.
    if (scan_)
        scan_.release()->deleteLater();
    // release() empties lease_ straight away, so a new scan can be started before the old objects
    // are deleted.
    if (lease_) {
        lease_->End();
        lease_.release()->deleteLater();
    }
    SetRunning(false);
    switch (end) {
    case ScanEnd::Completed:
        progress_->setValue(progress_->maximum());
        progress_->setFormat(QStringLiteral("готово"));
        state_->setText(QStringLiteral("Поиск завершён, найдено: %1.").arg(found_));
        break;
    case ScanEnd::Stopped:
        progress_->setFormat(QStringLiteral("остановлено"));
        state_->setText(QStringLiteral("Поиск остановлен, найдено: %1.").arg(found_));
        break;
    // The bar keeps its last value here, as it does on a stop; only a completed scan fills it.
    case ScanEnd::PortFailed:
        progress_->setFormat(QStringLiteral("ошибка"));
        state_->setText(QStringLiteral("Поиск прерван: %1").arg(failure));
        break;
    }
}

// Also reached by a double click. The address is stored before the scan is stopped, and the scan
// before the dialog closes, so the line is given up without waiting for the dialog to be
// destroyed.
void BusScanDialog::Choose()
{
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty())
        return;
    chosen_ = table_->item(selected.first()->row(), kAddressColumn)->data(Qt::UserRole).toInt();
    StopScan();
    accept();
}

// Escape and the window's close button end here too, not just the button connected to it.
void BusScanDialog::reject()
{
    StopScan();
    QDialog::reject();
}

} // namespace olvenor
