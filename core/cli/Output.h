#pragma once

#include "Options.h"
#include "RunReport.h"

#include <QJsonObject>
#include <QString>

#include <QElapsedTimer>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

class TADOConnection;
class TBatchRun;
struct TBatchResult;
struct TPreparedRun;
struct TRunStep;

// What the command line writes: its messages, the run's log, the plan as
// JSON, the run's report and the exit status of a run that ended.

void Print(FILE* Stream, const QString& Text);

// While it lives, every line that its thread prints (standard output and
// error alike) starts with "Label: ", a line at a time, so that the lines
// of targets run at once do not run into each other; a last line without
// its end is printed when it goes. A fleet's target runs under one; no
// progress is drawn then.
class TOutputLabel {
public:
    explicit TOutputLabel(const QString& Label);
    ~TOutputLabel();
    TOutputLabel(const TOutputLabel&) = delete;
    TOutputLabel& operator=(const TOutputLabel&) = delete;
};
// Whether any thread prints under a label (progress is left out then).
bool OutputLabelled();
// One log entry, a line of output for each of its lines, as the window's log
// shows it: a statement's CRLF leaves an empty line after it.
void PrintLines(FILE* Stream, const QString& Text);
// A message on standard error: "clearhold: ...".
void Complain(const QString& Message);

// A failure on standard error names its table; the failures of the
// transaction itself (after a milestone line) and of the program's own
// statements (restarting identities, counting orphaned rows) stand alone.
// Standard output has the log as the window shows it: with --verbose the
// program's own statements too, with --quiet only its last line, which
// FlushQuietLog prints once the run has ended.
// The statement being run, on a terminal: the table, its place in the list
// and the seconds it has run, redrawn in place on standard error a few times
// a second once it has run for half a second, and cleared before anything
// else is printed (Print) and at the end. Nothing of it goes to a pipe or a
// file: it draws only where standard error is a terminal.
class TTerminalProgress {
public:
    // Draws only where Wanted and standard error is a terminal.
    TTerminalProgress(bool Wanted, int Total);
    ~TTerminalProgress();
    TTerminalProgress(const TTerminalProgress&) = delete;
    TTerminalProgress& operator=(const TTerminalProgress&) = delete;
    void Table(int Index, const QString& Name);
    // Between tables: nothing is drawn until the next one starts.
    void Idle();

private:
    void Draw();
    const int FTotal;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FEnding = false;
    int FPlace = -1;
    QString FName;
    QElapsedTimer FSince;
    std::thread FThread;
};

class TRunLog {
public:
    // Out takes the log; a session's goes to standard error, whose failures
    // are then not said twice.
    TRunLog(TBatchRun& Run, TRequest::TVerbosity Verbosity, FILE* Out = stdout);
    void FlushQuietLog();
    // The progress line for a run of Total tables, where the verbosity and
    // standard error allow it, until EndProgress.
    void StartProgress(int Total);
    void EndProgress();

private:
    void Add(const QString& Text, TLogKind Kind);

    const TRequest::TVerbosity FVerbosity;
    FILE* const FOut;
    QString FTable;
    bool FTableStatement = false;
    QString FLast;
    std::optional<TTerminalProgress> FProgress;
};

// One of the program's own steps, for the plan: what it does and which
// option adds it; and its kind as the JSON plan names it.
QString StepText(const TRunStep& Step, const TPreparedRun& Prepared);
// The plan as one JSON document, its rows counted already.
QJsonObject PlanDocument(const TADOConnection& Connection, const TPreparedRun& Prepared);

// A run's report as it starts: where and when it runs, failed until the run
// says otherwise; and as the run ended: when, and what became of each table
// and try.
TRunReport StartedReport(const TADOConnection& Connection, bool Transaction);
void EndReport(TRunReport& Report, const TBatchRun& Run);
// The listed tables of a run that refused, none of them run; and the
// refused run's account: nothing ran, and why, as the plan says it.
QList<TTableResult> NotRun(const TPreparedRun& Prepared);
void AddRefusals(TRunReport& Report, const TPreparedRun& Prepared);
// The exit status of a run that ended, saying on standard error what the
// log's last lines do not (unless Say is false).
int StatusOf(const TBatchResult& Result, int TableCount, bool TimeRanOut, int Timeout, bool Say = true);
// Writes the report where one is asked for; the exit status, which says
// when it could not be written (but for a commit whose outcome is unknown,
// which a person must look at first).
int WithReport(TRunReport& Report, const std::optional<QString>& Target, int Status);
