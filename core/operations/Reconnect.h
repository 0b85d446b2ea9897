#pragma once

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

// Prepares the run on the open connection (PrepareRun). Where the
// connection is lost on the way, it is opened again after RetryPause and
// the preparation starts afresh, at most Retries times; Stopped ends the
// waiting early. Each failed try is appended to Attempts (outcome none,
// retried where another followed); the last failure is thrown, and the last
// attempt says whether it may pass. Returns with Retries lowered by the
// retries it took, for the run's own.
TPreparedRun PrepareRunRetrying(TADOConnection& Connection, const TRunOptions& Options, bool WithPlan, int& Retries,
                                QList<TAttemptResult>& Attempts, const std::function<bool()>& Stopped);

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
