#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <functional>
#include <optional>

#include "Catalogue.h"

class TADOConnection;
class TADOCommand;
class TIdentifierRules;
class Exception;

// The batch: one statement template run once per listed table, in list
// order, optionally inside one transaction rolled back at the first failure.
// Widget-free, so that the window and the command line run the same batch.

// The template's lines as an editor holds its text: a final empty line (the
// one a trailing line break leaves) is not counted.
QStringList TemplateLines(const QString& EditorText);
// The template as it is sent: every line followed by CRLF, the last included.
QString TemplateText(const QStringList& Lines);
// The template as sent, from the text as the editor holds it (the window's
// box, or a project's lines joined): TemplateText of TemplateLines.
QString TemplateAsSent(const QString& EditorText);

// The three checks made before anything is touched, in this order; each
// failure throws an Exception with the message the user is shown. Either
// placeholder, %TABLE% or %QUOTED_TABLE%, passes the third.
void CheckBatchInput(int TableCount, const QString& Template);

// Whether the template holds %TABLE% (any letter case), which inserts a name
// as it stands and so only runs plain names; and %QUOTED_TABLE%.
bool UsesPlainPlaceholder(const QString& Template);
bool UsesQuotedPlaceholder(const QString& Template);

// The statement for one table, the template scanned once from left to right:
// every "%TABLE%", in any letter case, replaced by the name as it stands and
// every "%QUOTED_TABLE%" by QuotedName; inserted names are not searched again.
QString ExpandStatement(const QString& Template, const QString& Table, const QString& QuotedName = QString());

// The first statement of the template that commits a transaction on its own
// where DDL does (truncate, drop, alter, create, ...), by its verb in small
// letters; empty when there is none.
QString SelfCommittingVerb(const QString& Template);
// Throws Exception when a run in one transaction would run such a
// statement on a database where it commits at once: the rollback at a
// failure could not undo what it did.
void CheckTransactionTemplate(const TADOConnection& Connection, const QString& Template, bool UseTransaction);

// Why a table is not run with this template, or empty when it can be: a name
// that is not plain for the database cannot go into %TABLE%, and
// %QUOTED_TABLE% needs the database's identifier quote.
QString RefusalFor(const QString& Template, const QString& Table, const TIdentifierRules& Rules);

// How a run checks the foreign keys once, at its end, rather than at each
// statement, so that tables referencing each other (or themselves) can be
// emptied in any order.
struct TKeyDeferral {
    // Run right after the transaction begins, and as the run ends whatever
    // its outcome, before the commit or the rollback.
    QStringList Begin;
    QStringList End;
    // The keys whose orphaned rows are counted before the commit, where the
    // database does not check them at the commit itself.
    QList<TForeignKey> Counted;
    // The milestone line that says so.
    QString Milestone;
};

// Reads the keys of the listed tables and chooses the way: SQLite defers its
// keys to the commit; PostgreSQL too where every key involving a listed table
// is deferrable, else the replication role "replica" switches them off where
// the login may; MariaDB and MySQL switch the checks off. Throws Exception,
// before anything runs, where none of these can be had: without the
// transaction, on another database, or on PostgreSQL with keys that are not
// deferrable under a login that may not switch the role.
TKeyDeferral PrepareKeyDeferral(TADOConnection& Connection, const QList<TTableName>& Tables, bool UseTransaction);

// The refusal without the transaction, which needs no connection.
void CheckKeyDeferralInput(bool DeferKeys, bool UseTransaction);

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
};

// Whether a failure is one that running the batch again may get past: a
// serialization failure or deadlock (SQLSTATE 40001, 40P01; MySQL's and
// MariaDB's errors 1213 and 1205, a lock wait that timed out), a node that
// refuses work while it rejoins its cluster (their error 1047), or a
// connection lost before the commit. Their error numbers count only where
// MySqlCodes says that the database is one of theirs.
bool IsTemporaryFailure(const QString& SqlState, int NativeError, bool MySqlCodes, bool ConnectionLost);

enum class TLogKind { lkMilestone, lkStatement, lkFailure };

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
};

// A query that asks which of the tables (by their indexes in Tables) hold
// at least one row: one row of 1 or 0 per table, in the order of Indexes.
// Exists, never a count: a table's first row answers.
struct THoldingRowsQuery {
    QString Sql;
    QList<int> Indexes;
};
QList<THoldingRowsQuery> HoldingRowsQueries(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                            const TIdentifierRules& Rules, int Batch = 100);
// On PostgreSQL, a query whose rows are the indexes of the tables that have
// no pages at all, and so certainly no row (plain heap tables only: a
// partitioned table keeps its rows in its partitions); empty elsewhere. It
// spares the tables that were never filled the question above.
QString TablesWithoutPagesQuery(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                const TIdentifierRules& Rules);

// Rolls back in its destructor unless committed: no path out of a run can
// leave a transaction open or commit one by accident.
class TTransactionScope {
public:
    explicit TTransactionScope(TADOConnection& Connection);
    ~TTransactionScope();
    TTransactionScope(const TTransactionScope&) = delete;
    TTransactionScope& operator=(const TTransactionScope&) = delete;

    void Commit();
    void Rollback();

private:
    TADOConnection& FConnection;
    bool FOpen = false;
};

class TBatchRun {
public:
    TBatchRun(TADOConnection& Connection, TADOCommand& Command);

    // Every log line as it happens, statements with their CRLF line ends.
    std::function<void(const QString& Text, TLogKind Kind)> OnLog;
    // Each table as its statement is about to be logged and run, and each
    // table whose statement failed, by its index in the list.
    std::function<void(int Index, const QString& Table)> OnTableStart;
    std::function<void(int Index, const QString& Message)> OnTableFailed;
    // Runs one statement; by default on the calling thread. The window runs
    // it on a worker thread and handles its events meanwhile.
    std::function<void(TADOCommand& Command)> Execute;
    // After every statement succeeded, restart the listed tables' identities
    // (ReseedStatements): in the transaction, or right after its commit
    // where such statements commit on their own.
    bool Reseed = false;
    // Check foreign keys at the end of the run, as PrepareKeyDeferral chose.
    std::optional<TKeyDeferral> DeferKeys;
    // Run the statements of the tables that hold rows only, as asked in the
    // run's transaction before the first statement.
    bool SkipEmpty = false;
    // With the transaction, how many times a run that a temporary failure
    // rolled back starts again from the first table, after a pause that
    // grows with each try; Stop ends the retries too.
    int Retries = 0;
    // Each table whose statement is not run because it holds no rows.
    std::function<void(int Index, const QString& Table)> OnTableSkipped;
    // Called the moment the transaction's commit has gone through;
    // WorkFollows where statements that commit on their own (restarting
    // identities) are still to run.
    std::function<void(bool WorkFollows)> OnCommitted;
    // The line logged when a run is stopped from outside.
    QString StopMessage = QStringLiteral("*** Batch stopped");

    // Runs the template over the tables on the open connection, their names
    // read with the connected database's rules. A failure of
    // a statement is logged, never thrown; beginning, rolling back or
    // committing the transaction throws (the scope then rolls back).
    TBatchResult Run(const QList<TTableName>& Tables, const QString& Template, bool UseTransaction);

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
    // After Stop, asks the driver once more to cancel: a cancel that reached
    // the driver just before the statement got going may have been lost.
    void CancelAgain() noexcept;

private:
    void Log(const QString& Text, TLogKind Kind);
    class TAttempt;
    TBatchResult RunOnce(const QList<TTableName>& Tables, const QString& Template, bool UseTransaction);
    // Sleeps that long (the pause before a retry), a few milliseconds at a
    // time, ending early at Stop.
    void WaitUnlessStopped(int Milliseconds) const;
    // Keeps the first failure of a try, which decides whether to retry.
    void NoteFailure(const Exception& E);
    struct TFailure {
        bool Noted = false;
        bool Temporary = false;
        bool ConnectionLost = false;
        QString Message;
    } FFailure;

    TADOConnection& FConnection;
    TADOCommand& FCommand;
    std::atomic<bool> FStop{false};
    QString StopLine() const;
    mutable std::mutex FStopLock;
    QString FStopReason;
    QList<TTableResult> FResults;
};
