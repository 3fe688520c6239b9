#include "app/operator_log/failure_line.h"
#include "app/operator_log/operator_log.h"

#include "window_controls.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

using olvenor::LogPosition;
using olvenor::OperatorLog;

namespace {

QStringList Shown(const OperatorLog& log)
{
    QStringList lines;
    for (std::size_t i = 0; i < log.Lines().Size(); ++i)
        lines << log.Lines().Line(i);
    return lines;
}

const QRegularExpression kNote(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d Заметка: (.*)$"));

QAccessibleTextInterface* AccessibleText(OperatorLog* log)
{
    return QAccessible::queryAccessibleInterface(log)->textInterface();
}

QString WholeText(OperatorLog* log)
{
    QAccessibleTextInterface* text = AccessibleText(log);
    return text->text(0, text->characterCount());
}

// A screen reader's copy of the log's text, kept from the change events alone, as a reader keeps
// it between reads.
class ReaderCopy {
public:
    explicit ReaderCopy(OperatorLog* log) : log_(log), text_(WholeText(log)) { attached_ = this; }
    ~ReaderCopy() { attached_ = nullptr; }
    ReaderCopy(const ReaderCopy&) = delete;
    ReaderCopy& operator=(const ReaderCopy&) = delete;

    static const ReaderCopy* Attached() { return attached_; }
    const QString& Text() const { return text_; }

    static void Take(QAccessibleEvent* event)
    {
        if (!attached_ || event->object() != attached_->log_)
            return;
        QString& text = attached_->text_;
        switch (event->type()) {
        case QAccessible::TextInserted: {
            const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
            text.insert(inserted->changePosition(), inserted->textInserted());
            break;
        }
        case QAccessible::TextRemoved: {
            const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
            text.remove(removed->changePosition(), removed->textRemoved().size());
            break;
        }
        case QAccessible::TextUpdated: {
            const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
            text.replace(updated->changePosition(), updated->textRemoved().size(),
                         updated->textInserted());
            break;
        }
        default:
            break;
        }
    }

private:
    static inline ReaderCopy* attached_ = nullptr;
    OperatorLog* log_;
    QString text_;
};

} // namespace

// The offscreen platform has no screen reader to switch accessibility on, so the test program
// stands in for Qt's switch and dispatch (its definitions take the place of Qt's): on while a
// ReaderCopy is attached, which gets the events; off otherwise, as offscreen is.
bool QAccessible::isActive()
{
    return ReaderCopy::Attached() != nullptr;
}

void QAccessible::updateAccessibility(QAccessibleEvent* event)
{
    ReaderCopy::Take(event);
}

class OperatorLogTest : public QObject {
    Q_OBJECT

private:
    OperatorLog* log_ = nullptr;
    QStringList beforeShown_;
    QList<std::size_t> linesWhenTold_;

    QPoint PointOn(std::size_t line) const
    {
        const QRect rect = log_->LineRect(line);
        return QPoint(rect.left() + 1, rect.center().y());
    }

private slots:
    void init()
    {
        log_ = new OperatorLog;
        log_->resize(193, 353);
        beforeShown_.clear();
        linesWhenTold_.clear();
        log_->SetBeforeShown([this](const QString& line) {
            beforeShown_ << line;
            linesWhenTold_ << log_->Lines().Size();
        });
        log_->show();
        QVERIFY(QTest::qWaitForWindowExposed(log_));
        QApplication::setActiveWindow(log_);
        log_->setFocus();
    }
    void cleanup()
    {
        delete log_;
        log_ = nullptr;
    }

    void linesAreKeptAsGiven_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("one line") << QStringList{"Запрос данных - ок"};
        QTest::newRow("lines in turn") << QStringList{"a", "b", "c"};
        QTest::newRow("trailing blanks") << QStringList{"Запрос данных - ошибка ", "x"};
        QTest::newRow("markup stays text") << QStringList{"<b>1</b>"};
        QTest::newRow("an empty line") << QStringList{"a", "", "b"};
    }
    void linesAreKeptAsGiven()
    {
        QFETCH(QStringList, lines);
        for (const QString& line : lines)
            log_->AppendLog(line);
        QCOMPARE(Shown(*log_), lines);
        QCOMPARE(beforeShown_, lines);
        // The journal hears of each line before the log holds it.
        for (qsizetype i = 0; i < linesWhenTold_.size(); ++i)
            QCOMPARE(linesWhenTold_[i], std::size_t(i));
        // The caret stands behind the line just added.
        QCOMPARE(log_->Caret(), log_->Lines().End());
        QCOMPARE(log_->Anchor(), log_->Caret());
    }

    // A long run: every line ever appended is still there, exactly and in order, with the
    // repeated texts and the ones seen once mixed as in a real log.
    void everyLineStaysAfterManyAppends()
    {
        constexpr int kLines = 100000;
        const QStringList texts{"Запрос данных - ок", "Запрос данных - ок.",
                                "Запрос данных - нет ответа", "Запрос конт. суммы - ок "};
        const auto textOf = [&](int i) {
            return i % 1000 == 7 ? QStringLiteral("строка %1").arg(i) : texts[i % texts.size()];
        };
        log_->SetBeforeShown({});
        for (int i = 0; i < kLines; ++i) {
            log_->AppendLog(textOf(i));
            if (i % 10000 == 0)
                QCoreApplication::processEvents();
        }
        QCOMPARE(log_->Lines().Size(), std::size_t(kLines));
        for (int i = 0; i < kLines; ++i)
            if (log_->Lines().Line(std::size_t(i)) != textOf(i))
                QFAIL(qPrintable(
                    QStringLiteral("line %1: %2").arg(i).arg(log_->Lines().Line(std::size_t(i)))));
        QVERIFY(!log_->LineRect(kLines - 1).isEmpty());
        // The first line can still be scrolled to, selected and copied.
        QTest::keyClick(log_, Qt::Key_Home, Qt::ControlModifier);
        QVERIFY(!log_->LineRect(0).isEmpty());
        QTest::keyClick(log_, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(log_->SelectedText(), textOf(0));
    }

    void typedTextBecomesANote_data()
    {
        // What the operator does: keys in angle brackets, anything else typed.
        QTest::addColumn<QStringList>("typing");
        QTest::addColumn<QString>("note"); // empty: no line added
        QTest::newRow("Enter adds it")
            << QStringList{"проверен датчик", "<Return>"} << "проверен датчик";
        QTest::newRow("keypad Enter") << QStringList{"x", "<Enter>"} << "x";
        QTest::newRow("Esc drops it") << QStringList{"ошибка", "<Escape>", "<Return>"} << "";
        QTest::newRow("blanks add nothing") << QStringList{"   ", "<Return>"} << "";
        QTest::newRow("edited while typed")
            << QStringList{"порогг", "<Backspace>", "<Home>", "новый ",   "<End>",
                           " 7",     "<Left>",      "<Left>", "<Delete>", "<Return>"}
            << "новый порог7";
        QTest::newRow("outer blanks trimmed") << QStringList{"  a  b  ", "<Return>"} << "a  b";
    }
    void typedTextBecomesANote()
    {
        QFETCH(QStringList, typing);
        QFETCH(QString, note);
        const QHash<QString, Qt::Key> keys{
            {"<Return>", Qt::Key_Return}, {"<Enter>", Qt::Key_Enter},
            {"<Escape>", Qt::Key_Escape}, {"<Backspace>", Qt::Key_Backspace},
            {"<Delete>", Qt::Key_Delete}, {"<Home>", Qt::Key_Home},
            {"<End>", Qt::Key_End},       {"<Left>", Qt::Key_Left}};
        log_->AppendLog(QStringLiteral("Запрос данных - ок"));
        for (const QString& step : typing) {
            if (keys.contains(step))
                QTest::keyClick(log_, keys[step]);
            else
                TypeText(log_, step);
        }
        QVERIFY(!log_->NoteOpen());
        if (note.isEmpty()) {
            QCOMPARE(Shown(*log_), QStringList{"Запрос данных - ок"});
            return;
        }
        // The program's line is untouched; the note is a line of its own, journalled first.
        QCOMPARE(log_->Lines().Size(), std::size_t(2));
        QCOMPARE(log_->Lines().Line(0), QStringLiteral("Запрос данных - ок"));
        const QRegularExpressionMatch match = kNote.match(log_->Lines().Line(1));
        QVERIFY2(match.hasMatch(), qPrintable(log_->Lines().Line(1)));
        QCOMPARE(match.captured(1), note);
        QCOMPARE(beforeShown_.value(1), log_->Lines().Line(1));
    }

    // Lines the program adds while a note is typed go above it; the note stays open and lands
    // after them. Pasted line breaks become spaces, so a note is one line.
    void noteStaysBelowNewLines()
    {
        TypeText(log_, QStringLiteral("замена"));
        log_->AppendLog(QStringLiteral("Запрос данных - ок"));
        QVERIFY(log_->NoteOpen());
        QGuiApplication::clipboard()->setText(QStringLiteral(" сенсора\nпроведена\t"));
        QTest::keyClick(log_, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(log_->NoteText(), QStringLiteral("замена сенсора проведена "));
        QTest::keyClick(log_, Qt::Key_Return);
        QCOMPARE(log_->Lines().Size(), std::size_t(2));
        QCOMPARE(log_->Lines().Line(0), QStringLiteral("Запрос данных - ок"));
        QCOMPARE(kNote.match(log_->Lines().Line(1)).captured(1),
                 QStringLiteral("замена сенсора проведена"));
        QVERIFY(!log_->LineRect(1).isEmpty());
    }

    // A keyboard layout or an input tool may give a character beyond the BMP as one key's text.
    void characterBeyondTheBmpIsTyped()
    {
        const QString fire = QString::fromUcs4(U"\U0001F525");
        TypeText(log_, QStringLiteral("a"));
        QTest::sendKeyEvent(QTest::Click, log_, Qt::Key_unknown, fire, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Click, log_, Qt::Key_unknown, fire.left(1), Qt::NoModifier);
        QCOMPARE(log_->NoteText(), QStringLiteral("a") + fire);
    }

    void keysSelect_data()
    {
        QTest::addColumn<QTestEventList>("keys");
        QTest::addColumn<QString>("selected");
        QTestEventList all;
        all.addKeyClick(Qt::Key_A, Qt::ControlModifier);
        QTest::newRow("Ctrl+A") << all << "первая\nвторая\nтретья";
        QTestEventList lastLine;
        lastLine.addKeyClick(Qt::Key_Home, Qt::ShiftModifier);
        QTest::newRow("Shift+Home") << lastLine << "третья";
        QTestEventList up;
        up.addKeyClick(Qt::Key_Up, Qt::ShiftModifier);
        QTest::newRow("Shift+Up") << up << "\nтретья";
        QTestEventList chars;
        chars.addKeyClick(Qt::Key_Home, Qt::ControlModifier);
        chars.addKeyClick(Qt::Key_Right);
        chars.addKeyClick(Qt::Key_Right, Qt::ShiftModifier);
        chars.addKeyClick(Qt::Key_Down, Qt::ShiftModifier);
        QTest::newRow("across lines") << chars << "ервая\nвт";
        QTestEventList moved;
        moved.addKeyClick(Qt::Key_Home, Qt::ShiftModifier);
        moved.addKeyClick(Qt::Key_Left);
        QTest::newRow("a move without Shift clears it") << moved << "";
    }
    void keysSelect()
    {
        QFETCH(QTestEventList, keys);
        QFETCH(QString, selected);
        for (const char* line : {"первая", "вторая", "третья"})
            log_->AppendLog(QString::fromUtf8(line));
        keys.simulate(log_);
        QCOMPARE(log_->SelectedText(), selected);
        QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
        QTest::keyClick(log_, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 selected.isEmpty() ? QStringLiteral("прежнее") : selected);
        // Selecting and copying typed nothing.
        QVERIFY(!log_->NoteOpen());
        QCOMPARE(log_->Lines().Size(), std::size_t(3));
    }

    void mouseSelects()
    {
        for (const char* line : {"первая", "вторая", "третья"})
            log_->AppendLog(QString::fromUtf8(line));
        QWidget* view = log_->viewport();
        QTest::mousePress(view, Qt::LeftButton, {}, PointOn(0));
        QTest::mouseMove(view, PointOn(1) + QPoint(log_->LineRect(1).width(), 0));
        QTest::mouseRelease(view, Qt::LeftButton, {},
                            PointOn(1) + QPoint(log_->LineRect(1).width(), 0));
        QCOMPARE(log_->SelectedText(), QStringLiteral("первая\nвторая"));
        QTest::mouseDClick(view, Qt::LeftButton, {}, PointOn(2) + QPoint(5, 0));
        QCOMPARE(log_->SelectedText(), QStringLiteral("третья"));
    }

    // Lines the program adds while the operator drags a selection leave the rows under the
    // pointer where they are; the view goes to the end once the button is released.
    void mouseSelectsWhileLinesArrive_data()
    {
        QTest::addColumn<int>("wheelSteps"); // scrolled up before pressing
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("following the end") << 0 << 96 << 98;
        QTest::newRow("scrolled up to read") << 15 << 50 << 52;
    }
    void mouseSelectsWhileLinesArrive()
    {
        QFETCH(int, wheelSteps);
        QFETCH(int, from);
        QFETCH(int, to);
        for (int i = 0; i < 100; ++i)
            log_->AppendLog(QStringLiteral("строка %1").arg(i));
        QWidget* view = log_->viewport();
        for (int i = 0; i < wheelSteps; ++i) {
            QWheelEvent up(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120),
                           Qt::NoButton, {}, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &up);
        }
        QVERIFY(!log_->LineRect(std::size_t(from)).isEmpty());
        const QPoint end =
            PointOn(std::size_t(to)) + QPoint(log_->LineRect(std::size_t(to)).width(), 0);
        QTest::mousePress(view, Qt::LeftButton, {}, PointOn(std::size_t(from)));
        log_->AppendLog(QStringLiteral("Запрос данных - ок"));
        QTest::mouseMove(view, end);
        log_->AppendLog(QStringLiteral("Запрос данных - ок"));
        QTest::mouseRelease(view, Qt::LeftButton, {}, end);
        QStringList selected;
        for (int i = from; i <= to; ++i)
            selected << QStringLiteral("строка %1").arg(i);
        QCOMPARE(log_->SelectedText(), selected.join(QLatin1Char('\n')));
        QVERIFY(log_->FollowsEnd());
        QVERIFY(log_->viewport()->rect().contains(log_->LineRect(101)));
    }

    // A window that takes the focus in the middle of a drag (an error box) may keep the button's
    // release from the log: the log follows its lines again at once.
    void focusLostMidDragEndsTheSelection()
    {
        for (int i = 0; i < 100; ++i)
            log_->AppendLog(QStringLiteral("строка %1").arg(i));
        QTest::mousePress(log_->viewport(), Qt::LeftButton, {}, PointOn(90));
        log_->AppendLog(QStringLiteral("Запрос данных - ок"));
        QVERIFY(!log_->FollowsEnd());
        QWidget box;
        box.show();
        QApplication::setActiveWindow(&box);
        QVERIFY(!log_->hasFocus());
        QVERIFY(log_->FollowsEnd());
        log_->AppendLog(QStringLiteral("Запрос данных - ок"));
        QVERIFY(log_->FollowsEnd());
    }

    void contextMenuCopies()
    {
        log_->AppendLog(QStringLiteral("Присвоение - ок"));
        log_->Select({0, 0}, {0, 10});
        QContextMenuEvent event(QContextMenuEvent::Mouse, PointOn(0),
                                log_->mapToGlobal(PointOn(0)));
        QApplication::sendEvent(log_->viewport(), &event);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = log_->findChild<QMenu*>()));
        QAction* copy = menu->findChild<QAction*>(QStringLiteral("CopyAction"));
        QVERIFY(copy && copy->isEnabled());
        copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Присвоение"));
        menu->close();
    }

    void longLinesWrapAtTheWidth()
    {
        log_->AppendLog(QString(200, QLatin1Char('x')));
        QVERIFY(log_->LineRect(0).height() > 2 * log_->fontMetrics().height());
        QVERIFY(log_->LineRect(0).right() < log_->viewport()->width());
        QCOMPARE(log_->horizontalScrollBar()->isVisible(), false);
        QCOMPARE(log_->verticalScrollBar()->isVisible(), false);
    }

    // Every new line scrolls into view, also when the operator had scrolled up to read; between
    // lines the view stays where the operator scrolled it.
    void newLinesScrollIntoView()
    {
        for (int i = 0; i < 200; ++i)
            log_->AppendLog(QStringLiteral("Запрос данных - ок %1").arg(i));
        QVERIFY(log_->viewport()->rect().contains(log_->LineRect(199)));
        QVERIFY(log_->LineRect(0).isEmpty());

        QWheelEvent up(QPointF(10, 10), log_->viewport()->mapToGlobal(QPointF(10, 10)), {},
                       QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(log_->viewport(), &up);
        QVERIFY(!log_->FollowsEnd());
        QVERIFY(log_->LineRect(199).isEmpty());
        QVERIFY(!log_->LineRect(190).isEmpty());
        log_->AppendLog(QStringLiteral("Запрос данных - ок 200"));
        QVERIFY(log_->FollowsEnd());
        QVERIFY(log_->viewport()->rect().contains(log_->LineRect(200)));

        QApplication::sendEvent(log_->viewport(), &up);
        QVERIFY(!log_->FollowsEnd());
        QTest::keyClick(log_, Qt::Key_End, Qt::ControlModifier);
        QVERIFY(log_->FollowsEnd());
        log_->AppendLog(QStringLiteral("Запрос данных - ок 201"));
        QVERIFY(log_->viewport()->rect().contains(log_->LineRect(201)));
        // The caret went to the end with Ctrl+End and stays there.
        QCOMPARE(log_->Caret(), log_->Lines().End());

        // A note lands in view, also when the operator scrolled up while typing it.
        TypeText(log_, QStringLiteral("x"));
        QTest::keyClick(log_, Qt::Key_PageUp);
        QVERIFY(!log_->FollowsEnd());
        QTest::keyClick(log_, Qt::Key_Return);
        QVERIFY(log_->viewport()->rect().contains(log_->LineRect(202)));
    }

    // A screen reader reads the log as text: every line, at its offset, with the caret.
    void screenReaderReadsTheLines()
    {
        QStringList lines;
        for (int i = 0; i < 1500; ++i) // more lines than one stretch of kept offsets
            lines << (i % 3 ? QStringLiteral("Запрос данных - ок")
                            : QStringLiteral("строка %1").arg(i));
        for (const QString& line : lines)
            log_->AppendLog(line);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(log_);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QVERIFY(accessible->state().readOnly);
        QAccessibleTextInterface* text = accessible->textInterface();
        QVERIFY(text);
        const QString whole = lines.join(QLatin1Char('\n'));
        QCOMPARE(text->characterCount(), int(whole.size()));
        QCOMPARE(text->cursorPosition(), int(whole.size()));
        int offset = 0;
        for (int i = 0; i < lines.size(); ++i) {
            int start = -1;
            int end = -1;
            const QString line =
                text->textAtOffset(offset + 1, QAccessible::LineBoundary, &start, &end);
            if (line != lines[i] || start != offset || end != offset + lines[i].size())
                QFAIL(qPrintable(
                    QStringLiteral("line %1: '%2' at %3-%4").arg(i).arg(line).arg(start).arg(end)));
            offset += int(lines[i].size()) + 1;
        }
        QCOMPARE(text->text(whole.size() - 22, whole.size()), whole.right(22));
        int start = -1;
        int end = -1;
        QCOMPARE(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end),
                 QStringLiteral("строка"));
        QCOMPARE(text->textBeforeOffset(text->characterCount() - 1, QAccessible::LineBoundary,
                                        &start, &end),
                 lines[1498]);
        text->setSelection(0, 0, 6);
        QCOMPARE(log_->SelectedText(), QStringLiteral("строка"));

        // A note being typed reads as a line after the last one, with the caret in it.
        TypeText(log_, QStringLiteral("абв"));
        QTest::keyClick(log_, Qt::Key_Left);
        const QString note = QStringLiteral("Заметка: абв");
        QCOMPARE(text->characterCount(), int(whole.size() + 1 + note.size()));
        QCOMPARE(text->cursorPosition(), text->characterCount() - 1);
        QCOMPARE(
            text->textAtOffset(text->characterCount() - 1, QAccessible::LineBoundary, &start, &end),
            note);
        QCOMPARE(start, int(whole.size()) + 1);
        QCOMPARE(text->text(whole.size() - 2, whole.size() + 4),
                 whole.right(2) + QStringLiteral("\nЗам"));
        QCOMPARE(text->textBeforeOffset(text->characterCount() - 1, QAccessible::LineBoundary,
                                        &start, &end),
                 lines.last());
        QTest::keyClick(log_, Qt::Key_Escape);
        QCOMPARE(text->characterCount(), int(whole.size()));
    }

    // With nothing in the log, a screen reader finds empty text, or the note alone.
    void screenReaderReadsAnEmptyLog()
    {
        QAccessibleTextInterface* text =
            QAccessible::queryAccessibleInterface(log_)->textInterface();
        QCOMPARE(text->characterCount(), 0);
        QCOMPARE(text->text(0, 10), QString());
        QCOMPARE(text->characterRect(0), QRect());
        int start = -1;
        int end = -1;
        QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), QString());
        TypeText(log_, QStringLiteral("x"));
        QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("Заметка: x"));
        QCOMPARE(text->textAtOffset(0, QAccessible::WordBoundary, &start, &end),
                 QStringLiteral("Заметка"));
        QVERIFY(!text->characterRect(0).isEmpty());
    }

    // What a screen reader keeps from the change events stays the text, also when a line comes
    // while a note is open on an empty log.
    void screenReaderFollowsTheChanges_data()
    {
        QTest::addColumn<QStringList>("before"); // the log's lines when the note is opened
        QTest::newRow("empty log") << QStringList{};
        QTest::newRow("a line") << QStringList{"Запрос данных - ок"};
    }
    void screenReaderFollowsTheChanges()
    {
        QFETCH(QStringList, before);
        for (const QString& line : before)
            log_->AppendLog(line);
        const ReaderCopy reader(log_);
        TypeText(log_, QStringLiteral("абв"));
        QCOMPARE(reader.Text(), WholeText(log_));
        log_->AppendLog(QStringLiteral("Запрос данных - нет ответа"));
        QCOMPARE(reader.Text(), WholeText(log_));
        QTest::keyClick(log_, Qt::Key_Backspace);
        QCOMPARE(reader.Text(), WholeText(log_));
        QTest::keyClick(log_, Qt::Key_Return);
        QCOMPARE(reader.Text(), WholeText(log_));
        log_->AppendLog(QStringLiteral("Запрос данных - ок"));
        QCOMPARE(reader.Text(), WholeText(log_));
    }

    // A screen reader finds each character of a wrapped line (or note) where it is drawn, on its
    // own row.
    void screenReaderFindsWrappedCharacters_data()
    {
        QTest::addColumn<bool>("note");
        QTest::newRow("line") << false;
        QTest::newRow("note") << true;
    }
    void screenReaderFindsWrappedCharacters()
    {
        QFETCH(bool, note);
        const QString words = QStringLiteral("замена сенсора проведена, проверен нуль");
        log_->AppendLog(QStringLiteral("Запрос данных - ок"));
        if (note)
            TypeText(log_, words);
        else
            log_->AppendLog(words);
        QAccessibleTextInterface* text = AccessibleText(log_);
        const int start = text->characterCount() - int(words.size());
        const QRect drawn =
            log_->LineRect(1).translated(log_->viewport()->mapToGlobal(QPoint(0, 0)));
        const QRect first = text->characterRect(start);
        const QRect last = text->characterRect(text->characterCount() - 1);
        QVERIFY2(last.top() > first.bottom(), "the last character is not on a later row");
        for (int offset = start; offset < text->characterCount(); ++offset) {
            if (words.at(offset - start).isSpace())
                continue; // a space may hang past a row's end where it breaks
            const QRect rect = text->characterRect(offset);
            QVERIFY2(drawn.contains(rect), qPrintable(QString::number(offset)));
            // The log's positions are its lines': a point on the note reads no offset of it.
            if (!note) {
                const QPoint on(rect.left() + rect.width() / 4, rect.center().y());
                QCOMPARE(text->offsetAtPoint(on), offset);
            }
        }
    }

    // At the end of the text (where the caret stands after the last line and in a note being
    // typed) the piece before is the one that ends there.
    void screenReaderReadsBeforeTheEnd_data()
    {
        QTest::addColumn<bool>("note");
        QTest::addColumn<int>("boundary");
        QTest::addColumn<QString>("expected");
        QTest::newRow("log, character") << false << int(QAccessible::CharBoundary) << "y";
        QTest::newRow("log, word") << false << int(QAccessible::WordBoundary) << "xy";
        QTest::newRow("note, character") << true << int(QAccessible::CharBoundary) << "д";
        QTest::newRow("note, word") << true << int(QAccessible::WordBoundary) << "вгд";
    }
    void screenReaderReadsBeforeTheEnd()
    {
        QFETCH(bool, note);
        QFETCH(int, boundary);
        QFETCH(QString, expected);
        log_->AppendLog(QStringLiteral("ab cd"));
        log_->AppendLog(QStringLiteral("w xy"));
        if (note)
            TypeText(log_, QStringLiteral("аб вгд"));
        QAccessibleTextInterface* text = AccessibleText(log_);
        const int end = text->characterCount();
        QCOMPARE(text->cursorPosition(), end);
        int start = -1;
        int stop = -1;
        QCOMPARE(
            text->textBeforeOffset(end, QAccessible::TextBoundaryType(boundary), &start, &stop),
            expected);
        QCOMPARE(start, end - int(expected.size()));
        QCOMPARE(stop, end);
    }

    void failureLinesAreTold_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("failure");
        QTest::newRow("good reply") << "Запрос данных - ок" << false;
        QTest::newRow("good reply ending in a space") << "Запрос конт. суммы - ок " << false;
        QTest::newRow("bad reply") << "Запрос данных - ошибка " << true;
        QTest::newRow("no reply") << "Запрос данных - нет ответа" << true;
        QTest::newRow("link lost") << "Запрос статуса - ошибка  связи" << true;
        QTest::newRow("refusal") << "Корректировка - отказ датчика: 04 (отказ устройства)" << true;
        QTest::newRow("a note saying error") << "12:04:31 Заметка: ошибка в схеме" << false;
        QTest::newRow("the journal's loss") << "Пропущено строк журнала: 3" << false;
    }
    // A failure's line stands out, by colour and by a mark in the margin beside it; the others
    // and the text itself stay as they are.
    void failureLinesAreTold()
    {
        QFETCH(QString, line);
        QFETCH(bool, failure);
        QCOMPARE(olvenor::ReportsFailure(line), failure);

        log_->AppendLog(QStringLiteral("Запрос данных - ок"));
        log_->AppendLog(line);
        QCOMPARE(Shown(*log_).constLast(), line);
        const QImage image = log_->viewport()->grab().toImage();
        const auto reddish = [](QColor c) {
            return c.red() > 120 && c.green() < 60 && c.blue() < 60;
        };
        const auto count = [&](QRect area, auto&& test) {
            int n = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    n += test(QColor(image.pixel(x, y))) ? 1 : 0;
            return n;
        };
        const QRect plain = log_->LineRect(0);
        const QRect shown = log_->LineRect(1);
        const QRect margin(0, shown.top(), 3, shown.height());
        QCOMPARE(count(QRect(0, plain.top(), 3, plain.height()), reddish), 0);
        QCOMPARE(count(plain, reddish), 0);
        QCOMPARE(count(margin, reddish) == margin.width() * margin.height(), failure);
        QCOMPARE(count(shown, reddish) > 10, failure);
        // Dark text on the line all the same.
        QVERIFY(count(shown, [](QColor c) { return c.lightness() < 110; }) > 10);
    }
};

QTEST_MAIN(OperatorLogTest)
#include "tst_operator_log.moc"
