#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class QEventLoop;

// Runs one job at a time on a thread of its own while the calling thread
// keeps handling its events: Run returns when the job has ended, and throws
// what the job threw. A job that ends within a moment is waited for without
// entering an event loop, so that many short jobs cost little more than
// running them in place. The thread starts with the first job and ends with
// the object.
class TBackgroundWorker {
public:
    TBackgroundWorker() = default;
    ~TBackgroundWorker();
    TBackgroundWorker(const TBackgroundWorker&) = delete;
    TBackgroundWorker& operator=(const TBackgroundWorker&) = delete;

    void Run(const std::function<void()>& Job);

private:
    void Loop();

    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FChanged;
    const std::function<void()>* FJob = nullptr;
    std::atomic<bool> FPending{false}; // a job (or the end) is waiting for the thread
    std::atomic<bool> FDone{false};
    bool FQuit = false;
    bool FQuickJobs = true; // the last job ended within the watch

    std::exception_ptr FFailure;
    QEventLoop* FWaiting = nullptr;
};
