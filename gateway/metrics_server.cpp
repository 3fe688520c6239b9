/*
 * Answers HTTP requests for /metrics by calling the body function given at construction, once per
 * request, so every scrape gets freshly built text.
 */
#include "gateway/metrics_server.h"

#include <QHttpServer>
#include <QHttpServerResponse>

namespace olvenor::gateway {

MetricsServer::MetricsServer(std::function<QByteArray()> body, QObject* parent)
    : QObject(parent), server_(std::make_unique<QHttpServer>())
{
    server_->route(QStringLiteral("/metrics"), [body = std::move(body)]() {
        return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                                   body());
    });
}

// Defined here because the unique_ptr can delete QHttpServer only where that type is complete.
MetricsServer::~MetricsServer() = default;

quint16 MetricsServer::Listen(const QHostAddress& address, quint16 port)
{
    return server_->listen(address, port);
}

} // namespace olvenor::gateway
