#pragma once

#include "cli/command_line.h"
#include "cli/listen_records.h"
#include "core/port/receive_only_transport.h"
#include "engine/line_listener.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <vector>

namespace olvenor::cli {

// listen: the line another master drives, heard on a port opened for receiving alone (nothing
// here can write to it), each exchange printed as the listener tells it, until a signal or
// --duration ends the run. Finished tells the exit status once, from the event loop; the port is
// closed by then.
class ListenRun : public QObject {
    Q_OBJECT
public:
    // device: the port's device.
    ListenRun(const CliOptions& options, QString device, RecordOutput& output,
              QObject* parent = nullptr);

    // Opens the port and listens.
    void Start();
    // A signal ends listening: what was heard is told, the port closed, exit status 0 (before
    // the port was open: 128 + the signal's number).
    void Stop(int signal);

    // Bytes a write would have sent were refused (never, unless something tried).
    std::int64_t WritesRefused() const { return transport_.Refused(); }

signals:
    void Finished(int exitStatus);

private:
    std::int64_t Now() const;
    void Read();
    void Due();
    // False once standard output is closed.
    bool Tell(std::vector<HeardRecord>& records);
    void ArmDue();
    void End(int exitStatus);
    void Complain(const QString& message);

    const CliOptions& options_;
    QString device_;
    RecordOutput& output_;
    ListenRecords records_;
    ReceiveOnlyTransport transport_;
    LineListener listener_;
    QElapsedTimer clock_;
    qint64 startedMs_ = 0; // the wall time at the clock's start, since the epoch
    QTimer due_;
    QTimer duration_;
    bool listening_ = false;
    bool ended_ = false;
    bool outputLost_ = false;
    long long exchanges_ = 0;
    long long unanswered_ = 0;
};

} // namespace olvenor::cli
