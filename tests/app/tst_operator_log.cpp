#include "app/operator_log.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

using olvenor::OperatorLog;

class OperatorLogTest : public QObject {
    Q_OBJECT

private:
    OperatorLog* log_ = nullptr;

private slots:
    void init()
    {
        log_ = new OperatorLog;
        log_->resize(193, 353);
        log_->show();
        QVERIFY(QTest::qWaitForWindowExposed(log_));
    }
    void cleanup()
    {
        delete log_;
        log_ = nullptr;
    }

    void appendRules_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("after");
        QTest::newRow("empty log") << "" << QStringList{"Запрос данных - ок"}
                                   << "Запрос данных - ок";
        QTest::newRow("lines in turn") << "" << QStringList{"a", "b", "c"} << "a\nb\nc";
        QTest::newRow("operator text on the last line")
            << "заметка" << QStringList{"Присвоение - ок"} << "заметка\nПрисвоение - ок";
        QTest::newRow("operator left an empty last line")
            << "заметка\n" << QStringList{"Присвоение - ок"} << "заметка\nПрисвоение - ок";
        QTest::newRow("lines keep their trailing blanks")
            << "" << QStringList{"Запрос данных - ошибка ", "x"} << "Запрос данных - ошибка \nx";
        QTest::newRow("markup stays text") << "" << QStringList{"<b>1</b>"} << "<b>1</b>";
    }
    void appendRules()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, lines);
        QFETCH(QString, after);
        log_->setPlainText(before);
        for (const QString& line : lines)
            log_->AppendLog(line);
        QCOMPARE(log_->toPlainText(), after);
        // The caret stands behind the line just added.
        QCOMPARE(log_->textCursor().position(), log_->document()->characterCount() - 1);
    }

    void operatorCanTypeAfterALine()
    {
        log_->AppendLog(QStringLiteral("Запрос данных - ок"));
        log_->setFocus();
        QTest::keyClicks(log_, QStringLiteral(" !"));
        QCOMPARE(log_->toPlainText(), QStringLiteral("Запрос данных - ок !"));
    }

    void longLinesWrapAtTheWidth()
    {
        const QString line(200, QLatin1Char('x'));
        log_->AppendLog(line);
        QTRY_VERIFY(log_->document()->firstBlock().layout()->lineCount() > 1);
        QCOMPARE(log_->horizontalScrollBar()->isVisible(), false);
        QCOMPARE(log_->verticalScrollBar()->isVisible(), false);
    }

    void newLineIsScrolledIntoView()
    {
        for (int i = 0; i < 200; ++i)
            log_->AppendLog(QStringLiteral("Запрос данных - ок %1").arg(i));
        QVERIFY(log_->viewport()->rect().contains(log_->cursorRect()));
        QCOMPARE(log_->document()->lastBlock().text(), QStringLiteral("Запрос данных - ок 199"));
    }

    // Adding a line costs the same with a long log as with a short one.
    void appendingStaysCheapInALongLog()
    {
        constexpr int kBatch = 2000;
        constexpr int kLongLog = 50000;
        const auto timeBatch = [this] {
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < kBatch; ++i)
                log_->AppendLog(QStringLiteral("Запрос данных - ок."));
            return clock.nsecsElapsed();
        };
        const qint64 early = timeBatch();
        for (int i = 0; i < kLongLog; ++i)
            log_->AppendLog(QStringLiteral("Запрос данных - ошибка связи"));
        const qint64 late = timeBatch();
        QCOMPARE(log_->document()->blockCount(), 2 * kBatch + kLongLog);
        QVERIFY2(late < early * 5 + 50'000'000,
                 qPrintable(QStringLiteral("first %1 ms, after %3 lines %2 ms")
                                .arg(early / 1e6).arg(late / 1e6).arg(kLongLog)));
    }
};

QTEST_MAIN(OperatorLogTest)
#include "tst_operator_log.moc"
