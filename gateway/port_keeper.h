#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace olvenor {
class LineSession;
}

namespace olvenor::gateway {

// Keeps the session's port open for a service that has no operator to press "Com": opens it,
// says once when it could not be opened or was lost, and opens it again after a pause that
// doubles from 1 s up to 30 s (back to 1 s once it is open).
class PortKeeper : public QObject {
    Q_OBJECT
public:
    explicit PortKeeper(LineSession& session, QObject* parent = nullptr);

    // Opens the port.
    void Start();
    // Stops opening it again and closes it.
    void Stop();

signals:
    void PortOpened();
    // The port could not be opened or went away; why, as the session says it.
    void PortClosed(const QString& why);

private:
    void Open();
    void StateChanged();
    void Failed(const QString& message);

    LineSession& session_;
    QTimer reopen_;
    std::chrono::seconds pause_{1};
    bool running_ = false;
    bool up_ = false;
};

} // namespace olvenor::gateway
