#pragma once

#include "register/detector_register.h"
#include "register/register_event.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace olvenor {

class RegisterWorker;

// The register of a data folder for a program with a window: every write and read runs on a
// thread of its own, so that a slow disk, a lock another program holds or a read of a million
// events never holds the window up. Nothing is opened until the first write or read (Qt SQL
// and its driver are loaded then, not at start-up).
//
// Writes go in the order given. A write that fails for a reason that may pass (a full disk,
// another program holding the register, a register that does not open) is kept and tried again
// with every later write and every two seconds; Failing tells of it once per such spell, and
// Recovered when the events kept are in. A write the register refuses (a text it does not
// take, an address taken) is dropped and told by Refused.
class RegisterService : public QObject {
    Q_OBJECT
public:
    explicit RegisterService(QString dataFolder, QObject* parent = nullptr);
    // Writes what it still can (for up to the busy wait), then ends the thread.
    ~RegisterService() override;

    const QString& DataFolder() const { return dataFolder_; }

    void Write(RegisterEvent event);
    void WriteAll(std::vector<RegisterEvent> events); // one transaction

    // Runs query with the register on its thread (null when it cannot be opened), then done
    // with the result on this object's thread, unless context has gone by then.
    template <class Result>
    void Read(QObject* context, std::function<Result(DetectorRegister*)> query,
              std::function<void(Result)> done)
    {
        Post([this, context = QPointer<QObject>(context), query = std::move(query),
              done = std::move(done)](DetectorRegister* reg) mutable {
            auto result = std::make_shared<Result>(query(reg));
            Deliver([context, done = std::move(done), result] {
                if (context)
                    done(std::move(*result));
            });
        });
    }

    // Runs job with the register on its thread; for writes of the caller's own (an import).
    void Post(std::function<void(DetectorRegister*)> job);

    // Waits until everything asked so far has been done (tests, the end of a program).
    void Flush();
    // Events given and not yet written.
    int Waiting() const { return waiting_.load(); }
    // Why the register did not open the last time it was tried (FaultText); empty when it did.
    // Safe from either thread.
    QString OpenFault() const;

    // For tests: the register's wait for another program's lock.
    void SetBusyWait(std::chrono::milliseconds wait);
    // For tests: the largest size in pages the register may grow to (a full disk).
    void LimitPages(int pages);

signals:
    // The event is in the register (added: it was new), as stored: its detector found.
    void Written(const olvenor::RegisterEvent& event, bool added);
    void Refused(const olvenor::RegisterEvent& event, const QString& reason);
    // Writing stopped working: the first failure of a spell, in the words of FaultText.
    void Failing(const QString& message);
    // The events kept meanwhile are in.
    void Recovered(int written);
    // The register was opened; notice says why it is read-only, empty when writable.
    void Opened(bool writable, const QString& notice);

private:
    friend class RegisterWorker;
    void Start();
    // Runs on this object's thread.
    void Deliver(std::function<void()> call);

    QString dataFolder_;
    QThread* thread_ = nullptr;
    RegisterWorker* worker_ = nullptr;
    std::atomic<int> waiting_{0};
    mutable QMutex openFaultLock_;
    QString openFault_;
};

} // namespace olvenor
