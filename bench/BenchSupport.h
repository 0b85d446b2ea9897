#pragma once

#include "CheckSupport.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Shared by the benchmarks: they run the real program code offscreen against
// the tests' own PostgreSQL server and SQLite files, and print ratios.

[[noreturn]] void Die(const QString& Message);
// Runs a program to its end; dies when it fails.
QString Run(const QString& Program, const QStringList& Arguments, const QString& Input = QString());
double Median(std::vector<double> Values);

// The quick mode (CLEARHOLD_BENCH_QUICK=1, which ./test sets): one run at
// small sizes, to find in seconds a benchmark that dies or has lost its
// goals. Its figures mean nothing.
bool Quick();
// The runs asked for on the command line (argument 1), else Default; one in
// the quick mode.
int Runs(int argc, char* argv[], int Default);
// Full, or Small in the quick mode.
int Sized(int Full, int Small);
double Seconds(const std::function<void()>& Action);
void Report(const char* Case, double Program, const char* PeerName, double Peer, double Goal);
// The same figures where no goal holds them, with why: "(no goal: ...)".
void Inform(const char* Case, double Program, const char* PeerName, double Peer, const char* Why);

// One whole process, start to exit, with its standard input read from a file
// (or nothing) and its output discarded; dies when it fails.
struct ProcessFigures {
    double Seconds = 0;
    double PeakMegabytes = 0; // peak resident memory
};
ProcessFigures RunProcess(const QString& Program, const QStringList& Arguments, const QString& InputFile = QString());
void ReportMemory(const char* Case, double Megabytes, double Goal);

// A project file at Path: the connection, the tables, the transaction on and
// the default template.
QString WriteProject(const QString& Path, const QString& ConnectionString, const QStringList& Tables,
                     const QString& Template = QStringLiteral("delete from %TABLE%"));
// Writes Text to the file as UTF-8; dies when it cannot.
void WriteFile(const QString& Path, const QString& Text);

// Sets up the environment before QApplication exists.
void PrepareEnvironment();

// A database server of the benchmarks' own, started in the build tree with
// the tests' start script and stopped with it.
class BenchServer {
public:
    BenchServer(const char* Script, const QString& Folder);
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;
    QString Port;

private:
    QString FScript;
    QString FDir;
};

struct BenchPostgres : BenchServer {
    BenchPostgres();
    QStringList Psql(const QString& Database) const;
    QString ConnectionString(const QString& Database) const;
    void Recreate(const QString& Database) const;
};

struct BenchMariaDb : BenchServer {
    BenchMariaDb();
    // Another server that speaks MariaDB, started by its own script: Port is
    // the one the script wrote into Folder/port.
    BenchMariaDb(const char* Script, const QString& Folder);
    QStringList Client(const QString& Database) const;
    QString ConnectionString(const QString& Database) const;
    void Recreate(const QString& Database) const;
};

// Runs the mariadb client with the benchmarks' login.
QString RunMariaDb(const QStringList& Arguments, const QString& Input = QString());


// Shows the main window with a connection string and a table list.
void FillWindow(class TfrmMain& Window, const QString& ConnectionString, const QStringList& Tables);
// Handles events until the window is idle again after a command.
void WaitIdle(class TfrmMain& Window);
// Clicks a button (or triggers a menu item) of the window whose command asks
// for confirmation, answers OK, and returns how long the command took, to
// the window's being idle again.
double ClickConfirmed(class TfrmMain& Window, const char* Button);
