#include "app/traffic/banded_scroll_bar_style.h"
#include "app/traffic/traffic_cell_delegate.h"
#include "app/traffic/traffic_window.h"
#include "event_count.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace olvenor;

namespace {

TrafficFrame Frame(int n)
{
    TrafficFrame frame;
    frame.time = QDateTime(QDate(2026, 12, 16), QTime(10, 15, 30), QTimeZone(3 * 3600)).addMSecs(n);
    frame.gapMicroseconds = n == 0 ? -1 : 1000;
    frame.direction = n % 2 ? FrameDirection::Received : FrameDirection::Sent;
    frame.bytes = QByteArray(1, char(n));
    frame.check = FrameCheck::Good;
    frame.meaning = QStringLiteral("кадр %1").arg(n);
    frame.command = n % 4 < 2 ? QStringLiteral("запрос данных") : QStringLiteral("запрос статуса");
    return frame;
}

QByteArray Lines(std::initializer_list<int> frames)
{
    QByteArray text;
    for (int n : frames)
        text += TrafficLine(Frame(n)) + '\n';
    return text;
}

} // namespace

class TrafficWindowTest : public QObject {
    Q_OBJECT

private slots:
    void framesComeInBatches();
    void aBatchComesWithAFrameOrByTwoSeconds_data();
    void aBatchComesWithAFrameOrByTwoSeconds();
    void capacityKeepsNewest();
    void capacityInBytesKeepsNewest();
    void aFullListLetsGoASliceAtATime();
    void pauseHoldsFramesUntilResumed();
    void filterByDirectionAndCommand();
    void copyAndSaveWhatIsShown();
    void clearForgetsAll();
    void screenShowsEveryBatch_data();
    void screenShowsEveryBatch();
    void cellsLookAsTheStyleDrawsThem();
    void aCellLaysOutOnlyWhatFits();
    void tableKeepsItsWidthWhenTheFirstPageFills();
    void aBatchLaysNothingOut();
    void aLongListFollowedKeepsItsScrollBarAsDrawn();
    void scrollBarLooksAsTheStyleDrawsIt_data();
    void scrollBarLooksAsTheStyleDrawsIt();
};

void TrafficWindowTest::framesComeInBatches()
{
    TrafficModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    for (int n = 0; n < 1000; ++n)
        model.Add(Frame(n));
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(model.BatchDue());
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 1000, 5000);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.Frame(999).meaning, QStringLiteral("кадр 999"));
}

// A frame a second or more after the last batch is listed at the end of the event that brought it
// (no wake-up of its own); one sooner waits for the next such frame, or two seconds from the last
// batch at the latest.
void TrafficWindowTest::aBatchComesWithAFrameOrByTwoSeconds_data()
{
    QTest::addColumn<int>("sinceBatch"); // milliseconds from the last batch to the frame
    QTest::addColumn<int>("dueIn");      // when the frame is listed; 0: at the end of its event
    QTest::newRow("at once") << 0 << 2000;
    QTest::newRow("0.3 s on") << 300 << 1700;
    QTest::newRow("just short of a second") << 999 << 1001;
    QTest::newRow("a second on") << 1000 << 0;
    QTest::newRow("1.7 s on") << 1700 << 0;
    QTest::newRow("long after") << 60'000 << 0;
}

void TrafficWindowTest::aBatchComesWithAFrameOrByTwoSeconds()
{
    QFETCH(int, sinceBatch);
    QFETCH(int, dueIn);
    qint64 now = 1'000'000;
    TrafficModel model;
    model.SetClock([&now] { return now; });
    model.Add(Frame(0));
    QCOMPARE(model.BatchDueIn(), 0); // the first frame: no batch before it
    QApplication::processEvents();
    QCOMPARE(model.rowCount(), 1);

    now += sinceBatch;
    model.Add(Frame(1));
    QCOMPARE(model.BatchDueIn(), dueIn);
    model.Add(Frame(2)); // another in the same event changes nothing already due
    QCOMPARE(model.BatchDueIn(), dueIn);
    QApplication::processEvents();
    QCOMPARE(model.rowCount(), dueIn == 0 ? 3 : 1);
    if (dueIn != 0) {
        // The next frame a second after the batch brings the waiting ones in with it.
        now += 1000 - sinceBatch;
        model.Add(Frame(3));
        QCOMPARE(model.BatchDueIn(), 0);
        QApplication::processEvents();
        QCOMPARE(model.rowCount(), 4);
    }
}

void TrafficWindowTest::capacityKeepsNewest()
{
    TrafficModel model(10);
    for (int n = 0; n < 7; ++n)
        model.Add(Frame(n));
    model.Flush();
    for (int n = 7; n < 25; ++n)
        model.Add(Frame(n)); // more than the capacity waits: the oldest waiting go first
    model.Flush();
    QCOMPARE(model.rowCount(), 10);
    QCOMPARE(model.Frame(0).meaning, QStringLiteral("кадр 15"));
    QCOMPARE(model.Frame(9).meaning, QStringLiteral("кадр 24"));
    QCOMPARE(model.Dropped(), 15);
}

// Frames of many bytes fill the list's memory before its rows: the oldest go, waiting or listed,
// until what is left fits.
void TrafficWindowTest::capacityInBytesKeepsNewest()
{
    const auto big = [](int n) {
        TrafficFrame frame = Frame(n);
        frame.bytes = QByteArray(256, '\xFF');
        frame.meaning = QStringLiteral("длинный %1").arg(n, 3, 10, QLatin1Char('0'));
        return frame;
    };
    const qint64 capacityBytes = 50 * TrafficModel::Cost(big(0));
    TrafficModel model(1000, capacityBytes);
    for (int n = 0; n < 40; ++n)
        model.Add(Frame(n));
    model.Flush();
    QCOMPARE(model.rowCount(), 40);
    for (int n = 40; n < 140; ++n)
        model.Add(big(n));
    QCOMPARE(model.Waiting(), 50);
    model.Flush();
    QCOMPARE(model.rowCount(), 50);
    QCOMPARE(model.Frame(0).meaning, QStringLiteral("длинный 090"));
    QCOMPARE(model.Frame(49).meaning, QStringLiteral("длинный 139"));
    QCOMPARE(model.Dropped(), 90);
    QVERIFY(model.MemoryCost() <= capacityBytes);
}

// A list of a thousand frames lets its oldest go ten at a time at least: it grows to 1010 rows,
// then goes back to the newest thousand.
void TrafficWindowTest::aFullListLetsGoASliceAtATime()
{
    TrafficModel model(1000);
    int next = 0;
    for (; next < 1000; ++next)
        model.Add(Frame(next));
    model.Flush();
    const QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    const std::pair<int, int> batches[] = {{4, 1004}, {4, 1008}, {2, 1010}, {1, 1000}, {4, 1004}};
    for (const auto& [frames, rows] : batches) {
        for (int n = 0; n < frames; ++n)
            model.Add(Frame(next++));
        model.Flush();
        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(model.Frame(0).meaning, QStringLiteral("кадр %1").arg(next - rows));
        QCOMPARE(model.Frame(rows - 1).meaning, QStringLiteral("кадр %1").arg(next - 1));
        QCOMPARE(model.Dropped(), next - rows);
    }
    QCOMPARE(removals.size(), 1);
}

void TrafficWindowTest::pauseHoldsFramesUntilResumed()
{
    TrafficModel model;
    TrafficWindow window(model, {});
    auto* pause = window.findChild<QPushButton*>(QStringLiteral("pauseButton"));
    model.Add(Frame(0));
    model.Flush();
    pause->click();
    model.Add(Frame(1));
    model.Add(Frame(2));
    QVERIFY(!model.BatchDue());
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.Waiting(), 2);
    pause->click();
    QCOMPARE(model.rowCount(), 3);
}

void TrafficWindowTest::filterByDirectionAndCommand()
{
    TrafficModel model;
    TrafficWindow window(model,
                         {QStringLiteral("запрос данных"), QStringLiteral("запрос статуса")});
    for (int n = 0; n < 8; ++n)
        model.Add(Frame(n));
    model.Flush();
    auto* direction = window.findChild<QComboBox*>(QStringLiteral("directionFilter"));
    auto* command = window.findChild<QComboBox*>(QStringLiteral("commandFilter"));
    QCOMPARE(window.ShownText(false), Lines({0, 1, 2, 3, 4, 5, 6, 7}));
    direction->setCurrentIndex(2); // received
    QCOMPARE(window.ShownText(false), Lines({1, 3, 5, 7}));
    command->setCurrentIndex(2); // status
    QCOMPARE(window.ShownText(false), Lines({3, 7}));
    direction->setCurrentIndex(0);
    QCOMPARE(window.ShownText(false), Lines({2, 3, 6, 7}));
}

void TrafficWindowTest::copyAndSaveWhatIsShown()
{
    TrafficModel model;
    TrafficWindow window(model, {});
    for (int n = 0; n < 5; ++n)
        model.Add(Frame(n));
    model.Flush();
    window.View().selectRow(3);
    window.View().selectionModel()->select(window.View().model()->index(1, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.findChild<QPushButton*>(QStringLiteral("copyButton"))->click();
    QCOMPARE(QApplication::clipboard()->text().toUtf8(), Lines({1, 3}));

    QTemporaryDir dir;
    QCOMPARE(window.SaveTo(dir.filePath(QStringLiteral("обмен.tsv"))), QString());
    QFile saved(dir.filePath(QStringLiteral("обмен.tsv")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), Lines({0, 1, 2, 3, 4}));
    QVERIFY(!window.SaveTo(dir.filePath(QStringLiteral("нет/такой/папки.tsv"))).isEmpty());
}

void TrafficWindowTest::clearForgetsAll()
{
    TrafficModel model;
    TrafficWindow window(model, {});
    model.Add(Frame(0));
    model.Flush();
    model.Add(Frame(1));
    window.findChild<QPushButton*>(QStringLiteral("clearButton"))->click();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.Waiting(), 0);
    model.Flush();
    QCOMPARE(model.rowCount(), 0);
}

// The table paints only the rows a batch brings and moves the rest on screen: what is on screen
// after each batch must be what painting the whole table afresh gives.
void TrafficWindowTest::screenShowsEveryBatch_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("listedFirst");
    QTest::addColumn<bool>("scrolledUp");
    QTest::addColumn<int>("direction"); // the direction filter's index
    QTest::addColumn<int>("batches");   // of 2, 3, ... frames, then of 4 from the sixth on
    QTest::newRow("filling the table") << 1000 << 3 << false << 0 << 5;
    QTest::newRow("filling past the first page") << 1000 << 0 << false << 0 << 20;
    QTest::newRow("following the end") << 1000 << 60 << false << 0 << 5;
    QTest::newRow("scrolled up") << 1000 << 60 << true << 0 << 5;
    QTest::newRow("oldest let go, following") << 60 << 60 << false << 0 << 5;
    QTest::newRow("oldest let go, scrolled up") << 60 << 60 << true << 0 << 5;
    QTest::newRow("oldest let go a slice at a time") << 1000 << 1000 << false << 0 << 8;
    QTest::newRow("oldest let go a slice at a time, scrolled up") << 1000 << 1000 << true << 0 << 8;
    QTest::newRow("received only") << 1000 << 60 << false << 2 << 5;
}

void TrafficWindowTest::screenShowsEveryBatch()
{
    QFETCH(int, capacity);
    QFETCH(int, listedFirst);
    QFETCH(bool, scrolledUp);
    QFETCH(int, direction);
    QFETCH(int, batches);
    TrafficModel model(capacity);
    TrafficWindow window(model, {});
    window.findChild<QComboBox*>(QStringLiteral("directionFilter"))->setCurrentIndex(direction);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A page of rows ending in half a row, as the window's own font and size may give.
    const int rowHeight = window.View().verticalHeader()->defaultSectionSize();
    const int viewportHeight = window.View().viewport()->height();
    window.resize(window.width(),
                  window.height() +
                      (rowHeight / 2 - viewportHeight % rowHeight + rowHeight) % rowHeight);
    QTRY_COMPARE(window.View().viewport()->height() % rowHeight, rowHeight / 2);
    int next = 0;
    for (; next < listedFirst; ++next)
        model.Add(Frame(next));
    model.Flush();
    QApplication::processEvents();
    if (scrolledUp)
        window.View().verticalScrollBar()->setValue(window.View().verticalScrollBar()->maximum() /
                                                    2);

    const auto screen = [&window] {
        // The table lays out on a zero timer and its scroll bar repaints after that.
        for (int pass = 0; pass < 3; ++pass)
            QApplication::processEvents();
        return window.screen()->grabWindow(window.winId()).toImage();
    };
    for (int batch = 0; batch < batches; ++batch) {
        for (int n = 0; n < (batch < 5 ? 2 + batch : 4); ++n)
            model.Add(Frame(next++));
        model.Flush();
        const QImage shown = screen();
        window.View().viewport()->repaint();
        window.View().verticalScrollBar()->repaint();
        QCOMPARE(shown, screen());
    }
}

// The table's own cell painter draws what the style's item painting draws: plain rows, a bad frame
// in red, a selected row, the current cell with the focus, the pause aligned right and a meaning
// too long for its column.
void TrafficWindowTest::cellsLookAsTheStyleDrawsThem()
{
    TrafficModel model;
    for (int n = 0; n < 8; ++n) {
        TrafficFrame frame = Frame(n);
        if (n == 2)
            frame.check = FrameCheck::Bad;
        if (n == 5)
            frame.meaning = QStringLiteral("очень длинное значение кадра ").repeated(20);
        if (n == 6)
            frame.bytes = QByteArray(256, '\x5A');
        model.Add(frame);
    }
    model.Flush();
    TrafficWindow window(model, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableView& view = window.View();
    view.selectRow(3);
    view.setCurrentIndex(view.model()->index(6, TrafficModel::Meaning));
    view.setFocus();

    const auto shown = [&view] {
        QApplication::processEvents();
        return view.viewport()->grab().toImage();
    };
    const QImage ours = shown();
    view.setItemDelegate(new QStyledItemDelegate(&view));
    QCOMPARE(shown(), ours);
}

// A cell lays out only what fits in it, however long its text: what it shows is unchanged (see
// cellsLookAsTheStyleDrawsThem).
void TrafficWindowTest::aCellLaysOutOnlyWhatFits()
{
    const QFontMetrics metrics(QApplication::font());
    const QString text = QStringLiteral("5A ").repeated(100000);
    const QString shown = TrafficCellDelegate::ShownPart(text, metrics, 300);
    QVERIFY(shown.size() <= 302);
    QVERIFY(metrics.horizontalAdvance(shown.chopped(1)) > 300); // still more than fits
    QCOMPARE(shown.chopped(1), text.left(shown.size() - 1));
    QCOMPARE(shown.back(), QChar(0x2026));
    QCOMPARE(TrafficCellDelegate::ShownPart(QStringLiteral("01 03"), metrics, 300),
             QStringLiteral("01 03"));
}

// The columns do not move when the list grows past its first page.
void TrafficWindowTest::tableKeepsItsWidthWhenTheFirstPageFills()
{
    TrafficModel model;
    TrafficWindow window(model, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    model.Add(Frame(0));
    model.Flush();
    QApplication::processEvents();
    const int width = window.View().viewport()->width();
    const int rowsOnAPage = window.View().viewport()->height() / window.View().rowHeight(0) + 1;
    for (int n = 1; n <= rowsOnAPage; ++n)
        model.Add(Frame(n));
    model.Flush();
    for (int pass = 0; pass < 3; ++pass)
        QApplication::processEvents();
    QVERIFY(window.View().verticalScrollBar()->maximum() > 0);
    QCOMPARE(window.View().viewport()->width(), width);
}

// Listing a batch moves the rows and changes the count, and nothing else: the window's row of
// controls is not laid out again. At the window's size the count's longest text is shown whole.
void TrafficWindowTest::aBatchLaysNothingOut()
{
    TrafficModel model(20);
    TrafficWindow window(model, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    EventCount requests(window, QEvent::LayoutRequest);
    int next = 0;
    for (int batch = 0; batch < 12; ++batch) {
        for (int n = 0; n < 3; ++n)
            model.Add(Frame(next++));
        model.Flush();
        QApplication::processEvents();
    }
    auto* count = window.findChild<QLabel*>(QStringLiteral("frameCount"));
    QCOMPARE(count->text(), QStringLiteral("Кадров: 20, старых убрано: 16"));
    auto* pause = window.findChild<QPushButton*>(QStringLiteral("pauseButton"));
    pause->setChecked(true);
    QApplication::processEvents();
    QCOMPARE(count->text(), QStringLiteral("Кадров: 20, ждут показа: 0, старых убрано: 16"));
    pause->setChecked(false);
    QApplication::processEvents();
    QCOMPARE(requests.count, 0);
    const QString longest =
        QStringLiteral("Кадров: 100000, ждут показа: 100000, старых убрано: 9999999999");
    QVERIFY(count->fontMetrics().horizontalAdvance(longest) <= count->contentsRect().width());
}

// Followed at its end, a list long enough that the handle is as short as it gets no longer moves
// it: batches leave the scroll bar as it was drawn, until the list is scrolled.
void TrafficWindowTest::aLongListFollowedKeepsItsScrollBarAsDrawn()
{
    TrafficModel model(100000);
    TrafficWindow window(model, {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int next = 0;
    for (; next < 5000; ++next)
        model.Add(Frame(next));
    model.Flush();
    for (int pass = 0; pass < 3; ++pass)
        QApplication::processEvents();
    QScrollBar& bar = *window.View().verticalScrollBar();
    QCOMPARE(bar.value(), bar.maximum());
    const EventCount paints(bar, QEvent::Paint);
    for (int batch = 0; batch < 10; ++batch) {
        for (int n = 0; n < 4; ++n)
            model.Add(Frame(next++));
        model.Flush();
        for (int pass = 0; pass < 3; ++pass)
            QApplication::processEvents();
    }
    QCOMPARE(bar.value(), bar.maximum());
    QCOMPARE(paints.count, 0);
    bar.setValue(bar.maximum() / 2);
    QTRY_VERIFY(paints.count > 0);
}

// The traffic table's scroll bar, drawn a band of rows at a time, is pixel for pixel the one the
// style draws whole: at every position, a band's edge on the handle or an arrow, heights just
// around a band's.
void TrafficWindowTest::scrollBarLooksAsTheStyleDrawsIt_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::newRow("nothing to scroll") << 400 << 0 << 0;
    QTest::newRow("at the top") << 400 << 1000 << 0;
    QTest::newRow("in the middle") << 400 << 1000 << 480;
    QTest::newRow("at the end") << 400 << 1000 << 1000;
    QTest::newRow("long list, at the end") << 517 << 100000 << 100000;
    QTest::newRow("one band") << BandedScrollBarStyle::kBandRows << 50 << 25;
    QTest::newRow("one band and a row") << BandedScrollBarStyle::kBandRows + 1 << 50 << 25;
    QTest::newRow("two bands less a row") << 2 * BandedScrollBarStyle::kBandRows - 1 << 50 << 50;
}

void TrafficWindowTest::scrollBarLooksAsTheStyleDrawsIt()
{
    QFETCH(int, height);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QScrollBar bar(Qt::Vertical);
    bar.resize(bar.sizeHint().width(), height);
    bar.setRange(0, maximum);
    bar.setPageStep(40);
    bar.setValue(value);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    const QImage whole = bar.grab().toImage();
    BandedScrollBarStyle banded;
    bar.setStyle(&banded);
    QCOMPARE(bar.grab().toImage(), whole);
    bar.setStyle(nullptr);
}

QTEST_MAIN(TrafficWindowTest)
#include "tst_traffic_window.moc"
