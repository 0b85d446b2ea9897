#pragma once

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <memory>

#include "TableName.h"

class TADOConnection;
class TADODataSet;

// What the program reads from a database's catalogue: its base tables, its
// foreign keys, the identities of given tables. Where the database is known
// (PostgreSQL, SQLite, MariaDB and MySQL) each read is one or two queries of
// its own catalogue; any other driver is asked through ODBC's catalogue
// functions. The facts the driver reports of itself (its product name, its
// identifier quote, whether DDL commits) are the connection's.

enum class TCatalogueSource {
    Auto, // the database's own catalogue where known, else ODBC's functions
    Odbc, // ODBC's functions always (SQLTables, SQLForeignKeys table by table)
};

// One base table of the catalogue: its parts as the database names them, and
// the entry that names it in the list, the project and the statements.
struct TCatalogueTable {
    QString Schema;
    QString Table;
    QString Entry;
};

// The tables that Add Tables offers: those of Tables that Current does not
// list (each listed entry hides the first table it names, compared by the
// database's rules for names), in the order the dialog shows them (case
// folded, then by the collator).
QList<TCatalogueTable> TablesToOffer(const QList<TCatalogueTable>& Tables, const TIdentifierRules& Rules,
                                     const QList<TTableName>& Current);
// Moved in memory as it stands: a whole database's tables grow the lists.
Q_DECLARE_TYPEINFO(TCatalogueTable, Q_RELOCATABLE_TYPE);

// The connection as the database's unit asks its questions through it.
TConnected Connected(TADOConnection& Connection);
// The listed tables as the unit takes them: all of them, or those at
// Places, each read with the rules (a name without its schema is the
// connected database's where a schema is a database). A run's preparation
// works them out once and asks each question with them.
QList<TAskedTable> AskedTables(const QList<TTableName>& Tables, const TIdentifierRules& Rules,
                               const QString& CurrentCatalog, const QList<int>& Places = {});
QList<TAskedTable> AskedTables(const TADOConnection& Connection, const QList<TTableName>& Tables,
                               const QList<int>& Places = {});

// The catalogue query for the keys of a database named by its DBMS name,
// as a client would send it; empty where ODBC's functions are asked. It
// gives the FOREIGN_KEYS rowset's columns in their order; on MariaDB and
// MySQL its %1 takes the list of the databases to look in.
QString ForeignKeyCatalogueQuery(const QString& DbmsName);

// The base tables (no views, no system tables), in the catalogue's order (on
// PostgreSQL by schema and name in code-point order, whatever the server's
// collation).
// Catalog names another database of a MariaDB server; its tables are named
// database.table.
QList<TCatalogueTable> CatalogueTables(TADOConnection& Connection, const QString& Catalog = QString(),
                                       TCatalogueSource Source = TCatalogueSource::Auto);

// A name pattern as the command line takes it: "*" stands for any run of
// characters and "?" for one, every other character for itself; it matches
// a whole name, letter case aside.
QRegularExpression NamePattern(const QString& Pattern);
bool HasWildcards(const QString& Pattern);

// The databases of a MariaDB or MySQL server that the login sees, but the
// server's own (information_schema, mysql, performance_schema, sys).
QStringList CatalogueDatabases(TADOConnection& Connection);

// The catalogue's tables whose schema.table or table matches none of the
// patterns (NamePattern). Unmatched receives the patterns that matched no
// table.
QList<TCatalogueTable> ExcludeTables(const QList<TCatalogueTable>& Tables, const QStringList& Patterns,
                                     QStringList& Unmatched);

// The entries of the database's base tables, in catalogue order: qualified
// names with each part that is not plain quoted, so that every entry names
// exactly its table.
void GetTableNames(TADOConnection& Connection, QStringList& List);

// Every foreign key column pair of the database as the FOREIGN_KEYS rowset,
// in SortForeignKeyRows' order. On MariaDB and MySQL the referenced table's
// database is its catalogue, also where it is another database; their
// update and delete rules cost a second query, read only WithRules (else
// they stay empty there, as ODBC allows where a source does not give them).
std::unique_ptr<TADODataSet> GetForeignKeys(TADOConnection& Connection,
                                            TCatalogueSource Source = TCatalogueSource::Auto,
                                            bool WithRules = false);

// A text as a string literal that the database reads back as the text: a
// quote doubled, and a backslash too where the database may take it for an
// escape (MariaDB and MySQL; PostgreSQL, in an E'' string).
QString SqlStringLiteral(const QString& Text, const TIdentifierRules& Rules);

// The schema of the rowset's current row's referencing ("FK") or referenced
// ("PK") table; on MariaDB and MySQL the database, where it is not the
// connected one.
QString RowSchema(const TADODataSet& ForeignKeys, const char* Side, const TIdentifierRules& Rules);
// The two tables of the foreign-key row the rowset stands on: the
// referencing (FK) and the referenced (PK) one, each by schema and name.
struct TKeyRowTables {
    QString FkSchema;
    QString FkTable;
    QString PkSchema;
    QString PkTable;
};
TKeyRowTables KeyRowTables(const TADODataSet& ForeignKeys, const TIdentifierRules& Rules);

// ODBC's codes for what deleting a referenced row does.
enum class TDeleteRule { drCascade = 0, drRestrict = 1, drSetNull = 2, drNoAction = 3, drSetDefault = 4, drUnknown = -1 };

// One foreign key, its column pairs gathered; tables by their entries.
struct TForeignKey {
    QString Name; // empty where the database names none (SQLite)
    QString Referencing;
    QStringList Columns;
    QString Referenced;
    QStringList ReferencedColumns;
    bool Deferrable = false;
    // Checked at the commit unless a transaction asks otherwise: inside one
    // transaction it orders nothing.
    bool InitiallyDeferred = false;
    TDeleteRule DeleteRule = TDeleteRule::drUnknown;
};

// The keys of a FOREIGN_KEYS rowset, from its first row (it is read to its
// end), in the rowset's order.
QList<TForeignKey> ReadForeignKeys(TADODataSet& ForeignKeys, const TIdentifierRules& Rules);
// The keys that a listed table holds or that reference one, in their order.
QList<TForeignKey> KeysInvolving(const QList<TForeignKey>& Keys, const QList<TTableName>& Tables,
                                 const TIdentifierRules& Rules);
// A key as messages name it: "fk_name" (child.a → parent.id), or without a
// name child(a) → parent(id).
QString KeyText(const TForeignKey& Key);

// One query that counts, per key, the rows of its referencing table whose
// key matches no row of the referenced table (a row with a NULL in its key
// references nothing). Its rows are (the key's index in Keys, the count).
QString OrphanCountQuery(const QList<TForeignKey>& Keys, const TIdentifierRules& Rules);

// The statements that restart the identities and sequences of the listed
// tables at their start values: PostgreSQL's sequences owned by their
// columns (serial or identity), SQLite's sqlite_sequence rows, MariaDB's and
// MySQL's AUTO_INCREMENT. AfterCommit is set where they commit on their own
// (MariaDB, MySQL) and so must follow the commit. Throws Exception for a
// database whose identities are not known here.
QStringList ReseedStatements(TADOConnection& Connection, const QList<TAskedTable>& Tables, bool& AfterCommit);
// Throws Exception on a database whose identities are not known here.
void CheckReseedSupported(const TADOConnection& Connection);
// The sequences of the listed tables that the login may not restart, since
// it does not own them (PostgreSQL); empty elsewhere.
QStringList SequencesNotOwned(TADOConnection& Connection, const QList<TAskedTable>& Tables);
// The places of the listed tables that the login may not empty with that
// verb ("delete", "truncate"), where the database says (PostgreSQL); tables
// that do not exist are not named.
QList<int> TablesWithoutPrivilege(TADOConnection& Connection, const QList<TAskedTable>& Tables, const QString& Verb);

// Why listed tables are the database's own, never to be run against: by
// their places, the reason ("a shadow table of the virtual table docs",
// "a table of PostgreSQL's own catalogue").
QHash<int, QString> InternalTables(TADOConnection& Connection, const QList<TAskedTable>& Tables);

// The listed tables under row-level security that is active for the login
// (PostgreSQL): rows it cannot see stay whatever it deletes.
QList<int> TablesUnderRowSecurity(TADOConnection& Connection, const QList<TAskedTable>& Tables);

// The listed tables whose engine cannot roll back (MariaDB and MySQL: MyISAM,
// Aria, MEMORY, ...), by their places, with the engine.
QHash<int, QString> NonTransactionalTables(TADOConnection& Connection, const QList<TAskedTable>& Tables);

// What acts with a listed table's delete (TRowKeeper), for the tables at
// Indexes.
QList<TRowKeeper> RowKeepers(TADOConnection& Connection, const QList<TTableName>& Tables, const QList<int>& Indexes);
QList<TRowKeeper> RowKeepers(TADOConnection& Connection, const QList<TAskedTable>& Tables);

// Why rows may stay in listed tables after their statement, by their places,
// from their rules and triggers. Tables with no such reason are not named.
QHash<int, QString> RowsRemainReasons(TADOConnection& Connection, const QList<TTableName>& Tables,
                                      const QList<int>& Indexes);

// Tables that inherit from listed tables, or are their partitions
// (PostgreSQL): a delete from the parent empties them too.
struct TChildTable {
    int Parent = -1;  // the listed parent's place
    QString Entry;    // the child, as the catalogue writes it
    bool Partition = false;
};
QList<TChildTable> ChildTables(TADOConnection& Connection, const QList<TAskedTable>& Tables);

// The sequences that listed tables' columns take their values from (their
// defaults, serial and identity columns) and that an unlisted table's column
// takes its values from too (PostgreSQL), with that table.
QHash<QString, QString> SharedSequences(TADOConnection& Connection, const QList<TAskedTable>& Tables);

// Whether the connection enforces foreign keys: SQLite only where told
// (FKSupport=1, or PRAGMA foreign_keys), MariaDB and MySQL while
// foreign_key_checks is on; true elsewhere.
bool ForeignKeysEnforced(TADOConnection& Connection);

