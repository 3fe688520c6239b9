#pragma once

// olvenor-sim as a child process of a benchmark. Its line log is thrown away, so that reading it
// costs this process nothing while CPU time is measured.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace bench {

class Simulator {
public:
    explicit Simulator(const QStringList& arguments);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The pseudo-terminal it serves; empty when it did not start.
    const QString& Port() const { return port_; }

private:
    QProcess process_;
    QString port_;
};

} // namespace bench
