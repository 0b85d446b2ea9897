// Times Add Tables on a PostgreSQL catalogue of 20,000 tables, from the click
// until the dialog is up and filled, against the bare catalogue query: the
// driver's SQLTables alone, and psql listing the same tables. Then the
// dialog's filter: each character typed into it and taken back, until the
// list is drawn again; the longest one counts. Last, clearhold --dry-run
// --all-tables as a process, from its start until every statement is
// printed (the catalogue read and sorted by the foreign keys), against psql
// listing the tables.
//
//   bench_catalogue [runs]

#include "ADODB.h"
#include "BenchSupport.h"
#include "BoxAnswerer.h"
#include "Main.h"
#include "Project.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QProcess>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeView>

#include <cstdio>

int main(int argc, char* argv[])
{
    PrepareEnvironment();
    QApplication App(argc, argv);
    ConfigureApplication();
    const int Runs = ::Runs(argc, argv, 5);
    const int TableCount = Sized(20000, 2000);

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

    std::vector<double> Program, Bare, Psql, Keystroke;
    for (int r = 0; r < Runs; ++r) {
        TfrmMain W;
        W.show();
        W.findChild<QLineEdit*>("edtCS")->setText(Cs);
        QApplication::processEvents();
        QElapsedTimer Clock;
        double Shown = 0;
        int Rows = 0;
        BoxAnswerer Dialogs(1);
        Dialogs.OnDialog = [&](QDialog* Dialog) {
            Shown = Clock.nsecsElapsed() / 1e9;
            auto* View = Dialog->findChild<QTreeView*>("ListView1");
            Rows = View->model()->rowCount();
            auto* Filter = Dialog->findChild<QLineEdit*>("edtFilter");
            QApplication::processEvents();
            double Longest = 0;
            auto Type = [&](Qt::Key Key, const QString& Text) {
                Longest = std::max(Longest, Seconds([&] {
                    QKeyEvent Press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
                    QApplication::sendEvent(Filter, &Press);
                    QKeyEvent Release(QEvent::KeyRelease, Key, Qt::NoModifier, Text);
                    QApplication::sendEvent(Filter, &Release);
                    QApplication::processEvents();
                    View->viewport()->repaint();
                }));
            };
            for (const char* Digit : {"9", "9", "9"})
                Type(Qt::Key_9, Digit);
            int Matching = 0; // t999, t1999, ..., t9990 ... t9998, ...
            for (int i = 0; i < TableCount; ++i)
                Matching += QString::number(i).contains(QLatin1String("999"));
            const int Shown = View->model()->rowCount();
            if (Shown != Matching)
                Die(QString("the filter showed %1 rows of %2").arg(Shown).arg(Matching));
            for (int i = 0; i < 3; ++i)
                Type(Qt::Key_Backspace, QString());
            Keystroke.push_back(Longest);
            Dialog->reject();
        };
        Clock.start();
        W.findChild<QToolButton*>("btnSelectTables")->click();
        WaitIdle(W);
        if (Rows != TableCount)
            Die(QString("the dialog showed %1 rows").arg(Rows));
        Program.push_back(Shown);

        Bare.push_back(Seconds([&] {
            TADOConnection Connection;
            Connect(Connection, Cs);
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
    QTemporaryDir Dir;
    const QString Project = Dir.filePath("all.clh");
    {
        TProject P;
        P.SetConnectionString(Cs);
        P.SaveToFile(Project);
    }
    // From the start of the process to its first statement on standard
    // output; then the whole output is checked.
    std::vector<double> AllTables;
    for (int r = 0; r < Runs; ++r) {
        QProcess Process;
        QElapsedTimer Clock;
        Clock.start();
        Process.start(QStringLiteral(CLEARHOLD_BINARY), {"--dry-run", Project, "--all-tables"});
        QByteArray Out;
        while (Out.isEmpty() && Process.waitForReadyRead(30000))
            Out += Process.readAllStandardOutput();
        AllTables.push_back(Clock.nsecsElapsed() / 1e9);
        Process.waitForFinished(30000);
        Out += Process.readAllStandardOutput();
        if (Process.exitCode() != 0 || Out.count("\ndelete from ") != TableCount)
            Die(QString("the dry run did not print every table: %1 of %2")
                    .arg(Out.count("\ndelete from "))
                    .arg(TableCount));
    }

    const QByteArray Case = QString("Add Tables, %1 PostgreSQL tables").arg(TableCount).toUtf8();
    Report(Case.constData(), Median(Program), "SQLTables", Median(Bare), 1.5);
    Report("", Median(Program), "psql", Median(Psql), 1.5);
    std::printf("Add Tables filter, %d tables, longest keystroke %.0f ms  (goal <= 50)\n", TableCount,
                Median(Keystroke) * 1000);
    Report("--all-tables, start to 1st statement", Median(AllTables), "psql", Median(Psql), 1.3);
    return 0;
}
