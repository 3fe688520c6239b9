#pragma once

// Finding the window's controls by their object names, as the tests address them.

#include "app/operator_log/operator_log.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

template <class T = QWidget> T* FindControl(const QWidget& window, const QString& name)
{
    T* control = window.findChild<T*>(name);
    if (!control)
        qFatal("no control %s", qPrintable(name));
    return control;
}

// Every line the window's operator log holds, in order.
inline QStringList OperatorLogLines(const QWidget& window)
{
    const auto* log = FindControl<olvenor::OperatorLog>(window, QStringLiteral("OperatorLog"));
    QStringList lines;
    for (std::size_t i = 0; i < log->Lines().Size(); ++i)
        lines << log->Lines().Line(i);
    return lines;
}

// Types the text into the widget a character at a time, as a keyboard with that layout would;
// QTest's own typing takes Latin-1 only.
inline void TypeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Goes on past the question a correction asks when the reading has not settled (the test's own
// reading has not, or there is none yet); nothing when no such question is open.
inline void GoPastUnsettledQuestion(const QWidget& window)
{
    for (auto* box :
         window.findChildren<QMessageBox*>(QStringLiteral("UnsettledCorrectionQuestion")))
        if (box->isVisible())
            box->findChild<QPushButton*>(QStringLiteral("GoButton"))->click();
}
