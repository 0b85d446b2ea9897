#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// Watches for an interrupt (SIGINT, SIGTERM; Ctrl+C or a console close on
// Windows) while the object lives. The first one calls OnInterrupt on a
// thread of the watch's own, where it may do what a signal handler may not
// (cancel a statement through the driver). A second one ends the process at
// once with ExitCode. When the object goes, the previous handling returns,
// unless the process has settled its exit status. One watch at a time.
class TInterruptWatch {
public:
    TInterruptWatch(std::function<void()> OnInterrupt, int ExitCode);
    ~TInterruptWatch();
    TInterruptWatch(const TInterruptWatch&) = delete;
    TInterruptWatch& operator=(const TInterruptWatch&) = delete;

    bool Interrupted() const { return FInterrupted.load(); }

    // While nothing can have run yet (start-up, connecting), the first
    // interrupt ends the process at once: Message (kept by the caller) goes
    // to standard error and the exit status is ExitCode. Null returns to the
    // two-step handling. Waiting for a connection that never answers is no
    // reason to make the user press twice.
    void SetExitAtOnce(const char* Message);
    // Once the outcome is certain (the run has ended, its report written),
    // an interrupt ends the process at once with Status, also after the
    // watch is gone: a signal must not turn a finished run into a failed one.
    void Settle(int Status);
    // Once committed: the first interrupt still calls OnInterrupt (what
    // follows the commit is stopped, and the run's report written), and a
    // second ends the process with Status rather than as interrupted, since
    // the commit went through.
    void Committed(int Status);
    // The first interrupt's action; the watch may be made before it exists.
    void SetOnInterrupt(std::function<void()> OnInterrupt);

private:
    void Watch();

    std::mutex FLock;
    std::function<void()> FOnInterrupt;
    std::atomic<bool> FInterrupted{false};
    std::thread FThread;
};
