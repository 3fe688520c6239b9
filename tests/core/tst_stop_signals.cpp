#include "core/program/stop_signals.h"

#include <QTest>

#include <csignal>

// A stop signal reaches the program as a call on its own thread, once per signal, with its number.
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
        static int calls = 0;
        static int received = 0;
        static bool installed = false;
        if (!installed) {
            olvenor::OnStopSignal([](int number) {
                ++calls;
                received = number;
            });
            installed = true;
        }
        const int before = calls;
        QCOMPARE(std::raise(signal), 0);
        QCOMPARE(calls, before); // not inside the signal handler
        QTRY_COMPARE(calls, before + 1);
        QCOMPARE(received, signal);
    }
};

QTEST_MAIN(StopSignalsTest)
#include "tst_stop_signals.moc"
