// Times a run that checks the foreign keys at its end against the same run
// checking them at each statement, on 200 tables of 1,000 rows linked in a
// chain (each table's rows reference the one before), children first so
// that both runs succeed. The check at the end includes reading the keys
// and counting orphaned rows before the commit.
//
//   bench_deferkeys [runs [postgres|mariadb]]

#include "ADODB.h"
#include "BatchRun.h"
#include "BenchSupport.h"
#include "PreparedRun.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int TableCount = 200;
constexpr int RowCount = 1000;

QString CreateChain()
{
    QString Sql;
    for (int i = 0; i < TableCount; ++i) {
        Sql += QString("create table t%1 (id int primary key, ref int").arg(i);
        if (i > 0)
            Sql += QString(", constraint fk_t%1 foreign key (ref) references t%2 (id)").arg(i).arg(i - 1);
        Sql += ");\n";
    }
    return Sql;
}

// Parents first; Series names the rows 1 .. RowCount in the database's terms.
QString Fill(const QString& Series)
{
    QString Sql;
    for (int i = 0; i < TableCount; ++i)
        Sql += QString("insert into t%1 select %2, %3 from %4;\n")
                   .arg(i)
                   .arg(Series.section('|', 1, 1), i > 0 ? Series.section('|', 1, 1) : QStringLiteral("null"),
                        Series.section('|', 0, 0));
    return Sql;
}

double RunOnce(const QString& ConnectionString, bool DeferKeys)
{
    QStringList Tables;
    for (int i = TableCount - 1; i >= 0; --i)
        Tables << QString("t%1").arg(i);
    TADOConnection Connection;
    TADOCommand Command;
    Connection.SetConnectionString(ConnectionString);
    Connection.Open();
    Command.SetConnection(&Connection);
    TBatchRun Run(Connection, Command);
    QString Failure;
    Run.OnLog = [&Failure](const QString& Text, TLogKind Kind) {
        if (Kind == TLogKind::lkFailure)
            Failure += Text + '\n';
    };
    TRunOptions Options;
    Options.Tables = TableNames(Tables);
    Options.Template = QStringLiteral("delete from %TABLE%\r\n");
    Options.DeferKeys = DeferKeys;
    return Seconds([&] {
        if (Run.Run(PrepareRun(Connection, Options, false)).Outcome != TBatchOutcome::boSucceeded)
            Die("the run failed: " + Failure);
    });
}

void Measure(const char* Case, int Runs, const QString& ConnectionString, const std::function<void()>& Refill)
{
    std::vector<double> With, Without;
    for (int r = 0; r < Runs; ++r) {
        Refill();
        Without.push_back(RunOnce(ConnectionString, false));
        Refill();
        With.push_back(RunOnce(ConnectionString, true));
    }
    Report(Case, Median(With), "checked at each", Median(Without), 1.3);
}

} // namespace

int main(int argc, char** argv)
{
    PrepareEnvironment();
    QCoreApplication App(argc, argv);
    const int Runs = ::Runs(argc, argv, 3);
    const QString Only = argc > 2 ? QString(argv[2]) : QString();

    if (Only.isEmpty() || Only == "postgres") {
        BenchPostgres Server;
        Server.Recreate("deferkeys");
        Run("psql", Server.Psql("deferkeys"), CreateChain());
        const QString Fills = Fill("generate_series(1, 1000) g|g");
        Measure("Keys checked at the end, PostgreSQL", Runs, Server.ConnectionString("deferkeys"), [&] {
            Run("psql", Server.Psql("deferkeys"), Fills + "VACUUM ANALYZE;\n");
        });
    }
    if (Only.isEmpty() || Only == "mariadb") {
        BenchMariaDb Server;
        Server.Recreate("deferkeys");
        RunMariaDb(Server.Client("deferkeys"), CreateChain());
        const QString Fills = Fill("seq_1_to_1000|seq");
        Measure("Keys checked at the end, MariaDB", Runs, Server.ConnectionString("deferkeys"),
                [&] { RunMariaDb(Server.Client("deferkeys"), Fills); });
    }
    return 0;
}
