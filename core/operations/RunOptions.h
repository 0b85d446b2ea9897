#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "TableName.h"

class TProject;

// The one description of a run, whichever front end asks for it: the
// window fills it from its controls, the command line from the project with
// its options applied on top.
struct TRunOptions {
    bool Transaction = true;
    // The template as it is sent (TemplateAsSent).
    QString Template;
    // The template is a truncate of each table, asked for as such: where
    // the database has no truncate the run deletes instead, and where it
    // commits on its own the refusal names the option.
    bool Truncate = false;
    // The tables, in the order given; with AllTables the database's base
    // tables instead, of the schemas that Schemas match (all where empty),
    // less those Excludes match (NamePattern).
    QList<TTableName> Tables;
    bool AllTables = false;
    QStringList Schemas;
    QStringList Excludes;
    // Put the tables in foreign-key order first (AllTables always does).
    bool Sort = false;
    // Check foreign keys once, at the end of the run.
    bool DeferKeys = false;
    // Restart the tables' identities after every statement succeeded.
    bool Reseed = false;
    // Send the statements of the tables that hold rows only.
    bool SkipEmpty = false;
    // With the transaction, how often a run rolled back by a failure that
    // may pass starts again.
    int Retries = 0;
    // With the transaction, for how many seconds after the first such
    // failure the run may start again (a failover takes half a minute);
    // 0 for no bound by time. With it alone the count is not bounded.
    int RetryFor = 0;
    // With the transaction, the commit waits until the synchronous standbys
    // have applied it (--wait-for-standbys): a failover right after cannot
    // undo it, and a read from a standby sees it.
    bool WaitForStandbys = false;
    // Bound on the whole run, in seconds; 0 for none.
    int Timeout = 0;
    // Where a JSON account of the run goes.
    std::optional<QString> Report;
    // Whether foreign keys may cascade into tables outside the list (the
    // command line's --allow-cascade).
    bool AllowCascade = false;
    // The tables (NamePattern, on schema.table or the table alone) that
    // triggers and rules may write although they are not listed (an audit
    // log), and the listed views and other objects that are no table whose
    // writes reach further (the command line's --allow-writes).
    QStringList AllowWrites;
    // Whether the front end has the user confirm what the run changes outside
    // the list, the confirmation naming it (the window's "Run batch?"): then
    // such changes are no refusal.
    bool ConfirmsUnlisted = false;
    // With AllTables, the tables of the migration tools' bookkeeping too.
    bool IncludeMigrationTables = false;
    // Whether someone watches each statement as it runs (the window's log):
    // then statements go several to a message only where the driver reads
    // each result as its statement ends.
    bool Watched = false;
    // Where DeferKeys is off: whether a cycle of keys among the listed tables
    // that blocks their deletes in any order has the keys checked at the end
    // all the same (the command line and sessions, unless --no-defer-keys).
    bool DeferKeysForCycles = false;

    // A project's run as it is saved.
    static TRunOptions FromProject(const TProject& Project);
};

// The names that a front end gives the run's settings. Texts that the
// operations return name a setting by a placeholder ("{sort}",
// "{defer-keys}", "{transaction}", "{reseed}", "{skip-empty}"), so that each
// front end says them in its own words: the command line its options, the
// window its commands and check boxes.
struct TSettingWords {
    QString Transaction;
    QString DeferKeys;
    QString Sort;
    QString Reseed;
    QString SkipEmpty;
};
QString Worded(QString Text, const TSettingWords& Words);

// Why the run cannot start, as far as its options alone tell (no tables, no
// statement, no placeholder, keys at the end without the transaction);
// empty where nothing does. Texts as Worded takes them.
QStringList CheckRunOptions(const TRunOptions& Options);
