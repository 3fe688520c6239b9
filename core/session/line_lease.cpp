/*
 * Builds a lease in the waiting state and ends it at most once, by End or by destruction, while
 * the session does the actual taking back of the line.
 */
#include "core/session/line_lease.h"

#include "core/session/line_session.h"
#include "core/session/transactions.h"

namespace olvenor {

LineLease::LineLease(LineSession& session, Kind kind) : session_(&session), kind_(kind)
{
    if (kind == Kind::Exchange) {
        transactions_ =
            std::make_unique<PortTransactions>(*session.port_, PortTransactions::Events::FromOwner);
        transactions_->SetMayWrite(false);
    }
}

QString LineLease::ListeningRefusal()
{
    return QStringLiteral("Идёт прослушивание линии: порт открыт только на приём, датчикам ничего "
                          "не передаётся. Обмен возможен после окончания прослушивания.");
}

LineLease::~LineLease()
{
    End();
}

void LineLease::End()
{
    if (state_ == State::Ended)
        return;
    // Set before the session is called: its signals may lead back into End, which then returns at
    // once.
    state_ = State::Ended;
    if (session_)
        session_->EndLease(*this);
    else if (transactions_)
        transactions_->Cancel();
    emit Ended();
}

} // namespace olvenor
