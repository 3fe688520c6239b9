#pragma once

#include "protocol/error.h"

#include <QString>

// The operator's message of the Error an action throws, or "no error".
template <class Action> QString ErrorText(Action action)
{
    try {
        action();
    } catch (const olvenor::Error& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("no error");
}
