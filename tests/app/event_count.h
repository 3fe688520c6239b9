#pragma once

// Counts the events of one type a widget receives, from when it is made: requests to lay it out
// again, paints.

#include <QEvent>
#include <QObject>
#include <QWidget>

struct EventCount : QObject {
    EventCount(QWidget& widget, QEvent::Type type) : type_(type)
    {
        widget.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == type_ ? 1 : 0;
        return false;
    }
    int count = 0;

private:
    QEvent::Type type_;
};
