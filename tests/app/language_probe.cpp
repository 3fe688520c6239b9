// A Qt plugin that a test loads into the real program (through QT_QPA_GENERIC_PLUGINS): once the
// main window is shown, it says in which words Qt's own controls speak in the program, one line
// each on stdout, then ends the program:
//
//   buttons: TEXTS        a button box's OK, Cancel, Yes and No
//   file dialog: TEXTS    Qt's file dialog: its "Look in", accept and reject labels

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QMainWindow>
#include <QPushButton>
#include <QWindow>

#include <cstdio>

namespace {

void Say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class LanguageProbe : public QObject {
public:
    LanguageProbe() { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (started_ || event->type() != QEvent::Expose)
            return false;
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isExposed() || !MainWindowShown())
            return false;
        started_ = true;
        QMetaObject::invokeMethod(this, &LanguageProbe::Look, Qt::QueuedConnection);
        return false;
    }

private:
    static bool MainWindowShown()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && qobject_cast<QMainWindow*>(widget))
                return true;
        return false;
    }

    static void Look()
    {
        const QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                   QDialogButtonBox::Yes | QDialogButtonBox::No);
        QStringList buttons;
        for (const QDialogButtonBox::StandardButton button :
             {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Yes,
              QDialogButtonBox::No})
            buttons << box.button(button)->text();
        Say(QStringLiteral("buttons: ") + buttons.join(QStringLiteral(" | ")));

        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        Say(QStringLiteral("file dialog: ") + dialog.labelText(QFileDialog::LookIn) +
            QStringLiteral(" | ") + dialog.labelText(QFileDialog::Accept) + QStringLiteral(" | ") +
            dialog.labelText(QFileDialog::Reject));
        QCoreApplication::quit();
    }

    bool started_ = false;
};

} // namespace

class LanguageProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "language_probe.json")
public:
    QObject* create(const QString&, const QString&) override { return new LanguageProbe; }
};

#include "language_probe.moc"
