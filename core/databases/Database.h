#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

#include "DatabaseTypes.h"

// What Clearhold knows of one database system, in one place: how its driver
// and product are recognised, how it reads names, which keys its driver's
// connection string may set, every question of the catalogue that is SQL of
// that database, what its client's script looks like, and which of its
// failures may pass. SQLite.cpp, PostgreSQL.cpp, MariaDB.cpp (MySQL too) and
// Generic.cpp (the standard's rules, "not known" where a database has no
// answer) each hold one; the rest of the program asks the one its
// connection found and never branches on the database itself. Every answer
// is a pure virtual: a new database answers each, or does not compile.
class TDatabase {
public:
    virtual ~TDatabase() = default;

    // --- Who it is -------------------------------------------------------
    // The database as messages name it before connecting ("PostgreSQL",
    // "SQLite"); Driver is the registered name that was recognised, for a
    // unit that serves more than one product (MariaDB or MySQL).
    virtual QString Name(const QString& Driver = QString()) const = 0;
    // False for the generic unit: nothing beyond the standard is known.
    virtual bool Known() const = 0;
    // Words that a product or driver name of this database holds, in lower
    // case ("postgres", "psql").
    virtual QStringList NameWords() const = 0;
    // Whether a driver library's file name (lower case) is this database's
    // driver ("psqlodbcw.so").
    virtual bool IsDriverLibrary(const QString& FileName) const = 0;

    // --- Names -----------------------------------------------------------
    // The quote it writes identifiers with, where its driver names none.
    virtual QString DefaultQuote() const = 0;
    // The characters that open a quoted identifier besides the driver's
    // quote ("[" closes with "]").
    virtual QStringView QuotesRead() const = 0;
    // Whether a character that is neither a letter nor a digit stands in a
    // name written without quotes: Inside, after its first character.
    virtual bool PlainCharacter(QChar C, bool Inside) const = 0;
    // Whether a name written without quotes may start with a digit (where it
    // does not read as a number).
    virtual bool PlainNameStartsWithDigit() const = 0;
    // How it folds the letters of a name written without quotes.
    virtual TFolding Folding() const = 0;
    // A text as a string literal that it reads back as the text.
    virtual QString StringLiteral(const QString& Text) const = 0;
    // Whether a table's schema is a database of the server (MariaDB and
    // MySQL): the catalogue gives it as the catalog, a name without it is
    // the connected database's table, and other databases are read by name.
    virtual bool SchemaIsDatabase() const = 0;
    // The schema name under which the catalogue lists its tables with none
    // ("main" on SQLite), or empty.
    virtual QString UnnamedSchema() const = 0;

    // --- Connection strings ----------------------------------------------
    virtual const QList<TAllowedKey>& AllowedKeys() const = 0;
    virtual const QList<TRiskyKey>& RiskyKeys() const = 0;
    // Its driver's keys whose values are secrets, beside the login's
    // password that every driver takes.
    virtual const QStringList& SecretKeys() const = 0;
    // The secrets within a key that holds options of its own (pqopt): the
    // names of the options that carry one; their values in the key's value;
    // the value with them masked; the value without them (empty where
    // nothing else is left), Removed naming each ("pqopt password"). Other
    // keys' values come back as they are.
    virtual QStringList SecretOptionNames() const = 0;
    virtual QStringList SecretOptionValues(const QString& Key, const QString& Value) const = 0;
    virtual QString MaskedOptions(const QString& Key, const QString& Value) const = 0;
    virtual QString OptionsWithoutSecrets(const QString& Key, const QString& Value, QStringList& Removed) const = 0;
    // Whether its driver takes a login (UID, PWD): a database in a file of
    // its own takes none.
    virtual bool TakesLogin() const = 0;
    // Whether its driver splits its string at every ";", braces or not.
    virtual bool SplitsAtEverySemicolon() const = 0;
    // What it finds in the value of one of its allowed keys: options that
    // run SQL, transactions switched off.
    virtual QList<TValueFinding> CheckValue(const QString& Key, const QString& Value, const QString& Driver) const = 0;
    // The settings the program adds for its driver where the string does
    // not set them itself (Settings may change in place).
    // Whether the string bounds the login itself (libpq's connect_timeout),
    // which the driver refuses to have set twice: the login timeout is then
    // left to it.
    virtual bool BoundsItsLogin(const TSettings& Settings) const = 0;
    virtual QStringList DriverSettings(TSettings& Settings, int LoginSeconds, bool& Changed) const = 0;
    // The file that the settings name as the database where it does not
    // exist (connecting would only say that it failed); empty otherwise.
    virtual QString MissingDatabaseFile(const TSettings& Settings) const = 0;
    // Whether its driver has only the narrow (8-bit) entry points, so that
    // text is best handed to it as UTF-8.
    virtual bool NarrowDriver() const = 0;
    // Whether its driver lists every database of the server unless the
    // catalogue functions name one.
    virtual bool CatalogueNamesDatabase() const = 0;

    // --- The catalogue ---------------------------------------------------
    // Its base tables (no views, no system tables) as (schema, name) rows,
    // unordered; none where the driver's catalogue functions are asked.
    virtual std::optional<std::vector<QStringList>> BaseTables(const TConnected& Db) const = 0;
    // Whether a name in the driver's table list is one it keeps for itself.
    virtual bool IsOwnTableName(const QString& Name) const = 0;
    // Every foreign key column pair, as the FOREIGN_KEYS rowset's columns
    // in their order; none where the driver is asked table by table. The
    // update and delete rules may cost a second query, made only WithRules.
    virtual std::optional<std::vector<QStringList>> ForeignKeyRows(const TConnected& Db, bool WithRules) const = 0;
    // The query ForeignKeyRows sends for the keys, as a client would send it
    // (on MariaDB and MySQL %1 takes the databases to look in); empty where
    // the driver is asked.
    virtual QString ForeignKeysQuery() const = 0;
    // The databases of the server that the login sees, but the server's own.
    virtual QStringList ServerDatabases(const TConnected& Db) const = 0;
    // The listed names that are objects of the database but no base table.
    virtual QList<TNotATable> NotTables(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;
    // Why listed tables are its own, never to be run against, by place.
    virtual QHash<int, QString> InternalTables(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;
    // The listed tables whose engine cannot roll back, with the engine.
    virtual QHash<int, QString> NonTransactionalTables(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;
    // The listed tables under row-level security active for the login.
    virtual QList<int> TablesUnderRowSecurity(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;
    // The places of the listed tables the login may not process with the
    // verb ("delete", "truncate"), where the database says.
    virtual QList<int> TablesWithoutPrivilege(const TConnected& Db, const QList<TAskedTable>& Tables,
                                              const QString& Verb) const = 0;
    // The rules and triggers that act with the listed tables' deletes.
    virtual QList<TRowKeeper> RowKeepers(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;
    // The tables that inherit from listed ones or are their partitions,
    // grandchildren included.
    virtual QList<TChildRow> ChildTables(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;
    // What the triggers and rules of the listed tables write when the verb
    // ("delete", "truncate", "update", "insert"; any other: all of them)
    // runs on them, as far as their definitions tell: each table written,
    // the listed ones too.
    virtual QList<TTriggerWrite> TriggerWrites(const TConnected& Db, const QList<TAskedTable>& Tables,
                                               const QString& Verb) const = 0;
    // The question that tells, inside a transaction, which tables outside
    // the listed ones (and their partitions and inheriting tables) it has
    // written so far, as TWrittenTable's columns; empty where the database
    // keeps no such account.
    virtual QString WrittenTablesQuery(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;
    // The listed tables that belong to an extension of the database, with
    // the extension; and every such table of the database, by schema and
    // name, for a list taken from the catalogue.
    virtual QHash<int, QString> ExtensionTables(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;
    virtual QList<TExtensionTable> AllExtensionTables(const TConnected& Db) const = 0;
    // Fills in each listed table's identity where the database gives its
    // objects one (Id): its questions then compare identities.
    virtual void Identify(const TConnected& Db, QList<TAskedTable>& Tables) const = 0;
    // Whether the database tells names apart by letter case as written
    // (after it folds those written without quotes); false where it
    // compares them without regard to case. Asked once per connection (the
    // answer is TConnected::ExactNames); Db.Query is empty before
    // connecting, for the database's usual answer.
    virtual bool ComparesNamesExactly(const TConnected& Db) const = 0;
    // One cheap question whose answer changes whenever anything that a
    // run's preparation reads changes: tables, keys, triggers, rules,
    // policies, inheritance, sequences, extensions, where the listed tables
    // are concerned. Empty where the database has none.
    virtual QString SchemaVersionQuery(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;
    // Whether the connection enforces foreign keys.
    // The keys into the listed tables that a delete checks, row by row,
    // without an index on the referencing columns, where both tables hold at
    // least MinRows rows by the catalogue's estimate: every deleted row then
    // reads the referencing table.
    virtual QList<TUnindexedKey> UnindexedKeys(const TConnected& Db, const QList<TAskedTable>& Tables,
                                               qint64 MinRows) const = 0;
    virtual bool KeysEnforced(const TConnected& Db) const = 0;
    // Why keys are not enforced, and how they would be.
    virtual QString KeysNotEnforcedReason() const = 0;
    // Whether a key is checked at each row (MariaDB and MySQL): a table that
    // references itself can then fail one delete of it.
    virtual bool ChecksKeysPerRow() const = 0;

    // --- Other writers ---------------------------------------------------
    // How the run's transaction holds the listed tables against other
    // writers from its start until its commit, readers let through: the
    // statements, sent first, wait for other clients' writes to end, as long
    // as it takes (the run's time limit stops them).
    virtual THold Hold(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;
    // The node that the connection reached, as the server itself says
    // ("10.0.0.2:5432"), and its role where the database has one ("primary",
    // "standby"); empty where it does not tell. A host list or a proxy in
    // front of a cluster leaves it to the server.
    virtual QStringList ConnectedNode(const TConnected& Db) const = 0;
    // Why the server takes no writes from this session (a standby in
    // recovery, read-only transactions by default), or empty; the server is
    // named by the node the connection found (TConnected::Node).
    virtual QString ReadOnlyReason(const TConnected& Db) const = 0;
    // Whether the server's commit waits for standbys or a cluster, and how
    // a run may wait for them (--wait-for-standbys).
    virtual TDurability Durability(const TConnected& Db) const = 0;
    // Whether one TRUNCATE statement takes a list of tables, inside the
    // transaction: tables that reference each other can only be truncated
    // together.
    virtual bool TruncatesTogether() const = 0;
    // Whether the database has a TRUNCATE statement at all.
    virtual bool HasTruncate() const = 0;
    // How its driver takes several statements in one message: not at all,
    // with every result read before the call returns and a failure that
    // does not say which statement failed, or with each result read in turn
    // and a failure at the statement that failed.
    virtual TMessageAnswers StatementsInOneMessage() const = 0;

    // --- Identities ------------------------------------------------------
    virtual bool RestartsIdentities() const = 0;
    // The statements that restart the listed tables' identities at their
    // start values; AfterCommit where they commit on their own.
    virtual QStringList RestartStatements(const TConnected& Db, const QList<TAskedTable>& Tables,
                                          bool& AfterCommit) const = 0;
    // The sequences of the listed tables that the login may not restart.
    virtual QStringList SequencesNotOwned(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;
    // The listed tables' sequences that an unlisted table takes its values
    // from too, with that table.
    virtual QHash<QString, QString> SharedSequences(const TConnected& Db, const QList<TAskedTable>& Tables) const = 0;

    // --- Keys checked at the end -----------------------------------------
    // How the checks are put off for a run in one transaction; Fixed names
    // the keys involved that are not declared deferrable. Where the
    // database cannot put them off, Refusal says why.
    virtual TKeyChecksPutOff PutOffKeyChecks(const TConnected& Db, const QStringList& Fixed) const = 0;
    // Why the orphaned rows could not all be counted, or empty: the keys
    // that reference the listed tables from tables the login cannot see.
    // Counted are the keys the count covers, by "schema.key".
    virtual QString UncountableKeys(const TConnected& Db, const QList<TAskedTable>& Tables,
                                    const QStringList& Counted) const = 0;

    // --- Empty tables ----------------------------------------------------
    // The listed tables that have no pages at all, by place, where the
    // database can tell without reading them; empty where it cannot.
    virtual QString TablesWithoutPagesQuery(const QList<TAskedTable>& Tables) const = 0;
    // Whether the question which tables hold rows is best one row of
    // columns (one per table) rather than a union of rows.
    virtual bool HoldingRowsAsColumns() const = 0;
    // What a select of constants needs before a where clause (" from dual").
    virtual QString FromNothing() const = 0;

    // --- Failures --------------------------------------------------------
    // Whether a failure is one that running the batch again may get past,
    // by its SQLSTATE and the database's own error number.
    virtual bool IsTemporaryFailure(const QString& SqlState, int NativeError) const = 0;
    // Whether a login that failed may succeed if tried again soon: no server
    // listening yet, a server starting up, shutting down or in recovery, no
    // primary among the hosts, the network in the way. A refused login, a
    // database or host that does not exist and a bad string never pass.
    virtual bool ConnectFailureMayPass(const QString& SqlState, int NativeError, const QString& Message) const = 0;

    // --- The client's script ---------------------------------------------
    // The lines that make its client stop at the first failure.
    virtual QString ScriptPrologue() const = 0;
    // The statements the script sends first, to set its session up as the
    // connection string sets the program's (foreign keys enforced).
    virtual QStringList ScriptSetup(const TSettings& Settings) const = 0;
    virtual QString BeginStatement() const = 0;
    // A statement that fails the script where the condition holds, as the
    // run fails there; a comment where the client cannot.
    virtual QString FailWhere(const QString& Condition, const QString& Message) const = 0;
};

// The database a product or driver name stands for, by the words such names
// hold ("PostgreSQL Unicode", "psqlodbc", "MariaDB"); the generic one for a
// name that tells nothing.
const TDatabase& DatabaseNamed(const QString& ProductOrDriver);
// The database whose driver a library file is; the generic one where none.
const TDatabase& DatabaseOfLibrary(const QString& Library);
// The unit that knows nothing beyond the SQL standard.
const TDatabase& GenericDatabase();
// Whether libpq takes an option of that name (PostgreSQL's driver passes
// them on in its pqopt key).
bool IsLibpqOption(const QString& Name);
// Every unit that knows a database, the generic one not among them.
const QList<const TDatabase*>& KnownDatabases();
