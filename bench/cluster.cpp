// Times `clearhold --run --sort` through one node of a three-node Galera
// cluster against the mariadb client running the same statements in one
// transaction through the same node, and the same pair against a single
// MariaDB server, so that the cost of replication shows beside the program's.
//
//   bench_cluster [runs]
//
// 55 tables in a tree of foreign keys (each table's rows reference its
// parent's), listed parents first so that --sort has to turn the order
// round; 100 rows a table. Whole processes, start to exit, no display.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

constexpr int TableCount = 55;
constexpr int RowsPerTable = 100;

QString Create()
{
    QString Sql = "CREATE TABLE t0 (id integer PRIMARY KEY);\n";
    for (int i = 1; i < TableCount; ++i)
        Sql += QString("CREATE TABLE t%1 (id integer PRIMARY KEY, parent integer NOT NULL, "
                       "FOREIGN KEY (parent) REFERENCES t%2 (id));\n")
                   .arg(i)
                   .arg((i - 1) / 2);
    return Sql;
}

QString Fill()
{
    QString Sql = "BEGIN;\n";
    Sql += QString("INSERT INTO t0 SELECT seq FROM seq_1_to_%1;\n").arg(RowsPerTable);
    for (int i = 1; i < TableCount; ++i)
        Sql += QString("INSERT INTO t%1 SELECT seq, seq FROM seq_1_to_%2;\n").arg(i).arg(RowsPerTable);
    return Sql + "COMMIT;\n";
}

void Measure(const char* Case, int Runs, BenchMariaDb& Server, const QTemporaryDir& Dir)
{
    Server.Recreate("cluster");
    RunMariaDb(Server.Client("cluster"), Create());
    QStringList Tables;
    QString Script = "BEGIN;\n";
    for (int i = 0; i < TableCount; ++i)
        Tables << QString("t%1").arg(i);
    for (int i = TableCount - 1; i >= 0; --i)
        Script += QString("delete from t%1;\n").arg(i);
    Script += "COMMIT;\n";
    const QString ScriptFile = Dir.filePath("cluster.sql");
    WriteFile(ScriptFile, Script);
    const QString ProjectFile = WriteProject(Dir.filePath("cluster.clh"), Server.ConnectionString("cluster"), Tables);

    const QString Program = QStringLiteral(CLEARHOLD_BINARY);
    const QString Fills = Fill();
    std::vector<double> Mine, Peer;
    for (int r = 0; r < Runs; ++r) {
        RunMariaDb(Server.Client("cluster"), Fills);
        Mine.push_back(RunProcess(Program, {"--run", ProjectFile, "--sort"}).Seconds);
        RunMariaDb(Server.Client("cluster"), Fills);
        Peer.push_back(RunProcess("mariadb", Server.Client("cluster"), ScriptFile).Seconds);
    }
    if (RunMariaDb(Server.Client("cluster"), "SELECT COUNT(*) FROM t0;").trimmed() != "0")
        Die("the last run left rows");
    Report(Case, Median(Mine), "mariadb <", Median(Peer), 1.3);
}

} // namespace

int main(int argc, char** argv)
{
    PrepareEnvironment();
    QCoreApplication App(argc, argv);
    const int Runs = ::Runs(argc, argv, 5);
    // As a script or CI job runs it: no display at all.
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        qunsetenv(Name);
    // The client reads its password from the environment, as the tests do.
    qputenv("MYSQL_PWD", "clearhold");
    QTemporaryDir Dir;
    {
        BenchMariaDb Cluster(CLEARHOLD_GALERACLUSTER_SCRIPT, "galerabench-cluster");
        Measure("--run --sort, 55 tables, one cluster node", Runs, Cluster, Dir);
    }
    {
        BenchMariaDb Single;
        Measure("--run --sort, 55 tables, single server", Runs, Single, Dir);
    }
    return 0;
}
