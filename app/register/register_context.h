#pragma once

#include "register/register_event.h"
#include "register/register_service.h"

#include <QDateTime>

#include <functional>

namespace olvenor {

// What the register's windows share: the register (read and written off the window's thread),
// who records what is done now, and the clock.
struct RegisterContext {
    RegisterService& service;
    std::function<EventAuthor()> author;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
};

} // namespace olvenor
