// The site round in the real window against olvenor-sim's bus: the overview's table follows each
// detector, flags a silent one at its next turn and an alarm above all; the check lists what
// differs from the site's profile and the write sets it; commissioning refuses a taken address
// and enters a new detector; the visit's report holds every detector and the summary.

#include "app/register/register_windows.h"
#include "app/round/commissioning_dialog.h"
#include "app/round/overview_model.h"
#include "app/round/overview_window.h"
#include "app/round/site_round.h"
#include "app/service_record/service_record.h"
#include "app/widgets/address_spin_edit.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/round/yielding_round.h"
#include "core/session/line_session.h"
#include "register/register_ids.h"
#include "register/site_profile.h"

#include "testing/port_dialog_driver.h"
#include "testing/simulator_process.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

constexpr int kWaitMs = 10000;
const QString kSite = QStringLiteral("Котельная №3");
const QString kLine = QStringLiteral("Линия 1");

// Clicks the button of the next message box of that name once it is shown.
void ClickWhenShown(const QString& name, QMessageBox::StandardButton button)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, name, button] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || box->objectName() != name || !box->isVisible())
                continue;
            timer->stop();
            timer->deleteLater();
            box->button(button)->click();
            return;
        }
    });
    timer->start();
}

// The window on a simulated bus, with the site, its line and detectors in the register.
struct Site {
    QTemporaryDir dir;
    SimulatorProcess sim{QStringLiteral(OLVENOR_SIM_PATH)};
    std::unique_ptr<MainWindow> window;
    QString control = dir.filePath(QStringLiteral("control"));
    QString data = dir.filePath(QStringLiteral("data"));
    std::map<int, QString> ids; // address: the register's id

    bool Start(QStringList arguments, const std::vector<int>& registered)
    {
        arguments << QStringLiteral("--control") << control;
        if (!sim.Start(arguments)) {
            qWarning("%s", qPrintable(sim.Failure()));
            return false;
        }
        PortMap map;
        map.SetDevice(QStringLiteral("COM1"), sim.Port(), nullptr);
        window = std::make_unique<MainWindow>(map, data);
        window->show();
        ChooseCom(*window);
        if (!QTest::qWaitFor([&] { return window->Session().Port().PortOpen(); }, kWaitMs))
            return false;
        WorkplaceChoice choice;
        choice.site = kSite;
        choice.line = kLine;
        choice.technician = QStringLiteral("Петров");
        window->Register().SetWorkplace(choice);
        for (int address : registered) {
            EventPlace place;
            place.site = choice.SiteId();
            place.line = choice.LineId();
            place.address = address;
            const RegisterEvent added =
                Write(MakeEvent(EventKind::DetectorAdded, window->Record().Author(),
                                QDateTime::currentDateTime(), place,
                                {{"tag", QStringLiteral("Т-%1").arg(address)},
                                 {"location", QStringLiteral("котёл %1").arg(address)}}));
            ids[address] = added.detector;
        }
        SiteProfile profile;
        profile.thresholds = ThresholdPair{7, 11};
        profile.checksum = QStringLiteral("5C81E037");
        EventPlace site;
        site.site = choice.SiteId();
        Write(MakeEvent(EventKind::SiteProfileSet, window->Record().Author(),
                        QDateTime::currentDateTime(), site, ProfileData(profile)));
        return true;
    }

    // Written and as the register stored it (its detector found).
    RegisterEvent Write(RegisterEvent event)
    {
        RegisterService& service = *window->Record().Register();
        RegisterEvent stored = event;
        QObject waiter;
        bool done = false;
        QObject::connect(&service, &RegisterService::Written, &waiter,
                         [&](const RegisterEvent& written) {
                             if (written.id == event.id) {
                                 stored = written;
                                 done = true;
                             }
                         });
        service.Write(event);
        if (!QTest::qWaitFor([&] { return done; }, kWaitMs))
            qWarning("not written: %s", qPrintable(event.kind));
        return stored;
    }

    // What the query reads from the register, once everything asked before is done.
    template <class Result>
    std::optional<Result> Read(std::function<Result(DetectorRegister*)> query)
    {
        RegisterService& service = *window->Record().Register();
        std::optional<Result> result;
        QObject context;
        service.Read<Result>(&context, std::move(query),
                             [&](Result found) { result = std::move(found); });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs))
            qWarning("the register did not answer");
        return result;
    }

    OverviewWindow& Overview() { return window->Round().ShowOverview(); }

    // "Установить связь": the main window's engine polls and serves its commands.
    void Connect() { window->findChild<QPushButton*>(QStringLiteral("ConnectButton"))->click(); }

    // The overview's cell of the detector at the address (from the model, in its own order).
    QVariant Cell(int address, int column, int role = Qt::DisplayRole)
    {
        OverviewWindow* overview = window->Round().Overview();
        const std::optional<std::size_t> row = overview->Overview().RowOf(address);
        if (!row)
            return {};
        return overview->Model().index(int(*row), column).data(role);
    }

    bool Tell(const QString& command) { return SimulatorProcess::Control(control, command); }

    QStringList Results()
    {
        QTableWidget& results = window->Round().Overview()->Results();
        QStringList lines;
        for (int row = 0; row < results.rowCount(); ++row)
            lines << results.item(row, 0)->text() + QLatin1Char(' ') + results.item(row, 2)->text();
        return lines;
    }

    QString Journal()
    {
        QString text;
        const QDir folder(QDir(data).filePath(QStringLiteral("journal")));
        for (const QString& name : folder.entryList({QStringLiteral("*.tsv")})) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }
};

// The text with every run of white space as one space: a table's cell wraps where its column
// ends.
QString Flat(QString text)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return text.replace(spaces, QStringLiteral(" "));
}

bool WaitForWork(OverviewWindow& overview)
{
    QSignalSpy finished(&overview, &OverviewWindow::WorkFinished);
    return finished.wait(kWaitMs * 3);
}

} // namespace

class SiteRoundEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void overviewFollowsEveryDetector();
    void checkListsDeviationsAndWriteSetsThem();
    void theMainWindowsCommandGoesFirst();
    void commissioningRefusesATakenAddress();
    void commissioningEntersANewDetector();
    void visitReportHoldsEveryDetector();
};

void SiteRoundEndToEnd::overviewFollowsEveryDetector()
{
    Site site;
    QVERIFY(site.Start({"--bus", "1,2,3", "--concentration", "1=1.5", "--concentration", "2=2.5",
                        "--concentration", "3=3.5"},
                       {1, 2, 3}));
    site.Connect();
    OverviewWindow& overview = site.Overview();
    QTRY_COMPARE_WITH_TIMEOUT(overview.Overview().Rows().size(), 3u, kWaitMs);
    for (int address : {1, 2, 3})
        QTRY_COMPARE_WITH_TIMEOUT(site.Cell(address, OverviewModel::Concentration).toString(),
                                  QStringLiteral("%1,5").arg(address), kWaitMs);
    QCOMPARE(site.Cell(2, OverviewModel::Tag).toString(), QStringLiteral("Т-2"));
    QCOMPARE(site.Cell(2, OverviewModel::Location).toString(), QStringLiteral("котёл 2"));
    QCOMPARE(site.Cell(2, OverviewModel::Status).toString(), QStringLiteral("НОРМА"));
    QVERIFY(site.Cell(2, OverviewModel::Concentration, OverviewModel::CurrentRole).toBool());

    // Each row follows its own detector.
    QVERIFY(site.Tell(QStringLiteral("1 concentration 4.25")));
    QTRY_COMPARE_WITH_TIMEOUT(site.Cell(1, OverviewModel::Concentration).toString(),
                              QStringLiteral("4,25"), kWaitMs);
    QCOMPARE(site.Cell(3, OverviewModel::Concentration).toString(), QStringLiteral("3,5"));

    // An alarm stands out above everything else: on top whatever the order, red, in the banner.
    overview.Table().sortByColumn(OverviewModel::Address, Qt::DescendingOrder);
    QVERIFY(site.Tell(QStringLiteral("2 concentration 44.5")));
    // (The status may come before the reading that reached it: the banner follows both.)
    QTRY_VERIFY_WITH_TIMEOUT(overview.Banner().isVisible() &&
                                 overview.Banner().text().contains(
                                     QStringLiteral("Т-2 (адрес 2): Превышен ПОРОГ 2, 44,5 %НКПР")),
                             kWaitMs);
    QCOMPARE(overview.Table().model()->index(0, 0).data(OverviewModel::AddressRole).toInt(), 2);
    QVERIFY(site.Cell(2, OverviewModel::Flags).toString().startsWith(QStringLiteral("тревога")));
    QCOMPARE(site.Cell(2, OverviewModel::Status, Qt::BackgroundRole).value<QBrush>().color(),
             QColor(255, 0, 0));
    QVERIFY(site.Cell(2, OverviewModel::Tag, Qt::BackgroundRole).value<QBrush>().color() !=
            QColor(Qt::white));
    QVERIFY(site.Tell(QStringLiteral("2 concentration 1")));
    QTRY_VERIFY_WITH_TIMEOUT(!overview.Banner().isVisible(), kWaitMs);
    QCOMPARE(overview.Table().model()->index(0, 0).data(OverviewModel::AddressRole).toInt(), 3);

    // Silent: flagged at its next turn, its last reading kept but greyed; unflagged when it
    // answers again.
    QVERIFY(site.Tell(QStringLiteral("3 fault silent on")));
    QTRY_VERIFY_WITH_TIMEOUT(
        site.Cell(3, OverviewModel::Flags).toString().contains(QStringLiteral("нет ответа")),
        kWaitMs);
    QVERIFY(!site.Cell(3, OverviewModel::Concentration, OverviewModel::CurrentRole).toBool());
    QCOMPARE(site.Cell(3, OverviewModel::Concentration).toString(), QStringLiteral("3,5"));
    QCOMPARE(site.Cell(3, OverviewModel::Concentration, Qt::ForegroundRole).value<QBrush>().color(),
             QColor(0x8a, 0x8a, 0x8a));
    QVERIFY(site.Cell(1, OverviewModel::Concentration, OverviewModel::CurrentRole).toBool());
    QVERIFY(site.Tell(QStringLiteral("3 fault silent off")));
    QTRY_VERIFY_WITH_TIMEOUT(
        !site.Cell(3, OverviewModel::Flags).toString().contains(QStringLiteral("нет ответа")),
        kWaitMs);
    QVERIFY(site.Cell(3, OverviewModel::Concentration, OverviewModel::CurrentRole).toBool());

    // Closed, the overview gives the line back and the main window polls again.
    LineSession& session = site.window->Session();
    QVERIFY(session.Leased());
    QSignalSpy shown(&session, &LineSession::ConcentrationShown);
    overview.close();
    QTRY_VERIFY_WITH_TIMEOUT(!session.Leased(), kWaitMs);
    QVERIFY(shown.wait(kWaitMs));
}

void SiteRoundEndToEnd::checkListsDeviationsAndWriteSetsThem()
{
    Site site;
    QVERIFY(site.Start({"--bus", "1,2,3", "--threshold1", "2=9", "--checksum", "3=0B AD 0B AD"},
                       {1, 2, 3}));
    OverviewWindow& overview = site.Overview();
    QTRY_COMPARE_WITH_TIMEOUT(overview.Overview().Rows().size(), 3u, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(overview.Round() && overview.Round()->Polling(), kWaitMs);

    overview.CheckAll();
    QVERIFY(WaitForWork(overview));
    QCOMPARE(site.Results(), (QStringList{"1 соответствует профилю", "2 ПОРОГ1 9 вместо 7",
                                          "3 контрольная сумма ПО 0BAD0BAD вместо 5C81E037"}));
    // The firmware that differs is flagged in the table from now on.
    QVERIFY(site.Cell(3, OverviewModel::Flags)
                .toString()
                .contains(QStringLiteral("ПО не "
                                         "утверждено")));
    // The round goes on after the check.
    QTRY_VERIFY_WITH_TIMEOUT(overview.Round()->Polling(), kWaitMs);

    // Written only once confirmed, then read back.
    overview.ChooseAddresses({2});
    ClickWhenShown(QStringLiteral("WriteConfirmation"), QMessageBox::No);
    overview.WriteThresholds();
    QTRY_VERIFY_WITH_TIMEOUT(overview.findChild<QLabel*>(QStringLiteral("WorkProgress"))->text() ==
                                 QStringLiteral("Пороги не записывались"),
                             kWaitMs);
    QVERIFY(!site.sim.ReceivedFrameStartingWith(QStringLiteral("02 10")));
    ClickWhenShown(QStringLiteral("WriteConfirmation"), QMessageBox::Yes);
    overview.WriteThresholds();
    QVERIFY(WaitForWork(overview));
    QCOMPARE(site.Results(), QStringList{"2 записано: ПОРОГ1 7, ПОРОГ2 11, прочитано обратно"});
    // Never through address 0; the journal keeps every write, the register its events.
    QVERIFY(!site.sim.ReceivedFrameStartingWith(QStringLiteral("00 ")));
    const QString journal = site.Journal();
    QVERIFY2(journal.contains(QStringLiteral("\t2\tАдрес 2: Установка ПОРОГ1 = 7 - ок")),
             qPrintable(journal));
    QVERIFY(journal.contains(QStringLiteral("\t2\tАдрес 2: Установка ПОРОГ2 = 11 - ок")));
    const std::optional<std::vector<HistoryEntry>> history = site.Read<std::vector<HistoryEntry>>(
        [id = site.ids[2]](DetectorRegister* reg) { return reg->History(id); });
    QVERIFY(history);
    int written = 0;
    for (const HistoryEntry& entry : *history)
        written += entry.event.Kind() == EventKind::ThresholdWritten ? 1 : 0;
    QCOMPARE(written, 2);

    overview.CheckAll();
    QVERIFY(WaitForWork(overview));
    QCOMPARE(site.Results().at(1), QStringLiteral("2 соответствует профилю"));
}

void SiteRoundEndToEnd::theMainWindowsCommandGoesFirst()
{
    Site site;
    QVERIFY(site.Start({"--bus", "1,2"}, {1, 2}));
    site.Connect();
    OverviewWindow& overview = site.Overview();
    QTRY_VERIFY_WITH_TIMEOUT(overview.Round() && overview.Round()->Polling(), kWaitMs);
    auto* field = site.window->findChild<AddressSpinEdit*>(QStringLiteral("AddressField"));
    QVERIFY(field);
    QCOMPARE(field->Value(), 1);

    // A command of the main window waits for the overview to give the line up; meanwhile a
    // detector shown from the overview would have it sent elsewhere: the address stays.
    site.window->findChild<QPushButton*>(QStringLiteral("ReadThresholdsButton"))->click();
    QVERIFY(site.window->Session().CommandsPending());
    overview.ChooseAddresses({2});
    overview.ShowChosenInMainWindow();
    QCOMPARE(field->Value(), 1);
    QTRY_VERIFY(site.window->findChild<QMessageBox*>(QStringLiteral("AddressKeptBox")));
    // The overview yields: the command goes to the detector it was meant for, then the round
    // takes the line again.
    QTRY_VERIFY_WITH_TIMEOUT(
        site.sim.ReceivedFrameStartingWith(QStringLiteral("01 03 00 02 00 04")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!site.window->Session().CommandsPending(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(overview.Round()->Polling(), kWaitMs);
    overview.ShowChosenInMainWindow();
    QCOMPARE(field->Value(), 2);
}

void SiteRoundEndToEnd::commissioningRefusesATakenAddress()
{
    Site site;
    QVERIFY(site.Start({"--bus", "1,2,9"}, {1, 2}));
    CommissioningDialog& dialog = site.window->Round().ShowCommissioning();
    QTRY_COMPARE_WITH_TIMEOUT(dialog.AddressField().value(), 3, kWaitMs);
    dialog.TagField().setText(QStringLiteral("Т-новый"));

    // Taken in the register: refused before anything is sent.
    dialog.AddressField().setValue(2);
    dialog.Begin();
    QVERIFY2(dialog.State().text().contains(QStringLiteral("Адрес 2 занят в реестре датчиком "
                                                           "«Т-2»")),
             qPrintable(dialog.State().text()));
    QVERIFY(!dialog.Running());

    // Taken on the line: a detector answers there, nothing is assigned.
    dialog.AddressField().setValue(9);
    dialog.Begin();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.Running(), kWaitMs);
    QVERIFY2(dialog.State().text().contains(QStringLiteral("адрес 9 занят")),
             qPrintable(dialog.State().text()));
    QVERIFY(!site.sim.ReceivedFrameStartingWith(QStringLiteral("00 ")));
}

void SiteRoundEndToEnd::commissioningEntersANewDetector()
{
    Site site;
    // The new detector alone on the line, at its factory address; the register's line holds 1
    // and 2 (elsewhere on the site's wiring).
    QVERIFY(site.Start({"--bus", "7", "--concentration", "0.5"}, {1, 2}));
    CommissioningDialog& dialog = site.window->Round().ShowCommissioning();
    QTRY_COMPARE_WITH_TIMEOUT(dialog.AddressField().value(), 3, kWaitMs);
    dialog.TagField().setText(QStringLiteral("Т-3"));
    dialog.LocationField().setText(QStringLiteral("насосная"));
    ClickWhenShown(QStringLiteral("AssignConfirmation"), QMessageBox::Yes);
    dialog.Begin();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.Running(), kWaitMs);
    QVERIFY2(dialog.State().text().startsWith("Готово"),
             qPrintable(dialog.State().text() + "\n" + site.sim.Log()));
    QVERIFY(site.sim.Log().contains(QStringLiteral("новый адрес 3")));
    const auto there = [&] {
        return site
            .Read<std::vector<DetectorState>>(
                [line = LineId(SiteId(kSite), kLine)](DetectorRegister* reg) {
                    return reg->DetectorsAt(line, 3);
                })
            .value_or(std::vector<DetectorState>{});
    };
    QTRY_VERIFY_WITH_TIMEOUT(!there().empty(), kWaitMs);
    QCOMPARE(there().front().tag, QStringLiteral("Т-3"));
    QCOMPARE(there().front().location, QStringLiteral("насосная"));
    QVERIFY(site.Journal().contains(QStringLiteral("Датчик «Т-3» внесён в реестр с адресом 3")));
}

void SiteRoundEndToEnd::visitReportHoldsEveryDetector()
{
    Site site;
    QVERIFY(site.Start({"--bus", "1,2,3,4", "--threshold1", "2=9", "--concentration", "3=60"},
                       {1, 2, 3, 4}));
    SiteRound& round = site.window->Round();
    QVERIFY(round.StartVisit(
        {QStringLiteral("ООО «Теплосеть»"), QStringLiteral("Петров"), QDate::currentDate()}));
    OverviewWindow& overview = site.Overview();
    QTRY_VERIFY_WITH_TIMEOUT(
        site.Cell(4, OverviewModel::Concentration, OverviewModel::CurrentRole).toBool(), kWaitMs);
    QVERIFY(site.Tell(QStringLiteral("4 fault silent on")));
    QTRY_VERIFY_WITH_TIMEOUT(
        site.Cell(4, OverviewModel::Flags).toString().contains(QStringLiteral("нет ответа")),
        kWaitMs);
    overview.CheckAll();
    QVERIFY(WaitForWork(overview));

    QSignalSpy kept(&round, &SiteRound::ReportKept);
    round.EndVisit();
    QVERIFY(kept.wait(kWaitMs));
    const QString pdf = kept.at(0).at(1).toString();
    QVERIFY(QFile::exists(pdf));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(kWaitMs));
    const QString report = QString::fromUtf8(text.readAllStandardOutput());
    for (const QString& expected :
         {QStringLiteral("Отчёт о сервисном визите"), QStringLiteral("ООО «Теплосеть»"),
          QStringLiteral("Т-1"), QStringLiteral("Т-2"), QStringLiteral("Т-3"),
          QStringLiteral("Т-4"), QStringLiteral("ПОРОГ1 9 вместо 7"),
          QStringLiteral("Превышен ПОРОГ 2"), QStringLiteral("нет ответа")})
        QVERIFY2(Flat(report).contains(expected), qPrintable(expected + "\n" + report));
    // The summary: four seen; 1 and 3 pass (an alarm is no fault of the detector), 2 deviates,
    // 4 does not answer; none calibrated on record, so all four are overdue.
    const QString flat = Flat(report);
    for (const QString& line :
         {QStringLiteral("Датчиков осмотрено 4"), QStringLiteral("Без замечаний 2"),
          QStringLiteral("С замечаниями 1"), QStringLiteral("Не отвечают 1"),
          QStringLiteral("Калибровка просрочена 4")})
        QVERIFY2(flat.contains(line), qPrintable(line + "\n" + flat));

    // Kept in the register and listed there, the CSV beside it.
    const VisitReportFiles files = kept.at(0).at(0).value<VisitReportFiles>();
    const QString csv = QString::fromUtf8(files.csv);
    QVERIFY(csv.contains(QStringLiteral("\r\n2;Т-2;котёл 2;")));
    QVERIFY(csv.contains(QStringLiteral("Не отвечают;1")));
    site.window->Record().Register()->Flush();
    const std::optional<std::vector<VisitEntry>> visits = site.Read<std::vector<VisitEntry>>(
        [](DetectorRegister* reg) { return ReadVisits(*reg, SiteId(kSite)); });
    QVERIFY(visits);
    QCOMPARE(visits->size(), 1u);
    QVERIFY(!visits->front().Open());
    QCOMPARE(visits->front().reportName, files.name);
    QCOMPARE(visits->front().seen.size(), 4u);
}

QTEST_MAIN(SiteRoundEndToEnd)
#include "tst_site_round_end_to_end.moc"
