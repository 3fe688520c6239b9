#include "core/timing/wake_timer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using olvenor::WakeTimer;

// The wake-up the tick driver sleeps on: it fires once, never before its time, and stopping or
// restarting it leaves no stray expiry behind. Waits are bounded; the only timing checked is
// that nothing fires early.
class WakeTimerTest : public QObject {
    Q_OBJECT

private slots:
    void firesOnceNoSoonerThanAsked_data()
    {
        QTest::addColumn<qint64>("nanoseconds");
        QTest::newRow("already due") << qint64{-5};
        QTest::newRow("zero") << qint64{0};
        QTest::newRow("under a millisecond") << qint64{300'000};
        QTest::newRow("several milliseconds") << qint64{20'000'000};
    }
    void firesOnceNoSoonerThanAsked()
    {
        QFETCH(qint64, nanoseconds);
        WakeTimer wake;
        QSignalSpy fired(&wake, &WakeTimer::Timeout);
        QElapsedTimer clock;
        clock.start();
        wake.StartIn(nanoseconds);
        QVERIFY(fired.wait(2000));
        QVERIFY(clock.nsecsElapsed() >= nanoseconds);
        QTest::qWait(50);
        QCOMPARE(fired.count(), 1);
    }

    void stoppedNeverFires()
    {
        WakeTimer wake;
        QSignalSpy fired(&wake, &WakeTimer::Timeout);
        wake.StartIn(10'000'000);
        wake.Stop();
        QTest::qWait(100);
        QCOMPARE(fired.count(), 0);
    }

    // A wake-up moved later replaces the first: one expiry, at the later time.
    void restartReplacesThePlannedWakeUp()
    {
        WakeTimer wake;
        QSignalSpy fired(&wake, &WakeTimer::Timeout);
        QElapsedTimer clock;
        clock.start();
        wake.StartIn(5'000'000);
        wake.StartIn(60'000'000);
        QVERIFY(fired.wait(2000));
        QVERIFY(clock.nsecsElapsed() >= 60'000'000);
        QTest::qWait(50);
        QCOMPARE(fired.count(), 1);
    }
};

QTEST_GUILESS_MAIN(WakeTimerTest)
#include "tst_wake_timer.moc"
