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

LineLease::~LineLease()
{
    End();
}

void LineLease::End()
{
    if (state_ == State::Ended)
        return;
    state_ = State::Ended;
    if (session_)
        session_->EndLease(*this);
    else if (transactions_)
        transactions_->Cancel();
    emit Ended();
}

} // namespace olvenor
