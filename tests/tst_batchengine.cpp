#include "ADODB.h"
#include "ADOUtils.h"
#include "Catalogue.h"
#include "BatchPlan.h"
#include "BatchRun.h"
#include "Exceptions.h"
#include "PreparedRun.h"
#include "Template.h"
#include "TestSupport.h"

#include <QtTest>
#include <stdexcept>

// The batch engine without a window: its text rules, and its runs on a real
// SQLite database.

Q_DECLARE_METATYPE(TBatchOutcome)

namespace {

QString CheckMessage(int Count, const QString& Template)
{
    try {
        CheckBatchInput(Count, Template);
    } catch (const Exception& E) {
        return E.Message();
    }
    return QString();
}

// An engine on its own connection to Db, recording its log as lines.
struct Engine {
    explicit Engine(const TestDatabase& Db, const QString& Options = QString())
        : Engine(Db.ConnectionString() + Options)
    {
    }
    explicit Engine(const QString& ConnectionString) : Run(Connection, Command)
    {
        Connect(Connection, ConnectionString);
        Command.SetConnection(&Connection);
        Run.OnLog = [this](const QString& Text, TLogKind Kind) {
            if (Kind == TLogKind::lkFailure)
                Failures << Text;
            Log << Text.split(QStringLiteral("\r\n"));
            if (OnLine)
                OnLine(Text);
        };
    }
    // The run as the front ends prepare it, on these tables with this
    // template and switch, the rest of Options as given.
    TBatchResult Go(const QList<TTableName>& Tables, const QString& Template, bool Transaction,
                    TRunOptions Options = TRunOptions())
    {
        Prepare(Tables, Template, Transaction, Options);
        return Run.Run(Prepared);
    }
    void Prepare(const QList<TTableName>& Tables, const QString& Template, bool Transaction,
                 TRunOptions Options = TRunOptions())
    {
        Options.Tables = Tables;
        Options.Template = Template;
        Options.Transaction = Transaction;
        Prepared = PrepareRun(Connection, Options, false);
    }
    TADOConnection Connection;
    TADOCommand Command;
    TBatchRun Run;
    TPreparedRun Prepared;
    QStringList Log;
    QStringList Failures;
    std::function<void(const QString&)> OnLine;
};

// The tables of keys written "child>parent": child.ref references
// parent.id; "/cascade" adds ON DELETE CASCADE, and "/null" leaves the
// child's rows referencing nothing. Every table gets rows 1 and 2, and each
// child's rows reference row 1: in a self-reference, deleting row 1 first
// breaks the key of row 2 until the end. SQLite takes its keys only in CREATE
// TABLE, where it may name a table still to come; the servers add them once
// every table exists. Tables receives the tables ("parent" where no key names
// one).
QString KeySchema(const QString& Backend, const QStringList& Keys, bool Deferrable, QStringList& Tables)
{
    auto Referenced = [](const QString& Key) { return Key.section('>', 1).section('/', 0, 0); };
    auto Rule = [](const QString& Key) { return Key.endsWith("/cascade") ? QString(" on delete cascade") : QString(); };
    Tables.clear();
    for (const QString& Key : Keys)
        for (const QString& Table : {Key.section('>', 0, 0), Referenced(Key)})
            if (!Tables.contains(Table))
                Tables << Table;
    if (Tables.isEmpty())
        Tables << "parent";
    QString Sql;
    for (const QString& Table : Tables) {
        QString Reference;
        for (const QString& Key : Keys)
            if (Key.startsWith(Table + '>') && Backend == "sqlite")
                Reference = QString(" references %1 (id)%2").arg(Referenced(Key), Rule(Key));
        Sql += QString("create table %1 (id integer primary key, ref integer%2);").arg(Table, Reference);
    }
    if (Backend != "sqlite")
        for (const QString& Key : Keys)
            Sql += QString("alter table %1 add constraint fk_%1 foreign key (ref) references %2 (id)%3%4;")
                       .arg(Key.section('>', 0, 0), Referenced(Key), Rule(Key),
                            Deferrable && Backend == "postgres" ? " deferrable" : "");
    for (const QString& Table : Tables)
        Sql += QString("insert into %1 values (1, null), (2, null);").arg(Table);
    for (const QString& Key : Keys)
        if (!Key.endsWith("/null"))
            Sql += QString("update %1 set ref = 1;").arg(Key.section('>', 0, 0));
    return Sql;
}

using namespace LogLine;

} // namespace

class tst_batchengine : public QObject {
    Q_OBJECT
private slots:
    void templateText_data();
    void templateText();
    void inputChecks_data();
    void inputChecks();
    void expansion_data();
    void expansion();
    void outcomes_data();
    void outcomes();
    void scopeRollsBackOnAnyWayOut();
    void stop_data();
    void stop();
    void oddNames_data();
    void oddNames();
    void catalogueEntries_data();
    void catalogueEntries();
    void nulNeverSent();
    void lostConnection();
    void failedCommit_data() { AddBackendRows(); }
    void failedCommit();
    void keysCheckedAtTheEnd_data();
    void keysCheckedAtTheEnd();
    void planFindings_data();
    void planFindings();
    void skipEmpty_data();
    void skipEmpty();
};

void tst_batchengine::templateText_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("sent");
    QTest::newRow("one line") << "delete from %TABLE%" << "delete from %TABLE%\r\n";
    QTest::newRow("final line break not counted") << "delete from %TABLE%\n" << "delete from %TABLE%\r\n";
    QTest::newRow("inner empty lines kept") << "\nselect %TABLE%\n\n" << "\r\nselect %TABLE%\r\n\r\n";
    QTest::newRow("empty") << "" << "";
}

void tst_batchengine::templateText()
{
    QFETCH(QString, editor);
    QFETCH(QString, sent);
    QCOMPARE(TemplateText(TemplateLines(editor)), sent);
}

void tst_batchengine::inputChecks_data()
{
    QTest::addColumn<int>("tables");
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QString>("message");
    const QString Missing = QStringLiteral("Table variable \"%TABLE%\" is missing");
    QTest::newRow("no tables comes first") << 0 << "" << "No tables selected";
    QTest::newRow("blank") << 1 << " \r\n\t\r\n" << "No command text specified";
    QTest::newRow("no placeholder") << 1 << "delete from t\r\n" << Missing;
    QTest::newRow("broken placeholder") << 1 << "delete from %TABLE\r\n" << Missing;
    QTest::newRow("lower case accepted") << 1 << "delete from %table%\r\n" << "";
    QTest::newRow("mixed case accepted") << 3 << "delete from %TaBlE%\r\n" << "";
}

void tst_batchengine::inputChecks()
{
    QFETCH(int, tables);
    QFETCH(QString, templ);
    QFETCH(QString, message);
    QCOMPARE(CheckMessage(tables, templ), message);
}

void tst_batchengine::expansion_data()
{
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("statement");
    QTest::newRow("any case, every one") << "select '%TABLE%', '%table%'" << "s.t" << "select 's.t', 's.t'";
    QTest::newRow("inserted name not searched again") << "x %TABLE% y" << "a%TABLE%b" << "x a%TABLE%b y";
    QTest::newRow("other letters untouched") << "%TABLÉ% %TABLE%" << "t" << "%TABLÉ% t";
}

void tst_batchengine::expansion()
{
    QFETCH(QString, templ);
    QFETCH(QString, table);
    QFETCH(QString, statement);
    QCOMPARE(ExpandStatement(templ, table), statement);
}

void tst_batchengine::outcomes_data()
{
    QTest::addColumn<bool>("transaction");
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<TBatchOutcome>("outcome");
    QTest::addColumn<int>("executed");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("rowsLeft"); // in ta and tb, seen from another connection
    QTest::newRow("off, all succeed") << false << QStringList{"ta", "tb"} << TBatchOutcome::boSucceeded << 2 << 0
                                      << "0 0";
    QTest::newRow("on, all succeed") << true << QStringList{"ta", "tb"} << TBatchOutcome::boSucceeded << 2 << 0
                                     << "0 0";
    QTest::newRow("off, one fails, the rest run")
        << false << QStringList{"ta", "nope", "tb"} << TBatchOutcome::boCompletedWithErrors << 2 << 1 << "0 0";
    QTest::newRow("on, one fails, all undone")
        << true << QStringList{"ta", "nope", "tb"} << TBatchOutcome::boRolledBack << 1 << 1 << "1 1";
}

void tst_batchengine::outcomes()
{
    QFETCH(bool, transaction);
    QFETCH(QStringList, tables);
    QFETCH(TBatchOutcome, outcome);
    QFETCH(int, executed);
    QFETCH(int, failed);
    QFETCH(QString, rowsLeft);
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table ta (a integer); insert into ta values (1);"
              "create table tb (a integer); insert into tb values (1);");

    Engine E(*Db);
    const TBatchResult Result = E.Go(TableNames(tables), "delete from %TABLE%\r\n", transaction);
    QCOMPARE(Result.Outcome, outcome);
    QCOMPARE(Result.Executed, executed);
    QCOMPARE(Result.Failed, failed);
    QCOMPARE(E.Failures.size(), failed);
    QCOMPARE(Db->Query("select (select count(*) from ta) || ' ' || (select count(*) from tb);"), rowsLeft);
    QVERIFY(!E.Connection.InTransaction());

    // The log's frame: what it starts and ends with for each outcome.
    QCOMPARE(E.Log.first() == Start, transaction);
    const QStringList Ends = {
        outcome == TBatchOutcome::boRolledBack ? Rollback
        : transaction                          ? Commit
        : failed                               ? WithErrors
                                               : Succeeded};
    QCOMPARE(E.Log.mid(E.Log.size() - 1), Ends);
    QVERIFY(!E.Log.contains("delete from tb") || outcome != TBatchOutcome::boRolledBack);
}

// Whatever leaves a run with its transaction open (here a failure in the log
// after the last statement), the transaction is rolled back, not left open
// and not committed.
void tst_batchengine::scopeRollsBackOnAnyWayOut()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table ta (a integer); insert into ta values (1);");
    Engine E(*Db);
    E.OnLine = [](const QString& Line) {
        if (Line == Succeeded)
            throw std::runtime_error("the log failed");
    };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, E.Go(TableNames({"ta"}), "delete from %TABLE%\r\n", true));
    QVERIFY(!E.Connection.InTransaction());
    QCOMPARE(Db->Query("select count(*) from ta;"), QString("1"));
}

void tst_batchengine::stop_data()
{
    QTest::addColumn<bool>("transaction");
    QTest::addColumn<int>("stopAt"); // stop when this statement is logged; -1: before the run
    QTest::addColumn<QString>("rowsLeft");
    QTest::newRow("on, before the run") << true << -1 << "1 1 1";
    QTest::newRow("on, at the second statement") << true << 1 << "1 1 1";
    QTest::newRow("off, at the second statement") << false << 1 << "0 1 1";
}

// A stop cancels the statement it meets (here before the statement could
// start: it never runs), starts no further one, and commits nothing.
void tst_batchengine::stop()
{
    QFETCH(bool, transaction);
    QFETCH(int, stopAt);
    QFETCH(QString, rowsLeft);
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table ta (a integer); insert into ta values (1);"
              "create table tb (a integer); insert into tb values (1);"
              "create table tc (a integer); insert into tc values (1);");
    Engine E(*Db);
    int Statements = 0;
    E.OnLine = [&](const QString& Line) {
        if (Line.startsWith("delete") && Statements++ == stopAt)
            E.Run.Stop();
    };
    E.Prepare(TableNames({"ta", "tb", "tc"}), "delete from %TABLE%\r\n", transaction);
    if (stopAt < 0)
        E.Run.Stop();
    const TBatchResult Result = E.Run.Run(E.Prepared);

    QCOMPARE(Result.Outcome, TBatchOutcome::boStopped);
    QCOMPARE(Result.Executed, std::max(stopAt, 0));
    QCOMPARE(Db->Query("select (select count(*) from ta) || ' ' || (select count(*) from tb) || ' ' || "
                       "(select count(*) from tc);"),
             rowsLeft);
    QVERIFY(!E.Log.contains("delete from tc"));
    QStringList Tail{Stopped};
    if (transaction)
        Tail << Rollback;
    else
        Tail << QString("*** %1 of 3 statements completed before the stop").arg(stopAt);
    QCOMPARE(E.Log.mid(E.Log.size() - Tail.size()), Tail);
    QVERIFY(!E.Connection.InTransaction());
}

void tst_batchengine::oddNames_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("name");    // the table's own name
    QTest::addColumn<bool>("plain");      // whether %TABLE% runs it as it stands
    const char* const Names[][2] = {
        {"plain_name", "1"},     {"sales report", "0"}, {"t1; drop table victim", "0"}, {"it's", "0"},
        {"say \"hi\"", "0"},     {"MixedCase", "1"},        {"gr\xc3\xb6\xc3\x9f" "e", "1"},
        {"\xf0\x9f\x8e\x89party", "0"}, {"a`b", "0"},     {"x]y", "0"},
        // MariaDB reads "#" as a comment and "@" as a variable: with a table
        // victim beside it, "delete from victim#" would empty victim.
        {"victim#", "0"},        {"at@sign", "0"},          {"dollar$", "1"},
    };
    for (const char* Backend : {"sqlite", "postgres", "mariadb"})
        for (const auto& Name : Names)
            // MariaDB's identifiers cannot hold characters of four UTF-8 bytes.
            if (strcmp(Backend, "mariadb") != 0 || static_cast<unsigned char>(Name[0][0]) < 0xF0)
                QTest::addRow("%s, %s", Backend, Name[0]) << QString(Backend) << QString::fromUtf8(Name[0])
                                                      << (Name[1][0] == '1');
}

// A name that is not plain never goes into a statement as it stands: with
// %TABLE% it is refused, with %QUOTED_TABLE% it empties exactly that table.
// Nothing else is touched either way.
void tst_batchengine::oddNames()
{
    QFETCH(QString, backend);
    QFETCH(QString, name);
    QFETCH(bool, plain);
    MAKE_TEST_DATABASE(Db, backend, "tst_engine_names");
    const QString Q = backend == "mariadb" ? "`" : "\"";
    const QString Quoted = Q + QString(name).replace(Q, Q + Q) + Q;
    Db->Query(QString("create table victim (a integer); insert into victim values (1);"
                      "create table %1 (a integer); insert into %1 values (1);")
                  .arg(Quoted));
    // The entry as Add Tables lists it.
    const QString Entry = backend == "postgres" ? "public." + name : name;
    const QString Count = QString("select count(*) from %1;").arg(Quoted);

    {
        Engine E(*Db);
        const TBatchResult Result = E.Go(TableNames({Entry}), "delete from %TABLE%\r\n", true);
        // PostgreSQL would fold "MixedCase" written bare into another name:
        // %TABLE% refuses it as it refuses a name that is not plain.
        const bool Plain = plain && !(backend == "postgres" && name == "MixedCase");
        QCOMPARE(Result.Outcome == TBatchOutcome::boRolledBack, !Plain);
        if (!Plain)
            QCOMPARE(E.Failures, QStringList{QString("Not run: \"%1\" is not a plain name for %TABLE%; "
                                                     "use %QUOTED_TABLE% to have it quoted.")
                                                 .arg(Entry)});
        else
            QVERIFY(E.Failures.isEmpty());
        QCOMPARE(Db->Query(Count), QString(Plain ? "0" : "1"));
    }
    QCOMPARE(Db->Query("select count(*) from victim;"), QString("1"));

    Db->Query(QString("insert into %1 values (2);").arg(Quoted));
    Engine E(*Db);
    const TBatchResult Result = E.Go(TableNames({Entry}), "delete from %quoted_table%\r\n", true);
    QCOMPARE(Result.Outcome, TBatchOutcome::boSucceeded);
    QCOMPARE(Db->Query(Count), QString("0"));
    QCOMPARE(Db->Query("select count(*) from victim;"), QString("1"));
}

void tst_batchengine::catalogueEntries_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("setup");   // the table, and a victim that a misread name would hit
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("entry");   // as the catalogue lists it
    QTest::addColumn<QString>("victim");  // a query counting the victim's rows
    QTest::addColumn<QString>("count");   // a query counting the table's rows

    QTest::newRow("mariadb, victim#")
        << "mariadb" << "create table victim (a int); create table `victim#` (a int);" << "" << "victim#"
        << "`victim#`" << "select count(*) from victim" << "select count(*) from `victim#`";
    QTest::newRow("mariadb, a dot in the name")
        << "mariadb"
        << "create database if not exists clh_a; create table if not exists clh_a.b (a int); "
           "delete from clh_a.b; create table `clh_a.b` (a int);"
        << "" << "clh_a.b" << "`clh_a.b`" << "select count(*) from clh_a.b" << "select count(*) from `clh_a.b`";
    QTest::newRow("sqlite, a dot in the name")
        << "sqlite" << "create table victim (a int); create table \"a.b\" (a int);" << "" << "a.b" << "\"a.b\""
        << "select count(*) from victim" << "select count(*) from \"a.b\"";
    QTest::newRow("sqlite, brackets in the name")
        << "sqlite" << "create table br (a int); create table \"[br]\" (a int);" << "" << "[br]" << "\"[br]\""
        << "select count(*) from br" << "select count(*) from \"[br]\"";
    QTest::newRow("sqlite, quotes in the name")
        << "sqlite" << "create table qq (a int); create table \"\"\"qq\"\"\" (a int);" << "" << "\"qq\""
        << "\"\"\"qq\"\"\"" << "select count(*) from qq" << "select count(*) from \"\"\"qq\"\"\"";
    QTest::newRow("postgres, quotes in the name")
        << "postgres" << "create table qq (a int); create table \"\"\"qq\"\"\" (a int);" << "public" << "\"qq\""
        << "public.\"\"\"qq\"\"\"" << "select count(*) from qq" << "select count(*) from \"\"\"qq\"\"\"";
    // "s.x".t and s."x.t" were both listed as s.x.t.
    const QString Dotted = "create schema \"s.x\"; create schema s; create table \"s.x\".t (a int); "
                           "create table s.\"x.t\" (a int);";
    QTest::newRow("postgres, a dot in the schema") << "postgres" << Dotted << "s.x" << "t" << "\"s.x\".t"
                                                   << "select count(*) from s.\"x.t\""
                                                   << "select count(*) from \"s.x\".t";
    QTest::newRow("postgres, a dot in the table") << "postgres" << Dotted << "s" << "x.t" << "s.\"x.t\""
                                                  << "select count(*) from \"s.x\".t"
                                                  << "select count(*) from s.\"x.t\"";
}

// The catalogue lists every table by an entry that names it and no other,
// and both placeholders run that entry as exactly that table.
void tst_batchengine::catalogueEntries()
{
    QFETCH(QString, backend);
    QFETCH(QString, setup);
    QFETCH(QString, schema);
    QFETCH(QString, name);
    QFETCH(QString, entry);
    QFETCH(QString, victim);
    QFETCH(QString, count);
    MAKE_TEST_DATABASE(Db, backend, "tst_engine_catalogue");
    Db->Query(setup);
    const QString Victim = victim.mid(victim.indexOf(" from ") + 6);
    const QString Table = count.mid(count.indexOf(" from ") + 6);
    auto Fill = [&] {
        Db->Query(QString("delete from %1; insert into %1 values (1); delete from %2; insert into %2 values (1);")
                      .arg(Victim, Table));
    };

    QString Listed;
    {
        TADOConnection Connection;
        Connect(Connection, Db->ConnectionString());
        for (const TCatalogueTable& T : CatalogueTables(Connection))
            if (T.Schema == schema && T.Table == name)
                Listed = T.Entry;
    }
    QCOMPARE(Listed, entry);

    for (const QString Template : {"delete from %TABLE%", "delete from %QUOTED_TABLE%"}) {
        Fill();
        Engine E(*Db);
        QCOMPARE(E.Go(TableNames({Listed}), Template + "\r\n", true).Outcome, TBatchOutcome::boSucceeded);
        QCOMPARE(Db->Query(count + ";"), QString("0"));
        QCOMPARE(Db->Query(victim + ";"), QString("1"));
    }
}

// The connection goes while the transaction is open: the rollback cannot
// reach the server either, and the log still ends saying that nothing was
// committed.
void tst_batchengine::lostConnection()
{
    MAKE_TEST_DATABASE(Db, "mariadb", "tst_engine_lost");
    Engine E(*Db);
    const TBatchResult Result = E.Go(TableNames({"t"}), "kill connection_id() /* %TABLE% */\r\n", true);
    QCOMPARE(Result.Outcome, TBatchOutcome::boRolledBack);
    QVERIFY2(E.Log.last().startsWith("*** Transaction rollback (the rollback failed, nothing was committed: "),
             qPrintable(E.Log.join('\n')));
}

// A NUL in a name would cut the statement short where the driver reads it as
// a C string: "delete from t<NUL> where a > 1" would empty t.
void tst_batchengine::nulNeverSent()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table t (a integer); insert into t values (1); insert into t values (2);");
    const QString Entry = QString("t") + QChar(0);
    Engine E(*Db);
    const TBatchResult Result = E.Go(TableNames({Entry}), "delete from %TABLE% where a > 1\r\n", false);
    QCOMPARE(Result.Outcome, TBatchOutcome::boCompletedWithErrors);
    QVERIFY2(E.Failures.value(0).contains("\"t\\0\" is not a plain name"), qPrintable(E.Failures.value(0)));
    // Below the engine too: the data-access layer never sends such a text.
    E.Command.SetCommandText(QString("delete from t") + QChar(0) + " where a > 1");
    QVERIFY_THROWS_EXCEPTION(Exception, E.Command.Execute());
    QCOMPARE(Db->Query("select count(*) from t;"), QString("2"));
}

// A commit the database refuses (a deferred foreign key checked at commit):
// the log says so and ends with the rollback, the run counts as failed, and
// no transaction is left open.
void tst_batchengine::failedCommit()
{
    QFETCH(QString, backend);
    if (backend == "mariadb")
        QSKIP("MariaDB checks foreign keys at each statement; it has no deferred constraints");
    MAKE_TEST_DATABASE(Db, backend, "tst_engine_commit");
    Db->Query("create table p (id integer primary key);"
              "create table c (pid integer references p (id) deferrable initially deferred);");
    // The SQLite driver checks foreign keys only when asked to.
    Engine E(*Db, backend == "sqlite" ? ";FKSupport=1" : "");
    const TBatchResult Result = E.Go(TableNames({"c"}), "insert into %TABLE% values (42)\r\n", true);
    QCOMPARE(Result.Outcome, TBatchOutcome::boRolledBack);
    QCOMPARE(Result.Failed, 1);
    QCOMPARE(E.Failures.size(), 1);
    // The summary still comes before the commit; the failure and the
    // rollback follow it.
    QCOMPARE(E.Log.mid(E.Log.size() - 3), (QStringList{Succeeded, E.Failures.first(), Rollback}));
    QVERIFY(!E.Log.contains(Commit));
    QVERIFY(!E.Connection.InTransaction());
    QCOMPARE(Db->Query("select count(*) from c;"), QString("0"));
}

void tst_batchengine::keysCheckedAtTheEnd_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("keys");   // "child>parent": child.ref references parent.id
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<bool>("deferrable");    // the keys declared DEFERRABLE (PostgreSQL)
    QTest::addColumn<bool>("superuser");     // else a PostgreSQL login without superuser rights
    QTest::addColumn<QString>("expected");   // "emptied", "rolled back" or "refused"
    const QStringList Pair = {"staff>store", "store>staff"};
    const QStringList Three = {"a>b", "b>c", "c>a"};
    for (const char* B : {"sqlite", "postgres", "mariadb"}) {
        const QByteArray Name(B);
        QTest::newRow(Name + ": two-table cycle") << B << Pair << QStringList{"store", "staff"} << false << true
                                                  << "emptied";
        QTest::newRow(Name + ": three-table cycle, deferrable keys")
            << B << Three << QStringList{"a", "b", "c"} << true << true << "emptied";
        QTest::newRow(Name + ": a table that references itself")
            << B << QStringList{"emp>emp"} << QStringList{"emp"} << false << true << "emptied";
        QTest::newRow(Name + ": an unlisted child left with orphans")
            << B << QStringList{"child>parent"} << QStringList{"parent"} << true << true << "rolled back";
    }
    QTest::newRow("postgres: keys not deferrable, a login without superuser rights")
        << "postgres" << Pair << QStringList{"store", "staff"} << false << false << "refused";
    QTest::newRow("postgres: deferrable keys, a login without superuser rights")
        << "postgres" << Pair << QStringList{"store", "staff"} << true << false << "emptied";
}

// Tables that reference each other or themselves are emptied in any order
// when the keys are checked once at the end; rows left referencing nothing
// never commit, and where no way to defer the keys exists nothing runs.
void tst_batchengine::keysCheckedAtTheEnd()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, listed);
    QFETCH(bool, deferrable);
    QFETCH(bool, superuser);
    QFETCH(QString, expected);
    MAKE_TEST_DATABASE(Db, backend, "tst_engine_defer");
    QStringList Tables;
    QString Sql = KeySchema(backend, keys, deferrable, Tables);
    if (!superuser)
        Sql += "do $$ begin create role clearhold_plain login; exception when duplicate_object then null; end $$;"
               "grant all on all tables in schema public to clearhold_plain;";
    Db->Query(backend == "sqlite" ? "pragma foreign_keys = on;" + Sql : Sql);

    QString Cs = Db->ConnectionString() + (backend == "sqlite" ? ";FKSupport=1" : "");
    if (!superuser)
        Cs.replace("Uid=postgres", "Uid=clearhold_plain");
    Engine E(Cs);
    auto Rows = [&] {
        QStringList Counts;
        for (const QString& Table : Tables)
            Counts << Db->Query(QString("select count(*) from %1;").arg(Table));
        return Counts.join(' ');
    };
    const QString Untouched = Rows();
    TRunOptions Options;
    Options.DeferKeys = true;
    Options.Tables = TableNames(listed);
    Options.Template = "delete from %TABLE%\r\n";
    const TPreparedRun Prepared = PrepareRun(E.Connection, Options, false);
    if (!Prepared.Refusals.isEmpty()) {
        const QString Refusal = Prepared.Refusals.first();
        QCOMPARE(expected, QString("refused"));
        for (const QString& Key : keys)
            QVERIFY2(Refusal.contains(QString("\"fk_%1\"").arg(Key.section('>', 0, 0))), qPrintable(Refusal));
        QVERIFY2(Refusal.contains("DEFERRABLE"), qPrintable(Refusal));
        QCOMPARE(Rows(), Untouched);
        return;
    }
    QVERIFY2(expected != "refused", "the deferral was not refused");
    const TBatchResult Result = E.Run.Run(Prepared);
    // The deferral is the run's first word after the transaction's start.
    const QStringList Milestones = E.Log.filter(QRegularExpression("^\\*\\*\\* "));
    QVERIFY2(Milestones.value(1).startsWith("*** Foreign keys checked at the end of the run"),
             qPrintable(E.Log.join('\n')));
    if (expected == "emptied") {
        QVERIFY2(Result.Outcome == TBatchOutcome::boSucceeded, qPrintable(E.Log.join('\n')));
        QCOMPARE(Rows(), QString("0 0 0").left(2 * int(Tables.size()) - 1));
    } else {
        QCOMPARE(Result.Outcome, TBatchOutcome::boRolledBack);
        QVERIFY2(E.Failures.join('\n').contains(
                     QRegularExpression(": 2 rows of (public\\.)?child reference no row of (public\\.)?parent")),
                 qPrintable(E.Failures.join('\n')));
        QCOMPARE(E.Log.last(), Rollback);
        QCOMPARE(Rows(), Untouched);
    }
    // The checks are back on for whatever the connection runs next.
    if (backend == "mariadb")
        QCOMPARE(E.Connection.QueryRows("select @@foreign_key_checks", 1).front().front(), QString("1"));
}

void tst_batchengine::planFindings_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("keys");   // "child>parent[/cascade]": child.ref references parent.id
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<bool>("deferKeys");
    QTest::addColumn<QStringList>("findings"); // kinds, "(harmless)" added where no rows depend on it
    const QStringList Child = {"child>parent"};
    for (const char* B : {"sqlite", "postgres", "mariadb"}) {
        const QByteArray Name(B);
        QTest::newRow(Name + ": nothing to find") << B << Child << QStringList{"child", "parent"} << false << QStringList();
        QTest::newRow(Name + ": a table that does not exist")
            << B << QStringList() << QStringList{"nothere"} << false << QStringList{"missing-table"};
        // By the schema its catalogue gives it, or the database it is in.
        QTest::newRow(Name + ": a table named with its schema")
            << B << QStringList() << QStringList{Name == "sqlite" ? "main.parent" : Name == "postgres" ? "public.parent"
                                                                                        : "tst_engine_plan.parent"}
            << false << QStringList();
        QTest::newRow(Name + ": an unlisted child blocks")
            << B << Child << QStringList{"parent"} << false << QStringList{"blocking-child"};
        QTest::newRow(Name + ": an unlisted child whose rows reference nothing")
            << B << QStringList{"child>parent/null"} << QStringList{"parent"} << false
            << QStringList{"blocking-child (harmless)"};
        QTest::newRow(Name + ": a cascade into an unlisted table")
            << B << QStringList{"child>parent/cascade"} << QStringList{"parent"} << false
            << QStringList{"changes-unlisted"};
        QTest::newRow(Name + ": the wrong order") << B << Child << QStringList{"parent", "child"} << false
                                                  << QStringList{"wrong-order"};
        QTest::newRow(Name + ": a cycle") << B << QStringList{"a>b", "b>a"} << QStringList{"a", "b"} << false
                                          << QStringList{"cycle"};
        QTest::newRow(Name + ": a cycle, keys checked at the end")
            << B << QStringList{"a>b", "b>a"} << QStringList{"a", "b"} << true << QStringList();
        QTest::newRow(Name + ": a self-reference") << B << QStringList{"emp>emp"} << QStringList{"emp"} << false
                                                   << (Name == "mariadb" ? QStringList{"self-reference"} : QStringList());
    }
}

// The plan names what would make the run fail or reach beyond the list, and
// counts every listed table's rows; where it finds nothing, the run succeeds.
void tst_batchengine::planFindings()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, listed);
    QFETCH(bool, deferKeys);
    QFETCH(QStringList, findings);
    MAKE_TEST_DATABASE(Db, backend, "tst_engine_plan");
    QStringList Tables;
    const QString Sql = KeySchema(backend, keys, false, Tables);
    Db->Query(backend == "sqlite" ? "pragma foreign_keys = on;" + Sql : Sql);

    Engine E(Db->ConnectionString() + (backend == "sqlite" ? ";FKSupport=1" : ""));
    TRunOptions Options;
    Options.DeferKeys = deferKeys;
    // As the window asks: its confirmation names what changes outside the list.
    Options.ConfirmsUnlisted = true;
    Options.Tables = TableNames(listed);
    Options.Template = "delete from %TABLE%\r\n";
    TBatchPlan Plan = PrepareRun(E.Connection, Options, true).Plan;
    QVERIFY(CountPlanRows(E.Connection, Plan));
    QStringList Found;
    for (const TPlanFinding& Finding : Plan.Findings)
        Found << FindingKindName(Finding.Kind) + (Plan.Matters(Finding) ? QString() : QString(" (harmless)"));
    QCOMPARE(Found, findings);
    QCOMPARE(Plan.Tables.size(), listed.size());
    for (const TPlanTable& Table : Plan.Tables) {
        QCOMPARE(Table.Exists, Table.Table != "nothere");
        QCOMPARE(Table.Rows, Table.Exists ? 2 : -1);
    }
    QCOMPARE(Plan.HasHarmfulFindings(), !findings.isEmpty() && !findings.first().endsWith("(harmless)"));
    if (findings.isEmpty() && !deferKeys)
        QCOMPARE(E.Go(TableNames(listed), "delete from %TABLE%\r\n", true).Outcome, TBatchOutcome::boSucceeded);
}

void tst_batchengine::skipEmpty_data()
{
    QTest::addColumn<QString>("backend");
    for (const char* B : {"sqlite", "postgres", "mariadb"})
        QTest::newRow(B) << B;
}

// Skipping empty tables leaves the database as a full run does, running the
// statements of the tables that hold rows only, and says how many do.
void tst_batchengine::skipEmpty()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_engine_skip");
    // empty_d held a row once (its pages stay); on PostgreSQL full_e is a
    // partitioned table, which keeps no pages of its own.
    Db->Query("create table full_a (id integer primary key); create table empty_b (id integer);"
              "create table full_c (id integer, ref integer references full_a (id)); create table empty_d (id integer);"
              "insert into full_a values (1), (2); insert into full_c values (1, 1);"
              "insert into empty_d values (1); delete from empty_d;"
              + QString(backend == "postgres" ? "create table full_e (id integer) partition by range (id);"
                                                "create table full_e1 partition of full_e for values from (0) to (10);"
                                              : "create table full_e (id integer);")
              + "insert into full_e values (1);");
    const QStringList Listed = {"full_c", "empty_b", "full_a", "empty_d", "full_e"};
    Engine E(*Db);
    TRunOptions Options;
    Options.SkipEmpty = true;
    // full_e's partition is not listed.
    Options.ConfirmsUnlisted = true;
    QStringList Skipped;
    E.Run.OnTableSkipped = [&](int Index, const QString& Table) { Skipped << QString::number(Index) + ' ' + Table; };
    const TBatchResult Result = E.Go(TableNames(Listed), "delete from %TABLE%\r\n", true, Options);
    QCOMPARE(Result.Outcome, TBatchOutcome::boSucceeded);
    QCOMPARE(Result.Executed, 3);
    QCOMPARE(Skipped, QStringList({"1 empty_b", "3 empty_d"}));
    QVERIFY2(E.Log.contains("*** Skipping empty tables: 3 of 5 tables hold rows"), qPrintable(E.Log.join('\n')));
    QVERIFY(E.Log.contains("delete from full_c") && E.Log.contains("delete from full_a"));
    QVERIFY(!E.Log.contains("delete from empty_b") && !E.Log.contains("delete from empty_d"));
    QCOMPARE(Db->Query("select (select count(*) from full_a) + (select count(*) from full_c) + "
                       "(select count(*) from full_e);"),
             QString("0"));
    QList<TTableResult::TOutcome> Outcomes;
    for (const TTableResult& Table : E.Run.TableResults())
        Outcomes << Table.Outcome;
    QCOMPARE(Outcomes, (QList<TTableResult::TOutcome>{TTableResult::trSucceeded, TTableResult::trSkipped,
                                                      TTableResult::trSucceeded, TTableResult::trSkipped,
                                                      TTableResult::trSucceeded}));
    QCOMPARE(E.Run.TableResults()[2].RowsAffected, 2);
}

QTEST_GUILESS_MAIN(tst_batchengine)
#include "tst_batchengine.moc"
