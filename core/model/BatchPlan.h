#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "Catalogue.h"

class TADOConnection;

// What a run would do, worked out before anything runs: the listed tables in
// run order with their statements and rows, and what the catalogue says
// would make the run fail or reach beyond the list. Widget-free: the window's
// preview and confirmation and the command line's --plan share it.

enum class TFindingKind {
    fkMissingTable,   // a listed table the database does not have
    fkRefusedName,    // a name the template cannot run (RefusalFor)
    fkSelfCommitting, // DDL that commits on its own under the transaction (refuses the run)
    fkBlockingChild,  // an unlisted table whose rows block a listed one's delete
    fkChangesUnlisted, // ON DELETE CASCADE, SET NULL or SET DEFAULT into an unlisted table
    fkWrongOrder,     // keys between listed tables pointing the wrong way
    fkCycle,          // listed tables referencing each other in a cycle
    fkSelfReference,  // a table referencing itself, on MariaDB and MySQL
    fkNoPrivilege,    // a listed table the login may not empty with the template's verb
    fkRefused,        // a check that refuses the whole run before anything runs
    fkChildTable,     // an unlisted table inheriting from, or partition of, a listed one
    fkKeysNotEnforced, // the connection does not enforce foreign keys
    fkSharedSequence, // a sequence not restarted, since an unlisted table uses it too
    fkKeepsRows,      // a rule or trigger that acts with a listed table's delete
    fkNotATable,      // a listed view, foreign table or other object that is no base table
    fkWritesUnlisted, // a trigger or rule of a listed table that writes an unlisted one
    fkUnindexedKey,   // a large table's delete checks each row against an unindexed key column
};

// Whether deleting the referenced rows fails while rows reference them
// (rather than changing those rows); an unknown rule is taken to.
bool BlocksDelete(TDeleteRule Rule);

// The kind as the JSON plan names it: "missing-table", "blocking-child", ...
QString FindingKindName(TFindingKind Kind);

struct TPlanFinding {
    TFindingKind Kind = TFindingKind::fkMissingTable;
    QString Text;
    // The keys (indexes into TBatchPlan::Keys) whose referencing rows decide
    // whether it matters; none for the findings that always do.
    QList<int> Keys;
    // False for a finding about keys that the connection does not enforce:
    // shown, but harmless.
    bool Applies = true;
    // False for a finding that only informs.
    bool Harmful = true;
    // The tables it is about, as listed or as the catalogue names them, and
    // the foreign key where it is about one that Keys does not hold; for a
    // finding about keys, their tables and names come from Keys.
    QStringList Tables = {};
    QString Key = {};
};

struct TPlanTable {
    QString Table;     // the entry as listed
    QString Statement; // the template expanded for it
    bool Exists = true;
    qint64 Rows = -1;  // -1 until counted (and for a table that does not exist)
};

struct TBatchPlan {
    QList<TPlanTable> Tables;
    QList<TPlanFinding> Findings;
    // The keys the findings name, and per key the rows of its referencing
    // table whose key is set (-1 until counted): the rows the key makes
    // depend on its referenced table.
    QList<TForeignKey> Keys;
    QList<qint64> KeyRows;
    // Whether the connection enforces foreign keys: where it does not, the
    // keys of unlisted tables leave their rows referencing nothing.
    bool KeysEnforced = true;
    // What the server's commit waits for (TDurability::Text); empty where
    // not told.
    QString Durability;

    // Whether a finding makes the run fail or change rows outside the list:
    // always for a missing table, a refused name or self-committing DDL; for
    // a key finding while any of its keys has referencing rows (or they are
    // not counted yet).
    bool Matters(const TPlanFinding& Finding) const;
    bool HasHarmfulFindings() const;
    // The finding's text with what the counts say, where they are known.
    QString FindingText(const TPlanFinding& Finding) const;
    // The same, as if the connection enforced foreign keys.
    QString FindingTextAsIf(const TPlanFinding& Finding) const;
    // "12,345 rows in 7 of 200 tables", over the tables counted so far.
    QString Summary() const;
};

// Builds the plan for the tables in the order given, without counting rows,
// from the connected database's tables and its keys with their delete rules
// as read (others of a MariaDB server that the list names are read here).
// With keys checked at the end of the run, cycles, self-references and the
// order are no findings: the keys are checked once, at the end; with
// IgnoreDeferred (a run in one transaction) neither do the keys checked at
// the commit anyway. Finding texts name the run's settings as Worded takes
// them.
TBatchPlan MakeBatchPlan(TADOConnection& Connection, const QList<TTableName>& Tables, const QString& Template,
                         bool DeferKeys, bool IgnoreDeferred, const QList<TCatalogueTable>& ConnectedTables,
                         const QList<TForeignKey>& Keys);

// The queries that count the plan's rows: per query up to Batch counts, each
// row (index, count), an index below the table count naming a table, above
// it a key (index - table count). Every count is exact (count(*)).
QStringList RowCountQueries(const TBatchPlan& Plan, const TIdentifierRules& Rules, int Batch = 100);

// Runs them one by one on the connection, storing the counts, and calls
// Progress after each; stops before the next query once Cancelled says so,
// and a query that fails once it does (one that the connection's Cancel
// ended) counts as cancelled too. Returns false when cancelled.
bool CountPlanRows(TADOConnection& Connection, TBatchPlan& Plan, const std::function<bool()>& Cancelled = {},
                   const std::function<void()>& Progress = {});

// The plan as text: the tables in run order (rows, table, statement), then
// the findings; and as one JSON document. Worded says the findings in the
// front end's words.
// AfterSummary stands between the summary and the findings.
QString PlanText(const TBatchPlan& Plan, const std::function<QString(const QString&)>& Worded,
                 const QString& AfterSummary = QString());
QJsonObject PlanJson(const TBatchPlan& Plan, const TADOConnection& Connection,
                     const std::function<QString(const QString&)>& Worded);
// One finding as the JSON plan lists it (kind, harmful, tables, key, rows,
// text); a report's refusals are written the same way.
QJsonObject FindingJson(const TBatchPlan& Plan, const TPlanFinding& Finding,
                        const std::function<QString(const QString&)>& Worded);
