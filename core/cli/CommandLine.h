#pragma once


// The program's command line. Whether a window is needed is decided from the
// raw arguments, before any application object exists: a run without a
// window must not need a display.

// Exit statuses of a run without a window.
enum TExitCode {
    ecSucceeded = 0,       // every statement succeeded and was committed
    ecBatchFailed = 1,     // a statement failed (rolled back with the transaction)
    ecBadInput = 2,        // bad command line, unreadable project, failed input check
    ecConnectionFailed = 3, // the connection could not be opened
    ecOutcomeUnknown = 4,  // the connection was lost during the commit: committed or not is unknown
    ecTemporaryFailure = 75, // rolled back for a reason that may pass (EX_TEMPFAIL): running again may succeed
    ecInterrupted = 130,   // stopped by SIGINT or SIGTERM; nothing committed
};

// The application's name and version, for either kind of application object.
void ConfigureCoreApplication();

class TInterruptWatch;

// True when the arguments hold any option: help, the version, a run, a dry
// run, or one that is unknown (refused without a window).
bool WantsNoWindow(int argc, char* argv[]);

// Whether a window could be shown: a display is named, or Qt is told which
// platform to use.
bool HasDisplay();
// Says that the window cannot open without a display and how to run
// without one; returns the exit status.
int NoDisplay(int argc, char* argv[]);

// The message of an interrupt that ends the process before anything ran.
inline const char* const NothingRanMessage = "clearhold: interrupted: nothing ran\n";

// Handles such a command line under a QCoreApplication; returns the exit
// status. Watch was set up first thing, ending the process at once on an
// interrupt; the run takes it over.
int RunWithoutWindow(int argc, char* argv[], TInterruptWatch& Watch);
