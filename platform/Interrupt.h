#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Watches for an interrupt (SIGINT, SIGTERM; Ctrl+C or a console close on
// Windows) while the object lives. The first one calls OnInterrupt on a
// thread of the watch's own, where it may do what a signal handler may not
// (cancel a statement through the driver). A second one ends the process at
// once with ExitCode. When the object goes, the previous handling returns.
// One watch at a time.
class TInterruptWatch {
public:
    TInterruptWatch(std::function<void()> OnInterrupt, int ExitCode);
    ~TInterruptWatch();
    TInterruptWatch(const TInterruptWatch&) = delete;
    TInterruptWatch& operator=(const TInterruptWatch&) = delete;

    bool Interrupted() const { return FInterrupted.load(); }

private:
    void Watch();

    std::function<void()> FOnInterrupt;
    std::atomic<bool> FInterrupted{false};
    std::thread FThread;
};
