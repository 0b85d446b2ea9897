// Times the real main window's batch run against the databases' own clients
// running the same statements in one transaction, and prints program/peer.
//
//   bench_batch [runs [sqlite|postgres]]
//
// SQLite: 2000 empty tables, peer `sqlite3` with BEGIN/COMMIT.
// PostgreSQL: 200 tables of 1000 rows, peer `psql -1 -f`; the server is the
// tests' own, started in the build tree.

#include "Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

void Die(const QString& Message)
{
    std::fprintf(stderr, "bench_batch: %s\n", qPrintable(Message));
    std::exit(1);
}

QString Run(const QString& Program, const QStringList& Arguments, const QString& Input = QString())
{
    QProcess P;
    P.start(Program, Arguments);
    if (!P.waitForStarted())
        Die(Program + " did not start");
    P.write(Input.toUtf8());
    P.closeWriteChannel();
    P.waitForFinished(-1);
    if (P.exitCode() != 0)
        Die(Program + " failed: " + QString::fromUtf8(P.readAllStandardError()));
    return QString::fromUtf8(P.readAllStandardOutput());
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

// Presses OK in the confirmation as soon as it is up.
void AnswerNextBox()
{
    auto* Timer = new QTimer;
    Timer->setInterval(0);
    QObject::connect(Timer, &QTimer::timeout, Timer, [Timer] {
        if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!Box->isVisible())
                return;
            if (Box->icon() != QMessageBox::Question)
                Die("unexpected box: " + Box->text());
            Timer->stop();
            Timer->deleteLater();
            Box->button(QMessageBox::Ok)->click();
        }
    });
    Timer->start();
}

double RunWindow(const QString& ConnectionString, const QStringList& Tables)
{
    TfrmMain W;
    W.show();
    W.findChild<QLineEdit*>("edtCS")->setText(ConnectionString);
    W.findChild<QListWidget*>("TableList")->addItems(Tables);
    W.findChild<QCheckBox*>("cbTransaction")->setChecked(true);
    QApplication::processEvents();
    AnswerNextBox();
    QElapsedTimer Clock;
    Clock.start();
    W.findChild<QPushButton*>("btnRun")->click();
    const double Seconds = Clock.nsecsElapsed() / 1e9;
    const QString Log = W.findChild<QPlainTextEdit*>("EventLog")->toPlainText();
    if (!Log.endsWith("*** Transaction commit") || Log.contains("*** Batch completed with errors"))
        Die("the run did not succeed:\n" + Log.right(500));
    return Seconds;
}

double TimeProcess(const std::function<void()>& Action)
{
    QElapsedTimer Clock;
    Clock.start();
    Action();
    return Clock.nsecsElapsed() / 1e9;
}

void Report(const char* Case, const std::vector<double>& Program, const std::vector<double>& Peer,
            const char* PeerName, double Goal)
{
    const double P = Median(Program), Q = Median(Peer);
    std::printf("%-34s clearhold %.3f s  %-8s %.3f s  ratio %.2f  (goal <= %.1f)\n", Case, P, PeerName, Q, P / Q,
                Goal);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tests' driver list: the system one logs every PostgreSQL exchange.
    qputenv("ODBCSYSINI", CLEARHOLD_ODBC_DIR);
    qputenv("ODBCINI", CLEARHOLD_ODBC_DIR "/odbc.ini");
    QApplication App(argc, argv);
    ConfigureApplication();
    const int Runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString Only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QTemporaryDir Dir;

    // SQLite: 2000 empty tables.
    if (Only.isEmpty() || Only == "sqlite") {
        const QString Db = Dir.filePath("bench.db");
        QStringList Tables;
        QString Create = "BEGIN;\n", Script = "BEGIN;\n";
        for (int i = 0; i < 2000; ++i) {
            Tables << QString("t%1").arg(i);
            Create += QString("CREATE TABLE t%1 (id INTEGER PRIMARY KEY, v TEXT);\n").arg(i);
            Script += QString("delete from t%1\r\n;\n").arg(i);
        }
        Create += "COMMIT;\n";
        Script += "COMMIT;\n";
        Run("sqlite3", {Db}, Create);
        std::vector<double> Program, Peer;
        for (int r = 0; r < Runs; ++r) {
            Program.push_back(RunWindow("Driver=SQLite3;Database=" + Db, Tables));
            Peer.push_back(TimeProcess([&] { Run("sqlite3", {"-bail", Db}, Script); }));
        }
        Report("SQLite, 2000 empty tables", Program, Peer, "sqlite3", 2.0);
    }

    // PostgreSQL: 200 tables of 1000 rows.
    if (Only.isEmpty() || Only == "postgres") {
        const QString PgDir = QDir(QCoreApplication::applicationDirPath()).filePath("pgbench-server");
        const QString Script = QStringLiteral(CLEARHOLD_PGSERVER_SCRIPT);
        Run("bash", {Script, "start", PgDir});
        QFile PortFile(PgDir + "/port");
        if (!PortFile.open(QIODevice::ReadOnly))
            Die("no PostgreSQL server: " + Run("cat", {PgDir + "/unavailable"}));
        const QString Port = QString::fromLatin1(PortFile.readAll()).trimmed();
        const QStringList Psql = {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", Port, "-U", "postgres"};
        Run("psql", Psql + QStringList{"-d", "postgres"}, "DROP DATABASE IF EXISTS bench; CREATE DATABASE bench;");
        QStringList Tables;
        QString Create, Fill, Statements;
        for (int i = 0; i < 200; ++i) {
            Tables << QString("public.t%1").arg(i);
            Create += QString("CREATE TABLE t%1 (id integer PRIMARY KEY, v text);\n").arg(i);
            Fill += QString("INSERT INTO t%1 SELECT g, 'row ' || g FROM generate_series(1, 1000) g;\n").arg(i);
            Statements += QString("delete from public.t%1\r\n;\n").arg(i);
        }
        const QStringList Bench = Psql + QStringList{"-d", "bench"};
        Run("psql", Bench, Create);
        const QString ScriptFile = Dir.filePath("batch.sql");
        QFile F(ScriptFile);
        F.open(QIODevice::WriteOnly);
        F.write(Statements.toUtf8());
        F.close();
        const QString Cs = QString("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=%1;Database=bench;Uid=postgres;Pwd=;").arg(Port);
        std::vector<double> Program, Peer;
        for (int r = 0; r < Runs; ++r) {
            Run("psql", Bench, Fill + "VACUUM ANALYZE;");
            Program.push_back(RunWindow(Cs, Tables));
            Run("psql", Bench, Fill + "VACUUM ANALYZE;");
            Peer.push_back(TimeProcess([&] { Run("psql", Bench + QStringList{"-1", "-f", ScriptFile}); }));
        }
        Report("PostgreSQL, 200 tables x 1000 rows", Program, Peer, "psql -1", 1.2);
        Run("bash", {Script, "stop", PgDir});
    }
    return 0;
}
