#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Calls OnPassed on a thread of its own once Seconds have passed, unless the
// object is gone first.
class TDeadline {
public:
    TDeadline() = default;
    TDeadline(const TDeadline&) = delete;
    TDeadline& operator=(const TDeadline&) = delete;
    ~TDeadline()
    {
        {
            std::lock_guard<std::mutex> Lock(FLock);
            FEnded = true;
        }
        FChanged.notify_all();
        if (FThread.joinable())
            FThread.join();
    }
    void Start(int Seconds, std::function<void()> OnPassed)
    {
        FThread = std::thread([this, Seconds, OnPassed = std::move(OnPassed)] {
            std::unique_lock<std::mutex> Lock(FLock);
            if (FChanged.wait_for(Lock, std::chrono::seconds(Seconds), [this] { return FEnded; }))
                return;
            FPassed = true;
            Lock.unlock();
            OnPassed();
        });
    }
    bool Passed() const
    {
        std::lock_guard<std::mutex> Lock(FLock);
        return FPassed;
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::thread FThread;
    bool FEnded = false;
    bool FPassed = false;
};

