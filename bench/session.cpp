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
    const char* Name;
    QStringList Tables;
    QStringList Holding; // the tables that hold rows before each reset
    QString Create;
    QString Fill;
};

Workload MakeWorkload(const char* Name, int Count, const QString& RowsOf)
{
    Workload W{Name, {}, {}, {}, {}};
    for (int i = 0; i < Count; ++i) {
        const QString Table = QStringLiteral("t%1").arg(i);
        W.Tables << Table;
        W.Create += QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, v varchar(20));\n").arg(Table);
        // One table, or every fortieth of many (5 of 200), holds rows.
        if (Count == 1 || i % (Count / 5) == 0) {
            W.Holding << Table;
            W.Fill += RowsOf.arg(Table);
        }
    }
    return W;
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
             const QString& Begin, const QString& PeerMarker, double Goal)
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
    const QString Script = PeerScript(Plan, W.Holding, Begin) + PeerMarker;
    Conversation Peer(PeerProgram, PeerArguments, PeerEnvironment);
    std::vector<double> Mine, Theirs;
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
        if (r >= 0) {
            Mine.push_back(Seconds);
            Theirs.push_back(PeerSeconds);
        }
    }
    const double MineMs = Median(Mine) * 1000, TheirsMs = Median(Theirs) * 1000;
    std::printf("%-44s session %.2f ms  %-8s %.2f ms  ratio %.2f  (goal <= %g)\n",
                qPrintable(QStringLiteral("reset: ") + QLatin1String(W.Name)), MineMs,
                qPrintable(PeerProgram), TheirsMs, MineMs / TheirsMs, Goal);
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
                qPrintable(QStringLiteral("schema question: ") + QLatin1String(W.Name)), Median(With) * 1000,
                Median(Without) * 1000, Median(With) / Median(Without));
    std::fflush(stdout);
}

void BenchPostgresResets(int Runs)
{
    BenchPostgres Server;
    const QString Rows = QStringLiteral("INSERT INTO %1 SELECT g, 'row ' || g FROM generate_series(1, 1000) g;\n");
    const QStringList PsqlWarm = QStringList{"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"};
    for (const Workload& W : {MakeWorkload("PostgreSQL, 1 table of 1000 rows", 1, Rows),
                              MakeWorkload("PostgreSQL, 200 tables, 5 with 1000 rows", 200, Rows)}) {
        Server.Recreate("session");
        Run("psql", Server.Psql("session"), W.Create);
        Measure(Runs, W, Server.ConnectionString("session"), [&] { Run("psql", Server.Psql("session"), W.Fill); },
                "psql", Server.Psql("session") + PsqlWarm, QProcessEnvironment::systemEnvironment(), "BEGIN",
                "\\echo " + Marker + "\n", 1.2);
    }
}

void BenchMariaDbResets(int Runs)
{
    BenchMariaDb Server;
    const QString Rows = QStringLiteral("INSERT INTO %1 SELECT seq, concat('row ', seq) FROM seq_1_to_1000;\n");
    const Workload W = MakeWorkload("MariaDB, 100 tables, 5 with 1000 rows", 100, Rows);
    Server.Recreate("session");
    RunMariaDb(Server.Client("session"), W.Create);
    Measure(Runs, W, Server.ConnectionString("session"), [&] { RunMariaDb(Server.Client("session"), W.Fill); },
            "mariadb", Server.Client("session") + QStringList{"-N", "-B", "--unbuffered"},
            TestServers::MariaDbEnvironment(), "START TRANSACTION", "SELECT '" + Marker + "';\n", 1.2);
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
            {"-batch", Db}, QProcessEnvironment::systemEnvironment(), "BEGIN", ".print " + Marker + "\n", 1.2);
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
        Report(Name, Median(Mine), PeerName, Median(Peer), 1.3);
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
