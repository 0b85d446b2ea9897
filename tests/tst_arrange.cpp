#include "ADODB.h"
#include "ADOUtils.h"
#include "Catalogue.h"
#include "Main.h"
#include "TableOrder.h"
#include "TableListBox.h"
#include "WindowSupport.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QtTest>

namespace {

// Foreign-key rows "child>parent" in the columns the pass reads.
void OpenRows(TADODataSet& DataSet, const QStringList& Keys)
{
    // Keys keep the order given, and repeated ones stay repeated. Both matter: the pass depends on
    // the order of the rows, and a two-column key appears as two equal rows.
    std::vector<QStringList> Rows;
    for (const QString& Key : Keys) {
        QString FkSchema, FkTable, PkSchema, PkTable;
        SplitQualifiedName(Key.section('>', 0, 0), FkSchema, FkTable);
        SplitQualifiedName(Key.section('>', 1), PkSchema, PkTable);
        Rows.push_back({PkSchema, PkTable, FkSchema, FkTable});
    }
    // The cells are matched to these names by position, so a row must list the parent's schema and
    // table before the child's, the reverse of the "child>parent" text.
    DataSet.Open({"PK_TABLE_SCHEMA", "PK_TABLE_NAME", "FK_TABLE_SCHEMA", "FK_TABLE_NAME"}, std::move(Rows));
}

// Runs one pass without a window or a database. Order holds indices into Tables, so the result
// shows the entries as they were listed, with their own spelling and not that of the keys. For P,
// C and the key C>P, the order 1, 0 gives C, P.
QStringList Arranged(const QStringList& Tables, const QStringList& Keys)
{
    TADODataSet DataSet;
    OpenRows(DataSet, Keys);
    std::vector<int> Order;
    ArrangeByForeignKeys(TableNames(Tables), DataSet, Order);
    QStringList Result;
    for (int i : Order)
        Result << Tables[i];
    return Result;
}

// The main window, with Auto Arrange run from it.
struct Window : MainWindowFixture {
    // The connection string and the table list, as the user would type them.
    void Load(const QString& ConnectionString, const QStringList& Tables)
    {
        // The template and the transaction switch keep the values the window starts with, which
        // sortedListRuns relies on for its run and its commit. The tables are appended, so a
        // second call would add to the list.
        edtCS->setText(ConnectionString);
        AddToList(TableList, Tables);
    }
    // Clicks Auto Arrange, or triggers the menu item named, answering its
    // question.
    void Arrange(BoxAnswerer& Boxes, QMessageBox::StandardButton Answer = QMessageBox::Ok,
                 const char* Item = nullptr)
    {
        // Queued before the command starts, so the answer is ready when the question appears.
        Boxes.Queue(Answer);
        if (Item)
            Find<QAction>(&W, Item)->trigger();
        else
            Find<QToolButton>(&W, "btnReOrder")->click();
        // The click or trigger returns before the work is done; without this wait a test would
        // compare the old list.
        WaitUntilIdle(W);
    }
};

} // namespace

class tst_arrange : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ConfigureApplication(); }
    void pass_data();
    void pass();
    void throughTheWindow_data();
    void throughTheWindow();
    void cancelChangesNothing();
    void emptyListStillReconnects();
    void connectionFailure();
    void doesNothingDuringRun();
    void sortThroughTheWindow_data() { AddBackendRows(); }
    void sortThroughTheWindow();
    void sortCancelAndBusy();
    void sortedListRuns_data() { AddBackendRows(); }
    void sortedListRuns();
    void sourcesAgree_data() { AddBackendRows(); }
    void sourcesAgree();
    void encodedDatabaseName();
    void keyToAnotherDatabase();
};

// The rows pin down the move: a child listed below its parent goes to the place just before the
// parent's index, or to the top if the parent is first. A child already above stays where it is.
void tst_arrange::pass_data()
{
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("expected");
    // P is at index 2, so C moves to index 1. B therefore stands between C and P: the child lands
    // above its parent but not next to it.
    QTest::newRow("C to place 1") << QStringList{"A", "B", "P", "X", "C"} << QStringList{"C>P"}
                                  << QStringList{"A", "C", "B", "P", "X"};
    QTest::newRow("C to the top") << QStringList{"P", "C"} << QStringList{"C>P"} << QStringList{"C", "P"};
    QTest::newRow("already above") << QStringList{"C", "P"} << QStringList{"C>P"} << QStringList{"C", "P"};
    QTest::newRow("key to an unlisted table") << QStringList{"P", "C"} << QStringList{"C>Z"}
                                              << QStringList{"P", "C"};
    QTest::newRow("self-reference") << QStringList{"P", "C"} << QStringList{"C>C"} << QStringList{"P", "C"};
    // The first row moves C from index 2 to index 0, since P is at 1. The second finds C above P
    // already, so the repeated key moves nothing more.
    QTest::newRow("two-column key") << QStringList{"A", "P", "C"} << QStringList{"C>P", "C>P"}
                                    << QStringList{"C", "A", "P"};
    // G>C comes first and gives G, P, C. Then C>P, with P now at 1, lifts C to the top and over G,
    // which gives C, G, P. G is again below the table it references, so a second run is needed.
    QTest::newRow("chain, first run") << QStringList{"P", "C", "G"} << QStringList{"G>C", "C>P"}
                                      << QStringList{"C", "G", "P"};
    QTest::newRow("chain, second run") << QStringList{"C", "G", "P"} << QStringList{"G>C", "C>P"}
                                       << QStringList{"G", "C", "P"};
    // The keys spell both names differently from the list, and they still match; the expected
    // entries keep the list's spelling.
    QTest::newRow("names without regard to case") << QStringList{"public.Parent", "PUBLIC.child"}
                                                  << QStringList{"public.CHILD>public.parent"}
                                                  << QStringList{"PUBLIC.child", "public.Parent"};
    // The key is measured against the P at index 0. Against the one at index 2, C would already be
    // above and nothing would move.
    QTest::newRow("first match of a listed twice name") << QStringList{"P", "C", "P"} << QStringList{"C>P"}
                                                        << QStringList{"C", "P", "P"};
    QTest::newRow("empty list") << QStringList() << QStringList{"C>P"} << QStringList();
}

void tst_arrange::pass()
{
    QFETCH(QStringList, tables);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, expected);
    QCOMPARE(Arranged(tables, keys), expected);
}

void tst_arrange::throughTheWindow_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QStringList>("afterFirst");
    QTest::addColumn<QStringList>("afterSecond");
    // Empty where one pass is enough; otherwise it counts the keys whose child is still below its
    // parent.
    QTest::addColumn<QString>("hint"); // the status bar after the first pass
    for (const char* Backend : {"sqlite", "postgres", "mariadb"}) {
        // PostgreSQL entries carry their schema, while those of the other two are bare table
        // names.
        const QString S = QString(Backend) == "postgres" ? "public." : "";
        QTest::addRow("%s, one move", Backend)
            << QString(Backend) << QStringList{S + "a", S + "b", S + "parent", S + "x", S + "zchild"}
            << QStringList{S + "a", S + "zchild", S + "b", S + "parent", S + "x"}
            << QStringList{S + "a", S + "zchild", S + "b", S + "parent", S + "x"} << QString();
        // child_of_z's key sorts before zchild's, so the chain needs two runs.
        QTest::addRow("%s, chain", Backend)
            << QString(Backend) << QStringList{S + "parent", S + "zchild", S + "child_of_z"}
            << QStringList{S + "zchild", S + "child_of_z", S + "parent"}
            << QStringList{S + "child_of_z", S + "zchild", S + "parent"}
            << "1 foreign key still points downwards: Sort by Dependencies orders them all";
    }
}

void tst_arrange::throughTheWindow()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, tables);
    QFETCH(QStringList, afterFirst);
    QFETCH(QStringList, afterSecond);
    QFETCH(QString, hint);
    MAKE_TEST_DATABASE(Db, backend, "tst_arrange_window");
    // The tables cover a single-column key and a two-column key between the same two tables, the
    // second to a unique key, and a table that references itself. The self-reference must not
    // count in the hint: in the chain case just child_of_z, below zchild after the first pass, is
    // reported.
    Db->Query("create table parent (id integer primary key, k1 integer, k2 integer, unique (k1, k2));"
              "create table zchild (id integer primary key, pid integer references parent (id),"
              " k1 integer, k2 integer, foreign key (k1, k2) references parent (k1, k2));"
              "create table child_of_z (id integer primary key, zid integer references zchild (id),"
              " me integer references child_of_z (id));"
              "create table a (id integer); create table b (id integer); create table x (id integer);");
    // Declared after Db and so destroyed before it: the window is gone by the time its database
    // object goes.
    Window Win;
    Win.Load(Db->ConnectionString(), tables);
    BoxAnswerer Boxes;
    Win.Arrange(Boxes);
    QCOMPARE(ListItems(Win.TableList), afterFirst);
    QStatusBar* Status = Find<QStatusBar>(&Win.W, "StatusBar1");
    QCOMPARE(Status->currentMessage(), hint);
    // The second run goes through the menu, so the button and the menu item are both shown to ask
    // the same question and do the same work.
    Win.Arrange(Boxes, QMessageBox::Ok, "BatchAutoArrange");
    QCOMPARE(ListItems(Win.TableList), afterSecond);
    QCOMPARE(Status->currentMessage(), QString()); // the file name: none yet
    // Two runs, two questions and no other box, so neither run reported an error.
    QCOMPARE(Boxes.Texts(), QStringList(2, "Auto arrange table list based on foreign keys?"));
    QVERIFY(Win.Connection->Connected());
    QVERIFY(EditingControlsEnabled(&Win.W));
    QCOMPARE(Win.EventLog->toPlainText(), QString());
}

void tst_arrange::cancelChangesNothing()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Window Win;
    Win.Load(Db->ConnectionString(), QStringList{"P", "C"});
    BoxAnswerer Boxes;
    Win.Arrange(Boxes, QMessageBox::Cancel);
    QCOMPARE(Boxes.Boxes().size(), 1);
    // The question comes before the connection: cancelling leaves the database untouched as well
    // as the list.
    QVERIFY(!Win.Connection->Connected());
    QCOMPARE(ListItems(Win.TableList), (QStringList{"P", "C"}));
}

void tst_arrange::emptyListStillReconnects()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Window Win;
    Find<QLineEdit>(&Win.W, "edtCS")->setText(Db->ConnectionString());
    BoxAnswerer Boxes;
    // No entry could move, yet the command still asks and connects, as the checks below require.
    Win.Arrange(Boxes);
    QVERIFY(Win.Connection->Connected());
    QCOMPARE(Win.TableList->Count(), 0);
    QCOMPARE(Boxes.Boxes().size(), 1);
}

void tst_arrange::connectionFailure()
{
    Window Win;
    Win.Load("Driver=No Such Driver", QStringList{"P", "C"});
    BoxAnswerer Boxes;
    Win.Arrange(Boxes);
    QCOMPARE(Boxes.Boxes().size(), 2);
    QCOMPARE(Boxes.Boxes().last().Icon, QMessageBox::Critical);
    QVERIFY2(Boxes.Texts().last().startsWith("the ODBC driver No Such Driver is not registered"),
             qPrintable(Boxes.Texts().last()));
    QVERIFY(EditingControlsEnabled(&Win.W));
    QCOMPARE(ListItems(Win.TableList), (QStringList{"P", "C"}));
}

void tst_arrange::doesNothingDuringRun()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table p (id integer primary key); create table c (pid integer references p (id));");
    Window Win;
    Win.Load(Db->ConnectionString(), QStringList{"p", "c"});
    BoxAnswerer Boxes;
    // One answer, meant for the run's own question. The two triggers below must open no box at
    // all.
    Boxes.Queue(QMessageBox::Ok);
    AtFirstLogLine During(&Win.W, [&] {
        Find<QAction>(&Win.W, "pmiAutoArrange")->trigger();
        Find<QAction>(&Win.W, "BatchAutoArrange")->trigger();
    });
    Find<QPushButton>(&Win.W, "btnRun")->click();
    Win.WaitIdle();
    // Without this check the test would also pass if no line was logged and the triggers were not
    // tried.
    QVERIFY(During.Fired());
    QCOMPARE(Boxes.Texts(), QStringList{"Run batch?"});
    // The key c>p would have put c first, so the unchanged order shows that neither command
    // arranged anything.
    QCOMPARE(ListItems(Win.TableList), (QStringList{"p", "c"}));
}

void tst_arrange::sourcesAgree()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_arrange_sources");
    const bool Pg = backend == "postgres";
    const QString S2 = Pg ? "s2." : "";
    if (Pg)
        Db->Query("create schema s2;");
    Db->Query("create table parent (id integer primary key, k1 integer, k2 integer, unique (k1, k2));"
              "create table " + S2 + "child (id integer primary key,"
              " pid integer constraint fk_parent references parent (id),"
              " a integer, b integer, selfref integer references " + S2 + "child (id),"
              " constraint fk_pair foreign key (a, b) references parent (k1, k2) on delete cascade);"
              "create table " + S2 + "grandchild (cid integer references " + S2 + "child (id) on update set null,"
              " pid integer references parent (id));"
              "create table lone (id integer);");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    // PK_NAME is left out: one driver names the primary key for every key,
    // also one that references a unique constraint.
    const QStringList Columns = {"PK_TABLE_CATALOG", "PK_TABLE_SCHEMA", "PK_TABLE_NAME", "PK_COLUMN_NAME",
                           "FK_TABLE_CATALOG", "FK_TABLE_SCHEMA", "FK_TABLE_NAME", "FK_COLUMN_NAME", "ORDINAL",
                           "FK_NAME", "DEFERRABILITY", "UPDATE_RULE", "DELETE_RULE"};
    auto Read = [&](TCatalogueSource Source, bool WithRules = true) {
        std::unique_ptr<TADODataSet> DataSet = GetForeignKeys(Connection, Source, WithRules);
        QStringList Rows;
        for (; !DataSet->Eof(); DataSet->Next()) {
            QStringList Row;
            for (const QString& Column : Columns)
                Row << DataSet->FieldByName(Column).AsString();
            Rows << Row.join(' ');
        }
        return Rows;
    };
    const QStringList Fast = Read(TCatalogueSource::Auto);
    const QStringList PerTable = Read(TCatalogueSource::Odbc);
    QCOMPARE(Fast.size(), 6);
    if (backend == "mariadb") {
        // Read for ordering alone, the keys come from InnoDB's dictionary,
        // rules too: the same rows as the key views give. A table whose name
        // the dictionary keeps encoded sends the read back to the views.
        QCOMPARE(Read(TCatalogueSource::Auto, false), Fast);
        Db->Query("create table `odd name` (pid integer, foreign key (pid) references parent (id) on delete set null);");
        const QStringList WithOdd = Read(TCatalogueSource::Auto);
        QCOMPARE(WithOdd.size(), 7);
        QStringList Unruled; // the views' rows, read without their rules
        for (const QString& Row : WithOdd)
            Unruled << Row.section(' ', 0, -3) + "  ";
        QCOMPARE(Read(TCatalogueSource::Auto, false), Unruled);
        Db->Query("drop table `odd name`;");
        // That driver misses every key that references a unique key rather
        // than the primary key; the catalogue query has them.
        QStringList Expected = Fast;
        Expected.removeIf([](const QString& Row) { return Row.contains(" fk_pair "); });
        QCOMPARE(Expected.size(), 4);
        QCOMPARE(PerTable, Expected);
    } else {
        QCOMPARE(Fast, PerTable);
    }
}

// InnoDB's dictionary keeps a database's name as its file name, "$" as
// "@0024": for such a database the keys for ordering come from the key
// views, and none is missed.
void tst_arrange::encodedDatabaseName()
{
    MAKE_TEST_DATABASE(Db, "mariadb", "tst_arrange_d$");
    Db->Query("create table parent (id integer primary key);"
              "create table child (pid integer, foreign key (pid) references parent (id) on delete cascade);");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    QCOMPARE(GetForeignKeys(Connection, TCatalogueSource::Auto, false)->RecordCount(), 1);
    QCOMPARE(GetForeignKeys(Connection, TCatalogueSource::Auto, true)->RecordCount(), 1);
}

namespace {

// Tables with an id and a column for each table they reference, keys made
// the way each database allows (SQLite only inline, the servers by ALTER,
// which also allows cycles). Keys are "child>parent".
void MakeSchema(TestDatabase& Db, const QString& Backend, const QStringList& Tables, const QStringList& Keys)
{
    QString Sql;
    for (const QString& Table : Tables) {
        Sql += QString("create table %1 (id integer primary key").arg(Table);
        for (const QString& Key : Keys)
            if (Key.section('>', 0, 0) == Table) {
                const QString Parent = Key.section('>', 1);
                Sql += QString(", ref_%1 integer").arg(Parent);
                // SQLite accepts a reference to a table that does not exist yet, so cycles can be
                // written inline as well.
                if (Backend == "sqlite")
                    Sql += QString(" references %1 (id)").arg(Parent);
            }
        Sql += ");\n";
    }
    // Added after all the tables exist, because the servers refuse a key to a missing table. In a
    // cycle no order of creation would do.
    if (Backend != "sqlite")
        for (const QString& Key : Keys)
            Sql += QString("alter table %1 add foreign key (ref_%2) references %2 (id);\n")
                       .arg(Key.section('>', 0, 0), Key.section('>', 1));
    Db.Query(Sql);
}

// Names as the table list shows them for that backend, so one set of bare names serves as input
// and as expected result.
QStringList Qualified(const QString& Backend, const QStringList& Names)
{
    QStringList Result;
    for (const QString& Name : Names)
        Result << (Backend == "postgres" ? "public." + Name : Name);
    return Result;
}

} // namespace

// One command sorts chains, diamonds and independent entries, keeps cycles
// together and names them, against each database's real catalogue.
void tst_arrange::sortThroughTheWindow()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_arrange_sort");
    // A chain of five, a diamond, cycles of two and of three tables, a self-reference, and a chain
    // whose middle table will not be listed.
    const QStringList Keys = {"l2>l1", "l3>l2", "l4>l3", "l5>l4", "lft>top", "rgt>top", "bottom>lft", "bottom>rgt",
                              "c1>c2", "c2>c1", "d1>d2", "d2>d3", "d3>d1", "emp>emp", "m2>m1", "m3>m2"};
    MakeSchema(*Db, backend,
               {"l1", "l2", "l3", "l4", "l5", "top", "lft", "rgt", "bottom", "c1", "c2", "d1", "d2", "d3", "emp", "m1",
                "m2", "m3"},
               Keys);
    Window Win;
    Find<QLineEdit>(&Win.W, "edtCS")->setText(Db->ConnectionString());
    // Parents first, m2 (the middle of a chain) not listed.
    AddToList(Win.TableList, Qualified(backend, {"l1", "l2", "l3", "l4", "l5", "top", "lft", "rgt", "bottom", "c1", "c2",
                                           "d1", "d2", "d3", "emp", "m1", "m3"}));
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    Find<QAction>(&Win.W, "BatchSortByDependencies")->trigger();
    Win.WaitIdle();

    // The chain is fully reversed and the diamond runs from bottom to top. The cycle members stay
    // in their listed order, for no order satisfies them. m1 and m3 also stay: they are linked
    // only through m2, which is not in the list.
    QCOMPARE(ListItems(Win.TableList),
             Qualified(backend, {"l5", "l4", "l3", "l2", "l1", "bottom", "lft", "rgt", "top", "c1", "c2", "d1", "d2",
                                 "d3", "emp", "m1", "m3"}));
    QCOMPARE(Boxes.Boxes().size(), 2);
    QCOMPARE(Boxes.Texts().first(), QString("Sort table list so that every table comes before the tables it references?"));
    const BoxAnswerer::Box& Cycles = Boxes.Boxes().last();
    QCOMPARE(Cycles.Icon, QMessageBox::Warning);
    const QStringList C = Qualified(backend, {"c1", "c2", "d1", "d2", "d3"});
    // A cycle is written as a path that ends where it began, for example c1, c2 and c1 again, one
    // cycle to a line and in list order.
    QVERIFY2(Cycles.Text.contains(QString("%1 \u2192 %2 \u2192 %1\n%3 \u2192 %4 \u2192 %5 \u2192 %3")
                                      .arg(C[0], C[1], C[2], C[3], C[4])),
             qPrintable(Cycles.Text));
    QVERIFY(Cycles.Text.contains("\"Check foreign keys at the end of the run\" empties them"));
    // One delete of a table that references itself fails only where each
    // row is checked as it goes.
    QCOMPARE(Cycles.Text.contains("These tables reference themselves, and MariaDB checks each row as it is deleted, "
                                  "so one delete of such a table can fail:\n\nemp"),
             backend == "mariadb");
    QVERIFY(EditingControlsEnabled(&Win.W));
}

void tst_arrange::sortCancelAndBusy()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table p (id integer primary key); create table c (pid integer references p (id));");
    Window Win;
    Win.Load(Db->ConnectionString(), QStringList{"p", "c"});
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Cancel);
    // Uses the other menu action than sortThroughTheWindow, so both are tried.
    Find<QAction>(&Win.W, "pmiSortByDependencies")->trigger();
    Win.WaitIdle();
    QCOMPARE(Boxes.Boxes().size(), 1);
    QVERIFY(!Win.Connection->Connected());
    QCOMPARE(ListItems(Win.TableList), (QStringList{"p", "c"}));

    // During a run, neither route does anything.
    Boxes.Queue(QMessageBox::Ok);
    AtFirstLogLine During(&Win.W, [&] {
        Find<QAction>(&Win.W, "pmiSortByDependencies")->trigger();
        Find<QAction>(&Win.W, "BatchSortByDependencies")->trigger();
    });
    Find<QPushButton>(&Win.W, "btnRun")->click();
    Win.WaitIdle();
    QVERIFY(During.Fired());
    // Box 0 is the cancelled sort question; past it just the run's own question may appear.
    QCOMPARE(Boxes.Texts().mid(1), QStringList{"Run batch?"});
    QCOMPARE(ListItems(Win.TableList), (QStringList{"p", "c"}));
}

// Every table has rows and the keys are enforced: listed parents first the
// run fails; sorted once, it empties every table.
void tst_arrange::sortedListRuns()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_arrange_sorted_run");
    const QStringList Tables = {"l1", "l2", "l3", "l4", "l5", "top", "lft", "rgt", "bottom"};
    MakeSchema(*Db, backend, Tables, {"l2>l1", "l3>l2", "l4>l3", "l5>l4", "lft>top", "rgt>top", "bottom>lft",
                                      "bottom>rgt"});
    // Parents are filled before children so that the keys hold at each insert. The rows all have
    // id 1 and point to id 1, with one further value for each key column.
    Db->Query("insert into l1 values (1); insert into l2 values (1, 1); insert into l3 values (1, 1);"
              "insert into l4 values (1, 1); insert into l5 values (1, 1); insert into top values (1);"
              "insert into lft values (1, 1); insert into rgt values (1, 1); insert into bottom values (1, 1, 1);");
    Window Win;
    // The SQLite driver enforces foreign keys only when asked to.
    Win.Load(Db->ConnectionString() + (backend == "sqlite" ? ";FKSupport=1" : ""), Qualified(backend, Tables));
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    Find<QAction>(&Win.W, "BatchSortByDependencies")->trigger();
    Win.WaitIdle();
    Boxes.Queue(QMessageBox::Ok);
    Find<QPushButton>(&Win.W, "btnRun")->click();
    Win.WaitIdle();
    // The commit must be the last line: the counts below come from a separate client, which sees
    // just what was committed.
    QVERIFY2(Win.EventLog->toPlainText().endsWith("*** Batch completed succesfully\n*** Transaction commit"),
             qPrintable(Win.EventLog->toPlainText()));
    for (const QString& Table : Tables)
        QCOMPARE(Db->Query(QString("select count(*) from %1;").arg(Table)), QString("0"));
}

// The window tests need the application object this creates. Slots run in the order the class
// declares them, so the one defined below runs as well.
QTEST_MAIN(tst_arrange)
// On MariaDB a key to a table of another database is no key to the
// connected database's table of that name: no false cycle, and the sort
// finds the key to the listed database.table.
void tst_arrange::keyToAnotherDatabase()
{
    MAKE_TEST_DATABASE(Db, "mariadb", "tst_arrange_otherdb");
    // The second database has a fixed name, so finding it left from an earlier run must be no
    // error. The connected database's parent references child, while child references the parent
    // elsewhere; taking the two parents for one would make a cycle.
    Db->Query("create database if not exists tst_arrange_elsewhere;"
              "create table if not exists tst_arrange_elsewhere.parent (id int primary key);"
              "create table child (id int primary key, pid int references tst_arrange_elsewhere.parent (id));"
              "create table parent (id int primary key, cid int references child (id));");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    std::unique_ptr<TADODataSet> ForeignKeys = GetForeignKeys(Connection);
    const TIdentifierRules Rules = IdentifierRules(Connection);
    // Copied out of the rowset once, so that both sorts below work from the same keys.
    const QList<TReference> References = ReadReferences(*ForeignKeys, Rules);
    TDependencyOrder Sorted = SortByDependencies(TableNames({"child", "parent"}), References, Rules);
    QVERIFY(Sorted.Cycles.isEmpty());
    // Here just parent>child links the two entries, so parent moves up, by the order 1, 0.
    QCOMPARE(Reordered(QStringList{"child", "parent"}, Sorted.Order), (QStringList{"parent", "child"}));
    // With the other database's table listed instead, child's key to it counts, and child must
    // come first.
    Sorted = SortByDependencies(TableNames({"tst_arrange_elsewhere.parent", "child"}), References, Rules);
    QCOMPARE(Reordered(QStringList{"tst_arrange_elsewhere.parent", "child"}, Sorted.Order),
             (QStringList{"child", "tst_arrange_elsewhere.parent"}));
}

#include "tst_arrange.moc"
