#include "CommandLine.h"
#include "Interrupt.h"
#include "SystemPaths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <cstdio>

namespace {

using TWindowMain = int (*)(int& argc, char** argv, const char* Version);

// The window's module: beside the program in the build tree, in the
// library folder once installed.
TWindowMain LoadWindow(const char* Argv0, QString& Error)
{
    const QString Folder = QFileInfo(ExecutablePath(Argv0)).absolutePath();
    for (const QString& Candidate : {Folder + QStringLiteral("/clearhold-window"),
                                     Folder + QStringLiteral("/" CLEARHOLD_MODULE_DIR "/clearhold-window")}) {
        QLibrary Module(Candidate);
        if (auto Entry = reinterpret_cast<TWindowMain>(Module.resolve("ClearholdWindowMain")))
            return Entry;
        Error = Module.errorString();
    }
    return nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    // Scripts and CI have no display: a run that needs no window never makes
    // the GUI application object, nor loads the GUI libraries.
    if (WantsNoWindow(argc, argv)) {
        // First, so that an interrupt during start-up ends the process with
        // the status of an interrupt too.
        TInterruptWatch Watch(nullptr, ecInterrupted);
        Watch.SetExitAtOnce(NothingRanMessage);
        QCoreApplication Application(argc, argv);
        ConfigureCoreApplication();
        return RunWithoutWindow(argc, argv, Watch);
    }
    if (!HasDisplay()) {
        QCoreApplication Application(argc, argv);
        ConfigureCoreApplication();
        return NoDisplay(argc, argv);
    }
    QString Error;
    TWindowMain WindowMain = LoadWindow(argv[0], Error);
    if (!WindowMain) {
        std::fprintf(stderr, "clearhold: cannot load the window: %s\n", qPrintable(Error));
        return 1;
    }
    return WindowMain(argc, argv, CLEARHOLD_VERSION);
}
