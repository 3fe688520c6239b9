#include "app/caption_label.h"
#include "app/engine_tick.h"
#include "app/error_box.h"
#include "app/main_window.h"
#include "app/window_fonts.h"
#include "engine/exchange_engine.h"

#include "testing/engine_fakes.h"
#include "testing/port_dialog_driver.h"
#include "testing/pseudo_terminal.h"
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
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <memory>

using olvenor::Command;
using olvenor::LinkState;
using olvenor::TForm1;
using namespace olvenor::testing;

namespace {

const QStringList kCommandSet{"Button1", "Button2", "Button3", "Button4", "Button5",
                              "Button6", "Button7", "Button8", "CheckBox1"};
const QString kMissingDevice = QStringLiteral("/dev/olvenor-test-no-such-device");

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PseudoTerminal> line_;
    std::unique_ptr<TForm1> form_;

    template <class T = QWidget>
    T* Control(const char* name) const
    {
        return FindControl<T>(*form_, QLatin1String(name));
    }
    const LinkState& State() { return form_->Engine().State(); }
    LinkState& ForceState() { return EngineStateAccess::Of(form_->Engine()); }
    QMessageBox* Box() { return form_->Errors().CurrentBox(); }

    void ChooseCom(DialogAnswer answer = DialogAnswer::Ok, const QString& port = QString())
    {
        olvenor::testing::ChooseCom(*form_, answer, port);
    }

    bool CommandSetEnabled(bool enabled) const
    {
        for (const QString& name : kCommandSet) {
            if (Control(name.toLatin1().constData())->isEnabled() != enabled)
                return false;
        }
        return true;
    }

private slots:
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        line_ = std::make_unique<PseudoTerminal>(PseudoTerminal::Options{.serveEventsWhileReading = true});
        QVERIFY(line_->Valid());
        olvenor::PortMap map;
        QString error;
        QVERIFY(map.SetDevice(QStringLiteral("COM1"), line_->Path(), &error));
        QVERIFY(map.SetDevice(QStringLiteral("COM2"), kMissingDevice, &error));
        form_ = std::make_unique<TForm1>(map);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    void cleanup()
    {
        form_.reset();
        line_.reset();
    }

    void startUpState()
    {
        for (const char* button : {"Button1", "Button2", "Button3", "Button4", "Button5",
                                   "Button6", "Button7", "Button8"})
            QVERIFY2(!Control(button)->isEnabled(), button);
        auto* polling = Control<QCheckBox>("CheckBox1");
        QVERIFY(polling->isChecked());
        QVERIFY(!polling->isEnabled());
        QCOMPARE(Control<QAbstractSpinBox>("SpinEdit1")->text(), QStringLiteral("1"));
        QCOMPARE(Control<QLineEdit>("Edit1")->text(), QStringLiteral("0"));
        QCOMPARE(Control<QLineEdit>("Edit2")->text(), QStringLiteral("42,8"));
        QCOMPARE(Control<QLineEdit>("Edit3")->text(), QStringLiteral("7"));
        QCOMPARE(Control<QLineEdit>("Edit4")->text(), QStringLiteral("11"));
        QCOMPARE(Control<QLabel>("Label1")->text(), QStringLiteral("C, % НКПР"));
        QCOMPARE(Control<QLabel>("Label5")->text(), QStringLiteral("0"));
        auto* status = Control<olvenor::CaptionLabel>("Label6");
        QCOMPARE(status->text(), QStringLiteral("Статус "));
        QCOMPARE(status->Colour(), form_->palette().color(QPalette::Window));
        QVERIFY(status->autoFillBackground());
        QCOMPARE(Control<QPlainTextEdit>("Memo1")->toPlainText(), QString());
        auto* gauge = Control<QProgressBar>("Gauge1");
        QCOMPARE(gauge->value(), 0);
        QCOMPARE(gauge->minimum(), 0);
        QCOMPARE(gauge->maximum(), 300);
        QCOMPARE(gauge->text(), QStringLiteral("0%"));
        QVERIFY(!form_->Tick().IsActive());
        QVERIFY(!form_->ReplyTimer().isActive());
        QVERIFY(!form_->Port().PortOpen());
        QVERIFY(State() == LinkState{});
        QCOMPARE(Box(), nullptr);
        // Everything outside the command set can be used at once.
        for (const char* name : {"SpinEdit1", "Edit1", "Edit2", "Edit3", "Edit4", "Memo1"})
            QVERIFY2(Control(name)->isEnabled(), name);
    }

    void windowDesign()
    {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Olvenor"));
        QCOMPARE(form_->frameGeometry().topLeft(), QPoint(481, 182));
        QCOMPARE(form_->frameGeometry().size(), QSize(720, 537));
        QCOMPARE(form_->palette().color(QPalette::Window),
                 form_->palette().color(QPalette::Button));
        // Client positions are measured from just under the menu bar.
        QCOMPARE(form_->centralWidget()->mapTo(form_.get(), QPoint(0, 0)),
                 QPoint(0, form_->menuBar()->height()));
        const QFontInfo font(form_->font());
        QCOMPARE(font.family(), QString::fromLatin1(olvenor::kWindowFontFamily));
        QCOMPARE(font.pixelSize(), olvenor::kWindowFontPixels);
    }

    void menu()
    {
        QMenuBar* bar = form_->menuBar();
        QVERIFY(!bar->isNativeMenuBar());
        const QList<QAction*> entries = bar->actions();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0]->text(), QStringLiteral("Com"));
        QCOMPARE(entries[0]->menu(), nullptr);
        QCOMPARE(entries[1]->text(), QStringLiteral("Версия ПО"));
        QMenu* version = entries[1]->menu();
        QVERIFY(version);
        QCOMPARE(version->actions().size(), 1);
        QCOMPARE(version->actions()[0]->text(), QStringLiteral("Считать версию ПО"));
        for (QAction* action : form_->findChildren<QAction*>()) {
            QVERIFY(action->shortcut().isEmpty());
            QVERIFY(action->isEnabled());
        }
    }

    void noMnemonicsNoDefaultButton()
    {
        for (QAction* action : form_->findChildren<QAction*>())
            QVERIFY2(!action->text().contains(QLatin1Char('&')), qPrintable(action->text()));
        for (QAbstractButton* button : form_->findChildren<QAbstractButton*>()) {
            QVERIFY2(!button->text().contains(QLatin1Char('&')), qPrintable(button->text()));
            QVERIFY(button->shortcut().isEmpty());
            if (auto* push = qobject_cast<QPushButton*>(button)) {
                QVERIFY(!push->isDefault());
                QVERIFY(!push->autoDefault());
            }
        }
        for (QLabel* label : form_->findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void controlsAtTheirPlaces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        QTest::newRow("Bevel2") << "Bevel2" << QRect(24, 128, 369, 145);
        QTest::newRow("Bevel1") << "Bevel1" << QRect(32, 8, 369, 73);
        QTest::newRow("Bevel3") << "Bevel3" << QRect(24, 285, 281, 137);
        QTest::newRow("Gauge1") << "Gauge1" << QRect(472, 40, 201, 17);
        QTest::newRow("Button1") << "Button1" << QRect(560, 8, 113, 25);
        QTest::newRow("Memo1") << "Memo1" << QRect(472, 101, 193, 353);
        QTest::newRow("Edit1") << "Edit1" << QRect(27, 164, 78, 21);
        QTest::newRow("Button2") << "Button2" << QRect(176, 152, 185, 25);
        QTest::newRow("Button3") << "Button3" << QRect(176, 192, 185, 25);
        QTest::newRow("Edit2") << "Edit2" << QRect(27, 204, 78, 21);
        QTest::newRow("Button4") << "Button4" << QRect(24, 240, 185, 25);
        QTest::newRow("Button5") << "Button5" << QRect(120, 320, 145, 25);
        QTest::newRow("Button6") << "Button6" << QRect(120, 352, 145, 25);
        QTest::newRow("Button7") << "Button7" << QRect(232, 48, 161, 25);
        QTest::newRow("SpinEdit1") << "SpinEdit1" << QRect(344, 8, 57, 22);
        QTest::newRow("Button8") << "Button8" << QRect(120, 392, 145, 25);
        QTest::newRow("CheckBox1") << "CheckBox1" << QRect(560, 69, 121, 17);
        QTest::newRow("Edit3") << "Edit3" << QRect(32, 321, 65, 21);
        QTest::newRow("Edit4") << "Edit4" << QRect(34, 353, 71, 21);
    }
    void controlsAtTheirPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        QWidget* control = Control(name.toLatin1().constData());
        QCOMPARE(control->parentWidget(), form_->centralWidget());
        QCOMPARE(control->geometry(), place);
        // They keep their places when the window is resized.
        form_->resize(900, 700);
        QCOMPARE(control->geometry(), place);
        form_->resize(400, 300);
        QCOMPARE(control->geometry(), place);
    }

    void labelsAtTheirPlacesSizedToTheirText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("bold");
        QTest::newRow("Label1") << "Label1" << QPoint(56, 40) << 16 << false;
        QTest::newRow("Label2") << "Label2" << QPoint(24, 128) << 16 << true;
        QTest::newRow("Label3") << "Label3" << QPoint(27, 291) << 16 << true;
        QTest::newRow("Label4") << "Label4" << QPoint(32, 8) << 16 << true;
        QTest::newRow("Label5") << "Label5" << QPoint(233, 244) << 16 << false;
        QTest::newRow("Label6") << "Label6" << QPoint(40, 96) << 16 << false;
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
        const QFontMetrics metrics(label->font());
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
        for (const char* name : {"Button1", "Button2", "Button3", "Button4", "Button5",
                                 "Button6", "Button7", "Button8", "CheckBox1"})
            QTest::newRow(name) << name;
    }
    void captionsFitTheirControls()
    {
        QFETCH(QString, name);
        auto* control = Control<QAbstractButton>(name.toLatin1().constData());
        const QFontInfo font(control->font());
        QCOMPARE(font.family(), QString::fromLatin1(olvenor::kWindowFontFamily));
        QCOMPARE(font.pixelSize(), olvenor::kWindowFontPixels);
        QStyleOptionButton option;
        option.initFrom(control);
        option.text = control->text();
        const bool checkBox = qobject_cast<QCheckBox*>(control) != nullptr;
        const QRect room = control->style()->subElementRect(
            checkBox ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option,
            control);
        const QSize text = control->fontMetrics().size(Qt::TextSingleLine, control->text());
        QVERIFY2(room.width() >= text.width() && room.height() >= text.height(),
                 qPrintable(QStringLiteral("%1: text %2x%3, room %4x%5")
                                .arg(control->text())
                                .arg(text.width()).arg(text.height())
                                .arg(room.width()).arg(room.height())));
    }

    void titlesStayInsideTheirFrames_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("bevel");
        QTest::newRow("Label4 in Bevel1") << "Label4" << "Bevel1";
        QTest::newRow("Label2 in Bevel2") << "Label2" << "Bevel2";
        QTest::newRow("Label3 in Bevel3") << "Label3" << "Bevel3";
        QTest::newRow("Label1 in Bevel1") << "Label1" << "Bevel1";
        QTest::newRow("Label5 in Bevel2") << "Label5" << "Bevel2";
    }
    void titlesStayInsideTheirFrames()
    {
        QFETCH(QString, label);
        QFETCH(QString, bevel);
        const QRect inner = Control(bevel.toLatin1().constData())->geometry();
        QVERIFY(inner.contains(Control(label.toLatin1().constData())->geometry()));
    }

    void tabOrder()
    {
        ChooseCom();
        QTRY_VERIFY(CommandSetEnabled(true));
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        Control("Button1")->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), Control("Button1"));
        const QStringList expected{"Memo1",   "Edit1",     "Button2", "Button3",   "Edit2",
                                   "Button4", "Button5",   "Button6", "Button7",   "SpinEdit1",
                                   "Button8", "CheckBox1", "Edit3",   "Edit4",     "Button1"};
        QStringList visited;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            // The address field's inner line edit stands for the field.
            if (focus && !focus->objectName().size() && focus->parentWidget())
                focus = focus->parentWidget();
            visited << (focus ? focus->objectName() : QString());
        }
        QCOMPARE(visited, expected);
    }

    void assistiveTechnologySeesEveryControl_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessibleName");
        QTest::newRow("Edit1") << "Edit1" << "Значение для корректировки нуля";
        QTest::newRow("Edit2") << "Edit2" << "Значение ГСО -ПГС для корректировки чувствительности";
        QTest::newRow("Edit3") << "Edit3" << "ПОРОГ1";
        QTest::newRow("Edit4") << "Edit4" << "ПОРОГ2";
        QTest::newRow("SpinEdit1") << "SpinEdit1" << "Сетевой адрес";
        QTest::newRow("Memo1") << "Memo1" << "Журнал";
        QTest::newRow("Button3") << "Button3" << "Корректировка чувствительности";
        QTest::newRow("CheckBox1") << "CheckBox1" << "Постоянный опрос";
        QTest::newRow("Label1") << "Label1" << "C, % НКПР";
        QTest::newRow("Label6") << "Label6" << "Статус ";
    }
    void assistiveTechnologySeesEveryControl()
    {
        QFETCH(QString, name);
        QFETCH(QString, accessibleName);
        QAccessibleInterface* control =
            QAccessible::queryAccessibleInterface(Control(name.toLatin1().constData()));
        QVERIFY(control);
        QCOMPARE(control->text(QAccessible::Name), accessibleName);
    }

    void comOpensThePortAndEnablesTheCommands_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("OK") << int(DialogAnswer::Ok);
        QTest::newRow("Cancel still opens") << int(DialogAnswer::Cancel);
    }
    void comOpensThePortAndEnablesTheCommands()
    {
        QFETCH(int, answer);
        ChooseCom(static_cast<DialogAnswer>(answer));
        QVERIFY(form_->Port().PortOpen());
        QCOMPARE(form_->Port().Settings().PortNum, QStringLiteral("COM1"));
        QVERIFY(!line_->SlaveClosed());
        QVERIFY(CommandSetEnabled(true));
        QCOMPARE(Box(), nullptr);
        // "Com" neither starts nor stops the engine.
        QVERIFY(!form_->Tick().IsActive());

        // Again on the open port: still open, never opened twice, still enabled.
        ChooseCom();
        QVERIFY(form_->Port().PortOpen());
        QVERIFY(CommandSetEnabled(true));
        QCOMPARE(Box(), nullptr);
    }

    void comThatCannotOpenLeavesTheCommandsDisabled()
    {
        ChooseCom(DialogAnswer::Ok, QStringLiteral("COM2"));
        QVERIFY(!form_->Port().PortOpen());
        QVERIFY(CommandSetEnabled(false));
        QVERIFY(Box());
        QVERIFY2(Box()->text().startsWith(QStringLiteral("Unable to open com port (win error code: ")),
                 qPrintable(Box()->text()));
        QVERIFY(Box()->text().endsWith(QLatin1Char(')')));
        Box()->button(QMessageBox::Ok)->click();
        QTRY_COMPARE(Box(), nullptr);

        // A later "Com" with a port that works succeeds.
        ChooseCom(DialogAnswer::Ok, QStringLiteral("COM1"));
        QVERIFY(form_->Port().PortOpen());
        QVERIFY(CommandSetEnabled(true));
        QCOMPARE(Box(), nullptr);
    }

    void commandsOnlyAskForTheirCommand_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Command>("command");
        QTest::addColumn<bool>("startsEngine");
        QTest::newRow("Корректировка нуля") << "Button2" << Command::ZeroCorrection << false;
        QTest::newRow("Корректировка чувствительности")
            << "Button3" << Command::SpanCorrection << false;
        QTest::newRow("Запрос контрольной суммы") << "Button4" << Command::Checksum << false;
        QTest::newRow("Установка ПОРОГ1") << "Button5" << Command::WriteThreshold1 << false;
        QTest::newRow("Установка ПОРОГ2") << "Button6" << Command::WriteThreshold2 << false;
        QTest::newRow("Чтение порогов") << "Button8" << Command::ReadThresholds << false;
        QTest::newRow("Изменение сетевого адреса")
            << "Button7" << Command::AssignAddress << true;
    }
    void commandsOnlyAskForTheirCommand()
    {
        QFETCH(QString, button);
        QFETCH(Command, command);
        QFETCH(bool, startsEngine);
        ChooseCom();
        QVERIFY(CommandSetEnabled(true));
        Control<QCheckBox>("CheckBox1")->setChecked(false);
        QVERIFY(State().pending.Empty());
        QTest::mouseClick(Control(button.toLatin1().constData()), Qt::LeftButton);
        LinkState expected;
        expected.pending.Insert(command);
        QVERIFY(State().pending == expected.pending);
        QCOMPARE(form_->Tick().IsActive(), startsEngine);
        if (!startsEngine) {
            // Pressed again, still asked for once; the engine is stopped and nothing goes out.
            QTest::mouseClick(Control(button.toLatin1().constData()), Qt::LeftButton);
            QVERIFY(State().pending == expected.pending);
            QCOMPARE(line_->Read(1, 50), QByteArray());
        } else {
            // The address request goes out without "Установить связь".
            QVERIFY(!line_->Read(15, 2000).isEmpty());
            QTRY_VERIFY(State().pending.Empty());
        }
    }

    void versionCanBeReadBeforeThePortIsOpen()
    {
        auto* n2 = form_->findChild<QAction*>(QStringLiteral("N2"));
        QVERIFY(n2->isEnabled());
        n2->trigger();
        QVERIFY(State().pending.Contains(Command::Checksum));
        QVERIFY(!form_->Tick().IsActive());

        // Served once the engine runs: the checksum request goes out first.
        ChooseCom();
        QTest::mouseClick(Control("Button1"), Qt::LeftButton);
        const QByteArray request = line_->Read(8, 2000);
        QCOMPARE(request.size(), 8);
        QCOMPARE(static_cast<quint8>(request[1]), quint8{0x03});
        QTRY_VERIFY(!State().pending.Contains(Command::Checksum));
    }

    void establishLinkStartsTheEngineAndRestartsThePollCount()
    {
        ChooseCom();
        Control<QCheckBox>("CheckBox1")->setChecked(false);
        ForceState().requestOutstanding = true;
        ForceState().receptionArmed = true;
        ForceState().pollTicks = 250;
        ForceState().pending.Insert(Command::ZeroCorrection);
        Control<QLineEdit>("Edit1")->setText(QStringLiteral("x"));
        form_->Errors().blockSignals(true);
        QTest::mouseClick(Control("Button1"), Qt::LeftButton);
        QVERIFY(form_->Tick().IsActive());
        QVERIFY(!State().requestOutstanding);
        QVERIFY(!State().receptionArmed);
        QCOMPARE(State().pollTicks, 0);
        QVERIFY(State().pending.Contains(Command::ZeroCorrection)); // asked for stays asked for
        auto* gauge = Control<QProgressBar>("Gauge1");
        QCOMPARE(gauge->value(), 0);
        QCOMPARE(gauge->text(), QStringLiteral("0%"));
        // Pressed again while running: the engine runs on, the gauge stays at 0.
        QTest::mouseClick(Control("Button1"), Qt::LeftButton);
        QVERIFY(form_->Tick().IsActive());
        QCOMPARE(gauge->value(), 0);
    }

    void failureInATickIsShownAndTheEngineGoesOn()
    {
        ChooseCom();
        Control<QCheckBox>("CheckBox1")->setChecked(false);
        Control<QLineEdit>("Edit1")->setText(QStringLiteral("abc"));
        QTest::mouseClick(Control("Button2"), Qt::LeftButton);
        QTest::mouseClick(Control("Button1"), Qt::LeftButton);
        QTRY_VERIFY(Box());
        QCOMPARE(Box()->text(), QStringLiteral("'abc' is not a valid floating point value."));
        QVERIFY(!State().pending.Contains(Command::ZeroCorrection));
        QVERIFY(!State().requestOutstanding);
        QVERIFY(form_->Tick().IsActive());
        QCOMPARE(line_->Read(1, 100), QByteArray()); // nothing was sent

        // With the box still open the engine serves the next command.
        Control<QLineEdit>("Edit1")->setText(QStringLiteral("0"));
        QTest::mouseClick(Control("Button2"), Qt::LeftButton);
        QCOMPARE(line_->Read(15, 2000).size(), 15);
        QVERIFY(Box());
        QCOMPARE(form_->Errors().Waiting(), 0);
    }

    void closingWithThePortOpenClosesIt()
    {
        ChooseCom();
        QVERIFY(!line_->SlaveClosed());
        QVERIFY(form_->close());
        QVERIFY(!form_->isVisible());
        QVERIFY(!form_->Port().PortOpen());
        QTRY_VERIFY(line_->SlaveClosed());
        QCOMPARE(Box(), nullptr);
        form_.reset(); // the destroy step finds the port closed and shows nothing
        QVERIFY(line_->SlaveClosed());
    }

    void closingWithThePortNeverOpened()
    {
        QVERIFY(form_->close());
        QVERIFY(!form_->Port().PortOpen());
        QCOMPARE(Box(), nullptr);
    }

    void destroyingWithoutClosingClosesThePort()
    {
        ChooseCom();
        QVERIFY(!line_->SlaveClosed());
        form_.reset();
        QVERIFY(line_->SlaveClosed());
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
