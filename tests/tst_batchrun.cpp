#include "ADODB.h"
#include "ADOUtils.h"
#include "Main.h"
#include "WindowSupport.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The real main window, set up for a run.
using Window = MainWindowFixture;

// What the driver says for a statement, as the program's own layer reports it,
// in the log lines it takes.
QStringList FailureOf(const TestDatabase& Db, const QString& Sql)
{
    return DriverFailure(Db, Sql).split(QLatin1Char('\n'));
}

// A statement's log lines: its text, then the empty line its CRLF leaves.
QStringList Statement(const QString& Sql)
{
    // Gives {"delete from ta", ""} for "delete from ta". The split is at LF only, so text with
    // CRLF inside would keep its CRs; callers here pass single-line statements.
    QStringList Lines = Sql.split(QLatin1Char('\n'));
    Lines << QString();
    return Lines;
}

using namespace LogLine;

} // namespace

class tst_batchrun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ConfigureApplication(); }
    void logShapes_data();
    void logShapes();
    void rollbackUndoesEarlierTables_data() { AddBackendRows(); }
    void rollbackUndoesEarlierTables();
    void everyTableFailsWithoutTransaction();
    void inputChecks_data();
    void inputChecks();
    void selfCommittingTemplateRefused();
    void statementText_data();
    void statementText();
    void logKeepsItsLatestLines();
    void busyStateIgnoresRunAndSwitch();
    void connectionFailureAndDecline();
    void previewAndFindings();
    void previewRunsAndCopies();
    void connectionFailureNamesTheServer();
    void catalogueFailureNamesTheStep();
    void confirmationNamesWritesOutside_data();
    void confirmationNamesWritesOutside();
};

void tst_batchrun::logShapes_data()
{
    // Column names and types must match the QFETCH lines in the test, which look them up by name
    // at run time.
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("transaction");
    QTest::addColumn<bool>("firstFails");
    // Three backends, two switch positions and two outcomes give 12 rows.
    for (const char* Backend : {"sqlite", "postgres", "mariadb"})
        for (bool Transaction : {false, true})
            for (bool FirstFails : {false, true})
                QTest::addRow("%s, switch %s, %s", Backend, Transaction ? "on" : "off",
                              FirstFails ? "first fails" : "all succeed")
                    << QString(Backend) << Transaction << FirstFails;
}

void tst_batchrun::logShapes()
{
    QFETCH(QString, backend);
    QFETCH(bool, transaction);
    QFETCH(bool, firstFails);
    MAKE_TEST_DATABASE(Db, backend, "tst_batch_shapes");
    // One row in each table, so a count of 0 or 1 tells whether its delete took effect.
    Db->Query("create table ta (a integer); insert into ta values (1);"
              "create table tb (a integer); insert into tb values (1);");
    // The missing table takes ta's place in the list, so in the failing rows ta exists but is
    // never named to the run.
    const QString A = firstFails ? QStringLiteral("no_such_table") : QStringLiteral("ta");
    // Asked for with the CRLF that the run puts after each statement, so the driver is given the
    // same text in both cases.
    const QStringList Failure = FailureOf(*Db, "delete from no_such_table\r\n");

    Window Win;
    Win.SetUp(Db->ConnectionString(), {A, "tb"}, transaction);
    BoxAnswerer Boxes;
    // Queued before the click, so the answer is ready whenever the confirmation opens.
    Boxes.Queue(QMessageBox::Ok);
    Win.btnRun->click();
    Win.WaitIdle();

    QStringList Expected;
    if (transaction)
        Expected << Start;
    Expected << Statement("delete from " + A);
    // With the transaction on, a failure ends the run: after the first statement come its failure
    // and the rollback, and tb is not tried. With it off, the failure is logged and the run goes
    // on to tb.
    if (firstFails && transaction) {
        Expected << Failure << Rollback;
    } else {
        if (firstFails)
            Expected << Failure;
        Expected << Statement("delete from tb");
        // Expected only when no delete failed. The select templates in statementText and
        // logKeepsItsLatestLines succeed without this line.
        if (!firstFails)
            Expected << Checked;
        Expected << (firstFails ? WithErrors : Succeeded);
        if (transaction)
            Expected << Commit;
    }
    QCOMPARE(Win.Log(), Expected);
    QCOMPARE(Boxes.Texts(), QStringList{"Run batch?"});
    QCOMPARE(Boxes.Boxes().first().Icon, QMessageBox::Question);
    QVERIFY(EditingControlsEnabled(&Win.W));
    QVERIFY(Win.Connection->Connected());
    // The connection stays open after a run, but no transaction may be left on it, whether the run
    // committed, rolled back or never began one.
    QVERIFY(!Win.Connection->InTransaction());
    // What another connection sees: tb emptied unless the run rolled back.
    QCOMPARE(Db->Query("select count(*) from tb;"), QString(firstFails && transaction ? "1" : "0"));
    // Skipped when the first table fails, since ta was then not in the list and still holds its
    // row.
    if (!firstFails)
        QCOMPARE(Db->Query("select count(*) from ta;"), QString("0"));
}

void tst_batchrun::rollbackUndoesEarlierTables()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_batch_rollback");
    // t3 is left out on purpose: the third delete fails after two have succeeded, and t4 stands
    // behind it to show that the run stops there.
    Db->Query("create table t1 (a integer); insert into t1 values (1); insert into t1 values (2);"
              "create table t2 (a integer); insert into t2 values (1);"
              "create table t4 (a integer); insert into t4 values (1);");
    const QStringList Failure = FailureOf(*Db, "delete from t3\r\n");

    Window Win;
    Win.SetUp(Db->ConnectionString(), {"t1", "t2", "t3", "t4"}, true);
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    Win.btnRun->click();
    Win.WaitIdle();

    const QStringList Log = Win.Log();
    // The failure may span several lines, so the tail is measured from it: a two-line failure
    // means the last three log lines, the third being the rollback.
    QCOMPARE(Log.mid(Log.size() - Failure.size() - 1), QStringList(Failure) << Rollback);
    QVERIFY(!Log.contains("delete from t4"));
    QCOMPARE(Boxes.Texts(), QStringList{"Run batch?"});
    QVERIFY(EditingControlsEnabled(&Win.W));
    // Both rows of t1 and the one of t2 are back, though their deletes had gone through before t3
    // failed. t4 was not reached.
    QCOMPARE(Db->Query("select count(*) from t1;"), QString("2"));
    QCOMPARE(Db->Query("select count(*) from t2;"), QString("1"));
    QCOMPARE(Db->Query("select count(*) from t4;"), QString("1"));
    QVERIFY(!Win.Connection->InTransaction());
}

void tst_batchrun::everyTableFailsWithoutTransaction()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Window Win;
    Win.SetUp(Db->ConnectionString(), {"x1", "x2", "x3"}, false);
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    Win.btnRun->click();
    Win.WaitIdle();

    QStringList Expected;
    // Each table gets its own failure text, because the driver's message can name the table.
    for (const char* Table : {"x1", "x2", "x3"})
        Expected << Statement(QString("delete from ") + Table)
                 << FailureOf(*Db, QString("delete from %1\r\n").arg(Table));
    // One summary closes the whole run, however many tables failed.
    Expected << WithErrors;
    QCOMPARE(Win.Log(), Expected);
    QCOMPARE(Boxes.Texts(), QStringList{"Run batch?"});
}

void tst_batchrun::inputChecks_data()
{
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty list") << QStringList() << "delete from %TABLE%" << "No tables selected.";
    // Both inputs are bad here, which pins the order of the checks: the table list is looked at
    // before the template.
    QTest::newRow("empty list before a blank template") << QStringList() << "" << "No tables selected.";
    // Spaces, tabs and line breaks alone count as no text.
    QTest::newRow("blank template") << QStringList{"t"} << "   \n\n \t \n" << "No command text specified.";
    QTest::newRow("empty template") << QStringList{"t"} << "" << "No command text specified.";
    QTest::newRow("no placeholder") << QStringList{"t"} << "delete from t" << "Table variable \"%TABLE%\" is missing.";
    // Without its closing percent sign the text is not a placeholder, so this gets the same
    // message as having none.
    QTest::newRow("broken placeholder") << QStringList{"t"} << "delete from %TABLE" << "Table variable \"%TABLE%\" is missing.";
}

void tst_batchrun::inputChecks()
{
    QFETCH(QStringList, tables);
    QFETCH(QString, sql);
    QFETCH(QString, message);
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Window Win;
    Win.SetUp(Db->ConnectionString(), tables, true, sql);
    // Marker text: it is still there afterwards only if a refused run leaves the log alone.
    Win.EventLog->setPlainText("earlier run");
    BoxAnswerer Boxes;
    Win.btnRun->click();
    Win.WaitIdle();

    QCOMPARE(Boxes.Texts(), QStringList{message});
    QCOMPARE(Boxes.Boxes().first().Title, QString("Clearhold"));
    QCOMPARE(Boxes.Boxes().first().Icon, QMessageBox::Critical);
    // The checks come before connecting, so a refused run has not opened the connection.
    QVERIFY(!Win.Connection->Connected());
    QCOMPARE(Win.Log(), QStringList{"earlier run"});
    QVERIFY(EditingControlsEnabled(&Win.W));
}

// On MariaDB a truncate commits at once: a run in one transaction is refused
// at the input checks, before the confirmation, with every row still there.
void tst_batchrun::selfCommittingTemplateRefused()
{
    MAKE_TEST_DATABASE(Db, "mariadb", "tst_batchrun_truncate");
    Db->Query("create table t (a int); insert into t values (1);");
    Window Win;
    // The switch is on here, and the message offers switching it off as one way out.
    Win.SetUp(Db->ConnectionString(), {"t"}, true, "truncate table %TABLE%");
    BoxAnswerer Boxes;
    Win.btnRun->click();
    Win.WaitIdle();
    QCOMPARE(Boxes.Texts(), QStringList{"The template's \"truncate\" commits at once on MariaDB, so the transaction "
                                        "could not undo it at a failure: switch the transaction off, or use delete "
                                        "instead."});
    QCOMPARE(Boxes.Boxes().first().Icon, QMessageBox::Critical);
    QCOMPARE(Win.Log(), QStringList());
    QCOMPARE(Db->Query("select count(*) from t;"), QString("1"));
}

void tst_batchrun::statementText_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("sent");
    // The placeholder is matched in any letter case, and the table name goes in as given, without
    // added quotes.
    QTest::newRow("lower-case placeholder") << "select '%table%' as n" << "t" << "select 't' as n\r\n";
    QTest::newRow("placeholder twice") << "select '%TABLE%' as a, '%Table%' as b" << "main.t"
                                       << "select 'main.t' as a, 'main.t' as b\r\n";
    // A name that itself contains the placeholder goes in once and is not searched again;
    // otherwise the replacement would feed on its own result.
    QTest::newRow("name holding the placeholder") << "select '%TABLE%' as n" << "\"a%TABLE%b\""
                                                  << "select '\"a%TABLE%b\"' as n\r\n";
    // LF becomes CRLF, and the template's closing line break does not add a second one at the end.
    QTest::newRow("several lines") << "select 1 as n\nwhere '%TABLE%' <> ''\n" << "t"
                                   << "select 1 as n\r\nwhere 't' <> ''\r\n";
    // The leading empty line stays, and of the two line breaks after the select only one empty
    // line remains.
    QTest::newRow("empty lines kept but the last") << "\nselect '%TABLE%' as n\n\n" << "t"
                                                   << "\r\nselect 't' as n\r\n\r\n";
}

void tst_batchrun::statementText()
{
    QFETCH(QString, sql);
    QFETCH(QString, table);
    QFETCH(QString, sent);
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Window Win;
    Win.SetUp(Db->ConnectionString(), {table}, false, sql);
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    Win.btnRun->click();
    Win.WaitIdle();

    // With a single table, the command still holds the text of the only statement sent.
    QCOMPARE(Win.Command->CommandText(), sent);
    // The closing CRLF leaves an empty last element, the same empty line that Statement adds.
    QStringList Expected = sent.split("\r\n");
    Expected << Succeeded;
    QCOMPARE(Win.Log(), Expected);
}

void tst_batchrun::logKeepsItsLatestLines()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    QStringList Tables;
    QStringList Full;
    // 600 tables at two lines each, plus the summary, make 1201 lines, well over what the log
    // keeps.
    for (int i = 0; i < 600; ++i) {
        Tables << QString("t%1").arg(i);
        Full << Statement(QString("select 't%1' as n").arg(i));
    }
    Full << Succeeded;
    Window Win;
    // A fixed, small size leaves the log far too short to show all its lines, so its scroll bar
    // has a range.
    Win.W.resize(600, 400);
    Win.SetUp(Db->ConnectionString(), Tables, false, "select '%TABLE%' as n");
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    Win.btnRun->click();
    Win.WaitIdle();

    // 1024 lines at most before each entry: after the one-line summary, 1025.
    const QStringList Log = Win.Log();
    QCOMPARE(Log.size(), 1025);
    // The first 176 of the 1201 lines are gone, so the log begins with the statement for t88.
    QCOMPARE(Log, Full.mid(Full.size() - 1025));
    QScrollBar* Bar = Win.EventLog->verticalScrollBar();
    // Without this, a log that did not scroll at all would pass the next check with 0 equal to 0.
    QVERIFY(Bar->maximum() > 0);
    QCOMPARE(Bar->value(), Bar->maximum());
}

void tst_batchrun::busyStateIgnoresRunAndSwitch()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table ta (a integer); create table tb (a integer);");
    Window Win;
    // A shortcut key is delivered only in an active window, so F5 would otherwise prove nothing.
    QVERIFY(QTest::qWaitForWindowActive(&Win.W));
    Win.SetUp(Db->ConnectionString(), {"ta", "tb"}, true);
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);

    // Once the run has logged its first line, press F5 and clear the switch.
    bool BusyWhenPressed = false;
    // Has to exist before the click, so that it is watching when the first line is logged.
    AtFirstLogLine During(&Win.W, [&] {
        BusyWhenPressed = !Win.btnRun->isEnabled();
        QTest::keyClick(Win.reSQL, Qt::Key_F5);
        // setChecked works from code even on a disabled box, so this reaches the switch in the
        // middle of the run.
        Win.cbTransaction->setChecked(false);
    });
    Win.btnRun->click();
    Win.WaitIdle();

    // Shows that the key press and the switch really happened during the run, without which the
    // checks below would mean little.
    QVERIFY(During.Fired());
    QVERIFY(BusyWhenPressed);
    // A second run started by F5 would have asked again.
    QCOMPARE(Boxes.Texts(), QStringList{"Run batch?"});
    QStringList Expected{Start};
    // The run still ends in a commit: it keeps the switch position it started with, while the box
    // itself stays cleared.
    Expected << Statement("delete from ta") << Statement("delete from tb") << Checked << Succeeded << Commit;
    QCOMPARE(Win.Log(), Expected);
    QVERIFY(!Win.cbTransaction->isChecked());
    QVERIFY(EditingControlsEnabled(&Win.W));
}

void tst_batchrun::connectionFailureAndDecline()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table ta (a integer); insert into ta values (1);");
    Window Win;
    Win.SetUp(Db->ConnectionString(), {"ta"}, true);
    Win.EventLog->setPlainText("earlier run");

    // Declining leaves the log and the data alone, with the connection open.
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Cancel);
    Win.btnRun->click();
    Win.WaitIdle();
    QCOMPARE(Boxes.Texts(), QStringList{"Run batch?"});
    QVERIFY(Win.Connection->Connected());
    QCOMPARE(Win.Log(), QStringList{"earlier run"});
    QCOMPARE(Db->Query("select count(*) from ta;"), QString("1"));

    // A string that fails to open closes the earlier connection and says why
    // (a driver that is not registered, with those that are); no question
    // is asked.
    Win.edtCS->setText("Driver=No Such Driver");
    Win.btnRun->click();
    Win.WaitIdle();
    QCOMPARE(Boxes.Boxes().size(), 2);
    const BoxAnswerer::Box& Failure = Boxes.Boxes().last();
    QCOMPARE(Failure.Icon, QMessageBox::Critical);
    QVERIFY2(Failure.Text.startsWith("the ODBC driver No Such Driver is not registered with the driver manager "
                                      "(registered: "),
             qPrintable(Failure.Text));
    QVERIFY(!Win.Connection->Connected());
    QCOMPARE(Win.Log(), QStringList{"earlier run"});
    QVERIFY(EditingControlsEnabled(&Win.W));
}

// Preview counts the rows as it goes and stops at Cancel; Run batch? lists
// what the catalogue says would go wrong under Show Details.
void tst_batchrun::previewAndFindings()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_batch_preview");
    // 101 tables make two counting queries; the first waits on a lock, so the
    // dialog is up and counting when Cancel comes, and Cancel ends that count
    // at once, while the lock is still held.
    QString Sql = "create table parent (id int primary key); create table child (ref int references parent (id));"
                  "insert into parent values (1), (2); insert into child values (1);";
    QStringList Tables = {"parent"};
    // With parent at index 0, t100 ends up at index 100, the last row of the dialog's list.
    for (int i = 1; i <= 100; ++i) {
        Sql += QString("create table t%1 (a int);").arg(i);
        Tables << QString("t%1").arg(i);
    }
    Db->Query(Sql);
    // A connection of its own, so that its lock holds up the window's counting. An access
    // exclusive lock blocks even plain reads of parent until the transaction ends.
    TADOConnection Locker;
    Connect(Locker, Db->ConnectionString());
    Locker.BeginTrans();
    Locker.QueryRows("lock table parent in access exclusive mode; select 1", 1);

    Window Win;
    Win.SetUp(Db->ConnectionString(), Tables, true);
    BoxAnswerer Boxes;
    QStringList Seen;
    // Set before the preview is triggered, because it acts on the dialog while that is open.
    Boxes.OnDialog = [&](QDialog* Dialog) {
        auto* Rows = Dialog->findChild<QTreeWidget*>("tvTables");
        // The ellipsis stands in the count column until a table's count arrives, so "… parent"
        // shows that counting has not got past the lock.
        Seen << Rows->topLevelItem(0)->text(0) + " " + Rows->topLevelItem(0)->text(1);
        // Read before Cancel is clicked: the finding is already listed while the counts are still
        // waiting.
        Seen << Dialog->findChild<QListWidget*>("lstFindings")->item(0)->text();
        Dialog->findChild<QPushButton*>("btnCancel")->click();
        // Closed once the counting has ended.
        auto* Close = new QTimer(Dialog);
        // The same button reads "Close" once counting has ended, so the timer looks every 20 ms
        // until it does. The dialog is both the timer's parent and the connection's context, so
        // neither outlives it.
        QObject::connect(Close, &QTimer::timeout, Dialog, [Dialog, Rows, Close, &Seen] {
            auto* Button = Dialog->findChild<QPushButton*>("btnCancel");
            if (Button->text() != "Close")
                return;
            // Once: the dialog may take a while to go.
            Close->stop();
            // The first and last rows belong to different counting queries; an ellipsis in both
            // shows that neither delivered a count.
            Seen << Rows->topLevelItem(0)->text(0) << Rows->topLevelItem(100)->text(0)
                 << Dialog->findChild<QLabel*>("lblSummary")->text();
            Button->click();
        });
        Close->start(20);
    };
    Win.Trigger("BatchPreview");
    Win.WaitIdle();
    // The dialog stays up after the counting, until it is closed.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    // Released only after the dialog has gone, so it was Cancel that ended the count and not the
    // lock giving way. It must also come before parent is counted below, which would wait on the
    // lock.
    Locker.RollbackTrans();
    QCOMPARE(Boxes.DialogsSeen(), 1);
    QCOMPARE(Seen, (QStringList{"\u2026 parent",
                                "Foreign key \"child_ref_fkey\" (public.child.ref \u2192 public.parent.id), on delete "
                                "no action: the rows of public.child that reference it block the delete of "
                                "public.parent; public.child is not listed",
                                "\u2026", "\u2026", "Counting rows\u2026 (counting stopped)"}));
    QVERIFY(EditingControlsEnabled(&Win.W));

    // Declined, as only the question's text and details matter here; both rows of parent are still
    // there at the end.
    Boxes.Queue(QMessageBox::Cancel);
    Win.btnRun->click();
    Win.WaitIdle();
    QCOMPARE(Boxes.Texts(), QStringList{"Run batch?"});
    QVERIFY2(Boxes.Boxes().first().InformativeText.endsWith(
                 "\n1 finding may make the run fail or change tables outside the list: see Show Details."),
             qPrintable(Boxes.Boxes().first().InformativeText));
    QVERIFY2(Boxes.Boxes().first().DetailedText.startsWith("Foreign key \"child_ref_fkey\""),
             qPrintable(Boxes.Boxes().first().DetailedText));
    QCOMPARE(Db->Query("select count(*) from parent;"), QString("2"));
}

// A login that fails names where it tried, before the server's words.
void tst_batchrun::connectionFailureNamesTheServer()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_batch_target");
    QString Wrong = Db->ConnectionString();
    Wrong.replace("Database=tst_batch_target", "Database=no_such_database");
    Window Win;
    Win.SetUp(Wrong, {"t"}, true);
    BoxAnswerer Boxes;
    Win.btnRun->click();
    Win.WaitIdle();
    const int Port = ServerPort(Db->ConnectionString());
    QCOMPARE(Boxes.Boxes().size(), 1);
    const QString Text = Boxes.Boxes().first().Text;
    QVERIFY2(Text.startsWith(QString("Cannot connect to PostgreSQL at 127.0.0.1:%1, database no_such_database: ")
                                 .arg(Port)),
             qPrintable(Text));
    QVERIFY2(Text.contains("no_such_database\" does not exist"), qPrintable(Text));
}

// A catalogue that cannot be read says so before the server's words, and
// where: a login that may not read the keys' catalogue.
void tst_batchrun::catalogueFailureNamesTheStep()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_batch_catalogue");
    Db->Query("create table t (id int primary key); "
              "do $$ begin if not exists (select from pg_roles where rolname = 'tst_no_keys') then "
              "create role tst_no_keys login; end if; end $$; "
              "revoke select on pg_catalog.pg_constraint from public; grant select on t to tst_no_keys;");
    const QString Reader = QString(Db->ConnectionString()).replace("Uid=postgres", "Uid=tst_no_keys");
    Window Win;
    Win.SetUp(Reader, {"t"}, true);
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    Win.Trigger("BatchSortByDependencies");
    Win.WaitIdle();
    QCOMPARE(Boxes.Boxes().size(), 2);
    const QString Text = Boxes.Boxes().last().Text;
    QVERIFY2(Text.startsWith(QString("Cannot read the catalogue of PostgreSQL at 127.0.0.1:%1, database "
                                     "tst_batch_catalogue: ")
                                 .arg(ServerPort(Db->ConnectionString()))),
             qPrintable(Text));
    QVERIFY2(Text.contains("pg_constraint"), qPrintable(Text));
}

// Preview draws the plan's graph, copies the plan as text, and its Run asks
// Run batch? as the Run button does.
void tst_batchrun::previewRunsAndCopies()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table a (x integer); insert into a values (1); create table b (x integer); insert into b "
              "values (1);");
    Window Win;
    Win.SetUp(Db->ConnectionString(), {"a", "b"}, true);
    BoxAnswerer Boxes;
    QString Copied;
    bool Drawn = false;
    Boxes.OnDialog = [&](QDialog* Dialog) {
        auto* Poll = new QTimer(Dialog);
        QObject::connect(Poll, &QTimer::timeout, Dialog, [&, Dialog, Poll] {
            auto* Graph = Dialog->findChild<QLabel*>("lblGraph");
            if (Dialog->findChild<QPushButton*>("btnCancel")->text() != "Close" || Graph->pixmap().isNull())
                return;
            Poll->stop();
            Drawn = true;
            Dialog->findChild<QPushButton*>("btnCopy")->click();
            Copied = QApplication::clipboard()->text();
            Boxes.Queue(QMessageBox::Ok);
            Dialog->findChild<QPushButton*>("btnRun")->click();
        });
        Poll->start(20);
    };
    Win.Trigger("BatchPreview");
    QTRY_VERIFY_WITH_TIMEOUT(Boxes.Texts().contains("Run batch?"), 10000);
    Win.WaitIdle();
    QVERIFY2(Drawn, "the graph was not drawn (./test installs graphviz)");
    QVERIFY2(Copied.startsWith("1\ta\tdelete from a\n1\tb\tdelete from b\n2 rows in 2 of 2 tables\n"),
             qPrintable(Copied));
    QTRY_COMPARE(Db->Query("select (select count(*) from a) + (select count(*) from b);"), QString("0"));
}

// What the run writes outside the list, a view's base table and a trigger's
// audit table, is named in Run batch?, and OK is the user's consent: the
// run goes through on every database.
void tst_batchrun::confirmationNamesWritesOutside_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("schema");
    QTest::newRow("sqlite") << "sqlite"
                            << "create table t (a int); insert into t values (1); create table audit (a int);"
                               "create trigger logged after delete on t begin insert into audit values (old.a); end;"
                               "create table base (a int); insert into base values (1), (2); create view v as select "
                               "* from base; create trigger vd instead of delete on v begin delete from base where a "
                               "= old.a; end;";
    QTest::newRow("postgres") << "postgres"
                              << "create table t (a int); insert into t values (1); create table audit (a int);"
                                 "create function log_delete() returns trigger language plpgsql as $$ begin insert "
                                 "into audit values (old.a); return old; end $$; create trigger logged after delete "
                                 "on t for each row execute function log_delete(); create table base (a int); insert "
                                 "into base values (1), (2); create view v as select * from base;";
}

void tst_batchrun::confirmationNamesWritesOutside()
{
    QFETCH(QString, backend);
    QFETCH(QString, schema);
    MAKE_TEST_DATABASE(Db, backend, "tst_batch_outside");
    Db->Query(schema);
    Window Win;
    Win.SetUp(Db->ConnectionString(), {"t", "v"}, true);
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    Win.btnRun->click();
    Win.WaitIdle();
    QCOMPARE(Boxes.Texts(), QStringList{"Run batch?"});
    const QString Details = Boxes.Boxes().first().DetailedText;
    const QString Base = backend == "postgres" ? "public.base" : "base";
    const QString Audit = backend == "postgres" ? "public.audit" : "audit";
    QVERIFY2(Details.contains("v is a view, not a table of the database: its delete would reach " + Base),
             qPrintable(Details));
    QVERIFY2(Details.contains("t's trigger logged writes " + Audit + ", which is not listed"), qPrintable(Details));
    QVERIFY2(Boxes.Boxes().first().InformativeText.endsWith(
                 "\n2 findings may make the run fail or change tables outside the list: see Show Details."),
             qPrintable(Boxes.Boxes().first().InformativeText));
    QVERIFY2(Win.Log().contains("*** Transaction commit"), qPrintable(Win.Log().join('\n')));
    QCOMPARE(Db->Query("select (select count(*) from t) * 100 + (select count(*) from audit) * 10 + (select count(*) "
                       "from base);"),
             QString("10"));
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_batchrun)
#include "tst_batchrun.moc"
