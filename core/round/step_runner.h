#pragma once

#include "engine/commands.h"
#include "engine/exchange_report.h"
#include "engine/replies.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>

namespace olvenor {

class PortTransactions;
struct PortSettings;
struct TransactionResult;

// How a run over a line's detectors ended.
enum class RunEnd { Completed, Stopped, PortFailed };

// How one request of the site round's work ended, in the detector's terms.
struct StepAnswer {
    enum class Kind {
        Good,       // the request's reply; reply says what it said
        Refused,    // the detector's exception frame; exceptionCode says why
        Silent,     // nothing from this detector within the time-out
        Garbled,    // a bad CRC, a torn frame, or a frame that answers something else
        PortFailed, // the port could not write or read; detail is its message
    };
    Command command = Command::DataPoll;
    int address = 0;
    std::optional<double> valueSent; // a write's value
    Kind kind = Kind::Silent;
    DecodedReply reply{};
    std::uint8_t exceptionCode = 0;
    QString detail; // Garbled and PortFailed: what came, or the port's message

    bool Good() const { return kind == Kind::Good; }
    // What the engine would have reported for the same request (the journal's and the
    // register's input).
    ExchangeReport Report() const;
    // Why it failed, in a few Russian words: "нет ответа", "отказ датчика: 04 (отказ
    // устройства)", "ошибка связи: неверная CRC …"; empty for a good answer.
    QString FailureText() const;
    // The line for the journal and the operator log: "Адрес 5: Установка ПОРОГ1 = 7 - ок".
    QString LogLine() const;
};

// One request at a time on a lease's transactions, for the site round's work: the command
// table's request to an address, its reply judged by MatchReply. The line keeps a silence of 3.5
// characters before every request; after a time-out nothing is sent for as long again, since a
// detector's late reply would read as the answer to the next request (a write's echo is the
// same for every write of a threshold). Asynchronous on the event loop.
class StepRunner : public QObject {
    Q_OBJECT
public:
    // timeout: from the request's last byte; positive.
    StepRunner(PortTransactions& transactions, const PortSettings& settings,
               std::chrono::milliseconds timeout, QObject* parent = nullptr);
    ~StepRunner() override;

    // Sends the command's request (with value, for a write) once the line has been quiet long
    // enough; Answered follows once, unless Cancel comes first. Throws std::invalid_argument,
    // sending nothing, for a value that cannot be sent or a write without one, or while a step
    // runs.
    void Ask(Command command, int address, std::optional<double> value = std::nullopt);
    // Gives up the step under way: nothing more is reported for it.
    void Cancel();
    bool Running() const { return running_; }

signals:
    void Answered(const olvenor::StepAnswer& answer);

private:
    void Send();
    void Finished(const TransactionResult& result);

    PortTransactions& transactions_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds silence_{1};
    QTimer gap_;
    std::chrono::steady_clock::time_point quietUntil_{};
    bool running_ = false;
    StepAnswer asking_;
};

} // namespace olvenor

Q_DECLARE_METATYPE(olvenor::StepAnswer)
Q_DECLARE_METATYPE(olvenor::RunEnd)
