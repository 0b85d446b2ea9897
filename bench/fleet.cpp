// Times one `clearhold --run --targets FILE --jobs 8` over a fleet of
// PostgreSQL databases against `xargs -P 8` starting one `clearhold --run`
// per database, as a CI job that resets its shards would: both whole
// processes, no display, the same project's tables and template.
//
//   bench_fleet [runs]
//
// 20 databases of 50 tables, 1,000 rows each, on one server.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

QString Fill(int Tables, int Rows)
{
    QString Sql = "BEGIN;\n";
    for (int i = 0; i < Tables; ++i)
        Sql += QString("INSERT INTO t%1 SELECT generate_series(1, %2);\n").arg(i).arg(Rows);
    return Sql + "COMMIT;\n";
}

} // namespace

int main(int argc, char** argv)
{
    PrepareEnvironment();
    QCoreApplication App(argc, argv);
    const int Runs = ::Runs(argc, argv, 5);
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        qunsetenv(Name);
    const int Databases = Sized(20, 3);
    const int Tables = Sized(50, 5);
    const int Rows = Sized(1000, 10);
    BenchPostgres Server;
    QTemporaryDir Dir;
    QString Create;
    QStringList Names;
    for (int i = 0; i < Tables; ++i) {
        Create += QString("CREATE TABLE t%1 (id integer PRIMARY KEY);\n").arg(i);
        Names << QString("t%1").arg(i);
    }
    QString Targets, Projects;
    for (int d = 0; d < Databases; ++d) {
        const QString Database = QString("fleet%1").arg(d);
        Server.Recreate(Database);
        Run("psql", Server.Psql(Database), Create);
        Targets += QString("shard-%1\t%2\n").arg(d).arg(Server.ConnectionString(Database));
        Projects += WriteProject(Dir.filePath(Database + ".clh"), Server.ConnectionString(Database), Names) + "\n";
    }
    const QString TargetsFile = Dir.filePath("fleet.targets");
    const QString ProjectsFile = Dir.filePath("projects.txt");
    WriteFile(TargetsFile, Targets);
    WriteFile(ProjectsFile, Projects);
    // The targets' connections replace the project's.
    const QString Project = WriteProject(Dir.filePath("fleet.clh"), Server.ConnectionString("fleet0"), Names);
    const QString Program = QStringLiteral(CLEARHOLD_BINARY);
    const QString Fills = Fill(Tables, Rows);
    const auto FillAll = [&] {
        for (int d = 0; d < Databases; ++d)
            Run("psql", Server.Psql(QString("fleet%1").arg(d)), Fills);
    };
    // The server's own share: psql sending the same statements per
    // database, eight at once. No program that sends them can go below it.
    QString Deletes = "BEGIN;\n";
    for (const QString& Name : Names)
        Deletes += QString("DELETE FROM %1;\n").arg(Name);
    Deletes += "COMMIT;\n";
    const QString DeletesFile = Dir.filePath("deletes.sql");
    WriteFile(DeletesFile, Deletes);
    QString DatabaseNames;
    for (int d = 0; d < Databases; ++d)
        DatabaseNames += QString("fleet%1\n").arg(d);
    const QString NamesFile = Dir.filePath("databases.txt");
    WriteFile(NamesFile, DatabaseNames);
    QStringList PsqlEach = {"-P", "8", "-I", "{}", "psql"};
    PsqlEach += Server.Psql("{}");
    PsqlEach << "-f" << DeletesFile;
    std::vector<double> Mine, Peer, Floor;
    for (int r = 0; r < Runs; ++r) {
        FillAll();
        Floor.push_back(RunProcess("xargs", PsqlEach, NamesFile).Seconds);
        FillAll();
        Mine.push_back(RunProcess(Program, {"--run", "--quiet", Project, "--targets", TargetsFile, "--jobs", "8"}).Seconds);
        FillAll();
        Peer.push_back(RunProcess("xargs", {"-P", "8", "-n", "1", Program, "--run", "--quiet"}, ProjectsFile).Seconds);
    }
    if (Run("psql", Server.Psql("fleet0") << "-tA", "SELECT COUNT(*) FROM t0;").trimmed() != "0")
        Die("the last run left rows");
    const QByteArray Case = QString("fleet: %1 databases x %2 tables x %3 rows").arg(Databases).arg(Tables).arg(Rows).toUtf8();
    Report(Case.constData(), Median(Mine), "xargs -P 8", Median(Peer), 0.5);
    Inform("  the server's share: psql, xargs -P 8", Median(Mine), "psql", Median(Floor),
           "what the server takes for the same statements");
    return 0;
}
