#pragma once


// The program's command line: a run, a plan or a dry run without a window,
// and help and the version. The program body decides from the raw arguments
// that no window is wanted, before any application object exists.

// Exit statuses of a run without a window.
enum TExitCode {
    ecSucceeded = 0,       // every statement succeeded and was committed
    ecBatchFailed = 1,     // a statement failed (rolled back with the transaction)
    ecBadInput = 2,        // bad command line, unreadable project, failed input check
    ecConnectionFailed = 3, // the connection could not be opened
    ecOutcomeUnknown = 4,  // the connection was lost during the commit: committed or not is unknown
    ecReportNotWritten = 74, // the run ended, its report could not be written (EX_IOERR)
    ecTemporaryFailure = 75, // rolled back for a reason that may pass (EX_TEMPFAIL): running again may succeed
    ecInterrupted = 130,   // stopped by SIGINT or SIGTERM; nothing committed
};

// The application's name and version.
void ConfigureCoreApplication(const char* Version);

class TInterruptWatch;
// Says that the window cannot open without a display and how to run
// without one; returns the exit status.
int NoDisplay(int argc, char* argv[]);

// The message of an interrupt that ends the process before anything ran.
inline const char* const NothingRanMessage = "clearhold: interrupted: nothing ran\n";

// Handles such a command line under a QCoreApplication; returns the exit
// status. Watch was set up first thing, ending the process at once on an
// interrupt; the run takes it over.
int RunWithoutWindow(int argc, char* argv[], TInterruptWatch& Watch);
