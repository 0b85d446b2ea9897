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
    ecInterrupted = 130,   // stopped by SIGINT or SIGTERM; nothing committed
};

// The application's name and version, for either kind of application object.
void ConfigureCoreApplication();

// True when the arguments ask for something other than the window: help,
// the version, a run or a dry run.
bool WantsNoWindow(int argc, char* argv[]);

// Handles such a command line under a QCoreApplication; returns the exit
// status.
int RunWithoutWindow(int argc, char* argv[]);
