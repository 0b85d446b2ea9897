#include "CheckSupport.h"
#include "CommandLineSupport.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>

// Runs against a three-node PostgreSQL cluster with automatic failover on
// loopback (Patroni and etcd, one synchronous standby), which the cluster
// fixture starts: a standby named by mistake, the commit waiting for the
// standbys, a primary that freezes or crashes during a run, and a session
// that goes on across a failover. Each run is the built program, a process.

namespace {

const QString Database = QStringLiteral("tst_failover");

struct Cluster {
    QString Folder;
    QString NodesRoot;
    QStringList Ports;

    // Every node, as a URL that libpq follows to the one that takes writes.
    QString Url() const
    {
        QStringList Hosts;
        for (const QString& Port : Ports)
            Hosts << QStringLiteral("127.0.0.1:") + Port;
        return QStringLiteral("postgres://postgres@%1/%2?target_session_attrs=read-write")
            .arg(Hosts.join(QLatin1Char(',')), Database);
    }
    QString NodeString(const QString& Port) const { return TestServers::PostgresConnectionString(Port, Database); }
    QString Script() const { return QStringLiteral(CLEARHOLD_PATRONICLUSTER_SCRIPT); }
    // The port of the node that takes writes now, once one does.
    QString Primary() const
    {
        const ProcessOutcome R = RunProgram(QStringLiteral("bash"), {Script(), QStringLiteral("primary"), Folder},
                                            QString(), QProcessEnvironment::systemEnvironment(), 90000);
        return R.Succeeded() ? R.Out.trimmed() : QString();
    }
    int Node(const QString& Port) const { return int(Ports.indexOf(Port)) + 1; }
    ProcessOutcome Psql(const QString& Port, const QString& Sql, const QString& In = Database) const
    {
        return RunProgram(QStringLiteral("psql"), TestServers::PsqlArguments(Port, In) << QStringLiteral("-tA"), Sql,
                          QProcessEnvironment::systemEnvironment(), 30000);
    }
    QString Query(const QString& Port, const QString& Sql) const { return Psql(Port, Sql).Out.trimmed(); }
    // The processes of a node: its Patroni and its postmaster.
    QList<pid_t> Processes(int Node) const
    {
        QList<pid_t> Pids;
        for (const QString& File : {QStringLiteral("%1/node%2/patroni.pid"), QStringLiteral("%1/node%2/data/postmaster.pid")}) {
            QFile Pid(File.arg(NodesRoot).arg(Node));
            if (Pid.open(QIODevice::ReadOnly))
                Pids << pid_t(QString::fromUtf8(Pid.readLine()).trimmed().toInt());
        }
        return Pids;
    }
    // Every process of the node's server, its backends included.
    QList<pid_t> ServerProcesses(int Node) const
    {
        QList<pid_t> Pids;
        const QList<pid_t> Own = Processes(Node);
        if (Own.size() < 2)
            return Pids;
        Pids << Own[1];
        const ProcessOutcome R = RunProgram(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(Own[1])});
        for (const QString& Line : R.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            Pids << pid_t(Line.trimmed().toInt());
        return Pids;
    }
    bool Restart(int Node) const
    {
        return RunProgram(QStringLiteral("bash"), {Script(), QStringLiteral("restart"), Folder, QString::number(Node)},
                          QString(), QProcessEnvironment::systemEnvironment(), 150000)
            .Succeeded();
    }
};

// A delete that takes its time: the trigger sleeps once per row, so that a
// run is still busy when the primary goes.
QString SlowTables(int Seconds)
{
    return QStringLiteral("drop table if exists slow, t; create table slow (id int primary key); "
                          "create table t (id int primary key); "
                          "create or replace function slow_delete() returns trigger language plpgsql as "
                          "$$ begin perform pg_sleep(%1); return old; end $$; "
                          "create trigger slow_delete before delete on slow for each row execute function slow_delete(); "
                          "insert into slow values (1); insert into t select generate_series(1, 500);")
        .arg(Seconds);
}

QJsonObject ReadJson(const QString& Path)
{
    return QJsonDocument::fromJson(FileBytes(Path)).object();
}

} // namespace

class tst_failover : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Every node up again, whatever the test before left.
    void init();
    void standbyRefused();
    void waitsForStandbys();
    void frozenPrimary();
    // These crash the primary; the old one rejoins as a standby after each.
    void crashMidRun();
    void crashDuringCommit();
    void sessionAcrossFailover();

private:
    // Kills the node's Patroni and its server at once, as a crash does.
    void Crash(int Node);
    Cluster Nodes;
    QTemporaryDir Dir;
};

void tst_failover::initTestCase()
{
    Nodes.Folder = qEnvironmentVariable("CLEARHOLD_PATRONI_DIR");
    QFile Ports(Nodes.Folder + QStringLiteral("/ports"));
    QFile Root(Nodes.Folder + QStringLiteral("/nodesdir"));
    if (Nodes.Folder.isEmpty() || !Ports.open(QIODevice::ReadOnly) || !Root.open(QIODevice::ReadOnly)) {
        QFile Why(Nodes.Folder + QStringLiteral("/unavailable"));
        const QString Reason = Why.open(QIODevice::ReadOnly) ? QString::fromUtf8(Why.readAll()).trimmed()
                                                             : QStringLiteral("the cluster fixture did not run");
        if (qEnvironmentVariableIntValue("CLEARHOLD_REQUIRE_PATRONI"))
            QFAIL(qPrintable("the Patroni cluster is required: " + Reason));
        QSKIP(qPrintable("the Patroni cluster is not available: " + Reason));
    }
    Nodes.Ports = QString::fromUtf8(Ports.readAll()).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    Nodes.NodesRoot = QString::fromUtf8(Root.readAll()).trimmed();
    QCOMPARE(Nodes.Ports.size(), 3);
    const QString Primary = Nodes.Primary();
    QVERIFY(!Primary.isEmpty());
    QVERIFY(Nodes.Psql(Primary, QString("drop database if exists %1; create database %1;").arg(Database),
                       QStringLiteral("postgres"))
                .Succeeded());
}

void tst_failover::init()
{
    for (int Node = 1; Node <= 3; ++Node) {
        const QList<pid_t> Own = Nodes.Processes(Node);
        if (!Own.isEmpty() && ::kill(Own.first(), 0) == 0)
            continue;
        QVERIFY2(Nodes.Restart(Node), qPrintable(QString("node %1 did not come back").arg(Node)));
    }
}

// Every process of the node at once, its backends included: a backend
// that outlived its postmaster would still answer, and commit.
void tst_failover::Crash(int Node)
{
    QList<pid_t> Pids = Nodes.ServerProcesses(Node);
    Pids += Nodes.Processes(Node);
    for (const pid_t Pid : Pids)
        ::kill(Pid, SIGSTOP);
    for (const pid_t Pid : Pids)
        ::kill(Pid, SIGKILL);
}

// A standby named by mistake is refused before anything runs, by the plan
// as a finding that makes the run fail, by the run with exit 2.
void tst_failover::standbyRefused()
{
    const QString Primary = Nodes.Primary();
    Nodes.Query(Primary, "drop table if exists t; create table t (id int primary key); insert into t values (1);");
    QString Standby;
    for (const QString& Port : Nodes.Ports)
        if (Port != Primary)
            Standby = Port;
    // The standby has the table once it has replayed it.
    for (int Try = 0; Try < 100 && Nodes.Query(Standby, "select count(*) from t;") != "1"; ++Try)
        QTest::qWait(100);
    const QString Said = QString("the server at 127.0.0.1:%1 is a read-only standby: name the primary, or add "
                                 "target_session_attrs=read-write")
                             .arg(Standby);
    const Outcome Run = ::Run({"--run", "--connection", Nodes.NodeString(Standby), "--table", "t"});
    QVERIFY2(Run.Exit == 2 && Run.Err.contains(Said), qPrintable(Run.Err));
    const Outcome Plan = ::Run({"--plan", "--connection", Nodes.NodeString(Standby), "--table", "t"});
    QVERIFY2(Plan.Exit == 1 && Plan.Out.contains("! " + Said), qPrintable(Plan.Out));
    QCOMPARE(Nodes.Query(Primary, "select count(*) from t;"), QString("1"));
}

// With a synchronous standby the plan says that the commit waits for it,
// and --wait-for-standbys has it wait until the standby applied it: a read
// there right after the run sees the tables empty.
void tst_failover::waitsForStandbys()
{
    const QString Primary = Nodes.Primary();
    Nodes.Query(Primary, "drop table if exists t; create table t (id int primary key); "
                         "insert into t select generate_series(1, 1000);");
    const QString Synchronous = Nodes.Query(Primary, "select application_name from pg_stat_replication where "
                                                     "sync_state = 'sync';");
    QVERIFY2(Synchronous.startsWith("node"), qPrintable(Synchronous));
    const QString SyncPort = Nodes.Ports[Synchronous.mid(4).toInt() - 1];
    const QString Report = Dir.filePath("wait.json");
    const Outcome R = Run({"--run", "-v", "--connection", Nodes.Url(), "--table", "t", "--wait-for-standbys",
                           "--report", Report});
    QVERIFY2(R.Exit == 0, qPrintable(R.Out + R.Err));
    QVERIFY2(R.Out.contains("set local synchronous_commit = remote_apply"), qPrintable(R.Out));
    QCOMPARE(Nodes.Query(SyncPort, "select count(*) from t;"), QString("0"));
    const QJsonObject Where = ReadJson(Report).value("database").toObject();
    QVERIFY2(Where.value("durability").toString().startsWith("the commit waits for 1 synchronous standby"),
             qPrintable(FileBytes(Report)));
    QCOMPARE(Where.value("node").toString(), "127.0.0.1:" + Primary);
    QCOMPARE(Where.value("role").toString(), QString("primary"));
}

// The primary freezes in the middle of a run (every process of its server
// stopped, the sockets kept): --timeout still ends the run, which says it
// closed the connection, and nothing is committed.
void tst_failover::frozenPrimary()
{
    const QString Primary = Nodes.Primary();
    Nodes.Query(Primary, SlowTables(2));
    const QString Report = Dir.filePath("frozen.json");
    QProcess Process;
    Start(Process, {"--run", "--connection", Nodes.Url(), "--table", "slow", "--table", "t", "--timeout", "5",
                    "--report", Report},
          NoDisplay());
    QTest::qWait(1000);
    const QList<pid_t> Frozen = Nodes.ServerProcesses(Nodes.Node(Primary));
    QVERIFY(Frozen.size() > 1);
    for (const pid_t Pid : Frozen)
        ::kill(Pid, SIGSTOP);
    QElapsedTimer Clock;
    Clock.start();
    const Outcome R = Finish(Process);
    const qint64 Took = Clock.elapsed();
    for (const pid_t Pid : Frozen)
        ::kill(Pid, SIGCONT);
    qInfo("the frozen primary's run ended %lld ms after the freeze", Took);
    QVERIFY2(R.Exit == 1, qPrintable(QString::number(R.Exit) + "\n" + R.Out + R.Err));
    QVERIFY2(R.Out.contains("*** The server answered neither the statement nor the cancel within 3 s"),
             qPrintable(R.Out));
    QCOMPARE(ReadJson(Report).value("outcome").toString(), QString("interrupted"));
    QCOMPARE(Nodes.Query(Nodes.Primary(), "select count(*) from t;"), QString("500"));
}

// The primary crashes while the run deletes: the run's connection is lost
// before the commit, the hosts offer no primary for a while, and
// --retry-for keeps trying until the new primary takes the run whole.
void tst_failover::crashMidRun()
{
    const QString Primary = Nodes.Primary();
    Nodes.Query(Primary, SlowTables(3));
    const QString Report = Dir.filePath("crash.json");
    QProcess Process;
    Start(Process, {"--run", "--connection", Nodes.Url(), "--table", "slow", "--table", "t", "--retry-for", "90s",
                    "--report", Report},
          NoDisplay());
    QTest::qWait(1000);
    QElapsedTimer Clock;
    Clock.start();
    const int Old = Nodes.Node(Primary);
    Crash(Old);
    const Outcome R = Finish(Process);
    qInfo("the run ended %lld ms after the crash", Clock.elapsed());
    QVERIFY2(R.Exit == 0, qPrintable(QString::number(R.Exit) + "\n" + R.Out + R.Err));
    const QString NewPrimary = Nodes.Primary();
    QVERIFY(NewPrimary != Primary);
    const QJsonObject Json = ReadJson(Report);
    const QJsonArray Tries = Json.value("attempts").toArray();
    QVERIFY2(Tries.size() >= 2, qPrintable(FileBytes(Report)));
    QCOMPARE(Tries.first()["node"].toString(), "127.0.0.1:" + Primary);
    QCOMPARE(Tries.first()["temporary"].toBool(), true);
    QCOMPARE(Tries.last()["outcome"].toString(), QString("succeeded"));
    QCOMPARE(Tries.last()["node"].toString(), "127.0.0.1:" + NewPrimary);
    QCOMPARE(Json.value("database")["node"].toString(), "127.0.0.1:" + NewPrimary);
    QCOMPARE(Nodes.Query(NewPrimary, "select count(*) from t;"), QString("0"));
    QVERIFY(Nodes.Restart(Old));
}

// The primary crashes while the commit is under way (a deferred trigger
// holds it): exit 4, never a rollback nor a retry, and the program looks
// again on the new primary, where the table still holds its rows, and says
// where and when.
void tst_failover::crashDuringCommit()
{
    const QString Primary = Nodes.Primary();
    Nodes.Query(Primary, "drop table if exists t; create table t (id int primary key); insert into t values (1), (2); "
                         "create or replace function slow_commit() returns trigger language plpgsql as "
                         "$$ begin perform pg_sleep(5); return null; end $$; "
                         "create constraint trigger slow_commit after delete on t deferrable initially deferred "
                         "for each row execute function slow_commit();");
    const QString Report = Dir.filePath("commit.json");
    QProcess Process;
    Start(Process, {"--run", "--connection", Nodes.Url(), "--table", "t", "--retry-for", "90s", "--report", Report},
          NoDisplay());
    QString Out = ReadUntil(Process, "*** Batch completed succesfully");
    QVERIFY2(Out.contains("*** Batch completed succesfully"), qPrintable(Out));
    QTest::qWait(1000);
    const int Old = Nodes.Node(Primary);
    Crash(Old);
    const Outcome R = Finish(Process);
    Out += R.Out;
    QVERIFY2(R.Exit == 4, qPrintable(QString::number(R.Exit) + "\n" + Out + R.Err));
    QVERIFY2(Out.endsWith("*** Connection lost during commit: the outcome is unknown\n"), qPrintable(Out));
    QVERIFY(!Out.contains("Retrying"));
    const QString NewPrimary = Nodes.Primary();
    QVERIFY(NewPrimary != Primary);
    const QJsonObject Looked = ReadJson(Report).value("afterCommitUnknown").toObject();
    QVERIFY2(Looked.value("failure").isNull(), qPrintable(FileBytes(Report)));
    QCOMPARE(Looked.value("node").toString(), "127.0.0.1:" + NewPrimary);
    QCOMPARE(Looked.value("role").toString(), QString("primary"));
    QCOMPARE(Looked.value("holdingRows").toArray(), QJsonArray{"t"});
    QVERIFY2(R.Err.contains("looked again on 127.0.0.1:" + NewPrimary + " (primary) at "), qPrintable(R.Err));
    QCOMPARE(Nodes.Query(NewPrimary, "select count(*) from t;"), QString("2"));
    QVERIFY(Nodes.Restart(Old));
}

// A session's server crashes between two resets: the next run answers that
// it cannot connect while no node takes writes, and once one does, the run
// goes there and its answer says that it reconnected, and where. A backend
// of the killed server may live on for a moment and take a run up to its
// commit: that answer says the outcome is unknown (4), never that it
// succeeded.
void tst_failover::sessionAcrossFailover()
{
    const QString Primary = Nodes.Primary();
    Nodes.Query(Primary, "drop table if exists t; create table t (id int primary key); insert into t values (1);");
    QProcess Session;
    Start(Session, {"--session", "--connection", Nodes.Url(), "--table", "t"}, NoDisplay());
    QCOMPARE(Ask(Session, "run").value("exitStatus").toInt(), 0);
    const int Old = Nodes.Node(Primary);
    Crash(Old);
    QJsonObject Answer;
    for (int Try = 0; Try < 120; ++Try) {
        Answer = Ask(Session, "run");
        if (Answer.value("exitStatus").toInt() == 0)
            break;
        QVERIFY2(QList<int>({3, 4, 75}).contains(Answer.value("exitStatus").toInt()),
                 qPrintable(QJsonDocument(Answer).toJson()));
        QTest::qWait(500);
    }
    QVERIFY2(Answer.value("exitStatus").toInt() == 0, qPrintable(QJsonDocument(Answer).toJson()));
    QCOMPARE(Answer.value("reconnected").toBool(), true);
    const QString NewPrimary = Nodes.Primary();
    QCOMPARE(Answer.value("database")["node"].toString(), "127.0.0.1:" + NewPrimary);
    Nodes.Query(NewPrimary, "insert into t values (2);");
    const QJsonObject Next = Ask(Session, "run");
    QCOMPARE(Next.value("exitStatus").toInt(), 0);
    QVERIFY(!Next.contains("reconnected"));
    QCOMPARE(Nodes.Query(NewPrimary, "select count(*) from t;"), QString("0"));
    Session.write("quit\n");
    QVERIFY(Session.waitForFinished(30000));
    QVERIFY(Nodes.Restart(Old));
}

QTEST_GUILESS_MAIN(tst_failover)
#include "tst_failover.moc"
