// The window during a run whose one statement takes 3 seconds: the longest
// gap between two ticks of a 5 ms timer on the user-interface thread, and
// the time from pressing Stop one second into the statement to the window
// being idle again. Then the same two figures for Add Tables against a
// server that takes the connection and never answers (Stop pressed one
// second into the login), and for Add Tables on 20,000 PostgreSQL tables
// (Stop pressed as the catalogue read begins; the gap measured on a read
// left to end, the dialog's filling included).
//
//   bench_responsive [postgres|mariadb|silent|catalogue]

#include "BenchSupport.h"
#include "BoxAnswerer.h"
#include "Main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QDialog>
#include <QTimer>
#include <QToolButton>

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

// The longest gap on the window's thread while Action goes on, and how long
// from Stop (pressed when PressStop first says so, polled each millisecond)
// to the window being idle; -1 where Stop was not pressed.
std::pair<double, double> Measure(TfrmMain& W, const std::function<void()>& Action,
                                  const std::function<bool(qint64 Elapsed)>& PressStop)
{
    QElapsedTimer Since, Clock, Pressed;
    qint64 Longest = 0;
    QTimer Tick;
    Tick.setInterval(5);
    QObject::connect(&Tick, &QTimer::timeout, [&] {
        Longest = std::max(Longest, Since.elapsed());
        Since.restart();
    });
    QTimer Poll;
    Poll.setInterval(1);
    QObject::connect(&Poll, &QTimer::timeout, [&] {
        if (!Pressed.isValid() && PressStop && PressStop(Clock.elapsed())) {
            Pressed.start();
            W.findChild<QAbstractButton*>("btnStop")->click();
        }
    });
    Since.start();
    Clock.start();
    Tick.start();
    Poll.start();
    Action();
    WaitIdle(W);
    const double ToIdle = Pressed.isValid() ? double(Pressed.elapsed()) : -1;
    Tick.stop();
    Longest = std::max(Longest, Since.elapsed());
    return {double(Longest), ToIdle};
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
    if (Only.isEmpty() || Only == "silent") {
        SilentServer Silent;
        TfrmMain W;
        FillWindow(W, Silent.ConnectionString(), {});
        const auto [Gap, ToIdle] = Measure(
            W, [&] { W.findChild<QToolButton*>("btnSelectTables")->click(); },
            [](qint64 Elapsed) { return Elapsed >= 1000; });
        Report("Add Tables, a silent server", Gap, ToIdle);
    }
    if (Only.isEmpty() || Only == "catalogue") {
        BenchPostgres Server;
        Server.Recreate("responsive20k");
        QString Create;
        for (int i = 0, Count = Sized(20000, 2000); i < Count; ++i) {
            if (i % 1000 == 0)
                Create += "BEGIN;\n";
            Create += QString("CREATE TABLE t%1 (id integer);\n").arg(i);
            if (i % 1000 == 999)
                Create += "COMMIT;\n";
        }
        Run("psql", Server.Psql("responsive20k"), Create + "VACUUM ANALYZE;\n");
        const QString Cs = Server.ConnectionString("responsive20k");
        double Gap = 0;
        {
            TfrmMain W;
            FillWindow(W, Cs, {});
            BoxAnswerer Dialogs(1);
            Dialogs.OnDialog = [](QDialog* Dialog) { Dialog->reject(); };
            Gap = Measure(W, [&] { W.findChild<QToolButton*>("btnSelectTables")->click(); }, {}).first;
        }
        TfrmMain W;
        FillWindow(W, Cs, {});
        const double ToIdle = Measure(
            W, [&] { W.findChild<QToolButton*>("btnSelectTables")->click(); },
            [&W](qint64) { return W.State() == TfrmMain::TState::ReadingCatalogue; }).second;
        Report("Add Tables, 20,000 PG tables", Gap, ToIdle);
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
