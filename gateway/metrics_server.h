#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>

class QHttpServer;

namespace olvenor::gateway {

// Serves GET /metrics in Prometheus's text format, each scrape from body(); anything else is 404.
class MetricsServer : public QObject {
    Q_OBJECT
public:
    MetricsServer(std::function<QByteArray()> body, QObject* parent = nullptr);
    ~MetricsServer() override;

    // The port listened on (one chosen by the system for 0), or 0 when it cannot listen.
    quint16 Listen(const QHostAddress& address, quint16 port);

private:
    std::unique_ptr<QHttpServer> server_;
};

} // namespace olvenor::gateway
