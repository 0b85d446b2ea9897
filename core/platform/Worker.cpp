#include "Worker.h"

#include <QEventLoop>
#include <QMetaObject>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Waking a sleeping thread costs tens of microseconds, more than a statement
// on an empty table: each side first watches for the other for this long.
constexpr std::chrono::microseconds Spin(150);
// How long Run waits for a job before it starts handling events: shorter
// than a screen frame.
constexpr std::chrono::milliseconds QuickJob(2);

template <class Ready>
bool SpinUntil(Ready IsReady)
{
    const auto Until = Clock::now() + Spin;
    while (Clock::now() < Until)
        if (IsReady())
            return true;
    return false;
}

} // namespace

TBackgroundWorker::~TBackgroundWorker()
{
    if (!FThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> Lock(FLock);
        FQuit = true;
        FPending.store(true);
    }
    FChanged.notify_all();
    FThread.join();
}

void TBackgroundWorker::Run(const std::function<void()>& Job)
{
    if (!FThread.joinable())
        FThread = std::thread([this] { Loop(); });
    {
        std::lock_guard<std::mutex> Lock(FLock);
        FJob = &Job;
        FDone.store(false);
        FFailure = nullptr;
        FPending.store(true);
    }
    FChanged.notify_all();
    // The caller watches only while jobs have been quick: during a longer
    // job the core is better left to the database.
    const auto Posted = Clock::now();
    std::unique_lock<std::mutex> Lock(FLock, std::defer_lock);
    if (!(FQuickJobs && SpinUntil([this] { return FDone.load(); }))) {
        Lock.lock();
        if (!FChanged.wait_for(Lock, QuickJob, [this] { return FDone.load(); })) {
            // A long job: handle events until the worker says it is done.
            // The loop is entered again if something else ends it early.
            QEventLoop Waiting;
            FWaiting = &Waiting;
            while (!FDone.load()) {
                Lock.unlock();
                Waiting.exec();
                Lock.lock();
            }
            FWaiting = nullptr;
        }
        Lock.unlock();
    }
    FQuickJobs = Clock::now() - Posted < Spin;
    Lock.lock();
    std::exception_ptr Failure = FFailure;
    FFailure = nullptr;
    Lock.unlock();
    if (Failure)
        std::rethrow_exception(Failure);
}

void TBackgroundWorker::Loop()
{
    for (;;) {
        if (!SpinUntil([this] { return FPending.load(); })) {
            std::unique_lock<std::mutex> Lock(FLock);
            FChanged.wait(Lock, [this] { return FPending.load(); });
        }
        std::unique_lock<std::mutex> Lock(FLock);
        if (FQuit)
            return;
        const std::function<void()>* Job = FJob;
        FJob = nullptr;
        FPending.store(false);
        Lock.unlock();
        std::exception_ptr Failure;
        try {
            (*Job)();
        } catch (...) {
            Failure = std::current_exception();
        }
        Lock.lock();
        FFailure = Failure;
        FDone.store(true);
        FChanged.notify_all();
        if (FWaiting)
            QMetaObject::invokeMethod(FWaiting, "quit", Qt::QueuedConnection);
    }
}
