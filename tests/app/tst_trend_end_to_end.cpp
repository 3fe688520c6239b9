// The trend and the settled-reading signal of the real window polling olvenor-sim over a
// pseudo-terminal.

#include "app/trend/reading_record.h"
#include "app/trend/settled_reading_label.h"
#include "app/trend/trend_window_interface.h"
#include "app/window/main_window.h"
#include "core/port/com_port.h"
#include "core/session/line_session.h"
#include "protocol/value_text.h"

#include "testing/port_dialog_driver.h"
#include "testing/simulator_process.h"
#include "window_controls.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

#include <qcustomplot.h>

#include <cmath>
#include <memory>

using olvenor::MainWindow;
using olvenor::ReadingRecord;
using olvenor::ReadingStore;
using namespace olvenor::testing;

namespace {

// A ceiling rather than a delay: WaitForLogLine returns as soon as its line appears, so a quick
// reply costs no more than one 20 ms step.
constexpr int kReplyWaitMs = 5000;

// What the window showed when a reading was recorded.
struct Seen {
    // Read inside the pointAdded slot, so it pairs with the reading of the same index in the
    // store.
    QString concentrationLabel;
    // Empty if nothing had been logged yet. It is compared only for gaps, where the failure must
    // already be logged when the gap is recorded.
    QString lastLogLine;
};

} // namespace

// Each test starts its own simulator process and main window through StartTool, acts on the
// window's controls by object name, and then compares what the operator sees with the reading
// store behind it. Replies arrive only while the event loop runs, so each wait spins it;
// straight-line checks between waits see a store that does not change. The helpers dereference
// window_ and therefore need StartTool to have run first.
class TrendEndToEndTest : public QObject {
    Q_OBJECT

private:
    // Declared before window_, so that even without cleanup() the window would be destroyed first
    // and the simulator after it.
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<MainWindow> window_;

    template <class T = QWidget> T* Control(const QString& name) const
    {
        return FindControl<T>(*window_, name);
    }
    QStringList LogLines() const { return OperatorLogLines(*window_); }
    const ReadingStore& Store() const { return window_->Readings().Store(); }
    QLabel* StatusBarVerdict() const
    {
        // Found by type, not by object name; null if the status bar holds no such label.
        return window_->statusBar()->findChild<olvenor::SettledReadingLabel*>();
    }
    // The trend window's plot; the window is the module's, the plot the library's.
    QCustomPlot* Plot() const
    {
        // Null until TrendAction has opened the trend window, so tests trigger the action before
        // asking for the plot.
        return window_->Trend() ? window_->Trend()->findChild<QCustomPlot*>() : nullptr;
    }

    // The simulator with the arguments, COM1 on its port, "Com" accepted, polling as given,
    // "Установить связь" pressed.
    void StartTool(const QStringList& simArguments, bool polling)
    {
        // The simulator must be running before the map is filled, because Port() supplies the
        // device that COM1 stands for.
        sim_ = std::make_unique<SimulatorProcess>(QStringLiteral(OLVENOR_SIM_PATH));
        QVERIFY2(sim_->Start(simArguments), qPrintable(sim_->Failure()));
        olvenor::PortMap map;
        QString error;
        QVERIFY(map.SetDevice(QStringLiteral("COM1"), sim_->Port(), &error));
        window_ = std::make_unique<MainWindow>(map);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        ChooseCom(*window_);
        QVERIFY(window_->Session().Port().PortOpen());
        // Set before the connect button is pressed, so the connection starts with the polling mode
        // the test asked for.
        Control<QCheckBox>(QStringLiteral("PollingBox"))->setChecked(polling);
        QTest::mouseClick(Control(QStringLiteral("ConnectButton")), Qt::LeftButton);
    }

    void Type(const QString& field, const QString& text)
    {
        auto* edit = Control<QLineEdit>(field);
        // Focus and selection come first so that the key clicks replace the old text instead of
        // adding to it.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    bool WaitForLogLine(const QString& line, int timeoutMs = kReplyWaitMs)
    {
        // The line must match a whole log entry, at any place in the log. An equal line from an
        // earlier request would end the wait at once, so a test should wait for a text not logged
        // before. qWait runs the event loop, which lets the reply in, and the last look after the
        // loop catches a line that came during the final step.
        QElapsedTimer clock;
        clock.start();
        while (!LogLines().contains(line) && clock.elapsed() < timeoutMs)
            QTest::qWait(20);
        return LogLines().contains(line);
    }

private slots:
    // Numbers here are written with a decimal comma, as in "0,7" or "9,25", so the locale is fixed
    // instead of taken from the machine.
    void init() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void cleanup()
    {
        // The window goes first, while the simulator still holds the other end of its port.
        window_.reset();
        sim_.reset();
    }

    // Each reading recorded is the concentration the label shows at that moment, in the order
    // of the data replies; a lost or bad reply is a gap; the open trend window plots them all,
    // also those that came while it was closed.
    void pointsAreTheReadingsShown()
    {
        StartTool({QStringLiteral("--concentration"), QStringLiteral("20"),
                   QStringLiteral("--drift"), QStringLiteral("0,7"), QStringLiteral("--drop"),
                   QStringLiteral("0,25"), QStringLiteral("--bad-crc"), QStringLiteral("0,1"),
                   QStringLiteral("--seed"), QStringLiteral("5")},
                  true);
        Control<QAction>(QStringLiteral("TrendAction"))->trigger();
        olvenor::TrendWindowInterface* trend = window_->Trend();
        QVERIFY(trend);
        QVERIFY(trend->isVisible());
        QVERIFY(!trend->isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        QList<Seen> seen;
        connect(&window_->Readings(), &ReadingRecord::pointAdded, this, [&] {
            const QStringList log = LogLines();
            seen.append({Control<QLabel>(QStringLiteral("ConcentrationLabel"))->text(),
                         log.isEmpty() ? QString() : log.last()});
        });
        // Adds one for each stored point whose IsGap() equals the argument: true counts gaps,
        // false counts values.
        const auto Counts = [&](bool gaps) {
            std::size_t n = 0;
            for (std::size_t i = 0; i < Store().Size(); ++i)
                n += Store().At(i).IsGap() == gaps;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(Counts(false) >= 6 && Counts(true) >= 2, 40000);

        // Closed, the window loses nothing; the readings keep coming.
        trend->close();
        // Two more points than at closing prove that recording goes on without the window.
        const std::size_t whileClosed = Store().Size() + 2;
        QTRY_VERIFY_WITH_TIMEOUT(Store().Size() >= whileClosed, 10000);
        Control<QAction>(QStringLiteral("TrendAction"))->trigger();
        QCOMPARE(window_->Trend(), trend);
        QVERIFY(trend->isVisible());
        // From here on nothing is added to seen, and no event loop runs below, so the lists
        // compared keep their lengths.
        window_->Readings().disconnect(this);

        QCOMPARE(std::size_t(seen.size()), Store().Size());
        // Entry 0 is the only success; the checks below rely on that position. Lines are matched
        // whole, so the last entry's trailing space counts.
        const QStringList dataOutcomes{QStringLiteral("Запрос данных - ок"),
                                       QStringLiteral("Запрос данных - нет ответа"),
                                       QStringLiteral("Запрос данных - ошибка связи"),
                                       QStringLiteral("Запрос данных - ошибка ")};
        QStringList dataLog;
        for (const QString& line : LogLines())
            if (dataOutcomes.contains(line))
                dataLog << line;
        // One data outcome for each stored point: this is what lets index i mean the same reply in
        // seen, dataLog, the store and the graph.
        QCOMPARE(std::size_t(dataLog.size()), Store().Size());

        QVERIFY(Plot());
        const auto data = Plot()->graph(0)->data();
        QCOMPARE(std::size_t(data->size()), Store().Size());
        for (std::size_t i = 0; i < Store().Size(); ++i) {
            const olvenor::Reading reading = Store().At(i);
            const QCPGraphData& plotted = *(data->constBegin() + qsizetype(i));
            // The plot's key is in seconds and the store's time in milliseconds; rounding removes
            // the floating-point remainder before the exact comparison.
            QCOMPARE(qint64(std::llround(plotted.key * 1000.0)), reading.timeMs);
            if (reading.IsGap()) {
                QVERIFY2(dataLog[qsizetype(i)] != dataOutcomes[0],
                         qPrintable(dataLog[qsizetype(i)]));
                QCOMPARE(seen[qsizetype(i)].lastLogLine, dataLog[qsizetype(i)]);
                // A NaN value makes QCustomPlot break the line there. It needs isnan, since NaN
                // equals nothing, itself included.
                QVERIFY(std::isnan(plotted.value));
                continue;
            }
            QCOMPARE(dataLog[qsizetype(i)], dataOutcomes[0]);
            const QString shown = seen[qsizetype(i)].concentrationLabel;
            QCOMPARE(shown,
                     QStringLiteral("C   %1  %НКПР")
                         .arg(QString::fromStdString(olvenor::ValueToText(reading.value, ","))));
            // Cuts off the 4 characters of "C   " and the 7 of "  %НКПР": "C   20,5  %НКПР" has 15
            // characters, leaving the 4 of "20,5". Parsing them back must give the stored value,
            // so the label loses no digits.
            const QString number = shown.mid(4, shown.size() - 4 - 7);
            QCOMPARE(olvenor::TextToValue(number.toStdString(), ","), reading.value);
            QCOMPARE(plotted.value, reading.value);
        }
    }

    void thresholdsFollowWhatWasReadOrWritten()
    {
        StartTool({QStringLiteral("--threshold1"), QStringLiteral("7,5"),
                   QStringLiteral("--threshold2"), QStringLiteral("12")},
                  false);
        Control<QAction>(QStringLiteral("TrendAction"))->trigger();
        QVERIFY(Plot());
        auto* line1 = Plot()->findChild<QCPItemStraightLine*>(QStringLiteral("threshold1Line"));
        auto* line2 = Plot()->findChild<QCPItemStraightLine*>(QStringLiteral("threshold2Line"));
        QVERIFY(!line1->visible() && !line2->visible());
        // Before any read or write a threshold is unknown, which is distinct from zero, and its
        // line stays hidden.
        QCOMPARE(window_->Readings().Threshold(1), std::nullopt);

        // What the detector says, not what the fields said before.
        QTest::mouseClick(Control(QStringLiteral("ReadThresholdsButton")), Qt::LeftButton);
        QVERIFY(WaitForLogLine(QStringLiteral("Запрос порогов - ок")));
        // With -1 as the fallback, a threshold still unknown fails the comparison instead of being
        // dereferenced.
        QCOMPARE(window_->Readings().Threshold(1).value_or(-1), 7.5);
        QCOMPARE(window_->Readings().Threshold(2).value_or(-1), 12.0);
        QVERIFY(line1->visible() && line2->visible());
        QCOMPARE(line1->point1->coords().y(), 7.5);
        QCOMPARE(line2->point1->coords().y(), 12.0);

        // Typed, nothing changes; written and acknowledged, the value sent.
        Type(QStringLiteral("Threshold1Field"), QStringLiteral("9,25"));
        QCOMPARE(window_->Readings().Threshold(1).value_or(-1), 7.5);
        QTest::mouseClick(Control(QStringLiteral("Threshold1Button")), Qt::LeftButton);
        QVERIFY(WaitForLogLine(QStringLiteral("Установка ПОРОГ1 - ок")));
        QCOMPARE(window_->Readings().Threshold(1).value_or(-1), 9.25);
        QCOMPARE(line1->point1->coords().y(), 9.25);
        QCOMPARE(line2->point1->coords().y(), 12.0);
    }

    // The rule's own window of 20 s, as the operator gets it: no shortened copy.
    void settledAfterTwentySecondsWithoutDrift()
    {
        StartTool({QStringLiteral("--concentration"), QStringLiteral("8")}, true);
        QLabel* verdict = StatusBarVerdict();
        QVERIFY(verdict);
        QCOMPARE(verdict->text(), QStringLiteral("Недостаточно данных"));

        QList<QPair<qint64, QString>> verdicts; // time since the first reading, text
        connect(&window_->Readings(), &ReadingRecord::settlingChanged, this, [&] {
            // The first reading is the zero of the time scale, so changes signalled while the
            // store is empty are left out.
            if (!Store().Empty())
                verdicts.append({window_->Readings().Now() - Store().TimeAt(0), verdict->text()});
        });
        // 30 s leaves room for the 20 s window and the polls around it.
        QTRY_COMPARE_WITH_TIMEOUT(verdict->text(), QStringLiteral("Показание установилось"), 30000);
        window_->Readings().disconnect(this);
        // A screen reader reads it.
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(verdict);
        QVERIFY(reader);
        QCOMPARE(reader->text(QAccessible::Description), QStringLiteral("Показание установилось"));
        QCOMPARE(reader->text(QAccessible::Name),
                 QStringLiteral("Установление показания: Показание установилось"));

        for (const auto& [since, text] : verdicts) {
            // A verdict at 19999 ms must still say there is too little data; one at 20000 ms may
            // differ.
            if (since < 20000)
                QVERIFY2(text == QStringLiteral("Недостаточно данных"),
                         qPrintable(QStringLiteral("%1 ms: %2").arg(since).arg(text)));
        }
        // Settled at the first reading at least 20 s after the first, a poll or two later.
        QVERIFY(!verdicts.isEmpty());
        // The last change noted is the settling itself, as listening stopped once the text
        // appeared: 20900 ms passes, 23000 ms does not.
        QVERIFY2(verdicts.last().first >= 20000 && verdicts.last().first < 23000,
                 qPrintable(QString::number(verdicts.last().first)));
    }

    void changingWithDrift()
    {
        StartTool({QStringLiteral("--concentration"), QStringLiteral("50"),
                   QStringLiteral("--drift"), QStringLiteral("2"), QStringLiteral("--seed"),
                   QStringLiteral("7")},
                  true);
        QLabel* verdict = StatusBarVerdict();
        QTRY_VERIFY_WITH_TIMEOUT(verdict->text().startsWith(QStringLiteral("Показание меняется")),
                                 15000);
        // A sign and exactly two decimals are required, the seconds with at most one: "+1,25 за
        // 12,5 с" fits, "1,2 за 12 с" does not.
        static const QRegularExpression form(
            QStringLiteral("^Показание меняется: [+-]\\d+,\\d\\d за \\d+(,\\d)? с$"));
        QVERIFY2(form.match(verdict->text()).hasMatch(), qPrintable(verdict->text()));
        // The description must follow the changing text, numbers included, and not only the fixed
        // verdicts.
        QCOMPARE(QAccessible::queryAccessibleInterface(verdict)->text(QAccessible::Description),
                 verdict->text());
    }
};

QTEST_MAIN(TrendEndToEndTest)
#include "tst_trend_end_to_end.moc"
