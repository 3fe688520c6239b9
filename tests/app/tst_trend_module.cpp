// The trend window comes from a module loaded when the operator first opens it: neither the
// module nor its plotting library is in the process before, both are after, and the window works
// on the program's record. The real program as built does the same (and has loaded no image
// format plugin when its window is shown); with its module missing or broken, the operator is
// told why and the main window goes on working.

#include "app/trend/reading_record.h"
#include "app/trend/trend_window_interface.h"
#include "app/window/main_window.h"

#include "mapped_libraries.h"
#include "program_copy.h"
#include "testing/child_process.h"
#include "window_controls.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace olvenor;

namespace {

// Pixels of a colour (not black, white or grey): what the plot draws in colour is its data.
int ColouredPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += std::max({c.red(), c.green(), c.blue()}) -
                         std::min({c.red(), c.green(), c.blue()}) >
                     80;
        }
    }
    return count;
}

// The real program with the probe plugin in it (trend_probe.cpp): what the probe said.
QStringList ProbeSays(const QString& program, const QString& dataFolder)
{
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(OLVENOR_PROBE_PLUGIN_ROOT));
    environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"),
                       QStringLiteral("olvenortrendprobe"));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(program, {QStringLiteral("--no-settings"), QStringLiteral("--data-dir"), dataFolder});
    if (!run.waitForFinished(30000)) {
        testing::EndChild(run);
        return {QStringLiteral("did not end within 30 s")};
    }
    QStringList said = QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n'));
    said.removeAll(QString());
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        said << QStringLiteral("exit status %1").arg(run.exitCode());
    return said;
}

} // namespace

class TrendModuleTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void loadedWhenFirstOpened()
    {
        MainWindow window{PortMap()};
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(MappedOf(kTrendLibraries), QStringList());
        QCOMPARE(window.Trend(), nullptr);

        FindControl<QAction>(window, QStringLiteral("TrendAction"))->trigger();
        TrendWindowInterface* trend = window.Trend();
        QVERIFY(trend);
        QVERIFY(QTest::qWaitForWindowExposed(trend));
        QCOMPARE(trend->metaObject()->className(), "olvenor::TrendWindow");
        // One copy of the program's classes in the process: the module's window builds on this
        // program's interface class, not on a copy of its own.
        QCOMPARE(trend->metaObject()->superClass(), &TrendWindowInterface::staticMetaObject);
        QCOMPARE(MappedOf(kTrendLibraries), kTrendLibraries);

        // It plots the program's record: nothing in colour while it is empty, the line of two
        // minutes of readings once they come.
        auto* plot = FindControl(*trend, QStringLiteral("trendPlot"));
        QVERIFY(plot->inherits("QCustomPlot"));
        QTest::qWait(50);
        QCOMPARE(ColouredPixels(plot->grab().toImage()), 0);
        qint64 now = QDateTime::currentMSecsSinceEpoch();
        window.Readings().SetClock([&now] { return now; });
        for (int i = 0; i < 120; ++i) {
            now += 1000;
            window.Readings().AddValue(10.0 + 3.0 * std::sin(i / 10.0));
        }
        QTRY_VERIFY2(ColouredPixels(plot->grab().toImage()) > plot->width() / 4,
                     qPrintable(QString::number(ColouredPixels(plot->grab().toImage()))));

        // Closed and chosen again: the same window, the module loaded once.
        trend->close();
        FindControl<QAction>(window, QStringLiteral("TrendAction"))->trigger();
        QCOMPARE(window.Trend(), trend);
        QVERIFY(trend->isVisible());
    }

    void realProgramAsBuilt()
    {
        QTemporaryDir data;
        QCOMPARE(ProbeSays(QStringLiteral(OLVENOR_TOOL_PATH), data.path()),
                 (QStringList{QStringLiteral("before: -"),
                              QStringLiteral("opened: olvenor::TrendWindow plot"),
                              QStringLiteral("after: ") + kTrendLibraries.join(QLatin1Char(' '))}));
    }

    void realProgramWithoutItsModule_data()
    {
        QTest::addColumn<QByteArray>("module"); // what lies where the module belongs; null: none
        QTest::addColumn<QString>("reason");    // part of the reason the box gives

        QFile other(QStringLiteral(OLVENOR_PROBE_PLUGIN));
        QVERIFY(other.open(QIODevice::ReadOnly));
        QTest::newRow("missing") << QByteArray() << "Нет файла";
        QTest::newRow("not a library") << QByteArray(200, 'x') << "invalid ELF header";
        QTest::newRow("another library, without the entry point")
            << other.readAll() << "нет функции olvenor_trend_window_create";
    }

    void realProgramWithoutItsModule()
    {
        QFETCH(QByteArray, module);
        QFETCH(QString, reason);
        // A copy of the program in a tree of its own, and what lies where its module belongs.
        QTemporaryDir tree;
        const auto [program, modulePath] = olvenor::testing::CopyProgramWithModule(
            tree, QStringLiteral(OLVENOR_TOOL_PATH), QStringLiteral(OLVENOR_TREND_MODULE_PATH),
            module);
        QVERIFY(!program.isEmpty());

        const QStringList said = ProbeSays(program, tree.filePath(QStringLiteral("data")));
        QCOMPARE(said.size(), 4);
        QCOMPARE(said[0], QStringLiteral("before: -"));
        // The operator is told, the reason naming the module and what is wrong with it; chosen
        // again, the same; and the main window still opens its other windows.
        const QString error = said[1];
        QVERIFY2(error.startsWith(QStringLiteral(
                     "error: Не удалось открыть окно «Тренд концентрации» (показания "
                     "по-прежнему записываются). / ")),
                 qPrintable(error));
        QVERIFY2(error.contains(modulePath) && error.contains(reason), qPrintable(error));
        QCOMPARE(said[2],
                 QStringLiteral("again: ") + error.mid(error.indexOf(QLatin1Char(' ')) + 1));
        QCOMPARE(said[3], QStringLiteral("bus scan: opened"));
    }
};

QTEST_MAIN(TrendModuleTest)
#include "tst_trend_module.moc"
