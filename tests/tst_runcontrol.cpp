#include "ADODB.h"
#include "Main.h"
#include "TableListBox.h"
#include "TableListModel.h"
#include "WindowSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QStatusBar>
#include <QtTest>


// A run in the window while it goes on: Stop, progress, closing, failures
// kept after the log dropped them, and what the confirmation says.

namespace {

struct Window : MainWindowFixture {
    QPushButton* btnStop = Find<QPushButton>(&W, "btnStop");
};

// Calls Action once, from the event loop, as soon as the event log holds a
// line that starts with Text.
class AtLogLine : public QObject {
public:
    AtLogLine(QPlainTextEdit* Log, const QString& Text, std::function<void()> Action)
    {
        connect(&FTimer, &QTimer::timeout, this, [=] {
            const QStringList Lines = Log->toPlainText().split('\n');
            for (const QString& Line : Lines)
                if (Line.startsWith(Text)) {
                    FTimer.stop();
                    FFired = true;
                    Action();
                    return;
                }
        });
        FTimer.start(10);
    }
    bool Fired() const { return FFired; }

private:
    QTimer FTimer;
    bool FFired = false;
};

// A delete that takes half a minute for the table tb only.
QString SlowForTb(const QString& Backend)
{
    if (Backend == "postgres")
        return "delete from %TABLE% where (select count(*) from pg_sleep(case when '%TABLE%' = 'tb' then 30 else 0 end)) = 1";
    if (Backend == "mariadb")
        return "delete from %TABLE% where sleep(if('%TABLE%' = 'tb', 30, 0)) = 0";
    return "delete from %TABLE% where (with recursive c(x) as (select 1 union all select x + 1 from c"
           " where x < (case when '%TABLE%' = 'tb' then 2000000000 else 1 end)) select count(*) from c) > 0";
}

// The rows left in ta, tb and tc, as "1 0 1", seen by the database's client.
QString Rows(const TestDatabase& Db)
{
    QStringList Each;
    for (const char* Table : {"ta", "tb", "tc"})
        Each << Db.Query(QString("select count(*) from %1;").arg(Table)).trimmed();
    return Each.join(' ');
}

} // namespace

class tst_runcontrol : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ConfigureApplication(); }
    void stopDuringLongStatement_data();
    void stopDuringLongStatement();
    void closingWaitsForTheRun();
    void failuresOutliveTheLog();
    void stopEndsRetries();
    void stopCancelsAHangingLogin();
    void stopEndsAQueryWaitingForALock();
    void confirmationNamesTheDatabase_data() { AddBackendRows(); }
    void confirmationNamesTheDatabase();
    void ownChecksAreOneLineEach();
};

void tst_runcontrol::stopDuringLongStatement_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("transaction");
    for (const char* Backend : {"sqlite", "postgres", "mariadb"})
        for (bool Transaction : {true, false})
            QTest::addRow("%s, switch %s", Backend, Transaction ? "on" : "off") << QString(Backend) << Transaction;
}

void tst_runcontrol::stopDuringLongStatement()
{
    QFETCH(QString, backend);
    QFETCH(bool, transaction);
    MAKE_TEST_DATABASE(Db, backend, "tst_run_stop");
    Db->Query("create table ta (a integer); insert into ta values (1);"
              "create table tb (a integer); insert into tb values (1);"
              "create table tc (a integer); insert into tc values (1);");
    Window Win;
    Win.SetUp(Db->ConnectionString(), {"ta", "tb", "tc"}, transaction, SlowForTb(backend));
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    QVERIFY(!Win.btnStop->isEnabled());

    bool StopEnabled = false;
    QString Progress;
    // Stopped once the statement has run two seconds and a half: the status
    // bar, redrawn every second, says for how long it has.
    AtLogLine During(Win.EventLog, "delete from tb", [&] {
        QTimer::singleShot(2500, &Win.W, [&] {
            StopEnabled = Win.btnStop->isEnabled();
            Progress = Win.StatusBar->currentMessage();
            Win.btnStop->click();
        });
    });
    Win.btnRun->click();
    Win.WaitIdle();

    QVERIFY(During.Fired());
    QVERIFY(StopEnabled);
    QVERIFY2(Progress.startsWith("Running 2 of 3: tb, 0:0"), qPrintable(Progress));
    QVERIFY2(QRegularExpression(R"(\(its statement 0:0[12]\)$)").match(Progress).hasMatch(), qPrintable(Progress));
    const QStringList Log = Win.Log();
    QVERIFY(!Log.contains("delete from tc"));
    if (transaction) {
        // SQLite ends the transaction itself at the interrupt: its "cannot
        // rollback" may stand between the two lines.
        QCOMPARE(Log.last(), QString("*** Transaction rollback"));
        QVERIFY(Log.indexOf("*** Batch stopped") >= Log.size() - 3);
        QCOMPARE(Rows(*Db), QString("1 1 1"));
    } else {
        QCOMPARE(Log.mid(Log.size() - 2),
                 (QStringList{"*** Batch stopped", "*** 1 of 3 statements completed before the stop"}));
        QCOMPARE(Rows(*Db), QString("0 1 1"));
    }
    QVERIFY(!Win.btnStop->isEnabled());
    QVERIFY(EditingControlsEnabled(&Win.W));
    QCOMPARE(Win.StatusBar->currentMessage(), QString());
    QVERIFY(!Win.Connection->InTransaction());
}

// The run's own question which tables hold rows waits for another
// session's lock, which is not released before the run has ended: Stop ends
// it all the same.
void tst_runcontrol::stopEndsAQueryWaitingForALock()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_run_stop_lock");
    Db->Query("create table ta (a integer); insert into ta values (1);");
    TADOConnection Locker;
    Connect(Locker, Db->ConnectionString());
    Locker.BeginTrans();
    Locker.QueryRows("lock table ta in access exclusive mode; select 1", 1);
    Window Win;
    Win.SetUp(Db->ConnectionString(), {"ta"}, true, "delete from %TABLE%");
    Find<QCheckBox>(&Win.W, "cbSkipEmpty")->setChecked(true);
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    AtLogLine During(Win.EventLog, LogLine::Start, [&] { QTimer::singleShot(300, Win.btnStop, &QPushButton::click); });
    Win.btnRun->click();
    Win.WaitIdle();
    Locker.RollbackTrans();
    QVERIFY(During.Fired());
    const QStringList Log = Win.Log();
    QCOMPARE(Log.mid(Log.size() - 2), (QStringList{"*** Batch stopped", "*** Transaction rollback"}));
    QCOMPARE(Db->Query("select count(*) from ta;"), QString("1"));
}

// A run that a conflict rolls back starts again, as many times as the
// window's option says; Stop during the retries ends them, with nothing done.
void tst_runcontrol::stopEndsRetries()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_run_retries");
    Db->Query("create table ta (a integer); insert into ta values (1);");
    Window Win;
    // Every try deletes the row, then fails as a conflict would.
    Win.SetUp(Db->ConnectionString(), {"ta"}, true,
              "delete from %TABLE%; do $$ begin raise exception 'busy elsewhere' using errcode = '40001'; end $$");
    Find<QSpinBox>(&Win.W, "seRetries")->setValue(100);
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    AtLogLine During(Win.EventLog, "*** Retrying after a conflict (3 of 100)", [&] { Win.btnStop->click(); });
    Win.btnRun->click();
    Win.WaitIdle();

    QVERIFY(During.Fired());
    const QStringList Log = Win.Log();
    QVERIFY2(Log.filter("*** Retrying after a conflict").size() <= 4, qPrintable(Log.join('\n')));
    QVERIFY2(Log.filter("busy elsewhere").size() >= 3, qPrintable(Log.join('\n')));
    QVERIFY2(Log.contains("*** Batch stopped"), qPrintable(Log.join('\n')));
    QCOMPARE(Db->Query("select count(*) from ta;"), QString("1"));
    QVERIFY(!Win.btnStop->isEnabled());
    QVERIFY(EditingControlsEnabled(&Win.W));
    QVERIFY(!Win.Connection->InTransaction());
}

// A server that takes the connection and never answers: Add Tables waits
// for the login with the window free, saying so in the status bar; Stop
// gives the login up at once, and nothing is asked or added.
void tst_runcontrol::stopCancelsAHangingLogin()
{
    auto Silent = std::make_unique<SilentServer>();
    Window Win;
    Win.SetUp(Silent->ConnectionString(), {}, true, "delete from %TABLE%");
    BoxAnswerer Boxes;
    Find<QToolButton>(&Win.W, "btnSelectTables")->click();
    QTest::qWait(300);
    QCOMPARE(Win.W.State(), TfrmMain::TState::Connecting);
    QCOMPARE(Win.StatusBar->currentMessage(), QString("Connecting to the database... (Stop or Esc cancels)"));
    QVERIFY(Win.btnStop->isEnabled());
    QVERIFY(!Win.btnRun->isEnabled());
    Win.btnStop->click();
    QCOMPARE(Win.W.State(), TfrmMain::TState::Idle);
    QVERIFY(EditingControlsEnabled(&Win.W));
    QVERIFY(!Win.btnStop->isEnabled());
    QCOMPARE(Win.StatusBar->currentMessage(), QString("Stopped before anything ran"));
    Silent.reset();
    QTest::qWait(300);
    QVERIFY(Boxes.Boxes().isEmpty());
    QCOMPARE(Win.TableList->Count(), 0);
}

// The close box during a run leaves the window on screen, saying that the
// program ends with the run; Stop still works, and then the window goes.
void tst_runcontrol::closingWaitsForTheRun()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table ta (a integer); insert into ta values (1); create table tb (a integer);"
              "insert into tb values (1); create table tc (a integer);");
    Window Win;
    Win.SetUp(Db->ConnectionString(), {"ta", "tb", "tc"}, true, SlowForTb("sqlite"));
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    bool VisibleAfterClose = false;
    QString Title, Status;
    AtLogLine During(Win.EventLog, "delete from tb", [&] {
        Win.W.close();
        VisibleAfterClose = Win.W.isVisible();
        Title = Win.W.windowTitle();
        Status = Win.StatusBar->currentMessage();
        Win.btnStop->click();
    });
    Win.btnRun->click();
    Win.WaitIdle();

    QVERIFY(During.Fired());
    QVERIFY(VisibleAfterClose);
    QCOMPARE(Title, QString("Clearhold - closes when the run ends"));
    QVERIFY2(Status.endsWith("the program ends when the run does"), qPrintable(Status));
    QVERIFY(Win.Log().contains("*** Batch stopped"));
    QTRY_VERIFY(!Win.W.isVisible());
}

// With the switch off and the failing table first, the log view drops the
// failure long before the end; the list still marks the entry and the saved
// log has every line.
void tst_runcontrol::failuresOutliveTheLog()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    QString Create;
    QStringList Tables{"missing_table"};
    for (int i = 0; i < 600; ++i) {
        Create += QString("create table t%1 (a integer);").arg(i);
        Tables << QString("t%1").arg(i);
    }
    Db->Query(Create);
    Window Win;
    Win.SetUp(Db->ConnectionString(), Tables, false, "delete from %TABLE%");
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    Win.btnRun->click();
    Win.WaitIdle();

    QStringList Full;
    const QString Failure = DriverFailure(*Db, "delete from missing_table\r\n");
    for (const QString& Table : Tables) {
        Full << "delete from " + Table << "";
        if (Table == "missing_table")
            Full << Failure.split('\n');
    }
    Full << "*** Batch completed with errors";
    QVERIFY(!Win.Log().contains(Failure)); // dropped from the view
    TTableListModel* Listed = Win.TableList->Tables();
    QVERIFY(Listed->IsMarked(0));
    QCOMPARE(Listed->index(0).data(Qt::ToolTipRole).toString(), Failure);
    QVERIFY(!Listed->IsMarked(1));

    const QString Saved = QDir::temp().filePath("tst_runcontrol_saved.log");
    QFile::remove(Saved);
    Boxes.QueueFile(Saved);
    Win.Trigger("FileSaveLog");
    Win.WaitIdle();
    QFile File(Saved);
    QVERIFY(File.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(File.readAll()), Full.join('\n') + '\n');
    File.remove();

    // Any change of the list takes the marks away.
    Win.TableList->SetCurrentRow(1);
    Find<QAction>(&Win.W, "pmMoveUp")->trigger();
    QVERIFY(!Listed->IsMarked(0) && !Listed->IsMarked(1));
    QCOMPARE(Listed->index(1).data(Qt::ToolTipRole).toString(), QString());
}

void tst_runcontrol::confirmationNamesTheDatabase()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_run_confirm");
    Db->Query("create table ta (a integer); create table tb (a integer);");
    Window Win;
    Win.SetUp(Db->ConnectionString(), {"ta", "tb"}, true, "delete from %TABLE%");
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Cancel);
    Win.btnRun->click();
    Win.WaitIdle();
    QCOMPARE(Boxes.Texts(), QStringList{"Run batch?"});
    const QString Details = Boxes.Boxes().first().InformativeText;
    const QString Dbms = backend == "postgres" ? "PostgreSQL" : backend == "mariadb" ? "MariaDB" : "SQLite";
    QVERIFY2(Details.startsWith("2 tables in " + Dbms + " database "), qPrintable(Details));
    const QString Database = backend == "sqlite" ? Db->ConnectionString().section("Database=", 1) : "tst_run_confirm";
    QVERIFY2(Details.contains('"' + Database + '"'), qPrintable(Details));
    QVERIFY2(Details.endsWith("in one transaction, rolled back at the first failure."), qPrintable(Details));
    // Nothing of the login: MariaDB's test password is "clearhold".
    QVERIFY(!Details.contains("Pwd", Qt::CaseInsensitive));
    if (backend == "mariadb")
        QVERIFY(!Details.contains("clearhold", Qt::CaseInsensitive));

    Win.cbTransaction->setChecked(false);
    Boxes.Queue(QMessageBox::Cancel);
    Win.btnRun->click();
    Win.WaitIdle();
    QVERIFY(Boxes.Boxes().last().InformativeText.endsWith("without a transaction: each statement stays done."));
}

// The program's own checks show in the log as one line each, not as their
// SQL.
void tst_runcontrol::ownChecksAreOneLineEach()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_run_own_lines");
    Db->Query("create table ta (id int primary key); create table tb (ref int references ta (id));"
              "create table tc (a int); insert into ta values (1); insert into tb values (1);");
    Window Win;
    Win.SetUp(Db->ConnectionString(), {"ta", "tb", "tc"}, true, "delete from %TABLE%");
    Find<QCheckBox>(&Win.W, "cbSkipEmpty")->setChecked(true);
    Find<QCheckBox>(&Win.W, "cbDeferKeys")->setChecked(true);
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    Win.btnRun->click();
    Win.WaitIdle();
    QCOMPARE(Win.Log(), (QStringList{LogLine::Start, "*** Foreign keys checked at the end of the run, by counting "
                                                     "orphaned rows before the commit",
                                     "*** Skipping empty tables: 2 of 3 tables hold rows", "delete from ta", "",
                                     "delete from tb", "", LogLine::Checked,
                                     "*** Checked 1 foreign key for orphaned rows: none", LogLine::Succeeded,
                                     LogLine::Commit}));
}

QTEST_MAIN(tst_runcontrol)
#include "tst_runcontrol.moc"
