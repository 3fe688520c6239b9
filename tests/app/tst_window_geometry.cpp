// A window's kept place comes back where a screen shows it: as it was when it fits, brought onto
// the screen and cut down to it when it does not, and not at all when it is on no screen or is
// not a place Qt wrote. Run on one screen and on two (tests/app/two_screens.json).

#include "app/widgets/window_geometry.h"
#include "core/settings/program_settings.h"
#include "kept_geometry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <memory>

using namespace olvenor;

namespace {

const QRect kDefault(0, 0, 320, 240);

using olvenor::test::Kept;

} // namespace

class WindowGeometryTest : public QObject {
    Q_OBJECT

private slots:
    void keptPlaceComesBackOnAScreen_data();
    void keptPlaceComesBackOnAScreen();
};

void WindowGeometryTest::keptPlaceComesBackOnAScreen_data()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Below its title bar, as Qt keeps a window it restores.
    const QRect below =
        screen.adjusted(0, QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QRect>("shown");
    const QRect fits(screen.left() + 100, screen.top() + 80, 300, 200);
    QTest::newRow("on the screen, as it was") << Kept(fits) << fits;
    QTest::newRow("past the screen's corner, brought onto it")
        << Kept(fits.translated(screen.width() - 150, screen.height() - 100))
        << QRect(screen.right() - 299, screen.bottom() - 199, 300, 200);
    QTest::newRow("2^30 a side, the screen's size at most")
        << Kept(QRect(screen.left(), screen.top(), 1 << 30, 1 << 30)) << below;
    QTest::newRow("edges at the ends of the numbers")
        << Kept(INT_MIN + 4, INT_MIN + 4, INT_MAX - 4, INT_MAX - 4) << below;
    QTest::newRow("on no screen, not used") << Kept(fits.translated(-100000, -100000)) << kDefault;
    QTest::newRow("no size, not used")
        << Kept(fits.left(), fits.top(), fits.left() - 1, fits.bottom()) << kDefault;
    QTest::newRow("not a geometry, not used")
        << QByteArray("\x01\xD9\xD0\xCB garbage", 13) << kDefault;
    QTest::newRow("cut short, not used") << Kept(fits).left(20) << kDefault;
    if (QGuiApplication::screens().size() > 1) {
        // Mostly on the second screen and larger than it: on that one.
        const QRect second = QGuiApplication::screens().at(1)->availableGeometry();
        QTest::newRow("mostly on another screen, brought onto that one")
            << Kept(QRect(second.left() - 100, second.top() + 300, second.width() + 500, 300))
            << QRect(second.left(), second.top() + 300, second.width(), 300);
    }
}

void WindowGeometryTest::keptPlaceComesBackOnAScreen()
{
    QFETCH(QByteArray, kept);
    QFETCH(QRect, shown);
    QTemporaryDir config;
    QCOMPARE(OpenProgramSettings(false, config.filePath(QStringLiteral("olvenor.conf"))),
             QString());
    const auto closeSettings = qScopeGuard([] { CloseProgramSettings(); });
    ProgramSettings()->setValue(QStringLiteral("windows/probe/geometry"), kept);

    QWidget window;
    window.setObjectName(QStringLiteral("probe"));
    window.setGeometry(kDefault);
    KeepWindowGeometry(window);
    QCOMPARE(window.geometry(), shown);
    // It can be shown and painted at that size.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.grab().isNull());
}

QTEST_MAIN(WindowGeometryTest)
#include "tst_window_geometry.moc"
