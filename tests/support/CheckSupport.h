#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class TADOConnection;

// Shared by the tests and the benchmarks: the database servers they start in
// the build tree, how to log in to them, and a runner for other programs.

// A program run to its end (or to the time-out), with what it printed.
struct ProcessOutcome {
    bool Started = false;
    bool Finished = false; // ended by itself, not killed, within the time
    int ExitCode = -1;
    QString Out;
    QString Err;
    bool Succeeded() const { return Finished && ExitCode == 0; }
};
ProcessOutcome RunProgram(const QString& Program, const QStringList& Arguments, const QString& Input = QString(),
                          const QProcessEnvironment& Environment = QProcessEnvironment::systemEnvironment(),
                          int TimeoutMilliseconds = -1);

// The servers listen on 127.0.0.1 at the port their start script wrote into
// their folder: PostgreSQL with the user postgres and no password, MariaDB
// with the user clearhold (password clearhold).
namespace TestServers {

// The port in Folder/port; empty where the server has not started.
QString Port(const QString& Folder);

QString PostgresConnectionString(const QString& Port, const QString& Database);
// psql's arguments for the database, stopping at the first error.
QStringList PsqlArguments(const QString& Port, const QString& Database);

QString MariaDbConnectionString(const QString& Port, const QString& Database);
// The mariadb client's arguments (no column names, tab-separated); with an
// empty Database it connects to none.
QStringList MariaDbArguments(const QString& Port, const QString& Database);
// The client's environment, holding its password.
QProcessEnvironment MariaDbEnvironment();

} // namespace TestServers

// A server that takes connections on 127.0.0.1 and never says a word: a
// listening socket whose backlog holds them. A login to it waits until the
// object goes (or the login times out).
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    // A PostgreSQL connection string that logs in to it.
    QString ConnectionString() const;

private:
    int FSocket = -1;
    int FPort = 0;
};

// Opens the connection on that string; throws the driver's failure.
void Connect(TADOConnection& Connection, const QString& ConnectionString);
