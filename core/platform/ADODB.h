#pragma once

#include "ConnectionKeys.h"

class Exception;

#include <QObject>
#include <QHash>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A thin layer over the ODBC wide-character API with the shape of the
// data-access components the rest of the program is written against: one
// connection, commands executed on it, and read-only rowsets of text.

enum TSchemaInfo { siTables = 20, siForeignKeys = 27 };

// The columns of the FOREIGN_KEYS rowset, in ODBC's order (PK_TABLE_CATALOG
// ... DEFERRABILITY); the rule and deferrability codes are ODBC's.
const QStringList& ForeignKeyRowsetColumns();
// The rowset's one order, whatever its source: by the referencing table
// (schema, name), then the key's name; within a key the rows keep their order.
void SortForeignKeyRows(std::vector<QStringList>& Rows);

// The installed drivers and the configured data sources, as the driver
// manager lists them; empty where it cannot be loaded.
QStringList OdbcDrivers();
QStringList OdbcDataSources();
// Whether the driver manager lists a driver of that name (letter case aside).
bool IsRegisteredDriver(const QString& Name);
// The library registered for a driver name, and the driver of a configured
// data source; empty where there is none.
QString RegisteredDriverLibrary(const QString& Name);
QString DataSourceDriver(const QString& DataSource);
// The driver manager's answers, for checking a connection string's keys.
TOdbcRegistry OdbcRegistry();

// Where a statement that is running can be cancelled from another thread:
// the statement handle while it runs, or a cancel that came before it.
struct TCancelPoint {
    std::mutex Lock;
    void* Running = nullptr;
    bool Pending = false;

    void Cancel() noexcept;
    void Reset() noexcept;
};

class TField {
public:
    explicit TField(QString Value) : FValue(std::move(Value)) {}
    const QString& AsString() const { return FValue; }

private:
    QString FValue;
};

// A rowset read whole into memory; every value is text, NULL reads as "".
class TADODataSet {
public:
    TADODataSet() = default;

    bool Active() const { return FActive; }
    void Open(QStringList Columns, std::vector<QStringList> Rows);
    void Close();

    // True once past the last row, at once for an empty rowset. (Named Eof
    // because EOF is a macro of the C library.)
    bool Eof() const { return FRow >= FRows.size(); }
    void First() { FRow = 0; }
    void Next();
    TField FieldByName(const QString& Name) const;

    int RecordCount() const { return int(FRows.size()); }

private:
    QStringList FColumns;
    // The columns' places by their names as the rowset spells them: a
    // catalogue read asks a dozen of them for each of tens of thousands of
    // rows.
    QHash<QString, int> FPlaces;
    std::vector<QStringList> FRows;
    size_t FRow = 0;
    bool FActive = false;
};

class TADOConnection : public QObject {
    Q_OBJECT
public:
    explicit TADOConnection(QObject* Parent = nullptr);
    ~TADOConnection() override;

    QString ConnectionString() const { return FConnectionString; }
    void SetConnectionString(const QString& Value);

    // Connects without any prompt; credentials come from the string alone.
    // A string that names native code to load (NativeCodeNamedBy) is refused
    // before the driver manager sees it, except for a driver library that
    // the user allowed with SetAllowedDriverLibrary; so is one with a key
    // that says more than where and how to connect (CheckConnectionKeys),
    // except for the keys allowed with SetAllowedKeys.
    void Open();
    void SetAllowedDriverLibrary(const QString& Library) { FAllowedDriverLibrary = Library; }
    void SetAllowedKeys(const TKeyAllowance& Allowance) { FAllowedKeys = Allowance; }
    void SetAllowance(const TConnectionAllowance& Allowance)
    {
        SetAllowedDriverLibrary(Allowance.DriverLibrary);
        SetAllowedKeys(Allowance.Keys);
    }
    // What the check found in the open connection's string.
    const TConnectionKeys& Keys() const { return FKeys; }
    // How long a login may take, in seconds (15 unless set).
    void SetLoginTimeout(int Seconds) { FLoginTimeout = std::max(1, Seconds); }
    // The driver library the open connection loaded by its path; empty for
    // a registered driver.
    QString DriverLibrary() const { return FDriverLibrary; }
    // Rolls back an open transaction, disconnects and frees every handle.
    // Harmless when closed; never throws.
    void Close() noexcept;
    // From any thread, while a call on the connection waits: shuts down
    // every socket of the process to the server the connection reached
    // (its own, and a cancel request's that waits on it too), so that the
    // waiting calls fail as on a lost connection. For a server that does
    // not answer at all, not even a cancel; the server rolls back what was
    // open when it wakes. The handles stay until Close. Does nothing where
    // the sockets are not known (not Linux).
    void Sever() noexcept;
    bool Connected() const;
    bool InTransaction() const { return FInTransaction; }
    // Whether a failure with this SQLSTATE left the connection dead (a
    // connection exception, or the driver says so).
    bool ConnectionLost(const QString& SqlState) const;
    // Whether the failure is the connection's loss: then it answers no
    // question, and must not be read as the catalogue's answer.
    bool LostBy(const Exception& Failure) const;

    void BeginTrans();
    // A commit that fails leaves no transaction open: what the database did
    // not commit is rolled back, and the failure is thrown; where the
    // connection was lost on the way, ECommitOutcomeUnknown.
    void CommitTrans();
    void RollbackTrans();
    // Why the connection was closed right after a commit that went through
    // (switching autocommit back on failed, the connection gone); empty
    // otherwise, and again once opened.
    const QString& LostAfterCommit() const { return FLostAfterCommit; }

    void OpenSchema(TSchemaInfo Schema, TADODataSet& DataSet);
    // The TABLES rowset of another catalog (a database of a MariaDB server)
    // than the one the connection is attached to; empty for that one.
    void OpenTables(TADODataSet& DataSet, const QString& Catalog);
    // The FOREIGN_KEYS rowset as the driver answers it, asked once per base
    // table: one row per column pair, in SortForeignKeyRows' order.
    void OpenForeignKeys(TADODataSet& DataSet);
    // The database product, as the driver names it ("PostgreSQL", "SQLite",
    // "MariaDB"), and the database the connection is attached to.
    QString DbmsName() const { return FDbmsName; }
    // What Clearhold knows of that product; the generic unit while closed
    // or for a product it does not know.
    const TDatabase& Database() const { return *FDatabase; }
    QString CurrentCatalog() const { return FCurrentCatalog; }
    // Whether the database tells names apart by letter case, as it said
    // once connected (TDatabase::ComparesNamesExactly).
    bool ExactNames() const { return FExactNames; }
    // The character that quotes an identifier ('"' on PostgreSQL and SQLite,
    // '`' on MariaDB), as the driver gives it; empty where the database has
    // none.
    QString IdentifierQuote() const { return FIdentifierQuote; }
    // The server and the database as the driver names them once connected
    // (for SQLite the database is the file); empty where it names none.
    QString ServerName() const { return FServerName; }
    // The node that the open connection reached and its role, as the server
    // says (TDatabase::ConnectedNode): "127.0.0.1:5432", "primary".
    QString Node() const { return FNode.value(0); }
    QString Role() const { return FNode.value(1); }
    QString DatabaseName() const { return FDatabaseName; }
    // Whether a DDL statement inside a transaction commits it at once, as
    // the driver reports (SQL_TC_DDL_COMMIT: MariaDB and MySQL).
    bool DdlCommits() const { return FDdlCommits; }
    // Whether the driver has only the narrow (8-bit) entry points, so that
    // text is best handed to it as UTF-8 (the SQLite driver).
    bool NarrowDriver() const { return FDatabase->NarrowDriver(); }

    // The program's own queries and catalogue reads on this connection:
    // Cancel, from any thread, ends the one running (it fails with the
    // driver's message), or the next one at once where none runs, until
    // ResetCancel; each is given up after the query timeout (0: never).
    void Cancel() noexcept { FCancel.Cancel(); }
    void ResetCancel() noexcept { FCancel.Reset(); }
    void SetQueryTimeout(int Seconds) { FQueryTimeout = std::max(0, Seconds); }

    // Runs a query once and reads its first result whole: the columns as the
    // driver names them, every value as text (NULL as ""). A statement that
    // returns no rows gives an open, empty rowset without columns.
    void OpenQuery(const QString& Sql, TADODataSet& DataSet);
    // Runs a query and reads the first Columns values of every row, by
    // place (NULL as "").
    std::vector<QStringList> QueryRows(const QString& Sql, int Columns);

private:
    friend class TADOCommand;
    // The ODBC connection handle, for the commands bound to this connection.
    void* Handle() const;
    // A statement handle for a command's statement: the one kept since the
    // last, or a new one. Allocating a handle costs some drivers (SQLite's
    // clears a large record) more than a short statement, and a batch runs
    // thousands. TakeBack keeps one, with its cursor closed; Close frees it
    // before disconnecting, and a handle lent before a Close is freed.
    struct TLent {
        void* Handle = nullptr;
        unsigned Generation = 0;
        bool Kept = false; // used before: its attributes are as the last user left them
    };
    TLent LendStatement();
    void TakeBack(const TLent& Lent) noexcept;

    void RequireOpen() const;
    void EndTransaction(bool Commit);
    void ReadTables(TADODataSet& DataSet, const QString& Catalog = QString());
    std::vector<QStringList> Tables(const QString& Type, const QString& OfCatalog = QString());
    std::vector<QStringList> ForeignKeysPerTable();

    QString FConnectionString;
    QString FAllowedDriverLibrary;
    TKeyAllowance FAllowedKeys;
    TConnectionKeys FKeys;
    TCancelPoint FCancel;
    int FQueryTimeout = 0;
    QString FDriverLibrary;
    void* FEnv = nullptr;
    void* FDbc = nullptr;
    bool FInTransaction = false;
    QString FLostAfterCommit;
    QString FDbmsName;
    const TDatabase* FDatabase = &GenericDatabase();
    QString FCurrentCatalog;
    QString FIdentifierQuote;
    QString FServerName;
    QStringList FNode;
    QString FDatabaseName;
    bool FDdlCommits = false;
    bool FExactNames = false;
    int FLoginTimeout = 15;
    std::mutex FSpareLock;
    // The addresses of the peers of the sockets the driver opened to
    // connect, as getpeername gives them.
    mutable std::mutex FPeersLock;
    std::vector<std::string> FPeers;
    std::vector<unsigned long> FOwnSockets; // their inodes
    void* FSpare = nullptr;
    unsigned FGeneration = 0; // counts the closes
};

class TADOCommand : public QObject {
    Q_OBJECT
public:
    explicit TADOCommand(QObject* Parent = nullptr);

    TADOConnection* Connection() const { return FConnection; }
    void SetConnection(TADOConnection* Connection) { FConnection = Connection; }
    QString CommandText() const { return FCommandText; }
    void SetCommandText(const QString& Value) { FCommandText = Value; }

    // Runs the text once, synchronously; any rows it returns are discarded.
    // The text goes to the driver with its length; a text holding a NUL
    // character is refused, never sent (a driver would stop reading there).
    void Execute();
    // The rows the last Execute inserted, updated or deleted, summed over
    // the statements of its text; -1 where the driver could not tell.
    qint64 RowsAffected() const { return FRowsAffected; }
    // Execute for a text of several statements whose results are wanted one
    // by one: OnResult gets each result's place and its rows (-1 where the
    // driver could not tell) as it is read. ResultsRead says how many were
    // read, also after a failure: where the driver answers statement by
    // statement, the statement that failed is the one at that place.
    void ExecuteEach(const std::function<void(int Place, qint64 Rows)>& OnResult);
    int ResultsRead() const { return FResultsRead; }
    // Asks the driver to give up a statement after that many seconds (0:
    // never), where it can.
    void SetQueryTimeout(int Seconds) { FQueryTimeout = std::max(0, Seconds); }
    // Asks the driver to cancel the statement that Execute is running, from
    // any thread; the cancelled Execute fails with the driver's message.
    // When none is running, the next Execute fails at once, unless
    // ResetCancel comes first.
    void Cancel() noexcept;
    void ResetCancel() noexcept;

private:
    TADOConnection* FConnection = nullptr;
    QString FCommandText;
    // The statement handle while Execute runs; its lock keeps it from being
    // freed under a Cancel from another thread.
    TCancelPoint FCancel;
    qint64 FRowsAffected = -1;
    int FResultsRead = 0;
    int FQueryTimeout = 0;
};
