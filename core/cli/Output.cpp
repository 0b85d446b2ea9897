#include "Output.h"

#include "ADODB.h"
#include "BatchPlan.h"
#include "BatchRun.h"
#include "CommandLine.h"
#include "Exceptions.h"
#include "PreparedRun.h"
#include "StrUtils.h"
#include "Template.h"

#include <QJsonArray>

#include <atomic>
#include <utility>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Whether a progress line stands on the terminal, under the lock that every
// write to standard output and error takes.
std::mutex PrintMutex;
bool ProgressShown = false;

// The thread's label, and what it printed after the last end of line, per
// stream (standard output, standard error).
struct TLabelled {
    QByteArray Prefix;
    QByteArray Pending[2];
};
thread_local TLabelled* Labelled = nullptr;
std::atomic<int> LabelsAlive{0};

void Write(FILE* Stream, const QByteArray& Bytes)
{
    std::fwrite(Bytes.constData(), 1, size_t(Bytes.size()), Stream);
    std::fflush(Stream);
}

// The complete lines of Bytes, each with the label before it; the rest
// waits for its end.
QByteArray LabelledLines(TLabelled& Label, FILE* Stream, const QByteArray& Bytes)
{
    QByteArray& Pending = Label.Pending[Stream == stderr ? 1 : 0];
    Pending += Bytes;
    const qsizetype End = Pending.lastIndexOf('\n');
    if (End < 0)
        return QByteArray();
    QByteArray Lines;
    for (const QByteArray& Line : Pending.left(End).split('\n'))
        Lines += Label.Prefix + Line + '\n';
    Pending.remove(0, End + 1);
    return Lines;
}

void ClearProgress()
{
    if (ProgressShown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        ProgressShown = false;
    }
}

} // namespace

void Print(FILE* Stream, const QString& Text)
{
    const QByteArray Bytes = Labelled ? LabelledLines(*Labelled, Stream, Text.toUtf8()) : Text.toUtf8();
    if (Bytes.isEmpty())
        return;
    const std::lock_guard<std::mutex> Lock(PrintMutex);
    ClearProgress();
    Write(Stream, Bytes);
}

TOutputLabel::TOutputLabel(const QString& Label)
{
    Labelled = new TLabelled{(Label + QStringLiteral(": ")).toUtf8(), {}};
    ++LabelsAlive;
}

TOutputLabel::~TOutputLabel()
{
    {
        const std::lock_guard<std::mutex> Lock(PrintMutex);
        for (FILE* Stream : {stdout, stderr})
            if (const QByteArray& Rest = Labelled->Pending[Stream == stderr ? 1 : 0]; !Rest.isEmpty())
                Write(Stream, Labelled->Prefix + Rest + '\n');
    }
    delete std::exchange(Labelled, nullptr);
    --LabelsAlive;
}

bool OutputLabelled()
{
    return LabelsAlive.load() > 0;
}

TTerminalProgress::TTerminalProgress(bool Wanted, int Total) : FTotal(Total)
{
    if (!Wanted || OutputLabelled() || !isatty(STDERR_FILENO))
        return;
    FThread = std::thread([this] {
        std::unique_lock<std::mutex> Lock(FMutex);
        while (!FEnding) {
            FWake.wait_for(Lock, std::chrono::milliseconds(250));
            if (!FEnding)
                Draw();
        }
    });
}

TTerminalProgress::~TTerminalProgress()
{
    {
        const std::lock_guard<std::mutex> Lock(FMutex);
        FEnding = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
    const std::lock_guard<std::mutex> Lock(PrintMutex);
    ClearProgress();
}

void TTerminalProgress::Table(int Index, const QString& Name)
{
    const std::lock_guard<std::mutex> Lock(FMutex);
    FPlace = Index;
    FName = Name;
    FSince.start();
}

void TTerminalProgress::Idle()
{
    {
        const std::lock_guard<std::mutex> Lock(FMutex);
        FPlace = -1;
    }
    const std::lock_guard<std::mutex> Lock(PrintMutex);
    ClearProgress();
}

// Under FMutex.
void TTerminalProgress::Draw()
{
    if (FPlace < 0 || FSince.elapsed() < 500)
        return;
    winsize Size{};
    const int Columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0 ? Size.ws_col : 80;
    QString Line = QStringLiteral("[%1/%2] %3  %4 s").arg(FPlace + 1).arg(FTotal).arg(FName).arg(FSince.elapsed() / 1000);
    if (Line.size() >= Columns)
        Line = Line.left(Columns - 2) + QChar(0x2026);
    const QByteArray Bytes = ("\r\033[K" + Line).toUtf8();
    const std::lock_guard<std::mutex> Lock(PrintMutex);
    std::fwrite(Bytes.constData(), 1, size_t(Bytes.size()), stderr);
    std::fflush(stderr);
    ProgressShown = true;
}

// One log entry, a line of output for each of its lines, as the window's log
// shows it: a statement's CRLF leaves an empty line after it.
void PrintLines(FILE* Stream, const QString& Text)
{
    QString Lines = Text;
    Lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Lines += QLatin1Char('\n');
    Print(Stream, Lines);
}

void Complain(const QString& Message)
{
    Print(stderr, QStringLiteral("clearhold: %1\n").arg(Message));
}


TRunLog::TRunLog(TBatchRun& Run, TRequest::TVerbosity Verbosity, FILE* Out)
    : FVerbosity(Verbosity), FOut(Out)
{
    Run.OnTableStart = [this](int Index, const QString& Table) {
        FTable = Table;
        FTableStatement = true;
        if (FProgress)
            FProgress->Table(Index, Table);
    };
    Run.OnLog = [this](const QString& Text, TLogKind Kind) { Add(Text, Kind); };
}

void TRunLog::StartProgress(int Total)
{
    FProgress.emplace(FVerbosity != TRequest::vbQuiet && FOut == stdout, Total);
}

void TRunLog::EndProgress()
{
    FProgress.reset();
}

void TRunLog::FlushQuietLog()
{
    if (FVerbosity == TRequest::vbQuiet && !FLast.isEmpty())
        PrintLines(FOut, FLast);
    FLast.clear();
}

void TRunLog::Add(const QString& Text, TLogKind Kind)
{
    if (Kind == TLogKind::lkOwnStatement) {
        if (FVerbosity == TRequest::vbVerbose)
            PrintLines(FOut, Text);
    } else if (FVerbosity == TRequest::vbQuiet) {
        FLast = Text;
    } else {
        PrintLines(FOut, Text);
    }
    const bool Statement = Kind == TLogKind::lkStatement || Kind == TLogKind::lkOwnStatement;
    if (Kind == TLogKind::lkMilestone || (Statement && !FTableStatement)) {
        FTable.clear();
        if (FProgress)
            FProgress->Idle();
    }
    if (Statement)
        FTableStatement = false;
    if (Kind == TLogKind::lkFailure && FOut != stderr)
        PrintLines(stderr,
                   QStringLiteral("clearhold: ") + (FTable.isEmpty() ? QString() : FTable + QStringLiteral(": ")) + Text);
}

namespace {

// What the run did, in the words that stand before a report that could not
// be written: "committed; the report could not be written: ...".
QString WhatTheRunDid(const TRunReport& Report, int Status)
{
    if (!Report.Result)
        return Status == ecBadInput ? QStringLiteral("refused, nothing ran") : QStringLiteral("nothing ran");
    switch (*Report.Result) {
    case TBatchOutcome::boSucceeded:
    case TBatchOutcome::boCompletedWithErrors:
        return Report.Transaction ? QStringLiteral("committed")
                                  : Report.Result == TBatchOutcome::boSucceeded
                                        ? QStringLiteral("every statement succeeded")
                                        : QStringLiteral("completed with errors");
    case TBatchOutcome::boRolledBack:
        return QStringLiteral("rolled back, nothing changed");
    case TBatchOutcome::boStopped:
        return Report.Transaction ? QStringLiteral("interrupted, nothing committed") : QStringLiteral("interrupted");
    case TBatchOutcome::boOutcomeUnknown:
        return QStringLiteral("whether the commit went through is unknown");
    }
    return QStringLiteral("nothing ran");
}

QString StepKindName(TRunStep::TKind Kind)
{
    static const char* const Names[] = {"begin",     "hold",   "writes-before", "writes",     "defer-keys",
                                        "empty-tables", "statement", "refused", "check", "restart",
                                        "orphans",   "restore-keys", "commit", "wait-for-standbys"};
    return QLatin1String(Names[int(Kind)]);
}

} // namespace

// One of the program's own steps, for the plan: what it does and which
// option adds it.
QString StepText(const TRunStep& Step, const TPreparedRun& Prepared)
{
    switch (Step.Kind) {
    case TRunStep::skBegin:
        return QStringLiteral("start the transaction");
    case TRunStep::skCommit:
        return QStringLiteral("commit");
    case TRunStep::skHold:
        return Step.Text + QStringLiteral("  (other clients' writes to the listed tables wait for the commit)");
    case TRunStep::skWritesBefore:
        return QStringLiteral("note what the transaction's account of the rows it wrote holds before the run");
    case TRunStep::skWrites:
        return QStringLiteral("ask which tables outside the list the transaction wrote, and fail where it wrote one "
                              "not allowed (--allow-writes, --allow-cascade)");
    case TRunStep::skEmptyTables:
        return QStringLiteral("ask which tables hold rows, and send the statements of those only (--skip-empty)");
    case TRunStep::skCheck:
        return QStringLiteral("check that every listed table is empty, running the statement again of a table "
                              "refilled on the way, and fail where rows remain");
    case TRunStep::skOrphans:
        // Keys checked at the end, or keys that the connection does not
        // enforce: either way the rows are counted over CountedKeys.
        return QStringLiteral("count the rows left referencing nothing, over %1, and fail where there are any %2")
            .arg(Counted(Prepared.CountedKeys.size(), "foreign key", "foreign keys"),
                 Prepared.Deferral ? QStringLiteral("(--defer-keys)")
                                   : QStringLiteral("(the connection does not enforce foreign keys)"));
    case TRunStep::skDeferKeys:
    case TRunStep::skRestoreKeys:
        return Step.Text + QStringLiteral("  (--defer-keys)");
    case TRunStep::skRestart:
        return Step.Text + QStringLiteral("  (--reseed)");
    case TRunStep::skWaitForStandbys:
        return Step.Text + QStringLiteral("  (--wait-for-standbys: the commit returns once the synchronous standbys "
                                          "have applied it)");
    case TRunStep::skStatement:
        if (Step.Table < 0)
            return Step.Text + QStringLiteral("  (in place of the statements above: one for the listed tables, in list order)");
        break;
    case TRunStep::skRefused:
        break;
    }
    return QString();
}

// The plan as one JSON document, its rows counted already.
QJsonObject PlanDocument(const TADOConnection& Connection, const TPreparedRun& Prepared)
{
    QJsonObject Document = PlanJson(Prepared.Plan, Connection, InWords);
    QJsonArray Sent;
    for (const TRunStep& Step : Prepared.Steps()) {
        QJsonObject Item{{QStringLiteral("kind"), StepKindName(Step.Kind)},
                         {QStringLiteral("template"), Step.FromTemplate()},
                         {QStringLiteral("sql"), Step.Kind == TRunStep::skRefused || Step.Text.isEmpty()
                                                     ? QJsonValue()
                                                     : QJsonValue(StatementAsText(Step.Text))}};
        if (Step.Table >= 0)
            Item.insert(QStringLiteral("table"), Prepared.Tables[Step.Table].Name.Entry());
        if (Step.Kind == TRunStep::skRefused)
            Item.insert(QStringLiteral("refusal"), Step.Text);
        Sent.append(Item);
    }
    QJsonArray Refusals;
    for (const QString& Refusal : Prepared.Refusals)
        Refusals.append(InWords(Refusal));
    Document.insert(QStringLiteral("steps"), Sent);
    Document.insert(QStringLiteral("refusals"), Refusals);
    return Document;
}

// A run's report as it starts: where and when it runs, failed until the run
// says otherwise.
TRunReport StartedReport(const TADOConnection& Connection, bool Transaction)
{
    TRunReport Report;
    Report.Dbms = Connection.DbmsName();
    Report.Database = Connection.DatabaseName();
    Report.Server = Connection.ServerName();
    Report.Node = Connection.Node();
    Report.Role = Connection.Role();
    Report.Transaction = Transaction;
    Report.Started = QDateTime::currentDateTimeUtc();
    Report.Outcome = QStringLiteral("failed");
    return Report;
}

// The report as the run ended: when, and what became of each table and try.
void EndReport(TRunReport& Report, const TBatchRun& Run)
{
    Report.Ended = QDateTime::currentDateTimeUtc();
    Report.Tables = Run.TableResults();
    Report.Attempts = Run.Attempts();
    // A retry that opened the connection again may have reached another
    // node (a failover's new primary): the run ended where its last try ran.
    for (auto Attempt = Report.Attempts.crbegin(); Attempt != Report.Attempts.crend(); ++Attempt)
        if (!Attempt->Node.isEmpty()) {
            Report.Node = Attempt->Node;
            Report.Role = Attempt->Role;
            break;
        }
}

// The exit status of a run that ended, saying on standard error what the
// log's last lines do not (unless Say is false).
int StatusOf(const TBatchResult& Result, int TableCount, bool TimeRanOut, int Timeout, bool Say)
{
    const auto Complain = [Say](const QString& Message) {
        if (Say)
            ::Complain(Message);
    };
    switch (Result.Outcome) {
    case TBatchOutcome::boSucceeded:
        return ecSucceeded;
    case TBatchOutcome::boCompletedWithErrors:
        Complain(QStringLiteral("%1 of %2 failed").arg(Result.Failed).arg(Counted(TableCount, "statement", "statements")));
        return ecBatchFailed;
    case TBatchOutcome::boRolledBack:
        if (!Result.Temporary)
            return ecBatchFailed;
        Complain(QStringLiteral("rolled back for a reason that may pass: running again may succeed"));
        return ecTemporaryFailure;
    case TBatchOutcome::boStopped:
        if (!TimeRanOut)
            return ecInterrupted;
        if (Result.WaitedForHold) {
            Complain(QStringLiteral("time ran out after %1 s while another client held a listed table: running "
                                    "again may succeed")
                         .arg(Timeout));
            return ecTemporaryFailure;
        }
        Complain(QStringLiteral("time ran out after %1 s: the run was stopped").arg(Timeout));
        return ecBatchFailed;
    case TBatchOutcome::boOutcomeUnknown:
        Complain(QString::fromLatin1(CommitOutcomeUnknownLine).mid(4));
        return ecOutcomeUnknown;
    }
    return ecBatchFailed;
}

// Writes the report where one is asked for; the exit status, which says
// when it could not be written (but for a commit whose outcome is unknown,
// which a person must look at first).
int WithReport(TRunReport& Report, const std::optional<QString>& Target, int Status)
{
    if (!Target)
        return Status;
    if (!Report.Ended.isValid())
        Report.Ended = QDateTime::currentDateTimeUtc();
    Report.ExitStatus = Status;
    try {
        WriteRunReport(Report, *Target);
    } catch (const Exception& E) {
        Complain(QStringLiteral("%1; the report could not be written: %2").arg(WhatTheRunDid(Report, Status), E.Message()));
        return Status == ecOutcomeUnknown ? Status : int(ecReportNotWritten);
    }
    return Status;
}

// The listed tables of a run that refused, none of them run.
QList<TTableResult> NotRun(const TPreparedRun& Prepared)
{
    QList<TTableResult> Tables;
    for (const TPreparedTable& Table : Prepared.Tables) {
        TTableResult Record;
        Record.Table = Table.Name.Entry();
        Record.Statement = Table.Statement;
        Tables.append(Record);
    }
    return Tables;
}

// A refused run's account: nothing ran, and why, as the plan says it.
void AddRefusals(TRunReport& Report, const TPreparedRun& Prepared)
{
    Report.Refusals = QJsonArray();
    for (const TPlanFinding& Refusal : Prepared.RefusalFindings())
        Report.Refusals.append(FindingJson(Prepared.Plan, Refusal, InWords));
    Report.Tables = NotRun(Prepared);
}

