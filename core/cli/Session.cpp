#include "Session.h"

#include "ADODB.h"
#include "BatchPlan.h"
#include "BatchRun.h"
#include "CommandLine.h"
#include "Deadline.h"
#include "Exceptions.h"
#include "Interrupt.h"
#include "Output.h"
#include "Reconnect.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>
#include <utility>
#include <cstdio>
#include <string>

namespace {

// A session: the connection and the prepared run kept warm between resets.
// Commands come from standard input, one a line; each is answered with
// exactly one line of JSON on standard output, flushed, and nothing else is
// written there. The log goes to standard error with --verbose only.
class TSession {
public:
    TSession(const TRequest& Request, const TRunOptions& Options, TADOConnection& Connection, TADOCommand& Command,
             TInterruptWatch& Watch, TPreparedRun Prepared)
        : FRequest(Request), FOptions(Options), FConnection(Connection), FCommand(Command), FWatch(Watch),
          FKept(Connection, Options, true, std::move(Prepared)), FWhere(StartedReport(Connection, Options.Transaction))
    {
    }
    // Serves until quit, the end of the input or an interrupt; the exit
    // status.
    int Serve();

private:
    // Each returns its answer; EndStatus, when set, ends the session.
    QByteArray RunAnswer(std::optional<int>& EndStatus);
    QJsonObject PlanAnswer();
    QJsonObject RefreshAnswer();

    // One run of the prepared run, with its report.
    TRunReport RunOnce(bool& Committed);
    // Before every command and after a connection lost: a connection that
    // is closed is opened again (bounded by the login timeout) and the
    // catalogue read afresh, since the server may have changed while it was
    // away. Empty, or why it cannot connect; a catalogue that cannot be
    // read throws.
    QString Reopen(bool Lost = false);
    // A run's answer, brief where the command asked for it.
    QByteArray ReportLine(TRunReport Report)
    {
        Report.Brief = FBrief;
        // A run's own retries may have opened it again too.
        const bool RunReconnected = std::any_of(Report.Attempts.cbegin(), Report.Attempts.cend(),
                                                [](const TAttemptResult& Attempt) { return Attempt.ConnectionLost; })
                                    && FConnection.Connected();
        Report.Reconnected = std::exchange(FReconnected, false) || RunReconnected;
        return RunReportLine(Report);
    }
    // Prepares the run again where the schema changed since (Refreshed);
    // a connection lost on the way is opened again, which prepares it
    // afresh. Empty, or why it cannot connect.
    QString Fresh(bool& Refreshed);
    // The account of a run that found the server unreachable.
    TRunReport Unreachable(const QString& Problem, QList<TAttemptResult> Attempts = {}) const;

    const TRequest& FRequest;
    const TRunOptions FOptions;
    TADOConnection& FConnection;
    TADOCommand& FCommand;
    TInterruptWatch& FWatch;
    TPreparedConnection FKept;
    // Where the session runs, as it last connected.
    TRunReport FWhere;
    // Whether the command being answered is "run brief".
    bool FBrief = false;
    // Whether the connection was opened again since the last run's answer.
    bool FReconnected = false;
};

// What an interrupt between commands says before it ends the session.
const char* const SessionEndedMessage = "";

// A command line longer than this is not read: a session's commands are a
// word each, and whatever comes must not grow the process without bound.
constexpr size_t CommandLimit = 64 * 1024;

QByteArray CompactLine(const QJsonObject& Object)
{
    return QJsonDocument(Object).toJson(QJsonDocument::Compact);
}

bool Answer(QByteArray Line)
{
    Line += '\n';
    const bool Written = std::fwrite(Line.constData(), 1, size_t(Line.size()), stdout) == size_t(Line.size());
    return std::fflush(stdout) == 0 && Written;
}

QJsonObject Failed(const QString& Command, const QString& Message)
{
    return {{QStringLiteral("command"), Command}, {QStringLiteral("ok"), false}, {QStringLiteral("error"), Message}};
}

// The command as an answer names it: a line of any length is cut short.
QString Echoed(const QString& Command)
{
    return Command.size() <= 80 ? Command : Command.left(77) + QStringLiteral("...");
}

// One line of standard input, its end of line dropped; false at the end of
// the input. Past CommandLimit the rest of the line is read and dropped,
// and TooLong says so.
bool ReadCommand(std::string& Line, bool& TooLong)
{
    Line.clear();
    TooLong = false;
    bool Any = false;
    for (int C; (C = std::getchar()) != EOF;) {
        Any = true;
        if (C == '\n')
            return true;
        if (Line.size() < CommandLimit)
            Line += char(C);
        else
            TooLong = true;
    }
    return Any;
}

int TSession::Serve()
{
#ifndef _WIN32
    // A caller that has gone away ends the session as the end of its input
    // does, not by the signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    FWatch.SetExitAtOnce(SessionEndedMessage);
    std::string Line;
    bool TooLong = false;
    while (ReadCommand(Line, TooLong)) {
        const QString Command = QString::fromUtf8(Line.data(), qsizetype(Line.size())).trimmed();
        std::optional<int> EndStatus;
        QByteArray Reply;
        // A cancel that a run left behind (its time ran out as its last
        // statement ended) is not this command's.
        FCommand.ResetCancel();
        FConnection.ResetCancel();
        // "run brief": the answer's tables part names the failed tables only.
        FBrief = Command.split(QLatin1Char(' '), Qt::SkipEmptyParts) == QStringList{"run", "brief"};
        const QString Verb = FBrief ? QStringLiteral("run") : Command;
        const bool Known = Verb == QLatin1String("run") || Verb == QLatin1String("plan")
                           || Verb == QLatin1String("refresh");
        try {
            const QString Problem = Known && !TooLong ? Reopen() : QString();
            if (TooLong)
                Reply = CompactLine(Failed(Echoed(Command), QStringLiteral("the command is longer than 64 KiB")));
            else if (!Problem.isEmpty() && Verb == QLatin1String("run"))
                Reply = ReportLine(Unreachable(Problem));
            else if (!Problem.isEmpty()) {
                QJsonObject Reached = Failed(Command, Problem);
                Reached.insert(QStringLiteral("exitStatus"), int(ecConnectionFailed));
                Reply = CompactLine(Reached);
            } else if (Verb == QLatin1String("run"))
                Reply = RunAnswer(EndStatus);
            else if (Command == QLatin1String("plan"))
                Reply = CompactLine(PlanAnswer());
            else if (Command == QLatin1String("refresh"))
                Reply = CompactLine(RefreshAnswer());
            else if (Command == QLatin1String("quit"))
                Reply = CompactLine({{QStringLiteral("command"), Command}, {QStringLiteral("ok"), true}});
            else
                Reply = CompactLine(Failed(Echoed(Command), QStringLiteral("unknown command '%1': a session takes run, "
                                                                           "plan, refresh and quit")
                                                                .arg(Echoed(Command))));
        } catch (const Exception& E) {
            Reply = CompactLine(Failed(Echoed(Command), E.Message()));
        }
        if (!Answer(Reply))
            break;
        if (EndStatus)
            return *EndStatus;
        if (Command == QLatin1String("quit") && !TooLong)
            break;
    }
    FConnection.Close();
    return ecSucceeded;
}

QString TSession::Reopen(bool Lost)
{
    const bool Closed = Lost || !FConnection.Connected();
    const QString Problem = FKept.Reopen(Lost);
    if (Closed && Problem.isEmpty()) {
        FWhere = StartedReport(FConnection, FOptions.Transaction);
        FReconnected = true;
    }
    return Problem;
}

QString TSession::Fresh(bool& Refreshed)
{
    try {
        Refreshed = FKept.PrepareIfChanged() || Refreshed;
        return QString();
    } catch (const Exception& E) {
        if (!FConnection.LostBy(E))
            throw;
    }
    Refreshed = true;
    return Reopen(true);
}

TRunReport TSession::Unreachable(const QString& Problem, QList<TAttemptResult> Attempts) const
{
    TRunReport Report = FWhere;
    Report.Started = Report.Ended = QDateTime::currentDateTimeUtc();
    Report.Outcome = QStringLiteral("failed");
    Report.ExitStatus = ecConnectionFailed;
    TAttemptResult Attempt;
    Attempt.Failure = Problem;
    Attempt.ConnectionLost = true;
    Attempts.append(Attempt);
    Report.Attempts = Attempts;
    Report.Tables = NotRun(FKept.Run());
    return Report;
}

TRunReport TSession::RunOnce(bool& Committed)
{
    TBatchRun Run(FConnection, FCommand);
    Run.StopMessage = QStringLiteral("*** Batch interrupted");
    std::optional<TRunLog> Log;
    if (FRequest.Verbosity == TRequest::vbVerbose)
        Log.emplace(Run, TRequest::vbVerbose, stderr);
    Committed = false;
    Run.OnCommitted = [&Committed](bool) { Committed = true; };
    // From here an interrupt stops the run, which rolls back; the session
    // ends once it has.
    FWatch.SetOnInterrupt([&Run] { Run.Stop(); });
    FWatch.SetExitAtOnce(nullptr);
    TDeadline Deadline;
    const int Timeout = FOptions.Timeout;
    if (Timeout > 0)
        Deadline.Start(Timeout, [&Run, Timeout] {
            Run.Stop(QStringLiteral("*** Time ran out after %1 s: the run was stopped").arg(Timeout));
        });
    TRunReport Report = StartedReport(FConnection, FOptions.Transaction);
    Report.Durability = FKept.Run().Durability;
    Report.ExitStatus = ecBatchFailed;
    QString Thrown;
    try {
        const TBatchResult Result = Run.Run(FKept.Run());
        Report.Outcome = OutcomeName(Result.Outcome);
        Report.Result = Result.Outcome;
        Report.ExitStatus = StatusOf(Result, int(FKept.Run().Tables.size()), Deadline.Passed() && !FWatch.Interrupted(),
                                     Timeout, false);
    } catch (const Exception& E) {
        Thrown = E.Message();
        if (FWatch.Interrupted() && !Committed)
            Report.ExitStatus = ecInterrupted;
    }
    FWatch.SetExitAtOnce(SessionEndedMessage);
    FWatch.SetOnInterrupt(nullptr);
    EndReport(Report, Run);
    if (!Thrown.isEmpty() && !Report.Attempts.isEmpty() && Report.Attempts.last().Failure.isEmpty())
        Report.Attempts.last().Failure = Thrown;
    return Report;
}

QByteArray TSession::RunAnswer(std::optional<int>& EndStatus)
{
    bool Reconnected = false;
    // A migration since the run was prepared (a new table referencing a
    // listed one, a trigger, a rule): the run is prepared again first, on
    // the catalogue as it is now.
    bool Refreshed = false;
    if (const QString Problem = Fresh(Refreshed); !Problem.isEmpty())
        return ReportLine(Unreachable(Problem));
    for (;;) {
        if (!FKept.Run().Refusals.isEmpty()) {
            TRunReport Report = FWhere;
            Report.Started = Report.Ended = QDateTime::currentDateTimeUtc();
            Report.Outcome = QStringLiteral("failed");
            Report.ExitStatus = ecBadInput;
            Report.Refreshed = FKept.TakeChanged() || Refreshed;
            AddRefusals(Report, FKept.Run());
            return ReportLine(Report);
        }
        bool Committed = false;
        TRunReport Report = RunOnce(Committed);
        Report.Refreshed = FKept.TakeChanged() || Refreshed;
        const bool Lost = !Report.Attempts.isEmpty() && Report.Attempts.last().ConnectionLost;
        if (!Lost) {
            try {
                FKept.KeepOwnChanges();
            } catch (const Exception&) {
                // The next run asks again, and reconnects where it must.
            }
        }
        if (FWatch.Interrupted()) {
            EndStatus = Committed ? Report.ExitStatus : int(ecInterrupted);
            return ReportLine(Report);
        }
        // Only a run that its rollback undid whole runs again: without the
        // transaction the statements that ran stayed done, and a template
        // that is not a delete would do its work twice.
        const bool Undone = Report.Result == TBatchOutcome::boRolledBack;
        // A connection that the server dropped since the last command is
        // opened again, once, and the catalogue read afresh; a run lost on
        // it changed nothing.
        if (Lost && Undone && !Reconnected) {
            Reconnected = true;
            if (const QString Problem = Reopen(true); !Problem.isEmpty())
                return ReportLine(Unreachable(Problem, Report.Attempts));
            continue;
        }
        // A table gone, or a new one that references a listed table: the
        // catalogue is read again, once, and where it changed the run goes
        // again on what it says now.
        const bool Temporary = !Report.Attempts.isEmpty() && Report.Attempts.last().Temporary;
        if (Undone && !Temporary && !Refreshed) {
            Refreshed = true;
            try {
                if (FKept.Prepare())
                    continue;
            } catch (const Exception&) {
                // The failed run's account is the answer.
            }
        }
        return ReportLine(Report);
    }
}

QJsonObject TSession::PlanAnswer()
{
    bool Refreshed = false;
    if (const QString Problem = Fresh(Refreshed); !Problem.isEmpty()) {
        QJsonObject Reached = Failed(QStringLiteral("plan"), Problem);
        Reached.insert(QStringLiteral("exitStatus"), int(ecConnectionFailed));
        return Reached;
    }
    // Counted afresh on each try: a try cut short by a lost connection may
    // have counted some tables already.
    for (int Try = 0;; ++Try) {
        TPreparedRun Counted = FKept.Run();
        try {
            CountPlanRows(FConnection, Counted.Plan);
            return PlanDocument(FConnection, Counted);
        } catch (const Exception& E) {
            if (Try > 0 || !FConnection.LostBy(E))
                throw;
        }
        if (const QString Problem = Reopen(true); !Problem.isEmpty()) {
            QJsonObject Reached = Failed(QStringLiteral("plan"), Problem);
            Reached.insert(QStringLiteral("exitStatus"), int(ecConnectionFailed));
            return Reached;
        }
    }
}

QJsonObject TSession::RefreshAnswer()
{
    try {
        FKept.Prepare();
    } catch (const Exception& E) {
        if (!FConnection.LostBy(E))
            throw;
        // Reopen reads the catalogue itself.
        if (const QString Problem = Reopen(true); !Problem.isEmpty()) {
            QJsonObject Reached = Failed(QStringLiteral("refresh"), Problem);
            Reached.insert(QStringLiteral("exitStatus"), int(ecConnectionFailed));
            return Reached;
        }
    }
    FKept.TakeChanged();
    QJsonArray Tables;
    for (const TPreparedTable& Table : FKept.Run().Tables)
        Tables.append(Table.Name.Entry());
    QJsonArray Refusals;
    for (const QString& Refusal : FKept.Run().Refusals)
        Refusals.append(InWords(Refusal));
    return {{QStringLiteral("command"), QStringLiteral("refresh")},
            {QStringLiteral("ok"), true},
            {QStringLiteral("tables"), Tables},
            {QStringLiteral("refusals"), Refusals}};
}


} // namespace

int ServeSession(const TRequest& Request, const TRunOptions& Options, TADOConnection& Connection,
                 TADOCommand& Command, TInterruptWatch& Watch, TPreparedRun Prepared)
{
    return TSession(Request, Options, Connection, Command, Watch, std::move(Prepared)).Serve();
}
