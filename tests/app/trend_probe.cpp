// A Qt plugin that a test loads into the real program (through QT_QPA_GENERIC_PLUGINS), so that
// the program itself needs no change: once the main window is shown, it says which of the trend
// window's libraries are mapped, opens the trend window as the operator does (Сервис → Тренд
// концентрации) and says what came of it, one line each on stdout, then ends the program:
//
//   before: LIBRARIES        mapped before opening, of the trend window's libraries and the
//                            image format plugins (none: "-")
//   opened: CLASS plot       the trend window shown, with its plot
//   after: LIBRARIES         the trend window's, mapped once it is open
//   error: TEXT              the error box instead (its lines joined by " / ")
//   again: TEXT              the box once more, chosen a second time
//   bus scan: opened         and the main window still opens its other windows
//   nothing: ...             neither within 10 s

#include "mapped_libraries.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void Say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString Mapped(const QStringList& libraries)
{
    const QStringList mapped = MappedOf(libraries);
    return mapped.isEmpty() ? QStringLiteral("-") : mapped.join(QLatin1Char(' '));
}

QWidget* TopLevel(const char* className, const QString& objectName = {})
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->inherits(className) &&
            (objectName.isEmpty() || widget->objectName() == objectName))
            return widget;
    return nullptr;
}

class TrendProbe : public QObject {
public:
    TrendProbe() { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (started_ || event->type() != QEvent::Expose)
            return false;
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isExposed() || !TopLevel("QMainWindow"))
            return false;
        started_ = true;
        QMetaObject::invokeMethod(this, &TrendProbe::Start, Qt::QueuedConnection);
        return false;
    }

private:
    enum class Stage { Opening, OpeningAgain, OtherWindow };

    void Start()
    {
        Say(QStringLiteral("before: ") +
            Mapped(kTrendLibraries + QStringList{kImageFormatPlugins}));
        Trigger(QStringLiteral("TrendAction"));
        clock_.start();
        connect(&poll_, &QTimer::timeout, this, &TrendProbe::Poll);
        poll_.start(20);
    }

    void Poll()
    {
        switch (stage_) {
        case Stage::Opening:
            if (QWidget* trend = TopLevel("QWidget", QStringLiteral("trendWindow"))) {
                const auto* plot = trend->findChild<QWidget*>(QStringLiteral("trendPlot"));
                Say(QStringLiteral("opened: %1%2")
                        .arg(QString::fromLatin1(trend->metaObject()->className()),
                             plot && plot->inherits("QCustomPlot") ? QStringLiteral(" plot")
                                                                   : QString()));
                Say(QStringLiteral("after: ") + Mapped(kTrendLibraries));
                return End();
            }
            if (ErrorShown(QStringLiteral("error: "))) {
                Trigger(QStringLiteral("TrendAction"));
                stage_ = Stage::OpeningAgain;
            }
            break;
        case Stage::OpeningAgain:
            if (ErrorShown(QStringLiteral("again: "))) {
                Trigger(QStringLiteral("BusScanAction"));
                stage_ = Stage::OtherWindow;
            }
            break;
        case Stage::OtherWindow:
            if (auto* scan = static_cast<QDialog*>(TopLevel("QDialog"))) {
                Say(QStringLiteral("bus scan: opened"));
                scan->reject();
                return End();
            }
            break;
        }
        if (clock_.elapsed() > 10000) {
            Say(QStringLiteral("nothing: neither the trend window nor an error box"));
            End();
        }
    }

    // The error box shown: its text said and the box closed.
    static bool ErrorShown(const QString& label)
    {
        auto* box = static_cast<QMessageBox*>(TopLevel("QMessageBox"));
        if (!box)
            return false;
        Say(label + box->text().replace(QLatin1Char('\n'), QStringLiteral(" / ")));
        box->accept();
        return true;
    }

    static void Trigger(const QString& name)
    {
        QWidget* main = TopLevel("QMainWindow");
        if (auto* action = main ? main->findChild<QAction*>(name) : nullptr)
            action->trigger();
        else
            Say(QStringLiteral("nothing: no action ") + name);
    }

    void End()
    {
        poll_.stop();
        QCoreApplication::quit();
    }

    bool started_ = false;
    Stage stage_ = Stage::Opening;
    QTimer poll_;
    QElapsedTimer clock_;
};

} // namespace

class TrendProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "trend_probe.json")
public:
    QObject* create(const QString&, const QString&) override { return new TrendProbe; }
};

#include "trend_probe.moc"
