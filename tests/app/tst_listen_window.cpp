// The real window listening to a line another master drives: mbpoll polls three detectors of
// olvenor-sim while the window hears the line on the simulator's tap (a receiver wired in
// parallel). What the window lists, keeps and journals must be what crossed the line, and the
// tap must get nothing from it, whatever the operator presses meanwhile.

#include "app/dialogs/bus_scan_dialog.h"
#include "app/listen/heard_model.h"
#include "app/listen/listen_window.h"
#include "app/procedure/procedure_window.h"
#include "app/round/overview_window.h"
#include "app/round/site_round.h"
#include "app/service_record/service_record.h"
#include "app/trend/detector_readings.h"
#include "app/trend/reading_record.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"
#include "protocol/bcd_value.h"
#include "record/traffic_frame.h"
#include "tests/record/record_files.h"

#include "testing/descriptor_modes.h"
#include "testing/port_dialog_driver.h"
#include "testing/simulator_process.h"
#include "window_controls.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

constexpr int kWaitMs = 15000;
const QString kTapReceived = QStringLiteral("отвод: от слушателя получено байт: ");

// What the simulator's tap says it received from a listener, over its whole log.
qint64 TapReceived(const QString& log)
{
    qint64 total = 0;
    const QRegularExpression received(QRegularExpression::escape(kTapReceived) +
                                      QStringLiteral("(\\d+)"));
    for (auto it = received.globalMatch(log); it.hasNext();)
        total += it.next().captured(1).toLongLong();
    return total;
}

// mbpoll's reading of the data registers, per polled address in turn: the four bytes, or none
// when the address did not answer.
QList<std::pair<int, QByteArray>> MbpollReadings(const QString& out)
{
    QList<std::pair<int, QByteArray>> readings;
    const QRegularExpression slave(QStringLiteral("^-- Polling slave (\\d+)"));
    const QRegularExpression value(QStringLiteral("^\\[\\d+\\]:\\s+0x([0-9A-Fa-f]{4})"));
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = slave.match(line); m.hasMatch())
            readings.append({m.captured(1).toInt(), QByteArray()});
        else if (const QRegularExpressionMatch v = value.match(line);
                 v.hasMatch() && !readings.isEmpty())
            readings.back().second += QByteArray::fromHex(v.captured(1).toLatin1());
    }
    return readings;
}

double Concentration(const QByteArray& registers)
{
    BcdValue value;
    for (int i = 0; i < 4; ++i)
        value.bytes[std::size_t(i)] = std::uint8_t(registers.at(i));
    return BcdToFloat(value);
}

// A detector's record as listening left it: each reading, "gap" for a lost one.
QStringList Points(ReadingRecord& record)
{
    QStringList points;
    const ReadingStore& store = record.Store();
    for (std::size_t i = 0; i < store.Size(); ++i)
        points << (store.At(i).IsGap() ? QStringLiteral("gap")
                                       : QString::number(store.ValueAt(i), 'g', 10));
    return points;
}

} // namespace

class ListenWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> data_;
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<MainWindow> window_;
    QString tap_;
    QString control_;

    template <class T = QWidget> T* Control(const QString& name) const
    {
        return FindControl<T>(*window_, name);
    }

    // A command to the simulator through its control channel, once it has taken it.
    bool Tell(const QString& line)
    {
        const QString logged = QStringLiteral(" << ") + line;
        const qsizetype before = sim_->Log().count(logged);
        return SimulatorProcess::Control(control_, line) &&
               sim_->WaitForLog(logged, int(before) + 1);
    }

    // One round of mbpoll over the three detectors, the window's event loop running meanwhile
    // (and whatever `meanwhile` does in it).
    QList<std::pair<int, QByteArray>> PollRound(const std::function<void()>& meanwhile = {})
    {
        QProcess mbpoll;
        mbpoll.start(QStringLiteral("mbpoll"),
                     {"-m", "rtu", "-b", "9600", "-P", "none", "-a", "3,17,64", "-0", "-r", "0",
                      "-c", "2", "-t", "4:hex", "-o", "0.3", "-1", sim_->Port()});
        if (meanwhile)
            meanwhile();
        if (!QTest::qWaitFor([&] { return mbpoll.state() == QProcess::NotRunning; }, 20000))
            qFatal("mbpoll did not end");
        return MbpollReadings(QString::fromUtf8(mbpoll.readAllStandardOutput()));
    }

    // Every command of the main window, pressed as an operator would while listening.
    void PressEveryCommand()
    {
        for (const char* name : {"ConnectButton", "ZeroCorrectionButton", "SpanCorrectionButton",
                                 "ChecksumButton", "Threshold1Button", "Threshold2Button",
                                 "AssignAddressButton", "ReadThresholdsButton"}) {
            auto* button = Control<QPushButton>(QString::fromLatin1(name));
            QVERIFY2(button->isEnabled(), name);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        auto* polling = Control<QCheckBox>(QStringLiteral("PollingBox"));
        QTest::mouseClick(polling, Qt::LeftButton);
        QTest::mouseClick(polling, Qt::LeftButton);
        Control<QAction>(QStringLiteral("ReadVersionAction"))->trigger();
        // Com would change the line under the listener: it does not even open (were it to,
        // it would be closed and seen).
        bool dialogOpened = false;
        QTimer::singleShot(100, this, [&dialogOpened] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                dialogOpened = true;
                modal->close();
            }
        });
        Control<QAction>(QStringLiteral("PortSettingsAction"))->trigger();
        QTest::qWait(150);
        QVERIFY(!dialogOpened);
        // The scan cannot start: it says why.
        Control<QAction>(QStringLiteral("BusScanAction"))->trigger();
        auto* scan = window_->findChild<BusScanDialog*>();
        QVERIFY(scan);
        scan->StartScan();
        auto* state = scan->findChild<QLabel*>(QStringLiteral("ScanState"));
        QVERIFY(state);
        QTRY_VERIFY_WITH_TIMEOUT(state->text().contains(LineLease::ListeningRefusal()), kWaitMs);
        scan->close();
        // Nor a procedure, nor the overview's check of every detector.
        Control<QAction>(QStringLiteral("CalibrationProcedureAction"))->trigger();
        ProcedureWindow* procedure = window_->Procedure();
        QVERIFY(procedure);
        FindControl<QLineEdit>(*procedure, QStringLiteral("GasField"))->setText("42,8");
        for (QPushButton* button : procedure->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Начать"))
                button->click();
        auto* instruction = FindControl<QLabel>(*procedure, QStringLiteral("Instruction"));
        QTRY_VERIFY_WITH_TIMEOUT(instruction->text().contains(LineLease::ListeningRefusal()),
                                 kWaitMs);
        procedure->close();
        OverviewWindow* overview = window_->Round().Overview();
        QVERIFY(overview);
        overview->CheckAll();
        auto* progress = FindControl<QLabel>(*overview, QStringLiteral("WorkProgress"));
        QTRY_VERIFY_WITH_TIMEOUT(progress->text().contains(LineLease::ListeningRefusal()), kWaitMs);
    }

    // What the overview shows of a detector: "8.4 ок", "— нет ответа".
    QString OverviewOf(int address) const
    {
        const LineOverview& overview = window_->Round().Overview()->Overview();
        const std::optional<std::size_t> row = overview.RowOf(address);
        if (!row)
            return QStringLiteral("нет строки");
        const OverviewRow& shown = overview.Rows().at(*row);
        return (shown.concentration ? QString::number(*shown.concentration) : QStringLiteral("—")) +
               (shown.failedLastTurn ? QStringLiteral(" нет ответа") : QStringLiteral(" ок"));
    }

private slots:
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        data_ = std::make_unique<QTemporaryDir>();
        tap_ = data_->filePath(QStringLiteral("tap"));
        control_ = data_->filePath(QStringLiteral("control"));
        sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
        QVERIFY2(sim_->Start({"--bus", "3,17,64", "--concentration", "3=8.4", "--concentration",
                              "17=12.5", "--concentration", "64=0.7", "--pace", "--tap", tap_,
                              "--control", control_}),
                 qPrintable(sim_->Failure()));
        PortMap map;
        QString error;
        QVERIFY(map.SetDevice(QStringLiteral("COM1"), tap_, &error));
        window_ = std::make_unique<MainWindow>(map, data_->filePath(QStringLiteral("record")));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // "Com" with OK: the port is open on the tap, for reading and writing, as the tool
        // opens it to poll; nothing is sent until "Установить связь".
        ChooseCom(*window_);
        QVERIFY(window_->Session().Port().PortOpen());
        QCOMPARE(HeldMode(0, tap_), O_RDWR);
    }

    void cleanup()
    {
        window_.reset();
        sim_.reset();
        data_.reset();
    }

    // Three rounds of mbpoll, detector 17 silent in the second, the operator pressing every
    // command meanwhile: the window lists each exchange once and in order, keeps the readings
    // the master got in each detector's record, journals 17 going silent and answering again,
    // reports no exchange of its own (so nothing reaches the register or the calibrations),
    // and sends the tap nothing, then or once listening is over.
    void hearsAMasterPollingThreeDetectors()
    {
        LineSession& session = window_->Session();
        QSignalSpy reports(&session, &LineSession::ExchangeEnded);
        RegisterService* register_ = window_->Record().Register();
        QVERIFY(register_);
        QSignalSpy written(register_, &RegisterService::Written);

        Control<QAction>(QStringLiteral("ListenAction"))->trigger();
        ListenWindow* listen = window_->Listen();
        QVERIFY(listen);
        QVERIFY(QTest::qWaitForWindowExposed(listen));
        QTest::mouseClick(FindControl<QPushButton>(*listen, QStringLiteral("startButton")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(listen->Listening().Listening(), kWaitMs);
        QCOMPARE(HeldMode(0, tap_), O_RDONLY);
        QVERIFY(FindControl<QLabel>(*listen, QStringLiteral("listenState"))
                    ->text()
                    .contains(QStringLiteral("Порт открыт только на приём, в линию ничего не "
                                             "передаётся")));
        QCOMPARE(Control<QLabel>(QStringLiteral("ListeningLabel"))->text(),
                 QStringLiteral("Идёт прослушивание линии: в линию ничего не передаётся"));

        // The line overview of the three detectors (as a scan would have found them), fed by
        // what they answer the master; its own round waits for listening to end.
        for (const int address : {3, 17, 64})
            window_->Round().AddScanned(address);
        Control<QAction>(QStringLiteral("OverviewAction"))->trigger();
        QVERIFY(window_->Round().Overview());
        QVERIFY(FindControl<QLabel>(*window_->Round().Overview(), QStringLiteral("OverviewState"))
                    ->text()
                    .startsWith(QStringLiteral("Идёт прослушивание линии")));

        QList<std::pair<int, QByteArray>> polled = PollRound();
        QCOMPARE(OverviewOf(3), QStringLiteral("8.4 ок"));
        QVERIFY(Tell(QStringLiteral("17 fault silent on")));
        polled += PollRound([this] { PressEveryCommand(); });
        QTRY_COMPARE_WITH_TIMEOUT(OverviewOf(17), QStringLiteral("12.5 нет ответа"), kWaitMs);
        QVERIFY(Tell(QStringLiteral("17 fault silent off")));
        polled += PollRound();
        QTRY_COMPARE_WITH_TIMEOUT(OverviewOf(17), QStringLiteral("12.5 ок"), kWaitMs);
        QCOMPARE(OverviewOf(64), QStringLiteral("0.7 ок"));
        QCOMPARE(polled.size(), 9);
        QVERIFY(polled.at(4).second.isEmpty()); // 17, silent
        QTRY_COMPARE_WITH_TIMEOUT(listen->Listening().Exchanges(), 9LL, kWaitMs);
        // Closed, the overview's round is over: it would poll once listening ends.
        window_->Round().Overview()->close();
        QTest::mouseClick(FindControl<QPushButton>(*listen, QStringLiteral("stopButton")),
                          Qt::LeftButton);
        QVERIFY(!session.Listening());
        QCOMPARE(HeldMode(0, tap_), O_RDWR); // opened again as it was

        // Listed once each, in order, 17's silence right after the exchange it missed.
        HeardModel& heard = listen->Heard();
        QStringList listed;
        for (int row = 0; row < heard.rowCount(); ++row)
            listed << heard.index(row, HeardModel::Request).data().toString();
        const QString data = QStringLiteral("мастер → адрес %1: запрос данных");
        QCOMPARE(listed, QStringList({data.arg(3), data.arg(17), data.arg(64), data.arg(3),
                                      data.arg(17), "адрес 17: датчик не отвечает мастеру",
                                      data.arg(64), data.arg(3), data.arg(17),
                                      "адрес 17: датчик снова отвечает мастеру", data.arg(64)}));
        QCOMPARE(heard.index(4, HeardModel::Reply).data().toString(), QStringLiteral("нет ответа"));
        QCOMPARE(listen->Listening().Unanswered(), 1LL);

        // The readings are the master's, in each detector's record.
        const QString line = QStringLiteral("COM1 (%1)").arg(tap_);
        for (const int address : {3, 17, 64}) {
            QStringList expected;
            for (const auto& [asked, registers] : polled)
                if (asked == address)
                    expected << (registers.isEmpty()
                                     ? QStringLiteral("gap")
                                     : QString::number(Concentration(registers), 'g', 10));
            QCOMPARE(Points(window_->Detectors().Of({line, address})), expected);
        }
        QCOMPARE(Points(window_->Detectors().Of({line, 3})).first(), QStringLiteral("8.4"));

        // The traffic window has the master's frames as the listener cut them.
        TrafficModel& traffic = window_->Record().Traffic();
        traffic.Flush();
        int masters = 0;
        for (int row = 0; row < traffic.rowCount(); ++row)
            masters += traffic.Frame(row).direction == FrameDirection::HeardMaster;
        QCOMPARE(masters, 9);

        // The journal: listening begun and ended with its length, 17 silent and back, each
        // command refused.
        const QList<QByteArray> journal =
            test::FolderLines(data_->filePath(QStringLiteral("record/journal")));
        const auto journaled = [&journal](const QString& text) {
            return std::count_if(journal.begin(), journal.end(), [&text](const QByteArray& entry) {
                return QString::fromUtf8(entry).contains(text);
            });
        };
        QCOMPARE(journaled(QStringLiteral("Прослушивание линии начато: COM1 (%1), 9600 бит/с, "
                                          "8N1, порт открыт только на приём")
                               .arg(tap_)),
                 1);
        QCOMPARE(journaled(QStringLiteral("Прослушивание линии окончено: ")), 1);
        QCOMPARE(journaled(QStringLiteral("обменов: 9, без ответа: 1")), 1);
        QCOMPARE(journaled(QStringLiteral("адрес 17: датчик не отвечает мастеру")), 1);
        QCOMPARE(journaled(QStringLiteral("адрес 17: датчик снова отвечает мастеру")), 1);
        QCOMPARE(journaled(QStringLiteral("команда «корректировка нуля» не отправлена")), 1);
        QCOMPARE(journaled(QStringLiteral("«Установить связь» не выполнено")), 1);

        // Nothing heard is reported as an exchange of the tool's: no register event, no
        // calibration record.
        QCOMPARE(reports.size(), 0);
        QCOMPARE(written.size(), 0);

        // Zero bytes from the tool over the whole run, and nothing kept to go out now that the
        // port can write again; the tap does count what it gets.
        QTest::qWait(1500);
        QCOMPARE(session.Port().WritesRefused(), std::int64_t{0});
        qInfo("bytes the window wrote to the tap: %lld (the tap's log: %s)",
              TapReceived(sim_->Log()),
              sim_->Log().contains(kTapReceived) ? "has received some" : "received none");
        QCOMPARE(TapReceived(sim_->Log()), 0);
        QVERIFY(!session.CommandsPending());
        QVERIFY(session.ClosePort()); // the tool holds its port exclusively
        const int probe = ::open(QFile::encodeName(tap_).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(probe >= 0);
        QCOMPARE(::write(probe, "\x01\x02\x03", 3), ssize_t(3));
        ::close(probe);
        QVERIFY(sim_->WaitForLog(kTapReceived + QStringLiteral("3,")));
        QCOMPARE(TapReceived(sim_->Log()), 3);
    }
};

QTEST_MAIN(ListenWindowTest)
#include "tst_listen_window.moc"
