#pragma once

// Counts the requests to lay a widget out again, from when it is made.

#include <QEvent>
#include <QObject>
#include <QWidget>

struct LayoutRequests : QObject {
    explicit LayoutRequests(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::LayoutRequest ? 1 : 0;
        return false;
    }
    int count = 0;
};
