#include "BenchSupport.h"

#include "BoxAnswerer.h"
#include "CheckSupport.h"
#include "Main.h"
#include "Project.h"
#include "TableListBox.h"
#include "TableListModel.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>


extern char** environ;

void Die(const QString& Message)
{
    std::fprintf(stderr, "benchmark: %s\n", qPrintable(Message));
    std::exit(1);
}

namespace {

// Runs a program to its end; dies when it fails.
QString RunIn(const QString& Program, const QStringList& Arguments, const QString& Input,
              const QProcessEnvironment& Environment)
{
    const ProcessOutcome Outcome = RunProgram(Program, Arguments, Input, Environment);
    if (!Outcome.Started)
        Die(Program + " did not start");
    if (!Outcome.Succeeded())
        Die(Program + " failed: " + Outcome.Err);
    return Outcome.Out;
}

} // namespace

QString Run(const QString& Program, const QStringList& Arguments, const QString& Input)
{
    return RunIn(Program, Arguments, Input, QProcessEnvironment::systemEnvironment());
}

double Median(std::vector<double> V)
{
    // V is a copy, so the caller's order stays. It must hold at least one value: {3, 1, 2} gives
    // 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
    std::sort(V.begin(), V.end());
    return V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

bool Quick()
{
    return qEnvironmentVariableIntValue("CLEARHOLD_BENCH_QUICK") == 1;
}

int Runs(int argc, char* argv[], int Default)
{
    if (Quick())
        return 1;
    return argc > 1 ? std::max(1, atoi(argv[1])) : Default;
}

int Sized(int Full, int Small)
{
    return Quick() ? Small : Full;
}

double Seconds(const std::function<void()>& Action)
{
    QElapsedTimer Clock;
    Clock.start();
    Action();
    return Clock.nsecsElapsed() / 1e9;
}

void Report(const char* Case, double Program, const char* PeerName, double Peer, double Goal)
{
    std::printf("%-40s clearhold %.3f s  %-12s %.3f s  ratio %.2f  (goal <= %g)\n", Case, Program, PeerName, Peer,
                Program / Peer, Goal);
    std::fflush(stdout);
}

void Inform(const char* Case, double Program, const char* PeerName, double Peer, const char* Why)
{
    std::printf("%-40s clearhold %.3f s  %-12s %.3f s  ratio %.2f  (no goal: %s)\n", Case, Program, PeerName, Peer,
                Program / Peer, Why);
    std::fflush(stdout);
}

ProcessFigures RunProcess(const QString& Program, const QStringList& Arguments, const QString& InputFile)
{
    std::vector<QByteArray> Strings;
    Strings.push_back(Program.toLocal8Bit());
    for (const QString& Argument : Arguments)
        Strings.push_back(Argument.toLocal8Bit());
    // Argv points into bytes that Strings owns, so it is filled only after Strings has stopped
    // growing, and both must last until the spawn.
    std::vector<char*> Argv;
    for (QByteArray& String : Strings)
        Argv.push_back(String.data());
    Argv.push_back(nullptr);

    posix_spawn_file_actions_t Files;
    posix_spawn_file_actions_init(&Files);
    // With /dev/null, a child that reads its input meets the end of file at once instead of
    // waiting on the terminal.
    const QByteArray Input = InputFile.isEmpty() ? QByteArray("/dev/null") : InputFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&Files, 0, Input.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Files, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer Clock;
    Clock.start();
    pid_t Pid = 0;
    const int Spawned = posix_spawnp(&Pid, Argv[0], &Files, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Files);
    if (Spawned != 0)
        Die(Program + " did not start");
    // The peak is the new program's own high-water mark (VmHWM), read until
    // the process ends: the kernel's ru_maxrss would also count the
    // benchmark's own memory, which the child shares until its exec.
    int Status = 0;
    qint64 PeakKb = 0;
    const QString StatusFile = QString("/proc/%1/status").arg(Pid);
    for (;;) {
        // WNOHANG makes this return 0 while the child runs, which leaves room for another memory
        // reading; once it returns Pid, the child is reaped.
        const pid_t Done = waitpid(Pid, &Status, WNOHANG);
        if (Done == Pid)
            break;
        QFile File(StatusFile);
        // A line such as "VmHWM:   1234 kB" loses its six-character label and the padding, then
        // splits to 1234. When the file cannot be opened, the last peak stands.
        if (File.open(QIODevice::ReadOnly))
            for (const QByteArray& Line : File.readAll().split('\n'))
                if (Line.startsWith("VmHWM:"))
                    PeakKb = std::max(PeakKb, Line.mid(6).trimmed().split(' ').value(0).toLongLong());
        // Kept short, since a child that ends during the wait is noticed only after it and the
        // time grows by that much, yet long enough not to occupy a core.
        usleep(500);
    }
    ProcessFigures Figures;
    Figures.Seconds = Clock.nsecsElapsed() / 1e9;
    Figures.PeakMegabytes = PeakKb / 1024.0;
    // A child killed by a signal fails here too. The message shows the raw wait status, so exit
    // code 1 appears as 256.
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        Die(QString("%1 %2 failed with status %3").arg(Program, Arguments.join(' ')).arg(Status));
    return Figures;
}

void ReportMemory(const char* Case, double Megabytes, double Goal)
{
    std::printf("%-40s peak memory %.1f MB  (goal <= %.0f)\n", Case, Megabytes, Goal);
    std::fflush(stdout);
}

QString WriteProject(const QString& Path, const QString& ConnectionString, const QStringList& Tables,
                     const QString& Template)
{
    TProject Project;
    Project.SetConnectionString(ConnectionString);
    Project.SetTableList(Tables);
    Project.CommandText() = QStringList{Template};
    Project.SetTransaction(true);
    Project.SaveToFile(Path);
    return Path;
}

void WriteFile(const QString& Path, const QString& Text)
{
    // Opening truncates an older file, and F closes it on return, so a program started next reads
    // the whole text.
    QFile F(Path);
    if (!F.open(QIODevice::WriteOnly) || F.write(Text.toUtf8()) < 0)
        Die("cannot write " + Path);
}

void PrepareEnvironment()
{
    // Qt chooses its platform while QApplication is being built, so setting this later would have
    // no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tests' driver list: the system one logs every PostgreSQL exchange.
    qputenv("ODBCSYSINI", CLEARHOLD_ODBC_DIR);
    qputenv("ODBCINI", CLEARHOLD_ODBC_DIR "/odbc.ini");
}

BenchServer::BenchServer(const char* Script, const QString& Folder)
    : FScript(QString::fromLatin1(Script)), FDir(QDir(QCoreApplication::applicationDirPath()).filePath(Folder))
{
    // Run returns only once the start script has exited, so what the script leaves for
    // TestServers::Port to find is there by then.
    Run("bash", {FScript, "start", FDir});
    Port = TestServers::Port(FDir);
    if (Port.isEmpty())
        Die("the database server did not start: see " + FDir);
}

BenchServer::~BenchServer()
{
    Run("bash", {FScript, "stop", FDir});
}

BenchPostgres::BenchPostgres() : BenchServer(CLEARHOLD_PGSERVER_SCRIPT, "pgbench-server") {}

QStringList BenchPostgres::Psql(const QString& Database) const
{
    return TestServers::PsqlArguments(Port, Database);
}

QString BenchPostgres::ConnectionString(const QString& Database) const
{
    return TestServers::PostgresConnectionString(Port, Database);
}

void BenchPostgres::Recreate(const QString& Database) const
{
    // Goes through the "postgres" database because PostgreSQL refuses to drop the one a session is
    // connected to, and the named one may not exist yet. The name is not quoted, so upper case
    // would be folded to lower.
    Run("psql", Psql("postgres"), QString("DROP DATABASE IF EXISTS %1;\nCREATE DATABASE %1;\n").arg(Database));
}

BenchMariaDb::BenchMariaDb() : BenchServer(CLEARHOLD_MARIADBSERVER_SCRIPT, "mariadbbench-server") {}

BenchMariaDb::BenchMariaDb(const char* Script, const QString& Folder) : BenchServer(Script, Folder) {}

QStringList BenchMariaDb::Client(const QString& Database) const
{
    return TestServers::MariaDbArguments(Port, Database);
}

QString BenchMariaDb::ConnectionString(const QString& Database) const
{
    return TestServers::MariaDbConnectionString(Port, Database);
}

void BenchMariaDb::Recreate(const QString& Database) const
{
    RunMariaDb(Client(QString()), QString("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1;").arg(Database));
}

QString RunMariaDb(const QStringList& Arguments, const QString& Input)
{
    return RunIn("mariadb", Arguments, Input, TestServers::MariaDbEnvironment());
}

void FillWindow(TfrmMain& Window, const QString& ConnectionString, const QStringList& Tables)
{
    Window.show();
    Window.findChild<QLineEdit*>("edtCS")->setText(ConnectionString);
    TTableListModel* Listed = Window.findChild<TTableListBox*>("TableList")->Tables();
    Listed->SetEntries(Listed->Entries() + Tables);
    // Events caused by showing and filling the window are handled here, so that they do not count
    // in a command timed afterwards.
    QApplication::processEvents();
}

void WaitIdle(TfrmMain& Window)
{
    // A run goes idle between its checks and its confirmation, and a box or
    // a dialog waits for its answer: waited for until the window stays idle
    // with none open.
    for (;;) {
        if (Window.State() != TfrmMain::TState::Idle) {
            QEventLoop Loop;
            // Loop is local, so this connection ends with it. After the quit the state is read
            // again, as the window may already be busy with its next step.
            QObject::connect(&Window, &TfrmMain::BecameIdle, &Loop, &QEventLoop::quit);
            Loop.exec();
        } else if (QApplication::activeModalWidget()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        } else {
            return;
        }
    }
}

double ClickConfirmed(TfrmMain& Window, const char* Button)
{
    // OK to the command's question, at once; any other box is a failure.
    BoxAnswerer Boxes(1);
    Boxes.Queue(QMessageBox::Ok);
    Boxes.OnBox = [](const BoxAnswerer::Box& Box) {
        if (Box.Icon != QMessageBox::Question)
            Die("unexpected box: " + Box.Text);
    };
    auto* Clicked = Window.findChild<QAbstractButton*>(Button);
    auto* Triggered = Clicked ? nullptr : Window.findChild<QAction*>(Button);
    if (!Clicked && !Triggered)
        Die(QString("no button or menu item %1").arg(Button));
    // The lookup stays outside the clock. The time runs from the click through the answered
    // question to the idle window, since click() alone may return before the command is done.
    return Seconds([&] {
        if (Clicked)
            Clicked->click();
        else
            Triggered->trigger();
        WaitIdle(Window);
    });
}
