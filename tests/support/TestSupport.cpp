/*
 * Gives the tests one interface over three databases: SQLite in a temporary file, PostgreSQL and
 * MariaDB on servers that are looked up, or started, through environment variables. Make picks the
 * class from the kind and, for the servers, recreates the named database before it returns the
 * object. Queries then run through the database's own command-line client, apart from the driver,
 * while DriverFailure goes through the ADO classes. A server that cannot be had gives a null
 * pointer and a reason in place of a failed test.
 */
#include "TestSupport.h"

#include "ADODB.h"
#include "Exceptions.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// Runs a database's own client; fails the test when it fails or complains.
QString RunClient(const QString& Program, const QStringList& Arguments, const QString& Input,
                  const QProcessEnvironment& Environment = QProcessEnvironment::systemEnvironment())
{
    const ProcessOutcome Outcome = RunProgram(Program, Arguments, Input, Environment, 120000);
    if (!Outcome.Started) {
        // qFail records the failure but does not leave the test function, so the caller goes on
        // with an empty text.
        QTest::qFail(qPrintable(Program + " did not start"), __FILE__, __LINE__);
        return QString();
    }
    // Text on the error stream counts as a failure even with exit code 0, so a mere warning or
    // notice fails the test.
    if (!Outcome.Succeeded() || !Outcome.Err.trimmed().isEmpty()) {
        QTest::qFail(qPrintable(Program + " failed on: " + Input.left(300) + "\n" + Outcome.Err), __FILE__, __LINE__);
        return QString();
    }
    return Outcome.Out.trimmed();
}

class SqliteDatabase : public TestDatabase {
public:
    // Connecting never creates the file: an empty file is an empty database.
    SqliteDatabase()
    {
        FPath = FDir.filePath(QStringLiteral("test.db"));
        QFile(FPath).open(QIODevice::WriteOnly);
    }
    QString ConnectionString() const override { return QStringLiteral("Driver=SQLite3;Database=") + FPath; }
    QString Kind() const override { return QStringLiteral("sqlite"); }
    QString Query(const QString& Sql) const override
    {
        return RunClient(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), FPath}, Sql);
    }
    ProcessOutcome Feed(const QString& Script) const override
    {
        // Without -bail the shell runs on after an error, and the outcome goes to the caller
        // unjudged, so a script that is meant to fail can be checked.
        return RunProgram(QStringLiteral("sqlite3"), {FPath}, Script);
    }

private:
    QTemporaryDir FDir;
    QString FPath;
};

class PostgresDatabase : public TestDatabase {
public:
    PostgresDatabase(QString Port, QString Name) : FPort(std::move(Port)), FName(std::move(Name)) {}
    QString ConnectionString() const override { return TestServers::PostgresConnectionString(FPort, FName); }
    QString Kind() const override { return QStringLiteral("postgres"); }
    QString Query(const QString& Sql) const override { return QueryIn(FName, Sql); }
    ProcessOutcome Feed(const QString& Script) const override
    {
        // No ON_ERROR_STOP here, unlike in Query: psql works through the whole script and its
        // errors end up in Err.
        return RunProgram(QStringLiteral("psql"),
                          {QStringLiteral("-X"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           FPort, QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"), FName},
                          Script);
    }
    // The SET keeps notices off the error stream, where RunClient would take them for failures:
    // DROP DATABASE IF EXISTS sends one when there is no such database.
    QString QueryIn(const QString& Database, const QString& Sql) const
    {
        // Unaligned, rows only: the values as the tests compare them.
        return RunClient(QStringLiteral("psql"),
                         TestServers::PsqlArguments(FPort, Database) << QStringLiteral("-A") << QStringLiteral("-t"),
                         QStringLiteral("SET client_min_messages = warning;\n") + Sql);
    }

private:
    QString FPort;
    QString FName;
};

class MariaDbDatabase : public TestDatabase {
public:
    MariaDbDatabase(QString Port, QString Name) : FPort(std::move(Port)), FName(std::move(Name)) {}
    QString ConnectionString() const override { return TestServers::MariaDbConnectionString(FPort, FName); }
    QString Kind() const override { return QStringLiteral("mariadb"); }
    QString Query(const QString& Sql) const override { return QueryIn(FName, Sql); }
    ProcessOutcome Feed(const QString& Script) const override
    {
        return RunProgram(QStringLiteral("mariadb"),
                          {QStringLiteral("--no-defaults"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("-P"), FPort, QStringLiteral("-u"), QStringLiteral("clearhold"), FName},
                          Script, TestServers::MariaDbEnvironment());
    }
    // An empty Database connects without one, which Make needs while FName does not exist yet.
    QString QueryIn(const QString& Database, const QString& Sql) const
    {
        return RunClient(QStringLiteral("mariadb"), TestServers::MariaDbArguments(FPort, Database), Sql,
                         TestServers::MariaDbEnvironment());
    }

private:
    QString FPort;
    QString FName;
};

// The port of the server a fixture started: the tests' own, or, for a test
// program run outside CTest, one it starts itself.
QString ServerPort(const char* DirVariable, const char* Script, QString& Reason)
{
    const QString Dir = qEnvironmentVariable(DirVariable);
    if (Dir.isEmpty()) {
        Reason = QStringLiteral("%1 is not set").arg(QLatin1String(DirVariable));
        return QString();
    }
    QString Port = TestServers::Port(Dir);
    // An "unavailable" file in the folder rules out a start, and its text becomes the reason.
    if (Port.isEmpty() && !QFile::exists(Dir + QStringLiteral("/unavailable"))) {
        // Run outside CTest: start the server the fixture would have started.
        QProcess::execute(QStringLiteral("bash"), {QString::fromLatin1(Script), QStringLiteral("start"), Dir});
        Port = TestServers::Port(Dir);
    }
    if (Port.isEmpty()) {
        QFile Why(Dir + QStringLiteral("/unavailable"));
        Reason = Why.open(QIODevice::ReadOnly) ? QString::fromUtf8(Why.readAll()).trimmed()
                                              : QStringLiteral("the test server did not start");
    }
    return Port;
}

} // namespace

// A call for a server starts from an empty database: one left under this name is dropped first.
// SQLite uses neither Name nor Reason, and a kind other than the two tested here is taken as
// PostgreSQL.
std::unique_ptr<TestDatabase> TestDatabase::Make(const QString& Kind, const QString& Name, QString& Reason)
{
    if (Kind == QLatin1String("sqlite"))
        return std::make_unique<SqliteDatabase>();
    if (Kind == QLatin1String("mariadb")) {
        const QString Port = ServerPort("CLEARHOLD_MARIADB_DIR", CLEARHOLD_MARIADBSERVER_SCRIPT, Reason);
        if (Port.isEmpty())
            return nullptr;
        auto Db = std::make_unique<MariaDbDatabase>(Port, Name);
        Db->QueryIn(QString(), QStringLiteral("DROP DATABASE IF EXISTS `%1`; CREATE DATABASE `%1`;").arg(Name));
        return Db;
    }
    const QString Port = ServerPort("CLEARHOLD_PG_DIR", CLEARHOLD_PGSERVER_SCRIPT, Reason);
    if (Port.isEmpty())
        return nullptr;
    auto Db = std::make_unique<PostgresDatabase>(Port, Name);
    // Sent from the postgres database, since a session cannot drop the database it is connected
    // to, and a new one cannot be connected to before it exists.
    Db->QueryIn(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE IF EXISTS \"%1\";").arg(Name));
    Db->QueryIn(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\";").arg(Name));
    return Db;
}

QString DriverFailure(const TestDatabase& Db, const QString& Sql)
{
    TADOConnection Connection;
    // Connecting lies outside the try, so a failed login reaches the caller as an exception and is
    // not mistaken for the statement's own failure.
    Connect(Connection, Db.ConnectionString());
    TADOCommand Command;
    Command.SetConnection(&Connection);
    Command.SetCommandText(Sql);
    try {
        Command.Execute();
    } catch (const Exception& E) {
        return E.Message();
    }
    return QStringLiteral("(no failure)");
}

void AddBackendRows()
{
    QTest::addColumn<QString>("backend");
    // The values are the kinds that Make and RequiredServer compare with.
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgres") << QStringLiteral("postgres");
    QTest::newRow("mariadb") << QStringLiteral("mariadb");
}

bool RequiredServer(const QString& Kind)
{
    // An unset variable or one that is no number reads as 0, so "1" makes the server required and
    // "yes" does not.
    if (Kind == QLatin1String("postgres"))
        return qEnvironmentVariableIntValue("CLEARHOLD_REQUIRE_PG") != 0;
    if (Kind == QLatin1String("mariadb"))
        return qEnvironmentVariableIntValue("CLEARHOLD_REQUIRE_MARIADB") != 0;
    return true;
}
