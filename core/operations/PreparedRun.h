#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "BatchPlan.h"
#include "DatabaseTypes.h"
#include "EmptyTables.h"
#include "KeyDeferral.h"
#include "RunOptions.h"
#include "TableName.h"
#include "TableOperations.h"

class TADOConnection;

// A run worked out in full before anything runs: what it will send, in
// order, and what the program's checks found. The window's Run and Preview
// and the command line's --run, --plan and --dry-run all take theirs from
// PrepareRun, and the engine runs exactly this.

// A listed table's part of the run.
struct TPreparedTable {
    TTableName Name;   // read with the connected database's rules
    QString Statement; // the template for it
    QString Refusal;   // why its statement is not sent (RefusalFor), or empty
};

// One thing the run sends or does, in its order.
struct TRunStep {
    enum TKind {
        skBegin,         // the transaction starts (the driver's own call)
        skHold,          // the listed tables held against other writers until the commit
        skWritesBefore,  // what the transaction's account of its writes holds at its start
        skWrites,        // which tables outside the list the transaction wrote, asked
        skDeferKeys,     // the foreign keys are checked at the end from here
        skEmptyTables,   // which tables hold rows ({skip-empty})
        skStatement,     // the template's statement for a table
        skRefused,       // a table whose statement is not sent: Text says why
        skCheck,         // every listed table checked to be empty
        skRestart,       // an identity restarted ({reseed})
        skOrphans,       // the rows that the run left referencing nothing, counted
        skRestoreKeys,   // the key checks set back as they were
        skCommit,        // the transaction ends (the driver's own call)
        skWaitForStandbys, // the commit waits for the synchronous standbys to apply it
    };
    TKind Kind = skStatement;
    QString Text; // the statement sent, or the refusal
    int Table = -1;

    bool FromTemplate() const { return Kind == skStatement; }
};

// The run's phases, in their order: what Steps() lists and what the engine
// runs, each phase's steps and work in one place of each.
enum class TRunPhase {
    rpBegin,       // the transaction starts, the keys' checks are put off
    rpEmptyTables, // which tables hold rows
    rpStatements,  // the template's statement for each table
    rpCheck,       // every listed table checked to be empty
    rpRestart,     // identities restarted inside the transaction
    rpOrphans,     // the rows left referencing nothing, counted
    rpWrites,      // what the transaction wrote outside the list, asked
    rpCommit,      // the keys' checks set back, the commit, what follows it
};
const QList<TRunPhase>& RunPhases();

struct TPreparedRun {
    TRunOptions Options;
    TIdentifierRules Rules;
    QString Dbms;
    // Whether it was prepared on a connection; without one only the
    // template's statements and the transaction are known.
    bool Connected = false;
    QList<TPreparedTable> Tables;
    std::optional<TKeyDeferral> Deferral;
    QString WithoutPagesQuery;
    QList<THoldingRowsQuery> HoldingRowsQueries;
    QStringList Restarts;
    bool RestartsAfterCommit = false;
    // Where the template is a plain truncate of its table and the database
    // truncates a list of tables in one statement: the run sends one
    // statement for every listed table whose statement is sent, in list
    // order (TogetherStatement), with what the template or the options
    // add to it. Tables that reference each other can only be truncated
    // so.
    struct TTogether {
        bool Quoting = false;
        bool RestartIdentity = false;
        bool Cascade = false;
    };
    std::optional<TTogether> Together;
    // Where the template is a plain delete of its table, the transaction is
    // on and the driver takes several statements in one message: how it
    // answers them. The engine then sends the tables' statements several
    // to a message (MessageStatements at most), in list order.
    TMessageAnswers Messages = TMessageAnswers::maNotTaken;
    static constexpr int MessageStatements = 500;
    // The sequences left as they are since unlisted tables take their
    // values from them too, each with such a table: "public.s (public.t)".
    QStringList KeptSequences;
    // Whether the template empties its table (a delete without where, a
    // truncate): the run then checks, before its commit, that every listed
    // table is empty.
    bool CheckOutcome = false;
    // Whether a rule or trigger acts with a listed table's delete: only then
    // can a statement of the run have left rows, and only then are the
    // statements of tables that hold rows again sent again. Another
    // client's rows are held off (Hold), or found by the check all the same.
    bool RowsMayStay = false;
    // The statements that hold the listed tables against other writers from
    // the transaction's start until its commit, where the template empties
    // them; Held where, with them, a table whose statement deleted every row
    // is empty at the commit unless a trigger or rule acts: the database is
    // then asked where one acts only. Without the hold it is asked on every
    // run.
    QStringList Hold;
    bool Held = false;
    // How far the server's commit reaches (TDurability::Text), where it was
    // asked: for a plan, a report or --wait-for-standbys. With that option,
    // the statement that makes the commit wait for the standbys to apply it.
    QString Durability;
    QString WaitForStandbys;
    // Where the database keeps an account of what a transaction wrote: the
    // question (TWrittenColumn's rows), asked after the hold and again
    // before the commit, and the unlisted tables that the run may write
    // there by their keys (TableKey): keys allowed to cascade, tables whose
    // writes were allowed or confirmed. Writers says by what a table is
    // written, where the catalogue tells.
    QString WrittenQuery;
    QSet<QString> MayWrite;
    QHash<QString, QString> Writers;
    // With the plan: every foreign key held by or referencing a listed
    // table (the graph of the plan draws them).
    QList<TForeignKey> Keys;
    // Where a session keeps the run: the database's answer to its cheap
    // question whose answer changes with anything the preparation read
    // (TDatabase::SchemaVersionQuery), asked before the catalogue was read;
    // empty where it has none, or was not asked.
    QString SchemaVersion;
    // Whether the connection enforces foreign keys.
    bool KeysEnforced = true;
    // The keys whose rows left referencing nothing are counted before the
    // commit, and the query that counts them: the deferred keys, or, where
    // the connection does not enforce keys, those of unlisted tables that
    // reference listed ones.
    QList<TForeignKey> CountedKeys;
    QString OrphanQuery;
    // What the catalogue says of the tables and their keys; the refusals
    // are among its findings too (fkRefused).
    TBatchPlan Plan;
    // What ordering the list found, where it was sorted; how the list of
    // the database's tables came about, with AllTables.
    std::optional<TSortOutcome> Sorted;
    std::optional<TListOutcome> Listed;
    // Where the keys are checked at the end because a cycle of them blocks
    // the deletes (TRunOptions::DeferKeysForCycles): the line that says so.
    QString DeferredForCycle;
    // Why the run does not start, as Worded takes them; it runs only
    // without any.
    QStringList Refusals;

    QList<TTableName> TableNames() const;
    // The refusals as findings of the plan, with their tables and keys.
    QList<TPlanFinding> RefusalFindings() const;
    // The places of the tables whose statement is sent.
    QList<int> Asked() const;
    // Everything the run sends, in order: the transaction, the hold on the
    // tables, the keys' deferral, the question which tables hold rows, the
    // template's statements, the check, the restarts, the orphaned rows'
    // count, the question what was written, the commit.
    QList<TRunStep> Steps() const;
    // The one statement that truncates the tables at the places together.
    QString TogetherStatement(const QList<int>& Places) const;
    // Whether the run may write an unlisted table (schema and name as the
    // database has them) that it wrote.
    bool MayWriteTable(const QString& Schema, const QString& Table) const;
};

// Whether one of the patterns (NamePattern) matches the table by schema.table
// or by its name alone.
bool MatchesAnyPattern(const QStringList& Patterns, const QString& Schema, const QString& Table);

// The places (among Asked) of the run's tables that hold at least one row,
// in order, asked with NonEmptyTablesQueries; Sent sees each query first.
QList<int> TablesHoldingRows(TADOConnection& Connection, const TPreparedRun& Run, const QList<int>& Asked,
                             const std::function<void(const QString&)>& Sent = {});

// The database's answer to its question whose answer changes with anything a
// preparation reads, for the listed tables (TDatabase::SchemaVersionQuery);
// empty where it has none.
QString AskSchemaVersion(TADOConnection& Connection, const QList<TTableName>& Tables);

// Reads the catalogue once, resolves and orders the tables, and makes every
// check the run makes: the options, the connection string's transactions,
// the template (names, DDL that commits on its own), the privileges the
// template's verb needs on each table, what checking keys at the end and
// restarting identities need on this database and login.
// WithPlan adds what the catalogue says of the tables and their keys (the
// findings that Preview, --plan and the run's confirmation show), which a
// run alone does not need.
TPreparedRun PrepareRun(TADOConnection& Connection, const TRunOptions& Options, bool WithPlan);
// Without a connection, for the database whose rules are given: the
// template's statements for the listed tables and the transaction only.
TPreparedRun PrepareRunUnconnected(const TRunOptions& Options, const TIdentifierRules& Rules);
// Whether the options need the catalogue to be prepared: the list comes
// from the database or is sorted, keys are checked at the end, identities
// restarted.
bool NeedsCatalogue(const TRunOptions& Options);
