/*
 * Guides a technician through one calibration or function test of a detector and shows how it
 * goes. The constructor lays out the widgets; Begin() turns the gas value into a plan, creates the
 * run and its recorder, connects them and starts. From then on the run drives the window: its
 * signals store the latest reading and announce new steps, a timer has Refresh() redraw from the
 * run's state, and Act() answers the phase the run is waiting in. Ended() shows the outcome, after
 * which SaveCertificate() can write the protocol. Until Begin() succeeds, run_ and recorder_ are
 * null.
 */
#include "app/procedure/procedure_window.h"

#include "app/procedure/procedure_plot_view.h"
#include "app/service_record/service_record.h"
#include "core/session/line_session.h"
#include "core/settings/procedure_settings.h"
#include "core/settings/program_settings.h"
#include "register/register_service.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace olvenor {

namespace {

// Four refreshes a second; the plot follows at every other tick, so every 500 ms.
constexpr int kRepaintMs = 250;

QString Shown(double value, int decimals = 2)
{
    // Rounded first, so that a value too small to show reads "0,00", never "-0,00".
    const double scale = std::pow(10.0, decimals);
    // For -0.004 and two decimals, round(-0.4) gives a negative zero; it compares equal to 0, so
    // the test below replaces it with a plain 0.
    double shown = std::round(value * scale) / scale;
    if (shown == 0)
        shown = 0;
    return QLocale(QLocale::Russian).toString(shown, 'f', decimals);
}

// The order matters beyond the display: the constructor fills the list rows from it and Refresh()
// looks up each row's step by the same index.
std::vector<Step> StepsOf(ProcedureKind kind)
{
    if (kind == ProcedureKind::FunctionTest)
        return {Step::SpanGas, Step::GasRemoval};
    return {Step::ZeroGas,        Step::ZeroCorrection, Step::ZeroCheck, Step::SpanGas,
            Step::SpanCorrection, Step::SpanCheck,      Step::GasRemoval};
}

} // namespace

// Builds the window with nothing running. Qt::Window keeps it a top-level window even when it has
// a parent, which then still owns it.
ProcedureWindow::ProcedureWindow(ProcedureKind kind, LineSession& session, ServiceRecord& record,
                                 Detector detector, QWidget* parent)
    : QWidget(parent, Qt::Window), kind_(kind), session_(session), record_(record),
      detector_(std::move(detector))
{
    const bool calibration = kind == ProcedureKind::Calibration;
    setWindowTitle((calibration ? QStringLiteral("Калибровка датчика")
                                : QStringLiteral("Проверка срабатывания")) +
                   QStringLiteral(" — адрес %1").arg(detector_.address));
    setObjectName(calibration ? QStringLiteral("CalibrationProcedureWindow")
                              : QStringLiteral("FunctionTestWindow"));
    auto* layout = new QVBoxLayout(this);

    title_ = new QLabel(this);
    QString who = QStringLiteral("Датчик: адрес %1").arg(detector_.address);
    if (detector_.known) {
        // Empty parts are left out together with their comma, so a detector with no tag reads as
        // the address followed directly by its location.
        for (const QString& part : {detector_.known->tag, detector_.known->location})
            if (!part.isEmpty())
                who += QStringLiteral(", ") + part;
        if (!detector_.known->serial.isEmpty())
            who += QStringLiteral(", зав. № ") + detector_.known->serial;
    }
    who += QStringLiteral("; объект: ") +
           (detector_.site.isEmpty() ? QStringLiteral("без объекта")
                                     : detector_.site + QStringLiteral(" / ") + detector_.line);
    title_->setText(who);
    title_->setWordWrap(true);
    layout->addWidget(title_);

    auto* form = new QFormLayout;
    gas_ = new QLineEdit(this);
    gas_->setObjectName(QStringLiteral("GasField"));
    // With a cylinder the field merely displays its value to two decimals; Begin() takes the
    // unrounded concentration from the cylinder itself. Without one the typed text is checked when
    // the procedure is started.
    if (detector_.cylinder) {
        // The cylinder's certified value, not a field the technician could leave from before.
        gas_->setText(Shown(detector_.cylinder->concentration));
        gas_->setReadOnly(true);
        gas_->setToolTip(CylinderText(*detector_.cylinder, QLocale(QLocale::Russian)));
        form->addRow(
            QStringLiteral("Баллон ПГС:"),
            new QLabel(CylinderText(*detector_.cylinder, QLocale(QLocale::Russian)), this));
    } else {
        gas_->setPlaceholderText(QStringLiteral("концентрация по паспорту баллона"));
    }
    form->addRow(QStringLiteral("Поверочный газ, %НКПР:"), gas_);
    temperature_ = new QLineEdit(this);
    humidity_ = new QLineEdit(this);
    pressure_ = new QLineEdit(this);
    auto* ambient = new QHBoxLayout;
    temperature_->setPlaceholderText(QStringLiteral("температура"));
    humidity_->setPlaceholderText(QStringLiteral("влажность"));
    pressure_->setPlaceholderText(QStringLiteral("давление"));
    ambient->addWidget(temperature_);
    ambient->addWidget(humidity_);
    ambient->addWidget(pressure_);
    form->addRow(QStringLiteral("Условия:"), ambient);
    layout->addLayout(form);

    auto* middle = new QHBoxLayout;
    steps_ = new QListWidget(this);
    steps_->setObjectName(QStringLiteral("Steps"));
    for (const Step step : StepsOf(kind))
        steps_->addItem(QString::fromStdString(StepTitle(step)));
    // Measured once, on the plain titles. Refresh() later puts a mark before them and sets the
    // current one in bold, and the 40 extra pixels are all the room there is for that.
    steps_->setFixedWidth(steps_->sizeHintForColumn(0) + 40);
    steps_->setSelectionMode(QAbstractItemView::NoSelection);
    middle->addWidget(steps_);
    auto* live = new QVBoxLayout;
    instruction_ = new QLabel(this);
    instruction_->setObjectName(QStringLiteral("Instruction"));
    instruction_->setWordWrap(true);
    // A fifth larger in whichever unit the font uses: 10 points become 12, 15 pixels become 18 by
    // integer arithmetic.
    QFont big = instruction_->font();
    // The window's font may be sized in pixels (its point size then reads -1).
    if (big.pointSizeF() > 0)
        big.setPointSizeF(big.pointSizeF() * 1.2);
    else if (big.pixelSize() > 0)
        big.setPixelSize(big.pixelSize() * 6 / 5);
    big.setBold(true);
    instruction_->setFont(big);
    instruction_->setText(QStringLiteral("Проверьте газ и нажмите «Начать»: линия перейдёт к "
                                         "процедуре, опрос окна подождёт."));
    reading_ = new QLabel(QStringLiteral("Показание: —"), this);
    reading_->setObjectName(QStringLiteral("Reading"));
    settling_ = new QLabel(this);
    settling_->setObjectName(QStringLiteral("Settling"));
    verdict_ = new QLabel(this);
    verdict_->setObjectName(QStringLiteral("Verdict"));
    verdict_->setWordWrap(true);
    // Room for three lines of the instruction and of the result, whatever the plot takes.
    instruction_->setMinimumHeight(QFontMetrics(big).lineSpacing() * 3);
    instruction_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    verdict_->setMinimumHeight(verdict_->fontMetrics().lineSpacing() * 3);
    verdict_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    live->addWidget(instruction_);
    live->addWidget(reading_);
    live->addWidget(settling_);
    plot_ = new ProcedurePlotView(
        [this] {
            // Runs inside the plot's paintEvent(), which can come before Begin() or before the run
            // has a procedure; the picture then stays empty. The gas value and both thresholds are
            // taken from the run's plan, not from the input field.
            ProcedurePlotView::Picture picture;
            if (run_ && run_->Current()) {
                picture.trace = run_->Current()->Trace();
                picture.lines = {run_->Current()->Plan().spanGas,
                                 run_->Current()->Plan().threshold1,
                                 run_->Current()->Plan().threshold2};
            }
            if (recorder_)
                picture.marks = recorder_->Marks();
            return picture;
        },
        this);
    live->addWidget(plot_, 1);
    live->addWidget(verdict_);
    middle->addLayout(live, 1);
    layout->addLayout(middle, 1);

    auto* buttons = new QHBoxLayout;
    start_ = new QPushButton(QStringLiteral("Начать"), this);
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("ActionButton"));
    repeat_ = new QPushButton(QStringLiteral("Повторить шаг"), this);
    abort_ = new QPushButton(QStringLiteral("Прервать"), this);
    save_ = new QPushButton(QStringLiteral("Сохранить протокол…"), this);
    for (QPushButton* button : {start_, action_, repeat_, abort_, save_})
        buttons->addWidget(button);
    layout->addLayout(buttons);
    // Just "Начать" is usable at first. Begin() enables the abort button, Refresh() the action and
    // repeat buttons, and Ended() the save button.
    action_->setEnabled(false);
    repeat_->setEnabled(false);
    abort_->setEnabled(false);
    save_->setEnabled(false);
    action_->setText(QStringLiteral("Ожидание"));

    connect(start_, &QPushButton::clicked, this, &ProcedureWindow::Begin);
    connect(action_, &QPushButton::clicked, this, &ProcedureWindow::Act);
    connect(repeat_, &QPushButton::clicked, this, [this] {
        if (run_ && run_->Current())
            run_->Repeat(run_->Current()->CurrentStep());
        Refresh();
    });
    // Asks the run to stop and touches no widget; the buttons and the verdict change in Ended(),
    // when the run reports that it has finished.
    connect(abort_, &QPushButton::clicked, this, [this] {
        if (run_)
            run_->Abort(QStringLiteral("прервано оператором"));
    });
    // recorder_ is used without a test because the button stays disabled until Ended() has seen a
    // procedure, and by then Begin() has created the recorder. An empty path means the file dialog
    // was cancelled.
    connect(save_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Протокол"),
            recorder_->Start().certificate + QStringLiteral(".pdf"), QStringLiteral("PDF (*.pdf)"));
        if (path.isEmpty())
            return;
        if (const QString why = SaveCertificate(path); !why.isEmpty())
            QMessageBox::warning(this, QStringLiteral("Протокол"),
                                 QStringLiteral("Протокол не записан: ") + why);
    });
    repaint_.setInterval(kRepaintMs);
    connect(&repaint_, &QTimer::timeout, this, [this] {
        Refresh();
        // The plot, a second's worth of readings per redraw: twice a second is enough to see.
        if (++repaints_ % 2 == 0)
            plot_->update();
    });
    resize(900, 680);
}

// Covers a window destroyed without a close event, for instance along with its parent. In the
// destructor's body run_, recorder_ and the child widgets still exist, so slots called by the
// abort find them alive.
ProcedureWindow::~ProcedureWindow()
{
    if (run_ && !run_->Ended())
        run_->Abort(QStringLiteral("окно процедуры закрыто"));
}

// Closing a widget hides it and does not by itself delete it, so the run is stopped here rather
// than left to the destructor. A run that has already ended is not aborted.
void ProcedureWindow::closeEvent(QCloseEvent* event)
{
    if (run_ && !run_->Ended())
        run_->Abort(QStringLiteral("окно процедуры закрыто"));
    event->accept();
}

// Everything that can refuse the start comes first and returns with the window still editable, so
// the operator can correct the gas and press the button again. Past those checks the inputs are
// locked and the run is built, connected and started, in that order.
void ProcedureWindow::Begin()
{
    bool ok = false;
    const double gas = detector_.cylinder ? detector_.cylinder->concentration
                                          : QLocale(QLocale::Russian).toDouble(gas_->text(), &ok);
    if (!detector_.cylinder && !ok) {
        bool dot = false;
        // The Russian locale expects a decimal comma, so "47.5" fails the first reading and is
        // tried again with a dot. The field is then rewritten as "47,50", which the Russian
        // reading for the plan below accepts.
        const double typed = QLocale::c().toDouble(gas_->text(), &dot);
        if (!dot) {
            instruction_->setText(QStringLiteral("Укажите концентрацию поверочного газа по "
                                                 "паспорту баллона."));
            return;
        }
        ok = true;
        gas_->setText(Shown(typed));
    }
    ProcedureRun::Setup setup;
    setup.address = detector_.address;
    setup.plan.kind = kind_;
    setup.plan.spanGas =
        detector_.cylinder ? gas : QLocale(QLocale::Russian).toDouble(gas_->text());
    // A concentration typed by hand has no expiry date to compare, so the flag is then false.
    setup.plan.cylinderExpired =
        detector_.cylinder && detector_.cylinder->ExpiredOn(QDate::currentDate());
    QString fault;
    setup.plan.rule = ReadDecisionRule(ProgramSettings(), &fault);
    // The plan has to be complete before this check: kind, gas, expiry and decision rule are all
    // set above. A non-empty text is the reason for refusing it.
    if (const std::string why = PlanFault(setup.plan); !why.empty()) {
        instruction_->setText(QString::fromStdString(why));
        return;
    }
    // Nothing in this class enables the start button again, so one window carries out one
    // procedure.
    start_->setEnabled(false);
    gas_->setReadOnly(true);

    // The run has to exist before the recorder, which is built on it. The members are declared in
    // the same order, so on destruction the recorder goes first.
    run_ = std::make_unique<ProcedureRun>(session_, setup);
    ProcedureRecorder::Where where;
    where.place = {
        detector_.siteId,  detector_.lineId,   detector_.known ? detector_.known->id : QString(),
        detector_.address, detector_.portName, detector_.device};
    where.author = record_.Author();
    where.cylinder = detector_.cylinder;
    // Without a register the recorder is handed an empty function.
    ProcedureRecorder::EventSink sink;
    if (RegisterService* service = record_.Register())
        sink = [service](const RegisterEvent& event) -> std::optional<QString> {
            service->Write(event); // its faults are told by the service itself
            return std::nullopt;
        };
    const int address = detector_.address;
    recorder_ = std::make_unique<ProcedureRecorder>(
        *run_, sink, where,
        [this, address](const QString& text) { record_.LogLine(text, std::uint8_t(address)); });
    // Just stores the reading; Refresh() shows the last one stored, so several may arrive between
    // two ticks without any work on the widgets.
    connect(run_.get(), &ProcedureRun::ReadingTaken, this,
            [this](qint64, double value, quint8 status) {
                lastValue_ = value;
                lastStatus_ = status;
            });
    // A new step or phase is shown at once; the readings themselves at the repaint's pace.
    connect(run_.get(), &ProcedureRun::Changed, this, [this] {
        const Procedure* procedure = run_->Current();
        if (!procedure)
            return;
        // shownStep_ starts as Done and Finished, so the first real step differs from it and is
        // shown without waiting for the timer. Signals that change neither step nor phase are
        // dropped here.
        const auto now = std::make_pair(procedure->CurrentStep(), procedure->CurrentPhase());
        if (now != shownStep_) {
            shownStep_ = now;
            Refresh();
        }
    });
    connect(run_.get(), &ProcedureRun::Finished, this, &ProcedureWindow::Ended);
    // A fault in reading the decision rule does not stop the start: it goes to the log under the
    // detector's address, and the run uses the rule that was returned.
    if (!fault.isEmpty())
        record_.LogLine(fault, std::uint8_t(address));
    // Stays on screen while the run waits for the line, because Refresh() returns early as long as
    // there is no current procedure.
    instruction_->setText(QStringLiteral("Ожидание линии: опрос окна закончит обмен…"));
    abort_->setEnabled(true);
    repaint_.start();
    // Comes last, so that a signal sent from within Start() already finds the recorder and the
    // slots in place.
    run_->Start();
}

// Cancelling the dialog gives an empty string, the same as confirming an empty field; Act() takes
// both as no reason given.
QString ProcedureWindow::AskReason()
{
    return QInputDialog::getText(this, QStringLiteral("Баллон с истёкшим сроком"),
                                 QStringLiteral("Срок годности баллона истёк. Причина, по "
                                                "которой он используется (попадёт в протокол):"));
}

// One button serves every phase, so its meaning is decided by the phase at the moment of the
// press. The phases that fall to the default need nothing from the operator, and Refresh()
// disables the button in them.
void ProcedureWindow::Act()
{
    if (!run_ || !run_->Current())
        return;
    const Procedure& procedure = *run_->Current();
    switch (procedure.CurrentPhase()) {
    case Phase::Blocked:
        // A reason of nothing but spaces counts as none and leaves the procedure blocked. The
        // trimming serves the test alone; the text is passed on as typed.
        if (const QString reason = AskReason(); !reason.trimmed().isEmpty())
            run_->OverrideExpiry(reason);
        break;
    case Phase::Hands:
        run_->HandsDone();
        break;
    case Phase::Confirm:
        if (const QString refusal = run_->Confirm(); !refusal.isEmpty())
            settling_->setText(refusal);
        break;
    default:
        break;
    }
    Refresh();
}

// Derives the widgets from the run's present state and the last stored reading, so it may be
// called at any time: by the timer, after a button press, or on a change of step.
void ProcedureWindow::Refresh()
{
    const Procedure* procedure = run_ ? run_->Current() : nullptr;
    if (!procedure)
        return;
    const std::vector<Step> steps = StepsOf(kind_);
    const ProcedureResult& result = procedure->Result();
    for (int row = 0; row < steps_->count(); ++row) {
        QListWidgetItem* item = steps_->item(row);
        const Step step = steps[std::size_t(row)];
        const bool done = std::find(result.stepsDone.begin(), result.stepsDone.end(), step) !=
                          result.stepsDone.end();
        const bool current = step == procedure->CurrentStep() && !procedure->Finished();
        // The font is touched when the row becomes or stops being current, not at each of the four
        // refreshes a second.
        if (item->font().bold() != current) {
            QFont font = item->font();
            font.setBold(current);
            item->setFont(font);
        }
        // Done is tested before current, so a step that is both gets the tick and keeps the bold
        // font.
        item->setText((done      ? QStringLiteral("✓ ")
                       : current ? QStringLiteral("▶ ")
                                 : QStringLiteral("   ")) +
                      QString::fromStdString(StepTitle(step)));
    }
    // NaN until the first reading arrives, which leaves the dash set by the constructor.
    if (std::isfinite(lastValue_)) {
        QString status;
        // Several bits may be set at once and the highest of the three wins: 0x03 shows "ПОРОГ 2",
        // 0x06 shows "ОБРЫВ".
        if (lastStatus_ & 0x04)
            status = QStringLiteral("  ОБРЫВ");
        else if (lastStatus_ & 0x02)
            status = QStringLiteral("  ПОРОГ 2");
        else if (lastStatus_ & 0x01)
            status = QStringLiteral("  ПОРОГ 1");
        reading_->setText(QStringLiteral("Показание: %1 %НКПР%2   (%3 опросов/с)")
                              .arg(Shown(lastValue_), status, Shown(run_->ReadingsPerSecond(), 1)));
    }
    // The steps and the reading above are still brought up to date for a finished procedure; the
    // instruction and the buttons are left to Ended().
    if (procedure->Finished())
        return;
    const QString instruction = QString::fromStdString(procedure->Instruction());
    const Phase phase = procedure->CurrentPhase();
    instruction_->setText(
        instruction.isEmpty()
            ? QStringLiteral("Шаг «%1»: показание отслеживается…")
                  .arg(QString::fromStdString(StepTitle(procedure->CurrentStep())))
            : instruction);
    // Taken once for both uses below, so the settling text and the state of the confirm button
    // rest on the same verdict.
    const SettlingVerdict verdict = procedure->SettlingNow(run_->NowMs());
    if (phase == Phase::Following || phase == Phase::Confirm)
        settling_->setText(QString::fromStdString(SettlingText(verdict, ",")));
    else
        settling_->clear();
    QString caption;
    bool enabled = true;
    switch (phase) {
    case Phase::Blocked:
        caption = QStringLiteral("Указать причину…");
        break;
    case Phase::Hands:
        // Every step other than the two named here gets "Газ снят", which suits gas removal; a new
        // step that waits for the technician's hands needs its own caption.
        caption = procedure->CurrentStep() == Step::ZeroGas ? QStringLiteral("Нулевой газ подан")
                  : procedure->CurrentStep() == Step::SpanGas ? QStringLiteral("Газ подан")
                                                              : QStringLiteral("Газ снят");
        break;
    case Phase::Confirm:
        caption = QStringLiteral("Подтвердить");
        // Worked out anew at each refresh, so the button turns grey again if the reading stops
        // being settled.
        enabled = verdict.state == Settling::Settled;
        break;
    default:
        caption = QStringLiteral("Ожидание");
        enabled = false;
        break;
    }
    action_->setText(caption);
    action_->setEnabled(enabled);
    repeat_->setEnabled(procedure->CanRepeat(procedure->CurrentStep()));
}

// The timer stops first, then a last Refresh() marks the steps. The captions and button states
// have to be set after that call, since it may set them itself.
void ProcedureWindow::Ended(const ProcedureResult& result, const QString& failure)
{
    repaint_.stop();
    Refresh();
    settling_->clear();
    // With the timer stopped no further tick redraws the plot, so the last readings and marks need
    // this update.
    plot_->update();
    action_->setEnabled(false);
    action_->setText(QStringLiteral("Завершено"));
    repeat_->setEnabled(false);
    abort_->setEnabled(false);
    // Without a current procedure the run ended before its first step, so there is no result to
    // put into words and the failure text is shown instead.
    const QString verdict = run_->Current() ? QString::fromStdString(VerdictText(result))
                                            : QStringLiteral("не начата: ") + failure;
    instruction_->setText(QStringLiteral("Итог: ") + verdict);
    QString summary;
    if (run_->Current()) {
        // A quantity that was never measured shows as a dash without its unit; 12.34 with one
        // decimal and seconds gives "12,3 с".
        const auto value = [](const std::optional<double>& v, const QString& unit, int d = 2) {
            return v ? Shown(*v, d) + unit : QStringLiteral("—");
        };
        summary = QStringLiteral("Протокол № %1. ").arg(recorder_->Start().certificate);
        if (kind_ == ProcedureKind::Calibration)
            summary += QStringLiteral("Ноль: %1 → %2. Газ: %3 → %4. ")
                           .arg(value(result.asFoundZero, QStringLiteral(" %НКПР")),
                                value(result.asLeftZero, QStringLiteral(" %НКПР")),
                                value(result.asFoundSpan, QStringLiteral(" %НКПР")),
                                value(result.asLeftSpan, QStringLiteral(" %НКПР")));
        else
            summary += QStringLiteral("Показание на газе: %1. ")
                           .arg(value(result.asFoundSpan, QStringLiteral(" %НКПР")));
        summary += QStringLiteral("t50 %1, t90 %2, восстановление %3.")
                       .arg(value(result.t50, QStringLiteral(" с"), 1),
                            value(result.t90, QStringLiteral(" с"), 1),
                            value(result.recoverySeconds, QStringLiteral(" с"), 1));
        // Offered for any outcome, failed or interrupted included, as long as a procedure had
        // begun.
        save_->setEnabled(true);
    }
    verdict_->setText(summary);
    // Green stands for a pass alone; every other outcome, and a run that never began, is red.
    QPalette palette = instruction_->palette();
    palette.setColor(QPalette::WindowText,
                     result.outcome == Outcome::Passed ? QColor(0, 110, 0) : QColor(180, 0, 0));
    instruction_->setPalette(palette);
    // Sent last, so that listeners find the texts and buttons in their final state.
    emit ProcedureFinished(result);
}

QString ProcedureWindow::SaveCertificate(const QString& path)
{
    // The order of the tests matters: run_ is null before Begin(), and its procedure may be
    // missing even after the run has ended. Passing them also means that recorder_ exists, as
    // Begin() creates both.
    if (!run_ || !run_->Current() || !run_->Ended())
        return QStringLiteral("процедура не завершена");
    CertificateContext context;
    context.issuer = ReadIssuer(ProgramSettings());
    context.site = detector_.site;
    context.line = detector_.line;
    context.detector = detector_.known;
    context.cylinder = detector_.cylinder;
    context.port = detector_.port;
    context.technician = record_.Author().technician;
    // The ambient conditions are read at saving and their fields are never locked, so they can be
    // filled in after the procedure; they go in as typed, without a check.
    context.temperature = temperature_->text();
    context.humidity = humidity_->text();
    context.pressure = pressure_->text();
    ProcedureCertificate certificate = CertificateFor(*run_, *recorder_, context);
    certificate.nextDue =
        NextDueAfter(nullptr, {}, run_->Current()->Result(), QDate::currentDate());
    return WriteProcedureCertificate(certificate, path, QLocale(QLocale::Russian));
}

} // namespace olvenor
