// A Qt plugin that a start-up benchmark loads into the program it starts (through
// QT_QPA_GENERIC_PLUGINS), so that the program itself needs no change: once the first window has
// been exposed and that event handled (its first paint included), it writes the monotonic clock
// in nanoseconds to the file named by OLVENOR_STARTUP_PROBE and ends the program.

#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

class FirstExposure : public QObject {
public:
    FirstExposure() { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (seen_ || event->type() != QEvent::Expose)
            return false;
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isTopLevel() || !window->isExposed())
            return false;
        seen_ = true;
        // Queued: runs once the exposure has been handled.
        QMetaObject::invokeMethod(this, &FirstExposure::Report, Qt::QueuedConnection);
        return false;
    }

private:
    void Report()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (const char* path = std::getenv("OLVENOR_STARTUP_PROBE")) {
            if (std::FILE* out = std::fopen(path, "w")) {
                std::fprintf(out, "%lld\n",
                             static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fclose(out);
            }
        }
        QCoreApplication::quit();
    }

    bool seen_ = false;
};

} // namespace

class StartupProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "startup_probe.json")
public:
    QObject* create(const QString&, const QString&) override { return new FirstExposure; }
};

#include "startup_probe.moc"
