// Times Auto Arrange on a database of 2,000 tables with about 2,400
// foreign-key column pairs, all listed in reverse order, against the
// database's own client running the one catalogue query alone; on PostgreSQL
// also times the per-table path, and Sort by Dependencies on that schema and
// on one of 20,000 tables with about 24,000 pairs.
//
//   bench_arrange [runs [postgres|mariadb|sort]]

#include "ADODB.h"
#include "BenchSupport.h"
#include "Catalogue.h"
#include "Main.h"
#include "TableListBox.h"
#include "TableListModel.h"

#include <QApplication>

#include <cstdio>

namespace {

// Each table references the one after it; every tenth one also a table
// further on, through a two-column key on a unique constraint. Listed in
// reverse, every referenced table stands above its referencing ones.
QString Schema(int TableCount, int& Pairs)
{
    QString Create;
    Pairs = 0;
    // Counts down so that the tables a new one refers to, all with higher numbers, exist already.
    // The last table, created first, refers to none.
    for (int i = TableCount - 1; i >= 0; --i) {
        // TableCount - 1 - i is the number of tables created so far. With 2000 tables a
        // transaction opens at t1999, t1499, t999 and t499, which spares a commit for each table;
        // the test for i == 0 below closes a last batch of fewer than 500.
        if ((TableCount - 1 - i) % 500 == 0)
            Create += "BEGIN;\n";
        // A foreign key needs a unique target, so the two-column keys below could not refer to
        // (id, k) without this constraint.
        QString Columns = "id integer PRIMARY KEY, k integer, UNIQUE (id, k)";
        if (i < TableCount - 1) {
            Columns += QString(", p integer REFERENCES t%1 (id)").arg(i + 1);
            ++Pairs;
        }
        // For 2000 tables this takes t0, t10 and so on to t1980: 199 tables with two pairs each.
        // With the 1999 single-column keys that makes 1999 + 398 = 2397 pairs.
        if (i % 10 == 0 && i < TableCount - 10) {
            // Halfway between this table and the end, so higher than i and below TableCount: t0
            // refers to t1000, t1980 to t1990.
            Columns += QString(", q1 integer, q2 integer, FOREIGN KEY (q1, q2) REFERENCES t%1 (id, k)")
                           .arg((i + TableCount) / 2);
            Pairs += 2;
        }
        Create += QString("CREATE TABLE t%1 (%2);\n").arg(i).arg(Columns);
        if ((TableCount - 1 - i) % 500 == 499 || i == 0)
            Create += "COMMIT;\n";
    }
    return Create;
}

double ArrangeOnce(const QString& ConnectionString, const QStringList& Tables, const char* Command = "btnReOrder")
{
    // A new window for each measurement, so that none starts from a list that an earlier one has
    // already arranged.
    TfrmMain W;
    FillWindow(W, ConnectionString, Tables);
    const double Time = ClickConfirmed(W, Command);
    // The first table of the reversed list, t1999 of 2000, is referenced by others and has to move
    // down. Finding it still on top means the command did nothing, and its time would be
    // worthless.
    if (W.findChild<TTableListBox*>("TableList")->Tables()->Entries().first() == Tables.first())
        Die("the list did not change");
    return Time;
}

QStringList Reversed(int TableCount, const QString& Prefix)
{
    QStringList Tables;
    for (int i = TableCount - 1; i >= 0; --i)
        Tables << QString("%1t%2").arg(Prefix).arg(i);
    return Tables;
}

} // namespace

int main(int argc, char* argv[])
{
    PrepareEnvironment();
    QApplication App(argc, argv);
    ConfigureApplication();
    const int Runs = ::Runs(argc, argv, 5);
    const int Count = Sized(2000, 200);
    const QString Only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    int Pairs = 0;
    const QString Create = Schema(Count, Pairs);
    std::printf("%d tables, %d foreign-key column pairs\n", Count, Pairs);

    if (Only.isEmpty() || Only == "postgres") {
        BenchPostgres Server;
        Server.Recreate("arrange");
        Run("psql", Server.Psql("arrange"), Create + "VACUUM ANALYZE;\n");
        const QString Cs = Server.ConnectionString("arrange");
        const QStringList Tables = Reversed(Count, "public.");
        std::vector<double> Program, Query;
        // The first round warms the server's caches and is not counted.
        for (int r = -1; r < Runs; ++r) {
            Program.push_back(ArrangeOnce(Cs, Tables));
            Query.push_back(Seconds([&] {
                Run("psql", Server.Psql("arrange") + QStringList{"-A", "-t", "-o", "/dev/null", "-c",
                                                               ForeignKeyCatalogueQuery("PostgreSQL")});
            }));
        }
        Program.erase(Program.begin());
        Query.erase(Query.begin());
        Report("Auto Arrange, PostgreSQL", Median(Program), "psql query", Median(Query), 1.5);
        const double PerTable = Seconds([&] {
            TADOConnection Connection;
            Connect(Connection, Cs);
            const std::unique_ptr<TADODataSet> DataSet = GetForeignKeys(Connection, TCatalogueSource::Odbc);
            if (DataSet->RecordCount() != Pairs)
                Die(QString("the per-table path read %1 rows of %2").arg(DataSet->RecordCount()).arg(Pairs));
        });
        std::printf("%-40s %.3f s (one run)\n", "PostgreSQL per table (SQLForeignKeys)", PerTable);
    }

    if (Only.isEmpty() || Only == "mariadb") {
        BenchMariaDb Server;
        Server.Recreate("arrange");
        RunMariaDb(Server.Client("arrange"), Create);
        const QString Cs = Server.ConnectionString("arrange");
        const QStringList Tables = Reversed(Count, QString());
        std::vector<double> Program, Query;
        for (int r = -1; r < Runs; ++r) {
            Program.push_back(ArrangeOnce(Cs, Tables));
            Query.push_back(Seconds([&] {
                // Over this database alone: the program also looks in the
                // others that may hold keys, so the client has the easier job.
                const QString Rows = RunMariaDb(Server.Client("arrange"),
                                                ForeignKeyCatalogueQuery("MariaDB").arg("DATABASE()"));
                if (Rows.count('\n') != Pairs)
                    Die(QString("the query read %1 rows of %2").arg(Rows.count('\n')).arg(Pairs));
            }));
        }
        Program.erase(Program.begin());
        Query.erase(Query.begin());
        Report("Auto Arrange, MariaDB", Median(Program), "mariadb query", Median(Query), 1.5);
    }

    if (Only.isEmpty() || Only == "sort") {
        BenchPostgres Server;
        for (int Tables : {Count, Sized(20000, 2000)}) {
            const QString Database = QString("sort%1").arg(Tables);
            Server.Recreate(Database);
            int SortPairs = 0;
            Run("psql", Server.Psql(Database), Schema(Tables, SortPairs) + "VACUUM ANALYZE;\n");
            const QString Cs = Server.ConnectionString(Database);
            const QStringList Listed = Reversed(Tables, "public.");
            std::vector<double> Program, Query;
            for (int r = -1; r < Runs; ++r) {
                Program.push_back(ArrangeOnce(Cs, Listed, "BatchSortByDependencies"));
                Query.push_back(Seconds([&] {
                    Run("psql", Server.Psql(Database) + QStringList{"-A", "-t", "-o", "/dev/null", "-c",
                                                                    ForeignKeyCatalogueQuery("PostgreSQL")});
                }));
            }
            Program.erase(Program.begin());
            Query.erase(Query.begin());
            const QString Case = QString("Sort by Dependencies, PG %1 t, %2 pairs").arg(Tables).arg(SortPairs);
            Report(qPrintable(Case), Median(Program), "psql query", Median(Query), 1.3);
        }
    }
    return 0;
}
