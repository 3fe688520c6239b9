#pragma once

// Finding the window's controls by their object names, as the tests address them.

#include <QString>
#include <QWidget>

template <class T = QWidget>
T* FindControl(const QWidget& window, const QString& name)
{
    T* control = window.findChild<T*>(name);
    if (!control)
        qFatal("no control %s", qPrintable(name));
    return control;
}
