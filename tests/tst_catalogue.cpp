#include "ADODB.h"
#include "ADOUtils.h"
#include "Catalogue.h"
#include "Exceptions.h"
#include "Main.h"
#include "TableSelection.h"
#include "TableListBox.h"
#include "WindowSupport.h"

#include <QAction>
#include <QHeaderView>
#include <QListWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QMenu>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <optional>

namespace {

// The tables each backend's fixture creates, and what the catalogue lists.
const char* SqliteSchema = "create table orders (id integer primary key);"
                           "create table items (id integer);"
                           "create table \"a.b\" (id integer);"
                           "create table Beta (id integer);"
                           "create view v_orders as select * from orders;";
// A dot inside a name is quoted: unquoted, a.b would be table b of schema a.
const QStringList SqliteTables = {"\"a.b\"", "Beta", "items", "orders"};

const char* PostgresSchema = "create schema sales;"
                             "create table public.orders (id integer primary key);"
                             "create table public.\"Orders\" (id integer);"
                             "create table sales.orders (id integer);"
                             "create table sales.items (id integer);"
                             "create view public.v_orders as select * from public.orders;"
                             "create view sales.v_items as select * from sales.items;";
const QStringList PostgresTables = {"public.orders", "public.\"Orders\"", "sales.items", "sales.orders"};

// A database names no schema; a table of another database on the same server
// is never listed.
const char* MariaDbSchema = "create table orders (id integer primary key);"
                            "create table Orders (id integer);"
                            "create table items (id integer);"
                            "create view v_orders as select * from orders;"
                            "create database if not exists tst_catalogue_other;"
                            "create table if not exists tst_catalogue_other.elsewhere (id integer);";
// Both orders and Orders are expected, so the server must keep table names case-sensitive;
// otherwise the fixture's second create table would already fail.
const QStringList MariaDbTables = {"items", "orders", "Orders"};

struct Catalogue {
    std::unique_ptr<TestDatabase> Db;
    QStringList Tables;
};

// The list is taken by value, so sorting it leaves the caller's list in its own order.
QStringList Sorted(QStringList L)
{
    L.sort();
    return L;
}

// The rows the dialog shows, as "schema|table".
QStringList Rows(QTreeView* View)
{
    const QAbstractItemModel* Model = View->model();
    QStringList Result;
    // Column 0 holds the table and column 1 the schema, so the two are swapped here. A table
    // without a schema gives a row that begins with the separator, such as "|items".
    for (int i = 0; i < Model->rowCount(); ++i)
        Result << Model->index(i, 1).data().toString() + "|" + Model->index(i, 0).data().toString();
    return Result;
}

// Sets the check state through the model, without a mouse click. Row counts the rows the view
// shows at the moment, as in Rows, so an index taken before the filter changes may mean another
// table afterwards.
void Check(QTreeView* View, int Row)
{
    View->model()->setData(View->model()->index(Row, 0), Qt::Checked, Qt::CheckStateRole);
}

} // namespace

class tst_catalogue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ConfigureApplication(); }

    void qualifiedTableName_data();
    void qualifiedTableName();
    void splitQualifiedName_data();
    void splitQualifiedName();
    void extractToken_data();
    void extractToken();

    // Supplies the "backend" column that the test fetches, so the test runs once for each row that
    // is added.
    void tableNames_data() { AddBackendRows(); }
    void tableNames();
    void dialogLooksRight();
    void addTables_data() { AddBackendRows(); }
    void addTables();
    void closingWithoutOkAddsNothing_data();
    void closingWithoutOkAddsNothing();
    void selectAllThenInvertAddsNothing();
    void failuresLeaveListUnchanged();
    void addTablesDoesNothingDuringRun();
    void filterKeepsCheckedRows();
    void everyTableListed();
};

// A schema of nothing but white space counts as no schema and brings no dot. As soon as it holds
// another character it is used exactly as given, blanks included.
void tst_catalogue::qualifiedTableName_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("expected");
    QTest::newRow("schema") << "dbo" << "Orders" << "dbo.Orders";
    QTest::newRow("empty schema") << "" << "Orders" << "Orders";
    QTest::newRow("blank schema") << "   " << "Orders" << "Orders";
    QTest::newRow("control characters") << "\t\r\n" << "Orders" << "Orders";
    QTest::newRow("blanks kept") << " dbo " << "Orders" << " dbo .Orders";
    // An empty table does not suppress the dot: it depends on the schema alone, so "dbo" and ""
    // give "dbo.".
    QTest::newRow("empty table") << "dbo" << "" << "dbo.";
    QTest::newRow("table not trimmed") << "" << " t " << " t ";
}

void tst_catalogue::qualifiedTableName()
{
    QFETCH(QString, schema);
    QFETCH(QString, table);
    QFETCH(QString, expected);
    QCOMPARE(QualifiedTableName(schema, table), expected);
}

// The first dot divides the name, and later dots stay in the table: "a.b.c" gives "a" and "b.c".
// The joined column is what putting the two parts together again yields.
void tst_catalogue::splitQualifiedName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("joined");
    QTest::newRow("dbo.Orders") << "dbo.Orders" << "dbo" << "Orders" << "dbo.Orders";
    QTest::newRow("Orders") << "Orders" << "" << "Orders" << "Orders";
    QTest::newRow("a.b.c") << "a.b.c" << "a" << "b.c" << "a.b.c";
    // The one row where joining does not give back the name: the schema is empty, so ".x" comes
    // back as "x" without its dot.
    QTest::newRow(".x") << ".x" << "" << "x" << "x";
    QTest::newRow("x.") << "x." << "x" << "" << "x.";
    QTest::newRow("empty") << "" << "" << "" << "";
}

void tst_catalogue::splitQualifiedName()
{
    QFETCH(QString, name);
    QFETCH(QString, schema);
    QFETCH(QString, table);
    QFETCH(QString, joined);
    // Both results start with a value that no row expects, so a part that should be empty has to
    // be written and not just left alone.
    QString Schema = "stale", Table = "stale";
    SplitQualifiedName(name, Schema, Table);
    QCOMPARE(Schema, schema);
    QCOMPARE(Table, table);
    QCOMPARE(QualifiedTableName(Schema, Table), joined);
}

// The part before the first separator is the head, and the text keeps what follows the separator.
// Without a separator the whole text is the head and nothing remains.
void tst_catalogue::extractToken_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("rest");
    QTest::newRow("a.b") << "a.b" << "a" << "b";
    QTest::newRow("ab") << "ab" << "ab" << "";
    QTest::newRow(".") << "." << "" << "";
    QTest::newRow("a.b.c") << "a.b.c" << "a" << "b.c";
}

void tst_catalogue::extractToken()
{
    QFETCH(QString, text);
    QFETCH(QString, head);
    QFETCH(QString, rest);
    // The call shortens text in place, so the remainder can only be compared after it.
    QCOMPARE(ExtractToken(text, '.'), head);
    QCOMPARE(text, rest);
}

// Declares Db, Kind and Tables in the scope that uses it, so it can stand only once in a scope and
// those names must be free there. Kind picks both the schema to create and the list to expect;
// whatever is neither postgres nor mariadb gets the SQLite pair.
#define MAKE_CATALOGUE(Backend)                                                                  \
    MAKE_TEST_DATABASE(Db, Backend, "tst_catalogue");                                            \
    const QString Kind = Db->Kind();                                                             \
    Db->Query(Kind == "postgres" ? PostgresSchema : Kind == "mariadb" ? MariaDbSchema : SqliteSchema); \
    const QStringList Tables = Kind == "postgres" ? PostgresTables : Kind == "mariadb" ? MariaDbTables : SqliteTables;

void tst_catalogue::tableNames()
{
    QFETCH(QString, backend);
    MAKE_CATALOGUE(backend);
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    // The entry from before must be gone afterwards: the names replace the list's content and are
    // not added to it.
    QStringList Names{"stale"};
    GetTableNames(Connection, Names);
    // Views and the system's own tables are never listed.
    QCOMPARE(Sorted(Names), Sorted(Tables));
}

void tst_catalogue::dialogLooksRight()
{
    // Built without a database or a main window, so these checks cover the dialog's fixed state
    // before any table is offered.
    TfrmTableSelect Dialog;
    QCOMPARE(Dialog.windowTitle(), QString("Database tables"));
    QCOMPARE(Dialog.size(), QSize(435, 389));
    QVERIFY(Dialog.isSizeGripEnabled());
    // A maximum above the starting width, together with the size grip, is what lets the user
    // enlarge the dialog.
    QVERIFY(Dialog.maximumSize().width() > 435);
    QCOMPARE(Find<QLineEdit>(&Dialog, "edtFilter")->text(), QString());
    auto* View = Find<QTreeView>(&Dialog, "ListView1");
    QCOMPARE(View->model()->headerData(0, Qt::Horizontal).toString(), QString("Table name"));
    QCOMPARE(View->model()->headerData(1, Qt::Horizontal).toString(), QString("Schema"));
    QCOMPARE(View->columnWidth(0), 217);
    QVERIFY(!View->header()->sectionsClickable());
    QCOMPARE(Find<QPushButton>(&Dialog, "btnOK")->geometry(), QRect(140, 10, 75, 25));
    QCOMPARE(Find<QPushButton>(&Dialog, "btnCancel")->geometry(), QRect(221, 10, 75, 25));
    QCOMPARE(Find<QWidget>(&Dialog, "Panel1")->height(), 41);
    auto* Menu = Find<QMenu>(&Dialog, "pmListView");
    QCOMPARE(Menu->actions().size(), 2);
    QCOMPARE(Menu->actions().at(0)->text(), QString("Select All"));
    QCOMPARE(Menu->actions().at(1)->text(), QString("Invert Selection"));
    // With no rows there is nothing checked, and asking for the selection must give an empty list.
    QVERIFY(Dialog.Selected().isEmpty());
}

void tst_catalogue::addTables()
{
    QFETCH(QString, backend);
    MAKE_CATALOGUE(backend);
    TfrmMain W;
    W.show();
    Find<QLineEdit>(&W, "edtCS")->setText(Db->ConnectionString());
    auto* List = Find<TTableListBox>(&W, "TableList");
    // An entry quoted otherwise hides its catalogue name, and where the
    // database compares names without regard to case (SQLite) one in other
    // letters too; one the catalogue does not know stays and is not offered.
    const QString Hiding = backend == "postgres" ? "\"sales\".\"orders\"" : backend == "mariadb" ? "`items`" : "ORDERS";
    AddToList(List, {"nosuch", Hiding});

    BoxAnswerer Boxes;
    QStringList Offered;
    Boxes.OnDialog = [&](QDialog* Dialog) {
        auto* View = Find<QTreeView>(Dialog, "ListView1");
        Offered = Rows(View);
        // Check the last row, then the first: appended in row order.
        Check(View, View->model()->rowCount() - 1);
        Check(View, 0);
        Find<QPushButton>(Dialog, "btnOK")->click();
    };
    Find<QToolButton>(&W, "btnSelectTables")->click();
    WaitUntilIdle(W);

    QCOMPARE(Boxes.DialogsSeen(), 1);
    QVERIFY(Boxes.Boxes().isEmpty());
    QStringList Expected;
    if (backend == "postgres")
        Expected = QStringList{"public|orders", "public|Orders", "sales|items"};
    else if (backend == "mariadb")
        Expected = QStringList{"|orders", "|Orders"};
    else
        Expected = QStringList{"|a.b", "|Beta", "|items"};
    if (backend != "sqlite") {
        // Names equal but for case sort together in either order.
        QCOMPARE(Sorted(Offered.mid(0, 2)), Sorted(Expected.mid(0, 2)));
        QCOMPARE(Offered.mid(2), Expected.mid(2));
    } else {
        QCOMPARE(Offered, Expected);
    }
    // The rows show the names as the database has them; the list receives
    // them as entries.
    const TIdentifierRules Rules = TIdentifierRules::ForConnectionString(Db->ConnectionString());
    const QString First = CatalogueEntry(Offered.first().section('|', 0, 0), Offered.first().section('|', 1), Rules);
    const QString Last = CatalogueEntry(Offered.last().section('|', 0, 0), Offered.last().section('|', 1), Rules);
    // Names that differ only in letter case are two tables where the
    // database tells them apart (PostgreSQL; MariaDB on Linux), one where
    // it does not.
    QStringList Appended{"nosuch", Hiding, First};
    if (backend == "sqlite" ? Last.compare(First, Qt::CaseInsensitive) != 0 : Last != First)
        Appended << Last;
    QCOMPARE(ListItems(List), Appended);
    if (backend == "mariadb")
        QCOMPARE(Appended.size(), 4);
    QVERIFY(WindowConnection(W)->Connected());
}

void tst_catalogue::closingWithoutOkAddsNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("OK with nothing checked") << "ok";
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close box") << "close";
}

void tst_catalogue::closingWithoutOkAddsNothing()
{
    QFETCH(QString, how);
    MAKE_CATALOGUE("sqlite");
    TfrmMain W;
    W.show();
    Find<QLineEdit>(&W, "edtCS")->setText(Db->ConnectionString());
    BoxAnswerer Boxes;
    Boxes.OnDialog = [&](QDialog* Dialog) {
        auto* View = Find<QTreeView>(Dialog, "ListView1");
        // For the three ways to dismiss the dialog a row is checked first, so that an empty list
        // shows the choice was discarded and not merely that nothing had been chosen.
        if (how != "ok")
            Check(View, 0);
        if (how == "ok")
            Find<QPushButton>(Dialog, "btnOK")->click();
        else if (how == "cancel")
            Find<QPushButton>(Dialog, "btnCancel")->click();
        else if (how == "escape")
            QTest::keyClick(View, Qt::Key_Escape);
        else
            Dialog->close();
    };
    // Opens the dialog through the menu action, where addTables uses the tool button.
    Find<QAction>(&W, "BatchAddTables")->trigger();
    WaitUntilIdle(W);
    QCOMPARE(Boxes.DialogsSeen(), 1);
    QCOMPARE(Find<TTableListBox>(&W, "TableList")->Count(), 0);
}

void tst_catalogue::selectAllThenInvertAddsNothing()
{
    MAKE_CATALOGUE("sqlite");
    TADOConnection Connection;
    Connect(Connection, Db->ConnectionString());
    BoxAnswerer Boxes;
    QStringList AfterSelectAll;
    Boxes.OnDialog = [&](QDialog* D) {
        auto* View = Find<QTreeView>(D, "ListView1");
        Find<QAction>(D, "pmiSelectAll")->trigger();
        // The states are noted between the two actions, since the inversion wipes out what Select
        // All did.
        for (int i = 0; i < View->model()->rowCount(); ++i)
            AfterSelectAll << (View->model()->index(i, 0).data(Qt::CheckStateRole) == Qt::Checked ? "x" : "-");
        Find<QAction>(D, "InvertSelection1")->trigger();
        Find<QPushButton>(D, "btnOK")->click();
    };
    // An optional tells a callback that never came from one that came with an empty list, which is
    // the result wanted here.
    std::optional<QStringList> Selected;
    // The dialog is offered without a main window and with no entries already listed, so all four
    // tables of the fixture appear.
    OfferTables(nullptr, TablesToOffer(CatalogueTables(Connection), IdentifierRules(Connection), {}), false,
                [&](const QStringList& Chosen) { Selected = Chosen; });
    // Waits for the callback, which writes to locals of this test; they have to live until it has
    // come.
    QTRY_VERIFY(Selected.has_value());
    QCOMPARE(AfterSelectAll, (QStringList{"x", "x", "x", "x"}));
    QVERIFY(Selected->isEmpty());
}

void tst_catalogue::failuresLeaveListUnchanged()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_catalogue_denied");
    // A login that may not read the catalogue's schema list.
    Db->Query("DO $$ BEGIN CREATE ROLE clearhold_limited LOGIN; "
              "EXCEPTION WHEN duplicate_object THEN NULL; END $$;"
              "create table t (id integer);"
              "revoke select on pg_catalog.pg_namespace from public;");

    TfrmMain W;
    W.show();
    auto* List = Find<TTableListBox>(&W, "TableList");
    AddToList(List, {"kept"});
    BoxAnswerer Boxes;
    Boxes.OnDialog = [](QDialog* D) { D->reject(); };

    // The connection fails: its message, and no dialog.
    Find<QLineEdit>(&W, "edtCS")->setText("Driver=No Such Driver");
    Find<QToolButton>(&W, "btnSelectTables")->click();
    WaitUntilIdle(W);
    // The catalogue cannot be read: the driver's message, and no dialog.
    QString Limited = Db->ConnectionString();
    Limited.replace("Uid=postgres", "Uid=clearhold_limited");
    Find<QLineEdit>(&W, "edtCS")->setText(Limited);
    Find<QToolButton>(&W, "btnSelectTables")->click();
    WaitUntilIdle(W);

    QCOMPARE(Boxes.DialogsSeen(), 0);
    QCOMPARE(Boxes.Boxes().size(), 2);
    QVERIFY2(Boxes.Texts().at(0).startsWith("the ODBC driver No Such Driver is not registered"),
             qPrintable(Boxes.Texts().at(0)));
    QVERIFY2(Boxes.Texts().at(1).contains("Error while executing the query"), qPrintable(Boxes.Texts().at(1)));
    QVERIFY(WindowConnection(W)->Connected());
    QCOMPARE(ListItems(List), QStringList{"kept"});
}

void tst_catalogue::addTablesDoesNothingDuringRun()
{
    MAKE_CATALOGUE("sqlite");
    TfrmMain W;
    W.show();
    Find<QLineEdit>(&W, "edtCS")->setText(Db->ConnectionString());
    auto* List = Find<TTableListBox>(&W, "TableList");
    AddToList(List, {"orders", "items"});
    // Triggers the action as soon as the run writes its first log line, which is a moment when the
    // run is certainly under way.
    AtFirstLogLine During(&W, [&] { Find<QAction>(&W, "BatchAddTables")->trigger(); });
    BoxAnswerer Boxes;
    Boxes.OnDialog = [](QDialog* D) { D->reject(); };
    Boxes.Queue(QMessageBox::Ok);
    Find<QPushButton>(&W, "btnRun")->click();
    WaitUntilIdle(W);
    // Without this the two checks below would also pass if the action had never been triggered.
    QVERIFY(During.Fired());
    QCOMPARE(Boxes.DialogsSeen(), 0);
    QCOMPARE(ListItems(List), (QStringList{"orders", "items"}));
}

// With every table listed there is nothing to offer: a box says so, and no
// empty dialog opens.
void tst_catalogue::everyTableListed()
{
    MAKE_CATALOGUE("sqlite");
    MainWindowFixture Win;
    Win.edtCS->setText(Db->ConnectionString());
    // The expected names serve as the list's entries, so a.b goes in with its quotes and must be
    // recognised as the table of that name.
    AddToList(Win.TableList, Tables);
    BoxAnswerer Boxes;
    Find<QToolButton>(&Win.W, "btnSelectTables")->click();
    Win.WaitIdle();
    QCOMPARE(Boxes.Texts(), QStringList{"Every table of the database is already in the list."});
    QCOMPARE(Boxes.DialogsSeen(), 0);
    QCOMPARE(ListItems(Win.TableList), Tables);
}

// The filter shows the rows whose table or schema name holds the text, in
// any case; rows checked and then hidden stay checked and are added on OK,
// and the current row stays on its table while it is shown. The dialog's
// size is kept for the next time.
void tst_catalogue::filterKeepsCheckedRows()
{
    MAKE_CATALOGUE("postgres");
    MainWindowFixture Win;
    Win.edtCS->setText(Db->ConnectionString());
    BoxAnswerer Boxes;
    const auto Shown = Rows;
    QSize Size;
    Boxes.OnDialog = [&](QDialog* Dialog) {
        auto* View = Find<QTreeView>(Dialog, "ListView1");
        auto* Filter = Find<QLineEdit>(Dialog, "edtFilter");
        Check(View, int(Rows(View).indexOf("public|orders")));
        View->setCurrentIndex(View->model()->index(int(Rows(View).indexOf("sales|orders")), 0));
        auto Current = [View] { return Rows(View).value(View->currentIndex().row()); };
        QTest::keyClicks(Filter, "SAL");
        QCOMPARE(Shown(View), (QStringList{"sales|items", "sales|orders"}));
        QCOMPARE(Current(), QString("sales|orders"));
        // Ctrl+A in the list checks what it shows.
        View->setFocus();
        QTest::keyClick(View, Qt::Key_A, Qt::ControlModifier);
        Filter->clear();
        QCOMPARE(Shown(View).size(), 4);
        QCOMPARE(Current(), QString("sales|orders"));
        QTest::keyClicks(Filter, "Rders");
        QCOMPARE(Shown(View).size(), 3);
        Find<QAction>(Dialog, "InvertSelection1")->trigger();
        QTest::keyClicks(Filter, "x");
        QVERIFY(Shown(View).isEmpty());
        Dialog->resize(640, 480);
        Find<QPushButton>(Dialog, "btnOK")->click();
    };
    Find<QToolButton>(&Win.W, "btnSelectTables")->click();
    Win.WaitIdle();
    // Checked: public.orders, then inverted with the other two "rders";
    // sales.items was checked by Select All and hidden since.
    QCOMPARE(ListItems(Win.TableList), (QStringList{"public.\"Orders\"", "sales.items"}));

    Boxes.OnDialog = [&](QDialog* Dialog) {
        Size = Dialog->size();
        QCOMPARE(Find<QLineEdit>(Dialog, "edtFilter")->text(), QString());
        Dialog->reject();
    };
    Find<QToolButton>(&Win.W, "btnSelectTables")->click();
    Win.WaitIdle();
    QCOMPARE(Size, QSize(640, 480));
}

// Widgets need a QApplication, which this macro creates because the program uses the widgets
// module.
QTEST_MAIN(tst_catalogue)
#include "tst_catalogue.moc"
