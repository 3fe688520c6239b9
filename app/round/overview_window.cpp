/*
 * Shows the detectors of one line in a live table with an alarm banner, and runs two jobs on them:
 * a check against the object's profile and a write of its thresholds. A YieldingRound polls the
 * line and feeds overview_, whose changes reach the table through the model and redraw the banner.
 * A job first asks the session for a lease of the line; once it is granted, WorkGranted builds the
 * check or the write on the lease's transactions and connects its signals to the result table and
 * the log. A job that completes, fails or is stopped passes through WorkEnded, which lets go of
 * the job and its lease. The round, the jobs and the models depend on the session, the leases and
 * the overview, so the order of teardown matters.
 */
#include "app/round/overview_window.h"

#include "app/round/overview_model.h"
#include "core/port/com_port.h"
#include "core/port/line_timing.h"
#include "core/round/round_feed.h"
#include "core/round/yielding_round.h"
#include "core/session/line_lease.h"
#include "core/session/line_session.h"
#include "engine/status_words.h"
#include "protocol/value_text.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace olvenor {

namespace {

using namespace std::chrono_literals;

constexpr auto kWriteTimeout = 1000ms; // the detector's own time to answer a write
constexpr auto kReadMargin = 100ms;
// Floor for the limit set after a round: three rounds of 400 ms make 1.2 s, so 5 s is used, while
// three of 2 s make 6 s and that is used.
constexpr auto kLeastStaleLimit = 5s;

QString Number(double value)
{
    return QString::fromStdString(ValueToText(value, QLocale().decimalPoint().toStdString()));
}

QString Word(StatusKind kind)
{
    const std::string_view word = StatusWord(kind);
    return QString::fromUtf8(word.data(), qsizetype(word.size()));
}

// Two decimals with the locale's decimal separator: 1234 ms gives 1.23 or 1,23.
QString Seconds(std::chrono::milliseconds time)
{
    return QLocale().toString(double(time.count()) / 1000.0, 'f', 2);
}

} // namespace

// Builds the widgets, then the connections, then sets buttons and state once by hand, since no
// signal has come yet. The session is kept by reference and has to outlive the window.
OverviewWindow::OverviewWindow(LineSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session)
{
    setObjectName(QStringLiteral("OverviewWindow"));
    setWindowTitle(QStringLiteral("Обзор линии"));
    // An accepted close deletes the window, so it has to be created with new, and a plain pointer
    // to it dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("OverviewTitle"));
    // Titles come from data; as plain text, characters such as "<" are shown and not read as
    // markup.
    title_->setTextFormat(Qt::PlainText);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("OverviewState"));
    state_->setTextFormat(Qt::PlainText);

    banner_ = new QLabel(this);
    banner_->setObjectName(QStringLiteral("AlarmBanner"));
    banner_->setTextFormat(Qt::PlainText);
    banner_->setWordWrap(true);
    // A label does not paint its background by default, so without this the red Window colour
    // below would not show.
    banner_->setAutoFillBackground(true);
    QPalette alarm = banner_->palette();
    alarm.setColor(QPalette::Window, QColor(0xd0, 0x00, 0x00));
    alarm.setColor(QPalette::WindowText, Qt::white);
    banner_->setPalette(alarm);
    QFont large = banner_->font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * 1.2);
    banner_->setFont(large);
    banner_->setMargin(6);
    banner_->hide();

    // The table sees the overview through two layers, model_ and then sorted_. View rows are
    // therefore not overview rows: code that starts from the table goes by AddressRole and looks
    // the row up again with RowOf.
    model_ = new OverviewModel(overview_, this);
    sorted_ = new OverviewSortModel(this);
    sorted_->setSourceModel(model_);
    // Rows move as new readings arrive, without another click on the header.
    sorted_->setDynamicSortFilter(true);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("OverviewTable"));
    table_->setModel(sorted_);
    table_->setSortingEnabled(true);
    table_->sortByColumn(OverviewModel::Address, Qt::AscendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setWordWrap(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(OverviewModel::Tag, 90);
    table_->setColumnWidth(OverviewModel::Location, 150);
    table_->setColumnWidth(OverviewModel::Address, 55);
    table_->setColumnWidth(OverviewModel::Concentration, 65);
    table_->setColumnWidth(OverviewModel::Status, 130);
    table_->setColumnWidth(OverviewModel::Age, 80);

    const auto button = [this](const char* name, const QString& text) {
        auto* made = new QPushButton(text, this);
        made->setObjectName(QString::fromLatin1(name));
        made->setAutoDefault(false);
        return made;
    };
    showButton_ = button("ShowInMainWindowButton", QStringLiteral("В главное окно"));
    showButton_->setToolTip(QStringLiteral("Поставить адрес датчика в поле адреса главного окна"));
    cardButton_ = button("CardButton", QStringLiteral("Карточка"));
    checkButton_ = button("CheckAllButton", QStringLiteral("Проверить все"));
    writeButton_ = button("WriteThresholdsButton", QStringLiteral("Записать пороги"));
    writeButton_->setToolTip(
        QStringLiteral("Записать пороги профиля объекта выбранным в таблице датчикам"));
    stopButton_ = button("StopButton", QStringLiteral("Остановить"));
    progress_ = new QLabel(this);
    progress_->setObjectName(QStringLiteral("WorkProgress"));
    progress_->setTextFormat(Qt::PlainText);

    results_ = new QTableWidget(0, 3, this);
    results_->setObjectName(QStringLiteral("WorkResults"));
    results_->setHorizontalHeaderLabels(
        {QStringLiteral("Адрес"), QStringLiteral("Тег"), QStringLiteral("Результат")});
    results_->verticalHeader()->hide();
    results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_->horizontalHeader()->setStretchLastSection(true);
    results_->setColumnWidth(0, 55);
    results_->setColumnWidth(1, 90);
    results_->setWordWrap(false);

    auto* top = new QHBoxLayout;
    top->addWidget(title_);
    top->addStretch(1);
    top->addWidget(state_);
    auto* actions = new QHBoxLayout;
    actions->addWidget(showButton_);
    actions->addWidget(cardButton_);
    actions->addSpacing(16);
    actions->addWidget(checkButton_);
    actions->addWidget(writeButton_);
    actions->addWidget(stopButton_);
    actions->addWidget(progress_, 1);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(table_);
    splitter->addWidget(results_);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(banner_);
    layout->addWidget(splitter, 1);
    layout->addLayout(actions);
    resize(860, 560);

    connect(showButton_, &QPushButton::clicked, this, &OverviewWindow::ShowChosenInMainWindow);
    connect(cardButton_, &QPushButton::clicked, this, &OverviewWindow::OpenChosenCard);
    connect(checkButton_, &QPushButton::clicked, this, &OverviewWindow::CheckAll);
    connect(writeButton_, &QPushButton::clicked, this, &OverviewWindow::WriteThresholds);
    connect(stopButton_, &QPushButton::clicked, this, &OverviewWindow::StopWork);
    // The selection model belongs to the model set above; another setModel() would replace it and
    // leave this connection behind.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &OverviewWindow::SetButtons);
    connect(&overview_, &LineOverview::RowChanged, this, &OverviewWindow::ShowBanner);
    connect(&overview_, &LineOverview::Reset, this, &OverviewWindow::ShowBanner);
    // The model's refresh every second emits this too, so the ages in the banner move on, and an
    // alarm's reading is marked as old, even when no new answer comes.
    connect(model_, &QAbstractItemModel::dataChanged, this, &OverviewWindow::ShowBanner);
    connect(&session_, &LineSession::PortStateChanged, this, &OverviewWindow::ShowState);
    connect(&session_, &LineSession::ListeningChanged, this, &OverviewWindow::ShowState);
    SetButtons();
    ShowState();
}

OverviewWindow::~OverviewWindow()
{
    // The work and the round go before their leases; each lease's end gives the line back once
    // a late reply can no longer come.
    check_.reset();
    write_.reset();
    workLease_.reset();
    round_.reset();
    // The table and its models read the overview, which goes before the widget's children.
    delete table_;
    // Deleting a child takes it out of its parent's list, so QWidget's destructor does not delete
    // it again. The order is view, proxy, model: each goes before the one it reads.
    delete sorted_;
    delete model_;
}

// The limit is worked out from the port's present settings, for the request length of a data poll
// and the reply length of a thresholds read. SetLine takes it once for its round, and a check
// takes it afresh when it is granted the line.
std::chrono::milliseconds OverviewWindow::ReadTimeout() const
{
    const CommandRow& data = RowOf(Command::DataPoll);
    const CommandRow& thresholds = RowOf(Command::ReadThresholds);
    return ScanReplyTimeout(session_.Port().Settings(), kReadMargin,
                            RequestFrameLength(data.request), thresholds.replyLength);
}

// Replaces the line and starts a new polling round for it; a line without detectors leaves the
// window with no round at all.
void OverviewWindow::SetLine(const OverviewLine& line)
{
    // The old round goes before line_ changes, because its handlers read line_.detectors and would
    // otherwise meet the new list, which may be empty.
    round_.reset();
    line_ = line;
    title_->setText(line_.title);
    overview_.SetDetectors(line_.detectors);
    if (line_.detectors.empty()) {
        ShowState();
        SetButtons();
        return;
    }
    RoundPoller::Plan plan;
    for (const OverviewDetector& detector : line_.detectors)
        plan.addresses.push_back(detector.address);
    plan.replyTimeout = ReadTimeout();
    round_ = std::make_unique<YieldingRound>(session_, plan, this);
    FeedFromRound(round_->Poller(), overview_);
    connect(&round_->Poller(), &RoundPoller::RoundEnded, this, [this] {
        // The end of one round is the start of the next: ends at 10.0 s and 12.5 s give a round of
        // 2.5 s and a stale limit of 7.5 s. A zero roundStart_ means that the start is not known;
        // then the last measured time is kept and timing begins here.
        const auto now = std::chrono::steady_clock::now();
        if (roundStart_.time_since_epoch().count() != 0)
            lastRound_ = std::chrono::duration_cast<std::chrono::milliseconds>(now - roundStart_);
        roundStart_ = now;
        // A reading older than three rounds is not current, whatever it said.
        overview_.SetStaleAfter(
            std::max<std::chrono::milliseconds>(kLeastStaleLimit, 3 * lastRound_));
        ShowState();
    });
    connect(&round_->Poller(), &RoundPoller::Asking, this, [this](std::int32_t address) {
        // Only a question to the first detector may start the clock. A round that resumes in its
        // middle after a pause stays untimed, as its partial length would make the stale limit too
        // short.
        if (address == line_.detectors.front().address &&
            roundStart_.time_since_epoch().count() == 0)
            roundStart_ = std::chrono::steady_clock::now();
    });
    connect(round_.get(), &YieldingRound::YieldingChanged, this, [this](bool yielding) {
        if (yielding)
            roundStart_ = {}; // the round after the pause is timed afresh
        ShowState();
    });
    // Times measured on the previous line say nothing about this one; with a zero lastRound_ the
    // state text leaves the round time out.
    roundStart_ = {};
    lastRound_ = {};
    // Started after the handlers are connected, so that the first question already reaches the one
    // that begins the timing.
    round_->Start();
    ShowState();
    SetButtons();
}

// The tests run from the strongest reason for not polling to the weakest, and the first that holds
// gives the text. Reordering them changes what the technician is told when several hold at once.
void OverviewWindow::ShowState()
{
    // While listening, readings can come without a chosen line, so the hint to choose one is held
    // back.
    if (line_.detectors.empty() && !session_.Listening()) {
        state_->setText(QStringLiteral("Нет датчиков: выберите объект и линию (Сервис → «Объект и "
                                       "линия…») или найдите датчики (Сервис → «Поиск "
                                       "датчиков»)"));
        return;
    }
    if (session_.Listening()) {
        state_->setText(QStringLiteral("Идёт прослушивание линии: показания — из ответов датчиков "
                                       "мастеру линии; опрос ждёт его окончания"));
        return;
    }
    if (session_.State() != PortState::Open) {
        state_->setText(QStringLiteral("Порт закрыт: откройте его (Com); опрос начнётся сам"));
        return;
    }
    // Tested before the yielding case, so that the window's own job is named and not reported as
    // some other exchange.
    if (Working()) {
        state_->setText(QStringLiteral("Опрос ждёт: идёт проверка или запись"));
        return;
    }
    if (round_ && round_->Yielding()) {
        state_->setText(QStringLiteral("Опрос ждёт: линию занимает другой обмен"));
        return;
    }
    QString text = QStringLiteral("Опрос: датчиков %1").arg(line_.detectors.size());
    if (lastRound_.count() > 0)
        text += QStringLiteral(", круг %1 с").arg(Seconds(lastRound_));
    state_->setText(text);
}

// Rebuilds the whole banner from the overview's rows, in their own order and not in the table's.
// It runs on every change of the model, so it keeps nothing between calls.
void OverviewWindow::ShowBanner()
{
    QStringList alarms;
    const auto now = std::chrono::steady_clock::now();
    for (const OverviewRow& row : overview_.Rows()) {
        // An alarm row is taken to have a status, which is read below without a test; the
        // concentration may be missing and is then left out.
        if (!row.Alarm())
            continue;
        QString text =
            QStringLiteral("%1 (адрес %2): %3")
                .arg(row.detector.tag.isEmpty() ? QStringLiteral("без тега") : row.detector.tag)
                .arg(row.detector.address)
                .arg(Word(row.status->kind));
        if (row.concentration)
            text += QStringLiteral(", %1 %НКПР").arg(Number(*row.concentration));
        // An old reading does not take an alarm off the banner; it stays with the time since the
        // last answer added.
        if (!overview_.Current(row, now) && row.answered)
            text += QStringLiteral(" — последний ответ %1 назад")
                        .arg(OverviewModel::AgeText(
                            std::chrono::duration_cast<std::chrono::milliseconds>(now -
                                                                                  *row.answered)));
        alarms << text;
    }
    banner_->setVisible(!alarms.isEmpty());
    if (!alarms.isEmpty())
        banner_->setText(QStringLiteral("ТРЕВОГА — ") + alarms.join(QStringLiteral("; ")));
}

// Has to be called whenever the selection, the line or the running job changes. Showing a detector
// and opening its card send nothing to the line, so they stay available during a job. The write
// button does not need a selection: WriteThresholds asks for one.
void OverviewWindow::SetButtons()
{
    const bool chosen = !ChosenAddresses().empty();
    const bool line = !line_.detectors.empty();
    showButton_->setEnabled(chosen);
    cardButton_->setEnabled(chosen);
    checkButton_->setEnabled(line && !Working());
    writeButton_->setEnabled(line && !Working());
    stopButton_->setEnabled(Working());
}

// Qt does not promise an order for selectedRows(), so the pairs are sorted by view row: rows 4 and
// 1 with addresses 7 and 12 become (1, 12), (4, 7) and give 12, 7. The first address is thus the
// topmost row on the screen, and jobs follow the order the technician sees.
std::vector<int> OverviewWindow::ChosenAddresses() const
{
    std::vector<int> addresses;
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    std::vector<std::pair<int, int>> ordered; // view row, address
    for (const QModelIndex& index : rows)
        ordered.emplace_back(index.row(), index.data(OverviewModel::AddressRole).toInt());
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [row, address] : ordered)
        addresses.push_back(address);
    return addresses;
}

// Replaces the selection. Addresses that are not in the table are passed over, and an empty list
// clears it.
void OverviewWindow::ChooseAddresses(const std::vector<int>& addresses)
{
    QItemSelection selection;
    for (int row = 0; row < sorted_->rowCount(); ++row) {
        // The range covers the full width, because selectedRows() counts a row only when its
        // columns are all selected.
        const QModelIndex index = sorted_->index(row, 0);
        if (std::find(addresses.begin(), addresses.end(),
                      index.data(OverviewModel::AddressRole).toInt()) != addresses.end())
            selection.select(index, sorted_->index(row, OverviewModel::ColumnCount - 1));
    }
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Empty both for an address that is not in the overview and for a detector without a tag.
QString OverviewWindow::TagOf(int address) const
{
    if (const std::optional<std::size_t> row = overview_.RowOf(address))
        return overview_.Rows()[*row].detector.tag;
    return {};
}

void OverviewWindow::ShowChosenInMainWindow()
{
    const std::vector<int> chosen = ChosenAddresses();
    if (!chosen.empty())
        emit ShowDetector(chosen.front());
}

// Asks for one card per chosen detector. One without a register id has no card: it is named in the
// progress label and the rest still open.
void OverviewWindow::OpenChosenCard()
{
    for (int address : ChosenAddresses()) {
        const std::optional<std::size_t> row = overview_.RowOf(address);
        if (!row)
            continue;
        const QString id = overview_.Rows()[*row].detector.id;
        if (id.isEmpty()) {
            progress_->setText(QStringLiteral("Датчика с адресом %1 нет в реестре").arg(address));
            continue;
        }
        emit OpenCard(id);
    }
}

void OverviewWindow::CheckAll()
{
    if (Working() || line_.detectors.empty())
        return;
    StartWork(Work::Check);
}

// Sorts the chosen detectors into those with thresholds in the profile and those without, shows
// both lists, and starts the write after a "yes". The values are settled here, before the
// question, so what is written is what was shown.
void OverviewWindow::WriteThresholds()
{
    if (Working())
        return;
    const std::vector<int> chosen = ChosenAddresses();
    if (chosen.empty()) {
        progress_->setText(QStringLiteral("Выберите в таблице датчики, которым записать пороги"));
        return;
    }
    std::vector<ThresholdTarget> targets;
    QStringList lines;
    QStringList without;
    for (int address : chosen) {
        const std::optional<std::size_t> row = overview_.RowOf(address);
        const QString id = row ? overview_.Rows()[*row].detector.id : QString();
        const QString tag = TagOf(address);
        const QString name = tag.isEmpty() ? QStringLiteral("адрес %1").arg(address)
                                           : QStringLiteral("%1 (адрес %2)").arg(tag).arg(address);
        // An address that is not in the overview gets an empty id here, and without a pair it
        // joins the list of those left out.
        const std::optional<ThresholdPair> pair = line_.profile.ThresholdsFor(id);
        if (!pair) {
            without << name;
            continue;
        }
        targets.push_back({address, *pair});
        lines << QStringLiteral("%1: ПОРОГ1 %2, ПОРОГ2 %3")
                     .arg(name, Number(pair->threshold1), Number(pair->threshold2));
    }
    if (targets.empty()) {
        progress_->setText(
            QStringLiteral("Профиль объекта не задаёт порогов этим датчикам: задайте "
                           "их (Сервис → «Профиль объекта…»)"));
        return;
    }
    QString text =
        QStringLiteral("Записать пороги профиля объекта?\n\n") + lines.join(QLatin1Char('\n'));
    if (!without.isEmpty())
        text += QStringLiteral("\n\nБез порогов в профиле, не записываются: ") +
                without.join(QStringLiteral(", "));
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Записать пороги"), text,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("WriteConfirmation"));
    // Enter pressed without reading leaves the detectors as they are.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box is opened without blocking, so this runs after the function has returned; targets is
    // captured by copy for that reason. StartWork tests Working() again, because a job may have
    // begun in between.
    connect(box, &QMessageBox::finished, this, [this, targets](int answer) {
        if (answer == QMessageBox::Yes)
            StartWork(Work::Write, targets);
        else
            progress_->setText(QStringLiteral("Пороги не записывались"));
    });
    box->open();
}

// Stores what is to be done and asks for the line; nothing is sent until WorkGranted. For a check,
// targets stays empty.
void OverviewWindow::StartWork(Work work, std::vector<ThresholdTarget> targets)
{
    if (Working())
        return;
    work_ = work;
    targets_ = std::move(targets);
    results_->setRowCount(0);
    progress_->setText(QStringLiteral("Ожидание линии…"));
    // The slots are connected after the request, which counts on Granted or Refused being emitted
    // later and not from within RequestLease().
    workLease_ = session_.RequestLease(LineLease::Kind::Exchange);
    connect(workLease_.get(), &LineLease::Granted, this, &OverviewWindow::WorkGranted);
    // The line is being listened to: nothing may be sent.
    connect(workLease_.get(), &LineLease::Refused, this,
            [this](const QString& why) { WorkEnded(RunEnd::PortFailed, why); });
    SetButtons();
    ShowState();
}

// Builds the job that StartWork noted and starts it on the lease's transactions, so the lease has
// to live as long as the job. Signals are connected before Start(), so that none is missed.
void OverviewWindow::WorkGranted()
{
    // The port may have been closed while the job waited for its turn.
    if (session_.State() != PortState::Open) {
        WorkEnded(RunEnd::PortFailed, QStringLiteral("порт закрыт"));
        return;
    }
    PortTransactions& transactions = *workLease_->Transactions();
    const PortSettings& settings = session_.Port().Settings();
    try {
        if (work_ == Work::Check) {
            check_ = std::make_unique<ProfileCheck>(transactions, settings, ReadTimeout());
            connect(check_.get(), &ProfileCheck::Asking, this,
                    [this](int address, int done, int total) {
                        // done counts the detectors already dealt with, so the one being asked is
                        // done + 1: with 0 done of 3 the text says 1 of 3.
                        progress_->setText(QStringLiteral("Проверка: адрес %1 (%2 из %3)")
                                               .arg(address)
                                               .arg(done + 1)
                                               .arg(total));
                    });
            connect(check_.get(), &ProfileCheck::Exchanged, this, &OverviewWindow::Exchanged);
            connect(check_.get(), &ProfileCheck::Checked, this, &OverviewWindow::ShowChecked);
            connect(check_.get(), &ProfileCheck::Finished, this, &OverviewWindow::WorkEnded);
            std::vector<int> addresses;
            // Taken from the overview and not from line_.detectors, so a row added since SetLine
            // is checked as well. The selection plays no part.
            for (const OverviewRow& row : overview_.Rows())
                addresses.push_back(row.detector.address);
            check_->Start(addresses);
        } else {
            write_ = std::make_unique<ThresholdWrite>(transactions, settings, kWriteTimeout);
            connect(write_.get(), &ThresholdWrite::Asking, this,
                    [this](int address, int done, int total) {
                        progress_->setText(QStringLiteral("Запись порогов: адрес %1 (%2 из %3)")
                                               .arg(address)
                                               .arg(done + 1)
                                               .arg(total));
                    });
            connect(write_.get(), &ThresholdWrite::Exchanged, this, &OverviewWindow::Exchanged);
            connect(write_.get(), &ThresholdWrite::Written, this, &OverviewWindow::ShowWritten);
            connect(write_.get(), &ThresholdWrite::Finished, this, &OverviewWindow::WorkEnded);
            write_->Start(targets_);
        }
    } catch (const std::exception& failure) {
        // An exception must not leave a slot called by Qt; it ends the job as a port failure, with
        // the lease given back as usual.
        WorkEnded(RunEnd::PortFailed, QString::fromUtf8(failure.what()));
    }
}

// Which of three ways is taken depends on how far the job has come. A check ends at once through
// its own Finished; a write first completes the detector it is at, so its end comes later.
void OverviewWindow::StopWork()
{
    if (check_ && check_->Running()) {
        check_->Stop(); // Finished follows at once
        return;
    }
    if (write_ && write_->Running()) {
        write_->Stop();
        progress_->setText(QStringLiteral("Остановка после текущего датчика…"));
        return;
    }
    // The job is still waiting for the line: no check or write exists to emit Finished, so the end
    // is reported from here.
    if (workLease_)
        WorkEnded(RunEnd::Stopped, {});
}

// The common end of a job, whether it was completed, stopped, refused or failed; failure is used
// for PortFailed alone. It may be called with neither check_ nor write_ set, when the line was not
// granted.
void OverviewWindow::WorkEnded(RunEnd end, const QString& failure)
{
    // From the work's own signal: it and its lease go from the event loop.
    if (check_)
        check_.release()->deleteLater();
    if (write_)
        write_.release()->deleteLater();
    if (workLease_) {
        // Called now, so that giving the line back does not wait for the deferred deletion.
        workLease_->End();
        workLease_.release()->deleteLater();
    }
    const QString what =
        work_ == Work::Check ? QStringLiteral("Проверка") : QStringLiteral("Запись");
    switch (end) {
    case RunEnd::Completed:
        progress_->setText(QStringLiteral("%1 завершена").arg(what));
        break;
    case RunEnd::Stopped:
        progress_->setText(QStringLiteral("%1 остановлена").arg(what));
        break;
    case RunEnd::PortFailed:
        progress_->setText(QStringLiteral("%1 прервана: %2").arg(what, failure));
        break;
    }
    // The pointers are empty by now, so the buttons, the state text and the receivers of
    // WorkFinished see the job as over.
    SetButtons();
    ShowState();
    emit WorkFinished(end);
    // Takes up the close that closeEvent put off. It comes last, as close() calls closeEvent
    // again, this time with write_ empty.
    if (closeAfterWork_)
        close();
}

// Adds one line to the result table, which takes ownership of the items. The address is kept as a
// number under UserRole as well, and the tooltip holds the full text, since a long result is cut
// off without word wrap.
void OverviewWindow::AddResult(int address, const QString& text, bool good)
{
    const int row = results_->rowCount();
    results_->insertRow(row);
    auto* addressItem = new QTableWidgetItem(QString::number(address));
    addressItem->setData(Qt::UserRole, address);
    results_->setItem(row, 0, addressItem);
    results_->setItem(row, 1, new QTableWidgetItem(TagOf(address)));
    auto* result = new QTableWidgetItem(text);
    result->setForeground(good ? QColor(0x00, 0x70, 0x00) : QColor(0xb0, 0x00, 0x00));
    result->setToolTip(text);
    results_->setItem(row, 2, result);
}

// Compares what was read from one detector with the profile and passes the outcome to the table,
// the log and the receivers of Checked.
void OverviewWindow::ShowChecked(const DetectorCheck& check)
{
    // An empty checksum means that none was read; the overview then keeps what it has.
    if (!check.read.checksum.isEmpty())
        overview_.TakeChecksum(check.address, check.read.checksum);
    const std::optional<std::size_t> row = overview_.RowOf(check.address);
    const QString id = row ? overview_.Rows()[*row].detector.id : QString();
    QStringList deviations;
    for (const Deviation& deviation : Deviations(line_.profile, id, check.read, QLocale()))
        deviations << DeviationText(deviation);
    // Failed reads count like deviations: a detector with no deviation but one failure is shown in
    // red and not as matching the profile.
    deviations << check.failures;
    AddResult(check.address,
              deviations.isEmpty() ? QStringLiteral("соответствует профилю")
                                   : deviations.join(QStringLiteral("; ")),
              deviations.isEmpty());
    emit LogLine(QStringLiteral("Проверка по профилю объекта: %1")
                     .arg(deviations.isEmpty() ? QStringLiteral("соответствует профилю")
                                               : deviations.join(QStringLiteral("; "))),
                 check.address);
    emit Checked(check, deviations);
}

// The pair is shown when the write is done, the reason otherwise; table and log get the same text.
void OverviewWindow::ShowWritten(const ThresholdWriteResult& result)
{
    const QString text =
        result.done ? QStringLiteral("записано: ПОРОГ1 %1, ПОРОГ2 %2, прочитано обратно")
                          .arg(Number(result.pair.threshold1), Number(result.pair.threshold2))
                    : QStringLiteral("не записано: %1").arg(result.reason);
    AddResult(result.address, text, result.done);
    emit LogLine(QStringLiteral("Запись порогов профиля: %1").arg(text), result.address);
    emit Written(result);
}

void OverviewWindow::closeEvent(QCloseEvent* event)
{
    // A detector never keeps one threshold of two: the write under way ends with its detector.
    if (write_ && write_->Running()) {
        closeAfterWork_ = true;
        // The close is refused for now and repeated by WorkEnded once the write reports its end.
        write_->Stop();
        progress_->setText(QStringLiteral("Окно закроется после записи текущего датчика…"));
        event->ignore();
        return;
    }
    // Stopping a check leads through Finished to WorkEnded, which empties workLease_; the test
    // below then catches a job that was still waiting for the line.
    if (check_ && check_->Running())
        check_->Stop();
    if (workLease_)
        WorkEnded(RunEnd::Stopped, {});
    // Deletion follows the close with a delay, so polling is stopped here and not left to the
    // destructor.
    if (round_)
        round_->Stop();
    event->accept();
}

} // namespace olvenor
