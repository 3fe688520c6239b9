#pragma once

// Answers the next "Communication Settings" dialog as an operator would, from inside the
// dialog's own modal loop. Header only: it needs Qt Widgets, which its users (window tests,
// benchmarks) link and the rest of the test support does not.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace olvenor::testing {

enum class DialogAnswer { Ok, Cancel };

inline void AnswerNextPortDialog(DialogAnswer answer, const QString& portName = QString())
{
    auto* poll = new QTimer;
    poll->setInterval(5);
    auto attempts = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer, portName, attempts] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != QLatin1String("PortSettingsDialog")) {
            if (++*attempts > 2000)
                poll->deleteLater(); // no dialog came: the test's own checks report it
            return;
        }
        poll->stop();
        poll->deleteLater();
        if (!portName.isEmpty()) {
            auto* port = dialog->findChild<QComboBox*>(QStringLiteral("CommPort"));
            port->setCurrentText(portName);
        }
        const char* button = answer == DialogAnswer::Ok ? "OK" : "Cancel";
        dialog->findChild<QPushButton*>(QLatin1String(button))->click();
    });
    poll->start();
}

// "Com" chosen from the window's menu, the dialog left as given.
inline void ChooseCom(QWidget& window, DialogAnswer answer = DialogAnswer::Ok,
                      const QString& portName = QString())
{
    AnswerNextPortDialog(answer, portName);
    window.findChild<QAction*>(QStringLiteral("PortSettingsAction"))->trigger();
}

} // namespace olvenor::testing
