/*
 * Drives the address field with key, wheel and focus events and checks three things apart: the
 * text shown, the number read from it and the refusals signalled. init() builds a fresh window
 * before a test and cleanup() destroys it, so no text or focus carries over. Text goes in through
 * SetText(), past the key handling, or through Type(), which meets it; that choice decides whether
 * the key filter takes part. The default locale is shared by the whole process, so init() sets it
 * and cleanup() puts it back to C.
 */
#include "app/widgets/address_spin_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using olvenor::AddressSpinEdit;

// The address field inside a window with a second field to move the focus to.
class AddressSpinEditTest : public QObject {
    Q_OBJECT

private:
    // Parent of both fields below: deleting it deletes them, so their pointers are valid from
    // init() to cleanup().
    QWidget* window_ = nullptr;
    AddressSpinEdit* field_ = nullptr;
    QLineEdit* other_ = nullptr;

    // Each character as the keyboard would deliver it, Cyrillic included.
    void Type(const QString& characters)
    {
        // sendEvent() delivers at once, so the field can be compared as soon as Type() returns.
        for (const QChar c : characters) {
            // Qt's key codes for ASCII letters are the upper-case character codes: 'x' (0x78)
            // becomes 'X' (0x58), which is Qt::Key_X. A letter such as 'Ж' has no such code here,
            // and the event's text alone carries it.
            const auto key =
                c.unicode() < 0x80 ? static_cast<Qt::Key>(c.toUpper().unicode()) : Qt::Key_unknown;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field_, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field_, &release);
        }
    }

    // Writes to the inner line edit with no key event, so text that typing would refuse, such as
    // "abc", can be set up. The field must have a QLineEdit child.
    void SetText(const QString& text) { field_->findChild<QLineEdit*>()->setText(text); }

private slots:
    void init()
    {
        // The decimal separator of this locale is a comma, on which rows such as "1," and "1,5"
        // depend.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        window_ = new QWidget;
        auto* layout = new QVBoxLayout(window_);
        field_ = new AddressSpinEdit(window_);
        other_ = new QLineEdit(window_);
        layout->addWidget(field_);
        layout->addWidget(other_);
        window_->show();
        // A widget reports focus only in the active window, so activation is awaited before the
        // focus is set and checked.
        QApplication::setActiveWindow(window_);
        QVERIFY(QTest::qWaitForWindowActive(window_));
        field_->setFocus();
        QTRY_VERIFY(field_->hasFocus());
    }

    void cleanup()
    {
        delete window_;
        window_ = nullptr;
        QLocale::setDefault(QLocale::c());
    }

    // The text is compared as well as the value, since Value() also gives 1 for text it cannot
    // read.
    void startsAtOne()
    {
        QCOMPARE(field_->text(), QStringLiteral("1"));
        QCOMPARE(field_->Value(), 1);
    }

    // Text that is not a whole number reads as 1, while a number outside 1 to 128 reads as it
    // stands. "$7F" is 7 * 16 + 15 = 127; "99999999999" does not fit an int and counts as
    // unreadable.
    void readsTextUnclamped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("empty") << "" << 1;
        QTest::newRow("letters") << "abc" << 1;
        QTest::newRow("above range") << "200" << 200;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("negative") << "-5" << -5;
        QTest::newRow("hexadecimal") << "$7F" << 127;
        QTest::newRow("leading blanks") << "  12" << 12;
        QTest::newRow("decimal separator") << "1," << 1;
        QTest::newRow("beyond 32 bits") << "99999999999" << 1;
    }
    // The text is compared after Value() has run, so reading must not rewrite what was entered.
    void readsTextUnclamped()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        SetText(text);
        QCOMPARE(field_->Value(), value);
        QCOMPARE(field_->text(), text);
    }

    // Leaving the field moves a number to the nearer bound and leaves other text alone: "0x100" is
    // 256 and becomes "128", but "abc" stays, although it reads as 1.
    void clampsNumbersWhenLeft_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("afterLeaving");
        QTest::newRow("empty stays") << ""
                                     << "";
        QTest::newRow("letters stay") << "abc"
                                      << "abc";
        QTest::newRow("200 becomes 128") << "200"
                                         << "128";
        QTest::newRow("0 becomes 1") << "0"
                                     << "1";
        QTest::newRow("-5 becomes 1") << "-5"
                                      << "1";
        QTest::newRow("hexadecimal above") << "0x100"
                                           << "128";
        QTest::newRow("inside range stays") << "64"
                                            << "64";
        QTest::newRow("decimal separator stays") << "1,5"
                                                 << "1,5";
    }
    void clampsNumbersWhenLeft()
    {
        QFETCH(QString, text);
        QFETCH(QString, afterLeaving);
        SetText(text);
        // The correction is expected when the focus leaves, so the text is compared only after the
        // other field has it.
        other_->setFocus();
        QTRY_VERIFY(other_->hasFocus());
        QCOMPARE(field_->text(), afterLeaving);
    }

    // The step is applied to the value as read and the result is then bounded. From "200" down
    // gives 199, so "128"; bounding first would give 127. From "0" up gives 1, where bounding
    // first would give 2. Letters read as 1, so up gives 2, and down gives 0, raised to 1.
    void arrowsStepTheValueReadWithinBounds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("after");
        QTest::newRow("up at 128") << "128" << int(Qt::Key_Up) << "128";
        QTest::newRow("down at 1") << "1" << int(Qt::Key_Down) << "1";
        QTest::newRow("up") << "5" << int(Qt::Key_Up) << "6";
        QTest::newRow("down") << "5" << int(Qt::Key_Down) << "4";
        QTest::newRow("down on letters") << "abc" << int(Qt::Key_Down) << "1";
        QTest::newRow("up on letters") << "abc" << int(Qt::Key_Up) << "2";
        QTest::newRow("down from 200") << "200" << int(Qt::Key_Down) << "128";
        QTest::newRow("up from 0") << "0" << int(Qt::Key_Up) << "1";
        // One more than this does not fit an int: a sum that wrapped round would turn negative and
        // end at 1 instead of 128. The next row is the same case at the lower limit.
        QTest::newRow("up at the 32-bit limit") << "2147483647" << int(Qt::Key_Up) << "128";
        QTest::newRow("down at the 32-bit limit") << "-2147483648" << int(Qt::Key_Down) << "1";
    }
    void arrowsStepTheValueReadWithinBounds()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(QString, after);
        SetText(text);
        QTest::keyClick(field_, static_cast<Qt::Key>(key));
        QCOMPARE(field_->text(), after);
    }

    // Calls the steps directly, without a key event: 128 stays at the upper bound, and "xyz" reads
    // as 1, steps to 0 and is raised to 1.
    void spinButtonsStepLikeTheArrows()
    {
        SetText(QStringLiteral("128"));
        field_->stepUp();
        QCOMPARE(field_->text(), QStringLiteral("128"));
        SetText(QStringLiteral("xyz"));
        field_->stepDown();
        QCOMPARE(field_->text(), QStringLiteral("1"));
    }

    // A turn of the wheel over the field, focused or not, with Ctrl (ten steps in Qt) or not.
    void wheelLeavesTheAddress_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("focused") << true << int(Qt::NoModifier);
        QTest::newRow("not focused") << false << int(Qt::NoModifier);
        QTest::newRow("not focused, Ctrl") << false << int(Qt::ControlModifier);
    }
    void wheelLeavesTheAddress()
    {
        QFETCH(bool, focused);
        QFETCH(int, modifiers);
        SetText(QStringLiteral("5"));
        if (!focused) {
            other_->setFocus();
            QTRY_VERIFY(other_->hasFocus());
        }
        // 120 is one notch of a common wheel, tried both ways. From 5 a step in either direction
        // would show, even ten at once: 15 upwards, or the bound 1 downwards.
        for (const int delta : {120, -120}) {
            const QPoint centre = field_->rect().center();
            QWheelEvent turn(centre, field_->mapToGlobal(centre), QPoint(), QPoint(0, delta),
                             Qt::NoButton, Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase,
                             false);
            QApplication::sendEvent(field_, &turn);
            QCOMPARE(field_->text(), QStringLiteral("5"));
        }
        // The turn must not bring the focus to the field either.
        QCOMPARE(field_->hasFocus(), focused);
    }

    // The separator accepted is that of the locale, and a refusal is counted per character: "aЖ"
    // gives two, and "1x2" gives one and leaves "12". Signs and digits pass in any order, so
    // "+-09" can be typed though it is no number.
    void keyFilter_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("refused");
        QTest::newRow("digits and signs") << "ru_RU"
                                          << "+-09"
                                          << "+-09" << 0;
        QTest::newRow("comma in a comma locale") << "ru_RU"
                                                 << ","
                                                 << "," << 0;
        QTest::newRow("point in a comma locale") << "ru_RU"
                                                 << "."
                                                 << "" << 1;
        QTest::newRow("point in a point locale") << "en_US"
                                                 << "."
                                                 << "." << 0;
        QTest::newRow("comma in a point locale") << "en_US"
                                                 << ","
                                                 << "" << 1;
        QTest::newRow("letters") << "ru_RU"
                                 << "aЖ"
                                 << "" << 2;
        QTest::newRow("blank") << "ru_RU"
                               << " "
                               << "" << 1;
        QTest::newRow("mixed") << "ru_RU"
                               << "1x2"
                               << "12" << 1;
    }
    void keyFilter()
    {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(int, refused);
        // The field already exists by now, so these rows also require it to follow a default
        // locale changed after its construction.
        QLocale::setDefault(QLocale(locale));
        SetText(QString());
        // Created after the text is cleared, so that it counts the refusals of the typing alone.
        QSignalSpy refusals(field_, &AddressSpinEdit::KeyRefused);
        Type(typed);
        QCOMPARE(field_->text(), text);
        QCOMPARE(refusals.count(), refused);
    }

    // The comma passes the key filter, yet "5," is then no whole number and reads as 1, not 5.
    void decimalSeparatorTypedReadsAsOne()
    {
        SetText(QStringLiteral("5"));
        // Puts the cursor after the 5, so that the comma lands behind it.
        field_->findChild<QLineEdit*>()->end(false);
        Type(QStringLiteral(","));
        QCOMPARE(field_->text(), QStringLiteral("5,"));
        QCOMPARE(field_->Value(), 1);
    }

    // Return and the keypad's Enter are separate keys, hence two refusals. Neither may count as
    // leaving the field: editingFinished stays silent and "200" is not brought down to "128".
    void enterOnlyBeeps()
    {
        SetText(QStringLiteral("200"));
        QSignalSpy refusals(field_, &AddressSpinEdit::KeyRefused);
        QSignalSpy finished(field_, &AddressSpinEdit::editingFinished);
        QTest::keyClick(field_, Qt::Key_Return);
        QTest::keyClick(field_, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(refusals.count(), 2);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(field_->text(), QStringLiteral("200"));
    }

    // Backspace at the end turns "12" into "1"; Home and Delete then remove the character in
    // front. None of these keys may be refused as a character outside the filter.
    void editingKeysWork()
    {
        SetText(QStringLiteral("12"));
        field_->findChild<QLineEdit*>()->end(false);
        QSignalSpy refusals(field_, &AddressSpinEdit::KeyRefused);
        QTest::keyClick(field_, Qt::Key_Backspace);
        QTest::keyClick(field_, Qt::Key_Home);
        QTest::keyClick(field_, Qt::Key_Delete);
        QCOMPARE(field_->text(), QString());
        QCOMPARE(refusals.count(), 0);
    }

    // Pasting goes round the filter for typed keys, so letters and a blank get in. The result is
    // not a number: it reads as 1 and, like other such text, stays when the field is left.
    void anyTextCanBePasted()
    {
        QApplication::clipboard()->setText(QStringLiteral("адрес 7"));
        SetText(QString());
        QTest::keyClick(field_, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(field_->text(), QStringLiteral("адрес 7"));
        QCOMPARE(field_->Value(), 1);
        other_->setFocus();
        QTRY_VERIFY(other_->hasFocus());
        QCOMPARE(field_->text(), QStringLiteral("адрес 7"));
    }
};

// Supplies the main() with the QApplication that widgets need. The moc file is included below it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(AddressSpinEditTest)
#include "tst_address_spin_edit.moc"
