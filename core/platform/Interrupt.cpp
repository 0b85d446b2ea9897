/*
 * Turns a termination signal or console event into a callback on an ordinary thread. The handler
 * either ends the process or wakes Watch, through a pipe on POSIX and an event on Windows, and
 * Watch runs the action for the first wake-up only. A handler is given no object, so what it reads
 * lives in file-level variables, which the constructor resets and a second live watch would
 * overwrite.
 */
#include "Interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// What the handler may touch: plain flags and a pipe.
volatile std::sig_atomic_t InterruptCount = 0;
int ExitStatus = 130;
// Set while the first interrupt ends the process at once.
std::atomic<const char*> AtOnceMessage{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");
// The exit status once the outcome is certain; -1 before.
volatile std::sig_atomic_t SettledStatus = -1;
// The exit status of a second interrupt once committed; -1 before.
volatile std::sig_atomic_t CommittedStatus = -1;

#ifndef _WIN32
int WakePipe[2] = {-1, -1};
struct sigaction PreviousInt;
struct sigaction PreviousTerm;

constexpr char InterruptByte = 'i';
constexpr char QuitByte = 'q';

extern "C" void OnSignal(int)
{
    // Tested first, so that a settled status wins over the at-once message and the count. _exit
    // may be called in a signal handler; exit may not.
    if (SettledStatus >= 0)
        _exit(SettledStatus);
    if (const char* Message = AtOnceMessage.load()) {
        [[maybe_unused]] ssize_t Written = write(STDERR_FILENO, Message, strlen(Message));
        _exit(ExitStatus);
    }
    // With ExitCode 130 and Committed(0), the first signal goes on to the pipe and the second
    // exits with 0; without Committed it exits with 130.
    if (++InterruptCount >= 2)
        _exit(CommittedStatus >= 0 ? CommittedStatus : ExitStatus);
    // The signal may land between a failed call and the reading of its errno, which write could
    // overwrite.
    const int Saved = errno;
    const char Byte = InterruptByte;
    [[maybe_unused]] ssize_t Written = write(WakePipe[1], &Byte, 1);
    errno = Saved;
}
#else
HANDLE WakeEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD)
{
    if (SettledStatus >= 0)
        ExitProcess(UINT(SettledStatus));
    if (const char* Message = AtOnceMessage.load()) {
        std::fputs(Message, stderr);
        ExitProcess(UINT(ExitStatus));
    }
    if (++InterruptCount >= 2)
        ExitProcess(UINT(CommittedStatus >= 0 ? CommittedStatus : ExitStatus));
    SetEvent(WakeEvent);
    // TRUE marks the event as handled, so the default handler does not end the process.
    return TRUE;
}
#endif

} // namespace

TInterruptWatch::TInterruptWatch(std::function<void()> OnInterrupt, int ExitCode)
    : FOnInterrupt(std::move(OnInterrupt))
{
    // Cleared before the handlers go in: a status left by an earlier watch would end the process
    // on the first signal.
    InterruptCount = 0;
    AtOnceMessage = nullptr;
    SettledStatus = -1;
    CommittedStatus = -1;
    ExitStatus = ExitCode;
#ifndef _WIN32
    if (pipe(WakePipe) != 0)
        return;
    fcntl(WakePipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(WakePipe[1], F_SETFD, FD_CLOEXEC);
    FThread = std::thread([this] { Watch(); });
    struct sigaction Action = {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    Action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &Action, &PreviousInt);
    sigaction(SIGTERM, &Action, &PreviousTerm);
#else
    WakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    FThread = std::thread([this] { Watch(); });
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#endif
}

void TInterruptWatch::SetExitAtOnce(const char* Message)
{
    AtOnceMessage = Message;
}

void TInterruptWatch::Settle(int Status)
{
    SettledStatus = Status;
}

void TInterruptWatch::Committed(int Status)
{
    CommittedStatus = Status;
}

// Waits while an action is running, so an action must not call this itself: the mutex is not
// recursive. An action set after the first interrupt was handled is not called.
void TInterruptWatch::SetOnInterrupt(std::function<void()> OnInterrupt)
{
    std::lock_guard<std::mutex> Guard(FLock);
    FOnInterrupt = std::move(OnInterrupt);
}

TInterruptWatch::~TInterruptWatch()
{
    AtOnceMessage = nullptr;
    const bool Settled = SettledStatus >= 0;
    // Without a pipe the constructor started no thread and installed no handler, so there is
    // nothing to undo.
    if (!FThread.joinable())
        return;
#ifndef _WIN32
    // A settled process keeps its handler to the end, so that a late
    // signal still ends it with its status.
    if (!Settled) {
        sigaction(SIGINT, &PreviousInt, nullptr);
        sigaction(SIGTERM, &PreviousTerm, nullptr);
    }
    const char Byte = QuitByte;
    // Retried because join would wait forever if the quit byte were lost to a signal.
    while (write(WakePipe[1], &Byte, 1) < 0 && errno == EINTR) {
    }
    FThread.join();
    close(WakePipe[0]);
    close(WakePipe[1]);
    WakePipe[0] = WakePipe[1] = -1;
#else
    if (!Settled)
        SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    // Far below zero, so that Watch takes the next wake-up as the order to quit.
    InterruptCount = -1000;
    SetEvent(WakeEvent);
    FThread.join();
    CloseHandle(WakeEvent);
    WakeEvent = nullptr;
#endif
}

void TInterruptWatch::Watch()
{
#ifndef _WIN32
    for (;;) {
        char Byte = 0;
        const ssize_t Read = read(WakePipe[0], &Byte, 1);
        if (Read < 0 && errno == EINTR)
            continue;
        if (Read <= 0 || Byte == QuitByte)
            return;
        if (!FInterrupted.exchange(true)) {
            std::lock_guard<std::mutex> Guard(FLock);
            if (FOnInterrupt)
                FOnInterrupt();
        }
    }
#else
    for (;;) {
        WaitForSingleObject(WakeEvent, INFINITE);
        if (InterruptCount < 0)
            return;
        if (!FInterrupted.exchange(true)) {
            std::lock_guard<std::mutex> Guard(FLock);
            if (FOnInterrupt)
                FOnInterrupt();
        }
    }
#endif
}
