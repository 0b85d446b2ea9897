// Times a `clearhold --run --retry-for 60s` whose primary crashes under it,
// from the crash to the end of the run, against the cluster's own time to
// fail over: from the crash to a new primary that takes writes. A run that
// outlasts a failover well ends soon after the new primary is there.
//
//   bench_failover [runs]
//
// A three-node Patroni cluster on loopback (the tests' script). The run's
// first table deletes slowly on the old primary only, so that the crash
// finds the run in the middle and the retry on the new primary is quick.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

struct Patroni : BenchServer {
    Patroni() : BenchServer(CLEARHOLD_PATRONICLUSTER_SCRIPT, "patronibench-cluster")
    {
        Folder = QDir(QCoreApplication::applicationDirPath()).filePath("patronibench-cluster");
        QFile File(Folder + "/ports");
        QFile Root(Folder + "/nodesdir");
        if (!File.open(QIODevice::ReadOnly) || !Root.open(QIODevice::ReadOnly))
            Die("the Patroni cluster did not start: see " + Folder);
        Ports = QString::fromUtf8(File.readAll()).trimmed().split(' ');
        Nodes = QString::fromUtf8(Root.readAll()).trimmed();
    }
    QString Folder, Nodes;
    QStringList Ports;
    QString Primary() const { return Run("bash", {CLEARHOLD_PATRONICLUSTER_SCRIPT, "primary", Folder}).trimmed(); }
    // Whether the node takes writes now.
    static bool Writable(const QString& Port)
    {
        QProcess Psql;
        Psql.start("psql", TestServers::PsqlArguments(Port, "postgres")
                               << "-tA" << "-c" << "select not pg_is_in_recovery() and not pg_catalog.current_setting('transaction_read_only')::bool");
        return Psql.waitForFinished(2000) && Psql.exitCode() == 0 && Psql.readAllStandardOutput().trimmed() == "t";
    }
    // Every process of the node at once, its backends included.
    void Crash(int Node) const
    {
        QList<pid_t> Pids;
        for (const char* Name : {"patroni.pid", "data/postmaster.pid"}) {
            QFile Pid(QString("%1/node%2/%3").arg(Nodes).arg(Node).arg(Name));
            if (Pid.open(QIODevice::ReadOnly))
                Pids << pid_t(QString::fromUtf8(Pid.readLine()).trimmed().toInt());
        }
        if (Pids.size() == 2) {
            QProcess Children;
            Children.start("pgrep", {"-P", QString::number(Pids[1])});
            Children.waitForFinished(5000);
            for (const QByteArray& Child : Children.readAllStandardOutput().split('\n'))
                if (!Child.trimmed().isEmpty())
                    Pids << pid_t(Child.trimmed().toInt());
        }
        for (const pid_t Pid : Pids)
            ::kill(Pid, SIGSTOP);
        for (const pid_t Pid : Pids)
            ::kill(Pid, SIGKILL);
    }
};

} // namespace

int main(int argc, char** argv)
{
    PrepareEnvironment();
    QCoreApplication App(argc, argv);
    const int Runs = ::Runs(argc, argv, 3);
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        qunsetenv(Name);
    Patroni Cluster;
    QStringList Hosts;
    for (const QString& Port : Cluster.Ports)
        Hosts << "127.0.0.1:" + Port;
    const QString Url = QString("postgres://postgres@%1/failover?target_session_attrs=read-write").arg(Hosts.join(','));
    Run("psql", TestServers::PsqlArguments(Cluster.Primary(), "postgres"),
        "DROP DATABASE IF EXISTS failover;\nCREATE DATABASE failover;\n");
    const QString Program = QStringLiteral(CLEARHOLD_BINARY);
    std::vector<double> Mine, Peer;
    for (int r = 0; r < Runs; ++r) {
        const QString Primary = Cluster.Primary();
        Run("psql", TestServers::PsqlArguments(Primary, "failover"),
            QString("DROP TABLE IF EXISTS slow, t;\nCREATE TABLE slow (id int PRIMARY KEY);\n"
                    "CREATE TABLE t (id int PRIMARY KEY);\n"
                    "CREATE OR REPLACE FUNCTION slow_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "IF inet_server_port() = %1 THEN PERFORM pg_sleep(30); END IF; RETURN old; END $$;\n"
                    "CREATE TRIGGER slow_delete BEFORE DELETE ON slow FOR EACH ROW EXECUTE FUNCTION slow_delete();\n"
                    "INSERT INTO slow VALUES (1);\nINSERT INTO t SELECT generate_series(1, 1000);\n")
                .arg(Primary));
        QProcess Process;
        Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Process.setStandardOutputFile(QProcess::nullDevice());
        Process.start(Program, {"--run", "--quiet", "--connection", Url, "--table", "slow", "--table", "t",
                                "--retry-for", "60s"});
        if (!Process.waitForStarted())
            Die("clearhold did not start");
        QThread::msleep(1000);
        QElapsedTimer Clock;
        Clock.start();
        Cluster.Crash(int(Cluster.Ports.indexOf(Primary)) + 1);
        double Promoted = -1;
        while (Promoted < 0 && Clock.elapsed() < 90000) {
            for (const QString& Port : Cluster.Ports)
                if (Port != Primary && Patroni::Writable(Port)) {
                    Promoted = Clock.nsecsElapsed() / 1e9;
                    break;
                }
            QThread::msleep(20);
        }
        if (Promoted < 0)
            Die("no standby was promoted");
        if (!Process.waitForFinished(90000) || Process.exitCode() != 0)
            Die("the run did not end on the new primary");
        Mine.push_back(Clock.nsecsElapsed() / 1e9);
        Peer.push_back(Promoted);
        Run("bash", {CLEARHOLD_PATRONICLUSTER_SCRIPT, "restart", Cluster.Folder,
                     QString::number(Cluster.Ports.indexOf(Primary) + 1)});
    }
    Report("failover: crash to the run's end", Median(Mine), "promotion", Median(Peer), 1.2);
    return 0;
}
