// Times Add Tables on a PostgreSQL catalogue of 20,000 tables, from the click
// until the dialog is up and filled, against the bare catalogue query: the
// driver's SQLTables alone, and psql listing the same tables.
//
//   bench_catalogue [runs]

#include "ADODB.h"
#include "BenchSupport.h"
#include "Main.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    PrepareEnvironment();
    QApplication App(argc, argv);
    ConfigureApplication();
    const int Runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    constexpr int TableCount = 20000;

    BenchPostgres Server;
    Server.Recreate("catalogue");
    // In transactions of 1000: one for all would outgrow the lock table.
    QString Create;
    for (int i = 0; i < TableCount; ++i) {
        if (i % 1000 == 0)
            Create += "BEGIN;\n";
        Create += QString("CREATE TABLE t%1 (id integer);\n").arg(i);
        if (i % 1000 == 999 || i == TableCount - 1)
            Create += "COMMIT;\n";
    }
    Create += "VACUUM ANALYZE;\n";
    Run("psql", Server.Psql("catalogue"), Create);
    const QString Cs = Server.ConnectionString("catalogue");

    std::vector<double> Program, Bare, Psql;
    for (int r = 0; r < Runs; ++r) {
        TfrmMain W;
        W.show();
        W.findChild<QLineEdit*>("edtCS")->setText(Cs);
        QApplication::processEvents();
        QElapsedTimer Clock;
        double Shown = 0;
        int Rows = 0;
        OnNextDialog([&](QDialog* Dialog) {
            Shown = Clock.nsecsElapsed() / 1e9;
            Rows = Dialog->findChild<QTreeWidget*>("ListView1")->topLevelItemCount();
            Dialog->reject();
        });
        Clock.start();
        W.findChild<QToolButton*>("btnSelectTables")->click();
        if (Rows != TableCount)
            Die(QString("the dialog showed %1 rows").arg(Rows));
        Program.push_back(Shown);

        Bare.push_back(Seconds([&] {
            TADOConnection Connection;
            Connection.SetConnectionString(Cs);
            Connection.Open();
            TADODataSet DataSet;
            Connection.OpenSchema(siTables, DataSet);
        }));
        Psql.push_back(Seconds([&] {
            Run("psql", Server.Psql("catalogue") + QStringList{"-A", "-t", "-c",
                "select n.nspname, c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace "
                "where c.relkind = 'r' and n.nspname not in ('pg_catalog', 'information_schema') "
                "order by 1, 2"});
        }));
    }
    Report("Add Tables, 20000 PostgreSQL tables", Median(Program), "SQLTables", Median(Bare), 1.5);
    Report("", Median(Program), "psql", Median(Psql), 1.5);
    return 0;
}
