#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <functional>
#include <optional>

#include "Failures.h"
#include "RunResult.h"

class TADOConnection;
class TADOCommand;
class Exception;
struct TPreparedRun;
class TRetryBudget;

// The engine: runs a prepared run (PrepareRun) on the open connection,
// sending exactly what it holds: the template's statement for each table in
// its order, optionally inside one transaction rolled back at the first
// failure, with the program's own statements around them.

class TBatchRun {
public:
    TBatchRun(TADOConnection& Connection, TADOCommand& Command);
    ~TBatchRun();
    TBatchRun(const TBatchRun&) = delete;
    TBatchRun& operator=(const TBatchRun&) = delete;

    // Every log line as it happens, statements with their CRLF line ends.
    std::function<void(const QString& Text, TLogKind Kind)> OnLog;
    // Each table as its statement is about to be logged and run, and each
    // table whose statement failed, by its index in the list.
    std::function<void(int Index, const QString& Table)> OnTableStart;
    std::function<void(int Index, const QString& Message)> OnTableFailed;
    // Each table whose statement is not run because it holds no rows.
    std::function<void(int Index, const QString& Table)> OnTableSkipped;
    // Called the moment the transaction's commit has gone through;
    // WorkFollows where statements that commit on their own (restarting
    // identities) are still to run.
    std::function<void(bool WorkFollows)> OnCommitted;
    // The line logged when a run is stopped from outside.
    QString StopMessage = QStringLiteral("*** Batch stopped");

    // Runs the prepared run on the open connection it was prepared on. A
    // failure of a statement is logged, never thrown; beginning, rolling back
    // or committing the transaction throws (the scope then rolls back), and
    // so does a run that its checks refused. With the transaction, a run that
    // a failure that may pass rolled back starts again from the first
    // table, as often as its options say (or Budget, where the catalogue
    // read before it took its share), after a pause that grows with each
    // try; a lost connection is opened again as long as that failure may
    // pass too. Stop ends the retries.
    TBatchResult Run(const TPreparedRun& Prepared, TRetryBudget* Budget = nullptr);

    // Safe from any thread and from the moment the object exists: cancels the
    // statement running, if any, and no further statement starts. With the
    // transaction the run is rolled back; nothing is committed after Stop.
    void Stop() noexcept;
    // The same, with the line that the stop logs in place of StopMessage.
    void Stop(const QString& Message);
    bool StopRequested() const { return FStop.load(); }
    // Per listed table, what the last run did with it; kept however the run
    // ended, also when it ended by an exception.
    const QList<TTableResult>& TableResults() const { return FResults; }
    // Each try of the last run, in order: more than one where a failure that
    // may pass had it start again.
    const QList<TAttemptResult>& Attempts() const { return FAttempts; }
    // After Stop, asks the driver once more to cancel: a cancel that reached
    // the driver just before the statement got going may have been lost.
    void CancelAgain() noexcept;
    // How long a cancel may take. A server that is frozen (stuck on its
    // disk, stopped: its kernel keeps the connection open) answers neither
    // the statement nor the cancel request; when the work that Stop was to
    // end has not returned this long after it (Settle, or the end of Run),
    // the connection is closed under it (TADOConnection::Sever). The server
    // rolls back what was open when it wakes: nothing was committed.
    static constexpr int CancelSeconds = 3;
    // The work that a Stop was to end has returned: the connection is no
    // longer closed under it.
    void Settle() noexcept;
    // Whether the connection was closed because the cancel took too long.
    bool Severed() const { return FSevered.load(); }

private:
    void Log(const QString& Text, TLogKind Kind);
    class TAttempt;
    TBatchResult RunOnce(const TPreparedRun& Prepared);
    // Keeps the first failure of a try, which decides whether to retry.
    void NoteFailure(const Exception& E);
    std::optional<TFailureClass> FFailure;
    // A message of statements failed where the driver does not say at which
    // statement; the try that finds it sends them one at a time and never
    // commits.
    QString FUnplaced; // its message
    bool FFinding = false;

    TADOConnection& FConnection;
    TADOCommand& FCommand;
    std::atomic<bool> FStop{false};
    QString StopLine() const;
    mutable std::mutex FStopLock;
    QString FStopReason;
    QList<TTableResult> FResults;
    QList<TAttemptResult> FAttempts;

    // The watch that closes the connection where a cancel takes too long.
    void WatchTheCancel() noexcept;
    std::mutex FWatchLock;
    std::condition_variable FWatchChanged;
    std::thread FWatch;
    bool FSettled = false;
    std::atomic<bool> FSevered{false};
};
