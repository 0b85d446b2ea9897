#include "ADODB.h"
#include "Catalogue.h"
#include "DatabaseSession.h"
#include "Exceptions.h"
#include "TestSupport.h"

#include <QtTest>
#include <clocale>

class tst_adodb : public QObject {
    Q_OBJECT
private slots:
    void openFailsWithDriverMessage();
    void commandsWithoutRowsSucceed_data() { AddBackendRows(); }
    void commandsWithoutRowsSucceed();
    void failureCarriesDriverMessage_data() { AddBackendRows(); }
    void failureCarriesDriverMessage();
    void transactions_data() { AddBackendRows(); }
    void transactions();
    void closeRollsBackOpenTransaction_data() { AddBackendRows(); }
    void closeRollsBackOpenTransaction();
    void tablesRowset_data() { AddBackendRows(); }
    void tablesRowset();
    void foreignKeysRowset_data() { AddBackendRows(); }
    void foreignKeysRowset();
    void nonAsciiNamesInTheCLocale();
    void laterStatementFailureIsReported();
    void rowsAffectedAndQueries_data() { AddBackendRows(); }
    void rowsAffectedAndQueries();
    void sessionReportsInOrder();
    void sessionAbandonsAHangingLogin();
    void exitWhileAnAbandonedLoginWakes();
};

namespace {

// The scenario of exitWhileAnAbandonedLoginWakes, run in a process of its
// own: a login abandoned, then its server gone just as the process ends, so
// that the login's thread wakes while the process tears down.
int ExitWhileLoginWakes()
{
    auto Silent = std::make_unique<SilentServer>();
    TDatabaseSession Session;
    TDatabaseSession::TJob Hanging;
    Hanging.ConnectionString = Silent->ConnectionString();
    Session.Start(Hanging);
    QTest::qWait(300);
    Session.Abandon();
    Silent.reset();
    return 3;
}

const char* const ExitScenario = "TST_ADODB_EXIT_SCENARIO";

} // namespace

static QString Count(const TestDatabase& Db, const QString& Table)
{
    return Db.Query(QStringLiteral("select count(*) from %1;").arg(Table));
}

static void Exec(TADOConnection& Connection, const QString& Sql)
{
    TADOCommand Command;
    Command.SetConnection(&Connection);
    Command.SetCommandText(Sql);
    Command.Execute();
}

void tst_adodb::openFailsWithDriverMessage()
{
    TADOConnection Connection;
    try {
        Connection.Open();
        QFAIL("an empty connection string opened");
    } catch (const EDatabaseError& E) {
        QCOMPARE(E.Message(),
                 QString("[unixODBC][Driver Manager]Data source name not found and no default driver specified"));
        QCOMPARE(E.SqlState(), QString("IM002"));
    }
    QVERIFY(!Connection.Connected());
    Connection.Close();
    QVERIFY_THROWS_EXCEPTION(Exception, Connection.BeginTrans());
}

void tst_adodb::commandsWithoutRowsSucceed()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_adodb_norows");
    Db->Query("create table t (a integer);");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    QVERIFY(Connection.Connected());
    // Neither touches a row; both drivers answer SQL_NO_DATA.
    Exec(Connection, "delete from t");
    Exec(Connection, "update t set a = 1");
    // Rows a statement returns are discarded, and the next statement runs.
    Exec(Connection, "insert into t values (1)");
    Exec(Connection, "select * from t");
    Exec(Connection, "delete from t");
    QCOMPARE(Count(*Db, "t"), QString("0"));
}

void tst_adodb::failureCarriesDriverMessage()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_adodb_failure");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    try {
        Exec(Connection, "delete from no_such_table");
        QFAIL("a statement on a missing table succeeded");
    } catch (const EDatabaseError& E) {
        QVERIFY2(E.Message().contains("no_such_table"), qPrintable(E.Message()));
        QVERIFY(!E.SqlState().isEmpty());
    }
    // The connection is still usable.
    Exec(Connection, "create table t (a integer)");
}

void tst_adodb::transactions()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_adodb_tx");
    Db->Query("create table t (a integer); insert into t values (1); insert into t values (2);");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());

    Connection.BeginTrans();
    QVERIFY(Connection.InTransaction());
    Exec(Connection, "delete from t");
    Connection.RollbackTrans();
    QVERIFY(!Connection.InTransaction());
    QCOMPARE(Count(*Db, "t"), QString("2"));

    // Autocommit is back on after the rollback: this insert is visible at once.
    Exec(Connection, "insert into t values (3)");
    QCOMPARE(Count(*Db, "t"), QString("3"));

    Connection.BeginTrans();
    Exec(Connection, "delete from t where a = 1");
    Connection.CommitTrans();
    QCOMPARE(Count(*Db, "t"), QString("2"));
    QVERIFY_THROWS_EXCEPTION(Exception, Connection.CommitTrans());
}

void tst_adodb::closeRollsBackOpenTransaction()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_adodb_close");
    Db->Query("create table t (a integer); insert into t values (1);");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    Connection.BeginTrans();
    Exec(Connection, "delete from t");
    Connection.Close();
    QVERIFY(!Connection.Connected());
    QVERIFY(!Connection.InTransaction());
    QCOMPARE(Count(*Db, "t"), QString("1"));
    // Open again on the same object.
    Connection.Open();
    Exec(Connection, "delete from t");
    QCOMPARE(Count(*Db, "t"), QString("0"));
}

void tst_adodb::tablesRowset()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_adodb_tables");
    Db->Query("create table orders (id integer); create view v_orders as select * from orders;");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    TADODataSet DataSet;
    Connection.OpenSchema(siTables, DataSet);
    QMap<QString, QString> Types;
    QString Schema;
    for (; !DataSet.Eof(); DataSet.Next()) {
        Types[DataSet.FieldByName("TABLE_NAME").AsString()] = DataSet.FieldByName("TABLE_TYPE").AsString();
        if (DataSet.FieldByName("TABLE_NAME").AsString() == "orders")
            Schema = DataSet.FieldByName("TABLE_SCHEMA").AsString();
    }
    QCOMPARE(Types.value("orders"), QString("TABLE"));
    QCOMPARE(Types.value("v_orders"), QString("VIEW"));
    QCOMPARE(Schema, backend == "postgres" ? QString("public") : QString());

    // The catalogue's own query lists exactly the driver's tables, in its order
    // (the tests' server has the C collation, whose order is the code points':
    // a fullwidth A comes before a character beyond U+FFFF).
    if (backend == "postgres")
        Db->Query("create schema \"Other\"; create table \"Other\".\"Mixed Case\" (id integer);"
                  "create table \"\U0001F600\" (id integer); create table \"\uFF21\" (id integer);"
                  "create table measured (at date) partition by range (at);"
                  "create table measured_2026 partition of measured for values from ('2026-01-01') to ('2027-01-01');"
                  "create materialized view m_orders as select * from orders; create sequence s_orders;");
    auto Entries = [&](TCatalogueSource Source) {
        QStringList List;
        for (const TCatalogueTable& Table : CatalogueTables(Connection, QString(), Source))
            List << Table.Entry;
        return List;
    };
    QCOMPARE(Entries(TCatalogueSource::Auto), Entries(TCatalogueSource::Odbc));

    Connection.OpenSchema(siTables, DataSet);
    try {
        DataSet.FieldByName("NO_SUCH_COLUMN");
        QFAIL("a missing column was found");
    } catch (const Exception& E) {
        QCOMPARE(E.Message(), QString("Field 'NO_SUCH_COLUMN' not found"));
    }
}

void tst_adodb::foreignKeysRowset()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_adodb_fks");
    Db->Query("create table parent (id integer primary key, k1 integer, k2 integer, unique (k1, k2));"
              "create table child (id integer primary key,"
              " pid integer constraint fk_parent references parent (id),"
              " a integer, b integer, constraint fk_pair foreign key (a, b) references parent (k1, k2));"
              "create table lone (id integer);");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    // The catalogue's rowset: the MariaDB driver's own misses the key to a
    // unique key.
    const std::unique_ptr<TADODataSet> DataSet = GetForeignKeys(Connection);
    QStringList Rows;
    for (; !DataSet->Eof(); DataSet->Next()) {
        QStringList Row;
        for (const char* Column : {"FK_TABLE_NAME", "FK_COLUMN_NAME", "PK_TABLE_NAME", "PK_COLUMN_NAME", "ORDINAL"})
            Row << DataSet->FieldByName(Column).AsString();
        Rows << Row.join(' ');
    }
    QCOMPARE(Rows.size(), 3);
    QVERIFY2(Rows.contains("child pid parent id 1"), qPrintable(Rows.join('\n')));
    const int A = Rows.indexOf("child a parent k1 1");
    const int B = Rows.indexOf("child b parent k2 2");
    QVERIFY2(A >= 0 && B == A + 1, qPrintable(Rows.join('\n')));
}

void tst_adodb::nonAsciiNamesInTheCLocale()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query(QString::fromUtf8("create table \"Bücher\" (a integer); insert into \"Bücher\" values (1);"));
    std::setlocale(LC_CTYPE, "C");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    TADODataSet DataSet;
    Connection.OpenSchema(siTables, DataSet);
    QVERIFY(!DataSet.Eof());
    QCOMPARE(DataSet.FieldByName("TABLE_NAME").AsString(), QString::fromUtf8("Bücher"));
    Exec(Connection, QString::fromUtf8("delete from Bücher"));
    QCOMPARE(Count(*Db, QString::fromUtf8("\"Bücher\"")), QString("0"));
}

void tst_adodb::laterStatementFailureIsReported()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_adodb_multi");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, Exec(Connection, "select 1; delete from no_such_table"));
}

// What a command changed, and a query's columns and rows, through the
// layer's own API on every database.
void tst_adodb::rowsAffectedAndQueries()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_adodb_rows");
    Db->Query("create table t (a integer, b varchar(10));");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    TADOCommand Command;
    Command.SetConnection(&Connection);
    QCOMPARE(Command.RowsAffected(), -1);
    const struct {
        const char* Sql;
        qint64 Affected;
    } Steps[] = {
        {"insert into t values (1, 'one'), (2, null), (3, 'three')", 3},
        {"update t set a = a + 10 where a >= 2", 2},
        {"delete from t where a = 99", 0},
    };
    for (const auto& Step : Steps) {
        Command.SetCommandText(Step.Sql);
        Command.Execute();
        QCOMPARE(Command.RowsAffected(), Step.Affected);
    }

    TADODataSet Rows;
    Connection.OpenQuery("select a, b, a * 2 as twice from t order by a", Rows);
    QVERIFY(Rows.Active());
    QCOMPARE(Rows.RecordCount(), 3);
    QStringList Read;
    for (Rows.First(); !Rows.Eof(); Rows.Next())
        Read << Rows.FieldByName("a").AsString() + "|" + Rows.FieldByName("B").AsString() + "|"
                    + Rows.FieldByName("twice").AsString();
    QCOMPARE(Read, (QStringList{"1|one|2", "12||24", "13|three|26"}));

    Connection.OpenQuery("delete from t", Rows);
    QVERIFY(Rows.Active());
    QCOMPARE(Rows.RecordCount(), 0);
    QCOMPARE(Count(*Db, "t"), QString("0"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, Connection.OpenQuery("select nosuch from t", Rows));
    QVERIFY(!Rows.Active());
}

// A job's reports arrive on the session's thread in the order they were
// made, its end last, with what it threw.
void tst_adodb::sessionReportsInOrder()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    TDatabaseSession Session;
    // Touched only on this thread: the reports run here.
    QStringList Seen;
    std::exception_ptr Failure;
    bool Ended = false;
    TDatabaseSession::TJob Job;
    Job.ConnectionString = Db->ConnectionString();
    Job.Work = [&Seen](TADOConnection& Connection, TADOCommand&, const TDatabaseSession::TPost& Post) {
        for (int i = 0; i < 300; ++i)
            Post([i, &Seen] { Seen << QString::number(i); });
        const QString Answer = Connection.QueryRows("select 40 + 2", 1).front().front();
        Post([Answer, &Seen] { Seen << Answer; });
        throw Exception(QStringLiteral("after the answer"));
    };
    Job.OnConnected = [&] { Seen << "connected"; };
    Job.OnDone = [&](std::exception_ptr E) {
        Seen << "done";
        Failure = E;
        Ended = true;
    };
    QVERIFY(Session.Start(Job));
    QVERIFY(Session.Busy());
    QVERIFY(!Session.Start(Job)); // one job at a time
    QTRY_VERIFY(Ended);
    QStringList Expected = {"connected"};
    for (int i = 0; i < 300; ++i)
        Expected << QString::number(i);
    Expected << "42" << "done";
    QCOMPARE(Seen, Expected);
    QVERIFY(!Session.Busy());
    QVERIFY_THROWS_EXCEPTION(Exception, std::rethrow_exception(Failure));
    QVERIFY(Session.Connection()->Connected());
}

// A server that takes the connection and never answers holds the login:
// abandoned, the session is free at once, the next job runs on a new
// connection, and the abandoned job's end never arrives.
void tst_adodb::sessionAbandonsAHangingLogin()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    auto Silent = std::make_unique<SilentServer>();

    TDatabaseSession Session;
    int Ends = 0;
    TDatabaseSession::TJob Hanging;
    Hanging.ConnectionString = Silent->ConnectionString();
    Hanging.OnDone = [&](std::exception_ptr) { ++Ends; };
    QVERIFY(Session.Start(Hanging));
    QTest::qWait(300);
    QVERIFY(Session.Busy());
    TADOConnection* Stuck = Session.Connection();
    Session.Abandon();
    QVERIFY(!Session.Busy());
    QVERIFY(Session.Connection() != Stuck);

    bool Answered = false;
    TDatabaseSession::TJob Next;
    Next.ConnectionString = Db->ConnectionString();
    Next.OnDone = [&](std::exception_ptr E) { Answered = !E; };
    QVERIFY(Session.Start(Next));
    QTRY_VERIFY(Answered);
    // The stuck login ends when the server goes; its end is not reported.
    QVERIFY(TDatabaseSession::AbandonedJobsRunning());
    Silent.reset();
    QTest::qWait(500);
    QCOMPARE(Ends, 0);
    QTRY_VERIFY(!TDatabaseSession::AbandonedJobsRunning());
}

// The process waits for the abandoned login's thread before it tears its
// libraries down: the thread, woken by its server going, would otherwise
// work on freed memory.
void tst_adodb::exitWhileAnAbandonedLoginWakes()
{
    // The thread wakes at a moment of its own: a few processes, for a fair
    // chance of one waking in the teardown where the wait is missing.
    for (int i = 0; i < 5; ++i) {
        QProcess Child;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(ExitScenario, "1");
        Child.setProcessEnvironment(Environment);
        Child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(Child.waitForFinished(60000));
        const QString Output = QString::fromLocal8Bit(Child.readAllStandardError() + Child.readAllStandardOutput());
        QCOMPARE(Child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(Child.exitCode() == 3, qPrintable(Output));
        QVERIFY2(!Output.contains("mutex") && !Output.contains("malloc"), qPrintable(Output));
    }
}

int main(int argc, char** argv)
{
    QCoreApplication Application(argc, argv);
    if (qEnvironmentVariableIsSet(ExitScenario))
        return ExitWhileLoginWakes();
    tst_adodb Test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Test, argc, argv);
}
#include "tst_adodb.moc"
