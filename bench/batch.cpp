// Times the real main window's batch run against the databases' own clients
// running the same statements in one transaction, and prints program/peer.
//
//   bench_batch [runs [sqlite|postgres]]
//
// SQLite: 2000 empty tables, peer `sqlite3` with BEGIN/COMMIT.
// PostgreSQL: 200 tables of 1000 rows, peer `psql -1 -f`; the server is the
// tests' own, started in the build tree.

#include "BenchSupport.h"
#include "Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>

namespace {

double RunWindow(const QString& ConnectionString, const QStringList& Tables)
{
    TfrmMain W;
    W.findChild<QCheckBox*>("cbTransaction")->setChecked(true);
    FillWindow(W, ConnectionString, Tables);
    const double Time = ClickConfirmed(W, "btnRun");
    const QString Log = W.findChild<QPlainTextEdit*>("EventLog")->toPlainText();
    if (!Log.endsWith("*** Transaction commit") || Log.contains("*** Batch completed with errors"))
        Die("the run did not succeed:\n" + Log.right(500));
    return Time;
}

} // namespace

int main(int argc, char* argv[])
{
    PrepareEnvironment();
    QApplication App(argc, argv);
    ConfigureApplication();
    const int Runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString Only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QTemporaryDir Dir;

    // SQLite: 2000 empty tables.
    if (Only.isEmpty() || Only == "sqlite") {
        const QString Db = Dir.filePath("bench.db");
        QStringList Tables;
        QString Create = "BEGIN;\n", Script = "BEGIN;\n";
        for (int i = 0; i < 2000; ++i) {
            Tables << QString("t%1").arg(i);
            Create += QString("CREATE TABLE t%1 (id INTEGER PRIMARY KEY, v TEXT);\n").arg(i);
            Script += QString("delete from t%1\r\n;\n").arg(i);
        }
        Create += "COMMIT;\n";
        Script += "COMMIT;\n";
        Run("sqlite3", {Db}, Create);
        std::vector<double> Program, Peer;
        for (int r = 0; r < Runs; ++r) {
            Program.push_back(RunWindow("Driver=SQLite3;Database=" + Db, Tables));
            Peer.push_back(Seconds([&] { Run("sqlite3", {"-bail", Db}, Script); }));
        }
        Report("SQLite, 2000 empty tables", Median(Program), "sqlite3", Median(Peer), 2.0);
    }

    // PostgreSQL: 200 tables of 1000 rows.
    if (Only.isEmpty() || Only == "postgres") {
        BenchPostgres Server;
        Server.Recreate("bench");
        QStringList Tables;
        QString Create, Fill, Statements;
        for (int i = 0; i < 200; ++i) {
            Tables << QString("public.t%1").arg(i);
            Create += QString("CREATE TABLE t%1 (id integer PRIMARY KEY, v text);\n").arg(i);
            Fill += QString("INSERT INTO t%1 SELECT g, 'row ' || g FROM generate_series(1, 1000) g;\n").arg(i);
            Statements += QString("delete from public.t%1\r\n;\n").arg(i);
        }
        const QStringList Bench = Server.Psql("bench");
        Run("psql", Bench, Create);
        const QString ScriptFile = Dir.filePath("batch.sql");
        QFile F(ScriptFile);
        F.open(QIODevice::WriteOnly);
        F.write(Statements.toUtf8());
        F.close();
        const QString Cs = Server.ConnectionString("bench");
        std::vector<double> Program, Peer;
        for (int r = 0; r < Runs; ++r) {
            Run("psql", Bench, Fill + "VACUUM ANALYZE;");
            Program.push_back(RunWindow(Cs, Tables));
            Run("psql", Bench, Fill + "VACUUM ANALYZE;");
            Peer.push_back(Seconds([&] { Run("psql", Bench + QStringList{"-1", "-f", ScriptFile}); }));
        }
        Report("PostgreSQL, 200 tables x 1000 rows", Median(Program), "psql -1", Median(Peer), 1.2);
    }
    return 0;
}
