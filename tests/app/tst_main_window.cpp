/*
 * Drives the real main window against a pseudo terminal and checks its layout, menus, captions and
 * keyboard order, and what its controls do to the session behind it. For every test, init builds a
 * terminal, a port map, a temporary data folder and a window, and cleanup takes them down in the
 * reverse order of need. Tests that use the line open the port through the dialog helper first,
 * then click controls, and read the outcome from the session's state, from the bytes that reach
 * the terminal, or from the error box. Timers and the window share the test's thread, so outcomes
 * that need a tick are awaited with the QTRY macros or inside the terminal's Read.
 */
#include "app/widgets/caption_label.h"
#include "app/widgets/error_box.h"
#include "app/widgets/window_fonts.h"
#include "app/window/main_window.h"
#include "engine/exchange_engine.h"

#include "testing/engine_fakes.h"
#include "testing/port_dialog_driver.h"
#include "testing/pseudo_terminal.h"
#include "testing/session_access.h"
#include "tests/record/record_files.h"
#include "window_controls.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using olvenor::Command;
using olvenor::LinkState;
using olvenor::MainWindow;
using namespace olvenor::testing;

namespace {

// The controls that switch together when the port opens. CommandSetEnabled walks this list, while
// startUpState and captionsFitTheirControls_data spell the names out again, so a new command
// control has to be added in those places too.
const QStringList kCommandSet{"ConnectButton",       "ZeroCorrectionButton", "SpanCorrectionButton",
                              "ChecksumButton",      "Threshold1Button",     "Threshold2Button",
                              "AssignAddressButton", "ReadThresholdsButton", "PollingBox"};
// Mapped to COM2 in init, so that opening that port fails. The path must not exist on the machine
// that runs the tests.
const QString kMissingDevice = QStringLiteral("/dev/olvenor-test-no-such-device");

} // namespace

// Qt Test calls init and cleanup around each data row as well as each plain test, so a row starts
// with a new window and an unopened port and can't lean on what an earlier row did.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order of declaration, which here gives the same order as
    // cleanup: the window, then the terminal, then the folder. Keep the order when adding members.
    std::unique_ptr<QTemporaryDir> data_; // the service record, kept apart from the operator's
    std::unique_ptr<PseudoTerminal> line_;
    std::unique_ptr<MainWindow> window_;

    // The default T suits checks on QWidget itself, such as isEnabled or geometry; name the type
    // to reach the members of a particular control. Most callers use the result without testing it
    // for null, so the name has to exist in the window.
    template <class T = QWidget> T* Control(const char* name) const
    {
        return FindControl<T>(*window_, QLatin1String(name));
    }
    // Read-only view of the engine's state. It is a reference, so a later call or a QTRY macro
    // sees what the ticks have changed since.
    const LinkState& State() { return SessionAccess::State(window_->Session()); }
    // Writable access to the engine's state, for putting it into the middle of an exchange without
    // any traffic on the line. establishLinkStartsTheEngineAndRestartsThePollCount relies on it.
    LinkState& ForceState()
    {
        return EngineStateAccess::Of(SessionAccess::Engine(window_->Session()));
    }
    // Null while no error box is up, which is how the tests state that nothing went wrong.
    QMessageBox* Box() { return window_->Errors().CurrentBox(); }

    void ChooseCom(DialogAnswer answer = DialogAnswer::Ok, const QString& port = QString())
    {
        // The call has to be qualified: inside the class the plain name finds this member first
        // and hides the helper in the namespace.
        olvenor::testing::ChooseCom(*window_, answer, port);
    }

    // True when the whole set agrees with the argument. The two questions are not opposites: with
    // one button enabled and the rest disabled, both CommandSetEnabled(true) and
    // CommandSetEnabled(false) return false, so a half-switched set fails either check.
    bool CommandSetEnabled(bool enabled) const
    {
        for (const QString& name : kCommandSet) {
            // The byte array made by toLatin1 lives until the end of the full expression, long
            // enough for Control to use its pointer. Storing the constData pointer in a variable
            // first would leave it dangling.
            if (Control(name.toLatin1().constData())->isEnabled() != enabled)
                return false;
        }
        return true;
    }

private slots:
    void init()
    {
        // The expected texts use the decimal comma, as in "42,8", so the locale is fixed here
        // whatever the machine's own is. It comes before the window is built, so that the fields
        // are filled and read under it.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        // The engine's ticks need this thread's event loop. A Read that blocked without serving
        // events would wait for a request that could not be sent meanwhile.
        line_ = std::make_unique<PseudoTerminal>(
            PseudoTerminal::Options{.serveEventsWhileReading = true});
        QVERIFY(line_->Valid());
        olvenor::PortMap map;
        QString error;
        // Two ports with different fates: COM1 leads to the pseudo terminal and opens, COM2 leads
        // nowhere and gives the failure path.
        QVERIFY(map.SetDevice(QStringLiteral("COM1"), line_->Path(), &error));
        QVERIFY(map.SetDevice(QStringLiteral("COM2"), kMissingDevice, &error));
        data_ = std::make_unique<QTemporaryDir>();
        window_ = std::make_unique<MainWindow>(map, data_->path());
        window_->show();
        // Focus, activation and grabbing of positions need a window that is really on screen, so
        // the tests start once it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup()
    {
        // The window goes first, as it may still hold the port open and write to the data folder.
        // The terminal outlives it so the port closes against a live line, and the temporary
        // folder, which deletes itself, goes last. Resetting an empty pointer does nothing, so
        // this also holds after an init that stopped half way.
        window_.reset();
        line_.reset();
        data_.reset();
    }

    void startUpState()
    {
        for (const char* button : {"ConnectButton", "ZeroCorrectionButton", "SpanCorrectionButton",
                                   "ChecksumButton", "Threshold1Button", "Threshold2Button",
                                   "AssignAddressButton", "ReadThresholdsButton"})
            QVERIFY2(!Control(button)->isEnabled(), button);
        // Checked though disabled: polling is on by default once the engine runs. Tests that need
        // a quiet line therefore uncheck it before they start anything.
        auto* polling = Control<QCheckBox>("PollingBox");
        QVERIFY(polling->isChecked());
        QVERIFY(!polling->isEnabled());
        // The address is a spin box, unlike the gas and threshold fields, so it is fetched through
        // the spin box base class, whose text() gives what is displayed.
        QCOMPARE(Control<QAbstractSpinBox>("AddressField")->text(), QStringLiteral("1"));
        QCOMPARE(Control<QLineEdit>("ZeroGasField")->text(), QStringLiteral("0"));
        QCOMPARE(Control<QLineEdit>("SpanGasField")->text(), QStringLiteral("42,8"));
        QCOMPARE(Control<QLineEdit>("Threshold1Field")->text(), QStringLiteral("7"));
        QCOMPARE(Control<QLineEdit>("Threshold2Field")->text(), QStringLiteral("11"));
        QCOMPARE(Control<QLabel>("ConcentrationLabel")->text(), QStringLiteral("C, % НКПР"));
        QCOMPARE(Control<QLabel>("ChecksumLabel")->text(), QStringLiteral("0"));
        auto* status = Control<olvenor::CaptionLabel>("StatusLabel");
        // The blank at the end belongs to the caption; the accessible name is compared with it as
        // well.
        QCOMPARE(status->text(), QStringLiteral("Статус "));
        // At the start the label's colour equals the window's background, so it does not stand
        // out. The automatic fill checked below is what lets a later colour show behind the text.
        QCOMPARE(status->Colour(), window_->palette().color(QPalette::Window));
        QVERIFY(status->autoFillBackground());
        QCOMPARE(OperatorLogLines(*window_), QStringList());
        auto* gauge = Control<QProgressBar>("PollGauge");
        QCOMPARE(gauge->value(), 0);
        QCOMPARE(gauge->minimum(), 0);
        // The text is a percentage of the range, so with 0 to 300 a value of 30 reads 10% and 0
        // reads 0%.
        QCOMPARE(gauge->maximum(), 300);
        QCOMPARE(gauge->text(), QStringLiteral("0%"));
        QVERIFY(!window_->Session().TicksRunning());
        QVERIFY(!SessionAccess::ReplyTimer(window_->Session()).isActive());
        QVERIFY(!window_->Session().Port().PortOpen());
        // Compares against a default-constructed state, so building the window must leave nothing
        // asked for and no exchange begun.
        QVERIFY(State() == LinkState{});
        QCOMPARE(Box(), nullptr);
        // Everything outside the command set can be used at once.
        for (const char* name : {"AddressField", "ZeroGasField", "SpanGasField", "Threshold1Field",
                                 "Threshold2Field", "OperatorLog"})
            QVERIFY2(Control(name)->isEnabled(), name);
    }

    void windowDesign()
    {
        QCOMPARE(window_->windowTitle(), QStringLiteral("Olvenor"));
        // Frame geometry includes the decoration the window system adds, so these are the outer
        // place and size, not those of the client area.
        QCOMPARE(window_->frameGeometry().topLeft(), QPoint(481, 182));
        QCOMPARE(window_->frameGeometry().size(), QSize(720, 537));
        QCOMPARE(window_->palette().color(QPalette::Window),
                 window_->palette().color(QPalette::Button));
        // Client positions are measured from just under the menu bar.
        QCOMPARE(window_->centralWidget()->mapTo(window_.get(), QPoint(0, 0)),
                 QPoint(0, window_->menuBar()->height()));
        // QFontInfo reports the font actually in use, where QFont would only repeat the one asked
        // for. A missing family replaced by a substitute is caught this way.
        const QFontInfo font(window_->font());
        QCOMPARE(font.family(), QString::fromLatin1(olvenor::kWindowFontFamily));
        QCOMPARE(font.pixelSize(), olvenor::kWindowFontPixels);
    }

    void menu()
    {
        QMenuBar* bar = window_->menuBar();
        // A native menu bar lives outside the window, and the client positions in these tests
        // count from a bar that takes up height inside it.
        QVERIFY(!bar->isNativeMenuBar());
        const QList<QAction*> entries = bar->actions();
        // The designed two, then "Сервис" for what goes beyond the designed form.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0]->text(), QStringLiteral("Com"));
        // No submenu: "Com" acts at once when chosen.
        QCOMPARE(entries[0]->menu(), nullptr);
        QCOMPARE(entries[1]->text(), QStringLiteral("Версия ПО"));
        QMenu* version = entries[1]->menu();
        QVERIFY(version);
        QCOMPARE(version->actions().size(), 1);
        QCOMPARE(version->actions()[0]->text(), QStringLiteral("Считать версию ПО"));
        QCOMPARE(entries[2]->text(), QStringLiteral("Сервис"));
        QCOMPARE(entries[2]->menu(), window_->ServiceMenu());
        QVERIFY(window_->ServiceMenu()->actions().contains(
            window_->findChild<QAction*>(QStringLiteral("BusScanAction"))));
        QVERIFY(window_->ServiceMenu()->actions().contains(
            window_->findChild<QAction*>(QStringLiteral("TrendAction"))));
        QStringList service;
        for (QAction* action : window_->ServiceMenu()->actions())
            service << action->text();
        const QStringList record = {QStringLiteral("Обмен по линии"),
                                    QStringLiteral("Протоколы калибровки"),
                                    QStringLiteral("Папка журнала")};
        // Joining with a separator turns the check into one substring search: the three entries
        // must stand next to each other in this order, while other entries may come before or
        // after them.
        QVERIFY2(service.join('|').contains(record.join('|')), qPrintable(service.join('|')));
        // findChildren searches the whole tree, so actions inside submenus are covered along with
        // those on the bar.
        for (QAction* action : window_->findChildren<QAction*>()) {
            QVERIFY(action->shortcut().isEmpty());
            QVERIFY(action->isEnabled());
        }
    }

    void noMnemonicsNoDefaultButton()
    {
        // An ampersand in an action's or button's text would make the next letter an Alt shortcut.
        for (QAction* action : window_->findChildren<QAction*>())
            QVERIFY2(!action->text().contains(QLatin1Char('&')), qPrintable(action->text()));
        for (QAbstractButton* button : window_->findChildren<QAbstractButton*>()) {
            QVERIFY2(!button->text().contains(QLatin1Char('&')), qPrintable(button->text()));
            QVERIFY(button->shortcut().isEmpty());
            // Check boxes fail this cast and are passed over, as default and autoDefault exist for
            // push buttons alone. With either one set, Enter on a focused button would click it.
            if (auto* push = qobject_cast<QPushButton*>(button)) {
                QVERIFY(!push->isDefault());
                QVERIFY(!push->autoDefault());
            }
        }
        // Qt's default format guesses whether a text is markup. Plain text shows characters such
        // as < as they are.
        for (QLabel* label : window_->findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void controlsAtTheirPlaces_data()
    {
        // Columns are matched to the streamed values by order and type. Qt Test turns a streamed
        // char literal into a QString, so the name column must be a QString.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::newRow("CalibrationFrame") << "CalibrationFrame" << QRect(24, 128, 369, 145);
        QTest::newRow("ReadingFrame") << "ReadingFrame" << QRect(32, 8, 369, 73);
        QTest::newRow("ThresholdsFrame") << "ThresholdsFrame" << QRect(24, 285, 281, 137);
        QTest::newRow("PollGauge") << "PollGauge" << QRect(472, 40, 201, 17);
        QTest::newRow("ConnectButton") << "ConnectButton" << QRect(560, 8, 113, 25);
        QTest::newRow("OperatorLog") << "OperatorLog" << QRect(472, 101, 193, 353);
        QTest::newRow("ZeroGasField") << "ZeroGasField" << QRect(27, 164, 78, 21);
        QTest::newRow("ZeroCorrectionButton") << "ZeroCorrectionButton" << QRect(176, 152, 185, 25);
        QTest::newRow("SpanCorrectionButton") << "SpanCorrectionButton" << QRect(176, 192, 185, 25);
        QTest::newRow("SpanGasField") << "SpanGasField" << QRect(27, 204, 78, 21);
        QTest::newRow("ChecksumButton") << "ChecksumButton" << QRect(24, 240, 185, 25);
        QTest::newRow("Threshold1Button") << "Threshold1Button" << QRect(120, 320, 145, 25);
        QTest::newRow("Threshold2Button") << "Threshold2Button" << QRect(120, 352, 145, 25);
        QTest::newRow("AssignAddressButton") << "AssignAddressButton" << QRect(232, 48, 161, 25);
        QTest::newRow("AddressField") << "AddressField" << QRect(344, 8, 57, 22);
        QTest::newRow("ReadThresholdsButton") << "ReadThresholdsButton" << QRect(120, 392, 145, 25);
        QTest::newRow("PollingBox") << "PollingBox" << QRect(560, 69, 121, 17);
        QTest::newRow("Threshold1Field") << "Threshold1Field" << QRect(32, 321, 65, 21);
        QTest::newRow("Threshold2Field") << "Threshold2Field" << QRect(34, 353, 71, 21);
    }
    void controlsAtTheirPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QWidget* control = Control(name.toLatin1().constData());
        // geometry() is relative to the parent, so this check is what makes the rectangles in the
        // table client positions.
        QCOMPARE(control->parentWidget(), window_->centralWidget());
        QCOMPARE(control->geometry(), place);
        // They keep their places when the window is resized.
        window_->resize(900, 700);
        QCOMPARE(control->geometry(), place);
        // At 400 wide a control such as PollGauge, which begins at x = 472, lies beyond the right
        // edge, and it still must not be moved or squeezed.
        window_->resize(400, 300);
        QCOMPARE(control->geometry(), place);
    }

    void labelsAtTheirPlacesSizedToTheirText_data()
    {
        // The rows give a point and no size, because a label's size follows from its text and
        // font.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("bold");
        QTest::newRow("ConcentrationLabel")
            << "ConcentrationLabel" << QPoint(56, 40) << 16 << false;
        QTest::newRow("CalibrationTitle") << "CalibrationTitle" << QPoint(24, 128) << 16 << true;
        QTest::newRow("ThresholdsTitle") << "ThresholdsTitle" << QPoint(27, 291) << 16 << true;
        QTest::newRow("ReadingTitle") << "ReadingTitle" << QPoint(32, 8) << 16 << true;
        QTest::newRow("ChecksumLabel") << "ChecksumLabel" << QPoint(233, 244) << 16 << false;
        QTest::newRow("StatusLabel") << "StatusLabel" << QPoint(40, 96) << 16 << false;
    }
    void labelsAtTheirPlacesSizedToTheirText()
    {
        QFETCH(QString, name);
        QFETCH(QPoint, place);
        QFETCH(int, pixels);
        QFETCH(bool, bold);
        auto* label = Control<olvenor::CaptionLabel>(name.toLatin1().constData());
        QCOMPARE(label->pos(), place);
        QCOMPARE(QFontInfo(label->font()).pixelSize(), pixels);
        QCOMPARE(label->font().bold(), bold);
        // Taken once from the label's font and used again after the caption changes, so the check
        // also relies on SetCaption keeping the font.
        const QFontMetrics metrics(label->font());
        // Reads the label afresh at each call, so the same test serves before and after the new
        // caption. Up to two pixels of slack are allowed: a text 80 pixels wide passes in a label
        // of 80 to 82, and fails at 79, where it would be cut, or at 83.
        const auto sizedToText = [&] {
            const int text = metrics.horizontalAdvance(label->text());
            return label->size() == label->sizeHint() && label->width() >= text &&
                   label->width() <= text + 2 && label->height() == metrics.height();
        };
        QVERIFY(sizedToText());
        // A new caption resizes the label to fit it.
        label->SetCaption(label->text() + QStringLiteral(" - ещё текст"));
        QVERIFY(sizedToText());
        QCOMPARE(label->pos(), place);
    }

    void captionsFitTheirControls_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"ConnectButton", "ZeroCorrectionButton", "SpanCorrectionButton",
                                 "ChecksumButton", "Threshold1Button", "Threshold2Button",
                                 "AssignAddressButton", "ReadThresholdsButton", "PollingBox"})
            QTest::newRow(name) << name;
    }
    void captionsFitTheirControls()
    {
        QFETCH(QString, name);
        auto* control = Control<QAbstractButton>(name.toLatin1().constData());
        const QFontInfo font(control->font());
        QCOMPARE(font.family(), QString::fromLatin1(olvenor::kWindowFontFamily));
        QCOMPARE(font.pixelSize(), olvenor::kWindowFontPixels);
        // initFrom copies the control's rectangle, state and font metrics but not its caption,
        // which is set by hand below.
        QStyleOptionButton option;
        option.initFrom(control);
        option.text = control->text();
        // The style lays the two kinds out differently: for a check box the contents are what
        // remains beside the indicator, so measuring the whole control would overstate the room
        // for its text.
        const bool checkBox = qobject_cast<QCheckBox*>(control) != nullptr;
        const QRect room = control->style()->subElementRect(
            checkBox ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option,
            control);
        const QSize text = control->fontMetrics().size(Qt::TextSingleLine, control->text());
        QVERIFY2(room.width() >= text.width() && room.height() >= text.height(),
                 qPrintable(QStringLiteral("%1: text %2x%3, room %4x%5")
                                .arg(control->text())
                                .arg(text.width())
                                .arg(text.height())
                                .arg(room.width())
                                .arg(room.height())));
    }

    void titlesStayInsideTheirFrames_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("bevel");
        QTest::newRow("ReadingTitle in ReadingFrame") << "ReadingTitle"
                                                      << "ReadingFrame";
        QTest::newRow("CalibrationTitle in CalibrationFrame") << "CalibrationTitle"
                                                              << "CalibrationFrame";
        QTest::newRow("ThresholdsTitle in ThresholdsFrame") << "ThresholdsTitle"
                                                            << "ThresholdsFrame";
        QTest::newRow("ConcentrationLabel in ReadingFrame") << "ConcentrationLabel"
                                                            << "ReadingFrame";
        QTest::newRow("ChecksumLabel in CalibrationFrame") << "ChecksumLabel"
                                                           << "CalibrationFrame";
    }
    void titlesStayInsideTheirFrames()
    {
        QFETCH(QString, label);
        QFETCH(QString, bevel);
        const QRect inner = Control(bevel.toLatin1().constData())->geometry();
        // Touching edges count as inside: ReadingTitle at (32, 8) shares its corner with
        // ReadingFrame and passes. The comparison needs label and frame to have the same parent,
        // since both rectangles are relative to it.
        QVERIFY(inner.contains(Control(label.toLatin1().constData())->geometry()));
    }

    void tabOrder()
    {
        // Tab skips disabled controls, so the port is opened first to bring the command set into
        // the chain.
        ChooseCom();
        QTRY_VERIFY(CommandSetEnabled(true));
        QApplication::setActiveWindow(window_.get());
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        Control("ConnectButton")->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), Control("ConnectButton"));
        // Starts after ConnectButton and ends with it: fifteen presses of Tab must come full
        // circle. OperatorLog is among them, so the log has to pass Tab on and not take it as
        // typed text.
        const QStringList expected{
            "OperatorLog",          "ZeroGasField",         "ZeroCorrectionButton",
            "SpanCorrectionButton", "SpanGasField",         "ChecksumButton",
            "Threshold1Button",     "Threshold2Button",     "AssignAddressButton",
            "AddressField",         "ReadThresholdsButton", "PollingBox",
            "Threshold1Field",      "Threshold2Field",      "ConnectButton"};
        QStringList visited;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            // The address field's inner line edit stands for the field.
            if (focus && !focus->objectName().size() && focus->parentWidget())
                focus = focus->parentWidget();
            // A lost focus is recorded as an empty name, so it shows up in the comparison and does
            // not crash the loop.
            visited << (focus ? focus->objectName() : QString());
        }
        QCOMPARE(visited, expected);
    }

    void assistiveTechnologySeesEveryControl_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessibleName");
        QTest::newRow("ZeroGasField") << "ZeroGasField"
                                      << "Значение для корректировки нуля";
        QTest::newRow("SpanGasField") << "SpanGasField"
                                      << "Значение ГСО -ПГС для корректировки чувствительности";
        QTest::newRow("Threshold1Field") << "Threshold1Field"
                                         << "ПОРОГ1";
        QTest::newRow("Threshold2Field") << "Threshold2Field"
                                         << "ПОРОГ2";
        QTest::newRow("AddressField") << "AddressField"
                                      << "Сетевой адрес";
        QTest::newRow("OperatorLog") << "OperatorLog"
                                     << "Журнал";
        QTest::newRow("SpanCorrectionButton") << "SpanCorrectionButton"
                                              << "Корректировка чувствительности";
        QTest::newRow("PollingBox") << "PollingBox"
                                    << "Постоянный опрос";
        QTest::newRow("ConcentrationLabel") << "ConcentrationLabel"
                                            << "C, % НКПР";
        QTest::newRow("StatusLabel") << "StatusLabel"
                                     << "Статус ";
    }
    void assistiveTechnologySeesEveryControl()
    {
        QFETCH(QString, name);
        QFETCH(QString, accessibleName);
        QAccessibleInterface* control =
            QAccessible::queryAccessibleInterface(Control(name.toLatin1().constData()));
        // Qt returns null for an object without an accessible interface, so this has to come
        // before the name is read.
        QVERIFY(control);
        QCOMPARE(control->text(QAccessible::Name), accessibleName);
    }

    void comOpensThePortAndEnablesTheCommands_data()
    {
        QTest::addColumn<int>("answer");
        // The answer travels as an int and is cast back in the test, so the enum needs no
        // metatype.
        QTest::newRow("OK") << int(DialogAnswer::Ok);
        QTest::newRow("Cancel still opens") << int(DialogAnswer::Cancel);
    }
    void comOpensThePortAndEnablesTheCommands()
    {
        QFETCH(int, answer);
        ChooseCom(static_cast<DialogAnswer>(answer));
        QVERIFY(window_->Session().Port().PortOpen());
        // Holds for Cancel as well: leaving the dialog that way still opens the port with the
        // settings it had.
        QCOMPARE(window_->Session().Port().Settings().PortNum, QStringLiteral("COM1"));
        QVERIFY(!line_->SlaveClosed());
        QVERIFY(CommandSetEnabled(true));
        QCOMPARE(Box(), nullptr);
        // "Com" neither starts nor stops the engine.
        QVERIFY(!window_->Session().TicksRunning());

        // Again on the open port: still open, never opened twice, still enabled.
        ChooseCom();
        QVERIFY(window_->Session().Port().PortOpen());
        QVERIFY(CommandSetEnabled(true));
        QCOMPARE(Box(), nullptr);
    }

    void comThatCannotOpenLeavesTheCommandsDisabled()
    {
        ChooseCom(DialogAnswer::Ok, QStringLiteral("COM2"));
        QVERIFY(!window_->Session().Port().PortOpen());
        // Asks that each command is disabled, which is stronger than asking that not all of them
        // are enabled.
        QVERIFY(CommandSetEnabled(false));
        // QVERIFY leaves the test when it fails, so the lines below can use the box without a null
        // check.
        QVERIFY(Box());
        QVERIFY2(
            Box()->text().startsWith(QStringLiteral("Unable to open com port (win error code: ")),
            qPrintable(Box()->text()));
        // The system's message as it stands, then what to do about it.
        const QStringList lines = Box()->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QLatin1Char(')')));
        QVERIFY2(lines[1].startsWith(QStringLiteral("Порт COM2")), qPrintable(lines[1]));
        Box()->button(QMessageBox::Ok)->click();
        // The box goes away through the event loop, not inside click(), hence the wait.
        QTRY_COMPARE(Box(), nullptr);

        // A later "Com" with a port that works succeeds.
        ChooseCom(DialogAnswer::Ok, QStringLiteral("COM1"));
        QVERIFY(window_->Session().Port().PortOpen());
        QVERIFY(CommandSetEnabled(true));
        QCOMPARE(Box(), nullptr);
    }

    void commandsOnlyAskForTheirCommand_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Command>("command");
        QTest::addColumn<bool>("startsEngine");
        QTest::newRow("Корректировка нуля")
            << "ZeroCorrectionButton" << Command::ZeroCorrection << false;
        QTest::newRow("Корректировка чувствительности")
            << "SpanCorrectionButton" << Command::SpanCorrection << false;
        QTest::newRow("Запрос контрольной суммы") << "ChecksumButton" << Command::Checksum << false;
        QTest::newRow("Установка ПОРОГ1")
            << "Threshold1Button" << Command::WriteThreshold1 << false;
        QTest::newRow("Установка ПОРОГ2")
            << "Threshold2Button" << Command::WriteThreshold2 << false;
        QTest::newRow("Чтение порогов")
            << "ReadThresholdsButton" << Command::ReadThresholds << false;
        // The one command here that starts the engine by itself. The others wait in the pending
        // set until the link is established.
        QTest::newRow("Изменение сетевого адреса")
            << "AssignAddressButton" << Command::AssignAddress << true;
    }
    void commandsOnlyAskForTheirCommand()
    {
        QFETCH(QString, button);
        QFETCH(Command, command);
        QFETCH(bool, startsEngine);
        ChooseCom();
        QVERIFY(CommandSetEnabled(true));
        // With polling on, the engine would send requests of its own once started, and the Read
        // below could not tell them from the command's.
        Control<QCheckBox>("PollingBox")->setChecked(false);
        QVERIFY(State().pending.Empty());
        QTest::mouseClick(Control(button.toLatin1().constData()), Qt::LeftButton);
        GoPastUnsettledQuestion(*window_); // no reading yet
        // Only the pending sets are compared. The rest of the state may differ, as the address
        // command has the ticks running by then.
        LinkState expected;
        expected.pending.Insert(command);
        QVERIFY(State().pending == expected.pending);
        QCOMPARE(window_->Session().TicksRunning(), startsEngine);
        if (!startsEngine) {
            // Pressed again, still asked for once; the engine is stopped and nothing goes out.
            QTest::mouseClick(Control(button.toLatin1().constData()), Qt::LeftButton);
            QVERIFY(State().pending == expected.pending);
            // An empty result after a short wait is the proof of silence, so this line costs its
            // full timeout whenever the test passes.
            QCOMPARE(line_->Read(1, 50), QByteArray());
        } else {
            // The address request goes out without "Установить связь".
            QVERIFY(!line_->Read(15, 2000).isEmpty());
            QTRY_VERIFY(State().pending.Empty());
        }
    }

    void versionCanBeReadBeforeThePortIsOpen()
    {
        auto* n2 = window_->findChild<QAction*>(QStringLiteral("ReadVersionAction"));
        QVERIFY(n2->isEnabled());
        n2->trigger();
        // The version has no command of its own: it is asked for as a checksum request.
        QVERIFY(State().pending.Contains(Command::Checksum));
        QVERIFY(!window_->Session().TicksRunning());

        // Served once the engine runs: the checksum request goes out first.
        ChooseCom();
        // PollingBox is left checked here, so the waiting command has to be served with polling
        // on.
        QTest::mouseClick(Control("ConnectButton"), Qt::LeftButton);
        const QByteArray request = line_->Read(8, 2000);
        QCOMPARE(request.size(), 8);
        // QCOMPARE wants both sides to have the same type, hence the cast from char.
        QCOMPARE(static_cast<quint8>(request[1]), quint8{0x03});
        QTRY_VERIFY(!State().pending.Contains(Command::Checksum));
    }

    void establishLinkStartsTheEngineAndRestartsThePollCount()
    {
        ChooseCom();
        Control<QCheckBox>("PollingBox")->setChecked(false);
        // Fakes an exchange under way late in a poll cycle: a request is out, reception is armed
        // and the count stands at 250. Establishing the link has to clear these three but keep the
        // pending command.
        ForceState().requestOutstanding = true;
        ForceState().receptionArmed = true;
        ForceState().pollTicks = 250;
        ForceState().pending.Insert(Command::ZeroCorrection);
        // A value that is no number makes the pending correction fail when a tick serves it, so no
        // real correction request is sent.
        Control<QLineEdit>("ZeroGasField")->setText(QStringLiteral("x"));
        // Keeps Errors() from telling its listeners about that failure, which is not the subject
        // here.
        window_->Errors().blockSignals(true);
        QTest::mouseClick(Control("ConnectButton"), Qt::LeftButton);
        QVERIFY(window_->Session().TicksRunning());
        QVERIFY(!State().requestOutstanding);
        QVERIFY(!State().receptionArmed);
        QCOMPARE(State().pollTicks, 0);
        // Read straight after the click, before the event loop has given a tick the chance to take
        // the command.
        QVERIFY(State().pending.Contains(Command::ZeroCorrection)); // asked for stays asked for
        auto* gauge = Control<QProgressBar>("PollGauge");
        QCOMPARE(gauge->value(), 0);
        QCOMPARE(gauge->text(), QStringLiteral("0%"));
        // Pressed again while running: the engine runs on, the gauge stays at 0.
        QTest::mouseClick(Control("ConnectButton"), Qt::LeftButton);
        QVERIFY(window_->Session().TicksRunning());
        QCOMPARE(gauge->value(), 0);
    }

    void failureInATickIsShownAndTheEngineGoesOn()
    {
        ChooseCom();
        Control<QCheckBox>("PollingBox")->setChecked(false);
        Control<QLineEdit>("ZeroGasField")->setText(QStringLiteral("abc"));
        QTest::mouseClick(Control("ZeroCorrectionButton"), Qt::LeftButton);
        GoPastUnsettledQuestion(*window_);
        QTest::mouseClick(Control("ConnectButton"), Qt::LeftButton);
        // The value is converted when a tick serves the command, not when the button is pressed,
        // so the box appears some time after the engine starts.
        QTRY_VERIFY(Box());
        QCOMPARE(Box()->text(), QStringLiteral("'abc' is not a valid floating point value.\n"
                                               "В поле значения для корректировки нуля «abc» — "
                                               "не число: введите его с десятичным разделителем "
                                               "«,», например 12,5."));
        // A command that fails is dropped. If it stayed pending, each tick would fail on it again
        // and hold up the commands behind it.
        QVERIFY(!State().pending.Contains(Command::ZeroCorrection));
        QVERIFY(!State().requestOutstanding);
        QVERIFY(window_->Session().TicksRunning());
        QCOMPARE(line_->Read(1, 100), QByteArray()); // nothing was sent

        // With the box still open the engine serves the next command.
        Control<QLineEdit>("ZeroGasField")->setText(QStringLiteral("0"));
        QTest::mouseClick(Control("ZeroCorrectionButton"), Qt::LeftButton);
        GoPastUnsettledQuestion(*window_);
        QCOMPARE(line_->Read(15, 2000).size(), 15);
        QVERIFY(Box());
        // The same box is still up and none is queued behind it, so the second correction raised
        // no failure of its own.
        QCOMPARE(window_->Errors().Waiting(), 0);
    }

    void closingWithThePortOpenClosesIt()
    {
        ChooseCom();
        QVERIFY(!line_->SlaveClosed());
        QVERIFY(window_->close());
        QVERIFY(!window_->isVisible());
        QVERIFY(!window_->Session().Port().PortOpen());
        // The terminal may notice the closing a little later, so this waits, while the session's
        // own view above is exact at once.
        QTRY_VERIFY(line_->SlaveClosed());
        QCOMPARE(Box(), nullptr);
        window_.reset(); // the destroy step finds the port closed and shows nothing
        QVERIFY(line_->SlaveClosed());
    }

    void closingWithThePortNeverOpened()
    {
        QVERIFY(window_->close());
        QVERIFY(!window_->Session().Port().PortOpen());
        QCOMPARE(Box(), nullptr);
    }

    // A note typed but not entered when the window closes (also by a stop signal, which closes
    // it) is entered: the log and the journal hold it. A blank one adds nothing.
    void closingEntersATypedNote_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("note"); // empty: no line
        // The typed text ends in a blank and the expected note does not, so the row also covers
        // trimming.
        QTest::newRow("typed") << QStringLiteral("заменён сенсор ")
                               << QStringLiteral("заменён сенсор");
        QTest::newRow("blank") << QStringLiteral("  ") << QString();
    }
    void closingEntersATypedNote()
    {
        QFETCH(QString, typed);
        QFETCH(QString, note);
        TypeText(Control("OperatorLog"), typed);
        QVERIFY(window_->close());
        // A closed window is hidden, not destroyed, so its log can still be read.
        const QStringList shown = OperatorLogLines(*window_);
        const QList<QByteArray> journal =
            olvenor::test::FolderLines(data_->filePath(QStringLiteral("journal")));
        if (note.isEmpty()) {
            // Returning here also keeps front() below from being called on an empty list.
            QCOMPARE(shown, QStringList());
            QCOMPARE(journal, QList<QByteArray>());
            return;
        }
        QCOMPARE(shown.size(), 1);
        // The note goes into the pattern unescaped, so the rows must not hold characters with a
        // meaning in regular expressions. The end anchor is what catches a trailing blank left
        // untrimmed.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d Заметка: ") + note + '$')
                     .match(shown.front())
                     .hasMatch(),
                 qPrintable(shown.front()));
        QCOMPARE(journal.size(), 1);
        // The fifth tab-separated field of a journal line holds the text as the log shows it.
        // value(4) gives an empty string for a shorter line, so a malformed one fails the
        // comparison and does not crash.
        QCOMPARE(QString::fromUtf8(journal.front().split('\t').value(4)), shown.front());
    }

    void destroyingWithoutClosingClosesThePort()
    {
        ChooseCom();
        QVERIFY(!line_->SlaveClosed());
        window_.reset();
        // Checked without waiting, unlike after close(): by the time the destructor returns the
        // port must be shut.
        QVERIFY(line_->SlaveClosed());
    }
};

// Supplies main() with a QApplication, which widgets need. The class has Q_OBJECT in a source
// file, so its generated moc code is included after it.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
