// The register's windows and the main window's part of them, offscreen, on a register in a fresh
// folder: what they show, what they refuse, what they write, and that a write while they are
// open changes its row alone.

#include "app/register/cylinders_window.h"
#include "app/register/detector_card_window.h"
#include "app/register/detector_dialog.h"
#include "app/register/detector_table_model.h"
#include "app/register/register_windows.h"
#include "app/register/site_detectors_window.h"
#include "app/register/workplace_dialog.h"
#include "app/service_record/service_record.h"
#include "core/settings/program_settings.h"
#include "register/register_ids.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>

using namespace olvenor;

namespace {

const QString kSite = QStringLiteral("Котельная №3");
const QString kLine = QStringLiteral("Линия 1");
const EventAuthor kAuthor{QStringLiteral("Иванов"), QStringLiteral("ноутбук-1"),
                          QStringLiteral("olvenor 1.0")};

// Arms a timer that looks every 10 ms for an active modal widget of the wanted type and runs act
// on it. It must be called before the step that opens the dialog, because a modal dialog blocks
// its caller and the timer can then fire only from the dialog's own event loop.
template <class Dialog> void OnDialog(std::function<void(Dialog&)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            // Stopped before act runs, so an event loop started inside act cannot run act a second
            // time. The timer is deleted later because this code is running from its own signal.
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        }
    });
    timer->start();
}

// A main window's parts the register's windows live in: the span gas field, the status bar and
// a service record on a fresh data folder.
struct WindowRig {
    // Members are destroyed in reverse order, and that matters here: the RegisterWindows goes
    // first, while the field, record and status bar handed to it still exist, and the folder goes
    // last, after everything that may have files in it.
    QTemporaryDir dir;
    QMainWindow window;
    QLineEdit* spanGas = new QLineEdit(QStringLiteral("42,8"), &window);
    ServiceRecord* record;
    std::unique_ptr<RegisterWindows> windows;

    WindowRig()
        : record(new ServiceRecord(
              dir.path(),
              [] {
                  return ServiceRecord::Line{QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"),
                                             QStringLiteral("1")};
              },
              [](const QString&) {}, &window))
    {
        window.resize(720, 537);
        windows =
            std::make_unique<RegisterWindows>(*record, *spanGas, *window.statusBar(), &window);
    }
    RegisterService& Service() { return *record->Register(); }
    // Writes one event and waits until the register reports it, so the next step of a test can
    // rely on it being there. The event comes back as it was passed in, which is enough to compare
    // its id later.
    RegisterEvent Write(RegisterEvent event)
    {
        // The spy is set up before the write, so the signal cannot slip by unnoticed.
        QSignalSpy written(&Service(), &RegisterService::Written);
        Service().Write(event);
        // After ten seconds without the signal this prints a warning and carries on; the test then
        // fails at its own next check.
        if (!written.wait(10000))
            qWarning("not written: %s", qPrintable(event.kind));
        return event;
    }
    // The place of a detector on the test site. The ids are computed from the names, the line's
    // from the site's id, so the site must be filled in first, and a test can compute the same ids
    // again when it queries the register.
    EventPlace At(int address) const
    {
        EventPlace place;
        place.site = SiteId(kSite);
        place.line = LineId(place.site, kLine);
        place.address = address;
        return place;
    }
    QString Add(int address, const QString& tag)
    {
        return Write(MakeEvent(EventKind::DetectorAdded, kAuthor, QDateTime::currentDateTime(),
                               At(address), {{"tag", tag}}))
            .detector; // resolved by the register; empty here
    }
    // Sets the workplace directly, without its dialog. It uses the same site and line names as
    // At(), so events written there belong to the place the windows show.
    void Choose()
    {
        WorkplaceChoice choice;
        choice.site = kSite;
        choice.line = kLine;
        choice.technician = QStringLiteral("Иванов");
        windows->SetWorkplace(choice);
    }
    // A successful data poll from the given address with a reading of 8, as the line session would
    // report it to the windows.
    ExchangeReport Answer(int address) const
    {
        return {Command::DataPoll,
                std::uint8_t(address),
                ExchangeReport::Result::Replied,
                {},
                ConcentrationReading{FloatToBcd(8)}};
    }
};

// Site "s" and line "l" match the entries the table test hands to the model. The calibration date
// is left unset, so such a detector counts as never calibrated.
DetectorState State(const QString& id, int address, const QString& tag)
{
    DetectorState state;
    state.id = id;
    state.site = QStringLiteral("s");
    state.line = QStringLiteral("l");
    state.address = address;
    state.tag = tag;
    return state;
}

} // namespace

class RegisterWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tableTakesOneDetectorInPlace();
    void detectorDialogRefusesWhatTheRegisterWould_data();
    void detectorDialogRefusesWhatTheRegisterWould();
    void workplaceIsKeptAndNeedsBothNames();
    void theDetectorHeardIsLookedUp();
    void cylinderFillsTheSpanGasAndTypingOverDropsIt();
    void eventsWithoutSiteAreAssignedFromTheWindow();
    void aWriteWhileTheSiteIsShownChangesItsRowAlone();
    void cardRetractsAndDescribesAnew();
};

void RegisterWindowsTest::initTestCase()
{
    // The expected texts use a decimal comma, such as 44,1 for 44.1, so the locale is set once
    // before the other tests run.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

void RegisterWindowsTest::tableTakesOneDetectorInPlace()
{
    DetectorTableModel model;
    const std::vector<SiteEntry> sites{{QStringLiteral("s"), kSite, std::nullopt}};
    const std::vector<LineEntry> lines{{QStringLiteral("l"), QStringLiteral("s"), kLine}};
    // Address 9 is given before address 3 on purpose: the next check finds 3 in row 0, so the
    // model orders its rows by address.
    model.SetSite({State("b", 9, "Насосная"), State("a", 3, "Котельная")}, sites, lines,
                  QDate(2026, 3, 1));
    QCOMPARE(model.index(0, DetectorTableModel::Address).data().toString(), QStringLiteral("3"));
    // The spies start after SetSite, so that what filling the table signals is not counted against
    // Put.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // The tag differs from the one at address 9 only in its first letter's case, and both must
    // still be flagged as repeated.
    model.Put(State("c", 5, "насосная"), QStringLiteral("s"));
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 1); // between 3 and 9
    QCOMPARE(reset.size(), 0);
    // Two tags alike: both flagged; never calibrated: both stand out.
    const QString flags = model.index(1, DetectorTableModel::Flags).data().toString();
    QVERIFY2(flags.contains(QStringLiteral("тег повторяется")), qPrintable(flags));
    // Row 2 is address 9, which was not put again. Its flag has to change because another row took
    // the same tag.
    QVERIFY(model.index(2, DetectorTableModel::Flags)
                .data()
                .toString()
                .contains(QStringLiteral("тег повторяется")));
    QVERIFY(model.index(0, 0).data(Qt::BackgroundRole).isValid());
    // Renamed: no longer repeated; moved to another site: gone.
    model.Put(State("c", 5, "Склад"), QStringLiteral("s"));
    QVERIFY(!model.index(2, DetectorTableModel::Flags)
                 .data()
                 .toString()
                 .contains(QStringLiteral("тег повторяется")));
    // The second argument is the site on show. The state now says site "t" while "s" is shown, so
    // Put removes the row: three rows become two and RowOf gives -1.
    model.Put(
        [] {
            DetectorState moved = State("a", 3, "Котельная");
            moved.site = QStringLiteral("t");
            return moved;
        }(),
        QStringLiteral("s"));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.RowOf(QStringLiteral("a")), -1);
}

void RegisterWindowsTest::detectorDialogRefusesWhatTheRegisterWould_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("problem");
    QTest::newRow("escape") << QStringLiteral("ввод\x1b[2J") << QStringLiteral("U+001B");
    // 200 characters against a limit of 64.
    QTest::newRow("too long") << QString(200, QLatin1Char('x'))
                              << QStringLiteral("длиннее 64 знаков");
    // The spaces around the tag are there to be trimmed; the accepted description must hold the
    // tag without them.
    QTest::newRow("taken") << QStringLiteral("  Котельная, ввод 2 ") << QString();
}

void RegisterWindowsTest::detectorDialogRefusesWhatTheRegisterWould()
{
    QFETCH(QString, tag);
    QFETCH(QString, problem);
    DetectorDialog dialog(5, QStringLiteral("Котельная №3 / Линия 1"));
    dialog.show();
    dialog.TagField().setText(tag);
    dialog.accept();
    // One comparison serves both kinds of row: the dialog must be accepted exactly when the row
    // names no problem.
    QCOMPARE(dialog.result() == QDialog::Accepted, problem.isEmpty());
    QVERIFY2(dialog.Problem().text().contains(problem), qPrintable(dialog.Problem().text()));
    if (problem.isEmpty()) {
        QCOMPARE(dialog.Description().value("tag").toString(), QStringLiteral("Котельная, ввод 2"));
        QCOMPARE(dialog.Address(), 5);
    }
}

void RegisterWindowsTest::workplaceIsKeptAndNeedsBothNames()
{
    QTemporaryDir config;
    QVERIFY(OpenProgramSettings(false, config.filePath(QStringLiteral("olvenor.conf"))).isEmpty());
    // A failing QVERIFY returns from the function at once, so closing is left to a guard. It is
    // declared after the folder and thus runs before the folder is removed.
    const auto closeSettings = qScopeGuard([] { CloseProgramSettings(); });
    {
        WindowRig rig;
        QCOMPARE(rig.windows->StatusLabel().text(), QStringLiteral("без объекта"));
        WorkplaceDialog dialog(rig.windows->Workplace());
        // Typed with leading spaces; the choice below must equal the plain name.
        dialog.SiteField().setEditText(QStringLiteral("  ") + kSite);
        dialog.accept();
        QVERIFY(dialog.result() != QDialog::Accepted); // a site without its line
        dialog.LineField().setEditText(kLine);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.Choice().site, kSite);
        rig.windows->SetWorkplace(dialog.Choice());
        QCOMPARE(rig.record->CurrentWorkplace().site, SiteId(kSite));
    }
    // This rig has a data folder of its own, so the workplace can reach it only through the
    // settings file.
    WindowRig next; // the next start
    QCOMPARE(next.windows->Workplace().site, kSite);
    QVERIFY2(
        next.windows->StatusLabel().text().startsWith(QStringLiteral("Котельная №3 / Линия 1")),
        qPrintable(next.windows->StatusLabel().text()));
    QCOMPARE(next.record->CurrentWorkplace().line, LineId(SiteId(kSite), kLine));
}

void RegisterWindowsTest::theDetectorHeardIsLookedUp()
{
    WindowRig rig;
    rig.Choose();
    rig.Add(3, QStringLiteral("Котельная, ввод 2"));
    QSignalSpy looked(rig.windows.get(), &RegisterWindows::DetectorLookedUp);
    rig.windows->ExchangeEnded(rig.Answer(9));
    QVERIFY(looked.wait(10000));
    QVERIFY(rig.windows->StatusLabel().text().contains(QStringLiteral("адрес 9: нет в реестре")));
    // The rig's window is not shown, so isVisible() would be false whatever the code did.
    // isHidden() tells whether the button itself was hidden.
    QVERIFY(!rig.windows->AddButton().isHidden());
    rig.windows->ExchangeEnded(rig.Answer(3));
    QVERIFY(looked.wait(10000));
    QVERIFY(
        rig.windows->StatusLabel().text().contains(QStringLiteral("адрес 3 «Котельная, ввод 2»")));
    QVERIFY(rig.windows->AddButton().isHidden());
    QCOMPARE(rig.windows->AlertLabel().text(), QStringLiteral("нет калибровки"));
    // The same address again asks nothing more of the register.
    rig.windows->ExchangeEnded(rig.Answer(3));
    // The wait is expected to run out, so this step takes its full 300 ms when it passes.
    QVERIFY(!looked.wait(300));
}

void RegisterWindowsTest::cylinderFillsTheSpanGasAndTypingOverDropsIt()
{
    WindowRig rig;
    Cylinder cylinder;
    cylinder.id = NewRegisterId();
    cylinder.gas = QStringLiteral("CH4");
    cylinder.concentration = 44.1;
    cylinder.number = QStringLiteral("0987");
    // Expired yesterday, which must bring both the alert text and the warning box.
    cylinder.expiry = QDate::currentDate().addDays(-1);
    rig.windows->ChooseCylinder(cylinder);
    QCOMPARE(rig.spanGas->text(), QStringLiteral("44,1"));
    QCOMPARE(rig.record->CurrentWorkplace().cylinder, cylinder);
    QVERIFY(rig.windows->AlertLabel().text().contains(QStringLiteral("баллон просрочен")));
    QMessageBox* warning = nullptr;
    // The box is looked for after ChooseCylinder has returned, so it was opened without blocking
    // and OnDialog is not needed.
    for (QMessageBox* box : rig.window.findChildren<QMessageBox*>())
        if (box->isVisible())
            warning = box;
    QVERIFY(warning);
    QVERIFY(warning->text().contains(QStringLiteral("истёк")));
    warning->accept();

    // setText signals a change just as typing does, and a value other than the cylinder's drops
    // the choice from the windows, the record and the status bar. Filling the field from the
    // cylinder did not drop it, as the checks above show.
    rig.spanGas->setText(QStringLiteral("42,8"));
    QVERIFY(!rig.windows->ChosenCylinder());
    QVERIFY(!rig.record->CurrentWorkplace().cylinder);
    QVERIFY(!rig.windows->StatusLabel().text().contains(QStringLiteral("ПГС")));
}

void RegisterWindowsTest::eventsWithoutSiteAreAssignedFromTheWindow()
{
    WindowRig rig;
    rig.Add(3, QStringLiteral("Котельная, ввод 2"));
    // An address without a site or line: the register cannot tell yet which detector was
    // corrected.
    EventPlace nowhere;
    nowhere.address = 3;
    rig.Write(MakeEvent(EventKind::SpanCorrection, kAuthor, QDateTime::currentDateTime(), nowhere,
                        {{"sent", 42.8}}));
    rig.Choose();
    // Armed before AssignUnassigned, which asks for confirmation in a modal box.
    OnDialog<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    QSignalSpy written(&rig.Service(), &RegisterService::Written);
    rig.windows->AssignUnassigned(&rig.window);
    QVERIFY(written.wait(10000));
    std::optional<int> left;
    std::optional<QDateTime> calibrated;
    QObject asker;
    rig.Service().Read<std::pair<int, QDateTime>>(
        &asker,
        [line = LineId(SiteId(kSite), kLine)](DetectorRegister* reg) {
            return std::pair(int(reg->Unassigned().size()),
                             reg->DetectorsAt(line, 3).front().calibrated);
        },
        [&](std::pair<int, QDateTime> found) {
            left = found.first;
            calibrated = found.second;
        });
    // The answer arrives through the event loop. Both values are set together, so once left is
    // there calibrated may be read too.
    QTRY_VERIFY(left.has_value());
    QCOMPARE(*left, 0);
    // The correction now counts for the detector at address 3, which had no calibration before.
    QVERIFY(calibrated->isValid());
}

void RegisterWindowsTest::aWriteWhileTheSiteIsShownChangesItsRowAlone()
{
    WindowRig rig;
    rig.Choose();
    for (int address = 1; address <= 5; ++address)
        rig.Add(address, QStringLiteral("Т-%1").arg(address));
    SiteDetectorsWindow& window = rig.windows->ShowSiteDetectors();
    QTRY_COMPARE(window.Model().rowCount(), 5);
    rig.Service().Flush(); // every read asked so far answered
    // Delivers answers still queued before the spies are created; a late first load would
    // otherwise be counted as a reload.
    QCoreApplication::processEvents();
    QSignalSpy loaded(&window, &SiteDetectorsWindow::Loaded);
    QSignalSpy changed(&window.Model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&window.Model(), &QAbstractItemModel::modelReset);
    rig.Write(MakeEvent(EventKind::ChecksumRead, kAuthor, QDateTime::currentDateTime(), rig.At(4),
                        {{"checksum", "5C81E037"}}));
    // Addresses 1 to 5 fill rows 0 to 4, so address 4 is row 3.
    QTRY_COMPARE(window.Model().index(3, DetectorTableModel::Checksum).data().toString(),
                 QStringLiteral("5C81E037"));
    QCOMPARE(loaded.size(), 0);
    QCOMPARE(reset.size(), 0);
    QVERIFY(changed.size() >= 1);
    rig.Add(6, QStringLiteral("Т-6"));
    QTRY_COMPARE(window.Model().rowCount(), 6);
    QCOMPARE(loaded.size(), 0);
    // None of the six was ever calibrated, and each counts as overdue, not as due soon.
    QCOMPARE(window.Counts().text(), QStringLiteral("датчиков 6, просрочено 6, скоро срок 0"));
}

void RegisterWindowsTest::cardRetractsAndDescribesAnew()
{
    WindowRig rig;
    rig.Choose();
    rig.Add(3, QStringLiteral("Котельная, ввод 2"));
    const RegisterEvent wrong =
        rig.Write(MakeEvent(EventKind::SpanCorrection, kAuthor, QDateTime::currentDateTime(),
                            rig.At(3), {{"sent", 48.2}}));
    std::optional<QString> id;
    QObject asker;
    rig.Service().Read<QString>(
        &asker,
        [line = LineId(SiteId(kSite), kLine)](DetectorRegister* reg) {
            return reg->DetectorsAt(line, 3).front().id;
        },
        [&](QString found) { id = found; });
    QTRY_VERIFY(id.has_value());
    DetectorCardWindow& card = rig.windows->ShowCard(*id);
    // Two events: the detector added and the correction. The newest stands first, so row 0 is the
    // wrong correction that Retract(0) takes back.
    QTRY_COMPARE(card.History().size(), 2u);
    QVERIFY(card.Detector()->calibrated.isValid());
    QCOMPARE(card.History().front().event.id, wrong.id);
    card.Retract(0, QStringLiteral("не тот газ"));
    // Retracting adds an event instead of removing one, so the history grows to three, and without
    // its one correction the detector has no calibration again.
    QTRY_VERIFY(card.History().size() == 3 && !card.Detector()->calibrated.isValid());
    // Found by id, since the new event may have shifted the rows. The list shows the entries in
    // the order of History(), so the same index serves for both.
    const auto retracted =
        std::find_if(card.History().begin(), card.History().end(),
                     [&](const HistoryEntry& e) { return e.event.id == wrong.id; });
    QVERIFY(!retracted->supersededBy.isEmpty());
    QVERIFY(card.HistoryList()
                .item(int(retracted - card.History().begin()), 1)
                ->text()
                .endsWith(QStringLiteral("[заменено]")));
    QVERIFY(card.DueLabel()->text().startsWith(QStringLiteral("нет калибровки")));

    card.Describe({{"tag", "Котельная, ввод 3"}, {"location", "щит 2"}});
    QTRY_COMPARE(card.Detector()->tag, QStringLiteral("Котельная, ввод 3"));
    QCOMPARE(card.windowTitle(), QStringLiteral("Карточка датчика «Котельная, ввод 3»"));
}

QTEST_MAIN(RegisterWindowsTest)
#include "tst_register_windows.moc"
