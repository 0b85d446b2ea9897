#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <vector>

// What the database units take and give: plain values, no connection and no
// table-name class of the layers above, so that the connection-string check
// below them and the catalogue above them both ask the same units.

// A connection string's settings, "key=value" pairs in their order.
using TSettings = QList<QPair<QString, QString>>;

// Runs one query of the program's own on the open connection and reads the
// first Columns values of every row (NULL as ""); throws the driver's
// failure.
using TQuery = std::function<std::vector<QStringList>(const QString& Sql, int Columns)>;

// How a driver answers several statements sent in one message
// (TDatabase::StatementsInOneMessage).
enum class TMessageAnswers {
    maNotTaken,   // one statement a message
    maAllAtOnce,  // every result once the whole message ran; a failure names no statement
    maInTurn,     // each result as its statement ends; a failure at its statement
};

// The connected database, as its questions need it.
struct TConnected {
    TQuery Query;
    // Whether a failure that Query threw took the connection with it: then
    // it answers no question.
    std::function<bool(const std::exception&)> Lost;
    // Tries a statement inside a transaction that is rolled back at once;
    // the driver's message where it failed, empty where it went through.
    std::function<QString(const QString& Sql)> TryRolledBack;
    QString Product; // as the driver names it: "PostgreSQL", "MariaDB", "MySQL", "SQLite"
    QString Catalog; // the database the connection is attached to
    // Whether the database tells names apart by letter case, as the
    // connection found once (TDatabase::ComparesNamesExactly).
    bool ExactNames = false;
    // The node it reached and its role, as the connection found once
    // (TDatabase::ConnectedNode).
    QString Node;
    QString Role;
};

// How far a commit reaches before the server says it committed: Text says
// it ("the commit waits for 1 synchronous standby ..."; empty where the
// database does not tell). WaitStatement makes the transaction's commit
// wait for the synchronous standbys to apply it, where there are any; else
// WaitRefusal says why it cannot.
struct TDurability {
    QString Text;
    QString WaitStatement;
    QString WaitRefusal;
};

// A listed table as a database's questions take it.
struct TAskedTable {
    int Place = -1;  // its place in the list
    QString Entry;   // as listed
    QString Quoted;  // as a statement names it
    // As the database has them, where the entry reads as a name: the
    // schema (on MariaDB and MySQL the database, the connected one where
    // the entry names none) and the table.
    bool Named = false;
    QString Schema;
    QString Name;
    // The database's own identity of the table, where it gives its objects
    // one and it was asked (Identify): "null" where no table has the name.
    QString Id;
};

// What a key of a connection string does where it says more than where and
// how to connect.
enum class TKeyRisk {
    krUnknownKey,  // not a key known for the driver
    krRunsSql,     // statements or server settings sent at the login
    krLoadsCode,   // a library or plug-in loaded into the program
    krWritesFiles, // logs, traces or saved settings written by the driver
    krReadsFiles,  // settings read from another file, which may do any of these
    krHiddenKey,   // a value in which the driver would read another key
};

// A key the program accepts for a driver, and what its value may be.
struct TAllowedKey {
    const char* Name;
    // Empty: any value. Else the values allowed, letter case aside; "#" any
    // whole number.
    QStringList Values = {};
};

// A key refused by name, with what it does.
struct TRiskyKey {
    const char* Name;
    TKeyRisk Risk;
};

// What a database finds in one setting's value: a refusal with its message,
// or a setting that switches its transactions off.
struct TValueFinding {
    bool Refused = false;
    TKeyRisk Risk = TKeyRisk::krUnknownKey;
    QString Message;
    QString TransactionsOff;
};

// What acts with a listed table's delete: a rule on delete, a trigger.
// KeepsRows where it is known to keep the table's rows (a rule that acts
// instead, an SQLite trigger that ignores the delete).
struct TRowKeeper {
    int Table = -1;
    QString Name;
    bool Rule = false;
    bool KeepsRows = false;
};

// A table that inherits from a listed table or is its partition, by schema
// and name as the catalogue has them: a delete from the parent empties it
// too.
struct TChildRow {
    int Parent = -1;
    QString Schema;
    QString Table;
    bool Partition = false;
};

// How the database runs a deferred check of foreign keys: the statements
// that put the checks off and set them back, and whether the database
// checks at the commit itself or the run counts orphaned rows.
struct TKeyChecksPutOff {
    QStringList Begin;
    QStringList End;
    bool AtCommit = false;
    // Whether the tables' own triggers stay silent too while the checks are
    // off.
    bool SilencesTriggers = false;
    // Why the checks cannot be put off, or empty.
    QString Refusal;
};

// What names are looked up by: the schema and the table, one separator
// between, without regard to letter case unless Exact (the database tells
// names apart by it); a blank schema (code 32 or below only) stands for
// none.
QString NameKey(const QString& Schema, const QString& Name, bool Exact = false);

// A listed name that is an object of the database but no base table (a
// view, a foreign table, a sequence): what it is, and the tables its delete
// would reach.
struct TNotATable {
    int Place = -1;
    QString What;
    QStringList Reaches;
};

// How a database folds the letters of a name written without quotes.
enum class TFolding { fdNone, fdLower, fdUpper };

// A table that a trigger or rule writes, by schema (blank: the trigger's
// own, or none) and name, and what writes it ("trigger log_delete"); Place
// is the listed table whose trigger it is.
// A foreign key into a listed table (at Place) whose referencing columns no
// index leads with, with both tables' rows as the catalogue estimates them.
struct TUnindexedKey {
    int Place = -1;
    QString Name;
    QString Referencing; // schema.table, quoted where needed
    QString Columns;     // "p, q"
    qint64 Rows = 0;
    qint64 ReferencingRows = 0;
};

struct TTriggerWrite {
    int Place = -1;
    QString Schema;
    QString Table;
    QString By;
};

// The columns of a WrittenTablesQuery's rows: the table's identity, schema
// and name, and the rows the transaction inserted, updated and deleted.
enum TWrittenColumn { wcId, wcSchema, wcTable, wcInserted, wcUpdated, wcDeleted, wcColumns };

// How a run's transaction holds the listed tables against other writers:
// the statements sent first in it, and whether, once they are, no other
// client can write the tables until the commit, so that a delete of every
// row leaves each table empty at the commit unless a trigger or rule of the
// database acts with it.
struct THold {
    QStringList Statements;
    bool Certain = false;
};

// A table that belongs to an extension of the database.
struct TExtensionTable {
    QString Schema;
    QString Table;
    QString Extension;
};
