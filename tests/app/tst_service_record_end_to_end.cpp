// The service record of the real window against olvenor-sim over a pseudo-terminal: the journal,
// the traffic window and the calibration records, as an operator produces them.

#include "app/service_record/calibration_window.h"
#include "app/service_record/service_record.h"
#include "app/traffic/traffic_window.h"
#include "app/widgets/address_spin_edit.h"
#include "app/widgets/error_box.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"
#include "record/journal.h"
#include "record/record_time.h"

#include "testing/byte_array.h"
#include "testing/port_dialog_driver.h"
#include "testing/pseudo_terminal.h"
#include "testing/simulator_process.h"
#include "tests/record/record_files.h"
#include "window_controls.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

using namespace olvenor;
using namespace olvenor::testing;

namespace {

// The longest a wait may last. A wait ends as soon as its condition holds, so the large value
// costs time only when a test fails.
constexpr int kWaitMs = 15000;

// Takes the URLs the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Collected in order with repeats kept, so that comparing the whole list also shows that a
    // folder was opened just once.
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this by the name "Open" given as a string, so it has to stay a slot
    // that takes a QUrl; a rename here needs the same change where the handler is set.
    void Open(const QUrl& url) { opened << url; }
};

} // namespace

// Each test runs between init() and cleanup() with a data folder of its own. Most of them call
// StartTool(), work the window through its controls' object names, wait with the event loop
// running, and then compare what the operator's log shows with what lies in the data folder or in
// the simulator's log.
class ServiceRecordEndToEndTest : public QObject {
    Q_OBJECT

private:
    // The members' order matters: they are destroyed from the last to the first, so the window
    // goes before the simulator it talks to, and both before the folder.
    std::unique_ptr<QTemporaryDir> data_;
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<MainWindow> window_;

    // Looks through the whole tree of the window's children, by name and by type. A missing
    // control ends the test program at once, so callers use the result without a check for null.
    template <class T = QWidget> T* Control(const QString& name) const
    {
        T* control = window_->findChild<T*>(name);
        if (!control)
            qFatal("no control %s", qPrintable(name));
        return control;
    }
    QStringList LogLines() const { return OperatorLogLines(*window_); }
    // Takes the lines from the folder and not from the window's own journal object, so a test
    // compares what has reached the disk.
    QList<QByteArray> JournalLines() const
    {
        return test::FolderLines(data_->filePath(QStringLiteral("journal")));
    }
    void Use(const QString& action) { Control<QAction>(action)->trigger(); }

    // The simulator with the arguments, the window's COM1 on its port and its record in a fresh
    // folder, "Com" accepted, then "Установить связь" with the poll on.
    void StartTool(const QStringList& simArguments = {})
    {
        // The simulator has to run before the map is filled, since the map takes its port; the
        // window in turn is built from the finished map.
        sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
        QVERIFY2(sim_->Start(simArguments), qPrintable(sim_->Failure()));
        PortMap map;
        QString error;
        QVERIFY(map.SetDevice(QStringLiteral("COM1"), sim_->Port(), &error));
        // The second argument puts the window's record into the test's folder: journal, traffic
        // and calibrations.csv are all looked for under it.
        window_ = std::make_unique<MainWindow>(map, data_->path());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        ChooseCom(*window_);
        QVERIFY(window_->Session().Port().PortOpen());
        // The polling box is left as the window sets it at the start; a test that wants a quiet
        // line builds its window itself and unchecks the box before this click.
        QTest::mouseClick(Control(QStringLiteral("ConnectButton")), Qt::LeftButton);
    }

    // The count is of all such lines in the log, not of those since the call: to wait for one
    // more, pass the present count plus one. Lines are compared whole, so a trailing space in the
    // text counts too. The event loop runs meanwhile, and the window goes on polling.
    bool WaitForLogLine(const QString& line, int count = 1)
    {
        return QTest::qWaitFor([&] { return LogLines().count(line) >= count; }, kWaitMs);
    }

private slots:
    void init()
    {
        // Set before any window is built, because the tests type and expect numbers with a decimal
        // comma, such as 42,8.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        data_ = std::make_unique<QTemporaryDir>();
    }

    // Runs after a failed test as well. The order is that of the members' destruction: the window
    // lets go of the port and the folder before the simulator stops and the folder is deleted.
    void cleanup()
    {
        window_.reset();
        sim_.reset();
        data_.reset();
    }

    void journalHoldsEveryLogLineInOrder()
    {
        const QDateTime started = QDateTime::currentDateTime().addMSecs(-1);
        StartTool();
        Use(QStringLiteral("ReadVersionAction"));
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос данных - ок"), 3));
        QTRY_VERIFY(LogLines().contains(QStringLiteral("Запрос конт. суммы - ок ")));
        // The operator types a note into the log while it polls.
        QWidget* log = Control(QStringLiteral("OperatorLog"));
        // The text becomes a line of the log only with the Return key that follows.
        TypeText(log, QStringLiteral("заменён сенсор"));
        QTest::keyClick(log, Qt::Key_Return);
        const QRegularExpression note(
            QStringLiteral("^\\d\\d:\\d\\d:\\d\\d Заметка: заменён сенсор$"));
        // The pattern is anchored at both ends, so the note has to be one line with its time in
        // front; the poll's lines carry no time in the log.
        QCOMPARE(LogLines().filter(note).size(), 1);
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос данных - ок"), 4));

        // The log and the journal are read one right after the other, with no event loop between
        // them, so that no new poll line can get into one and not the other. Equal sizes then mean
        // that a shown line is already in the journal.
        const QStringList shown = LogLines();
        const QList<QByteArray> journal = JournalLines();
        QCOMPARE(journal.size(), shown.size());
        // Starts as the lower bound for the first line and then moves to each line's own time:
        // times may be equal but may not go back.
        QDateTime previous = started;
        for (int i = 0; i < shown.size(); ++i) {
            // Five fields parted by tabs: time, port name, device, detector address and the line
            // as shown. A tab inside the text would make a sixth field and fail the size check.
            const QList<QByteArray> fields = journal.at(i).split('\t');
            QCOMPARE(fields.size(), 5);
            const QDateTime time = ParseRecordTime(QString::fromUtf8(fields.at(0)));
            QVERIFY2(time >= previous && time <= QDateTime::currentDateTime(), fields.at(0));
            previous = time;
            QCOMPARE(fields.at(1), QByteArray("COM1"));
            QCOMPARE(QString::fromUtf8(fields.at(2)), sim_->Port());
            QCOMPARE(fields.at(3), QByteArray("1"));
            QCOMPARE(QString::fromUtf8(fields.at(4)), shown.at(i));
        }
    }

    // The operator turns the address field to the next detector while a request to this one
    // waits for its reply: the journal files the reply under the detector asked; a note typed
    // then, under the field's.
    void journalNamesTheDetectorTheRequestWentTo()
    {
        // The window lives in the thread that reads here, so its events have to be served during
        // the read for it to go on working.
        const PseudoTerminal line(PseudoTerminal::Options{.serveEventsWhileReading = true});
        QVERIFY(line.Valid());
        PortMap map;
        QString error;
        QVERIFY(map.SetDevice(QStringLiteral("COM1"), line.Path(), &error));
        window_ = std::make_unique<MainWindow>(map, data_->path());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        ChooseCom(*window_);
        // Unchecked before connecting: a poll's request would otherwise reach the line ahead of
        // the threshold's, and its lines would upset the count of two in the journal.
        Control<QCheckBox>(QStringLiteral("PollingBox"))->setChecked(false);
        QTest::mouseClick(Control(QStringLiteral("ConnectButton")), Qt::LeftButton);
        auto* address = Control<AddressSpinEdit>(QStringLiteral("AddressField"));
        address->SetValue(5);

        QTest::mouseClick(Control(QStringLiteral("Threshold1Button")), Qt::LeftButton);
        // A Modbus request to write three registers takes 15 bytes: address 1, function 1, first
        // register 2, quantity 2, byte count 1, data 6, CRC 2.
        const QByteArray request = line.Read(15, kWaitMs);
        QCOMPARE(request.size(), 15);
        QCOMPARE(int(quint8(request.at(0))), 5);
        // The moment matters: the request has left with address 5 and its reply is not yet
        // written, so the field and the request now name different detectors.
        address->SetValue(6);
        // The reply from detector 5 to function 10 hex: first register 0020, quantity 0003.
        // WithCrc completes the frame.
        QVERIFY(line.Write(WithCrc(Hex("05 10 00 20 00 03"))));
        QVERIFY(WaitForLogLine(QStringLiteral("Установка ПОРОГ1 - ок")));
        QWidget* log = Control(QStringLiteral("OperatorLog"));
        TypeText(log, QStringLiteral("датчик 6"));
        QTest::keyClick(log, Qt::Key_Return);

        const QList<QByteArray> journal = JournalLines();
        QCOMPARE(journal.size(), 2);
        // Field 3 is the address and field 4 the text. The reply is filed under 5 although the
        // field already showed 6 when it came.
        QCOMPARE(journal.at(0).split('\t').value(3), QByteArray("5"));
        QCOMPARE(journal.at(0).split('\t').value(4), QByteArray("Установка ПОРОГ1 - ок"));
        QCOMPARE(journal.at(1).split('\t').value(3), QByteArray("6"));
        window_.reset(); // before the line it holds
    }

    void unwritableJournalIsOneBoxAndResumes()
    {
        const QString folder = data_->filePath(QStringLiteral("journal"));
        {
            // Closed at the end of the block, but the file stays. A path that goes through it as
            // if it were a folder fails with ENOTDIR, the reason the box is checked for below.
            QFile blocker(folder); // a file where the journal's folder belongs
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        StartTool();
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос данных - ок"), 2));
        QMessageBox* box = window_->Errors().CurrentBox();
        QVERIFY(box);
        QVERIFY2(box->text().startsWith(QStringLiteral("Журнал не записывается: ") + folder + '/'),
                 qPrintable(box->text()));
        QVERIFY(box->text().contains(qt_error_string(ENOTDIR)));
        // At least two lines have failed by now, so an empty queue shows that the later failure
        // did not bring a box of its own.
        QCOMPARE(window_->Errors().Waiting(), 0); // one box, not one per line
        QVERIFY(!box->text().contains(QStringLiteral("Всего таких ошибок")));
        box->accept();
        // A note typed meanwhile is not one of the lines a count can stand for.
        QWidget* log = Control(QStringLiteral("OperatorLog"));
        TypeText(log, QStringLiteral("заменён сенсор"));
        QTest::keyClick(log, Qt::Key_Return);

        // The lines shown so far without the note. With two polls and the note the log holds three
        // lines, and two are missed. Taken before the blocker is removed, since later lines can be
        // written again.
        const int missed = int(LogLines().size()) - 1;
        QVERIFY(QFile::remove(folder));
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос данных - ок"), 3));
        QCOMPARE(window_->Errors().CurrentBox(), nullptr);
        const QList<QByteArray> journal = JournalLines();
        // At least the line with the number missed, then the note, kept word for word, then a poll
        // line. The number stands first because the missed lines came before what is written now.
        QVERIFY(journal.size() >= 3);
        QVERIFY2(journal.front().endsWith(
                     QStringLiteral("\tПропущено строк журнала: %1").arg(missed).toUtf8()),
                 journal.front().constData());
        QVERIFY2(journal.at(1).endsWith(" Заметка: заменён сенсор"), journal.at(1).constData());
    }

    // FIFOs where the journal's file, calibrations.csv (taken over into the register) and the
    // traffic's folder belong: none is waited for (an open of one would wait for its other end for
    // ever); the window tells of each once and goes on polling.
    void fifosInTheDataFolderAreToldNotWaitedFor()
    {
        // A Journal made only to ask for the path of today's file, so that the FIFO lies just
        // where the window will write.
        const QString journal = Journal(data_->path()).FilePath(QDate::currentDate());
        const QString calibrations = data_->filePath(QStringLiteral("calibrations.csv"));
        const QString traffic = data_->filePath(QStringLiteral("traffic"));
        // The journal's FIFO lies inside its folder, which must exist first; the traffic's FIFO
        // stands in place of the folder itself.
        QVERIFY(QDir().mkpath(QFileInfo(journal).path()));
        for (const QString& path : {journal, calibrations, traffic})
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        StartTool();
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос данных - ок"), 2));
        // One box each, in the order they came.
        QStringList boxes;
        // Accepting a box lets the next one appear, so its text is taken before that. Two seconds
        // without a box end the loop.
        while (QTest::qWaitFor([&] { return window_->Errors().CurrentBox() != nullptr; }, 2000)) {
            boxes << window_->Errors().CurrentBox()->text();
            window_->Errors().CurrentBox()->accept();
        }
        // The journal and the traffic only: the trouble with calibrations.csv is told in the
        // calibration window, not in a box.
        QCOMPARE(boxes.size(), 2);
        std::sort(boxes.begin(), boxes.end()); // "Журнал" before "Обмен"
        QVERIFY2(boxes.at(0).startsWith(QStringLiteral("Журнал не записывается: ") + journal +
                                        QStringLiteral(": это не обычный файл, а именованный "
                                                       "канал (FIFO)")),
                 qPrintable(boxes.at(0)));
        QVERIFY2(boxes.at(1).startsWith(QStringLiteral("Обмен по линии не записывается в файл: ") +
                                        traffic + '/'),
                 qPrintable(boxes.at(1)));

        Use(QStringLiteral("CalibrationsAction"));
        auto* window = window_->findChild<CalibrationWindow*>(QStringLiteral("calibrationWindow"));
        QVERIFY(window && window->isVisible());
        // The register is read off the window's thread; calibrations.csv is taken over then.
        const QString said = QStringLiteral("Файл %1 не читается: это не обычный файл, а "
                                            "именованный канал (FIFO); его протоколы не "
                                            "перенесены в реестр")
                                 .arg(calibrations);
        // Gathers the texts of all labels in the window, so the check does not depend on which one
        // tells of the file; on failure the same text is printed.
        const auto labels = [window] {
            QStringList texts;
            for (const QLabel* label : window->findChildren<QLabel*>())
                texts << label->text();
            return texts.join('\n');
        };
        QTRY_VERIFY2_WITH_TIMEOUT(labels().contains(said), qPrintable(labels()), kWaitMs);
        // Counted after the register's message has appeared, so the one more poll waited for shows
        // that the window still works after meeting the last FIFO.
        const int polls = int(LogLines().count(QStringLiteral("Запрос данных - ок")));
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос данных - ок"), polls + 1));
        QCOMPARE(window_->Errors().CurrentBox(), nullptr);
    }

    void killedWindowHasLostNoShownLine()
    {
        // StartTool() is not used, as it would build the window in this process, and here the
        // window has to be killed. The child gets the same port and data folder.
        sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
        QVERIFY2(sim_->Start({}), qPrintable(sim_->Failure()));
        QProcess child;
        child.start(QStringLiteral(WINDOW_CHILD_PATH), {sim_->Port(), data_->path()});
        QByteArray announced;
        // Ends at six full lines, or when the child prints nothing for the whole wait; the size
        // check after the kill then fails with the child's error output.
        while (announced.count('\n') < 6 && child.waitForReadyRead(kWaitMs))
            announced += child.readAllStandardOutput();
        // The signal cannot be caught, so no destructor runs and no buffer is flushed: what the
        // journal holds was handed to the system before.
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(kWaitMs));
        announced += child.readAllStandardOutput();
        // Drops a line cut short by the kill. From "a\nb\npa" the text "a\nb\n" is left; split
        // makes three parts of it, and the last, empty one is cut off by taking as many as there
        // are line ends. Without any line end nothing is left.
        announced.truncate(announced.lastIndexOf('\n') + 1);
        const QList<QByteArray> shown = announced.split('\n').mid(0, announced.count('\n'));
        QVERIFY2(shown.size() >= 6, child.readAllStandardError().constData());

        const QList<QByteArray> journal = JournalLines();
        // The journal may be longer: a line can have been written there and not yet announced when
        // the kill came.
        QVERIFY(journal.size() >= shown.size());
        for (int i = 0; i < shown.size(); ++i)
            QCOMPARE(journal.at(i).split('\t').value(4), shown.at(i));
    }

    void trafficWindowListsTheSimulatorsFrames()
    {
        StartTool();
        Use(QStringLiteral("TrafficAction"));
        auto* traffic = window_->findChild<TrafficWindow*>(QStringLiteral("trafficWindow"));
        QVERIFY(traffic && traffic->isVisible());
        QVERIFY(!traffic->isModal());
        Use(QStringLiteral("ReadVersionAction"));
        // Waiting with the window's event loop running, so that it goes on polling.
        QVERIFY(QTest::qWaitFor([&] { return sim_->Log().count(QStringLiteral(" -> ")) >= 8; },
                                kWaitMs));

        TrafficModel& model = window_->Record().Traffic();
        // Comes before the rows are counted. The event loop does not run from here to the end of
        // the comparison, so the list stays still.
        model.Flush();
        QStringList listed;
        for (int row = 0; row < model.rowCount(); ++row) {
            const TrafficFrame& frame = model.Frame(row);
            QCOMPARE(frame.check, FrameCheck::Good);
            QVERIFY(!frame.meaning.isEmpty());
            // The arrows are the simulator's: what the window sent is "<-" there. The rows are put
            // into that form so that they compare with the log as plain text.
            listed << QStringLiteral("%1 %2").arg(frame.direction == FrameDirection::Sent
                                                      ? QStringLiteral("<-")
                                                      : QStringLiteral("->"),
                                                  olvenor::HexText(frame.bytes));
        }
        // Takes the arrow and the hex bytes after the first word of an entry, up to a bracket or
        // the end: "x -> 01 03 (note)" gives "->" and "01 03". Entries of another form are passed
        // over.
        static const QRegularExpression line(
            QStringLiteral(R"(^\S+ (<-|->) ([0-9A-F ]+?)\s*(\(|$))"));
        QStringList logged;
        for (const QString& entry : sim_->Log().split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = line.match(entry.trimmed());
            if (match.hasMatch())
                logged << match.captured(1) + QLatin1Char(' ') + match.captured(2).trimmed();
        }
        // The last exchange may still be on its way on one side.
        const qsizetype common = std::min(listed.size(), logged.size());
        // Eight replies in the simulator's log, each with its request, make sixteen frames.
        QVERIFY2(common >= 16, qPrintable(logged.join('\n')));
        // One exchange is a request and a reply, so the two sides may differ by two frames at
        // most; the part they share has to be the same, in order.
        QVERIFY(std::abs(listed.size() - logged.size()) <= 2);
        QCOMPARE(listed.mid(0, common), logged.mid(0, common));
        QVERIFY(listed.contains(QStringLiteral("<- 01 03 00 35 00 02 D4 05"))); // the checksum
    }

    void spanCorrectionMakesRecordAndCertificate()
    {
        // From 8 to 42,8 takes a gain of 5,35: allowed here.
        StartTool({QStringLiteral("--concentration"), QStringLiteral("8"),
                   QStringLiteral("--span-range"), QStringLiteral("0,1..10")});
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос данных - ок")));
        // Read before the correction, so that the checksum is known when the record is made; the
        // record is checked for it below.
        Use(QStringLiteral("ReadVersionAction"));
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос конт. суммы - ок ")));
        auto* span = Control<QLineEdit>(QStringLiteral("SpanGasField"));
        span->setText(QStringLiteral("42,8"));
        QTest::mouseClick(Control(QStringLiteral("SpanCorrectionButton")), Qt::LeftButton);
        GoPastUnsettledQuestion(*window_); // a few readings only
        QVERIFY(WaitForLogLine(QStringLiteral("Корректировка - ок")));
        // Counted after the correction has succeeded: the next good poll brings the reading that
        // the record keeps as the one after it.
        const int polls = int(LogLines().count(QStringLiteral("Запрос данных - ок")));
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос данных - ок"), polls + 1));

        Use(QStringLiteral("CalibrationsAction"));
        auto* calibrations =
            window_->findChild<CalibrationWindow*>(QStringLiteral("calibrationWindow"));
        QVERIFY(calibrations && calibrations->isVisible());
        // Read off the window's thread: the reading after the correction too, once written.
        QTRY_VERIFY_WITH_TIMEOUT(calibrations->Model().Count() == 1 &&
                                     calibrations->Model().At(0).record.after,
                                 kWaitMs);
        const CalibrationRecord record = calibrations->Model().At(0).record;
        QCOMPARE(record.kind, CalibrationKind::Span);
        QCOMPARE(record.port, QStringLiteral("COM1"));
        QCOMPARE(record.device, sim_->Port());
        QCOMPARE(record.address, QStringLiteral("1"));
        QCOMPARE(record.checksum, QStringLiteral("5C81E037"));
        // QCOMPARE of two doubles allows for rounding; the two optionals below are compared with
        // ==, with no allowance.
        QCOMPARE(record.sent, 42.8);
        QCOMPARE(record.before, std::optional(8.0));
        QCOMPARE(record.after, std::optional(42.8)); // exactly: the decimal the window shows

        const QString pdf = data_->filePath(QStringLiteral("протокол.pdf"));
        // The method returns the reason of a failure, so an empty string means that the
        // certificate was written.
        QCOMPARE(calibrations->WriteCertificate(0, pdf), QString());
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(kWaitMs));
        const QString certificate = QString::fromUtf8(text.readAllStandardOutput());
        // Looks for each field anywhere in the text that pdftotext prints, so the certificate's
        // layout may change without breaking the test.
        for (const QString& field :
             {record.time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), QStringLiteral("COM1"),
              sim_->Port(), QStringLiteral("5C81E037"),
              QStringLiteral("корректировка чувствительности"), QStringLiteral("42,8 %НКПР"),
              QStringLiteral("8 %НКПР"), record.id})
            QVERIFY2(certificate.contains(field), qPrintable(field + '\n' + certificate));
    }

    void serviceMenuAfterTheDesignedOnes()
    {
        StartTool();
        const QList<QAction*> entries = window_->menuBar()->actions();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0)->text(), QStringLiteral("Com"));
        QCOMPARE(entries.at(1)->text(), QStringLiteral("Версия ПО"));
        QCOMPARE(entries.at(2)->text(), QStringLiteral("Сервис"));

        UrlCatcher desktop;
        // The handler takes the place of the desktop for file URLs. It is a local object and is
        // unset right after the action, before it goes out of scope.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "Open");
        const QString folder = data_->filePath(QStringLiteral("journal"));
        // Removed so that the action finds no folder; the last check shows that it made the folder
        // again.
        QVERIFY(QDir(folder).removeRecursively());
        Use(QStringLiteral("JournalFolderAction"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(desktop.opened, QList<QUrl>({QUrl::fromLocalFile(folder)}));
        QVERIFY(QFileInfo(folder).isDir());
    }
};

// Makes the application object that the widgets need and runs the test slots in the order they are
// declared. The moc file has to be included after it because classes with Q_OBJECT are defined in
// this source file.
QTEST_MAIN(ServiceRecordEndToEndTest)
#include "tst_service_record_end_to_end.moc"
