// The command line's half of the program, built as a module that the
// program body loads for a run without a window: it loads no GUI library.
#include "CommandLine.h"
#include "Interrupt.h"

#include <QCoreApplication>

// WindowWanted: no option was given, but there is no display to show the
// window on; the user is told how to run without one.
extern "C" Q_DECL_EXPORT int ClearholdCommandLineMain(int& argc, char** argv, const char* Version, int WindowWanted)
{
    if (WindowWanted) {
        QCoreApplication Application(argc, argv);
        ConfigureCoreApplication(Version);
        return NoDisplay(argc, argv);
    }
    // First, so that an interrupt during start-up ends the process with the
    // status of an interrupt too.
    TInterruptWatch Watch(nullptr, ecInterrupted);
    Watch.SetExitAtOnce(NothingRanMessage);
    QCoreApplication Application(argc, argv);
    ConfigureCoreApplication(Version);
    return RunWithoutWindow(argc, argv, Watch);
}
