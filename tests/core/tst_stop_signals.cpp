#include "core/program/stop_signals.h"

#include <QCoreApplication>
#include <QTest>

#include <csignal>

// A stop signal reaches the program as a call on its own thread, once per signal, with its
// number, while the watch lives; afterwards the signal ends the program as it would without one.
class StopSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void signalsBecomeCallsOnTheEventLoop_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalsBecomeCallsOnTheEventLoop()
    {
        QFETCH(int, signal);
        int calls = 0;
        int received = 0;
        {
            const olvenor::StopSignalWatch watch([&](int number) {
                ++calls;
                received = number;
            });
            QCOMPARE(std::raise(signal), 0);
            QCOMPARE(calls, 0); // not inside the signal handler
            QTRY_COMPARE(calls, 1);
            QCOMPARE(received, signal);
            QCoreApplication::processEvents();
            QCOMPARE(calls, 1);
        }
        struct sigaction action = {};
        QCOMPARE(sigaction(signal, nullptr, &action), 0);
        QVERIFY(action.sa_handler == SIG_DFL);
    }
};

QTEST_MAIN(StopSignalsTest)
#include "tst_stop_signals.moc"
