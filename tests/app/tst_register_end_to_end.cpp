// The detector register as a technician uses it, the real window against olvenor-sim: the site
// and line named, the line scanned, three detectors added with their tags, one corrected,
// thresholds written to another; the register's windows show each with its history; another
// machine's folder imported brings its events once; olvenor-cli due finds the overdue.

#include "app/dialogs/bus_scan_dialog.h"
#include "app/register/cylinders_window.h"
#include "app/register/detector_card_window.h"
#include "app/register/detector_dialog.h"
#include "app/register/register_windows.h"
#include "app/register/site_detectors_window.h"
#include "app/register/workplace_dialog.h"
#include "app/service_record/service_record.h"
#include "app/widgets/address_spin_edit.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"
#include "register/detector_register.h"
#include "register/register_ids.h"

#include "testing/port_dialog_driver.h"
#include "testing/simulator_process.h"
#include "window_controls.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

// Limits each single wait, unlike a limit on a whole test.
constexpr int kWaitMs = 20000;
// Both the window and the other technician's folder use these names. The register's ids for a site
// and a line are worked out from them, so the spelling must be the same for the two histories to
// meet.
const QString kSite = QStringLiteral("Котельная №3");
const QString kLine = QStringLiteral("Линия 1");

// Acts on the next modal dialog of that type once it is shown.
template <class Dialog> void OnDialog(std::function<void(Dialog&)> act)
{
    // On the heap because it outlives this call. Arm it before opening the dialog: a modal dialog
    // holds its caller in an event loop of its own, and the timer fires inside that loop.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // A modal widget of another type, or none, leaves the timer running until the right one is
        // active.
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            // Stopped before acting, so it cannot fire again if the action runs events. The
            // deletion is put off because this function is still running on the timer's signal.
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        }
    });
    timer->start();
}

// Closes the message boxes that tell of something (an import's counts), and keeps their texts.
QStringList CloseBoxes(QWidget& window)
{
    QStringList texts;
    // Looks at boxes belonging to this window, and skips hidden ones, since a box already accepted
    // may still be among its children. An empty list means that none was open, which lets callers
    // repeat this until one appears.
    for (QMessageBox* box : window.findChildren<QMessageBox*>())
        if (box->isVisible()) {
            texts << box->text();
            box->accept();
        }
    return texts;
}

} // namespace

// The slots are chapters of one story and have to run in order: the site named first is the one
// detectors are added to, the detectors added are then corrected and written to, and the later
// slots check the history that leaves behind, in the window, in the folder and through the command
// line. They share one simulator, one main window and one data folder, so a slot run alone would
// not find what it expects.
class RegisterEndToEndTest : public QObject {
    Q_OBJECT

private:
    // The register's folder, shared by the window, the separate reader and the command-line
    // program. Declared first, so it is removed after the window and the simulator are gone.
    QTemporaryDir data_;
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<MainWindow> window_;

    template <class T = QWidget> T* Control(const QString& name) const
    {
        return FindControl<T>(*window_, name);
    }
    RegisterWindows& Register() { return window_->Register(); }
    // Counts equal lines over the whole log, not just new ones. To wait for further lines, take
    // the count beforehand and add to it, as the span correction does.
    bool WaitForLogLine(const QString& line, int count = 1)
    {
        return QTest::qWaitFor([&] { return OperatorLogLines(*window_).count(line) >= count; },
                               kWaitMs);
    }
    // Sets the address as the operator would in the main window; requests go to that detector from
    // then on.
    void PollAddress(int address)
    {
        Control<AddressSpinEdit>(QStringLiteral("AddressField"))->SetValue(address);
    }
    // The record's own view, read apart from the window (a second program on the folder).
    std::unique_ptr<DetectorRegister> Reader()
    {
        DetectorRegister::Options options;
        options.access = RegisterDatabase::Access::Read;
        return DetectorRegister::Open(data_.path(), options).reg;
    }

private slots:
    void initTestCase()
    {
        // The tests type and expect decimal commas, as in "42,8", so the locale must not depend on
        // the machine.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
        // Three detectors share the line, and the concentration of 8 comes back later as the
        // reading before the span correction.
        QVERIFY2(
            sim_->Start({"--bus", "3,17,64", "--concentration", "8", "--span-range", "0,1..10"}),
            qPrintable(sim_->Failure()));
        PortMap map;
        QString error;
        // The simulator's port is known once it has started, so the mapping comes after Start.
        QVERIFY(map.SetDevice(QStringLiteral("COM1"), sim_->Port(), &error));
        window_ = std::make_unique<MainWindow>(map, data_.path());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        ChooseCom(*window_);
        QVERIFY(window_->Session().Port().PortOpen());
    }

    void cleanupTestCase()
    {
        // The window is destroyed while the line it holds still has the simulator behind it.
        window_.reset();
        sim_.reset();
    }

    void namesTheSiteAndLine()
    {
        QLabel& status = Register().StatusLabel();
        QCOMPARE(status.text(), QStringLiteral("без объекта"));
        // Armed before the action is triggered, because the trigger returns once the dialog has
        // been closed.
        OnDialog<WorkplaceDialog>([](WorkplaceDialog& dialog) {
            dialog.SiteField().setEditText(kSite);
            dialog.LineField().setEditText(kLine);
            dialog.TechnicianField().setText(QStringLiteral("Иванов"));
            dialog.accept();
        });
        Control<QAction>(QStringLiteral("WorkplaceAction"))->trigger();
        QCOMPARE(Register().Workplace().site, kSite);
        QVERIFY(status.text().startsWith(QStringLiteral("Котельная №3 / Линия 1")));
        // The name typed here goes into the author of later events; the span correction is checked
        // for it further on.
        QCOMPARE(window_->Record().Author().technician, QStringLiteral("Иванов"));
    }

    void scansAndAddsThreeDetectorsWithTags()
    {
        Control<QAction>(QStringLiteral("BusScanAction"))->trigger();
        auto* scan = window_->findChild<BusScanDialog*>();
        QVERIFY(scan);
        // High enough to take in address 64, the last on the simulated line.
        FindControl<QSpinBox>(*scan, QStringLiteral("LastAddress"))->setValue(70);
        auto* start = FindControl<QPushButton>(*scan, QStringLiteral("StartButton"));
        QTest::mouseClick(start, Qt::LeftButton);
        auto* found = FindControl<QTableWidget>(*scan, QStringLiteral("Findings"));
        // Three rows may be there while the scan is still going through the remaining addresses;
        // the Start button being enabled again shows that it is over.
        QVERIFY(
            QTest::qWaitFor([&] { return found->rowCount() == 3 && start->isEnabled(); }, kWaitMs));
        // Matched to the rows by position, which follow the addresses 3, 17 and 64.
        const QStringList tags = {QStringLiteral("Котельная, ввод 2"), QStringLiteral("Насосная"),
                                  QStringLiteral("Склад ГСМ")};
        for (int row = 0; row < 3; ++row) {
            found->selectRow(row);
            const QString tag = tags.at(row);
            // The tag is captured by value, and the handler is set before the click that opens the
            // dialog, once for each row.
            OnDialog<DetectorDialog>([tag](DetectorDialog& dialog) {
                dialog.TagField().setText(tag);
                dialog.LocationField().setText(QStringLiteral("щит ") + tag.left(3));
                dialog.accept();
            });
            QTest::mouseClick(scan->findChild<QPushButton*>(QStringLiteral("AddToRegisterButton")),
                              Qt::LeftButton);
        }
        found->selectRow(0);
        // Choosing also closes the scan, which is waited for next.
        scan->Choose(); // address 3 into the address field
        QTRY_VERIFY(!scan->isVisible());

        const std::unique_ptr<DetectorRegister> reg = Reader();
        // The window's writes may reach the folder a little after the clicks, so the reader asks
        // again until all three are there.
        QVERIFY(
            QTest::qWaitFor([&] { return reg->Detectors(SiteId(kSite)).size() == 3; }, kWaitMs));
        const std::vector<DetectorState> detectors = reg->Detectors(SiteId(kSite));
        QCOMPARE(detectors.at(0).address, 3);
        QCOMPARE(detectors.at(0).tag, tags.at(0));
        QCOMPARE(detectors.at(1).address, 17);
        QCOMPARE(detectors.at(2).address, 64);
        QCOMPARE(detectors.at(2).tag, tags.at(2));
    }

    void theStatusBarSaysWhichDetectorAnswers()
    {
        QTest::mouseClick(Control(QStringLiteral("ConnectButton")), Qt::LeftButton);
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос данных - ок")));
        // The register's tag appears once the detector polled is matched to its entry by site,
        // line and address.
        QTRY_VERIFY_WITH_TIMEOUT(
            Register().StatusLabel().text().contains(QStringLiteral("адрес 3 «Котельная, ввод 2»")),
            kWaitMs);
        // Never calibrated: it stands out.
        QCOMPARE(Register().AlertLabel().text(), QStringLiteral("нет калибровки"));
        QVERIFY(Register().AlertLabel().isVisible());
        // Address 3 is in the register already, so there is nothing to offer to add.
        QVERIFY(!Register().AddButton().isVisible());
    }

    void correctsOneAndWritesThresholdsToAnother()
    {
        // Taken before the correction, so that the wait below asks for new answers: with 5 in the
        // log already, it waits for 7.
        const int polls =
            int(OperatorLogLines(*window_).count(QStringLiteral("Запрос данных - ок")));
        Control<QLineEdit>(QStringLiteral("SpanGasField"))->setText(QStringLiteral("42,8"));
        QTest::mouseClick(Control(QStringLiteral("SpanCorrectionButton")), Qt::LeftButton);
        GoPastUnsettledQuestion(*window_); // a few readings only
        QVERIFY(WaitForLogLine(QStringLiteral("Корректировка - ок")));
        // Polling has to go on after the correction, because the reading that follows it is
        // recorded as an event of its own, and the history is checked for it later.
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос данных - ок"), polls + 2));

        PollAddress(17);
        // The threshold is written once the status bar names detector 17, so that it goes to that
        // one and not to the detector just corrected.
        QTRY_VERIFY_WITH_TIMEOUT(
            Register().StatusLabel().text().contains(QStringLiteral("адрес 17 «Насосная»")),
            kWaitMs);
        Control<QLineEdit>(QStringLiteral("Threshold1Field"))->setText(QStringLiteral("12,5"));
        QTest::mouseClick(Control(QStringLiteral("Threshold1Button")), Qt::LeftButton);
        QVERIFY(WaitForLogLine(QStringLiteral("Установка ПОРОГ1 - ок")));
    }

    void theRegisterShowsEachWithItsHistory()
    {
        Control<QAction>(QStringLiteral("SiteDetectorsAction"))->trigger();
        auto* site = window_->findChild<SiteDetectorsWindow*>();
        QVERIFY(site && site->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(site->Model().rowCount(), 3, kWaitMs);
        // The span correction shows as the last calibration of 3, with its reading after.
        QTRY_VERIFY_WITH_TIMEOUT(
            site->Model().Rows().at(0).detector.lastCalibrationAfter.has_value(), kWaitMs);
        const auto cell = [&](int row, int column) {
            return site->Model().index(row, column).data().toString();
        };
        QCOMPARE(cell(0, DetectorTableModel::Tag), QStringLiteral("Котельная, ввод 2"));
        // Both numbers are 42,8: the gas typed in, and the reading after the correction. The
        // reading before it was 8, which is checked in the event below.
        QCOMPARE(cell(0, DetectorTableModel::Result),
                 QStringLiteral("чувствительность 42,8 → 42,8"));
        QVERIFY(cell(0, DetectorTableModel::Due).endsWith(QStringLiteral("(в срок)")));
        QCOMPARE(cell(1, DetectorTableModel::Due), QStringLiteral("нет калибровки"));
        // Detectors 17 and 64 have never been calibrated and count as overdue, which makes 2;
        // detector 3 was corrected just now and is in time.
        QCOMPARE(site->Counts().text(), QStringLiteral("датчиков 3, просрочено 2, скоро срок 0"));

        const QString three = site->Model().Rows().at(0).detector.id;
        DetectorCardWindow& card = Register().ShowCard(three);
        // The card loads its history after it is shown; three is the number of kinds looked for
        // below.
        QTRY_VERIFY_WITH_TIMEOUT(card.History().size() >= 3, kWaitMs);
        QStringList kinds;
        for (const HistoryEntry& entry : card.History())
            kinds << entry.event.kind;
        // Other kinds may be present too; what matters is that none of these is missing.
        for (const char* kind : {"detector_added", "span_correction", "correction_reading"})
            QVERIFY2(kinds.contains(kind), qPrintable(kinds.join(' ')));
        // The result is used without comparing it with end(), because the loop above has already
        // left the test if there is no such event. The event is copied, so it stays as it is if
        // the card reloads.
        const RegisterEvent span =
            std::find_if(card.History().begin(), card.History().end(), [](const HistoryEntry& e) {
                return e.event.kind == QLatin1String("span_correction");
            })->event;
        QCOMPARE(span.author.technician, QStringLiteral("Иванов"));
        // The 8 is what the simulator was told to show at the start.
        QCOMPARE(span.data.value("before").toDouble(), 8.0);

        DetectorCardWindow& seventeen = Register().ShowCard(site->Model().Rows().at(1).detector.id);
        // Detector() may still be empty while the card loads. Comparing with == is exact here, as
        // 12.5 has an exact binary form.
        QTRY_VERIFY_WITH_TIMEOUT(seventeen.Detector() && seventeen.Detector()->threshold1 == 12.5,
                                 kWaitMs);
        QVERIFY(std::any_of(
            seventeen.History().begin(), seventeen.History().end(),
            [](const HistoryEntry& entry) { return entry.event.kind == "threshold_written"; }));
        QVERIFY(seventeen.DueLabel() &&
                seventeen.DueLabel()->text().startsWith(QStringLiteral("нет калибровки")));
    }

    void anotherFolderImportedBringsItsEventsOnce()
    {
        // Another technician's laptop: the same site and line, detector 64 tagged otherwise
        // and later, and a note on it.
        QTemporaryDir other;
        {
            // The inner block closes this register before the import opens the same folder.
            std::unique_ptr<DetectorRegister> reg = DetectorRegister::Open(other.path()).reg;
            const EventAuthor author{QStringLiteral("Петров"), QStringLiteral("ноутбук-2"),
                                     QStringLiteral("olvenor 1.0")};
            // A minute ahead of the events made by the window, so on merging this tag is the newer
            // one and replaces "Склад ГСМ".
            const QDateTime later = QDateTime::currentDateTime().addSecs(60);
            const QString site = reg->NameSite(kSite, author, later).id;
            const QString line = reg->NameLine(site, kLine, author, later).id;
            // Names no detector id: site, line and address alone have to lead to detector 64 in
            // the other register.
            EventPlace place;
            place.site = site;
            place.line = line;
            place.address = 64;
            // An empty fault means that the event was written.
            QVERIFY(!reg->Write(MakeEvent(EventKind::DetectorAdded, author, later, place,
                                          {{"tag", "Склад ГСМ, ввод 1"}}))
                         .fault);
            // One second later, so that the note follows the entry it belongs to.
            QVERIFY(!reg->Write(MakeEvent(EventKind::Note, author, later.addSecs(1), place,
                                          {{"text", "заменён сенсор"}}))
                         .fault);
        }
        auto* site = window_->findChild<SiteDetectorsWindow*>();
        Register().ImportFolder(site, other.path());
        QStringList said;
        // The import goes on after the call returns and tells its counts in a message box, so the
        // box is waited for and closed here.
        QVERIFY(QTest::qWaitFor([&] { return !(said = CloseBoxes(*site)).isEmpty(); }, kWaitMs));
        // Four records: the site's name, the line's name, the detector added and the note. One
        // detector is merged, because address 64 on that line exists on both sides.
        QVERIFY2(said.front().contains(QStringLiteral("добавлено записей 4")) &&
                     said.front().contains(QStringLiteral("объединено датчиков 1")),
                 qPrintable(said.join('\n')));
        // Still three rows: the imported detector joined the existing one and changed its tag
        // instead of making a fourth.
        QTRY_VERIFY_WITH_TIMEOUT(site->Model().rowCount() == 3 &&
                                     site->Model().index(2, DetectorTableModel::Tag).data() ==
                                         QStringLiteral("Склад ГСМ, ввод 1"),
                                 kWaitMs);

        // The same folder again: all four records are recognised as known, and none is added.
        Register().ImportFolder(site, other.path());
        QVERIFY(QTest::qWaitFor([&] { return !(said = CloseBoxes(*site)).isEmpty(); }, kWaitMs));
        QVERIFY2(said.front().contains(QStringLiteral("добавлено записей 0, уже были 4")),
                 qPrintable(said.join('\n')));
        const std::unique_ptr<DetectorRegister> reg = Reader();
        // Finds the detector by place, with ids worked out from the names alone, as the other
        // folder's were.
        const std::vector<HistoryEntry> history =
            reg->History(reg->DetectorsAt(LineId(SiteId(kSite), kLine), 64).front().id);
        // Exactly one note after two imports, counted in the stored history and not in what the
        // message said.
        QCOMPARE(
            std::count_if(history.begin(), history.end(),
                          [](const HistoryEntry& entry) { return entry.event.kind == "note"; }),
            1);
    }

    void dueListsTheOverdueAndExitsWithOne()
    {
        QProcess cli;
        // A separate process on the same folder, while the window still has it open.
        cli.start(QStringLiteral(OLVENOR_CLI_PATH), {"--data-dir", data_.path(), "due"});
        QVERIFY(cli.waitForFinished(kWaitMs));
        // The exit code 1 tells a script that something is overdue; it does not mean that the
        // command failed.
        QCOMPARE(cli.exitCode(), 1);
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        // Detector 64 appears under its imported tag, and 3 is absent because its correction
        // counts as a calibration. The space after the 3 keeps the check from matching a longer
        // address such as 30.
        QVERIFY2(out.contains(QStringLiteral("адрес 17 «Насосная»")) &&
                     out.contains(QStringLiteral("адрес 64 «Склад ГСМ, ввод 1»")) &&
                     !out.contains(QStringLiteral("адрес 3 ")),
                 qPrintable(out));
    }
};

// The windows need a QApplication, and the slots run in the order declared, which the story
// depends on.
QTEST_MAIN(RegisterEndToEndTest)
#include "tst_register_end_to_end.moc"
