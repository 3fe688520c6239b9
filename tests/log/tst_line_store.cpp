/*
 * Checks a log store that holds repeated texts once and gives them a shared id. Lines are read
 * back by zero-based position, and texts by the id that Append returned. Qt Test runs the order
 * test once per row of its data table, with a fresh store each time.
 */
#include "log/line_store.h"

#include <QSet>
#include <QTest>

#include <string>
#include <vector>

using olvenor::LineStore;

class LineStoreTest : public QObject {
    Q_OBJECT

private slots:
    void linesComeBackInOrder_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("one line") << QStringList{"Запрос данных - ок"};
        // Six lines but three distinct texts, so Size must be 6 while TextCount is 3.
        QTest::newRow("repeats") << QStringList{"a", "b", "a", "a", "c", "b"};
        QTest::newRow("texts differing only at the end")
            << QStringList{"Запрос данных - ок", "Запрос данных - ок.", "Запрос данных - ок "};
        // An empty text still takes up a line: Size is 3 here, TextCount 2.
        QTest::newRow("empty lines") << QStringList{"", "x", ""};
    }
    void linesComeBackInOrder()
    {
        QFETCH(QStringList, lines);
        LineStore store;
        for (const QString& line : lines)
            store.Append(line.toStdString());
        QCOMPARE(store.Size(), std::size_t(lines.size()));
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(QString::fromStdString(std::string(store.Line(std::size_t(i)))), lines[i]);
        // Each distinct text is held once.
        QCOMPARE(store.TextCount(), std::size_t(QSet<QString>(lines.begin(), lines.end()).size()));
    }

    void sameTextSameNumber()
    {
        LineStore store;
        const LineStore::TextId ok = store.Append("Запрос данных - ок");
        const LineStore::TextId error = store.Append("Запрос данных - ошибка связи");
        QVERIFY(ok != error);
        QCOMPARE(store.Append("Запрос данных - ок"), ok);
        // Position 2 is the third append, the repeat, so it must lead back to the first id.
        QCOMPARE(store.TextOf(2), ok);
        QCOMPARE(store.Text(error), std::string_view("Запрос данных - ошибка связи"));
    }

    // Bytes are kept as given: a zero byte inside a text does not end it.
    void textsAreKeptByteForByte()
    {
        LineStore store;
        // The length is passed because a bare literal would stop at the zero byte and give "a",
        // the same text as the next append.
        const std::string withZero("a\0b", 3);
        store.Append(withZero);
        store.Append("a");
        QCOMPARE(store.TextCount(), std::size_t(2));
        QCOMPARE(std::string(store.Line(0)), withZero);
    }

    // Views handed out earlier keep their text while many more texts and lines are added (short
    // texts live inside their holder, long ones on the heap: both kinds).
    void earlierViewsStayValid()
    {
        LineStore store;
        const std::string longText(200, 'x');
        store.Append("short");
        store.Append(longText);
        const std::string_view shortView = store.Line(0);
        const std::string_view longView = store.Line(1);
        for (int i = 0; i < 20000; ++i)
            store.Append("note " + std::to_string(i));
        QCOMPARE(shortView, std::string_view("short"));
        QCOMPARE(longView, std::string_view(longText));
        // Two lines came before the loop, so note 19999 sits at 2 + 19999 = 20001.
        QCOMPARE(store.Line(20001), std::string_view("note 19999"));
    }
};

QTEST_APPLESS_MAIN(LineStoreTest)
#include "tst_line_store.moc"
