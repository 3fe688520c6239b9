#pragma once

#include "cli/command_line.h"
#include "cli/listen_records.h"
#include "core/session/line_listening.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <vector>

namespace olvenor {
class LineSession;
}

namespace olvenor::cli {

// listen: the line another master drives, heard on a listening lease of the session's line (its
// port opened for receiving alone, so that nothing here can write to it; it is never opened
// otherwise), each exchange printed as the listener tells it, until a signal or --duration ends
// the run. Finished tells the exit status once, from the event loop; the port is closed by then.
class ListenRun : public QObject {
    Q_OBJECT
public:
    // session: its port is device, closed; its engine never starts.
    ListenRun(const CliOptions& options, LineSession& session, QString device, RecordOutput& output,
              QObject* parent = nullptr);

    // Opens the port for receiving and listens.
    void Start();
    // A signal ends listening: what was heard is told, the port closed, exit status 0 (before
    // the port was open: 128 + the signal's number).
    void Stop(int signal);

    // Bytes a write would have sent were refused (never, unless something tried).
    std::int64_t WritesRefused() const;

signals:
    void Finished(int exitStatus);

private:
    void Tell(const std::vector<HeardRecord>& records);
    void End(int exitStatus);
    void Complain(const QString& message);

    const CliOptions& options_;
    LineSession& session_;
    QString device_;
    RecordOutput& output_;
    ListenRecords records_;
    LineListening listening_;
    QTimer duration_;
    bool ended_ = false;
    bool outputLost_ = false;
};

} // namespace olvenor::cli
