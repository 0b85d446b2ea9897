// Times Auto Arrange on a PostgreSQL database of 2,000 tables with about
// 2,400 foreign-key column pairs, all listed in reverse order, against psql
// running the one catalogue query alone; also times the per-table path.
//
//   bench_arrange [runs]

#include "ADODB.h"
#include "BenchSupport.h"
#include "Main.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>

#include <cstdio>

int main(int argc, char* argv[])
{
    PrepareEnvironment();
    QApplication App(argc, argv);
    ConfigureApplication();
    const int Runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    constexpr int TableCount = 2000;

    BenchPostgres Server;
    Server.Recreate("arrange");
    // Each table references the one after it; every tenth one also a table
    // further on, through a two-column key on a unique constraint. Listed in
    // reverse, every referenced table stands above its referencing ones.
    QString Create;
    int Pairs = 0;
    for (int i = TableCount - 1; i >= 0; --i) {
        if ((TableCount - 1 - i) % 500 == 0)
            Create += "BEGIN;\n";
        QString Columns = "id integer PRIMARY KEY, k integer, UNIQUE (id, k)";
        if (i < TableCount - 1) {
            Columns += QString(", p integer REFERENCES t%1 (id)").arg(i + 1);
            ++Pairs;
        }
        if (i % 10 == 0 && i < TableCount - 10) {
            Columns += QString(", q1 integer, q2 integer, FOREIGN KEY (q1, q2) REFERENCES t%1 (id, k)")
                           .arg((i + TableCount) / 2);
            Pairs += 2;
        }
        Create += QString("CREATE TABLE t%1 (%2);\n").arg(i).arg(Columns);
        if ((TableCount - 1 - i) % 500 == 499 || i == 0)
            Create += "COMMIT;\n";
    }
    Create += "VACUUM ANALYZE;\n";
    Run("psql", Server.Psql("arrange"), Create);
    const QString Cs = Server.ConnectionString("arrange");
    QStringList Reverse;
    for (int i = TableCount - 1; i >= 0; --i)
        Reverse << QString("public.t%1").arg(i);

    std::vector<double> Program, Query, PerTable;
    for (int r = 0; r < Runs; ++r) {
        TfrmMain W;
        W.show();
        W.findChild<QLineEdit*>("edtCS")->setText(Cs);
        auto* List = W.findChild<QListWidget*>("TableList");
        List->addItems(Reverse);
        QApplication::processEvents();
        AnswerNextConfirmation();
        Program.push_back(Seconds([&] { W.findChild<QToolButton*>("btnReOrder")->click(); }));
        if (List->item(0)->text() == Reverse.first())
            Die("the list did not change");

        Query.push_back(Seconds([&] {
            Run("psql", Server.Psql("arrange") + QStringList{"-A", "-t", "-o", "/dev/null", "-c",
                                                           ForeignKeyCatalogueQuery("PostgreSQL")});
        }));
        if (r == 0) {
            PerTable.push_back(Seconds([&] {
                TADOConnection Connection;
                Connection.SetConnectionString(Cs);
                Connection.Open();
                TADODataSet DataSet;
                Connection.OpenForeignKeys(DataSet, TForeignKeySource::PerTable);
                if (DataSet.RecordCount() != Pairs)
                    Die(QString("the per-table path read %1 rows of %2").arg(DataSet.RecordCount()).arg(Pairs));
            }));
        }
    }
    std::printf("%d tables, %d foreign-key column pairs\n", TableCount, Pairs);
    Report("Auto Arrange, PostgreSQL", Median(Program), "psql query", Median(Query), 1.5);
    std::printf("%-40s %.3f s (one run)\n", "per-table foreign keys (SQLForeignKeys)", Median(PerTable));
    return 0;
}
