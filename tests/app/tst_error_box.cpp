/*
 * Checks how error messages are worded, how the window title is derived from the program path, and
 * how message boxes are queued. The two text functions run over data tables of input and expected
 * output. The box tests drive a live ErrorBox through one cycle: Show() a message, inspect
 * CurrentBox(), click its Ok button, then let the event loop run until the next box or none is
 * current. Each test builds its own ErrorBox, so no queue or repeat count carries over.
 */
#include "app/widgets/error_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

using olvenor::ApplicationTitle;
using olvenor::ErrorBox;
using olvenor::ErrorBoxText;

class ErrorBoxTest : public QObject {
    Q_OBJECT

private:
    // Parent window for the boxes. Qt Test runs init() and cleanup() around each data row too, so
    // no two rows share it. A test's local ErrorBox is destroyed before cleanup() deletes this
    // widget.
    QWidget* owner_ = nullptr;

    // Closes a box as a user would, through its Ok button. A failed QVERIFY returns from this
    // helper only, not from the calling test.
    static void Dismiss(QMessageBox* box)
    {
        QVERIFY(box);
        box->button(QMessageBox::Ok)->click();
    }

private slots:
    void init()
    {
        owner_ = new QWidget;
        owner_->show();
    }
    void cleanup()
    {
        delete owner_;
        owner_ = nullptr;
    }

    // Each line's last character decides: a full stop is added only when its code is above that of
    // the full stop, 0x2E. Hence ")" (0x29), "-" (0x2D) and a blank (0x20) stay bare, while "/"
    // (0x2F) gains one.
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("letter") << "Floating point overflow"
                                << "Floating point overflow.";
        QTest::newRow("digit") << "code 5"
                               << "code 5.";
        QTest::newRow("cyrillic letter") << "Ошибка"
                                         << "Ошибка.";
        QTest::newRow("quote") << "'abc' is not a valid floating point value"
                               << "'abc' is not a valid floating point value.";
        QTest::newRow("closing parenthesis") << "Unable to open com port (win error code: 2)"
                                             << "Unable to open com port (win error code: 2)";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("hyphen is below the full stop") << "a -"
                                                       << "a -";
        QTest::newRow("blank is below the full stop") << "trailing "
                                                      << "trailing ";
        QTest::newRow("slash is above the full stop") << "path/"
                                                      << "path/.";
        QTest::newRow("each line of its own")
            << "'abc' is not a valid floating point value\nВ поле"
            << "'abc' is not a valid floating point value.\nВ поле.";
        // The empty line stays empty, and the colon (0x3A) is above 0x2E, so it is followed by a
        // full stop.
        QTest::newRow("an empty line between") << "first\n\nлиния:"
                                               << "first.\n\nлиния:.";
        // QString holds this character as two UTF-16 units. The last one lies in 0xDC00 to 0xDFFF,
        // above 0x2E, and the full stop must follow the pair without splitting it.
        QTest::newRow("outside the basic plane") << QString::fromUtf8("gas \xF0\x9F\x94\xA5")
                                                 << QString::fromUtf8("gas \xF0\x9F\x94\xA5.");
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }

    // The title is the file name up to its first full stop, with the first letter kept as it is
    // and the rest lowered: OLVENOR.EXE gives Olvenor, but olvenor stays lower case.
    void applicationTitle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("linux program") << "/usr/local/bin/olvenor"
                                       << "olvenor";
        QTest::newRow("windows program") << "C:/Tools/OLVENOR.EXE"
                                         << "Olvenor";
        QTest::newRow("cut at the first full stop") << "/opt/my.tool.bin"
                                                    << "my";
        QTest::newRow("mixed case") << "/x/OlvenorService"
                                    << "Olvenorservice";
        QTest::newRow("cyrillic") << "/x/ДАТЧИК"
                                  << "Датчик";
        QTest::newRow("empty") << ""
                               << "";
    }
    void applicationTitle()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ApplicationTitle(path), title);
    }

    void showsStopIconOkAndTitleWithoutBlocking()
    {
        ErrorBox errors(owner_);
        // Must be attached before Show(), since the signal is expected by the time that call
        // returns.
        QSignalSpy shown(&errors, &ErrorBox::BoxShown);
        errors.Show(QStringLiteral("Floating point overflow"));
        // Show() has returned with the box open: the caller was not held.
        QCOMPARE(shown.count(), 1);
        QMessageBox* box = errors.CurrentBox();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->text(), QStringLiteral("Floating point overflow."));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->windowTitle(), ApplicationTitle(QCoreApplication::applicationFilePath()));
        // Pins the literal name as well, so renaming the test executable breaks this line.
        QCOMPARE(box->windowTitle(), QStringLiteral("tst_error_box"));
        QVERIFY(box->isModal());
        Dismiss(box);
        // The box is let go through the event loop, so the check polls instead of reading once.
        QTRY_VERIFY(!errors.CurrentBox());
    }

    void oneBoxAtATimeInTurn()
    {
        ErrorBox errors(owner_);
        errors.Show(QStringLiteral("first"));
        errors.Show(QStringLiteral("second"));
        errors.Show(QStringLiteral("third"));
        QCOMPARE(errors.CurrentBox()->text(), QStringLiteral("first."));
        // The open box is not counted: three messages less one on screen leaves two.
        QCOMPARE(errors.Waiting(), 2);
        // Counts across the whole application, not through ErrorBox, so a second box opened by
        // mistake would be seen.
        const auto visibleBoxes = [] {
            int n = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                n += qobject_cast<QMessageBox*>(w) && w->isVisible() ? 1 : 0;
            return n;
        };
        QCOMPARE(visibleBoxes(), 1);
        Dismiss(errors.CurrentBox());
        QTRY_COMPARE(errors.CurrentBox()->text(), QStringLiteral("second."));
        Dismiss(errors.CurrentBox());
        QTRY_COMPARE(errors.CurrentBox()->text(), QStringLiteral("third."));
        QCOMPARE(errors.Waiting(), 0);
        Dismiss(errors.CurrentBox());
        QTRY_VERIFY(!errors.CurrentBox());
    }

    void repeatsAreCountedNotStacked()
    {
        ErrorBox errors(owner_);
        // The first call opens the box and the other 499 only raise its count.
        for (int i = 0; i < 500; ++i)
            errors.Show(QStringLiteral("Запрос не отправлен"));
        errors.Show(QStringLiteral("other"));
        errors.Show(QStringLiteral("other"));
        // Matches the open box although "other" came in between, so repeats need not be adjacent:
        // 500 + 1 = 501, and one message is left waiting.
        errors.Show(QStringLiteral("Запрос не отправлен"));
        QCOMPARE(errors.Waiting(), 1);
        QCOMPARE(errors.CurrentBox()->text(),
                 QStringLiteral("Запрос не отправлен.\n\nВсего таких ошибок: 501"));
        Dismiss(errors.CurrentBox());
        // Repeats are also merged while waiting, so the box opens with its count already at 2. The
        // count line follows the message and gets no full stop.
        QTRY_COMPARE(errors.CurrentBox()->text(),
                     QStringLiteral("other.\n\nВсего таких ошибок: 2"));
        Dismiss(errors.CurrentBox());
        QTRY_VERIFY(!errors.CurrentBox());
        // Once dismissed, the same failure opens a fresh box with a fresh count.
        errors.Show(QStringLiteral("other"));
        QCOMPARE(errors.CurrentBox()->text(), QStringLiteral("other."));
        Dismiss(errors.CurrentBox());
    }
};

// Creates the QApplication that widgets need before running the slots. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ErrorBoxTest)
#include "tst_error_box.moc"
