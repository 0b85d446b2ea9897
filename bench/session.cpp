// Times a reset over a warm `clearhold --session` against the database's own
// client sending the same statements over one warm connection (psql,
// mariadb, sqlite3 fed through a pipe, timed per script), and prints the
// milliseconds per reset beside the ratio; then whole processes on one
// table: `clearhold --run` against the client's whole process.
//
//   bench_session [runs [postgres|mariadb|sqlite|process]]
//
// Workloads: PostgreSQL 1 table of 1000 rows; PostgreSQL 200 tables of which
// 5 hold 1000 rows; MariaDB 100 tables of which 5 hold rows; SQLite 200
// tables of which 5 hold rows. The session runs with --skip-empty where
// most tables are empty, and the client's script holds what the session
// sends: the transaction, the question which tables hold rows, the deletes
// of those that do.

#include "BenchSupport.h"

#include "Catalogue.h"
#include "Database.h"
#include "TableName.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// A process that stays, spoken to a line at a time.
class Conversation {
public:
    Conversation(const QString& Program, const QStringList& Arguments,
                 const QProcessEnvironment& Environment = QProcessEnvironment::systemEnvironment())
    {
        FProcess.setProcessEnvironment(Environment);
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        FProcess.start(Program, Arguments);
        if (!FProcess.waitForStarted())
            Die(Program + " did not start");
    }
    ~Conversation()
    {
        FProcess.closeWriteChannel();
        if (!FProcess.waitForFinished(10000))
            FProcess.kill();
        FProcess.waitForFinished();
    }
    // Writes Text and reads until a line equal to Marker (or, without one,
    // the first line) has come; returns what came before it.
    QString Ask(const QString& Text, const QString& Marker = QString())
    {
        FProcess.write(Text.toUtf8());
        QString Received;
        for (;;) {
            while (FProcess.canReadLine()) {
                const QString Line = QString::fromUtf8(FProcess.readLine()).trimmed();
                if (Marker.isEmpty())
                    return Line;
                if (Line == Marker)
                    return Received;
                Received += Line + QLatin1Char('\n');
            }
            if (!FProcess.waitForReadyRead(60000))
                Die("no answer from " + FProcess.program() + ": " + QString::fromUtf8(FProcess.readAllStandardError()));
        }
    }

private:
    QProcess FProcess;
};

const QString Marker = QStringLiteral("__reset_done__");

struct Workload {
    QString Name;
    QStringList Tables;
    QStringList Holding; // the tables that hold rows before each reset
    QString Create;
    QString Fill;
    // The goal of the session against the client sending the statements
    // one round trip each, and against the client sending them in one
    // message (none where 0).
    double Goal = 1.2;
    double OneMessageGoal = 0;
};

// Count tables, of which Holding (spread evenly) get their rows from RowsOf.
Workload MakeWorkload(const QString& Name, int Count, const QString& RowsOf, int Holding = 5)
{
    Workload W{Name, {}, {}, {}, {}};
    for (int i = 0; i < Count; ++i) {
        const QString Table = QStringLiteral("t%1").arg(i);
        W.Tables << Table;
        W.Create += QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, v varchar(20));\n").arg(Table);
        // One table, or every fortieth of many (5 of 200), holds rows.
        if (Count == 1 || (Holding > 0 && i % (Count / Holding) == 0)) {
            W.Holding << Table;
            W.Fill += RowsOf.arg(Table);
        }
    }
    return W;
}

// Count tables in a graph of keys, every one holding 10 rows: each
// references the next, and every fifth also the one five further on.
// Listed so that every table stands before the ones it references.
Workload MakeKeyGraph(const QString& Name, int Count, const QString& TenRowsOf)
{
    Workload W{Name, {}, {}, {}, {}};
    for (int i = Count - 1; i >= 0; --i) {
        QString Columns = QStringLiteral("id integer PRIMARY KEY, v varchar(20)");
        if (i + 1 < Count)
            Columns += QStringLiteral(", p integer REFERENCES t%1 (id)").arg(i + 1);
        if (i % 5 == 0 && i + 5 < Count)
            Columns += QStringLiteral(", q integer REFERENCES t%1 (id)").arg(i + 5);
        W.Create += QStringLiteral("CREATE TABLE t%1 (%2);\n").arg(i).arg(Columns);
        W.Fill += TenRowsOf.arg(QStringLiteral("t%1").arg(i));
    }
    for (int i = 0; i < Count; ++i) {
        W.Tables << QStringLiteral("t%1").arg(i);
        W.Holding << QStringLiteral("t%1").arg(i);
    }
    return W;
}

// The statements of a script (one a line, each ending in ";"), as one
// message of the client: psql sends statements joined by "\;" together,
// the mariadb client what stands before a delimiter of its own.
QString OneMessage(const QString& Script, const QString& PeerProgram)
{
    QStringList Statements = Script.split(QStringLiteral(";\n"), Qt::SkipEmptyParts);
    if (PeerProgram == QLatin1String("psql"))
        return Statements.join(QStringLiteral(" \\;\n")) + QStringLiteral(";\n");
    return QStringLiteral("DELIMITER //\n") + Statements.join(QStringLiteral(";\n")) + QStringLiteral("//\nDELIMITER ;\n");
}

// The statements that the session's reset sends, from its plan, for the
// database's client: the transaction's start and end as the client writes
// them, the program's own queries, the template's statements of the tables
// that hold rows.
QString PeerScript(const QJsonObject& Plan, const QStringList& Holding, const QString& Begin)
{
    QString Script;
    for (const QJsonValue& Value : Plan[QStringLiteral("steps")].toArray()) {
        const QJsonObject Step = Value.toObject();
        const QString Kind = Step[QStringLiteral("kind")].toString();
        const QString Sql = Step[QStringLiteral("sql")].toString();
        if (Kind == QLatin1String("begin"))
            Script += Begin + QStringLiteral(";\n");
        else if (Kind == QLatin1String("commit"))
            Script += QStringLiteral("COMMIT;\n");
        else if (Kind == QLatin1String("statement")) {
            const QString Table = Step[QStringLiteral("table")].toString().section(QLatin1Char('.'), -1);
            if (Holding.contains(Table))
                Script += Sql + QStringLiteral(";\n");
        } else if (!Sql.isEmpty())
            Script += Sql + QStringLiteral(";\n");
    }
    return Script;
}

// Resets over the session and the same statements through the client,
// Runs of each after a warm-up, each after the rows were put back.
void Measure(int Runs, const Workload& W, const QString& ConnectionString, const std::function<void()>& Refill,
             const QString& PeerProgram, const QStringList& PeerArguments, const QProcessEnvironment& PeerEnvironment,
             const QString& Begin, const QString& PeerMarker)
{
    QStringList Arguments{"--session", "--connection", ConnectionString};
    for (const QString& Table : W.Tables)
        Arguments << "--table" << Table;
    if (W.Tables.size() > 1)
        Arguments << "--skip-empty";
    Conversation Session(QStringLiteral(CLEARHOLD_BINARY), Arguments);
    const QJsonObject Plan = QJsonDocument::fromJson(Session.Ask("plan\n").toUtf8()).object();
    if (!Plan.contains(QStringLiteral("steps")))
        Die(QStringLiteral("the session gave no plan"));
    const QString Statements = PeerScript(Plan, W.Holding, Begin);
    const QString Script = Statements + PeerMarker;
    const QString Together = OneMessage(Statements, PeerProgram) + PeerMarker;
    Conversation Peer(PeerProgram, PeerArguments, PeerEnvironment);
    std::vector<double> Mine, Theirs, InOne;
    for (int r = -2; r < Runs; ++r) {
        Refill();
        QElapsedTimer Clock;
        Clock.start();
        const QString Answer = Session.Ask("run\n");
        const double Seconds = Clock.nsecsElapsed() / 1e9;
        const QJsonObject Report = QJsonDocument::fromJson(Answer.toUtf8()).object();
        if (Report[QStringLiteral("exitStatus")].toInt(-1) != 0)
            Die("the reset failed: " + Answer.left(800));
        Refill();
        Clock.restart();
        const QString Output = Peer.Ask(Script, Marker);
        const double PeerSeconds = Clock.nsecsElapsed() / 1e9;
        if (Output.contains(QLatin1String("ERROR")))
            Die(PeerProgram + " failed: " + Output.left(800));
        double OneSeconds = 0;
        if (W.OneMessageGoal > 0) {
            Refill();
            Clock.restart();
            const QString Sent = Peer.Ask(Together, Marker);
            OneSeconds = Clock.nsecsElapsed() / 1e9;
            if (Sent.contains(QLatin1String("ERROR")))
                Die(PeerProgram + " failed on one message: " + Sent.left(800));
        }
        if (r >= 0) {
            Mine.push_back(Seconds);
            Theirs.push_back(PeerSeconds);
            InOne.push_back(OneSeconds);
        }
    }
    const double MineMs = Median(Mine) * 1000, TheirsMs = Median(Theirs) * 1000;
    std::printf("%-44s session %.2f ms  %-8s %.2f ms  ratio %.2f  (goal <= %g)\n",
                qPrintable(QStringLiteral("reset: ") + W.Name), MineMs, qPrintable(PeerProgram), TheirsMs,
                MineMs / TheirsMs, W.Goal);
    if (W.OneMessageGoal > 0) {
        const double OneMs = Median(InOne) * 1000;
        std::printf("%-44s session %.2f ms  %-8s %.2f ms  ratio %.2f  (goal <= %g)\n",
                    qPrintable(QStringLiteral("  in one message: ") + W.Name), MineMs,
                    qPrintable(PeerProgram), OneMs, MineMs / OneMs, W.OneMessageGoal);
    }
    std::fflush(stdout);

    // The session's question before each run, whether the schema changed,
    // as the client sends it beside the same reset: its cost over the reset.
    const TIdentifierRules Rules = TIdentifierRules::ForConnectionString(ConnectionString);
    const QString Question = Rules.Database().SchemaVersionQuery(
        TConnected(), AskedTables(TableNames(W.Tables, Rules), Rules, QStringLiteral("session")));
    if (Question.isEmpty())
        Die("the database has no question whether its schema changed");
    const QString Asking = Question + QStringLiteral(";\n") + Script;
    std::vector<double> With, Without;
    for (int r = -2; r < Runs; ++r) {
        Refill();
        QElapsedTimer Clock;
        Clock.start();
        Peer.Ask(Asking, Marker);
        const double Asked = Clock.nsecsElapsed() / 1e9;
        Refill();
        Clock.restart();
        Peer.Ask(Script, Marker);
        const double Plain = Clock.nsecsElapsed() / 1e9;
        if (r >= 0) {
            With.push_back(Asked);
            Without.push_back(Plain);
        }
    }
    std::printf("%-44s with it %.2f ms  without %.2f ms  ratio %.2f  (goal <= 1.1)\n",
                qPrintable(QStringLiteral("schema question: ") + W.Name), Median(With) * 1000,
                Median(Without) * 1000, Median(With) / Median(Without));
    std::fflush(stdout);
}

void BenchSkipEmpty(int Runs, const BenchPostgres& Server, int Count);

void BenchPostgresResets(int Runs)
{
    BenchPostgres Server;
    const QString Rows = QStringLiteral("INSERT INTO %1 SELECT g, 'row ' || g FROM generate_series(1, 1000) g;\n");
    const QStringList PsqlWarm = QStringList{"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"};
    const int Many = Sized(200, 40), Empty = Sized(2000, 200);
    Workload Few = MakeWorkload(QStringLiteral("PostgreSQL, %1 tables, 5 with 1000 rows").arg(Many), Many, Rows);
    // Against the client's one round trip a statement, the session's reset
    // of few tables holding rows goes in one message.
    Few.Goal = 0.5;
    Few.OneMessageGoal = 1.5;
    Workload None = MakeWorkload(QStringLiteral("PostgreSQL, %1 empty tables").arg(Empty), Empty, Rows, 0);
    None.OneMessageGoal = 1.5;
    Workload Graph = MakeKeyGraph(QStringLiteral("PostgreSQL, 50 tables of keys, 10 rows each"), 50,
                                  QStringLiteral("INSERT INTO %1 SELECT g, 'row ' || g FROM generate_series(1, 10) g;\n"));
    Graph.OneMessageGoal = 1.5;
    for (const Workload& W : {MakeWorkload("PostgreSQL, 1 table of 1000 rows", 1, Rows), Few, None, Graph}) {
        Server.Recreate("session");
        Run("psql", Server.Psql("session"), W.Create);
        Measure(Runs, W, Server.ConnectionString("session"), [&] { Run("psql", Server.Psql("session"), W.Fill); },
                "psql", Server.Psql("session") + PsqlWarm, QProcessEnvironment::systemEnvironment(), "BEGIN",
                "\\echo " + Marker + "\n");
    }
    BenchSkipEmpty(Runs, Server, Empty);
}

void BenchMariaDbResets(int Runs)
{
    BenchMariaDb Server;
    const QString Rows = QStringLiteral("INSERT INTO %1 SELECT seq, concat('row ', seq) FROM seq_1_to_1000;\n");
    Workload Few = MakeWorkload("MariaDB, 100 tables, 5 with 1000 rows", 100, Rows);
    Few.OneMessageGoal = 1.5;
    Workload Graph = MakeKeyGraph(QStringLiteral("MariaDB, 50 tables of keys, 10 rows each"), 50,
                                  QStringLiteral("INSERT INTO %1 (id, v) SELECT seq, concat('row ', seq) FROM seq_1_to_10;\n"));
    Graph.OneMessageGoal = 1.5;
    for (const Workload& W : {Few, Graph}) {
        Server.Recreate("session");
        RunMariaDb(Server.Client("session"), W.Create);
        Measure(Runs, W, Server.ConnectionString("session"), [&] { RunMariaDb(Server.Client("session"), W.Fill); },
                "mariadb", Server.Client("session") + QStringList{"-N", "-B", "--unbuffered"},
                TestServers::MariaDbEnvironment(), "START TRANSACTION", "SELECT '" + Marker + "';\n");
    }
}

void BenchSqliteResets(int Runs, const QTemporaryDir& Dir)
{
    // generate_series is not in every sqlite3: a recursive count is.
    const QString Counted = QStringLiteral("WITH RECURSIVE g(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM g "
                                           "WHERE value < 1000) INSERT INTO %1 SELECT value, 'row ' || value FROM g;\n");
    const Workload W = MakeWorkload("SQLite, 200 tables, 5 with 1000 rows", 200, Counted);
    const QString Db = Dir.filePath("session.db");
    QFile::remove(Db);
    Run("sqlite3", {Db}, "BEGIN;\n" + W.Create + "COMMIT;\n");
    Measure(Runs, W, "Driver=SQLite3;Database=" + Db, [&] { Run("sqlite3", {Db}, W.Fill); }, "sqlite3",
            {"-batch", Db}, QProcessEnvironment::systemEnvironment(), "BEGIN", ".print " + Marker + "\n");
}

// --skip-empty on many empty tables against the same session run without
// it: the question which tables hold rows must cost less than the deletes
// it saves.
void BenchSkipEmpty(int Runs, const BenchPostgres& Server, int Count)
{
    Server.Recreate("skipempty");
    QString Create;
    QStringList Tables;
    for (int i = 0; i < Count; ++i) {
        Tables << QStringLiteral("t%1").arg(i);
        Create += QStringLiteral("CREATE TABLE t%1 (id integer PRIMARY KEY);\n").arg(i);
    }
    Run("psql", Server.Psql("skipempty"), "BEGIN;\n" + Create + "COMMIT;\n");
    auto Start = [&](bool Skip) {
        QStringList Arguments{"--session", "--connection", Server.ConnectionString("skipempty")};
        for (const QString& Table : Tables)
            Arguments << "--table" << Table;
        if (Skip)
            Arguments << "--skip-empty";
        return std::make_unique<Conversation>(QStringLiteral(CLEARHOLD_BINARY), Arguments);
    };
    const std::unique_ptr<Conversation> With = Start(true), Without = Start(false);
    std::vector<double> Skipping, Plain;
    for (int r = -2; r < Runs; ++r) {
        QString Answers[2];
        const double S = Seconds([&] { Answers[0] = With->Ask("run\n"); });
        const double P = Seconds([&] { Answers[1] = Without->Ask("run\n"); });
        for (const QString& Answer : Answers)
            if (QJsonDocument::fromJson(Answer.toUtf8()).object()[QStringLiteral("exitStatus")].toInt(-1) != 0)
                Die("the reset failed: " + Answer.left(800));
        if (r >= 0) {
            Skipping.push_back(S);
            Plain.push_back(P);
        }
    }
    std::printf("%-44s with it %.2f ms  without %.2f ms  ratio %.2f  (goal <= 1.0)\n",
                qPrintable(QStringLiteral("--skip-empty: PostgreSQL, %1 empty tables").arg(Count)),
                Median(Skipping) * 1000, Median(Plain) * 1000, Median(Skipping) / Median(Plain));
    std::fflush(stdout);
}

// Whole processes, start to exit, on one table: clearhold --run against the
// client running the same delete in one transaction.
void BenchWholeProcesses(int Runs, const QTemporaryDir& Dir)
{
    const QString Program = QStringLiteral(CLEARHOLD_BINARY);
    const QString ScriptFile = Dir.filePath("one.sql");
    WriteFile(ScriptFile, "BEGIN;\ndelete from t0;\nCOMMIT;\n");
    auto Compare = [&](const char* Name, const QString& ConnectionString, const QString& PeerProgram,
                       const QStringList& PeerArguments, const char* PeerName) {
        const QString Project = WriteProject(Dir.filePath("one.clh"), ConnectionString, {"t0"});
        std::vector<double> Mine, Peer;
        for (int r = -1; r < Runs; ++r) {
            const double M = RunProcess(Program, {"--run", Project}).Seconds;
            const double P = RunProcess(PeerProgram, PeerArguments, ScriptFile).Seconds;
            if (r >= 0) {
                Mine.push_back(M);
                Peer.push_back(P);
            }
        }
        // Loading Qt and the driver outweighs a one-table reset: a session
        // is how tests reset between them, and this is for information.
        Inform(Name, Median(Mine), PeerName, Median(Peer), "start-up; a session resets between tests");
    };
    {
        BenchPostgres Server;
        Server.Recreate("one");
        Run("psql", Server.Psql("one"), "CREATE TABLE t0 (id integer PRIMARY KEY);\n");
        Compare("whole process: PostgreSQL, 1 table", Server.ConnectionString("one"), "psql",
                Server.Psql("one") + QStringList{"-X", "-q", "-f", ScriptFile}, "psql -f");
    }
    {
        BenchMariaDb Server;
        Server.Recreate("one");
        RunMariaDb(Server.Client("one"), "CREATE TABLE t0 (id integer PRIMARY KEY);\n");
        // The client reads its password from the environment, as the tests do.
        qputenv("MYSQL_PWD", "clearhold");
        Compare("whole process: MariaDB, 1 table", Server.ConnectionString("one"), "mariadb", Server.Client("one"),
                "mariadb <");
    }
    {
        const QString Db = Dir.filePath("one.db");
        Run("sqlite3", {Db}, "CREATE TABLE t0 (id integer PRIMARY KEY);\n");
        Compare("whole process: SQLite, 1 table", "Driver=SQLite3;Database=" + Db, "sqlite3", {"-bail", Db},
                "sqlite3 <");
    }
}

} // namespace

int main(int argc, char* argv[])
{
    PrepareEnvironment();
    // As on a CI machine: no display at all.
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        qunsetenv(Name);
    QCoreApplication App(argc, argv);
    const int Runs = ::Runs(argc, argv, 21);
    const QString Only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QTemporaryDir Dir;
    if (Only.isEmpty() || Only == "postgres")
        BenchPostgresResets(Runs);
    if (Only.isEmpty() || Only == "mariadb")
        BenchMariaDbResets(Runs);
    if (Only.isEmpty() || Only == "sqlite")
        BenchSqliteResets(Runs, Dir);
    if (Only.isEmpty() || Only == "process")
        BenchWholeProcesses(Runs, Dir);
    return 0;
}
