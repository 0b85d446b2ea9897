/*
 * Carries the first interrupt from a signal or console handler to a thread, which runs the
 * callback there, while a second one ends the process inside the handler. The handler gets no
 * object passed in, so the count, exit status and wake-up channel are shared by the whole process.
 * The constructor readies these before it installs the handler, and the destructor takes the
 * handler out before it stops the thread.
 */
#include "Interrupt.h"

#include <csignal>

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

#ifndef _WIN32
int WakePipe[2] = {-1, -1};
struct sigaction PreviousInt;
struct sigaction PreviousTerm;

constexpr char InterruptByte = 'i';
constexpr char QuitByte = 'q';

extern "C" void OnSignal(int)
{
    if (++InterruptCount >= 2)
        _exit(ExitStatus);
    // write may change errno, which the interrupted code may be about to read.
    const int Saved = errno;
    const char Byte = InterruptByte;
    [[maybe_unused]] ssize_t Written = write(WakePipe[1], &Byte, 1);
    errno = Saved;
}
#else
HANDLE WakeEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD)
{
    if (++InterruptCount >= 2)
        ExitProcess(UINT(ExitStatus));
    SetEvent(WakeEvent);
    return TRUE;
}
#endif

} // namespace

TInterruptWatch::TInterruptWatch(std::function<void()> OnInterrupt, int ExitCode)
    : FOnInterrupt(std::move(OnInterrupt))
{
    InterruptCount = 0;
    ExitStatus = ExitCode;
#ifndef _WIN32
    // Without a pipe there is no thread and the old handling stays; the destructor sees that from
    // the unjoinable thread.
    if (pipe(WakePipe) != 0)
        return;
    fcntl(WakePipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(WakePipe[1], F_SETFD, FD_CLOEXEC);
    FThread = std::thread([this] { Watch(); });
    struct sigaction Action = {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &Action, &PreviousInt);
    sigaction(SIGTERM, &Action, &PreviousTerm);
#else
    WakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    FThread = std::thread([this] { Watch(); });
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#endif
}

TInterruptWatch::~TInterruptWatch()
{
    if (!FThread.joinable())
        return;
#ifndef _WIN32
    sigaction(SIGINT, &PreviousInt, nullptr);
    sigaction(SIGTERM, &PreviousTerm, nullptr);
    const char Byte = QuitByte;
    // Bytes are read in order, so an interrupt still in the pipe is handled before this one ends
    // the thread.
    while (write(WakePipe[1], &Byte, 1) < 0 && errno == EINTR) {
    }
    FThread.join();
    close(WakePipe[0]);
    close(WakePipe[1]);
    WakePipe[0] = WakePipe[1] = -1;
#else
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    // Stays below zero even if a late event adds one, so Watch takes the wake-up as its order to
    // leave.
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
        // exchange returns the old value, so the callback runs at most once per watch.
        if (!FInterrupted.exchange(true) && FOnInterrupt)
            FOnInterrupt();
    }
#else
    for (;;) {
        WaitForSingleObject(WakeEvent, INFINITE);
        if (InterruptCount < 0)
            return;
        if (!FInterrupted.exchange(true) && FOnInterrupt)
            FOnInterrupt();
    }
#endif
}
