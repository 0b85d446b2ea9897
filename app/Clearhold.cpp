// The program body. It links nothing but the C library, so that it is
// running, and its interrupt handling in place, within a millisecond of its
// start: a signal that comes while the Qt libraries would still be loading
// ends it as an interrupt (130), not by the signal. What it runs is a module
// it loads: the command line's (no GUI library) or the window's.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace {

// As the command line's interrupt watch says it while nothing can have run.
const char NothingRan[] = "clearhold: interrupted: nothing ran\n";
constexpr int InterruptedStatus = 130;

#ifdef _WIN32
BOOL WINAPI EarlyInterrupt(DWORD)
{
    std::fputs(NothingRan, stderr);
    ExitProcess(InterruptedStatus);
}
#else
extern "C" void EarlyInterrupt(int)
{
    [[maybe_unused]] ssize_t Written = write(STDERR_FILENO, NothingRan, sizeof NothingRan - 1);
    _exit(InterruptedStatus);
}
#endif

void CatchInterrupts(bool Catch)
{
#ifdef _WIN32
    SetConsoleCtrlHandler(EarlyInterrupt, Catch ? TRUE : FALSE);
#else
    struct sigaction Action = {};
    Action.sa_handler = Catch ? EarlyInterrupt : SIG_DFL;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGTERM, &Action, nullptr);
#endif
}

// True when the arguments hold any option: help, the version, a run, a dry
// run, or one that is unknown (refused without a window). After "--" only
// file names follow.
bool WantsNoWindow(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char* Argument = argv[i];
        if (std::strcmp(Argument, "--") == 0)
            return false;
        if (Argument[0] == '-' && Argument[1] != '\0')
            return true;
    }
    return false;
}

bool IsSet(const char* Name)
{
    const char* Value = std::getenv(Name);
    return Value && *Value;
}

// Whether a window could be shown: a display is named, or Qt is told which
// platform to use.
bool HasDisplay()
{
#ifdef _WIN32
    return true;
#else
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
#endif
}

// The folder of the running program's own file.
std::string ProgramFolder(const char* Argv0)
{
    std::string Path;
#ifdef _WIN32
    char Buffer[MAX_PATH * 4];
    const DWORD Length = GetModuleFileNameA(nullptr, Buffer, DWORD(sizeof Buffer));
    if (Length > 0 && Length < sizeof Buffer)
        Path.assign(Buffer, Length);
#else
    char Buffer[PATH_MAX];
    const ssize_t Length = readlink("/proc/self/exe", Buffer, sizeof Buffer - 1);
    if (Length > 0)
        Path.assign(Buffer, size_t(Length));
    else if (char* Resolved = realpath(Argv0, nullptr)) {
        Path = Resolved;
        std::free(Resolved);
    }
#endif
    const size_t Slash = Path.find_last_of("/\\");
    return Slash == std::string::npos ? std::string(".") : Path.substr(0, Slash);
}

// A function of a module beside the program (the build tree) or in the
// program's module folder (an install); null with the loader's message.
void* LoadEntry(const std::string& Folder, const char* Module, const char* Entry, std::string& Error)
{
    for (const std::string& Candidate :
         {Folder + "/" + Module, Folder + "/" CLEARHOLD_MODULE_DIR "/" + Module}) {
#ifdef _WIN32
        if (HMODULE Handle = LoadLibraryA(Candidate.c_str()))
            if (void* Function = reinterpret_cast<void*>(GetProcAddress(Handle, Entry)))
                return Function;
        Error = "cannot load " + Candidate;
#else
        if (void* Handle = dlopen(Candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            if (void* Function = dlsym(Handle, Entry))
                return Function;
        }
        const char* Message = dlerror();
        Error = Message ? Message : "cannot load " + Candidate;
#endif
    }
    return nullptr;
}

using TCommandLineMain = int (*)(int& argc, char** argv, const char* Version, int WindowWanted);
using TWindowMain = int (*)(int& argc, char** argv, const char* Version);

} // namespace

int main(int argc, char* argv[])
{
    // First: until the command line's own watch takes over, an interrupt
    // ends the program as one that ran nothing.
    CatchInterrupts(true);
    const std::string Folder = ProgramFolder(argv[0]);
    std::string Error;
    // Scripts and CI have no display: a run that needs no window never loads
    // the GUI libraries. Without a display the command line says how to run
    // without a window.
    const bool NoWindow = WantsNoWindow(argc, argv);
    if (NoWindow || !HasDisplay()) {
        auto Entry = reinterpret_cast<TCommandLineMain>(
            LoadEntry(Folder, CLEARHOLD_CLI_MODULE, "ClearholdCommandLineMain", Error));
        if (!Entry) {
            std::fprintf(stderr, "clearhold: cannot load the command line: %s\n", Error.c_str());
            return 1;
        }
        return Entry(argc, argv, CLEARHOLD_VERSION, NoWindow ? 0 : 1);
    }
    // A window program ends at a signal as any other.
    CatchInterrupts(false);
    auto Entry = reinterpret_cast<TWindowMain>(LoadEntry(Folder, CLEARHOLD_WINDOW_MODULE, "ClearholdWindowMain", Error));
    if (!Entry) {
        std::fprintf(stderr, "clearhold: cannot load the window: %s\n", Error.c_str());
        return 1;
    }
    return Entry(argc, argv, CLEARHOLD_VERSION);
}
