#include "CommandLineSupport.h"
#include "CutProxy.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

#include <chrono>
#include <thread>

// What a run says when the world around it fails: a connection cut at each
// step around the commit, a report that cannot be written, a session whose
// server goes away and comes back, secrets in every key that holds one.
// Each run is the built program, as a process.

namespace {

// The test database's connection string, through the proxy.
QString ThroughProxy(const QString& ConnectionString, int Port)
{
    QString Text = ConnectionString;
    Text.replace(QRegularExpression(QStringLiteral("Port=\\d+")), QStringLiteral("Port=%1").arg(Port));
    return Text;
}

QJsonObject ReadJson(const QString& Path)
{
    return QJsonDocument::fromJson(FileBytes(Path)).object();
}

} // namespace

class tst_reliability : public QObject {
    Q_OBJECT
private slots:
    void cutConnection_data();
    void cutConnection();
    void commitUnknownLooksAgain_data();
    void commitUnknownLooksAgain();
    void fleetPutsUnknownFirst();
    void failover_data();
    void failover();
    void frozenServer_data();
    void frozenServer();
    void loginMayPass_data();
    void loginMayPass();
    void lostWhileReading_data();
    void lostWhileReading();
    void refusedRunReport();
    void roundTrips_data();
    void roundTrips();
    void reportTargets_data();
    void reportTargets();
    void fullDisk();
    void sessionHeals_data();
    void sessionHeals();
    void sessionNeverRunsTwice();
    void savedSecrets_data();
    void savedSecrets();
    void fileDataSources_data();
    void fileDataSources();
};

void tst_reliability::cutConnection_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("marker");    // what the client sends where the connection goes
    QTest::addColumn<int>("when");          // CutProxy::TWhen
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("outcome");   // the report's
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("n");         // t.n afterwards ("0|1": either is the truth); "-": t emptied
    QTest::addColumn<QString>("message");   // on standard output or error

    const QStringList Retry = {"--retry", "2"};
    for (const QString& Backend : {QStringLiteral("postgres"), QStringLiteral("mariadb")}) {
        const QByteArray Name = Backend.toLatin1();
        // The rollback is certain: the connection went before the commit.
        QTest::newRow(Name + ": during the statement, retried")
            << Backend << "set n = n + 1" << int(CutProxy::BeforeSending) << Retry << 0 << "succeeded" << 2 << "1"
            << "*** Retrying after a conflict (1 of 2)";
        QTest::newRow(Name + ": during the statement, no retry")
            << Backend << "set n = n + 1" << int(CutProxy::BeforeSending) << QStringList() << 75 << "rolled back"
            << 1 << "0" << "rolled back for a reason that may pass";
        // Whether the server saw the commit nobody here can tell: never a
        // rollback, never run again.
        QTest::newRow(Name + ": COMMIT not delivered")
            << Backend << "COMMIT" << int(CutProxy::BeforeSending) << Retry << 4 << "unknown" << 1 << "0"
            << "Connection lost during commit: the outcome is unknown";
        QTest::newRow(Name + ": COMMIT delivered, its answer lost")
            << Backend << "COMMIT" << int(CutProxy::AfterSending) << Retry << 4 << "unknown" << 1 << "0|1"
            << "Connection lost during commit: the outcome is unknown";
        // The server said it committed: whatever fails after, it did.
        QTest::newRow(Name + ": after COMMIT's answer")
            << Backend << "COMMIT" << int(CutProxy::AfterAnswer) << Retry << 0 << "succeeded" << 1 << "1"
            << "*** Transaction commit";
    }
    // MariaDB restarts identities after the commit, on their own: the run
    // stays committed where they fail.
    QTest::newRow("mariadb: after COMMIT's answer, identities to restart")
        << "mariadb" << "COMMIT" << int(CutProxy::AfterAnswer) << QStringList{"--reseed", "--retry", "2"} << 1
        << "completed with errors" << 1 << "-" << "*** Identities not restarted: the tables were emptied and committed";
}

void tst_reliability::cutConnection()
{
    QFETCH(QString, backend);
    QFETCH(QString, marker);
    QFETCH(int, when);
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(QString, outcome);
    QFETCH(int, attempts);
    QFETCH(QString, n);
    QFETCH(QString, message);
    MAKE_TEST_DATABASE(Db, backend, "clearhold_cut");
    const bool Emptying = n == "-";
    Db->Query(Emptying ? "create table t (id int auto_increment primary key, n int); insert into t (n) values (0);"
                       : "create table t (id int primary key, n int); insert into t values (1, 0);");
    CutProxy Proxy(ServerPort(Db->ConnectionString()));
    Proxy.CutAt(marker.toUtf8(), CutProxy::TWhen(when));
    QTemporaryDir Dir;
    const QString Report = Dir.filePath("report.json");
    const Outcome Result =
        Run(QStringList{"--run", "--connection", ThroughProxy(Db->ConnectionString(), Proxy.Port()), "--table", "t",
                        "--report", Report}
            + (Emptying ? QStringList() : QStringList{"--template", "update %QUOTED_TABLE% set n = n + 1"})
            + options);
    QVERIFY2(Proxy.Cut(), "the proxy never saw the marker");
    QVERIFY2(Result.Exit == exit, qPrintable(QString::number(Result.Exit) + "\n" + Result.Out + Result.Err));
    QVERIFY2((Result.Out + Result.Err).contains(message), qPrintable(Result.Out + Result.Err));
    const QJsonObject Json = ReadJson(Report);
    QCOMPARE(Json.value("outcome").toString(), outcome);
    QCOMPARE(Json.value("exitStatus").toInt(), exit);
    QCOMPARE(Json.value("attempts").toArray().size(), attempts);
    const QString Left = Db->Query(Emptying ? "select count(*) from t;" : "select n from t;");
    QVERIFY2(Emptying ? Left == "0" : n.split('|').contains(Left), qPrintable(Left));
    if (outcome != "unknown" && outcome != "rolled back")
        for (const QJsonValue Table : Json.value("tables").toArray())
            QVERIFY2(Table.toObject().value("kept").toBool(), qPrintable(FileBytes(Report)));
    // A committed run's log never says it rolled back.
    if (outcome == "succeeded")
        QVERIFY2(!Result.Out.contains(LogLine::Rollback) || attempts > 1, qPrintable(Result.Out));
}

void tst_reliability::commitUnknownLooksAgain_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("when");
    QTest::addColumn<bool>("empty");
    for (const QString& Backend : {QStringLiteral("postgres"), QStringLiteral("mariadb")}) {
        const QByteArray Name = Backend.toLatin1();
        QTest::newRow(Name + ": COMMIT not delivered") << Backend << int(CutProxy::BeforeSending) << false;
        QTest::newRow(Name + ": COMMIT delivered, its answer lost") << Backend << int(CutProxy::AfterSending) << true;
    }
}

// A commit whose answer never came stays exit 4, and a new connection
// looks whether the reset's tables are empty: the database's word on it.
void tst_reliability::commitUnknownLooksAgain()
{
    QFETCH(QString, backend);
    QFETCH(int, when);
    QFETCH(bool, empty);
    MAKE_TEST_DATABASE(Db, backend, "clearhold_looks");
    Db->Query("create table a (id int primary key); create table b (id int primary key); "
              "insert into a values (1); insert into b values (1);");
    CutProxy Proxy(ServerPort(Db->ConnectionString()));
    Proxy.CutAt("COMMIT", CutProxy::TWhen(when));
    QTemporaryDir Dir;
    const QString Report = Dir.filePath("report.json");
    const Outcome Result = Run({"--run", "--connection", ThroughProxy(Db->ConnectionString(), Proxy.Port()), "--table",
                                "a", "--table", "b", "--report", Report});
    QVERIFY2(Proxy.Cut(), "the proxy never saw the marker");
    QVERIFY2(Result.Exit == 4, qPrintable(QString::number(Result.Exit) + "\n" + Result.Out + Result.Err));
    const QJsonObject Looked = ReadJson(Report).value("afterCommitUnknown").toObject();
    QCOMPARE(Looked.value("empty").toBool(), empty);
    QCOMPARE(Looked.value("failure").isNull(), true);
    QCOMPARE(Looked.value("holdingRows").toArray().size(), empty ? 0 : 2);
    QVERIFY(!Looked.value("node").toString().isEmpty());
    QVERIFY(!Looked.value("at").toString().isEmpty());
    QVERIFY2(Result.Err.contains(empty ? "every listed table is empty, so the commit went through"
                                       : "a, b hold rows, so the commit did not go through"),
             qPrintable(Result.Err));
    QCOMPARE(Db->Query("select count(*) from a;"), empty ? QString("0") : QString("1"));
}

// In a fleet, a commit whose outcome is unknown outranks every failure:
// it is the one a person must look at.
void tst_reliability::fleetPutsUnknownFirst()
{
    MAKE_TEST_DATABASE(Cut, "postgres", "clearhold_fleet_cut");
    MAKE_TEST_DATABASE(Failing, "postgres", "clearhold_fleet_failing");
    Cut->Query("create table t (id int primary key); insert into t values (1);");
    Failing->Query("create table u (id int primary key);");
    CutProxy Proxy(ServerPort(Cut->ConnectionString()));
    Proxy.CutAt("COMMIT", CutProxy::BeforeSending);
    const Outcome Result = Run({"--run", "--table", "t", "--connection", ThroughProxy(Cut->ConnectionString(), Proxy.Port()),
                                "--connection", Failing->ConnectionString()});
    QVERIFY2(Proxy.Cut(), "the proxy never saw the marker");
    QVERIFY2(Result.Exit == 4, qPrintable(QString::number(Result.Exit) + "\n" + Result.Out + Result.Err));
    QVERIFY2(Result.Err.contains("clearhold_fleet_cut@127.0.0.1:" + QString::number(Proxy.Port()) + ": clearhold: "),
             qPrintable(Result.Err));
}

void tst_reliability::failover_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("n");
    for (const QString& Backend : {QStringLiteral("postgres"), QStringLiteral("mariadb")}) {
        const QByteArray Name = Backend.toLatin1();
        QTest::newRow(Name + ": --retry-for outlasts the outage")
            << Backend << QStringList{"--retry-for", "30s"} << 0 << "1";
        // Each failed reconnect costs a retry: 2 are spent in a fraction of
        // the outage, and the run ends as one that may pass.
        QTest::newRow(Name + ": --retry 2 does not") << Backend << QStringList{"--retry", "2"} << 75 << "0";
    }
}

// The server goes away mid-run and takes new connections only after 2 s,
// as a failover's new primary does: each failed reconnect is an attempt of
// its own, and the run that follows runs whole on the server it reaches.
void tst_reliability::failover()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(QString, n);
    MAKE_TEST_DATABASE(Db, backend, "clearhold_failover");
    Db->Query("create table t (id int primary key, n int); insert into t values (1, 0);");
    CutProxy Proxy(ServerPort(Db->ConnectionString()));
    Proxy.CutAt("set n = n + 1", CutProxy::BeforeSending);
    Proxy.DownAfterCut(2000);
    QTemporaryDir Dir;
    const QString Report = Dir.filePath("report.json");
    const Outcome Result =
        Run(QStringList{"--run", "--connection", ThroughProxy(Db->ConnectionString(), Proxy.Port()), "--table", "t",
                        "--template", "update %QUOTED_TABLE% set n = n + 1", "--report", Report}
            + options);
    QVERIFY2(Proxy.Cut(), "the proxy never saw the marker");
    QVERIFY2(Result.Exit == exit, qPrintable(QString::number(Result.Exit) + "\n" + Result.Out + Result.Err));
    QVERIFY2(Result.Out.contains("*** Retrying after a failed reconnect ("), qPrintable(Result.Out));
    const QJsonObject Json = ReadJson(Report);
    QCOMPARE(Json.value("exitStatus").toInt(), exit);
    const QJsonArray Tries = Json.value("attempts").toArray();
    QVERIFY2(Tries.size() >= 3, qPrintable(FileBytes(Report)));
    // The first try ran on the server, the reconnects reached none.
    QVERIFY(!Tries.first().toObject().value("node").toString().isEmpty());
    for (qsizetype i = 1; i + 1 < Tries.size(); ++i) {
        const QJsonObject Try = Tries[i].toObject();
        QVERIFY2(Try.value("failure").toString().startsWith("cannot connect again: "), qPrintable(FileBytes(Report)));
        QCOMPARE(Try.value("temporary").toBool(), true);
        QCOMPARE(Try.value("retried").toBool(), true);
        QVERIFY(!Try.contains("node"));
    }
    const QJsonObject Last = Tries.last().toObject();
    QCOMPARE(Last.value("retried").toBool(), false);
    if (exit == 0) {
        QCOMPARE(Last.value("outcome").toString(), QString("succeeded"));
        QVERIFY(!Last.value("node").toString().isEmpty());
    } else {
        QCOMPARE(Tries.size(), 3);
        QVERIFY2(Last.value("failure").toString().startsWith("cannot connect again: "), qPrintable(FileBytes(Report)));
        QVERIFY2(Result.Err.contains("running again may succeed"), qPrintable(Result.Err));
    }
    QCOMPARE(Db->Query("select n from t;"), n);
}

void tst_reliability::frozenServer_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("signal"); // 0: --timeout 2 ends it
    QTest::addColumn<int>("exit");
    for (const QString& Backend : {QStringLiteral("postgres"), QStringLiteral("mariadb")}) {
        const QByteArray Name = Backend.toLatin1();
        QTest::newRow(Name + ": --timeout") << Backend << 0 << 1;
        QTest::newRow(Name + ": the first SIGTERM") << Backend << int(SIGTERM) << 130;
    }
}

// The server freezes mid-run with its sockets open (a node stuck on its
// disk): neither the statement nor the cancel request is ever answered. The
// bound and the first signal still end the run, its report written, and
// nothing committed.
void tst_reliability::frozenServer()
{
    QFETCH(QString, backend);
    QFETCH(int, signal);
    QFETCH(int, exit);
    MAKE_TEST_DATABASE(Db, backend, "clearhold_frozen");
    Db->Query("create table t (id int primary key, n int); insert into t values (1, 0);");
    CutProxy Proxy(ServerPort(Db->ConnectionString()));
    Proxy.CutAt("set n = n + 1", CutProxy::Freeze);
    QTemporaryDir Dir;
    const QString Report = Dir.filePath("report.json");
    QProcess Process;
    Start(Process,
          QStringList{"--run", "--connection", ThroughProxy(Db->ConnectionString(), Proxy.Port()), "--table", "t",
                      "--template", "update %QUOTED_TABLE% set n = n + 1", "--report", Report}
              + (signal ? QStringList() : QStringList{"--timeout", "2"}),
          NoDisplay());
    if (signal) {
        for (int Waited = 0; !Proxy.Cut() && Waited < 20000; Waited += 10)
            QTest::qWait(10);
        ::kill(pid_t(Process.processId()), signal);
    }
    // Without a bound on the cancel the process waits for ever: Finish gives
    // up after a minute.
    const Outcome Result = Finish(Process);
    QVERIFY2(Proxy.Cut(), "the proxy never saw the marker");
    QVERIFY2(Result.Exit == exit, qPrintable(QString::number(Result.Exit) + "\n" + Result.Out + Result.Err));
    QVERIFY2(Result.Out.contains("*** The server answered neither the statement nor the cancel within 3 s"),
             qPrintable(Result.Out));
    const QJsonObject Json = ReadJson(Report);
    QCOMPARE(Json.value("outcome").toString(), QString("interrupted"));
    QCOMPARE(Json.value("exitStatus").toInt(), exit);
    Proxy.Thaw();
    QCOMPARE(Db->Query("select n from t;"), QString("0"));
}

void tst_reliability::loginMayPass_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("database"); // "" for the test's own
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("message");
    for (const QString& Backend : {QStringLiteral("postgres"), QStringLiteral("mariadb")}) {
        const QByteArray Name = Backend.toLatin1();
        QTest::newRow(Name + ": no server yet, no retry") << Backend << "" << QStringList() << 3 << "cannot connect: ";
        QTest::newRow(Name + ": no server yet, --retry-for")
            << Backend << "" << QStringList{"--retry-for", "30"} << 0 << "(connecting again, 1, ";
        QTest::newRow(Name + ": no server for longer than --retry 1")
            << Backend << "" << QStringList{"--retry", "1"} << 75 << "running again may succeed";
        // Another try never finds a database that is not there.
        QTest::newRow(Name + ": no such database, --retry-for")
            << Backend << "clearhold_no_such_db" << QStringList{"--retry-for", "30"} << 3 << "cannot connect: ";
    }
}

// A run that starts while the server does not take connections yet.
void tst_reliability::loginMayPass()
{
    QFETCH(QString, backend);
    QFETCH(QString, database);
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(QString, message);
    MAKE_TEST_DATABASE(Db, backend, "clearhold_login");
    Db->Query("create table t (id int primary key, n int); insert into t values (1, 0);");
    CutProxy Proxy(ServerPort(Db->ConnectionString()));
    QString Connection = ThroughProxy(Db->ConnectionString(), Proxy.Port());
    if (!database.isEmpty())
        Connection.replace("Database=clearhold_login", "Database=" + database);
    else
        Proxy.Down();
    std::thread Comes([&Proxy, Down = database.isEmpty()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (Down)
            Proxy.Up();
    });
    const Outcome Result = Run(QStringList{"--run", "--connection", Connection, "--table", "t", "--template",
                                           "update %QUOTED_TABLE% set n = n + 1"}
                               + options);
    Comes.join();
    QVERIFY2(Result.Exit == exit, qPrintable(QString::number(Result.Exit) + "\n" + Result.Out + Result.Err));
    QVERIFY2(Result.Err.contains(message), qPrintable(Result.Err));
    QCOMPARE(Db->Query("select n from t;"), exit == 0 ? QString("1") : QString("0"));
}

void tst_reliability::lostWhileReading_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("marker"); // a word of the program's own queries before the run
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("n");
    for (const auto& [Backend, Marker] : {std::pair{"postgres", "pg_class"}, std::pair{"mariadb", "information_schema"}}) {
        QTest::newRow(QByteArray(Backend) + ": lost, no retry") << Backend << Marker << QStringList() << 75 << 1 << "0";
        QTest::newRow(QByteArray(Backend) + ": lost, retried")
            << Backend << Marker << QStringList{"--retry", "1"} << 0 << 2 << "1";
    }
}

// Nothing was sent yet: the connection lost may pass, and --retry opens it
// again and reads the catalogue afresh.
void tst_reliability::lostWhileReading()
{
    QFETCH(QString, backend);
    QFETCH(QString, marker);
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(int, attempts);
    QFETCH(QString, n);
    MAKE_TEST_DATABASE(Db, backend, "clearhold_cut");
    Db->Query("create table t (id int primary key, n int); insert into t values (1, 0);");
    CutProxy Proxy(ServerPort(Db->ConnectionString()));
    Proxy.CutAt(marker.toUtf8(), CutProxy::BeforeSending);
    QTemporaryDir Dir;
    const QString Report = Dir.filePath("report.json");
    const Outcome Result = Run(QStringList{"--run", "--connection", ThroughProxy(Db->ConnectionString(), Proxy.Port()),
                                           "--table", "t", "--template", "update %QUOTED_TABLE% set n = n + 1",
                                           "--reseed", "--report", Report}
                               + options);
    QVERIFY2(Proxy.Cut(), "the proxy never saw the marker");
    QVERIFY2(Result.Exit == exit, qPrintable(QString::number(Result.Exit) + "\n" + Result.Out + Result.Err));
    const QJsonObject Json = ReadJson(Report);
    QCOMPARE(Json.value("exitStatus").toInt(), exit);
    const QJsonArray Tries = Json.value("attempts").toArray();
    QCOMPARE(Tries.size(), attempts);
    QCOMPARE(Tries.first().toObject().value("temporary").toBool(), true);
    QCOMPARE(Tries.first().toObject().value("retried").toBool(), attempts > 1);
    QCOMPARE(Json.value("outcome").toString(), exit == 0 ? QString("succeeded") : QString("failed"));
    if (exit != 0)
        QVERIFY2(Result.Err.contains("running again may succeed"), qPrintable(Result.Err));
    QCOMPARE(Db->Query("select n from t;"), n);
}

void tst_reliability::roundTrips_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("perTable"); // the client's turns that each further table may add
    QTest::newRow("postgres") << "postgres" << QStringList() << 0;
    QTest::newRow("mariadb") << "mariadb" << QStringList() << 0;
    // One statement a trip without the transaction: each commits alone.
    QTest::newRow("postgres, no transaction") << "postgres" << QStringList{"--no-transaction"} << 1;
}

// The tables' deletes go to the server several to a message: 40 tables take
// no more trips than 10, and each table still has its own rows in the
// report.
void tst_reliability::roundTrips()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, options);
    QFETCH(int, perTable);
    MAKE_TEST_DATABASE(Db, backend, "clearhold_trips");
    QStringList Tables, Setup, Refill;
    for (int k = 0; k < 40; ++k) {
        Tables << QString("t%1").arg(k);
        Setup << QString("create table t%1 (a int);").arg(k);
        for (int Row = 0; Row <= k % 3; ++Row)
            (k < 10 ? Refill : Setup) << QString("insert into t%1 values (%2);").arg(k).arg(Row);
    }
    Db->Query(Setup.join("") + Refill.join(""));
    QTemporaryDir Dir;
    const auto Turns = [&](int Count) {
        CutProxy Proxy(ServerPort(Db->ConnectionString()));
        QStringList Arguments{"--run", "--connection", ThroughProxy(Db->ConnectionString(), Proxy.Port()), "--report",
                              Dir.filePath("report.json")};
        for (const QString& Table : Tables.mid(0, Count))
            Arguments << "--table" << Table;
        const Outcome Result = Run(Arguments + options);
        if (Result.Exit != 0)
            qWarning().noquote() << Result.Out << Result.Err;
        return Result.Exit == 0 ? Proxy.Turns() : -1;
    };
    const int Ten = Turns(10);
    Db->Query(Refill.join(""));
    const int Forty = Turns(40);
    QVERIFY2(Ten > 0 && Forty > 0, "a run failed");
    qInfo("client turns: 10 tables %d, 40 tables %d", Ten, Forty);
    QVERIFY2(Forty - Ten <= 30 * perTable + 1, qPrintable(QString("10 tables: %1 turns, 40 tables: %2").arg(Ten).arg(Forty)));
    if (perTable > 0)
        QVERIFY2(Forty - Ten >= 30 * perTable, qPrintable(QString("10 tables: %1, 40: %2").arg(Ten).arg(Forty)));
    const QJsonArray Results = ReadJson(Dir.filePath("report.json")).value("tables").toArray();
    QCOMPARE(Results.size(), 40);
    for (int k = 0; k < 40; ++k) {
        const QJsonObject Table = Results[k].toObject();
        QCOMPARE(Table.value("table").toString(), Tables[k]);
        QCOMPARE(Table.value("rowsAffected").toInt(), k % 3 + 1);
        QCOMPARE(Table.value("outcome").toString(), QString("emptied"));
    }
}

// A run refused after connecting has its report, the refusal in it as the
// plan would list it.
void tst_reliability::refusedRunReport()
{
    MAKE_TEST_DATABASE(Db, "postgres", "clearhold_cut");
    Db->Query("create table p (id int primary key); create table c (r int constraint c_r references p on delete "
              "cascade); insert into p values (1); insert into c values (1);");
    QTemporaryDir Dir;
    const QString Report = Dir.filePath("report.json");
    const Outcome Result = Run({"--run", "--connection", Db->ConnectionString(), "--table", "p", "--report", Report});
    QCOMPARE(Result.Exit, 2);
    const QJsonObject Json = ReadJson(Report);
    QCOMPARE(Json.value("outcome").toString(), QString("failed"));
    QCOMPARE(Json.value("exitStatus").toInt(), 2);
    const QJsonObject Refusal = Json.value("refusals").toArray().first().toObject();
    QCOMPARE(Refusal.value("kind").toString(), QString("refused"));
    QCOMPARE(Refusal.value("key").toString(), QString("c_r"));
    QVERIFY(Refusal.value("tables").toArray().contains(QJsonValue("public.c")));
    QVERIFY2(Refusal.value("text").toString().contains("--allow-cascade"), qPrintable(Refusal.value("text").toString()));
    QCOMPARE(Json.value("tables").toArray().first().toObject().value("outcome").toString(), QString("not run"));
    QCOMPARE(Db->Query("select count(*) from p;"), QString("1"));
}

void tst_reliability::reportTargets_data()
{
    QTest::addColumn<QString>("link");   // where the symbolic link --report names leads, in the folder
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("rows");   // left in the table
    QTest::newRow("a link into a missing folder") << "missing/report.json" << 2 << "the folder" << "1";
    QTest::newRow("a link to another file") << "kept/report.json" << 0 << "" << "0";
    QTest::newRow("a link to a link to a file still to be written") << "@kept/new.json" << 0 << "" << "0";
    QTest::newRow("a link to a folder") << "kept" << 2 << "is not a regular file" << "1";
}

void tst_reliability::reportTargets()
{
    QFETCH(QString, link);
    QFETCH(int, exit);
    QFETCH(QString, message);
    QFETCH(QString, rows);
    MAKE_TEST_DATABASE(Db, "sqlite", "");
    Db->Query("create table t (a int); insert into t values (1);");
    QTemporaryDir Dir;
    QVERIFY(QDir(Dir.path()).mkdir("kept"));
    QFile Old(Dir.filePath("kept/report.json"));
    QVERIFY(Old.open(QIODevice::WriteOnly) && Old.write("old") == 3);
    Old.close();
    QString Target = link;
    if (Target.startsWith('@')) {
        Target = Target.mid(1);
        QVERIFY(QFile::link(Dir.filePath(Target), Dir.filePath("second")));
        Target = "second";
    }
    const QString Report = Dir.filePath("report-link.json");
    QVERIFY(QFile::link(Dir.filePath(Target), Report));
    const Outcome Result = Run({"--run", "--connection", Db->ConnectionString(), "--table", "t", "--report", Report});
    QVERIFY2(Result.Exit == exit, qPrintable(QString::number(Result.Exit) + "\n" + Result.Out + Result.Err));
    QVERIFY2(Result.Err.contains(message), qPrintable(Result.Err));
    QCOMPARE(Db->Query("select count(*) from t;"), rows);
    QVERIFY(QFileInfo(Report).isSymLink());
    if (exit == 0) {
        const QString Final = Dir.filePath(link.mid(link.startsWith('@') ? 1 : 0));
        QCOMPARE(ReadJson(Final).value("outcome").toString(), QString("succeeded"));
        QCOMPARE(QDir(Dir.filePath("kept")).entryList(QDir::Files | QDir::Hidden).size(),
                 link.startsWith('@') ? 2 : 1);
    }
}

// A report that cannot be written once the run has ended: standard error
// says what the run did, the status is 74, and the old report stays whole.
void tst_reliability::fullDisk()
{
    QTemporaryDir Dir;
    const QString Mount = Dir.filePath("small");
    QVERIFY(QDir().mkpath(Mount));
    const ProcessOutcome Mounted =
        RunProgram("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", Mount}, QString(), QProcessEnvironment::systemEnvironment(), 10000);
    if (!Mounted.Succeeded())
        QSKIP(qPrintable("a small tmpfs cannot be mounted here: " + Mounted.Err.trimmed()));
    struct TUnmount {
        QString Path;
        ~TUnmount() { RunProgram("umount", {Path}); }
    } Unmount{Mount};
    MAKE_TEST_DATABASE(Db, "sqlite", "");
    Db->Query("create table t (a int); insert into t values (1);");
    const QStringList Arguments = {"--run", "--connection", Db->ConnectionString(), "--table", "t", "--report",
                                   Mount + "/report.json"};
    QCOMPARE(Run(Arguments).Exit, 0);
    const QByteArray Old = FileBytes(Mount + "/report.json");
    QVERIFY(!Old.isEmpty());
    Db->Query("insert into t values (2);");
    QFile Filler(Mount + "/filler");
    QVERIFY(Filler.open(QIODevice::WriteOnly));
    const QByteArray Block(4096, 'x');
    while (Filler.write(Block) == Block.size() && Filler.flush())
        ;
    Filler.close();
    const Outcome Result = Run(Arguments);
    QVERIFY2(Result.Exit == 74, qPrintable(QString::number(Result.Exit) + "\n" + Result.Out + Result.Err));
    QVERIFY2(Result.Err.contains("committed; the report could not be written: No space left on device"),
             qPrintable(Result.Err));
    QCOMPARE(Db->Query("select count(*) from t;"), QString("0"));
    QCOMPARE(FileBytes(Mount + "/report.json"), Old);
    QCOMPARE(QDir(Mount).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void tst_reliability::sessionHeals_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("postgres") << "postgres";
    QTest::newRow("mariadb") << "mariadb";
}

// The server goes away between two runs and comes back: while it is away
// every command says so (exit status 3), and the first run once it is back
// works, on the catalogue as it is then.
void tst_reliability::sessionHeals()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "clearhold_heal");
    Db->Query("create table t (a int); insert into t values (1);");
    CutProxy Proxy(ServerPort(Db->ConnectionString()));
    QProcess Session;
    Start(Session, {"--session", "--connection", ThroughProxy(Db->ConnectionString(), Proxy.Port()), "--table", "t"},
          NoDisplay());
    const QJsonObject First = Ask(Session, "run");
    QCOMPARE(First.value("exitStatus").toInt(), 0);
    QVERIFY(!First.contains("reconnected"));
    Proxy.Down();
    Db->Query("insert into t values (2);");
    for (const QByteArray Command : {"run", "run", "plan", "refresh"}) {
        const QJsonObject Answer = Ask(Session, Command);
        QVERIFY2(Answer.value("exitStatus").toInt() == 3, qPrintable(QJsonDocument(Answer).toJson()));
        const QString Said = Command == "run" ? Answer.value("attempts").toArray().last()["failure"].toString()
                                              : Answer.value("error").toString();
        QVERIFY2(Said.startsWith("cannot connect: "), qPrintable(Said));
    }
    Proxy.Up();
    // A table the run now reaches: read from the catalogue of the reconnect.
    Db->Query("create table u (r int); insert into u values (1);");
    const QJsonObject Back = Ask(Session, "run");
    QVERIFY2(Back.value("exitStatus").toInt() == 0, qPrintable(QJsonDocument(Back).toJson()));
    // The answer says that it reconnected, and where; the next does not.
    QCOMPARE(Back.value("reconnected").toBool(), true);
    QVERIFY(!Back.value("database")["node"].toString().isEmpty());
    QVERIFY(!Ask(Session, "run").contains("reconnected"));
    QCOMPARE(Db->Query("select count(*) from t;"), QString("0"));
    QCOMPARE(Ask(Session, "plan").value("tables").toArray().size(), 1);
    Session.write("quit\n");
    QVERIFY(Session.waitForFinished(30000));
    QCOMPARE(Session.exitCode(), 0);
}

// Without the transaction what ran stayed done: a session does not run it
// again after a failure, whatever it finds in the catalogue then.
void tst_reliability::sessionNeverRunsTwice()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "");
    Db->Query("create table t (n int); insert into t values (0); create table gone (n int);");
    QProcess Session;
    Start(Session, {"--session", "--connection", Db->ConnectionString(), "--table", "t", "--table", "gone",
                    "--no-transaction", "--template", "update %QUOTED_TABLE% set n = n + 1"},
          NoDisplay());
    QCOMPARE(Ask(Session, "plan").value("tables").toArray().size(), 2);
    Db->Query("drop table gone;");
    const QJsonObject Answer = Ask(Session, "run");
    QCOMPARE(Answer.value("outcome").toString(), QString("completed with errors"));
    QCOMPARE(Db->Query("select n from t;"), QString("1"));
    Session.write("quit\n");
    QVERIFY(Session.waitForFinished(30000));
}

void tst_reliability::savedSecrets_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("left"); // what standard error names as left out of CLEARHOLD_CONNECTION's
    const QString Postgres = "Driver=PostgreSQL Unicode;Server=127.0.0.1;Database=shop;Uid=app;";
    const QString MariaDb = "Driver=MariaDB Unicode;Server=127.0.0.1;Database=shop;Uid=app;";
    QTest::newRow("Pwd") << Postgres + "Pwd=S3CRETzz" << "without the password of CLEARHOLD_CONNECTION";
    QTest::newRow("pqopt password") << Postgres + "pqopt={password=S3CRETzz sslmode=prefer}"
                                    << "without the secrets of CLEARHOLD_CONNECTION (pqopt password)";
    QTest::newRow("pqopt sslpassword") << Postgres + "pqopt=sslpassword=S3CRETzz"
                                       << "without the secrets of CLEARHOLD_CONNECTION (pqopt sslpassword)";
    QTest::newRow("Password and TLSKeyPwd") << MariaDb + "Password=S3CRETzz;TLSKeyPwd=S3CRETkk"
                                            << "without the secrets of CLEARHOLD_CONNECTION (Password, TLSKeyPwd)";
}

// Under umask 000: a project that holds a secret is its owner's alone, and
// a secret that came through the environment is never written down.
void tst_reliability::savedSecrets()
{
    QFETCH(QString, connection);
    QFETCH(QString, left);
    QTemporaryDir Dir;
    const auto Save = [&](const QString& Name, bool FromEnvironment) {
        QProcessEnvironment Environment = NoDisplay();
        QStringList Arguments = {"--dry-run", "--table", "t", "--save", Dir.filePath(Name)};
        if (FromEnvironment)
            Environment.insert("CLEARHOLD_CONNECTION", connection);
        else
            Arguments << "--connection" << connection;
        QProcess Process;
        Process.setChildProcessModifier([] { ::umask(0); });
        Start(Process, Arguments, Environment);
        return Finish(Process);
    };
    const Outcome Given = Save("given.clh", false);
    QVERIFY2(Given.Exit == 0, qPrintable(Given.Err));
    QVERIFY(FileBytes(Dir.filePath("given.clh")).contains("S3CRET"));
    struct stat Info {};
    QCOMPARE(::stat(QFile::encodeName(Dir.filePath("given.clh")).constData(), &Info), 0);
    QCOMPARE(Info.st_mode & 0777, mode_t(0600));
    const Outcome Inherited = Save("inherited.clh", true);
    QVERIFY2(Inherited.Exit == 0, qPrintable(Inherited.Err));
    QVERIFY2(!FileBytes(Dir.filePath("inherited.clh")).contains("S3CRET"), FileBytes(Dir.filePath("inherited.clh")));
    QVERIFY2(Inherited.Err.contains(left), qPrintable(Inherited.Err));
    QVERIFY2(!(Given.Out + Given.Err + Inherited.Out + Inherited.Err).contains("S3CRET"), qPrintable(Given.Err));
}

void tst_reliability::fileDataSources_data()
{
    QTest::addColumn<QString>("connection"); // %1: the folder of the test's files
    QTest::addColumn<QString>("file");       // shop.dsn's [ODBC] section; %2: the database
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("message");
    const QString Shop = "Driver=SQLite3\nDatabase=%2\n";
    QTest::newRow("a name in the driver manager's folder, without .dsn") << "FILEDSN=shop" << Shop << 0 << "";
    QTest::newRow("a name with .dsn") << "FILEDSN=shop.dsn" << Shop << 0 << "";
    QTest::newRow("a path without .dsn") << "FILEDSN=%1/dsns/shop" << Shop << 0 << "";
    QTest::newRow("the string's own key wins") << "FILEDSN=shop;Database=%1/missing.db" << Shop << 3
                                               << "missing.db: no such file";
    QTest::newRow("a key refused inside") << "FILEDSN=shop" << Shop + "CommLog=1\n" << 2
                                          << "key CommLog is not a key Clearhold knows for the SQLite driver";
    QTest::newRow("a file that is not there") << "FILEDSN=other" << Shop << 2 << "/dsns/other.dsn cannot be read";
    QTest::newRow("a data source named inside") << "FILEDSN=shop" << "DSN=elsewhere\n" << 2
                                                << "names a configured data source (DSN=elsewhere)";
    QTest::newRow("another file named inside") << "FILEDSN=shop" << "FILEDSN=/tmp/x.dsn\n" << 2
                                               << "names another file data source";
}

// A file data source is read where the driver manager finds it, checked
// like a string, and what was checked is what connects.
void tst_reliability::fileDataSources()
{
    QFETCH(QString, connection);
    QFETCH(QString, file);
    QFETCH(int, exit);
    QFETCH(QString, message);
    MAKE_TEST_DATABASE(Db, "sqlite", "");
    Db->Query("create table t (a int); insert into t values (1);");
    const QString Database = Db->ConnectionString().section("Database=", 1);
    QTemporaryDir Dir;
    // The driver manager's configuration: the tests' drivers, and a folder of
    // file data sources of its own.
    const QString System = qEnvironmentVariable("ODBCSYSINI");
    QVERIFY(!System.isEmpty());
    QFile Inst(Dir.filePath("odbcinst.ini"));
    QVERIFY(Inst.open(QIODevice::WriteOnly));
    Inst.write(FileBytes(System + "/odbcinst.ini") + "\n[ODBC]\nFileDSNPath=" + Dir.filePath("dsns").toUtf8() + "\n");
    Inst.close();
    QVERIFY(QDir(Dir.path()).mkdir("dsns"));
    QFile Dsn(Dir.filePath("dsns/shop.dsn"));
    QVERIFY(Dsn.open(QIODevice::WriteOnly));
    Dsn.write(("[ODBC]\n" + QString(file).replace("%2", Database)).toUtf8());
    Dsn.close();
    QProcessEnvironment Environment = NoDisplay();
    Environment.insert("ODBCSYSINI", Dir.path());
    const Outcome Result =
        Run({"--run", "--connection", QString(connection).replace("%1", Dir.path()), "--table", "t"}, Environment);
    QVERIFY2(Result.Exit == exit, qPrintable(QString::number(Result.Exit) + "\n" + Result.Out + Result.Err));
    QVERIFY2(Result.Err.contains(message), qPrintable(Result.Err));
    QCOMPARE(Db->Query("select count(*) from t;"), exit == 0 ? QString("0") : QString("1"));
}

QTEST_GUILESS_MAIN(tst_reliability)
#include "tst_reliability.moc"
