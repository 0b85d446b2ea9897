#pragma once

#include <QString>
#include <optional>

// What became of a run and of each of its tables.

enum class TBatchOutcome {
    boSucceeded,          // every statement succeeded (and was committed)
    boCompletedWithErrors, // without the transaction: some failed, the rest ran
    boRolledBack,         // with the transaction: the first failure undid the run
    boStopped,            // stopped from outside: nothing further ran, nothing committed
    boOutcomeUnknown,     // the connection was lost during the commit: committed or not, nobody knows
};

struct TBatchResult {
    TBatchOutcome Outcome = TBatchOutcome::boSucceeded;
    int Executed = 0;  // statements that finished without a failure
    int Failed = 0;    // statements that failed
    // Rolled back for a reason that may pass (IsTemporaryFailure), after
    // the retries there were: running again may succeed.
    bool Temporary = false;
    // Stopped while it waited for other clients to let go of a listed table
    // (the hold at its start): where its time ran out, running again may
    // succeed.
    bool WaitedForHold = false;
};

// What a log line is: a milestone ("*** ..."), a statement that changes
// the database (the template's, a restart of an identity), a failure, or a
// statement of the program's own that reads the catalogue or sets the
// session up (its checks, counts and the keys' deferral), which the log
// shows only when asked to: a milestone line sums each of them up.
enum class TLogKind { lkMilestone, lkStatement, lkFailure, lkOwnStatement };

// The last line of a run whose commit lost its answer.
extern const char* const CommitOutcomeUnknownLine;

// What became of one listed table in a run.
struct TTableResult {
    enum TOutcome { trNotRun, trSucceeded, trFailed, trSkipped };
    QString Table;
    QString Statement;
    TOutcome Outcome = trNotRun;
    qint64 Milliseconds = -1;  // the statement's time, where it ran
    qint64 RowsAffected = -1;  // as the driver counts them; -1 where it cannot tell
    QString SqlState;          // of a failure reported by the database
    QString Message;           // of a failure
    // Whether the table was empty at the end, where the run checked it.
    std::optional<bool> Emptied;
};

// One try of a run: how it ended, and the first failure in it, which decides
// whether the run starts again.
struct TAttemptResult {
    std::optional<TBatchOutcome> Outcome; // none where the try ended by an exception
    QString Failure;          // the first failure that the database reported; empty for none
    QString SqlState;         // of that failure, where the database gave one
    bool Temporary = false;   // the failure may pass (IsTemporaryFailure)
    bool ConnectionLost = false; // the failure took the connection with it
    bool Retried = false;     // the run started again after it
    QString Node;             // the node the try ran on (TADOConnection::Node); empty where none was reached
    QString Role;             // that node's role (TADOConnection::Role), not written in the report
    qint64 Milliseconds = 0;
};

