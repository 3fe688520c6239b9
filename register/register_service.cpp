/*
 * Runs all work on the register on a second thread and reports back on the service's own. The
 * service posts calls to RegisterWorker, whose thread starts with the first of them; the worker
 * opens the register when needed, and its outcomes return through Deliver as signals. Writes wait
 * in the worker's queue until they are stored or refused. Two things are shared between the
 * threads: waiting_, which is atomic, and the service's openFault_, which is under a mutex. At the
 * end the worker drains once more and is deleted on its own thread before that thread stops.
 */
#include "register/register_service.h"

#include "register/register_schema.h"

#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <deque>

namespace olvenor {

// The register's side: lives on its thread, opens the register when first asked, keeps the
// writes that failed.
class RegisterWorker : public QObject {
public:
    explicit RegisterWorker(RegisterService& service)
        : service_(service), retry_(new QTimer(this)) // moves with the worker to its thread
    {
        retry_->setInterval(2000);
        connect(retry_, &QTimer::timeout, this, [this] { Drain(); });
    }

    // A job does not go through the queue of batches: writes kept after a failure may still be
    // missing from the register it sees.
    void Run(const std::function<void(DetectorRegister*)>& job) { job(Open()); }

    void Write(std::vector<RegisterEvent> events, bool together)
    {
        // Events given together form one batch and are stored or refused as a whole. Otherwise
        // each is a batch of its own, so a refusal drops that event alone.
        if (together)
            batches_.push_back(std::move(events));
        else
            for (RegisterEvent& event : events)
                batches_.push_back({std::move(event)});
        Drain();
    }

    // Writes what is kept, oldest first, until one fails.
    void Drain()
    {
        DetectorRegister* reg = Open();
        int late = 0;
        while (!batches_.empty()) {
            std::vector<RegisterEvent>& batch = batches_.front();
            // When the register does not open, the reason for that stands in as the batch's fault
            // and takes the same branches below.
            std::optional<RegisterFault> fault = reg ? std::nullopt : openFault_;
            std::vector<std::pair<RegisterEvent, bool>> written;
            if (reg && batch.size() == 1) {
                DetectorRegister::Written one = reg->Write(batch.front());
                fault = one.fault;
                written.emplace_back(std::move(one.event), one.added);
            } else if (reg) {
                int added = 0;
                fault = reg->WriteAll(batch, &added);
                for (RegisterEvent& event : batch)
                    written.emplace_back(event, true);
            }
            // A refused batch is not retried: control falls through to the removal below, so it
            // cannot block the batches behind it.
            if (fault && fault->kind == RegisterFault::Kind::Refused) {
                for (const RegisterEvent& event : batch)
                    service_.Deliver([service = &service_, event, reason = fault->reason] {
                        emit service->Refused(event, reason);
                    });
            } else if (fault) {
                // The flag lasts until the queue is empty, so repeated failures of one spell raise
                // a single signal.
                if (!failing_) {
                    failing_ = true;
                    service_.Deliver([service = &service_, text = FaultText(*fault)] {
                        emit service->Failing(text);
                    });
                }
                if (!retry_->isActive())
                    retry_->start();
                // The failed batch stays at the front and still counts in waiting_, so later
                // writes cannot overtake it.
                break;
            } else {
                // The calls own their events, because the batch is removed before the service's
                // thread runs them.
                for (auto& [event, added] : written)
                    service_.Deliver([service = &service_, event = std::move(event),
                                      added = added] { emit service->Written(event, added); });
                if (failing_)
                    late += int(batch.size());
            }
            // Written and refused events both leave the count; only kept ones remain in it.
            service_.waiting_ -= int(batch.size());
            batches_.pop_front();
        }
        // Also reached after the break, but then the queue is not empty, so the timer keeps
        // running and the spell goes on.
        if (batches_.empty()) {
            retry_->stop();
            if (failing_) {
                failing_ = false;
                service_.Deliver([service = &service_, late] { emit service->Recovered(late); });
            }
        }
    }

    // Counts only for a later opening: Open() copies the value into its options, and a register
    // once open is kept.
    void SetBusyWait(std::chrono::milliseconds wait) { busyWait_ = wait; }
    void LimitPages(int pages)
    {
        if (DetectorRegister* reg = Open())
            reg->Database().LimitPages(pages);
    }

private:
    DetectorRegister* Open()
    {
        if (reg_)
            return reg_.get();
        DetectorRegister::Options options;
        options.busyWait = busyWait_;
        DetectorRegister::Opened opened = DetectorRegister::Open(service_.dataFolder_, options);
        {
            // Only the text is shared, for OpenFault() on the other thread. An opening that
            // succeeds clears it.
            const QMutexLocker locker(&service_.openFaultLock_);
            service_.openFault_ = opened.reg ? QString() : FaultText(*opened.fault);
        }
        if (!opened.reg) {
            // The worker's own copy keeps the kind, which Drain() needs to tell a refusal from a
            // fault worth retrying.
            openFault_ = opened.fault;
            return nullptr;
        }
        openFault_.reset();
        reg_ = std::move(opened.reg);
        // Happens once in the worker's life, since reg_ is not reset after a successful opening.
        service_.Deliver(
            [service = &service_, writable = reg_->Writable(), notice = reg_->ReadOnlyReason()] {
                emit service->Opened(writable, notice);
            });
        return reg_.get();
    }

    RegisterService& service_;
    // Opened, used and destroyed on the worker's thread, as a Qt SQL connection must be.
    std::unique_ptr<DetectorRegister> reg_;
    std::optional<RegisterFault> openFault_;
    // Each inner vector is one unit of writing, oldest at the front, and is never empty.
    std::deque<std::vector<RegisterEvent>> batches_;
    QTimer* retry_;
    bool failing_ = false;
    // A writer of another program is waited for a while; the window is not held meanwhile.
    std::chrono::milliseconds busyWait_{2000};
};

RegisterService::RegisterService(QString dataFolder, QObject* parent)
    : QObject(parent), dataFolder_(std::move(dataFolder))
{
}

RegisterService::~RegisterService()
{
    if (!thread_)
        return;
    // What is kept is tried once more, then the thread ends with the register closed.
    // Waited for: a call queued behind quit() may never run, which left the worker and the open
    // register behind.
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            worker_->Drain();
            delete worker_;
        },
        Qt::BlockingQueuedConnection);
    worker_ = nullptr;
    thread_->quit();
    thread_->wait();
    delete thread_;
    // The window is gone: what the register never took is said where the program's end is.
    if (const int lost = waiting_.load(); lost > 0) {
        const QByteArray line =
            QStringLiteral("Реестр датчиков %1: не записано записей: %2 (их строки есть в "
                           "журнале)\n")
                .arg(RegisterPath(dataFolder_))
                .arg(lost)
                .toUtf8();
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    }
}

void RegisterService::Start()
{
    // No lock guards thread_ and worker_, so the calls that start the thread must all come from
    // one thread.
    if (thread_)
        return;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("register"));
    worker_ = new RegisterWorker(*this);
    // The worker has no parent, since Qt does not move an object that has one.
    worker_->moveToThread(thread_);
    thread_->start();
}

void RegisterService::Deliver(std::function<void()> call)
{
    // Queued, so the call waits for the event loop of the service's thread.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void RegisterService::Post(std::function<void(DetectorRegister*)> job)
{
    Start();
    QMetaObject::invokeMethod(
        worker_, [this, job = std::move(job)] { worker_->Run(job); }, Qt::QueuedConnection);
}

void RegisterService::Write(RegisterEvent event)
{
    std::vector<RegisterEvent> one;
    one.push_back(std::move(event));
    Start();
    // Raised before the call is posted; otherwise the worker could subtract first and the count
    // would drop below zero.
    ++waiting_;
    QMetaObject::invokeMethod(
        worker_, [this, one = std::move(one)]() mutable { worker_->Write(std::move(one), false); },
        Qt::QueuedConnection);
}

void RegisterService::WriteAll(std::vector<RegisterEvent> events)
{
    // An empty list would queue a batch with nothing to write.
    if (events.empty())
        return;
    Start();
    // Counted by event, as Drain() subtracts: a list of 5 adds 5 here and takes off 5 at once.
    waiting_ += int(events.size());
    QMetaObject::invokeMethod(
        worker_,
        [this, events = std::move(events)]() mutable { worker_->Write(std::move(events), true); },
        Qt::QueuedConnection);
}

void RegisterService::Flush()
{
    if (!thread_)
        return;
    // The release is queued behind all earlier calls, and the semaphore outlives it because
    // acquire() waits here. Batches that failed may still be kept afterwards, and signals still
    // wait for this thread's event loop.
    QSemaphore done;
    QMetaObject::invokeMethod(
        worker_, [&done] { done.release(); }, Qt::QueuedConnection);
    done.acquire();
}

QString RegisterService::OpenFault() const
{
    const QMutexLocker locker(&openFaultLock_);
    return openFault_;
}

void RegisterService::SetBusyWait(std::chrono::milliseconds wait)
{
    Start();
    QMetaObject::invokeMethod(
        worker_, [this, wait] { worker_->SetBusyWait(wait); }, Qt::QueuedConnection);
}

void RegisterService::LimitPages(int pages)
{
    Start();
    QMetaObject::invokeMethod(
        worker_, [this, pages] { worker_->LimitPages(pages); }, Qt::QueuedConnection);
}

} // namespace olvenor
