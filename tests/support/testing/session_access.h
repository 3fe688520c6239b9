#pragma once

// What a test looks at inside a line session beside its signals: the engine's state (and, for a
// state no line can produce, the engine itself) and its reply timer.

#include "core/port/com_port.h"
#include "core/session/line_session.h"
#include "engine/exchange_engine.h"

#include <QTimer>

namespace olvenor::testing {

struct SessionAccess {
    static ExchangeEngine& Engine(LineSession& session) { return session.EngineOf(); }
    static const LinkState& State(LineSession& session) { return session.EngineOf().State(); }
    static const QTimer& ReplyTimer(LineSession& session) { return *session.replyTimer_; }
    static const QTimer& HoldTimer(LineSession& session) { return *session.holdTimer_; }
};

} // namespace olvenor::testing
