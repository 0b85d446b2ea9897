// Times the real main window's batch run against the databases' own clients
// running the same statements in one transaction, and prints program/peer.
//
//   bench_batch [runs [sqlite|postgres|process|skipempty|plan|outcome|large]]
//
// SQLite: 2000 empty tables, peer `sqlite3` with BEGIN/COMMIT.
// PostgreSQL: 200 tables of 1000 rows, peer `psql -1 -f`; the server is the
// tests' own, started in the build tree.
// process: the same two batches as a script or CI job runs them, whole
// processes from start to exit: `clearhold --run` against `sqlite3 DB <
// script` and `psql -1 -f`, with the peak memory of `clearhold --run`, also
// over 20,000 SQLite tables.
// skipempty: 200 tables of which 5 hold 1000 rows, as processes: `clearhold
// --run --skip-empty` against `clearhold --run` and the peer client running
// the plain script in one transaction, on PostgreSQL and MariaDB; and
// against a run over the 5 tables alone, the floor that no way of skipping
// can go below (starting, connecting, the 5 deletes); and 200 tables that
// all hold 100 rows, where the question saves nothing and may cost nothing.
// plan: `clearhold --plan` over 2000 PostgreSQL tables (every tenth holding
// 100 rows) against psql running the same counts.
// outcome: `clearhold --run` with the check that every table is empty at
// the end and the hold on the tables against other writers (the template
// "delete from %TABLE%") against the same deletes without either (the
// template with a comment after it, which is not taken for one that empties
// its table), on SQLite's 2000 tables, PostgreSQL's 200 x 1000 rows and
// MariaDB's 100 x 1000 rows.
// large: staging-sized tables, whole processes (BenchLarge).

#include "BenchSupport.h"
#include "Main.h"

#include <QApplication>
#include <QLocale>
#include <QProcess>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>

namespace {

double RunWindow(const QString& ConnectionString, const QStringList& Tables)
{
    TfrmMain W;
    W.findChild<QCheckBox*>("cbTransaction")->setChecked(true);
    FillWindow(W, ConnectionString, Tables);
    const double Time = ClickConfirmed(W, "btnRun");
    const QString Log = W.findChild<QPlainTextEdit*>("EventLog")->toPlainText();
    if (!Log.endsWith("*** Transaction commit") || Log.contains("*** Batch completed with errors"))
        Die("the run did not succeed:\n" + Log.right(500));
    return Time;
}

// A SQLite database of Count empty tables, with the script that the peer
// runs: the statements the program sends, in one transaction.
void MakeSqlite(const QString& Db, int Count, QStringList& Tables, QString& Script)
{
    QString Create = "BEGIN;\n";
    Script = "BEGIN;\n";
    Tables.clear();
    for (int i = 0; i < Count; ++i) {
        Tables << QString("t%1").arg(i);
        Create += QString("CREATE TABLE t%1 (id INTEGER PRIMARY KEY, v TEXT);\n").arg(i);
        Script += QString("delete from t%1\r\n;\n").arg(i);
    }
    Create += "COMMIT;\n";
    Script += "COMMIT;\n";
    QFile::remove(Db);
    Run("sqlite3", {Db}, Create);
}

// 200 PostgreSQL tables that are refilled with 1000 rows before each run, and
// the script that the peer runs: the statements the program sends.
struct PostgresBatch {
    QStringList Tables;
    QStringList Psql;
    QString Fill;
    QString ScriptFile;
    void Refill() const { Run("psql", Psql, Fill + "VACUUM ANALYZE;"); }
};

PostgresBatch MakePostgres(const BenchPostgres& Server, const QTemporaryDir& Dir)
{
    Server.Recreate("bench");
    PostgresBatch Batch;
    QString Create, Statements;
    for (int i = 0; i < 200; ++i) {
        Batch.Tables << QString("public.t%1").arg(i);
        Create += QString("CREATE TABLE t%1 (id integer PRIMARY KEY, v text);\n").arg(i);
        Batch.Fill += QString("INSERT INTO t%1 SELECT g, 'row ' || g FROM generate_series(1, 1000) g;\n").arg(i);
        Statements += QString("delete from public.t%1\r\n;\n").arg(i);
    }
    Batch.Psql = Server.Psql("bench");
    Run("psql", Batch.Psql, Create);
    Batch.ScriptFile = Dir.filePath("batch.sql");
    WriteFile(Batch.ScriptFile, Statements);
    return Batch;
}

void BenchProcesses(int Runs, const QTemporaryDir& Dir)
{
    // As on a CI machine: no display at all.
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        qunsetenv(Name);
    const QString Program = QStringLiteral(CLEARHOLD_BINARY);

    {
        const QString Db = Dir.filePath("process.db");
        QStringList Tables;
        QString Script;
        MakeSqlite(Db, 2000, Tables, Script);
        const QString Project = WriteProject(Dir.filePath("sqlite.clh"), "Driver=SQLite3;Database=" + Db, Tables);
        const QString ScriptFile = Dir.filePath("sqlite.sql");
        WriteFile(ScriptFile, Script);
        std::vector<double> Mine, Peer;
        double Memory = 0;
        for (int r = 0; r < Runs; ++r) {
            const ProcessFigures Figures = RunProcess(Program, {"--run", Project});
            Mine.push_back(Figures.Seconds);
            Memory = std::max(Memory, Figures.PeakMegabytes);
            Peer.push_back(RunProcess("sqlite3", {"-bail", Db}, ScriptFile).Seconds);
        }
        Report("process: SQLite, 2000 empty tables", Median(Mine), "sqlite3 <", Median(Peer), 1.1);
        ReportMemory("process: SQLite, 2000 tables", Memory, 64);
    }
    {
        const QString Db = Dir.filePath("process20k.db");
        QStringList Tables;
        QString Script;
        MakeSqlite(Db, 20000, Tables, Script);
        const QString Project = WriteProject(Dir.filePath("sqlite20k.clh"), "Driver=SQLite3;Database=" + Db, Tables);
        ReportMemory("process: SQLite, 20000 tables", RunProcess(Program, {"--run", Project}).PeakMegabytes, 64);
    }
    {
        BenchPostgres Server;
        const PostgresBatch Batch = MakePostgres(Server, Dir);
        const QString Project = WriteProject(Dir.filePath("pg.clh"), Server.ConnectionString("bench"), Batch.Tables);
        std::vector<double> Mine, Peer;
        double Memory = 0;
        for (int r = 0; r < Runs; ++r) {
            Batch.Refill();
            const ProcessFigures Figures = RunProcess(Program, {"--run", Project});
            Mine.push_back(Figures.Seconds);
            Memory = std::max(Memory, Figures.PeakMegabytes);
            Batch.Refill();
            Peer.push_back(RunProcess("psql", Batch.Psql + QStringList{"-1", "-f", Batch.ScriptFile}).Seconds);
        }
        Report("process: PostgreSQL, 200 x 1000 rows", Median(Mine), "psql -1 -f", Median(Peer), 1.1);
        ReportMemory("process: PostgreSQL, 200 tables", Memory, 64);
    }
}

// Tables t0 ... t199 of which every Every-th holds Rows rows once Fill ran;
// the script empties all 200 (psql -1 makes it one transaction; for the
// mariadb client it says so itself).
struct SkipBatch {
    QStringList Tables;
    QStringList Holding;
    QString Create;
    QString Fill;
    QString Script;
};

SkipBatch MakeSkipBatch(int Every, int Rows)
{
    SkipBatch Batch;
    for (int i = 0; i < 200; ++i) {
        Batch.Tables << QString("t%1").arg(i);
        Batch.Create += QString("CREATE TABLE t%1 (id integer PRIMARY KEY, v varchar(20));\n").arg(i);
        if (i % Every == 0) {
            Batch.Holding << Batch.Tables.last();
            for (int From = 1; From <= Rows; From += 250) {
                QStringList Values;
                for (int k = From; k < std::min(From + 250, Rows + 1); ++k)
                    Values << QString("(%1, 'row %1')").arg(k);
                Batch.Fill += QString("INSERT INTO t%1 VALUES %2;\n").arg(i).arg(Values.join(", "));
            }
        }
        Batch.Script += QString("delete from t%1;\n").arg(i);
    }
    return Batch;
}

// Where few tables hold rows, --skip-empty against the plain run, the
// client, and the run over those tables alone; where every table does,
// against the plain run, which it must never cost more than.
void BenchSkipEmpty(int Runs, const QTemporaryDir& Dir)
{
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        qunsetenv(Name);
    const QString Program = QStringLiteral(CLEARHOLD_BINARY);
    const SkipBatch Few = MakeSkipBatch(40, 1000);
    const SkipBatch All = MakeSkipBatch(1, 100);
    auto Measure = [&](const char* Name, const SkipBatch& Batch, const QString& ConnectionString,
                       const std::function<void()>& Refill, const QString& PeerProgram,
                       const QStringList& PeerArguments, const QString& ScriptFile, const char* PeerName) {
        const QString Project = WriteProject(Dir.filePath("skip.clh"), ConnectionString, Batch.Tables);
        const QString Alone = WriteProject(Dir.filePath("alone.clh"), ConnectionString, Batch.Holding);
        const bool Every = Batch.Holding.size() == Batch.Tables.size();
        std::vector<double> Skip, Plain, Peer, Floor;
        for (int r = 0; r < Runs; ++r) {
            Refill();
            Skip.push_back(RunProcess(Program, {"--run", Project, "--skip-empty"}).Seconds);
            Refill();
            Plain.push_back(RunProcess(Program, {"--run", Project}).Seconds);
            if (Every)
                continue;
            Refill();
            Peer.push_back(RunProcess(PeerProgram, PeerArguments, ScriptFile).Seconds);
            Refill();
            Floor.push_back(RunProcess(Program, {"--run", Alone}).Seconds);
        }
        if (Every) {
            Report(qPrintable(QString("%1, all 200 tables with rows, --skip-empty").arg(Name)), Median(Skip),
                   "without it", Median(Plain), 1.0);
            return;
        }
        // The five tables alone take more than half of the plain run: no way
        // of skipping the others reaches a fixed share of it, and "5 alone"
        // is what holds the question to account.
        Inform(qPrintable(QString("%1, 5 of 200 tables with rows, --skip-empty").arg(Name)), Median(Skip),
               "without it", Median(Plain), "the 5 tables set the floor");
        Inform("", Median(Skip), PeerName, Median(Peer), "the 5 tables set the floor");
        Report("", Median(Skip), "5 alone", Median(Floor), 1.1);
    };
    {
        BenchPostgres Server;
        const QString ScriptFile = Dir.filePath("skip.sql");
        for (const SkipBatch* Batch : {&Few, &All}) {
            Server.Recreate("skip");
            Run("psql", Server.Psql("skip"), Batch->Create);
            WriteFile(ScriptFile, Batch->Script);
            Measure("PostgreSQL", *Batch, Server.ConnectionString("skip"),
                    [&] { Run("psql", Server.Psql("skip"), Batch->Fill + "VACUUM ANALYZE;"); }, "psql",
                    Server.Psql("skip") + QStringList{"-1", "-f", ScriptFile}, ScriptFile, "psql -1 -f");
        }
    }
    {
        BenchMariaDb Server;
        // The client reads its password from the environment, as the tests do.
        qputenv("MYSQL_PWD", "clearhold");
        const QString ScriptFile = Dir.filePath("skip-mariadb.sql");
        for (const SkipBatch* Batch : {&Few, &All}) {
            Server.Recreate("skip");
            RunMariaDb(Server.Client("skip"), Batch->Create);
            WriteFile(ScriptFile, "BEGIN;\n" + Batch->Script + "COMMIT;\n");
            Measure("MariaDB", *Batch, Server.ConnectionString("skip"),
                    [&] { RunMariaDb(Server.Client("skip"), Batch->Fill); }, "mariadb", Server.Client("skip"),
                    ScriptFile, "mariadb <");
        }
    }
}

// --plan counts every table's rows; psql runs the same counts, one per
// statement, in one session.
void BenchPlan(int Runs, const QTemporaryDir& Dir)
{
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        qunsetenv(Name);
    BenchPostgres Server;
    Server.Recreate("plan");
    QString Create, Counts;
    QStringList Tables;
    for (int i = 0; i < 2000; ++i) {
        if (i % 500 == 0)
            Create += "BEGIN;\n";
        Create += QString("CREATE TABLE t%1 (id integer PRIMARY KEY);\n").arg(i);
        if (i % 10 == 0)
            Create += QString("INSERT INTO t%1 SELECT generate_series(1, 100);\n").arg(i);
        if (i % 500 == 499)
            Create += "COMMIT;\n";
        Tables << QString("public.t%1").arg(i);
        Counts += QString("select count(*) from public.t%1;\n").arg(i);
    }
    Run("psql", Server.Psql("plan"), Create + "VACUUM ANALYZE;\n");
    const QString Project = WriteProject(Dir.filePath("plan.clh"), Server.ConnectionString("plan"), Tables);
    const QString CountsFile = Dir.filePath("counts.sql");
    WriteFile(CountsFile, Counts);
    std::vector<double> Mine, Peer;
    for (int r = 0; r < Runs; ++r) {
        Mine.push_back(RunProcess(QStringLiteral(CLEARHOLD_BINARY), {"--plan", Project}).Seconds);
        Peer.push_back(RunProcess("psql", Server.Psql("plan") + QStringList{"-f", CountsFile}).Seconds);
    }
    Report("--plan, 2000 PostgreSQL tables", Median(Mine), "psql counts", Median(Peer), 1.3);
}

void BenchOutcome(int Runs, const QTemporaryDir& Dir)
{
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        qunsetenv(Name);
    const QString Program = QStringLiteral(CLEARHOLD_BINARY);
    const QString Unchecked = QStringLiteral("delete from %TABLE% -- unchecked");
    {
        const QString Db = Dir.filePath("outcome.db");
        QStringList Tables;
        QString Script;
        MakeSqlite(Db, 2000, Tables, Script);
        const QString Cs = "Driver=SQLite3;Database=" + Db;
        const QString Checked = WriteProject(Dir.filePath("checked.clh"), Cs, Tables);
        const QString Plain = WriteProject(Dir.filePath("unchecked.clh"), Cs, Tables, Unchecked);
        std::vector<double> With, Without;
        for (int r = 0; r < Runs; ++r) {
            With.push_back(RunProcess(Program, {"--run", Checked}).Seconds);
            Without.push_back(RunProcess(Program, {"--run", Plain}).Seconds);
        }
        Report("outcome check: SQLite, 2000 empty tables", Median(With), "unchecked", Median(Without), 1.05);
    }
    {
        BenchPostgres Server;
        const PostgresBatch Batch = MakePostgres(Server, Dir);
        const QString Cs = Server.ConnectionString("bench");
        const QString Checked = WriteProject(Dir.filePath("pg-checked.clh"), Cs, Batch.Tables);
        const QString Plain = WriteProject(Dir.filePath("pg-unchecked.clh"), Cs, Batch.Tables, Unchecked);
        std::vector<double> With, Without;
        for (int r = 0; r < Runs; ++r) {
            Batch.Refill();
            With.push_back(RunProcess(Program, {"--run", Checked}).Seconds);
            Batch.Refill();
            Without.push_back(RunProcess(Program, {"--run", Plain}).Seconds);
        }
        Report("outcome check: PostgreSQL, 200 x 1000 rows", Median(With), "unchecked", Median(Without), 1.05);
    }
    {
        BenchMariaDb Server;
        Server.Recreate("outcome");
        QStringList Tables;
        QString Create, Fill;
        for (int i = 0; i < 100; ++i) {
            Tables << QString("t%1").arg(i);
            Create += QString("CREATE TABLE t%1 (id integer PRIMARY KEY, v varchar(20));\n").arg(i);
            Fill += QString("INSERT INTO t%1 SELECT seq, concat('row ', seq) FROM seq_1_to_1000;\n").arg(i);
        }
        RunMariaDb(Server.Client("outcome"), Create);
        const QString Cs = Server.ConnectionString("outcome");
        const QString Checked = WriteProject(Dir.filePath("maria-checked.clh"), Cs, Tables);
        const QString Plain = WriteProject(Dir.filePath("maria-unchecked.clh"), Cs, Tables, Unchecked);
        std::vector<double> With, Without;
        for (int r = 0; r < Runs; ++r) {
            RunMariaDb(Server.Client("outcome"), Fill);
            With.push_back(RunProcess(Program, {"--run", Checked}).Seconds);
            RunMariaDb(Server.Client("outcome"), Fill);
            Without.push_back(RunProcess(Program, {"--run", Plain}).Seconds);
        }
        Report("outcome check: MariaDB, 100 x 1000 rows", Median(With), "unchecked", Median(Without), 1.05);
    }
}

// Staging-sized tables, whole processes: on PostgreSQL five tables of a
// million rows, child.p referencing parent.id without an index, emptied by
// --truncate against psql's one truncate of them, and by --defer-keys against
// psql deleting them in one transaction with the key triggers off; on
// MariaDB two such tables against the client deleting them in one
// transaction; on SQLite five against sqlite3. The peak memory of each run.
void BenchLarge(int Runs, const QTemporaryDir& Dir)
{
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        qunsetenv(Name);
    const QString Program = QStringLiteral(CLEARHOLD_BINARY);
    const int Rows = Sized(1000000, 20000);
    const QString Million = QLocale(QLocale::English).toString(Rows);
    const QStringList Five{"child", "parent", "t1", "t2", "t3"};
    const auto Listed = [](const QString& Cs, const QStringList& Tables) {
        QStringList Arguments{"--run", "--connection", Cs, "-q"};
        for (const QString& Table : Tables)
            Arguments << "--table" << Table;
        return Arguments;
    };
    const auto Line = [&](const char* Dbms, int Count, const char* What) {
        return QString("large: %1 %2 x %3, %4").arg(QLatin1String(Dbms)).arg(Count).arg(Million, QLatin1String(What));
    };
    {
        BenchPostgres Server;
        Server.Recreate("large");
        Run("psql", Server.Psql("large"),
            "CREATE TABLE parent (id integer PRIMARY KEY); CREATE TABLE child (p integer REFERENCES parent);"
            "CREATE TABLE t1 (id integer); CREATE TABLE t2 (id integer); CREATE TABLE t3 (id integer);");
        const QString Fill = QString("INSERT INTO parent SELECT g FROM generate_series(1, %1) g;"
                                     "INSERT INTO child SELECT g FROM generate_series(1, %1) g;"
                                     "INSERT INTO t1 SELECT g FROM generate_series(1, %1) g;"
                                     "INSERT INTO t2 SELECT g FROM generate_series(1, %1) g;"
                                     "INSERT INTO t3 SELECT g FROM generate_series(1, %1) g; ANALYZE;")
                                 .arg(Rows);
        const QString Cs = Server.ConnectionString("large");
        const QString Truncate = Dir.filePath("large-truncate.sql");
        WriteFile(Truncate, "TRUNCATE child, parent, t1, t2, t3;\n");
        const QString Deletes = Dir.filePath("large-deletes.sql");
        WriteFile(Deletes, "SET LOCAL session_replication_role = replica;\nDELETE FROM child;\nDELETE FROM parent;\n"
                           "DELETE FROM t1;\nDELETE FROM t2;\nDELETE FROM t3;\n");
        for (const bool Truncating : {true, false}) {
            std::vector<double> Mine, Peer;
            double Peak = 0;
            for (int r = 0; r < Runs; ++r) {
                Run("psql", Server.Psql("large"), Fill);
                const ProcessFigures Figures =
                    RunProcess(Program, Listed(Cs, Five) + QStringList{Truncating ? "--truncate" : "--defer-keys"});
                Mine.push_back(Figures.Seconds);
                Peak = std::max(Peak, Figures.PeakMegabytes);
                Run("psql", Server.Psql("large"), Fill);
                Peer.push_back(RunProcess("psql", Server.Psql("large") + QStringList{"-X", "-q", "-1", "-f",
                                                                                   Truncating ? Truncate : Deletes})
                                   .Seconds);
            }
            const QByteArray Case =
                Line("PostgreSQL", 5, Truncating ? "unindexed key, --truncate" : "--defer-keys").toUtf8();
            Report(Case.constData(), Median(Mine), Truncating ? "psql truncate" : "psql -1", Median(Peer), 1.2);
            ReportMemory("", Peak, 64);
        }
    }
    {
        BenchMariaDb Server;
        Server.Recreate("large");
        RunMariaDb(Server.Client("large"),
                   "CREATE TABLE parent (id integer PRIMARY KEY); CREATE TABLE child (p integer, FOREIGN KEY (p) "
                   "REFERENCES parent (id));");
        const QString Fill = QString("INSERT INTO parent SELECT seq FROM seq_1_to_%1; INSERT INTO child SELECT seq "
                                     "FROM seq_1_to_%1; ANALYZE TABLE parent, child;")
                                 .arg(Rows);
        const QString Cs = Server.ConnectionString("large");
        std::vector<double> Mine, Peer;
        double Peak = 0;
        for (int r = 0; r < Runs; ++r) {
            RunMariaDb(Server.Client("large"), Fill);
            const ProcessFigures Figures = RunProcess(Program, Listed(Cs, {"child", "parent"}));
            Mine.push_back(Figures.Seconds);
            Peak = std::max(Peak, Figures.PeakMegabytes);
            RunMariaDb(Server.Client("large"), Fill);
            Peer.push_back(Seconds([&] {
                RunMariaDb(Server.Client("large"), "START TRANSACTION; DELETE FROM child; DELETE FROM parent; COMMIT;");
            }));
        }
        Report(Line("MariaDB", 2, "deletes").toUtf8().constData(), Median(Mine), "mariadb", Median(Peer), 1.2);
        ReportMemory("", Peak, 64);
    }
    {
        const QString Db = Dir.filePath("large.db");
        QString Create = "BEGIN;\n", Script = "BEGIN;\n";
        for (int i = 1; i <= 5; ++i) {
            Create += QString("CREATE TABLE IF NOT EXISTS t%1 (id INTEGER PRIMARY KEY, v TEXT);\n").arg(i);
            Script += QString("DELETE FROM t%1;\n").arg(i);
        }
        Create += "COMMIT;\n";
        Script += "COMMIT;\n";
        QFile::remove(Db);
        Run("sqlite3", {Db}, Create);
        QString Fill = "BEGIN;\n";
        for (int i = 1; i <= 5; ++i)
            Fill += QString("WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < %1) INSERT INTO "
                            "t%2 SELECT x, 'row' FROM g;\n")
                        .arg(Rows)
                        .arg(i);
        Fill += "COMMIT;\n";
        const QString ScriptFile = Dir.filePath("large-sqlite.sql");
        WriteFile(ScriptFile, Script);
        const QString Cs = "Driver=SQLite3;Database=" + Db;
        std::vector<double> Mine, Peer;
        double Peak = 0;
        for (int r = 0; r < Runs; ++r) {
            Run("sqlite3", {Db}, Fill);
            const ProcessFigures Figures = RunProcess(Program, Listed(Cs, {"t1", "t2", "t3", "t4", "t5"}));
            Mine.push_back(Figures.Seconds);
            Peak = std::max(Peak, Figures.PeakMegabytes);
            Run("sqlite3", {Db}, Fill);
            Peer.push_back(RunProcess("sqlite3", {Db}, ScriptFile).Seconds);
        }
        Report(Line("SQLite", 5, "deletes").toUtf8().constData(), Median(Mine), "sqlite3", Median(Peer), 1.2);
        ReportMemory("", Peak, 64);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    PrepareEnvironment();
    QApplication App(argc, argv);
    ConfigureApplication();
    const int Runs = ::Runs(argc, argv, 5);
    const QString Only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QTemporaryDir Dir;

    // SQLite: 2000 empty tables.
    if (Only.isEmpty() || Only == "sqlite") {
        const QString Db = Dir.filePath("bench.db");
        QStringList Tables;
        QString Script;
        MakeSqlite(Db, 2000, Tables, Script);
        std::vector<double> Program, Peer;
        for (int r = 0; r < Runs; ++r) {
            Program.push_back(RunWindow("Driver=SQLite3;Database=" + Db, Tables));
            Peer.push_back(Seconds([&] { Run("sqlite3", {"-bail", Db}, Script); }));
        }
        Report("SQLite, 2000 empty tables", Median(Program), "sqlite3", Median(Peer), 2.0);
        // The same while another process keeps one core busy: the window's
        // thread and the session's must not wait on each other.
        QProcess Busy;
        Busy.start("sh", {"-c", "while :; do :; done"});
        if (!Busy.waitForStarted())
            Die("the busy process did not start");
        Program.clear();
        Peer.clear();
        for (int r = 0; r < Runs; ++r) {
            Program.push_back(RunWindow("Driver=SQLite3;Database=" + Db, Tables));
            Peer.push_back(Seconds([&] { Run("sqlite3", {"-bail", Db}, Script); }));
        }
        Busy.kill();
        Busy.waitForFinished();
        Report("SQLite, 2000 tables, a core busy", Median(Program), "sqlite3", Median(Peer), 1.5);
    }

    // PostgreSQL: 200 tables of 1000 rows.
    if (Only.isEmpty() || Only == "postgres") {
        BenchPostgres Server;
        const PostgresBatch Batch = MakePostgres(Server, Dir);
        const QString Cs = Server.ConnectionString("bench");
        std::vector<double> Program, Peer;
        for (int r = 0; r < Runs; ++r) {
            Batch.Refill();
            Program.push_back(RunWindow(Cs, Batch.Tables));
            Batch.Refill();
            Peer.push_back(Seconds([&] { Run("psql", Batch.Psql + QStringList{"-1", "-f", Batch.ScriptFile}); }));
        }
        Report("PostgreSQL, 200 tables x 1000 rows", Median(Program), "psql -1", Median(Peer), 1.2);
    }

    if (Only.isEmpty() || Only == "process")
        BenchProcesses(Runs, Dir);
    if (Only.isEmpty() || Only == "skipempty")
        BenchSkipEmpty(Runs, Dir);
    if (Only.isEmpty() || Only == "plan")
        BenchPlan(Runs, Dir);
    if (Only.isEmpty() || Only == "outcome")
        BenchOutcome(Runs, Dir);
    if (Only.isEmpty() || Only == "large")
        BenchLarge(Runs, Dir);
    return 0;
}
