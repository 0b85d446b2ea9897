// The window during a run whose one statement takes 3 seconds: the longest
// gap between two ticks of a 5 ms timer on the user-interface thread, and
// the time from pressing Stop one second into the statement to the window
// being idle again.
//
//   bench_responsive [postgres|mariadb]

#include "BenchSupport.h"
#include "Main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

void SetUp(TfrmMain& W, const QString& ConnectionString, const QString& Template)
{
    W.findChild<QCheckBox*>("cbTransaction")->setChecked(true);
    W.findChild<QPlainTextEdit*>("reSQL")->setPlainText(Template);
    FillWindow(W, ConnectionString, {"t"});
}

double LongestGapMs(const QString& ConnectionString, const QString& Template)
{
    TfrmMain W;
    SetUp(W, ConnectionString, Template);
    QElapsedTimer Since;
    qint64 Longest = 0;
    bool Running = false;
    QTimer Tick;
    Tick.setInterval(5);
    QObject::connect(&Tick, &QTimer::timeout, [&] {
        if (Running)
            Longest = std::max(Longest, Since.elapsed());
        Since.restart();
    });
    Since.start();
    Tick.start();
    QTimer::singleShot(0, [&] { Running = true; Since.restart(); });
    ClickConfirmed(W, "btnRun");
    Running = false;
    return double(Longest);
}

// -1 where the window has no Stop.
double StopToIdleMs(const QString& ConnectionString, const QString& Template)
{
    TfrmMain W;
    SetUp(W, ConnectionString, Template);
    auto* Stop = W.findChild<QAbstractButton*>("btnStop");
    if (!Stop)
        return -1;
    QElapsedTimer Pressed;
    QTimer::singleShot(1000, [&] {
        Pressed.start();
        Stop->click();
    });
    ClickConfirmed(W, "btnRun");
    if (!Pressed.isValid())
        Die("Stop was never pressed");
    if (!W.findChild<QPlainTextEdit*>("EventLog")->toPlainText().contains("*** Batch stopped"))
        Die("the run did not stop");
    return double(Pressed.elapsed());
}

void Report(const char* Case, double Gap, double Stop)
{
    std::printf("%-32s longest gap %.0f ms  (goal <= 50)\n", Case, Gap);
    if (Stop < 0)
        std::printf("%-32s Stop to idle: no Stop  (goal <= 500)\n", Case);
    else
        std::printf("%-32s Stop to idle %.0f ms  (goal <= 500)\n", Case, Stop);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    PrepareEnvironment();
    QApplication App(argc, argv);
    ConfigureApplication();
    const QString Only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (Only.isEmpty() || Only == "postgres") {
        BenchPostgres Server;
        Server.Recreate("responsive");
        Run("psql", Server.Psql("responsive"), "CREATE TABLE t (a integer); INSERT INTO t VALUES (1);");
        const QString Cs = Server.ConnectionString("responsive");
        const QString Sleep = "select pg_sleep(3) from %TABLE%";
        Report("PostgreSQL, pg_sleep(3)", LongestGapMs(Cs, Sleep), StopToIdleMs(Cs, Sleep));
    }
    if (Only.isEmpty() || Only == "mariadb") {
        BenchMariaDb Server;
        Server.Recreate("responsive");
        RunMariaDb(Server.Client("responsive"), "CREATE TABLE t (a integer); INSERT INTO t VALUES (1);");
        const QString Cs = Server.ConnectionString("responsive");
        const QString Sleep = "select sleep(3) from %TABLE%";
        Report("MariaDB, SLEEP(3)", LongestGapMs(Cs, Sleep), StopToIdleMs(Cs, Sleep));
    }
    return 0;
}
