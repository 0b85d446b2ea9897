#pragma once

#include "CheckSupport.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// What the tests of every layer share: the test databases and the log's
// milestone lines.

// A database for one test: a real SQLite file or a real PostgreSQL database
// on the server the test fixture started. Setup and checks go through the
// databases' own command-line clients, a connection independent of the
// program's.
class TestDatabase {
public:
    virtual ~TestDatabase() = default;
    virtual QString ConnectionString() const = 0;
    virtual QString Kind() const = 0;
    // Runs SQL through the command-line client; fails the test on error.
    virtual QString Query(const QString& Sql) const = 0;
    // Feeds a script to the command-line client as a user would, with none
    // of the options Query adds, and tells how it ended.
    virtual ProcessOutcome Feed(const QString& Script) const = 0;

    // "sqlite", "postgres" or "mariadb"; for a server that is missing, Reason
    // tells why.
    static std::unique_ptr<TestDatabase> Make(const QString& Kind, const QString& Name, QString& Reason);
};

// Whether a missing server of that kind fails the test (CLEARHOLD_REQUIRE_PG,
// CLEARHOLD_REQUIRE_MARIADB) rather than skipping it.
bool RequiredServer(const QString& Kind);

// Creates a database of the given kind or skips the test with the reason (or
// fails it where the server is required).
#define MAKE_TEST_DATABASE(Var, Kind, Name)                                                      \
    QString Var##Reason;                                                                         \
    std::unique_ptr<TestDatabase> Var = TestDatabase::Make(Kind, Name, Var##Reason);             \
    if (!Var) {                                                                                  \
        if (RequiredServer(Kind))                                                                \
            QFAIL(qPrintable(QString(Kind) + " is required: " + Var##Reason));                   \
        QSKIP(qPrintable(QString(Kind) + " is not available: " + Var##Reason));                  \
    }

// What the driver says for a statement on Db, as the program's own layer
// reports it; "(no failure)" when the statement succeeds.
QString DriverFailure(const TestDatabase& Db, const QString& Sql);

// The backends every database test runs against, as a _data() column.
void AddBackendRows();

// The server's port that a test database's connection string names.
inline int ServerPort(const QString& ConnectionString)
{
    return QRegularExpression(QStringLiteral("Port=(\\d+)")).match(ConnectionString).captured(1).toInt();
}

// The milestone lines of a run's log, as the user reads them.
namespace LogLine {
inline const QString Start = QStringLiteral("*** Transaction start");
inline const QString Rollback = QStringLiteral("*** Transaction rollback");
inline const QString Commit = QStringLiteral("*** Transaction commit");
inline const QString Succeeded = QStringLiteral("*** Batch completed succesfully");
inline const QString Checked = QStringLiteral("*** Checked: every listed table is empty");
inline const QString WithErrors = QStringLiteral("*** Batch completed with errors");
inline const QString Stopped = QStringLiteral("*** Batch stopped");
} // namespace LogLine
