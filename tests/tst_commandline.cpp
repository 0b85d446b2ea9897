#include "ADODB.h"
#include "Project.h"
#include "TableName.h"
#include "CommandLineSupport.h"
#include "ConnectionString.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The built program run as a process, as a script or CI job runs it: without
// any display in its environment.

namespace {

// Ends every other session of a PostgreSQL or MariaDB test database, as a
// server dropping its connections would.
void DropOtherSessions(const TestDatabase& Db)
{
    // The session that runs this query is left out by its own pid; otherwise it would end itself,
    // perhaps before it had reached the others.
    if (Db.Kind() == QLatin1String("postgres")) {
        Db.Query("select pg_terminate_backend(pid) from pg_stat_activity "
                 "where datname = current_database() and pid <> pg_backend_pid();");
        return;
    }
    // MariaDB ends sessions by a kill statement for each, so the first query writes those
    // statements as text, such as "kill 12; kill 15;", and the second runs them.
    const QString Kills = Db.Query("select group_concat(concat('kill ', id, ';') separator ' ') "
                                   "from information_schema.processlist where db = database() and id <> connection_id();");
    // With no other session group_concat yields NULL, which the client prints as the word NULL.
    // Neither that nor an empty answer may be sent back as SQL.
    if (!Kills.isEmpty() && Kills != QLatin1String("NULL"))
        Db.Query(Kills);
}

// Output lines as the window's log shows them; each statement leaves an
// empty line after it.
QString Lines(const QStringList& List)
{
    // An empty entry becomes an empty line: {"delete from ta", ""} gives the statement, its line
    // end and one more line end. The last entry gets a line end too, as the program's output does.
    return List.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

class tst_commandline : public QObject {
    Q_OBJECT
private slots:
    void progressOnTerminal();
    void runs_data();
    void runs();
    void failsOnlyInOneMessage();
    void databaseUrls_data();
    void databaseUrls();
    void cycleDefersKeys_data();
    void cycleDefersKeys();
    void saveKeepsTheRule();
    void planGraph();
    void readOnlyServer();
    void nodeNamed_data();
    void nodeNamed();
    void fleet();
    void fleetRefusals_data();
    void fleetRefusals();
    void exitCodes_data();
    void exitCodes();
    void connectionPrecedence_data();
    void connectionPrecedence();
    void dryRun();
    void interruptRollsBack();
    void windowArguments();
    void failedCommitExitsOne();
    void sortBeforeRunning();
    void driverLibraries_data();
    void driverLibraries();
    void interruptWhileConnecting_data();
    void interruptWhileConnecting();
    void signalAfterCommit();
    void allTables_data();
    void allTables();
    void reseed_data();
    void reseed();
    void deferKeys();
    void plan();
    void report();
    void commitAnswerLost();
    void retryAfterLostConnection_data();
    void retryAfterLostConnection();
    void timeoutBoundsTheRun();
    void selfCommittingTemplate_data();
    void selfCommittingTemplate();
    void connectionKeys_data();
    void connectionKeys();
    void ownQueriesEndAtStop_data();
    void ownQueriesEndAtStop();
    void identitiesAfterCommitInterrupted();
    void dryRunScript_data();
    void dryRunScript();
    void sessionsSayWhoTheyAre();
    void withoutProject_data();
    void withoutProject();

private:
    // One folder serves all the tests of the class, so each test uses file names of its own. Rows
    // of one test write the same project file again and again.
    QTemporaryDir Dir;
};

// Each backend is combined with the transaction on and off and with a failing or a clean list,
// which makes twelve rows.
void tst_commandline::runs_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("transaction");
    QTest::addColumn<bool>("fails");
    for (const char* Backend : {"sqlite", "postgres", "mariadb"})
        for (bool Transaction : {true, false})
            for (bool Fails : {false, true})
                QTest::addRow("%s, switch %s, %s", Backend, Transaction ? "on" : "off",
                              Fails ? "middle fails" : "all succeed")
                    << QString(Backend) << Transaction << Fails;
}

void tst_commandline::runs()
{
    QFETCH(QString, backend);
    QFETCH(bool, transaction);
    QFETCH(bool, fails);
    MAKE_TEST_DATABASE(Db, backend, "tst_cli_runs");
    Db->Query("create table ta (a integer); insert into ta values (1);"
              "create table tb (a integer); insert into tb values (1);");
    const QStringList Tables = fails ? QStringList{"ta", "no_such_table", "tb"} : QStringList{"ta", "tb"};
    const QString Project = WriteProject(Dir, "runs.clh", Db->ConnectionString(), Tables, transaction);

    const Outcome R = Run({"--run", Project});

    QStringList Expected;
    if (transaction)
        Expected << "*** Transaction start";
    const QString Failure = DriverFailure(*Db, "delete from no_such_table\r\n");
    // PostgreSQL's driver answers a message of statements only once it all
    // ran, and its failure names none: the statements go again one at a
    // time, to find it.
    if (backend == "postgres" && transaction && fails) {
        for (const QString& Table : Tables)
            Expected << "delete from " + Table << "";
        Expected << "*** One of the 3 statements sent in one message failed, and the database does not say which: "
                        + Failure.section('\n', 0, 0)
                 << "*** Transaction rollback"
                 << "*** Running the statements again one at a time to find the one that failed, rolled back however "
                    "it ends"
                 << "*** Transaction start";
    }
    for (const QString& Table : Tables) {
        Expected << "delete from " + Table << "";
        if (Table == "no_such_table") {
            Expected << Failure;
            if (transaction)
                break;
        }
    }
    if (fails && transaction) {
        Expected << "*** Transaction rollback";
    } else {
        if (!fails)
            Expected << LogLine::Checked;
        Expected << (fails ? "*** Batch completed with errors" : "*** Batch completed succesfully");
        if (transaction)
            Expected << "*** Transaction commit";
    }
    QCOMPARE(R.Out, Lines(Expected));
    QCOMPARE(R.Exit, fails ? 1 : 0);
    // Standard error names the failed table; without the transaction it
    // ends with how many statements failed.
    QString Err;
    if (fails)
        Err = "clearhold: no_such_table: " + Failure + "\n"
            + (transaction ? QString() : QString("clearhold: 1 of %1 statements failed\n").arg(Tables.size()));
    QCOMPARE(R.Err, Err);
    // Seen from another connection: a rolled-back run changed nothing.
    const QString Left = fails && transaction ? "1" : "0";
    QCOMPARE(Db->Query("select count(*) from ta;"), Left);
    QCOMPARE(Db->Query("select count(*) from tb;"), Left);
}

// A failure that only the message of statements meets (a trigger that
// refuses a delete sent with others) is not found one at a time: the run
// is rolled back all the same, and the second try never commits.
void tst_commandline::failsOnlyInOneMessage()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_cli_message");
    Db->Query("create table ta (a integer); insert into ta values (1);"
              "create table tb (a integer); insert into tb values (1);"
              "create function alone() returns trigger language plpgsql as $$ begin "
              "if position(';' in current_query()) > 0 then raise exception 'tb is emptied alone'; end if; "
              "return null; end $$;"
              "create trigger alone before delete on tb for each statement execute function alone();");
    const Outcome R = Run({"--run", "--connection", Db->ConnectionString(), "--table", "ta", "--table", "tb"});
    QCOMPARE(R.Exit, 1);
    QVERIFY2(R.Out.contains("*** One of the 2 statements sent in one message failed, and the database does not say "
                            "which: ERROR: tb is emptied alone"),
             qPrintable(R.Out));
    QVERIFY2(R.Out.endsWith("*** One at a time every statement went through: the failure of the message stands\n"
                            "*** Transaction rollback\n"),
             qPrintable(R.Out));
    QVERIFY2(!R.Out.contains("*** Transaction commit"), qPrintable(R.Out));
    QVERIFY2(R.Err.contains("tb is emptied alone"), qPrintable(R.Err));
    QCOMPARE(Db->Query("select (select count(*) from ta) + (select count(*) from tb);"), QString("2"));
}

void tst_commandline::databaseUrls_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("url");      // {port}, {db} and {dir} filled in
    QTest::addColumn<bool>("variable");   // given as DATABASE_URL, not --connection
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("said");    // what the output or standard error holds
    QTest::newRow("postgres://") << "postgres" << "postgres://postgres@127.0.0.1:{port}/{db}" << false << 0
                                 << "delete from \"t\"";
    QTest::newRow("postgresql://, parameters")
        << "postgres" << "postgresql://postgres:@127.0.0.1:{port}/{db}?sslmode=disable&application_name=reset%20job&connect_timeout=5"
        << false << 0 << "delete from \"t\"";
    QTest::newRow("socket folder as host=")
        << "postgres" << "postgres:///{db}?host=/tmp&port={port}&user=postgres" << false << 0 << "delete from \"t\"";
    QTest::newRow("IPv6 host") << "postgres" << "postgres://postgres@[::1]:{port}/{db}?connect_timeout=2" << false << -1
                               << "Server=::1;Port={port};Database={db};Uid=postgres;pqopt=connect_timeout=2";
    QTest::newRow("DATABASE_URL") << "postgres" << "postgres://postgres@127.0.0.1:{port}/{db}" << true << 0
                                  << "*** Connection from DATABASE_URL: postgres://postgres@127.0.0.1:{port}/{db}\n"
                                     "*** Transaction start";
    QTest::newRow("unknown parameter") << "postgres" << "postgres://postgres@127.0.0.1:{port}/{db}?pool=5" << false << 2
                                       << "add --allow-key pool";
    QTest::newRow("port not a number") << "postgres" << "postgres://postgres@127.0.0.1:port/{db}" << false << 2
                                       << "postgres://postgres@127.0.0.1:port/{db}: the URL's port port is not a number";
    QTest::newRow("bad escape") << "postgres" << "postgres://post%zzgres@127.0.0.1:{port}/{db}" << false << 2
                                << "has a \"%\" that is no percent escape";
    QTest::newRow("mysql2://") << "mariadb" << "mysql2://clearhold:clearhold@127.0.0.1:{port}/{db}?encoding=utf8mb4"
                               << false << 0 << "delete from `t`";
    QTest::newRow("mariadb://, password decoded")
        << "mariadb" << "mariadb://clearhold:cl%65arhold@127.0.0.1:{port}/{db}" << false << 0 << "delete from `t`";
    QTest::newRow("sqlite3:relative") << "sqlite" << "sqlite3:{relative}" << false << 0 << "delete from \"t\"";
    QTest::newRow("sqlite:////absolute") << "sqlite" << "sqlite:///{path}" << false << 0 << "delete from \"t\"";
}

// Database URLs as the frameworks write them connect as their driver's
// string, checked like one.
void tst_commandline::databaseUrls()
{
    QFETCH(QString, backend);
    QFETCH(QString, url);
    QFETCH(bool, variable);
    QFETCH(int, exit);
    QFETCH(QString, said);
    MAKE_TEST_DATABASE(Db, backend, "tst_cli_urls");
    Db->Query("create table t (a integer); insert into t values (1);");
    TConnectionSettings Settings;
    QVERIFY(ParseConnectionString(Db->ConnectionString(), Settings));
    QHash<QString, QString> Keys;
    for (const auto& [Key, Value] : Settings)
        Keys.insert(Key.toLower(), Value);
    const QString Path = Keys.value("database");
    for (QString* Text : {&url, &said})
        Text->replace("{port}", Keys.value("port"))
            .replace("{db}", Keys.value("database"))
            .replace("{path}", Path)
            .replace("{relative}", QFileInfo(Path).fileName());
    QStringList Arguments{"--table", "t"};
    QProcessEnvironment Environment = NoDisplay();
    if (variable)
        Environment.insert("DATABASE_URL", url);
    else
        Arguments << "--connection" << url;
    // A relative SQLite path is the working folder's.
    QProcess Process;
    Process.setWorkingDirectory(QFileInfo(Path).absolutePath());
    Process.setProcessEnvironment(Environment);
    Process.start(QStringLiteral(CLEARHOLD_BINARY), QStringList{exit < 0 ? "--plan" : "--run", "-v"} + Arguments);
    QVERIFY(Process.waitForStarted());
    const Outcome R = Finish(Process);
    const QString Both = R.Out + R.Err;
    if (exit >= 0)
        QVERIFY2(R.Exit == exit, qPrintable(QString::number(R.Exit) + "\n" + Both));
    QVERIFY2(Both.contains(said), qPrintable(Both));
    QVERIFY2(!Both.contains("clearhold:clearhold"), qPrintable(Both));
    if (exit == 0)
        QCOMPARE(Db->Query("select count(*) from t;"), QString("0"));
}

void tst_commandline::cycleDefersKeys_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("login");   // a PostgreSQL login without superuser, or empty
    QTest::addColumn<bool>("trigger");    // users has a trigger on delete
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("said");    // on standard error
    const QString Deferred = "the foreign keys are checked at the end of the run, since tables in a cycle cannot be "
                             "emptied one by one: users \u2192 addresses \u2192 users (--no-defer-keys keeps the order "
                             "as it is)";
    for (const char* Backend : {"postgres", "mariadb", "sqlite"}) {
        QTest::addRow("%s", Backend) << Backend << "" << false << QStringList() << 0 << Deferred;
        QTest::addRow("%s, --no-defer-keys", Backend)
            << Backend << "" << false << QStringList{"--no-defer-keys"} << 1 << "clearhold: users: ";
    }
    // MariaDB's checks go off without its triggers.
    QTest::newRow("mariadb, a trigger")
        << "mariadb" << "" << true << QStringList{"--allow-writes", "deleted"} << 0 << Deferred;
    QTest::newRow("postgres, a trigger the replication role would silence")
        << "postgres" << "" << true << QStringList() << 2
        << "the keys are not deferrable, and the replication role that would put them off also silences the "
           "triggers that act with the deletes (counted on users)";
    QTest::newRow("postgres, a trigger, --defer-keys")
        << "postgres" << "" << true << QStringList{"--defer-keys", "--allow-writes", "deleted"} << 0 << "";
    QTest::newRow("postgres, keys that cannot be put off")
        << "postgres" << "tst_cycle_app" << false << QStringList() << 2
        << "Tables in a cycle, which cannot be emptied one by one: users \u2192 addresses \u2192 users; the foreign "
           "keys cannot be checked at the end of the run instead: ";
    QTest::newRow("no transaction") << "postgres" << "" << false << QStringList{"--no-transaction"} << 1
                                    << "clearhold: users: ";
}

// A whole schema's reset meets a cycle of keys: the keys are checked at the
// end by themselves where the database allows it, the run refused before
// anything runs where it does not.
void tst_commandline::cycleDefersKeys()
{
    QFETCH(QString, backend);
    QFETCH(QString, login);
    QFETCH(bool, trigger);
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(QString, said);
    MAKE_TEST_DATABASE(Db, backend, "tst_cli_cycle");
    Db->Query("create table users (id int primary key, address int);"
              "create table addresses (id int primary key, person int references users (id));"
              + QString(backend == "sqlite" ? "" : "alter table users add foreign key (address) references addresses (id);")
              + "insert into users values (1, null); insert into addresses values (10, 1);"
                "update users set address = 10;");
    QString Connection = Db->ConnectionString() + (backend == "sqlite" ? ";FKSupport=1" : "");
    if (backend == "sqlite") {
        // SQLite adds no key to a table: the cycle is made with the table.
        Db->Query("drop table addresses; drop table users;"
                  "create table users (id int primary key, address int references addresses (id));"
                  "create table addresses (id int primary key, person int references users (id));"
                  "insert into users values (1, 10); insert into addresses values (10, 1);");
    }
    if (trigger && backend == "postgres")
        Db->Query("create table deleted (n int); create function counted() returns trigger language plpgsql as $$ "
                  "begin insert into deleted values (1); return old; end $$;"
                  "create trigger counted before delete on users for each row execute function counted();");
    else if (trigger)
        Db->Query("create table deleted (n int);"
                  "create trigger counted before delete on users for each row insert into deleted values (1);");
    if (!login.isEmpty()) {
        Db->Query(QString("drop role if exists %1; create role %1 login;"
                          "grant select, delete on users, addresses to %1;").arg(login));
        Connection.replace("Uid=postgres", "Uid=" + login);
    }
    const Outcome R = Run(QStringList{"--run", "--connection", Connection, "--table", "users", "--table", "addresses"}
                          + options);
    if (!login.isEmpty())
        Db->Query(QString("drop owned by %1; drop role %1;").arg(login));
    QVERIFY2(R.Exit == exit, qPrintable(QString::number(R.Exit) + "\n" + R.Out + R.Err));
    QVERIFY2(R.Err.contains(said), qPrintable(R.Err));
    QCOMPARE(Db->Query("select (select count(*) from users) + (select count(*) from addresses);"),
             QString(exit == 0 ? "0" : "2"));
}

// A project saved from --all-tables keeps the rule, not the day's tables:
// the next migration's table is emptied by the next run, and what was kept
// out stays out.
void tst_commandline::saveKeepsTheRule()
{
    const QString File = Dir.filePath("rule.db");
    QFile::remove(File);
    QProcess::execute("sqlite3", {File, "create table a (x); insert into a values (1);"
                                        "create table keep_me (x); insert into keep_me values (1);"});
    const QString Connection = "Driver=SQLite3;Database=" + File;
    const QString Path = Dir.filePath("rule.clh");
    Outcome R = Run({"--run", "--connection", Connection, "--all-tables", "--exclude", "keep_*", "--save", Path});
    QVERIFY2(R.Exit == 0, qPrintable(R.Out + R.Err));
    const QString Saved = QString::fromUtf8(FileBytes(Path));
    QVERIFY2(Saved.contains("alltables=1") && Saved.contains("excludes=keep_*"), qPrintable(Saved));
    QProcess::execute("sqlite3", {File, "create table b (x); insert into b values (1); insert into a values (2);"});
    R = Run({"--run", Path});
    QVERIFY2(R.Exit == 0, qPrintable(R.Out + R.Err));
    QVERIFY2(R.Out.contains("delete from \"b\""), qPrintable(R.Out));
    QProcess Count;
    Count.start("sqlite3", {File, "select (select count(*) from a) || (select count(*) from b) || "
                                  "(select count(*) from keep_me);"});
    QVERIFY(Count.waitForFinished());
    QCOMPARE(QString::fromUtf8(Count.readAllStandardOutput()).trimmed(), QString("001"));
    // Tables given on the command line replace the rule for that run, and
    // a save of them keeps the list alone.
    R = Run({"--dry-run", Path, "--table", "a", "--save", Path});
    QCOMPARE(R.Exit, 0);
    QVERIFY2(!FileBytes(Path).contains("alltables"), FileBytes(Path).constData());
}

// --plan --format dot draws the plan for Graphviz: the tables in order, the
// cycle's keys in red, the unlisted tables it reaches dashed; dot takes it.
void tst_commandline::planGraph()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_cli_graph");
    Db->Query("create table users (id int primary key, address int);"
              "create table addresses (id int primary key, person int references users (id));"
              "alter table users add constraint users_address foreign key (address) references addresses (id);"
              "create table notes (person int references users (id) on delete cascade);"
              "create table \"odd \"\"name\" (a int references addresses (id));"
              "insert into users values (1, null); insert into addresses values (1, 1);");
    const Outcome R = Run({"--plan", "--connection", Db->ConnectionString(), "--table", "users", "--table",
                           "addresses", "--no-defer-keys", "--format", "dot"});
    QCOMPARE(R.Exit, 1);
    for (const QString& Line : {QString("\"users\" [label=\"1. users\\n1 row\", color=red];"),
                                QString("\"users\" -> \"addresses\" [label=\"users_address\", color=red, constraint=false];"),
                                QString("\"public.notes\" -> \"users\" [label=\"notes_person_fkey (cascades)\", "
                                        "style=dashed, color=orange];"),
                                QString("\"public.\\\"odd \\\"\\\"name\\\"\" [label=")})
        QVERIFY2(R.Out.contains(Line), qPrintable(Line + "\n" + R.Out));
    QProcess Dot;
    Dot.start("dot", {"-Tsvg"});
    QVERIFY2(Dot.waitForStarted(), "Graphviz's dot is not installed (./test installs graphviz)");
    Dot.write(R.Out.toUtf8());
    Dot.closeWriteChannel();
    QVERIFY(Dot.waitForFinished());
    QCOMPARE(Dot.exitCode(), 0);
    QVERIFY(Dot.readAllStandardOutput().contains("<svg"));
}

// A server that takes no writes refuses the run before anything runs, and
// the plan says so, naming the server.
void tst_commandline::readOnlyServer()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_cli_readonly");
    Db->Query("create table t (a int); insert into t values (1);"
              "alter database tst_cli_readonly set default_transaction_read_only = on;");
    const QString Said = "starts every transaction read-only (default_transaction_read_only is on): name a server or "
                         "login that may write";
    Outcome R = Run({"--run", "--connection", Db->ConnectionString(), "--table", "t"});
    const bool Refused = R.Exit == 2 && R.Err.contains(Said) && R.Err.contains("the server at 127.0.0.1:");
    R = Run({"--plan", "--connection", Db->ConnectionString(), "--table", "t"});
    Db->Query("set default_transaction_read_only = off; alter database tst_cli_readonly reset "
              "default_transaction_read_only;");
    QVERIFY2(Refused, "the run was not refused");
    QCOMPARE(R.Exit, 1);
    QVERIFY2(R.Out.contains("! the server at 127.0.0.1:") && R.Out.contains(Said), qPrintable(R.Out));
    QCOMPARE(Db->Query("select count(*) from t;"), QString("1"));
}

void tst_commandline::nodeNamed_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("durability"); // what the commit waits for, as the plan and the report say
    QTest::addColumn<QString>("refusal");    // of --wait-for-standbys
    QTest::newRow("postgres") << "postgres" << "primary"
                              << "the commit waits for this server alone (synchronous_standby_names is empty)"
                              << "has no synchronous standbys to wait for (synchronous_standby_names is empty)";
    QTest::newRow("mariadb") << "mariadb" << "" << "the commit waits for this server alone"
                             << "has no synchronous replicas to wait for";
    QTest::newRow("sqlite") << "sqlite" << "" << "" << "SQLite has no standbys to wait for";
}

// The plan and the report name the node that the server says the
// connection reached, its role, and what a commit there waits for; -v says
// the node first. Without synchronous standbys, --wait-for-standbys is
// refused before anything runs.
void tst_commandline::nodeNamed()
{
    QFETCH(QString, backend);
    QFETCH(QString, role);
    QFETCH(QString, durability);
    QFETCH(QString, refusal);
    MAKE_TEST_DATABASE(Db, backend, "tst_cli_node");
    Db->Query("create table t (a int);");
    const QString Port = QString::number(ServerPort(Db->ConnectionString()));
    const QString Report = Dir.filePath("node.json");
    const Outcome R = Run({"--run", "-v", "--connection", Db->ConnectionString(), "--table", "t", "--report", Report});
    QCOMPARE(R.Exit, 0);
    const QJsonObject Database = QJsonDocument::fromJson(FileBytes(Report)).object().value("database").toObject();
    const Outcome Plan = Run({"--plan", "--format", "json", "--connection", Db->ConnectionString(), "--table", "t"});
    const QJsonObject Planned = QJsonDocument::fromJson(Plan.Out.toUtf8()).object().value("database").toObject();
    // SQLite has no server whose commit could wait for anything.
    if (durability.isEmpty()) {
        QVERIFY(!Database.contains("durability") && !Planned.contains("durability"));
    } else {
        QVERIFY2(Database.value("durability").toString().startsWith(durability), qPrintable(FileBytes(Report)));
        QVERIFY2(Planned.value("durability").toString().startsWith(durability), qPrintable(Plan.Out));
    }
    Db->Query("insert into t values (1);");
    const Outcome Waiting =
        Run({"--run", "--connection", Db->ConnectionString(), "--table", "t", "--wait-for-standbys"});
    QVERIFY2(Waiting.Exit == 2 && Waiting.Err.contains("--wait-for-standbys: ") && Waiting.Err.contains(refusal),
             qPrintable(Waiting.Err));
    QCOMPARE(Db->Query("select count(*) from t;"), QString("1"));
    if (backend == "sqlite") {
        QVERIFY(!Database.contains("node"));
        QVERIFY(!Planned.contains("node"));
        return;
    }
    // MariaDB names itself by its host name.
    const QString Node = Database.value("node").toString();
    QVERIFY2(Node.endsWith(":" + Port) && (backend != "postgres" || Node == "127.0.0.1:" + Port), qPrintable(Node));
    QCOMPARE(Database.value("role").toString(), role);
    QCOMPARE(Planned.value("node").toString(), Node);
    QVERIFY2(R.Err.contains("clearhold: connected to " + Node), qPrintable(R.Err));
}

// One process over several databases: each line labelled, one document
// for the reports, the most severe status, and a target that fails leaves
// the others to run.
void tst_commandline::fleet()
{
    MAKE_TEST_DATABASE(First, "postgres", "tst_fleet_a");
    MAKE_TEST_DATABASE(Second, "postgres", "tst_fleet_b");
    MAKE_TEST_DATABASE(Maria, "mariadb", "tst_fleet_c");
    MAKE_TEST_DATABASE(Broken, "postgres", "tst_fleet_d");
    for (const TestDatabase* Db : {First.get(), Second.get(), Maria.get()})
        Db->Query("create table t (id int primary key); insert into t values (1), (2);");
    // The broken target's t is a view: the run is refused there (2).
    Broken->Query("create view t as select 1 as id;");
    const QString Targets = Dir.filePath("fleet.targets");
    QFile File(Targets);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(QString("# the shop's shards\nshard-a\t%1\n\n%2\nmaria\t%3\nbroken\t%4\n"
                       "gone\tDriver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Database=x;Uid=postgres\n")
                   .arg(First->ConnectionString(), Second->ConnectionString(), Maria->ConnectionString(),
                        Broken->ConnectionString())
                   .toUtf8());
    File.close();
    const QString Report = Dir.filePath("fleet.json");
    const Outcome R = Run({"--run", "--table", "t", "--targets", Targets, "--jobs", "3", "--report", Report});
    // 2 (a refusal) is more severe than 3 (no connection).
    QVERIFY2(R.Exit == 2, qPrintable(QString::number(R.Exit) + "\n" + R.Out + R.Err));
    const QString SecondLabel = "tst_fleet_b@127.0.0.1:" + QString::number(ServerPort(Second->ConnectionString()));
    const QStringList Labels = {"shard-a", SecondLabel, "maria", "broken", "gone"};
    for (const QString& Line : (R.Out + R.Err).split('\n', Qt::SkipEmptyParts))
        QVERIFY2(std::any_of(Labels.cbegin(), Labels.cend(), [&](const QString& L) { return Line.startsWith(L + ": "); }),
                 qPrintable(Line));
    for (const QString& Label : {QString("shard-a"), SecondLabel, QString("maria")})
        QVERIFY2(R.Out.contains(Label + ": *** Transaction commit"), qPrintable(R.Out));
    QVERIFY2(R.Err.contains("gone: clearhold: cannot connect: "), qPrintable(R.Err));
    const QJsonObject Json = QJsonDocument::fromJson(FileBytes(Report)).object();
    QCOMPARE(Json.value("exitStatus").toInt(), 2);
    const QJsonArray Each = Json.value("targets").toArray();
    QCOMPARE(Each.size(), 5);
    const QList<int> Statuses = {0, 0, 0, 2, 3};
    for (int i = 0; i < 5; ++i) {
        const QJsonObject Target = Each[i].toObject();
        QCOMPARE(Target.value("label").toString(), Labels[i]);
        QCOMPARE(Target.value("exitStatus").toInt(), Statuses[i]);
        QCOMPARE(Target.value("report").isObject(), i < 4);
    }
    QCOMPARE(Each[2].toObject().value("report")["summary"]["rowsAffected"].toInt(), 2);
    QVERIFY(Each[4].toObject().value("failure").toString().startsWith("cannot connect: "));
    for (const TestDatabase* Db : {First.get(), Second.get(), Maria.get()})
        QCOMPARE(Db->Query("select count(*) from t;"), QString("0"));

    // --fail-fast, one at a time: the first failure ends the fleet.
    for (const TestDatabase* Db : {First.get(), Second.get()})
        Db->Query("insert into t values (1);");
    const Outcome Fast = Run({"--run", "--table", "t", "--connection", Broken->ConnectionString(), "--connection",
                              First->ConnectionString(), "--jobs", "1", "--fail-fast", "--report", Report});
    QVERIFY2(Fast.Exit == 2, qPrintable(Fast.Err));
    QVERIFY2(Fast.Err.contains("--fail-fast stops the others") && Fast.Err.contains(": not run (--fail-fast)"),
             qPrintable(Fast.Err));
    QCOMPARE(QJsonDocument::fromJson(FileBytes(Report)).object().value("targets")[1]["ran"].toBool(), false);
    QCOMPARE(First->Query("select count(*) from t;"), QString("1"));
    // A plan over the fleet: every target's, labelled.
    const Outcome Plan = Run({"--plan", "--table", "t", "--connection", First->ConnectionString(), "--connection",
                              Second->ConnectionString()});
    QCOMPARE(Plan.Exit, 0);
    QVERIFY2(Plan.Out.contains("tst_fleet_a@127.0.0.1:") && Plan.Out.contains(": 1 row in 1 of 1 table"),
             qPrintable(Plan.Out));
}

void tst_commandline::fleetRefusals_data()
{
    QTest::addColumn<QString>("targets"); // the file's text; empty: no file
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    const QStringList Two = {"--connection", "Driver=SQLite3;Database=a.db", "--connection",
                             "Driver=SQLite3;Database=b.db"};
    QTest::newRow("a label twice") << "x\tDriver=SQLite3;Database=a.db\nx\tDriver=SQLite3;Database=b.db\n"
                                   << QStringList{"--run"} << ", line 2: the label x is given twice";
    QTest::newRow("a label alone") << "x\t\n" << QStringList{"--run"} << ", line 1: a label without a connection";
    QTest::newRow("only comments") << "# none yet\n" << QStringList{"--run"} << " lists no target";
    QTest::newRow("no such file") << "" << QStringList{"--run", "--targets", "/nonexistent/targets"}
                                  << "cannot read the targets file /nonexistent/targets: ";
    QTest::newRow("--session") << "" << QStringList{"--session"} + Two
                               << "--session takes one connection, not --targets or several --connection";
    QTest::newRow("--save") << "" << QStringList{"--run", "--save", "x.clh"} + Two
                            << "--save takes one connection, not --targets or several --connection";
    QTest::newRow("--jobs alone") << "" << QStringList{"--run", "--jobs", "2"}
                                  << "--jobs needs --targets or several --connection";
    QTest::newRow("--jobs 0") << "" << QStringList{"--run", "--jobs", "0"} + Two << "--jobs takes a number from 1 to 256";
}

void tst_commandline::fleetRefusals()
{
    QFETCH(QString, targets);
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    QStringList Arguments = arguments + QStringList{"--table", "t"};
    if (!targets.isEmpty()) {
        const QString Path = Dir.filePath("refused.targets");
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(targets.toUtf8());
        Arguments << "--targets" << Path;
    }
    const Outcome R = Run(Arguments);
    QCOMPARE(R.Exit, 2);
    QVERIFY2(R.Err.contains(err), qPrintable(R.Err));
}

void tst_commandline::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("out");  // a text standard output contains
    QTest::addColumn<QString>("err");  // a text standard error contains

    const QString Sqlite = "Driver=SQLite3;Database=" + Dir.filePath("codes.db");
    QProcess::execute("sqlite3", {Dir.filePath("codes.db"), "create table if not exists t (a integer);"});
    const QString Good = WriteProject(Dir, "good.clh", Sqlite, {"t"}, true, {"select 1 from %TABLE%"});
    const QString NoTables = WriteProject(Dir, "notables.clh", Sqlite, {}, true);
    const QString NoPlaceholder = WriteProject(Dir, "noplaceholder.clh", Sqlite, {"t"}, true, {"delete from t"});
    const QString Blank = WriteProject(Dir, "blank.clh", Sqlite, {"t"}, true, {"  ", ""});
    const QString NoDriver = WriteProject(Dir, "nodriver.clh", "Driver=No Such Driver", {"t"}, true);
    const QString NotAProject = Dir.filePath("other.clh");
    QFile Other(NotAProject);
    QVERIFY(Other.open(QIODevice::WriteOnly));
    Other.write("[DEFAULT]\r\nid=1\r\n");
    Other.close();

    QTest::newRow("help") << QStringList{"--help"} << 0 << "  --run [PROJECT]  " << "";
    QTest::newRow("help in groups") << QStringList{"--help"} << 0 << "\n\nKeys and identities:\n  --defer-keys  " << "";
    QTest::newRow("help lists exit codes") << QStringList{"-h"} << 0 << "130  interrupted" << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "Clearhold " << "";
    QTest::newRow("success") << QStringList{"--run", Good} << 0 << "*** Transaction commit" << "";
    QTest::newRow("unknown option") << QStringList{"--run", Good, "--frobnicate"} << 2 << ""
                                    << "clearhold: unknown option '--frobnicate'\n";
    QTest::newRow("run without a project or tables")
        << QStringList{"--run"} << 2 << "" << "clearhold: --run without a project needs --table or --all-tables\n";
    QTest::newRow("missing value") << QStringList{"--run", Good, "--template"} << 2 << ""
                                   << "clearhold: missing value after '--template'\n";
    QTest::newRow("two projects") << QStringList{"--run", Good, Good} << 2 << ""
                                  << "clearhold: only one project file can be given, not '" + Good + "' and '" + Good
                                         + "'\n";
    QTest::newRow("missing file") << QStringList{"--run", Dir.filePath("none.clh")} << 2 << ""
                                  << "clearhold: no project file " + Dir.filePath("none.clh") + "\n";
    QTest::newRow("a table for a file") << QStringList{"--run", "users"} << 2 << ""
                                        << "(to run the table users: --table users, with --connection or "
                                           "CLEARHOLD_CONNECTION)\n";
    QTest::newRow("not a project") << QStringList{"--run", NotAProject} << 2 << ""
                                   << NotAProject + ": Unknown project file. A project file has the line "
                                                    "\"id=9001\" in its [DEFAULT] section\n";
    QTest::newRow("no tables") << QStringList{"--run", NoTables} << 2 << "" << "clearhold: No tables selected\n";
    QTest::newRow("blank template") << QStringList{"--run", Blank} << 2 << ""
                                    << "clearhold: No command text specified\n";
    QTest::newRow("no placeholder") << QStringList{"--run", NoPlaceholder} << 2 << ""
                                    << "clearhold: Table variable \"%TABLE%\" is missing\n";
    QTest::newRow("no such driver") << QStringList{"--run", NoDriver} << 3 << ""
                                    << "clearhold: cannot connect: the ODBC driver No Such Driver is not registered "
                                       "with the driver manager (registered: ";
    QTest::newRow("a driver misspelt")
        << QStringList{"--run", "--connection", "Driver=Postgres;Server=db", "--table", "t"} << 3 << ""
        << "the ODBC driver Postgres is not registered with the driver manager (registered: ";
    // Inputs refused at once, whatever the environment.
    QTest::newRow("a device") << QStringList{"--run", "/dev/zero"} << 2 << "" << "/dev/zero: not a regular file\n";
    QTest::newRow("a folder") << QStringList{"--run", Dir.path()} << 2 << "" << ": not a regular file\n";
    const QString Fifo = Dir.filePath("fifo.clh");
    QProcess::execute("mkfifo", {Fifo});
    QTest::newRow("a FIFO") << QStringList{"--run", Fifo} << 2 << "" << "fifo.clh: not a regular file\n";
    const QString Huge = Dir.filePath("huge.clh");
    QFile HugeFile(Huge);
    QVERIFY(HugeFile.open(QIODevice::WriteOnly) && HugeFile.resize(300LL * 1024 * 1024));
    HugeFile.close();
    QTest::newRow("a huge file") << QStringList{"--run", Huge} << 2 << ""
                                 << "too large for a project file (300 MB; at most 256 MB)\n";
    QTest::newRow("single dash") << QStringList{"-run", Good} << 2 << ""
                                 << "clearhold: unknown option '-run' (did you mean --run?)\n";
    QTest::newRow("capitals") << QStringList{"--RUN", Good} << 2 << ""
                              << "clearhold: unknown option '--RUN' (did you mean --run?)\n";
    QTest::newRow("a typo") << QStringList{"--run", "--tabel", "t"} << 2 << ""
                            << "clearhold: unknown option '--tabel' (did you mean --table?)\n";
    QTest::newRow("a list of ports")
        << QStringList{"--run", "--connection", "Driver=PostgreSQL Unicode;Server=h1,h2;Port=5432,5433", "--table", "t"}
        << 2 << ""
        << "holds a list of ports (5432,5433), which the driver cuts short: give the hosts and their ports to libpq "
           "instead, as pqopt={host=HOST1,HOST2 port=5432,5433 target_session_attrs=read-write}";
    QTest::newRow("libpq's key name")
        << QStringList{"--run", "--connection", "Driver=PostgreSQL Unicode;Host=db;Dbname=shop", "--table", "t"} << 2
        << "" << "clearhold: The connection string's key Host is not a key Clearhold knows for the PostgreSQL driver "
                 "(did you mean Server?)";
    QTest::newRow("window without a display") << QStringList{Good} << 2 << ""
                                              << "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is "
                                                 "set). To run a project without a window: clearhold --run " + Good;
    QTest::newRow("--run twice") << QStringList{"--run", Good, "--run", NoTables} << 2 << ""
                                 << "--run is given more than once";
    QTest::newRow("--template twice")
        << QStringList{"--run", Good, "--template", "select 1 from %TABLE%", "--template", "select 2 from %TABLE%"}
        << 2 << "" << "--template is given more than once";
    QTest::newRow("--sort alone") << QStringList{"--sort"} << 2 << ""
                                  << "clearhold: --sort needs --run, --plan, --dry-run or --session\n";
    QTest::newRow("-v alone") << QStringList{"-v"} << 2 << "" << "clearhold: -v needs --run, --plan, --dry-run or --session\n";
    // Switches both ways, over the project's.
    QTest::newRow("--template over the project's")
        << QStringList{"--run", Good, "--template", "select 2 from %TABLE%"} << 0 << "select 2 from t\n" << "";
    QTest::newRow("--no-transaction") << QStringList{"--run", Good, "--no-transaction"} << 0
                                      << "select 1 from t\n\n*** Batch completed succesfully\n" << "";
    QTest::newRow("--retry without the transaction")
        << QStringList{"--run", Good, "--no-transaction", "--retry", "2"} << 2 << ""
        << "clearhold: --retry needs the transaction\nTry 'clearhold --help'.\n";
    for (const char* Option : {"--retry-for", "--wait-for-standbys"}) {
        const QStringList Given = QString(Option) == "--retry-for" ? QStringList{Option, "60s"} : QStringList{Option};
        QTest::newRow(QByteArray(Option) + " without the transaction")
            << QStringList{"--run", Good, "--no-transaction"} + Given << 2 << ""
            << QString("clearhold: %1 needs the transaction\nTry 'clearhold --help'.\n").arg(Option);
    }
    for (const char* Duration : {"0", "soon", "2d", "90000000"})
        QTest::newRow(QByteArray("--retry-for ") + Duration)
            << QStringList{"--run", Good, "--retry-for", Duration} << 2 << ""
            << QString("clearhold: --retry-for takes a duration of 1 s or more: seconds, or a number with s, m or h "
                       "(60s, 2m), not '%1'\n").arg(Duration);
    QTest::newRow("--defer-keys without the transaction")
        << QStringList{"--run", Good, "--no-transaction", "--defer-keys"} << 2 << ""
        << "only be checked at the end of the run (--defer-keys) when it runs in one transaction (--transaction)\n";
    for (const char* Pair : {"transaction", "defer-keys", "reseed", "skip-empty"})
        QTest::addRow("--%s both ways", Pair)
            << QStringList{"--run", Good, QString("--%1").arg(Pair), QString("--no-%1").arg(Pair)} << 2 << ""
            << QString("clearhold: --%1 and --no-%1 exclude each other\n").arg(Pair);
    QTest::newRow("-q and -v") << QStringList{"--run", Good, "-qv"} << 2 << ""
                               << "clearhold: --quiet and --verbose exclude each other\n";
    QTest::newRow("--table and --all-tables") << QStringList{"--run", "--table", "t", "--all-tables"} << 2 << ""
                                              << "clearhold: --table and --all-tables exclude each other\n";
    QTest::newRow("--exclude without --all-tables") << QStringList{"--run", Good, "--exclude", "t"} << 2 << ""
                                                    << "clearhold: --exclude needs --all-tables\n";
    QTest::newRow("--session with --run") << QStringList{"--session", Good, "--run"} << 2 << ""
                                          << "clearhold: --session excludes --run, --plan and --dry-run\n";
    QTest::newRow("--retry with --plan") << QStringList{"--plan", Good, "--retry", "2"} << 2 << ""
                                         << "clearhold: --retry needs --run or --session\n";
    QTest::newRow("--session without a project")
        << QStringList{"--session", "--connection", Sqlite} << 2 << ""
        << "clearhold: --session without a project needs --table or --all-tables\n";
    QTest::newRow("--report with --plan") << QStringList{"--plan", Good, "--report", Dir.filePath("r.json")} << 2
                                          << "" << "clearhold: --report needs --run\n";
    // Without a project the options describe the run.
    QTest::newRow("no project, --table") << QStringList{"--run", "--connection", Sqlite, "--table", "t", "-q"} << 0
                                         << "*** Transaction commit\n" << "";
    QTest::newRow("no project, no connection string")
        << QStringList{"--run", "--table", "t"} << 2 << ""
        << "clearhold: no connection string: give it with --connection or CLEARHOLD_CONNECTION\n";
    QTest::newRow("no project, an unknown table")
        << QStringList{"--plan", "--connection", Sqlite, "--table", "nosuch"} << 1 << "" << "";
    QTest::newRow("--save into a missing folder")
        << QStringList{"--run", Good, "--save", Dir.filePath("nowhere/saved.clh")} << 2 << ""
        << "clearhold: cannot save the project: ";
    QTest::newRow("empty file name") << QStringList{"--run", ""} << 2 << "" << "clearhold: the project file name is empty\n";
    // A string that is not made of pairs is refused before the driver
    // manager, which would read it its own way, sees it.
    QTest::newRow("a string that is not made of pairs")
        << QStringList{"--run", Good, "--connection", "Driver={MariaDB Unicode;Pwd=S3CRETzz"} << 2 << ""
        << "The connection string is not made of key=value pairs";
    QTest::newRow("a report onto a FIFO") << QStringList{"--run", Good, "--report", Fifo} << 2 << ""
                                          << "fifo.clh: it exists and is not a regular file";
    QTest::newRow("a report in a folder that does not exist")
        << QStringList{"--run", Good, "--report", Dir.filePath("nowhere/report.json")} << 2 << ""
        << "the folder " + Dir.filePath("nowhere") + " does not exist";
    if (::geteuid() != 0) {
        const QString ReadOnly = Dir.filePath("readonly");
        QDir().mkdir(ReadOnly);
        QFile::setPermissions(ReadOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QTest::newRow("a report in a read-only folder")
            << QStringList{"--run", Good, "--report", ReadOnly + "/report.json"} << 2 << ""
            << "the folder " + ReadOnly + " cannot be written";
    }
    QTest::newRow("empty connection string")
        << QStringList{"--run", Good, "--connection", " "} << 2 << ""
        << "clearhold: no connection string: set it in the project, with --connection or CLEARHOLD_CONNECTION\n";
}

void tst_commandline::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exit);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Outcome R = Run(arguments);
    // The expected texts are looked for anywhere in the output. An empty one is found in every
    // output, so a row with "" makes no claim about that stream.
    QVERIFY2(R.Out.contains(out), qPrintable(R.Out));
    QVERIFY2(R.Err.contains(err), qPrintable(R.Err));
    QCOMPARE(R.Exit, exit);
    // Applies to every row, but matters for the one whose connection string carries a password:
    // the refusal may not repeat it on either stream.
    QVERIFY(!R.Err.contains("S3CRET") && !R.Out.contains("S3CRET"));
    // Nothing of Qt's own leaks out, such as a warning about an empty name.
    QVERIFY2(!R.Err.contains("QFile") && !R.Err.contains("QFSFileEngine"), qPrintable(R.Err));
    // No row that ends with a failure may have got as far as a transaction, so neither its start
    // nor its end is in the output.
    if (exit != 0)
        QVERIFY(!R.Out.contains("*** Transaction"));
}

void tst_commandline::connectionPrecedence_data()
{
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<int>("exit");
    const QString Good = "Driver=SQLite3;Database=" + Dir.filePath("precedence.db");
    QProcess::execute("sqlite3", {Dir.filePath("precedence.db"), "create table if not exists t (a integer);"});
    const QString Bad = "Driver=No Such Driver";
    // An empty option or variable in a row means that it is not given at all.
    QTest::newRow("the project's") << Good << "" << "" << 0;
    QTest::newRow("variable over project") << Bad << "" << Good << 0;
    QTest::newRow("option over project") << Bad << Good << "" << 0;
    QTest::newRow("option over variable") << Bad << Good << Bad << 0;
    // The project and the variable both hold a string that works. Exit status 3 shows that the
    // program does not fall back on them when the option's string fails.
    QTest::newRow("a bad option wins too") << Good << Bad << Good << 3;
    // The marker stands for a variable that is set to an empty value, which a plain empty column
    // could not express, as that leaves the variable unset.
    QTest::newRow("an empty variable is ignored") << Good << "" << "@empty" << 0;
}

void tst_commandline::connectionPrecedence()
{
    QFETCH(QString, project);
    QFETCH(QString, option);
    QFETCH(QString, variable);
    QFETCH(int, exit);
    const QString Path = WriteProject(Dir, "precedence.clh", project, {"t"}, true, {"select 1 from %TABLE%"});
    // Kept to show that a connection string from elsewhere is used for the run and not written
    // into the project.
    const QByteArray Before = FileBytes(Path);
    QStringList Arguments{"--run", Path};
    if (!option.isEmpty())
        Arguments << "--connection" << option;
    QProcessEnvironment Environment = NoDisplay();
    if (!variable.isEmpty())
        Environment.insert("CLEARHOLD_CONNECTION", variable == "@empty" ? QString() : variable);

    const Outcome R = Run(Arguments, Environment);
    QCOMPARE(R.Exit, exit);
    QCOMPARE(FileBytes(Path), Before);
}

void tst_commandline::dryRun()
{
    // Nothing connects: the connection string names no driver at all.
    const QString Path = WriteProject(Dir, "dry.clh", "Driver=No Such Driver", {"main.a", "\"b%TABLE%\""}, true,
                                      {"delete from %TABLE%", "where '%table%' <> ''"});
    // The second table's name contains the placeholder's own text. It has to come out as it is, so
    // inserted names are not searched again; and %table% in lower case, within quotes, is replaced
    // like the other.
    Outcome R = Run({"--dry-run", Path});
    QCOMPARE(R.Exit, 0);
    QCOMPARE(R.Out, Lines({"begin", ";", "delete from main.a", "where 'main.a' <> ''", ";", "delete from \"b%TABLE%\"",
                           "where '\"b%TABLE%\"' <> ''", ";", "commit", ";"}));
    // Not knowing the driver is only worth a notice here: the script is still printed in full and
    // the exit status stays 0.
    QCOMPARE(R.Err, QString("clearhold: the connection string names no driver known here: names are quoted with \", "
                            "the SQL standard's quote\n"));
    // Given together, --dry-run wins over --run. With this connection string a real run would have
    // failed to connect.
    QCOMPARE(Run({"--run", Path, "--dry-run"}).Out, R.Out);

    // A name the run would refuse is a comment, and on standard error; the
    // script rolls back there, as the run does in its transaction, and
    // without one goes on.
    const QString NotRun = "-- Not run: \"sales report\" is not a plain name for %TABLE%; use %QUOTED_TABLE% to have "
                           "it quoted.";
    // The blank in the first name makes it unfit for the plain placeholder, while t is fine. What
    // happens to t tells the two modes apart.
    const QString Refused = WriteProject(Dir, "dryrefused.clh", "Driver=SQLite3", {"sales report", "t"}, true);
    R = Run({"--dry-run", Refused});
    QCOMPARE(R.Exit, 1);
    // The SQLite driver named in the project brings ".bail on", which makes the sqlite3 shell stop
    // at the first error. The delete from t is missing because the script ends with the rollback.
    QCOMPARE(R.Out, Lines({".bail on", "begin", ";", NotRun,
                           "-- the run stops here and rolls back: nothing is committed", "rollback", ";"}));
    QVERIFY2(R.Err.contains("\"sales report\" is not a plain name"), qPrintable(R.Err));
    // With no transaction to undo, the refused name costs only its own statement and t is still
    // emptied. The exit status is 1 all the same.
    R = Run({"--dry-run", Refused, "--no-transaction"});
    QCOMPARE(R.Exit, 1);
    QCOMPARE(R.Out, Lines({".bail on", NotRun, "delete from t", ";"}));

    // The quote of the database the driver names, in a script that its own
    // client runs.
    const QString Maria = WriteProject(Dir, "drymaria.clh", "Driver={MariaDB Unicode};Server=x", {"shop.Order"}, true,
                                       {"delete from %QUOTED_TABLE%"});
    // Each part of the name is quoted on its own, so the dot between shop and Order stays a
    // separator. The driver's name alone decides on backquotes and on "start transaction"; no
    // server is reached.
    QCOMPARE(Run({"--dry-run", Maria}).Out,
             Lines({"start transaction", ";", "delete from `shop`.`Order`", ";", "commit", ";"}));
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table \"sales report\" (a integer); insert into \"sales report\" values (1);");
    const QString Quoted =
        WriteProject(Dir, "dryquoted.clh", Db->ConnectionString(), {"sales report"}, true, {"delete from %QUOTED_TABLE%"});
    R = Run({"--dry-run", Quoted});
    QCOMPARE(R.Exit, 0);
    QCOMPARE(R.Err, QString());
    QCOMPARE(R.Out, Lines({".bail on", "begin", ";", "delete from \"sales report\"", ";", "commit", ";"}));
    // Feeding the printed script to the database's client shows that it can be run as it stands.
    // The count after it shows that it does what the run would do.
    Db->Query(R.Out);
    QCOMPARE(Db->Query("select count(*) from \"sales report\";"), QString("0"));

    const QString Empty = WriteProject(Dir, "dryempty.clh", "", {}, true);
    R = Run({"--dry-run", Empty});
    // A project that cannot run at all prints no script, not even an empty transaction, so nothing
    // could be piped onwards by mistake.
    QCOMPARE(R.Exit, 2);
    QCOMPARE(R.Out, QString());
    QCOMPARE(R.Err, QString("clearhold: No tables selected\n"));
}

// Interrupted during a slow statement: the statement is cancelled, nothing
// further runs and the transaction is rolled back.
void tst_commandline::interruptRollsBack()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_cli_interrupt");
    Db->Query("create table ta (a integer); insert into ta values (1);"
              "create table tb (a integer); insert into tb values (1);");
    const QString Path = WriteProject(Dir, "interrupt.clh", Db->ConnectionString(), {"ta", "tb"}, true,
                                      {"delete from %TABLE%; select pg_sleep(5)"});
    const QString ReportPath = Dir.filePath("interrupt.json");
    QProcess Process;
    // Started without waiting, since the signal has to arrive while the process is still running.
    Start(Process, {"--run", Path, "--report", ReportPath}, NoDisplay());
    // Returns what has been read so far. The text that Finish collects afterwards is added to it,
    // so Out ends up as the complete output.
    QString Out = ReadUntil(Process, "delete from ta");
    QVERIFY2(Out.contains("delete from ta"), qPrintable(Out));
    // The statement is now on its way to the server, or running there.
    QTest::qWait(500);
    ::kill(pid_t(Process.processId()), SIGINT);
    const Outcome R = Finish(Process);
    Out += R.Out;

    // 130 follows the shell's convention of 128 plus the signal's number, SIGINT being 2.
    QCOMPARE(R.Exit, 130);
    QVERIFY2(Out.contains("canceling statement due to user request"), qPrintable(Out));
    // Checked at the very end of the output: nothing may be logged after the rollback.
    QVERIFY2(Out.endsWith("*** Batch interrupted\n*** Transaction rollback\n"), qPrintable(Out));
    QVERIFY(!Out.contains("delete from tb"));
    // The delete in front of the sleep had been sent with it, so the row is still there only
    // because the work was undone.
    QCOMPARE(Db->Query("select count(*) from ta;"), QString("1"));
    QCOMPARE(Db->Query("select count(*) from tb;"), QString("1"));
    // The report says so too: the cancelled statement failed, the next never ran.
    const QJsonObject Report = QJsonDocument::fromJson(FileBytes(ReportPath)).object();
    QCOMPARE(Report["outcome"].toString(), QString("interrupted"));
    QCOMPARE(Report["exitStatus"].toInt(), 130);
    const QJsonArray Tables = Report["tables"].toArray();
    QCOMPARE(Tables[0].toObject()["outcome"].toString(), QString("failed"));
    // 57014 is PostgreSQL's code for a cancelled query, so the report gives the database's own
    // reason.
    QCOMPARE(Tables[0].toObject()["sqlState"].toString(), QString("57014"));
    QCOMPARE(Tables[1].toObject()["outcome"].toString(), QString("not run"));
}

// Without options the program loads its window module; what the window
// cannot take is refused there before any window shows.
void tst_commandline::windowArguments()
{
    QProcessEnvironment Environment = NoDisplay();
    // Without a display the window module still needs a platform to load on; offscreen provides
    // one. The refusal can then only come from the arguments.
    Environment.insert("QT_QPA_PLATFORM", "offscreen");
    Outcome R = Run({"--frobnicate"}, Environment);
    QCOMPARE(R.Exit, 2);
    QCOMPARE(R.Err, QString("clearhold: unknown option '--frobnicate'\nTry 'clearhold --help'.\n"));
    R = Run({"a.clh", "b.clh"}, Environment);
    QCOMPARE(R.Exit, 2);
    QVERIFY2(R.Err.contains("only one project file can be opened"), qPrintable(R.Err));
}

// The database refuses the commit (a deferred foreign key): nothing was
// committed, and a script must not take the run for a success.
void tst_commandline::failedCommitExitsOne()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    // The key is deferred, so SQLite accepts a child without a parent when it is inserted and
    // objects only at the commit.
    Db->Query("create table p (id integer primary key);"
              "create table c (pid integer references p (id) deferrable initially deferred);");
    // SQLite enforces foreign keys only on connections that ask for it. Without FKSupport the
    // value 42, which has no parent, would be committed.
    const QString Path = WriteProject(Dir, "commit.clh", Db->ConnectionString() + ";FKSupport=1", {"c"}, true,
                                      {"insert into %TABLE% values (42)"});
    const Outcome R = Run({"--run", Path});
    QCOMPARE(R.Exit, 1);
    // Every statement had succeeded, so the completion line is already there. The database's
    // refusal and the rollback follow it, and the exit status goes by the latter.
    QVERIFY2(R.Out.endsWith("*** Batch completed succesfully\n[SQLite]FOREIGN KEY constraint failed\n"
                            "*** Transaction rollback\n"),
             qPrintable(R.Out));
    QCOMPARE(R.Err, QString("clearhold: [SQLite]FOREIGN KEY constraint failed\n"));
    QCOMPARE(Db->Query("select count(*) from c;"), QString("0"));
}

// --sort orders the list by the foreign keys for this run only; with
// --no-defer-keys a cycle is named on standard error and the run goes on.
void tst_commandline::sortBeforeRunning()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table l1 (id integer primary key); insert into l1 values (1);"
              "create table l2 (id integer primary key, p integer references l1 (id)); insert into l2 values (1, 1);"
              "create table l3 (id integer primary key, p integer references l2 (id)); insert into l3 values (1, 1);"
              "create table c1 (id integer primary key, p integer references c2 (id));"
              "create table c2 (id integer primary key, p integer references c1 (id));");
    const QString Path = WriteProject(Dir, "sort.clh", Db->ConnectionString() + ";FKSupport=1",
                                      {"l1", "c1", "l2", "c2", "l3"}, true);
    const QByteArray Before = FileBytes(Path);
    const QString Cycle = "clearhold: Tables in a cycle, which cannot be emptied one by one, keep their order: "
                          "c1 \u2192 c2 \u2192 c1 (--defer-keys empties them)\n";

    Outcome R = Run({"--dry-run", Path, "--sort", "--no-defer-keys"});
    QCOMPARE(R.Exit, 0);
    QStringList Deletes = R.Out.split('\n');
    Deletes.removeIf([](const QString& Line) { return !Line.startsWith("delete from"); });
    QCOMPARE(Deletes, QStringList({"delete from c1", "delete from c2", "delete from l3", "delete from l2",
                                   "delete from l1"}));
    QVERIFY2(R.Out.startsWith(".bail on\npragma foreign_keys = on\n;\nbegin\n;\n") && R.Out.endsWith("commit\n;\n"),
             qPrintable(R.Out));
    QCOMPARE(R.Err, Cycle);

    R = Run({"--run", Path, "--sort", "--no-defer-keys"});
    QCOMPARE(R.Exit, 0);
    QVERIFY2(R.Out.endsWith("*** Transaction commit\n"), qPrintable(R.Out));
    QCOMPARE(R.Err, Cycle);
    QCOMPARE(Db->Query("select count(*) from l1;"), QString("0"));
    QCOMPARE(FileBytes(Path), Before);

    // Unsorted, the same list fails on the first key and changes nothing
    // (the cycle would have the keys checked at the end).
    Db->Query("insert into l1 values (1); insert into l2 values (1, 1);");
    R = Run({"--run", Path, "--no-defer-keys"});
    QCOMPARE(R.Exit, 1);
    QCOMPARE(Db->Query("select count(*) from l2;"), QString("1"));
}

// The rows give a driver library by path in several disguises, or name another way to load code,
// and expect a refusal. The last three are allowed. %1 in a message is filled in like %1 in a
// connection string.
void tst_commandline::driverLibraries_data()
{
    QTest::addColumn<QString>("connection"); // %1: the library, %2: a SQLite database, %3: a file data source
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("message");
    const QString Refused = "loads the driver library %1, which a project file may not do: register it with the "
                            "ODBC driver manager (odbcinst -i -d) and name it by its registered name.";
    QTest::newRow("by path") << "Driver=%1;Database=x" << QStringList() << 2 << false << Refused;
    QTest::newRow("in braces, another case, blanks") << " dRiVeR = {%1} ;Database=x" << QStringList() << 2 << false
                                                     << Refused;
    // The brace is never closed, so the string cannot be divided for certain. It is enough here
    // that the message names the library.
    QTest::newRow("an unbalanced brace") << "Driver={%1;Database=x" << QStringList() << 2 << false << "%1";
    // The library stands in another file that the string points to, so looking at the string alone
    // would miss it.
    QTest::newRow("through a file data source") << "FILEDSN=%3" << QStringList() << 2 << false << Refused;
    // Sorting needs the foreign keys and so a connection, even for a dry run. The refusal has to
    // come before that as well.
    QTest::newRow("sorting first") << "Driver=%1" << QStringList{"--dry-run", "--sort"} << 2 << false << Refused;
    QTest::newRow("two drivers") << "Driver=SQLite3;Database=%2;driver=SQLite3" << QStringList() << 2 << false
                                 << "names more than one driver";
    QTest::newRow("a plug-in folder") << "Driver=SQLite3;Database=%2;PLUGIN_DIR=/tmp" << QStringList() << 2 << false
                                      << "(PLUGIN_DIR=/tmp)";
    QTest::newRow("SQLite extensions") << "Driver=SQLite3;Database=%2;LoadExt=%1" << QStringList() << 2 << false
                                       << "(LoadExt=%1)";
    // Allowed by the user: loaded, and then the connection fails as it would
    // for any library that is no driver.
    QTest::newRow("allowed") << "Driver=%1" << QStringList{"--allow-driver-path"} << 3 << true
                             << "cannot connect";
    QTest::newRow("registered driver") << "Driver=SQLite3;Database=%2" << QStringList() << 0 << false << "";
    // A data source from the user's own driver manager settings may be used: its file is not the
    // project's.
    QTest::newRow("data source") << "DSN=shop" << QStringList() << 0 << false << "";
}

// A project file never has native code loaded that it names itself; the
// user may allow a driver library for one run.
void tst_commandline::driverLibraries()
{
    QFETCH(QString, connection);
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(bool, loaded);
    QFETCH(QString, message);
    const QString Library = QStringLiteral(CLEARHOLD_MARKER_LIBRARY);
    // A new folder for each row, so a marker left by one row cannot be taken for the next row's.
    QTemporaryDir Here;
    const QString Database = Here.filePath("shop.db");
    QProcess::execute("sqlite3", {Database, "create table t (a integer); insert into t values (1);"});
    const QString FileDsn = Here.filePath("shop.dsn");
    {
        // The inner block closes the file at its end, so its content is on disk before the program
        // reads it.
        QFile File(FileDsn);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(QString("[ODBC]\nDRIVER=%1\nDatabase=x\n").arg(Library).toUtf8());
    }
    // A data source of the user's own, as the driver manager finds it.
    const QString OdbcIni = Here.filePath("odbc.ini");
    {
        QFile File(OdbcIni);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(QString("[shop]\nDriver=SQLite3\nDatabase=%1\n").arg(Database).toUtf8());
    }
    // Each placeholder is replaced in turn in the fetched copy, so the rows can be written before
    // the paths of this folder are known.
    const QString Project = WriteProject(
        Here, "p.clh", connection.replace("%1", Library).replace("%2", Database).replace("%3", FileDsn), {"t"}, true);
    const QString Marker = Here.filePath("marker");
    QProcessEnvironment Environment = NoDisplay();
    // Tells the library where to leave its mark. The file's existence is then compared with
    // whether the row expects the library to be loaded.
    Environment.insert("CLEARHOLD_MARKER", Marker);
    Environment.insert("ODBCINI", OdbcIni);

    const Outcome R = Run(QStringList{"--run", Project} + options, Environment);
    QCOMPARE(R.Exit, exit);
    // Checked for the refused rows too: an error message alone would not show that the library had
    // stayed unloaded.
    QCOMPARE(QFile::exists(Marker), loaded);
    QVERIFY2(R.Err.contains(message.replace("%1", Library)), qPrintable(R.Err));
    // A permitted connection runs without any notice about drivers, so standard error has to be
    // quite empty.
    if (exit == 0)
        QCOMPARE(R.Err, QString());
}

void tst_commandline::interruptWhileConnecting_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("signal");
    // The two rows differ in driver and signal, and both expect 130: SIGTERM is not given a status
    // of its own at this stage.
    QTest::newRow("MariaDB, SIGINT") << "MariaDB Unicode" << int(SIGINT);
    QTest::newRow("PostgreSQL, SIGTERM") << "PostgreSQL Unicode" << int(SIGTERM);
}

// A server that accepts the connection and never answers: the first
// interrupt ends the program at once, since nothing can have run.
void tst_commandline::interruptWhileConnecting()
{
    QFETCH(QString, driver);
    QFETCH(int, signal);
    // Listening, never accepting: the system completes the connection and
    // the login waits for an answer that never comes.
    const int Silent = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(Silent >= 0);
    // All zero at first, so the port is 0 and the system picks a free one when the socket is
    // bound.
    sockaddr_in Address = {};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    QVERIFY(::bind(Silent, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0);
    // Once the socket listens, the system completes connections up to the backlog by itself. The
    // driver believes it is connected and waits for a greeting that nobody sends.
    QVERIFY(::listen(Silent, 8) == 0);
    // Reads back the port that was chosen, in network byte order; ntohs turns it round for the
    // connection string.
    QVERIFY(::getsockname(Silent, reinterpret_cast<sockaddr*>(&Address), &Length) == 0);
    // Runs however the test is left, including by a failed check further down.
    const auto CloseSilent = qScopeGuard([Silent] { ::close(Silent); });
    const QString Path = WriteProject(
        Dir, "silent.clh",
        QString("Driver=%1;Server=127.0.0.1;Port=%2;Database=x;Uid=a;Pwd=b").arg(driver).arg(ntohs(Address.sin_port)),
        {"t"}, true);
    QProcess Process;
    Start(Process, {"--run", Path}, NoDisplay());
    // Leaves the process time to start and to be waiting in the driver when the signal comes.
    QTest::qWait(1500);
    ::kill(pid_t(Process.processId()), signal);
    // Not at the login timeout, with a connection failure.
    const Outcome R = Finish(Process);
    QCOMPARE(R.Exit, 130);
    // The exact text matters: a message about a failed connection would mean that the program had
    // waited for the driver after all.
    QCOMPARE(R.Err, QString("clearhold: interrupted: nothing ran\n"));
}

// Once the commit went through the run has succeeded, whatever signal
// comes before the process ends.
void tst_commandline::signalAfterCommit()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table t (a integer);");
    const QString Path = WriteProject(Dir, "commitsignal.clh", Db->ConnectionString(), {"t"}, true,
                                      {"insert into %TABLE% values (1)"});
    const QString ReportPath = Dir.filePath("commitsignal.json");
    // Ten trials vary what arrives: odd ones begin with SIGINT and even ones with SIGTERM, and
    // trials 0, 3, 6 and 9 get a second signal right after the first.
    for (int Trial = 0; Trial < 10; ++Trial) {
        // The report of an earlier trial would otherwise pass for this one's.
        QFile::remove(ReportPath);
        QProcess Process;
        Start(Process, {"--run", Path, "--report", ReportPath}, NoDisplay());
        // The line appears once the commit went through, so any signal sent from here on comes too
        // late to undo anything.
        ReadUntil(Process, "*** Transaction commit");
        ::kill(pid_t(Process.processId()), Trial % 2 ? SIGINT : SIGTERM);
        // A second signal ends the process at once, as committed.
        if (Trial % 3 == 0)
            ::kill(pid_t(Process.processId()), SIGTERM);
        Process.waitForFinished(60000);
        // A process ended by the signal itself would count as crashed and have no exit status of
        // its own, so this comes before the check for 0.
        QCOMPARE(Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(Process.exitCode(), 0);
        // One signal lets the run end as it would have: its report is there.
        if (Trial % 3 != 0)
            QCOMPARE(QJsonDocument::fromJson(FileBytes(ReportPath)).object()["outcome"].toString(),
                     QString("succeeded"));
    }
    // One row from each trial: every run had committed, whichever signals it received.
    QCOMPARE(Db->Query("select count(*) from t;"), QString("10"));
}

void tst_commandline::allTables_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("statements"); // what --dry-run prints, without the ";" lines
    QTest::addColumn<QString>("err");
    QTest::newRow("PostgreSQL, every schema, sorted")
        << "postgres" << QStringList() << QStringList{"public.item", "public.\"Order\"", "sales.lead"}
        << "3 tables of the database (0 excluded)";
    QTest::newRow("PostgreSQL, one schema") << "postgres" << QStringList{"--schema", "sales"}
                                            << QStringList{"sales.lead"} << "1 table of the database (0 excluded)";
    QTest::newRow("PostgreSQL, a schema by pattern, letter case aside")
        << "postgres" << QStringList{"--schema", "SAL*"} << QStringList{"sales.lead"}
        << "1 table of the database (0 excluded)";
    QTest::newRow("PostgreSQL, excluded by pattern")
        << "postgres" << QStringList{"--exclude", "public.O*", "--exclude", "lea?"} << QStringList{"public.item"}
        << "1 table of the database (2 excluded)";
    QTest::newRow("SQLite, without its own tables") << "sqlite" << QStringList() << QStringList{"log"}
                                                    << "1 table of the database (0 excluded)";
    QTest::newRow("MariaDB, another database") << "mariadb" << QStringList{"--schema", "tst_cli_all_other"}
                                               << QStringList{"tst_cli_all_other.elsewhere"}
                                               << "1 table of the database (0 excluded)";
}

// The run covers the database's tables instead of the project's list.
void tst_commandline::allTables()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, options);
    QFETCH(QStringList, statements);
    QFETCH(QString, err);
    MAKE_TEST_DATABASE(Db, backend, "tst_cli_all");
    if (backend == "postgres")
        Db->Query("create schema sales; create table \"Order\" (id int primary key);"
                  "create table item (oid int references \"Order\" (id)); create table sales.lead (a int);"
                  "create view v as select * from item; insert into \"Order\" values (1); insert into item values (1);");
    else if (backend == "sqlite")
        Db->Query("create table log (id integer primary key autoincrement, a int); create index log_a on log (a);"
                  "insert into log (a) values (1); analyze;");
    else
        Db->Query("create table here (a int); create database if not exists tst_cli_all_other;"
                  "create table if not exists tst_cli_all_other.elsewhere (a int);");
    // The project's own list is left aside.
    const QString Path = WriteProject(Dir, "all.clh", Db->ConnectionString(), {"unlisted"}, true,
                                      {"delete from %QUOTED_TABLE%"});
    const QByteArray Before = FileBytes(Path);
    const Outcome R = Run(QStringList{"--dry-run", Path, "--all-tables"} + options);
    QCOMPARE(R.Exit, 0);
    QStringList Printed = R.Out.split('\n', Qt::SkipEmptyParts);
    Printed.removeIf([](const QString& Line) { return !Line.startsWith("delete from"); });
    const TIdentifierRules Rules = TIdentifierRules::ForConnectionString(Db->ConnectionString());
    QStringList Expected;
    for (const QString& Entry : statements)
        Expected << "delete from " + QuotedEntry(Entry, Rules);
    QCOMPARE(Printed, Expected);
    QCOMPARE(R.Err, "clearhold: " + err + "\n");
    QCOMPARE(FileBytes(Path), Before);
    // A pattern that matches nothing is a typo: the command ends before
    // anything runs.
    const Outcome Nothing = Run({"--dry-run", Path, "--all-tables", "--schema", "nothing*"});
    QCOMPARE(Nothing.Exit, 2);
    QVERIFY2(Nothing.Err.contains("clearhold: --schema nothing* matches no schema of the database\n"),
             qPrintable(Nothing.Err));
    QCOMPARE(Run({"--run", Path, "--all-tables", "--exclude", "nothing*"}).Exit, 2);
    if (backend == "postgres") {
        const Outcome Typo = Run({"--run", Path, "--all-tables", "--exclude", "itme", "--schema", "pubic"});
        QCOMPARE(Typo.Exit, 2);
        QVERIFY2(Typo.Err.contains("--schema pubic matches no schema of the database (did you mean public?)"),
                 qPrintable(Typo.Err));
        QCOMPARE(Db->Query("select count(*) from item;"), QString("1"));
    }
    // Run: children first, so the keys hold.
    QCOMPARE(Run({"--run", Path, "--all-tables"}).Exit, 0);
    if (backend == "postgres")
        QCOMPARE(Db->Query("select count(*) from \"Order\";"), QString("0"));
}

void tst_commandline::reseed_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<bool>("option");  // --reseed, else the project's own switch
    QTest::addColumn<bool>("transaction");
    QTest::addColumn<QString>("ids");  // the first id of each table afterwards
    // The third table starts at 1001, so a reset has to go back to the start each table was
    // declared with and not simply to 1.
    QTest::newRow("PostgreSQL: serial, identity, START 1001")
        << "postgres"
        << "create table t1 (id serial, a int); create table t2 (id int generated always as identity, a int);"
           "create table t3 (id int generated by default as identity (start with 1001), a int);"
        << QStringList{"t1", "t2", "t3"} << true << true << "1|1|1001";
    QTest::newRow("SQLite: AUTOINCREMENT") << "sqlite"
                                           << "create table t1 (id integer primary key autoincrement, a int);"
                                              "create table t2 (id integer primary key autoincrement, a int);"
                                           << QStringList{"t1", "t2"} << false << true << "1|1";
    // MariaDB commits when a table is altered, so the identities can only be reset after the run's
    // own commit.
    QTest::newRow("MariaDB: AUTO_INCREMENT, after the commit")
        << "mariadb" << "create table t1 (id int auto_increment primary key, a int);" << QStringList{"t1"} << false
        << true << "1";
    // With the transaction off there is no commit to wait for, and the reset must happen all the
    // same.
    QTest::newRow("MariaDB: without the transaction")
        << "mariadb" << "create table t1 (id int auto_increment primary key, a int);" << QStringList{"t1"} << true
        << false << "1";
}

// After a reset the next row gets its table's first id again.
void tst_commandline::reseed()
{
    QFETCH(QString, backend);
    QFETCH(QString, setup);
    QFETCH(QStringList, tables);
    QFETCH(bool, option);
    QFETCH(bool, transaction);
    QFETCH(QString, ids);
    MAKE_TEST_DATABASE(Db, backend, "tst_cli_reseed");
    Db->Query(setup);
    // Two rows use up the first two ids. If the reset did not happen, the next row would get the
    // third id and not the first.
    for (const QString& Table : tables)
        Db->Query(QString("insert into %1 (a) values (1); insert into %1 (a) values (2);").arg(Table));
    TProject Project;
    Project.SetConnectionString(Db->ConnectionString());
    Project.SetTableList(tables);
    Project.SetTransaction(transaction);
    // Exactly one source asks for the reset: the option when the row says so, otherwise the
    // project's own switch.
    Project.SetReseed(!option);
    const QString Path = Dir.filePath("reseed.clh");
    Project.SaveToFile(Path);
    QStringList Arguments{"--run", Path};
    if (option)
        Arguments << "--reseed";
    const Outcome R = Run(Arguments);
    QCOMPARE(R.Exit, 0);
    QCOMPARE(R.Err, QString());
    QStringList Firsts;
    for (const QString& Table : tables) {
        // The run has emptied the table, so the row inserted here is its only one, and the
        // smallest id is the one it was given.
        Db->Query(QString("insert into %1 (a) values (3);").arg(Table));
        Firsts << Db->Query(QString("select min(id) from %1;").arg(Table));
    }
    // For the PostgreSQL row the three tables give "1|1|1001", in the order of the list.
    QCOMPARE(Firsts.join('|'), ids);
}

// A cycle and a self-reference on MariaDB, where each deleted row is checked
// at once: the sort names both, and --defer-keys empties them.
void tst_commandline::deferKeys()
{
    MAKE_TEST_DATABASE(Db, "mariadb", "tst_cli_defer");
    Db->Query("create table emp (id int primary key, boss int, foreign key (boss) references emp (id));"
              "create table store (id int primary key, manager int);"
              "create table staff (id int primary key, store int, foreign key (store) references store (id));"
              "alter table store add constraint fk_manager foreign key (manager) references staff (id);"
              "insert into emp values (1, null), (2, 1); insert into store values (1, null);"
              "insert into staff values (1, 1); update store set manager = 1;");
    const QString Path = WriteProject(Dir, "defer.clh", Db->ConnectionString(), {"emp", "store", "staff"}, true);
    const Outcome Sorted = Run({"--dry-run", Path, "--sort", "--no-defer-keys"});
    QCOMPARE(Sorted.Exit, 0);
    QVERIFY2(Sorted.Err.contains("clearhold: Tables in a cycle, which cannot be emptied one by one, keep their order: "
                                 "store \u2192 staff \u2192 store (--defer-keys empties them)\n"
                                 "clearhold: emp references itself, and one delete of it can fail on MariaDB "
                                 "(--defer-keys empties it)\n"),
             qPrintable(Sorted.Err));
    const QString Without = WriteProject(Dir, "defer-off.clh", Db->ConnectionString(), {"emp"}, false);
    const Outcome Refused = Run({"--run", Without, "--defer-keys"});
    QCOMPARE(Refused.Exit, 2);
    QVERIFY2(Refused.Err.contains("Foreign keys can only be checked at the end of the run (--defer-keys) when it runs "
                                  "in one transaction (--transaction)"),
             qPrintable(Refused.Err));
    const Outcome Emptied = Run({"--run", Path, "--defer-keys"});
    QCOMPARE(Emptied.Exit, 0);
    QVERIFY2(Emptied.Out.contains("*** Foreign keys checked at the end of the run"), qPrintable(Emptied.Out));
    QCOMPARE(Db->Query("select (select count(*) from emp) + (select count(*) from store) + (select count(*) from staff);"),
             QString("0"));
}

// --plan connects, changes nothing, and says what the run would do and
// what would go wrong, as text or as JSON; its exit status says whether
// anything would.
void tst_commandline::plan()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_cli_plan");
    Db->Query("create table parent (id int primary key); create table child (id int, ref int references parent (id));"
              "create table audit (ref int references parent (id) on delete cascade);"
              "insert into parent values (1), (2); insert into child values (1, 1); insert into audit values (2);");
    const QString Path = WriteProject(Dir, "plan.clh", Db->ConnectionString(), {"parent", "child", "gone"}, true);
    const QByteArray Before = FileBytes(Path);
    const Outcome Text = Run({"--plan", Path});
    QCOMPARE(Text.Exit, 1);
    QCOMPARE(Text.Err, QString());
    QCOMPARE(Text.Out,
             QString("        rows  table   statement\n"
                     "           2  parent  delete from parent\n"
                     "           1  child   delete from child\n"
                     "     missing  gone    delete from gone\n"
                     "3 rows in 2 of 3 tables\n"
                     "On this server the commit waits for this server alone (synchronous_standby_names is empty): a "
                     "failover before a standby has it undoes it.\n"
                     "Besides the statements above the run sends, in this order:\n"
                     "  start the transaction\n"
                     "  lock table \"parent\", \"child\" in exclusive mode (other clients' writes to the listed "
                     "tables wait for the commit)\n"
                     "  note what the transaction's account of the rows it wrote holds before the run\n"
                     "  check that every listed table is empty, running the statement again of a table refilled on the "
                     "way, and fail where rows remain\n"
                     "  ask which tables outside the list the transaction wrote, and fail where it wrote one not "
                     "allowed (--allow-writes, --allow-cascade)\n"
                     "  commit\n"
                     "! Foreign key \"audit_ref_fkey\" (public.audit.ref \u2192 public.parent.id) has the run change rows "
                     "of public.audit, which is not listed: list it, or allow the keys to cascade (--allow-cascade)\n"
                     "! gone is not a table of the database\n"
                     "! Foreign key \"audit_ref_fkey\" (public.audit.ref \u2192 public.parent.id), on delete cascade: "
                     "emptying public.parent also deletes 1 row of public.audit that references it; public.audit is not "
                     "listed\n"
                     "! 1 foreign key between listed tables points the wrong way in the list order: --sort orders "
                     "them\n"));

    const Outcome Json = Run({"--plan", Path, "--format", "json", "--sort"});
    QCOMPARE(Json.Exit, 1);
    const QJsonObject Plan = QJsonDocument::fromJson(Json.Out.toUtf8()).object();
    QCOMPARE(Plan["database"].toObject()["dbms"].toString(), QString("PostgreSQL"));
    QVERIFY(!Json.Out.contains("Pwd"));
    const QJsonArray Tables = Plan["tables"].toArray();
    QCOMPARE(Tables.size(), 3);
    QCOMPARE(Tables[0].toObject()["table"].toString(), QString("child")); // sorted: the child first
    QCOMPARE(Tables[0].toObject()["rows"].toInt(), 1);
    QCOMPARE(Tables[0].toObject()["statement"].toString(), QString("delete from child"));
    QCOMPARE(Tables[2].toObject()["exists"].toBool(), false);
    QVERIFY(Tables[2].toObject()["rows"].isNull());
    QStringList Kinds;
    for (const QJsonValue& Finding : Plan["findings"].toArray())
        Kinds << Finding.toObject()["kind"].toString();
    QCOMPARE(Kinds, QStringList({"refused", "missing-table", "changes-unlisted"}));
    // Each finding names its tables, its key and the rows that depend on it.
    const QJsonObject Cascade = Plan["findings"].toArray()[2].toObject();
    QCOMPARE(Cascade["tables"].toArray(), (QJsonArray{"public.audit", "public.parent"}));
    QCOMPARE(Cascade["key"].toString(), QString("audit_ref_fkey"));
    QCOMPARE(Cascade["rows"].toInt(), 1);
    QCOMPARE(Plan["findings"].toArray()[1].toObject()["tables"].toArray(), QJsonArray{"gone"});
    QVERIFY(Plan["findings"].toArray()[1].toObject()["rows"].isNull());
    QCOMPARE(Plan["summary"].toObject()["rows"].toInt(), 3);
    QCOMPARE(Plan["summary"].toObject()["tablesHoldingRows"].toInt(), 2);
    QCOMPARE(Plan["harmful"].toBool(), true);
    QCOMPARE(Db->Query("select (select count(*) from parent) + (select count(*) from child);"), QString("3"));
    QCOMPARE(FileBytes(Path), Before);

    const QString Clean = WriteProject(Dir, "clean.clh", Db->ConnectionString(), {"audit", "child", "parent"}, true);
    const Outcome Nothing = Run({"--plan", Clean});
    QCOMPARE(Nothing.Exit, 0);
    QVERIFY2(Nothing.Out.endsWith("Nothing found that would make the run fail or change tables outside the list.\n"),
             qPrintable(Nothing.Out));
    QCOMPARE(Run({"--plan", Clean, "--format", "yaml"}).Exit, 2);
    QCOMPARE(Run({"--run", Clean, "--format", "json"}).Exit, 2);
    QCOMPARE(Run({"--plan", Clean, "--run", Clean}).Exit, 2);
    QCOMPARE(Run({"--plan", Clean, "--connection", "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1"}).Exit, 3);
}

// --report writes what became of each table, whether the run succeeded or
// was rolled back; never the connection string.
void tst_commandline::report()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_cli_report");
    // tb is created empty, so --skip-empty has something to leave out while ta is emptied.
    Db->Query("create table ta (a integer); insert into ta values (1), (2); create table tb (a integer);");
    const QString Path = WriteProject(Dir, "report.clh", Db->ConnectionString(), {"ta", "tb"}, true);
    const QString ReportPath = Dir.filePath("report.json");
    const Outcome Done = Run({"--run", Path, "--skip-empty", "--report", ReportPath});
    QCOMPARE(Done.Exit, 0);
    const QByteArray Text = FileBytes(ReportPath);
    // Looks for the names of keys that a connection string holds, in the raw text, so they may not
    // appear in any field.
    QVERIFY(!Text.contains("Uid") && !Text.contains("Driver"));
    QJsonObject Report = QJsonDocument::fromJson(Text).object();
    QCOMPARE(Report["database"].toObject()["dbms"].toString(), QString("PostgreSQL"));
    QCOMPARE(Report["database"].toObject()["database"].toString(), QString("tst_cli_report"));
    QCOMPARE(Report["outcome"].toString(), QString("succeeded"));
    QCOMPARE(Report["exitStatus"].toInt(), 0);
    QCOMPARE(Report["transaction"].toBool(), true);
    QCOMPARE(Report["version"].toInt(), 1);
    // The report's program version is compared with what --version prints, so this check does not
    // need changing when the version does.
    QCOMPARE("Clearhold " + Report["program"].toString() + "\n", Run({"--version"}).Out);
    const QDateTime Started = QDateTime::fromString(Report["started"].toString(), Qt::ISODateWithMs);
    const QDateTime Ended = QDateTime::fromString(Report["ended"].toString(), Qt::ISODateWithMs);
    QVERIFY(Started.isValid() && Ended.isValid() && Started <= Ended);
    // The duration has to be exactly the difference of the two times, so all three come from the
    // same pair of readings.
    QCOMPARE(Report["milliseconds"].toInteger(), Started.msecsTo(Ended));
    QJsonArray Tables = Report["tables"].toArray();
    QCOMPARE(Tables.size(), 2);
    QJsonObject First = Tables[0].toObject();
    QCOMPARE(First["table"].toString(), QString("ta"));
    QCOMPARE(First["statement"].toString(), QString("delete from ta"));
    QCOMPARE(First["outcome"].toString(), QString("emptied"));
    QCOMPARE(First["kept"].toBool(), true);
    QCOMPARE(First["rowsAffected"].toInt(), 2);
    // The default of -1 makes a missing field fail the check, where the usual 0 would pass.
    QVERIFY(First["milliseconds"].toInt(-1) >= 0);
    QCOMPARE(Tables[1].toObject()["outcome"].toString(), QString("skipped"));
    // A skipped table ran no statement, so the count is null. A 0 would claim that a delete had
    // found nothing.
    QVERIFY(Tables[1].toObject()["rowsAffected"].isNull());
    // The two tables fall into one emptied and one skipped. The whole object is compared, so a new
    // field in the summary has to be added here.
    QCOMPARE(Report["summary"].toObject(),
             (QJsonObject{{"tables", 2}, {"emptied", 1}, {"done", 0}, {"failed", 0}, {"rolledBack", 0},
                          {"skipped", 1}, {"notRun", 0}, {"rowsAffected", 2}}));

    // The first run emptied ta, and the second needs rows to delete before its failure.
    Db->Query("insert into ta values (1), (2);");
    const QString Failing = WriteProject(Dir, "failing.clh", Db->ConnectionString(), {"ta", "gone", "tb"}, true);
    // Writes to the same path as before, so what is read next also shows that an existing report
    // is replaced.
    QCOMPARE(Run({"--run", Failing, "--report", ReportPath}).Exit, 1);
    Report = QJsonDocument::fromJson(FileBytes(ReportPath)).object();
    QCOMPARE(Report["outcome"].toString(), QString("rolled back"));
    QCOMPARE(Report["exitStatus"].toInt(), 1);
    Tables = Report["tables"].toArray();
    // Done, then undone with the transaction: the database reported its
    // rows all the same.
    QCOMPARE(Tables[0].toObject()["outcome"].toString(), QString("rolled back"));
    // The default is the opposite of what is expected, so a missing field does not pass for false.
    QCOMPARE(Tables[0].toObject()["kept"].toBool(true), false);
    QCOMPARE(Tables[0].toObject()["rowsAffected"].toInt(), 2);
    QCOMPARE(Tables[1].toObject()["outcome"].toString(), QString("failed"));
    // 42P01 is PostgreSQL's code for a table that does not exist.
    QCOMPARE(Tables[1].toObject()["sqlState"].toString(), QString("42P01"));
    QVERIFY(Tables[1].toObject()["message"].toString().contains("does not exist"));
    // tb comes after the failed table, and in a transaction the run does not get there. It
    // therefore has no duration either.
    QCOMPARE(Tables[2].toObject()["outcome"].toString(), QString("not run"));
    QVERIFY(Tables[2].toObject()["milliseconds"].isNull());
}

// The connection lost while the commit is under way: whether the database
// committed is unknown, and the run never says it rolled back.
void tst_commandline::commitAnswerLost()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_cli_lost");
    // A deferred trigger holds the commit for a few seconds.
    Db->Query("create table t (a int); insert into t values (1);"
              "create function slow() returns trigger language plpgsql as $$ begin perform pg_sleep(3); return null; "
              "end $$;"
              "create constraint trigger slow_commit after delete on t deferrable initially deferred "
              "for each row execute function slow();");
    const QString Path = WriteProject(Dir, "lost.clh", Db->ConnectionString(), {"t"}, true);
    const QString ReportPath = Dir.filePath("lost.json");
    QProcess Process;
    Start(Process, {"--run", Path, "--report", ReportPath}, NoDisplay());
    QString Out = ReadUntil(Process, "*** Batch completed succesfully");
    QVERIFY2(Out.contains("*** Batch completed succesfully"), qPrintable(Out));
    QTest::qWait(300);
    DropOtherSessions(*Db);
    const Outcome R = Finish(Process);
    Out += R.Out;
    QCOMPARE(R.Exit, 4);
    QVERIFY2(Out.endsWith("*** Connection lost during commit: the outcome is unknown\n"), qPrintable(Out));
    QVERIFY(!Out.contains("rollback"));
    // A new connection looks whether the table was emptied: the delete
    // waited in the commit, which the server ended, so the row is there.
    QVERIFY2(R.Err.contains("clearhold: Connection lost during commit: the outcome is unknown\nclearhold: looked again on "
                            "127.0.0.1:" + QString::number(ServerPort(Db->ConnectionString())) + " (primary) at "),
             qPrintable(R.Err));
    QVERIFY2(R.Err.endsWith(": t holds rows, so the commit did not go through, unless rows came since\n"),
             qPrintable(R.Err));
    const QJsonObject Report = QJsonDocument::fromJson(FileBytes(ReportPath)).object();
    QCOMPARE(Report["outcome"].toString(), QString("unknown"));
    QCOMPARE(Report["afterCommitUnknown"]["holdingRows"].toArray(), QJsonArray{"t"});
}

void tst_commandline::retryAfterLostConnection_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("statement");
    // Each statement takes about half a second, so that the connection can be cut while it runs.
    // On MariaDB the sleep is part of the condition: it returns 0 once the time has passed, and
    // the row is then deleted.
    QTest::newRow("postgres") << "postgres" << "delete from %TABLE%; select pg_sleep(0.5)";
    QTest::newRow("mariadb") << "mariadb" << "delete from %TABLE% where sleep(0.5) = 0";
}

// A connection lost before the commit rolls the run back for a reason that
// may pass: --retry runs it again on a new connection; without retries the
// exit status says that running again may succeed.
void tst_commandline::retryAfterLostConnection()
{
    QFETCH(QString, backend);
    QFETCH(QString, statement);
    MAKE_TEST_DATABASE(Db, backend, "tst_cli_retry");
    const QString Path = WriteProject(Dir, "retry.clh", Db->ConnectionString(), {"ta", "tb"}, true, {statement});
    // Performs one run that loses its connection during the first delete. The tables are made
    // afresh each time, so both uses start with one row in ta and one in tb.
    auto Killed = [&](const QStringList& Options) {
        Db->Query("drop table if exists ta; drop table if exists tb;"
                  "create table ta (a int); insert into ta values (1); create table tb (a int); insert into tb values (1);");
        QProcess Process;
        Start(Process, QStringList{"--run", Path} + Options, NoDisplay());
        QString Out = ReadUntil(Process, "delete from ta");
        // Gives the statement time to reach the server but ends well within its half second, so
        // the run is hit before any commit.
        QTest::qWait(200);
        // The sessions are ended once only. A new connection made by a retry is left in peace and
        // can finish.
        DropOtherSessions(*Db);
        Outcome R = Finish(Process);
        // Puts the part read before the cut in front, so callers get the output in one piece.
        R.Out = Out + R.Out;
        return R;
    };
    const Outcome Once = Killed({});
    // 75 is the customary status for a temporary failure, which lets a script decide to try again.
    QCOMPARE(Once.Exit, 75);
    QVERIFY2(Once.Err.contains("clearhold: rolled back for a reason that may pass"), qPrintable(Once.Err));
    // One row in each table: the delete in ta was undone and tb was never reached.
    QCOMPARE(Db->Query("select (select count(*) from ta) + (select count(*) from tb);"), QString("2"));

    const QString ReportPath = Dir.filePath(backend + "-retry.json");
    const Outcome Retried = Killed({"--retry", "2", "--report", ReportPath});
    QCOMPARE(Retried.Exit, 0);
    // The report keeps each try and why the run started again.
    const QJsonArray Attempts = QJsonDocument::fromJson(FileBytes(ReportPath)).object()["attempts"].toArray();
    // Of the two retries allowed only one was needed, so the report holds the try that was cut and
    // the one that succeeded.
    QCOMPARE(Attempts.size(), 2);
    QCOMPARE(Attempts[0].toObject()["outcome"].toString(), QString("rolled back"));
    QVERIFY(Attempts[0].toObject()["retried"].toBool() && Attempts[0].toObject()["temporary"].toBool());
    QVERIFY(!Attempts[0].toObject()["failure"].toString().isEmpty());
    QCOMPARE(Attempts[1].toObject()["outcome"].toString(), QString("succeeded"));
    // The last try is not marked as retried, since no other followed it.
    QVERIFY(!Attempts[1].toObject()["retried"].toBool());
    // Counts retries, not tries: "1 of 2" is the first of the two that --retry permits.
    QVERIFY2(Retried.Out.contains(QRegularExpression("\\*\\*\\* Retrying after a conflict \\(1 of 2\\): .+\\n")),
             qPrintable(Retried.Out));
    QVERIFY2(Retried.Out.endsWith("*** Transaction commit\n"), qPrintable(Retried.Out));
    QCOMPARE(Db->Query("select (select count(*) from ta) + (select count(*) from tb);"), QString("0"));
    QCOMPARE(Run({"--run", Path, "--retry", "x"}).Exit, 2);
}

// --timeout, or the project's timeout=S, bounds the run: the statement is
// cancelled, the run rolled back, and the exit status is 1.
void tst_commandline::timeoutBoundsTheRun()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_cli_timeout");
    Db->Query("create table ta (a int); insert into ta values (1);");
    // The statement would take 30 seconds, so a run that ends with the message about 1 second can
    // only have been stopped by the limit.
    const QString Path = WriteProject(Dir, "timeout.clh", Db->ConnectionString(), {"ta"}, true,
                                      {"delete from %TABLE%; select pg_sleep(30)"});
    TProject Bounded;
    Bounded.LoadFromFile(Path);
    // The same project with a limit of its own, saved under another name so that the first stays
    // without one.
    Bounded.SetTimeout(1);
    const QString BoundedPath = Dir.filePath("bounded.clh");
    Bounded.SaveToFile(BoundedPath);
    // The limit comes once from the option and once from the project, and both must end in the
    // same way.
    for (const QStringList& Arguments : {QStringList{"--run", Path, "--timeout", "1"}, QStringList{"--run", BoundedPath}}) {
        const Outcome R = Run(Arguments);
        QCOMPARE(R.Exit, 1);
        QVERIFY2(R.Out.endsWith("*** Time ran out after 1 s: the run was stopped\n*** Transaction rollback\n"),
                 qPrintable(R.Out));
        QVERIFY2(R.Err.endsWith("clearhold: time ran out after 1 s: the run was stopped\n"), qPrintable(R.Err));
        // Also makes the loop's second round valid: the row has to be there again for it.
        QCOMPARE(Db->Query("select count(*) from ta;"), QString("1"));
    }
    // A limit of 0 is refused as a mistake and not taken to mean no limit.
    QCOMPARE(Run({"--run", Path, "--timeout", "0"}).Exit, 2);
}

void tst_commandline::selfCommittingTemplate_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("transaction");
    QTest::addColumn<int>("exit");
    QTest::newRow("MariaDB, truncate in a transaction") << "mariadb" << "truncate table %TABLE%" << true << 2;
    // The leading comment and the capitals must not hide the word that makes MariaDB commit.
    QTest::newRow("MariaDB, after a comment") << "mariadb" << "/* reset */ TRUNCATE %TABLE%" << true << 2;
    // Without a transaction nothing is promised about undoing, so the same statement may run.
    QTest::newRow("MariaDB, truncate without one") << "mariadb" << "truncate table %TABLE%" << false << 0;
    QTest::newRow("MariaDB, delete in a transaction") << "mariadb" << "delete from %TABLE%" << true << 0;
    // PostgreSQL rolls a truncate back like any statement.
    QTest::newRow("PostgreSQL, truncate in a transaction") << "postgres" << "truncate table %TABLE%" << true << 0;
}

// A statement that commits at once would leave a failed run half done
// although its log said "rolled back": such a run is refused before
// anything runs.
void tst_commandline::selfCommittingTemplate()
{
    QFETCH(QString, backend);
    QFETCH(QString, statement);
    QFETCH(bool, transaction);
    QFETCH(int, exit);
    MAKE_TEST_DATABASE(Db, backend, "tst_cli_truncate");
    Db->Query("create table a (x int); insert into a values (1); create table b (x int); insert into b values (1);");
    const QString Path = WriteProject(Dir, "truncate.clh", Db->ConnectionString(), {"a", "b"}, transaction, {statement});
    const Outcome R = Run({"--run", Path});
    QCOMPARE(R.Exit, exit);
    // The refusal comes before the log begins, so standard output is empty and not even the start
    // of a transaction is shown.
    if (exit == 2) {
        QVERIFY2(R.Err.contains("\"truncate\" commits at once on MariaDB, so the transaction could not undo it at a "
                                "failure: switch the transaction off, or use delete instead"),
                 qPrintable(R.Err));
        QCOMPARE(R.Out, QString());
    }
    // A refused run leaves both rows, and an accepted one empties both tables. With a truncate let
    // through, the first table would already be empty.
    const QString Left = exit == 2 ? "1" : "0";
    QCOMPARE(Db->Query("select count(*) from a;"), Left);
    QCOMPARE(Db->Query("select count(*) from b;"), Left);
}

void tst_commandline::connectionKeys_data()
{
    QTest::addColumn<QString>("backend");
    // The text is put directly behind the database's connection string, which is why most rows for
    // SQLite begin with a semicolon of their own.
    QTest::addColumn<QString>("added"); // to the test database's string; %1: the marker library
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("transaction");
    QTest::addColumn<int>("exit"); // of --plan, --dry-run --sort and --run alike
    QTest::addColumn<QString>("message");
    const QStringList None;
    // Common to the keys that send a statement at the login; each row puts the key in front,
    // partly with the value it objects to.
    const QString RunsSql = "runs SQL when connecting, which a project file may not do";
    QTest::newRow("PostgreSQL, a statement at the login")
        << "postgres" << "ConnSettings={delete from victim}" << None << true << 2
        << "The connection string's key ConnSettings " + RunsSql
               + ". To use it for this run all the same, add --allow-key ConnSettings.";
    // The short form of a key is treated like the long one. The message names it as it was
    // written.
    QTest::newRow("PostgreSQL, its abbreviation") << "postgres" << "A6={delete from victim}" << None << true << 2
                                                  << "key A6 " + RunsSql;
    QTest::newRow("PostgreSQL, server options through libpq")
        << "postgres" << "pqopt={options='-c session_replication_role=replica'}" << None << true << 2
        << "key pqopt (options=-c session_replication_role=replica) " + RunsSql;
    QTest::newRow("PostgreSQL, a crypto engine through libpq")
        << "postgres" << "pqopt={sslkey=%1:k};SSLmode=require" << None << true << 2 << "loads a crypto engine";
    // A key that is not known is refused even though it may be harmless, so only keys that have
    // been considered get through to the driver.
    QTest::newRow("PostgreSQL, a key it does not know")
        << "postgres" << "Bogus=1" << None << true << 2
        << "key Bogus is not a key Clearhold knows for the PostgreSQL driver";
    QTest::newRow("MariaDB, a statement at the login")
        << "mariadb" << "INITSTMT={delete from victim}" << None << true << 2 << "key INITSTMT " + RunsSql;
    // Read with the braces, this is one value of an unimportant key. A driver that divides at
    // every semicolon would find PLUGIN_DIR in it, so the semicolon itself is the reason for the
    // refusal.
    QTest::newRow("MariaDB, a plug-in folder hidden in a braced value")
        << "mariadb" << "Foo={x;PLUGIN_DIR=/tmp;}" << None << true << 2
        << "value of Foo holds \";\", where the MariaDB driver could read another key";
    // 262147 is 262144 plus 3, and a later row shows that 3 alone is accepted. The remaining bit
    // is the one that turns transactions off.
    QTest::newRow("MariaDB, transactions off by an option bit")
        << "mariadb" << "OPTION=262147" << None << true << 2
        << "the connection string turns transactions off (OPTION=262147), so the run could not be undone at a "
           "failure";
    QTest::newRow("SQLite, an extension hidden in a braced value")
        << "sqlite" << ";Foo={x;LoadExt=%1;}" << None << true << 2
        << "value of Foo holds \";\", where the SQLite driver could read another key";
    // Not even a password is exempt from the rule about semicolons, and the expected message names
    // the key but does not show the value.
    QTest::newRow("SQLite, a password is split there too")
        << "sqlite" << ";Pwd={x;LoadExt=%1;}" << None << true << 2 << "value of Pwd holds";
    QTest::newRow("SQLite, transactions off") << "sqlite" << ";NoTXN=1" << None << true << 2
                                              << "the connection string turns transactions off (NoTXN=1)";
    // Allowed forms.
    QTest::newRow("SQLite, transactions off without the transaction") << "sqlite" << ";NoTXN=1" << None << false
                                                                       << 0 << "";
    QTest::newRow("SQLite, known keys") << "sqlite" << ";FKSupport=1;Timeout=2000;JournalMode=WAL" << None << true
                                        << 0 << "";
    QTest::newRow("PostgreSQL, known keys and libpq options")
        << "postgres" << "SSLmode=disable;pqopt={application_name=clearhold keepalives=1}" << None << true << 0
        << "";
    // The option gives the key in lower case and the string in mixed case, so the permission does
    // not depend on the spelling.
    QTest::newRow("PostgreSQL, allowed by the user")
        << "postgres" << "ConnSettings={set application_name = 'allowed'}"
        << QStringList{"--allow-key", "connsettings"} << true << 0 << "";
    QTest::newRow("MariaDB, known option bits") << "mariadb" << "OPTION=3;CONN_TIMEOUT=5" << None << true << 0 << "";
    // The marker is replaced in the test by a connection through a data source, which cannot be
    // made by appending to the string.
    QTest::newRow("SQLite, a data source of the user's own") << "sqlite" << "@dsn" << None << true << 0 << "";
}

// A connection string says where and how to connect: what else it would
// have the driver do is refused before anything connects, on every command,
// unless the user allows the key.
void tst_commandline::connectionKeys()
{
    QFETCH(QString, backend);
    QFETCH(QString, added);
    QFETCH(QStringList, options);
    QFETCH(bool, transaction);
    QFETCH(int, exit);
    QFETCH(QString, message);
    MAKE_TEST_DATABASE(Db, backend, "tst_cli_keys");
    // The victim table is never listed. If SQL hidden in a connection string were sent, its row
    // would be gone.
    Db->Query("create table t (a integer); insert into t values (1);"
              "create table victim (a integer); insert into victim values (1);");
    const QString Library = QStringLiteral(CLEARHOLD_MARKER_LIBRARY);
    QTemporaryDir Here;
    const QString Marker = Here.filePath("marker");
    QProcessEnvironment Environment = NoDisplay();
    Environment.insert("CLEARHOLD_MARKER", Marker);
    // Works on a copy, because replace changes the string it is called on and the fetched value is
    // compared with the marker below.
    QString Connection = Db->ConnectionString() + QString(added).replace("%1", Library);
    if (added == "@dsn") {
        const QString OdbcIni = Here.filePath("odbc.ini");
        QFile File(OdbcIni);
        QVERIFY(File.open(QIODevice::WriteOnly));
        // Takes everything after "Database=" in the fixture's string as the file's path, so that
        // pair has to be the last one there.
        File.write(QString("[keys]\nDriver=SQLite3\nDatabase=%1\n")
                       .arg(Db->ConnectionString().section("Database=", 1))
                       .toUtf8());
        Environment.insert("ODBCINI", OdbcIni);
        Connection = "DSN=keys;FKSupport=1";
    }
    const QString Path = WriteProject(Here, "keys.clh", Connection, {"t"}, transaction);
    // The three commands must agree on what they refuse. --run comes last, as it is the only one
    // that empties t.
    for (const QStringList& Command : {QStringList{"--plan", Path}, QStringList{"--dry-run", "--sort", Path},
                                       QStringList{"--run", Path}}) {
        const Outcome R = Run(Command + options, Environment);
        // Names the command in a failure, since the three share one row of the table.
        QVERIFY2(R.Exit == exit, qPrintable(Command.first() + ": " + R.Err));
        QVERIFY2(R.Err.contains(message), qPrintable(R.Err));
        // Checked after every command, so a library that was loaded by one of them cannot go
        // unseen behind its error message.
        QVERIFY(!QFile::exists(Marker));
        QCOMPARE(Db->Query("select count(*) from victim;"), QString("1"));
    }
    // The accepted rows have run once by now and left t empty. For the refused ones its row is
    // still there.
    QCOMPARE(Db->Query("select count(*) from t;"), QString(exit == 0 ? "0" : "1"));
}

void tst_commandline::ownQueriesEndAtStop_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("waiting"); // the log line of the query that waits for the lock
    QTest::addColumn<bool>("interrupt");  // else --timeout 2 ends it
    // The listed table is held against other writers first: that waits.
    QTest::newRow("the hold on the listed tables, Ctrl+C") << QStringList{"--skip-empty"} << "lock table" << true;
    QTest::newRow("the hold on the listed tables, --timeout") << QStringList{"--skip-empty"} << "lock table" << false;
    QTest::newRow("orphaned rows, Ctrl+C") << QStringList{"--defer-keys"} << "count(*)" << true;
    QTest::newRow("orphaned rows, --timeout") << QStringList{"--defer-keys"} << "count(*)" << false;
}

// The program's own queries end at an interrupt or when the time is up, also
// while they wait for another session's lock, which here is never released
// before the run has ended.
void tst_commandline::ownQueriesEndAtStop()
{
    QFETCH(QStringList, options);
    QFETCH(QString, waiting);
    QFETCH(bool, interrupt);
    MAKE_TEST_DATABASE(Db, "postgres", "tst_cli_own_queries");
    Db->Query("create table parent (id int primary key); insert into parent values (1);"
              "create table child (ref int references parent (id)); insert into child values (1);");
    TADOConnection Locker;
    Connect(Locker, Db->ConnectionString());
    Locker.BeginTrans();
    // The listed parent for the run's hold on it; the unlisted child for
    // the count of the rows its key leaves orphaned.
    Locker.QueryRows(options.contains("--skip-empty") ? "lock table parent in access exclusive mode; select 1"
                                                      : "lock table child in access exclusive mode; select 1",
                     1);
    const QString Path = WriteProject(Dir, "ownqueries.clh", Db->ConnectionString(), {"parent"}, true);
    QProcess Process;
    // --verbose shows the query that waits.
    Start(Process,
          QStringList{"--run", Path, "--verbose"} + options + (interrupt ? QStringList() : QStringList{"--timeout", "2"}),
          NoDisplay());
    QString Out = ReadUntil(Process, waiting);
    QVERIFY2(Out.contains(waiting), qPrintable(Out));
    if (interrupt) {
        QTest::qWait(300);
        ::kill(pid_t(Process.processId()), SIGINT);
    }
    const Outcome R = Finish(Process);
    Out += R.Out;
    Locker.RollbackTrans();
    // Time that ran out while another client held a listed table may pass.
    const bool Held = waiting == "lock table";
    QCOMPARE(R.Exit, interrupt ? 130 : Held ? 75 : 1);
    QVERIFY2(Out.endsWith(interrupt ? "*** Batch interrupted\n*** Transaction rollback\n"
                                    : "*** Time ran out after 2 s: the run was stopped\n*** Transaction rollback\n"),
             qPrintable(Out));
    QCOMPARE(Db->Query("select count(*) from parent;"), QString("1"));
}

// MariaDB restarts identities after the commit, each statement committing on
// its own: an interrupt there leaves the tables emptied and committed, and
// the run says that the identities were not restarted, in its log, its exit
// status and its report.
void tst_commandline::identitiesAfterCommitInterrupted()
{
    MAKE_TEST_DATABASE(Db, "mariadb", "tst_cli_reseed_signal");
    // The two rows move the next id away from 1, so there is an identity to restart.
    Db->Query("create table t (id int auto_increment primary key, a int); insert into t (a) values (1), (2);");
    // An open transaction that read the table holds its metadata lock: the
    // restart waits for it.
    TADOConnection Reader;
    Connect(Reader, Db->ConnectionString());
    // The transaction stays open after the query. Without it the metadata lock would be released
    // at once and the restart would not have to wait.
    Reader.BeginTrans();
    Reader.QueryRows("select count(*) from t", 1);
    const QString Path = WriteProject(Dir, "reseedsignal.clh", Db->ConnectionString(), {"t"}, true);
    const QString ReportPath = Dir.filePath("reseedsignal.json");
    QProcess Process;
    Start(Process, {"--run", Path, "--reseed", "--report", ReportPath}, NoDisplay());
    // The statement that restarts the identity has this text in the log, and it comes after the
    // commit, which the next line makes sure of.
    QString Out = ReadUntil(Process, "auto_increment");
    QVERIFY2(Out.contains("*** Transaction commit"), qPrintable(Out));
    QTest::qWait(300);
    ::kill(pid_t(Process.processId()), SIGINT);
    const Outcome R = Finish(Process);
    Out += R.Out;
    // The reader lets go only when the run is over, so the restart cannot have succeeded in the
    // meantime.
    Reader.RollbackTrans();
    // Not 130: the tables are emptied for good, and a status that means nothing was changed would
    // mislead. Nor is it 0, as part of what was asked for is missing.
    QCOMPARE(R.Exit, 1);
    QVERIFY2(Out.contains("*** Identities not restarted: the tables were emptied and committed"), qPrintable(Out));
    QCOMPARE(Db->Query("select count(*) from t;"), QString("0"));
    const QJsonObject Report = QJsonDocument::fromJson(FileBytes(ReportPath)).object();
    QCOMPARE(Report["exitStatus"].toInt(), 1);
}

void tst_commandline::dryRunScript_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("runExit");
    // Three cases for each backend, nine rows in all: one that succeeds and two that fail for
    // different reasons.
    for (const char* Backend : {"sqlite", "postgres", "mariadb"}) {
        QTest::addRow("%s, sorted, keys at the end, identities restarted", Backend)
            << QString(Backend) << QStringList{"--sort", "--defer-keys", "--reseed"} << 0;
        // A failing row that has options gets one more row in the fixture, in a table that is not
        // listed. It refers to parent 2, so it is orphaned once parent is empty.
        QTest::addRow("%s, keys at the end, a row left orphaned", Backend)
            << QString(Backend) << QStringList{"--defer-keys", "--sort"} << 1;
        // parent is listed before child and no option mends that, so its delete fails while child
        // still refers to it.
        QTest::addRow("%s, the wrong order", Backend) << QString(Backend) << QStringList() << 1;
    }
}

// What --dry-run prints, fed to the database's own client, gives what the
// run gives: the same rows left, the same identities, a failure where the run
// fails (and then nothing committed).
void tst_commandline::dryRunScript()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, options);
    QFETCH(int, runExit);
    const QString Identity = backend == "sqlite"     ? "integer primary key autoincrement"
                             : backend == "postgres" ? "serial primary key"
                                                     : "int auto_increment primary key";
    // The orphaned row comes from an unlisted table that references a
    // listed one.
    const QString Schema = QString("create table parent (id %1, a int); create table child (id %1, ref int "
                                   "references parent (id)); create table other (ref int references parent (id));"
                                   "insert into parent (a) values (1), (2); insert into child (ref) values (1);")
                               .arg(Identity)
                         + (runExit == 1 && !options.isEmpty() ? "insert into other values (2);" : "");
    // Two databases with the same content, one for the script and one for the run, so neither sees
    // what the other did.
    MAKE_TEST_DATABASE(Scripted, backend, "tst_cli_script_a");
    MAKE_TEST_DATABASE(Ran, backend, "tst_cli_script_b");
    const QString KeysOn = backend == "sqlite" ? ";FKSupport=1" : "";
    QString Counts[2];
    int Index = 0;
    // The script's database comes first and fills Counts[0]; the run's fills Counts[1].
    for (const TestDatabase* Db : {Scripted.get(), Ran.get()}) {
        Db->Query((backend == "sqlite" ? "pragma foreign_keys = on;" : "") + Schema);
        const QString Path = WriteProject(Dir, QString("script%1.clh").arg(Index), Db->ConnectionString() + KeysOn,
                                          {"parent", "child"}, true);
        if (Db == Scripted.get()) {
            const Outcome Dry = Run(QStringList{"--dry-run", Path} + options);
            QCOMPARE(Dry.Exit, 0);
            // Hands the script to the backend's own client and, unlike Query, gives back how that
            // client ended, as a failure is expected in some rows.
            const ProcessOutcome Fed = Scripted->Feed(Dry.Out);
            QVERIFY2(Fed.Finished, qPrintable(Dry.Out));
            // The client's exit code need not be the program's. What has to agree is whether the
            // two failed.
            QVERIFY2((Fed.ExitCode == 0) == (runExit == 0), qPrintable(Dry.Out + "\n" + Fed.Err));
        } else {
            QCOMPARE(Run(QStringList{"--run", Path} + options).Exit, runExit);
        }
        // The rows left, and the id the next row gets.
        Db->Query((backend == "sqlite" ? "pragma foreign_keys = off;" : "")
                  + QString("insert into parent (a) values (3);"));
        // Both functions join the ids with commas. The inner query sorts them first, so the two
        // databases give the same text for the same ids.
        const QString Ids = backend == "postgres" ? "string_agg(id::text, ',')" : "group_concat(id)";
        // With the identities restarted this is "0 1": no child left, and the new parent has id 1.
        // After a rollback it is "1 1,2,3", the new row following the two that stayed.
        Counts[Index++] = Db->Query("select count(*) from child;") + " "
                        + Db->Query(QString("select %1 from (select id from parent order by id) p;").arg(Ids));
    }
    QCOMPARE(Counts[0], Counts[1]);
}

// A PostgreSQL session of the program's is named Clearhold in the server's
// list of sessions, unless the connection string names it itself.
void tst_commandline::sessionsSayWhoTheyAre()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_cli_names");
    Db->Query("create table seen (name text);");
    // The run's own session writes down its name as the server sees it, so no second session has
    // to catch it while it is connected.
    const QStringList Template{"insert into %TABLE% select application_name from pg_stat_activity "
                               "where pid = pg_backend_pid()"};
    // The first round leaves the name to the program and the second gives one in the connection
    // string, which then has to win.
    for (const QString& Added : {QString(), QString("pqopt={application_name=nightly keepalives=1}")}) {
        const QString Path =
            WriteProject(Dir, "names.clh", Db->ConnectionString() + Added, {"seen"}, true, Template);
        QCOMPARE(Run({"--run", Path}).Exit, 0);
    }
    // Two rows in total show that each run added exactly one. Sorting makes the result independent
    // of which run came first.
    QCOMPARE(Db->Query("select string_agg(name, ' ' order by name) from seen;"), QString("Clearhold nightly"));
}

void tst_commandline::withoutProject_data()
{
    AddBackendRows();
}

// A run described by options alone, saved with --save as a project that the
// next run opens; the program's own checks are one line each unless
// --verbose asks for their SQL, and --quiet leaves the last line alone.
void tst_commandline::withoutProject()
{
    QFETCH(QString, backend);
    MAKE_TEST_DATABASE(Db, backend, "tst_cli_noproject");
    const QString Fill = "insert into parent values (1); insert into child values (1);";
    Db->Query("create table parent (id int primary key); create table child (ref int references parent (id));" + Fill);
    const QString Count = "select (select count(*) from parent) + (select count(*) from child);";
    const QString Saved = Dir.filePath(backend + "-saved.clh");
    const Outcome All = Run({"--run", "--connection", Db->ConnectionString(), "--all-tables", "--save", Saved});
    QVERIFY2(All.Exit == 0, qPrintable(All.Err));
    QCOMPARE(Db->Query(Count), QString("0"));
    TProject Project;
    Project.LoadFromFile(Saved);
    QCOMPARE(Project.ConnectionString(), Db->ConnectionString());
    QCOMPARE(Project.CommandText(), QStringList{"delete from %QUOTED_TABLE%"});
    QVERIFY(Project.Transaction() && !Project.DeferKeys());
    QStringList Names;
    for (const TTableName& Name : Project.Tables().Tables()) {
        QList<TNamePart> Parts;
        QVERIFY(Name.Parts(Parts));
        Names << Parts.last().Name;
    }
    QCOMPARE(Names, (QStringList{"child", "parent"}));

    Db->Query(Fill);
    const Outcome Normal = Run({"--run", Saved, "--defer-keys"});
    QCOMPARE(Normal.Exit, 0);
    QVERIFY2(Normal.Out.contains("\n*** Checked 1 foreign key for orphaned rows: none\n") &&
                 !Normal.Out.contains("count(*)"),
             qPrintable(Normal.Out));
    Db->Query(Fill);
    const Outcome Verbose = Run({"--run", Saved, "--defer-keys", "--verbose"});
    QCOMPARE(Verbose.Exit, 0);
    QVERIFY2(Verbose.Out.contains("count(*)") && Verbose.Out.contains("*** Checked 1 foreign key"),
             qPrintable(Verbose.Out));
    Db->Query(Fill);
    const Outcome Quiet = Run({"--run", Saved, "-q"});
    QCOMPARE(Quiet.Exit, 0);
    QCOMPARE(Quiet.Out, LogLine::Commit + "\n");
    QCOMPARE(Db->Query(Count), QString("0"));

    // The tables given in order, the template and the switch overridden, the
    // connection string from the environment: its password is not written
    // down.
    Db->Query(Fill);
    QProcessEnvironment Environment = NoDisplay();
    const QString Secret = backend == "postgres" ? ";Pwd=S3CRETzz" : "";
    Environment.insert("CLEARHOLD_CONNECTION", Db->ConnectionString() + Secret);
    const QString Listed = Dir.filePath(backend + "-listed.clh");
    const Outcome Tables = Run({"--run", "--table", "child", "--table", "parent", "--no-transaction", "--template",
                                "delete from %TABLE% where 1 = 1", "--save", Listed},
                               Environment);
    QVERIFY2(Tables.Exit == 0, qPrintable(Tables.Err));
    QVERIFY2(Tables.Out.startsWith("delete from child where 1 = 1\n"), qPrintable(Tables.Out));
    QCOMPARE(Db->Query(Count), QString("0"));
    Project.LoadFromFile(Listed);
    QVERIFY(!Project.Transaction());
    QCOMPARE(Project.TableList(), (QStringList{"child", "parent"}));
    TConnectionSettings Settings;
    QVERIFY(ParseConnectionString(Db->ConnectionString() + Secret, Settings));
    QString Password;
    Settings.removeIf([&Password](const QPair<QString, QString>& Pair) {
        Password += IsSecretKey(Pair.first) ? Pair.second : QString();
        return IsSecretKey(Pair.first);
    });
    QCOMPARE(Project.ConnectionString(), BuildConnectionString(Settings));
    QVERIFY(!FileBytes(Listed).contains("S3CRET"));
    QCOMPARE(Tables.Err.contains("without the password of CLEARHOLD_CONNECTION"), !Password.isEmpty());

    // A project's list sorted and written elsewhere, the project untouched.
    const QString Unsorted = WriteProject(Dir, backend + "-unsorted.clh", Db->ConnectionString(), {"parent", "child"}, true);
    const QByteArray Before = FileBytes(Unsorted);
    const QString Sorted = Dir.filePath(backend + "-sorted.clh");
    QCOMPARE(Run({"--plan", Unsorted, "--sort", "--save", Sorted}).Exit, 0);
    QCOMPARE(FileBytes(Unsorted), Before);
    Project.LoadFromFile(Sorted);
    QCOMPARE(Project.TableList(), (QStringList{"child", "parent"}));
}

// A statement that runs for seconds shows its table, place and time on a
// terminal's standard error, redrawn in place and cleared at the end; a pipe
// gets none of it.
void tst_commandline::progressOnTerminal()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Db->Query("create table quick (a integer); create table slow (a integer); insert into slow values (1);");
    const QStringList Arguments{
        "--run", "--connection", Db->ConnectionString(), "--table", "quick", "--table", "slow", "--template",
        "delete from %TABLE% where '%TABLE%' = 'quick' or (with recursive c(x) as (select 1 union all select x + 1 "
        "from c where x < 8000000) select count(*) from c) > 0"};
    const Outcome Piped = Run(Arguments);
    QCOMPARE(Piped.Exit, 0);
    QVERIFY2(!Piped.Err.contains('\033') && !Piped.Out.contains('\033'), qPrintable(Piped.Err));
    Db->Query("insert into slow values (1);");

    // script(1) gives the program a terminal and copies what it wrote.
    QStringList Quoted;
    for (const QString& Argument : QStringList{CLEARHOLD_BINARY} + Arguments)
        Quoted << "'" + QString(Argument).replace("'", "'\\''") + "'";
    QProcess Terminal;
    Terminal.setProcessEnvironment(NoDisplay());
    Terminal.start("script", {"-qfec", Quoted.join(' '), "/dev/null"});
    QVERIFY(Terminal.waitForFinished(60000));
    const QString Seen = QString::fromUtf8(Terminal.readAllStandardOutput());
    QCOMPARE(Terminal.exitCode(), 0);
    QVERIFY2(Seen.contains("\r\033[K[2/2] slow  "), qPrintable(Seen));
    QVERIFY2(!Seen.contains("[1/2] quick"), qPrintable(Seen)); // done before half a second
    // Cleared before the log goes on.
    QVERIFY2(Seen.indexOf("\r\033[K*** Batch completed succesfully") >= 0
                 || Seen.lastIndexOf("\r\033[K") < Seen.indexOf("*** Batch completed succesfully"),
             qPrintable(Seen));
}

// Creates an application without a graphical part, so the tests themselves need no display either.
QTEST_GUILESS_MAIN(tst_commandline)
#include "tst_commandline.moc"
