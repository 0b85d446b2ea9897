#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <functional>

#include "PreparedRun.h"
#include "RunResult.h"

class TADOConnection;

// What the front ends do when the connection goes while the program reads
// the catalogue or checks a run: nothing was sent yet, so the connection is
// opened again and the run prepared afresh.

// The pause before the Try-th retry (0 the first), in milliseconds: 0.1,
// 0.2, 0.4 s ... with a quarter either way, so that runs that collided do
// not collide again in step.
int RetryPause(int Try);
// Sleeps that long, a few milliseconds at a time, ending early once Stopped
// says so.
void PauseUnlessStopped(int Milliseconds, const std::function<bool()>& Stopped);

// How far a run may be tried again: at most Retries more tries, and where
// RetryFor is set, none that would start after RetryFor seconds since the
// first failure. A catalogue read, a reconnect and a run that are retried
// draw on the same budget.
class TRetryBudget {
public:
    TRetryBudget() = default;
    explicit TRetryBudget(const TRunOptions& Options);
    // Takes a retry for the pause before it, in milliseconds, where one is
    // left; the clock starts at the first call.
    bool Take(int Pause);
    // Whether any retry was given at all (--retry or --retry-for).
    bool Given() const { return FRetries > 0 || FSeconds > 0; }
    // Whether a retry may still be taken, the pause before it aside.
    bool Left() const;
    // The retries taken.
    int Taken() const { return FTaken; }
    // The pause before the next retry: RetryPause, at most a few seconds.
    int NextPause() const { return RetryPause(FTaken); }
    // The last retry taken, as the log counts it: "2 of 3", or "2, 51 s left".
    QString Counted() const;

private:
    int FRetries = 0;
    int FSeconds = 0;
    int FTaken = 0;
    QElapsedTimer FClock;
};

// Opens a connection that was lost again. A failure to open it that may
// pass (no primary yet among the hosts, a server starting up, the
// connection refused), and a server reached that takes no writes where
// Writes is set (a standby, right after a failover), are each an attempt
// (outcome none, temporary) and cost a retry and its pause, as long as the
// budget has one and Stopped does not end the waiting. Log says each one,
// and the failure that ended the trying.
// Returns the failure that ended the trying, or empty once open.
QString ReopenRetrying(TADOConnection& Connection, bool Writes, TRetryBudget& Budget, QList<TAttemptResult>& Attempts,
                       const std::function<bool()>& Stopped,
                       const std::function<void(const QString& Line, bool Failure)>& Log);

// Prepares the run on the open connection (PrepareRun). Where the
// connection is lost on the way, it is opened again after RetryPause and
// the preparation starts afresh, as far as Budget allows; Stopped ends the
// waiting early. Each failed try is appended to Attempts (outcome none,
// retried where another followed); the last failure is thrown, and the last
// attempt says whether it may pass. The retries it took are the budget's
// less for the run's own.
TPreparedRun PrepareRunRetrying(TADOConnection& Connection, const TRunOptions& Options, bool WithPlan,
                                TRetryBudget& Budget, QList<TAttemptResult>& Attempts,
                                const std::function<bool()>& Stopped);

// A connection with its run prepared on it, as the front ends keep it: the
// window opens its connection for every command and prepares at the click;
// a session keeps both between its commands. Either way the connection is
// opened again where it closed (or was lost) and the run prepared afresh on
// the catalogue as it is then, and what the run depends on having changed
// is said.
class TPreparedConnection {
public:
    TPreparedConnection(TADOConnection& Connection, TRunOptions Options, bool WithPlan);
    TPreparedConnection(TADOConnection& Connection, TRunOptions Options, bool WithPlan, TPreparedRun Prepared);

    TPreparedRun& Run() { return FRun; }
    const TPreparedRun& Run() const { return FRun; }
    // Opens the connection where it is closed, closing it first where it
    // was lost (Lost), and prepares the run afresh after a reconnect; empty,
    // or why it cannot connect ("cannot connect: ..."). A catalogue that
    // cannot be read throws "cannot read the catalogue: ...".
    QString Reopen(bool Lost = false);
    // Prepares the run afresh on the open connection; true where what the
    // run depends on changed.
    bool Prepare();
    // Asks the database its one cheap question whose answer changes with
    // anything the preparation read, and prepares afresh where the answer
    // is not the one the run was prepared on; true where it did.
    bool PrepareIfChanged();
    // After a run that restarted identities, whose statements the database
    // may count as schema changes of its own (MariaDB's ALTER TABLE): the
    // version is asked again so that the next run does not take the run's
    // own statements for a migration.
    void KeepOwnChanges();
    // Whether a reconnect since the last call changed what the run depends
    // on.
    bool TakeChanged();
    // What of the catalogue the run depends on, to compare.
    static QString Fingerprint(const TPreparedRun& Run);

private:
    TADOConnection& FConnection;
    const TRunOptions FOptions;
    const bool FWithPlan;
    TPreparedRun FRun;
    bool FChanged = false;
};
