#include "CheckSupport.h"
#include "CommandLineSupport.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>

// Runs through one node of a three-node Galera cluster on loopback, which the
// cluster fixture starts: a conflicting write on another node, and a node lost
// while the commit is in flight.

namespace {

const QString Database = QStringLiteral("tst_cluster");

// The cluster's nodes as the fixture left them: client ports and processes.
struct Cluster {
    QString Folder;    // the fixture's state folder
    QString NodesRoot; // the nodes' own folders
    QStringList Ports;

    QString ConnectionString(int Node) const
    {
        return TestServers::MariaDbConnectionString(Ports[Node - 1], Database);
    }
    pid_t Pid(int Node) const
    {
        QFile File(QStringLiteral("%1/node%2/pid").arg(NodesRoot).arg(Node));
        return File.open(QIODevice::ReadOnly) ? File.readAll().trimmed().toInt() : 0;
    }
    // Runs SQL on a node through the mariadb client.
    ProcessOutcome Client(int Node, const QString& Sql, bool InDatabase, int TimeoutMilliseconds) const
    {
        return RunProgram(QStringLiteral("mariadb"),
                          TestServers::MariaDbArguments(Ports[Node - 1], InDatabase ? Database : QString()), Sql,
                          TestServers::MariaDbEnvironment(), TimeoutMilliseconds);
    }
    // The query's answer; empty and a failed check when the client fails.
    QString Query(int Node, const QString& Sql, bool InDatabase = true) const
    {
        const ProcessOutcome R = Client(Node, Sql, InDatabase, 60000);
        if (!R.Succeeded())
            QTest::qFail(qPrintable(QStringLiteral("node %1 failed on %2: %3").arg(Node).arg(Sql, R.Err)), __FILE__,
                         __LINE__);
        return R.Out.trimmed();
    }
    // The query's answer once the node takes work again (it may be rejoining
    // its cluster), within a minute.
    QString QueryWhenReady(int Node, const QString& Sql) const
    {
        for (int Try = 0; Try < 120; ++Try) {
            const ProcessOutcome R = Client(Node, Sql, true, 10000);
            if (R.Succeeded())
                return R.Out.trimmed();
            QTest::qWait(500);
        }
        QTest::qFail(qPrintable(QStringLiteral("node %1 did not take work again").arg(Node)), __FILE__, __LINE__);
        return QString();
    }
};

// The rows left in the three tables, read after the node has applied every
// write the cluster ordered before the read (reads do not wait by default).
const QString CountAll = QStringLiteral("set session wsrep_sync_wait = 1; select (select count(*) from t1) + "
                                        "(select count(*) from t2) + (select count(*) from t3);");

} // namespace

class tst_cluster : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void conflictOnAnotherNode_data();
    void conflictOnAnotherNode();
    // Last: it kills a node, which rejoins at the end.
    void connectionLostDuringCommit();

private:
    Cluster Nodes;
    QTemporaryDir Dir;
};

void tst_cluster::initTestCase()
{
    Nodes.Folder = qEnvironmentVariable("CLEARHOLD_GALERA_DIR");
    QFile Ports(Nodes.Folder + QStringLiteral("/ports"));
    QFile Root(Nodes.Folder + QStringLiteral("/nodesdir"));
    if (Nodes.Folder.isEmpty() || !Ports.open(QIODevice::ReadOnly) || !Root.open(QIODevice::ReadOnly)) {
        QFile Why(Nodes.Folder + QStringLiteral("/unavailable"));
        const QString Reason = Why.open(QIODevice::ReadOnly) ? QString::fromUtf8(Why.readAll()).trimmed()
                                                             : QStringLiteral("the cluster fixture did not run");
        if (qEnvironmentVariableIntValue("CLEARHOLD_REQUIRE_GALERA"))
            QFAIL(qPrintable("the Galera cluster is required: " + Reason));
        QSKIP(qPrintable("the Galera cluster is not available: " + Reason));
    }
    Nodes.Ports = QString::fromUtf8(Ports.readAll()).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    Nodes.NodesRoot = QString::fromUtf8(Root.readAll()).trimmed();
    QCOMPARE(Nodes.Ports.size(), 3);
}

// Three tables of three rows each, written on node 1 and so on every node.
void tst_cluster::init()
{
    Nodes.Query(1,
                QStringLiteral("drop database if exists %1; create database %1; use %1;"
                               "create table t1 (a int primary key); create table t2 (a int primary key);"
                               "create table t3 (a int primary key);"
                               "insert into t1 values (1), (2), (3); insert into t2 values (1), (2), (3);"
                               "insert into t3 values (1), (2), (3);")
                    .arg(Database),
                false);
    for (int Node = 1; Node <= 3; ++Node)
        QCOMPARE(Nodes.QueryWhenReady(Node, CountAll), QString("9"));
}

void tst_cluster::conflictOnAnotherNode_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("rowsLeft");
    QTest::newRow("retried") << QStringList{"--retry", "3"} << 0 << "0";
    QTest::newRow("not retried") << QStringList{} << 75 << "9";
}

// A colleague's write on node 2 to a table that the run on node 1 has already
// emptied wins the certification: the run's transaction is aborted with a
// deadlock. Retried, the run empties every table on every node; not retried,
// it is rolled back everywhere and the exit status says it may pass.
void tst_cluster::conflictOnAnotherNode()
{
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(QString, rowsLeft);
    const QString Path = WriteProject(Dir, "conflict.clh", Nodes.ConnectionString(1), {"t1", "t2", "t3"}, true,
                                      {"delete from %TABLE% where sleep(0.1)=0"});
    const QString ReportPath = Dir.filePath("conflict.json");
    QProcess Process;
    Start(Process, QStringList{"--run", Path, "--report", ReportPath} + options, NoDisplay());
    QString Out = ReadUntil(Process, "delete from t2");
    Nodes.Query(2, "update t1 set a = a + 100 where a = 1;");
    const Outcome R = Finish(Process);
    Out += R.Out;
    QCOMPARE(R.Exit, exit);
    if (exit == 0) {
        QVERIFY2(Out.contains(QRegularExpression("\\*\\*\\* Retrying after a conflict \\(1 of 3\\): .*[Dd]eadlock.*\\n")),
                 qPrintable(Out));
        QVERIFY2(Out.endsWith("*** Transaction commit\n"), qPrintable(Out));
        // The report keeps the try that the deadlock rolled back.
        const QJsonArray Attempts = QJsonDocument::fromJson(FileBytes(ReportPath)).object()["attempts"].toArray();
        QVERIFY(Attempts.size() >= 2);
        QVERIFY(Attempts[0].toObject()["retried"].toBool());
        QVERIFY2(Attempts[0].toObject()["failure"].toString().contains("eadlock"),
                 qPrintable(Attempts[0].toObject()["failure"].toString()));
    } else {
        QVERIFY2(Out.endsWith("*** Transaction rollback\n"), qPrintable(Out));
        QVERIFY2(R.Err.contains("clearhold: rolled back for a reason that may pass"), qPrintable(R.Err));
    }
    for (int Node = 1; Node <= 3; ++Node)
        QCOMPARE(Nodes.QueryWhenReady(Node, CountAll), rowsLeft);
}

// Node 3 frozen holds the commit up (the cluster waits for it); node 1, the
// one the program talks to, is killed meanwhile. Whether the cluster
// committed is not for the program to guess: it says the outcome is unknown.
void tst_cluster::connectionLostDuringCommit()
{
    const QString Path = WriteProject(Dir, "lost.clh", Nodes.ConnectionString(1), {"t1", "t2", "t3"}, true,
                                      {"delete from %TABLE% where sleep(0.1)=0"});
    QProcess Process;
    Start(Process, {"--run", Path}, NoDisplay());
    QString Out = ReadUntil(Process, "delete from t1");
    const pid_t Frozen = Nodes.Pid(3);
    QVERIFY(Frozen > 0);
    ::kill(Frozen, SIGSTOP);
    Out += ReadUntil(Process, "*** Batch completed succesfully");
    QTest::qWait(500);
    ::kill(Nodes.Pid(1), SIGKILL);
    const Outcome R = Finish(Process);
    ::kill(Frozen, SIGCONT);
    Out += R.Out;
    QCOMPARE(R.Exit, 4);
    QVERIFY2(Out.endsWith("*** Connection lost during commit: the outcome is unknown\n"), qPrintable(Out));
    QVERIFY2(!Out.contains("rollback", Qt::CaseInsensitive), qPrintable(Out));
    QVERIFY2(R.Err.endsWith("clearhold: Connection lost during commit: the outcome is unknown\n"), qPrintable(R.Err));
    // Whatever the cluster decided, it decided it everywhere.
    const QString Left = Nodes.QueryWhenReady(2, CountAll);
    QVERIFY2(Left == "0" || Left == "9", qPrintable(Left));
    QCOMPARE(Nodes.QueryWhenReady(3, CountAll), Left);
    QCOMPARE(QProcess::execute("bash", {CLEARHOLD_GALERACLUSTER_SCRIPT, "rejoin", Nodes.Folder, "1"}), 0);
    QCOMPARE(Nodes.QueryWhenReady(1, CountAll), Left);
}

QTEST_GUILESS_MAIN(tst_cluster)
#include "tst_cluster.moc"
