/*
 * Runs other programs to their end and collects what they print, builds the connection strings and
 * client arguments for local test servers, and opens a listening socket that does not answer. It
 * also redirects the settings of the process to a temporary folder as the application object is
 * created. The server helpers take the port as text, as read from the server's folder, and return
 * data that the caller hands to a connection or to RunProgram.
 */
#include "CheckSupport.h"

#include "ADODB.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Every process keeps its settings (window geometry, recent projects) in a
// folder of its own that goes with it, never in the user's: a window made by
// one run must not start where an earlier run left one.
static void IsolateSettings()
{
    // Static, so that the folder lasts until the process exits; a local one would be deleted on
    // return, with the paths still pointing at it.
    static QTemporaryDir Folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Folder.path());
}
// Runs the function while QCoreApplication is constructed; setPath has no effect on QSettings
// objects that exist already.
Q_COREAPP_STARTUP_FUNCTION(IsolateSettings)

ProcessOutcome RunProgram(const QString& Program, const QStringList& Arguments, const QString& Input,
                          const QProcessEnvironment& Environment, int TimeoutMilliseconds)
{
    ProcessOutcome Outcome;
    QProcess Process;
    Process.setProcessEnvironment(Environment);
    Process.start(Program, Arguments);
    Outcome.Started = Process.waitForStarted(10000);
    if (!Outcome.Started)
        return Outcome;
    Process.write(Input.toUtf8());
    // Ends the program's input; a client that reads its script to the end would otherwise wait on.
    Process.closeWriteChannel();
    if (!Process.waitForFinished(TimeoutMilliseconds)) {
        // After a time-out Finished stays false, but what was printed until then is still
        // collected below.
        Process.kill();
        Process.waitForFinished();
    } else {
        Outcome.Finished = Process.exitStatus() == QProcess::NormalExit;
    }
    Outcome.ExitCode = Process.exitCode();
    Outcome.Out = QString::fromUtf8(Process.readAllStandardOutput());
    Outcome.Err = QString::fromUtf8(Process.readAllStandardError());
    return Outcome;
}

namespace TestServers {

QString Port(const QString& Folder)
{
    QFile File(Folder + QStringLiteral("/port"));
    return File.open(QIODevice::ReadOnly) ? QString::fromLatin1(File.readAll()).trimmed() : QString();
}

QString PostgresConnectionString(const QString& Port, const QString& Database)
{
    // arg with both texts replaces in one pass, so a "%1" within a value is left as it is.
    return QStringLiteral("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=%1;Database=%2;Uid=postgres;Pwd=;")
        .arg(Port, Database);
}

QStringList PsqlArguments(const QString& Port, const QString& Database)
{
    // -X keeps the user's psqlrc out. Without ON_ERROR_STOP psql would go on after a failed
    // statement and still exit with 0.
    return {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
            QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), Port,
            QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"), Database};
}

QString MariaDbConnectionString(const QString& Port, const QString& Database)
{
    return QStringLiteral("Driver=MariaDB Unicode;Server=127.0.0.1;Port=%1;Database=%2;Uid=clearhold;Pwd=clearhold;")
        .arg(Port, Database);
}

QStringList MariaDbArguments(const QString& Port, const QString& Database)
{
    // The client accepts --no-defaults as its first argument only.
    QStringList Arguments = {QStringLiteral("--no-defaults"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("-P"), Port, QStringLiteral("-u"), QStringLiteral("clearhold"),
                             QStringLiteral("-N"), QStringLiteral("-B")};
    if (!Database.isEmpty())
        Arguments << QStringLiteral("--database=") + Database;
    return Arguments;
}

QProcessEnvironment MariaDbEnvironment()
{
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("MYSQL_PWD"), QStringLiteral("clearhold"));
    return Environment;
}

} // namespace TestServers

void Connect(TADOConnection& Connection, const QString& ConnectionString)
{
    Connection.SetConnectionString(ConnectionString);
    Connection.Open();
}

SilentServer::SilentServer()
{
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system pick a free one; getsockname then reads back which.
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        ::listen(FSocket, 16) != 0 || ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
        qFatal("no listening socket for the silent server");
    FPort = ntohs(Address.sin_port);
}

SilentServer::~SilentServer()
{
    ::close(FSocket);
}

QString SilentServer::ConnectionString() const
{
    return QStringLiteral("Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=%1;Database=x;Uid=x").arg(FPort);
}
