#include "CommandLine.h"

#include "ADODB.h"
#include "BatchPlan.h"
#include "BatchRun.h"
#include "ConnectionString.h"
#include "Database.h"
#include "DatabaseUrl.h"
#include "EmptyTables.h"
#include "Deadline.h"
#include "Exceptions.h"
#include "Interrupt.h"
#include "Options.h"
#include "Output.h"
#include "PlanGraph.h"
#include "PreparedRun.h"
#include "Project.h"
#include "Reconnect.h"
#include "RunOptions.h"
#include "RunReport.h"
#include "RunScript.h"
#include "Session.h"
#include "StrUtils.h"
#include "SystemPaths.h"
#include "TableName.h"
#include "Template.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QThread>
#include <QFileInfo>
#include <QScopeGuard>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <chrono>
#include <functional>
#include <thread>

void ConfigureCoreApplication(const char* Version)
{
    QCoreApplication::setApplicationName(QStringLiteral("Clearhold"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(Version));
}

int NoDisplay(int argc, char* argv[])
{
    QString Project = QStringLiteral("PROJECT.clh");
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") != 0) {
            Project = QString::fromLocal8Bit(argv[i]);
            break;
        }
    Complain(QStringLiteral("cannot open the window: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is "
                            "set). To run a project without a window: clearhold --run %1")
                 .arg(Project));
    return ecBadInput;
}


namespace {

// The template of a run described by options alone.
const char* const DefaultTemplate = "delete from %QUOTED_TABLE%";

// The variable that gave the connection, where one did: --connection comes
// first, then CLEARHOLD_CONNECTION, the project file's own string (Project,
// as loaded from the file named), and last DATABASE_URL, which frameworks
// set for their own use.
QString ConnectionVariable(const TRequest& Request, const TProject& Project)
{
    if (Request.Connection)
        return QString();
    if (!qEnvironmentVariableIsEmpty("CLEARHOLD_CONNECTION"))
        return QStringLiteral("CLEARHOLD_CONNECTION");
    if (qEnvironmentVariableIsEmpty("DATABASE_URL")
        || (!Request.FileName.isEmpty() && !IsBlank(Project.ConnectionString())))
        return QString();
    return QStringLiteral("DATABASE_URL");
}

// The connection as given, a database URL turned into its driver's string.
QString ChosenConnectionText(const TRequest& Request, const TProject& Project)
{
    if (Request.Connection)
        return *Request.Connection;
    const QString Variable = ConnectionVariable(Request, Project);
    if (!Variable.isEmpty())
        return qEnvironmentVariable(qPrintable(Variable));
    return Project.ConnectionString();
}

QString ChosenConnectionString(const TRequest& Request, const TProject& Project)
{
    try {
        return AsConnectionString(ChosenConnectionText(Request, Project));
    } catch (const Exception& E) {
        throw TExit{ecBadInput, E.Message()};
    }
}

// Why the project file named cannot be read, in the command line's style:
// "clearhold --run users" names no file, and likely meant the table.
QString ProjectFileProblem(const QString& Given, const QString& Message)
{
    const QFileInfo Info(Given);
    if (!Info.exists()) {
        const bool Bare = !Given.contains(QLatin1Char('/')) && Info.suffix().isEmpty();
        return QStringLiteral("no project file %1%2")
            .arg(Info.absoluteFilePath(),
                 Bare ? QStringLiteral(" (to run the table %1: --table %1, with --connection or CLEARHOLD_CONNECTION)")
                            .arg(Given)
                      : QString());
    }
    QString Text = Message;
    if (Text.endsWith(QLatin1Char('.')))
        Text.chop(1);
    return Text;
}

// The project that the command line describes: the file named, with the
// options given on top of it; without a file, the options alone, over the
// connection string given.
void LoadRequestedProject(const TRequest& Request, TProject& Project)
{
    if (!Request.FileName.isEmpty()) {
        try {
            LoadProjectFileNamed(Project, QFileInfo(Request.FileName).absoluteFilePath());
        } catch (const Exception& E) {
            throw TExit{ecBadInput, ProjectFileProblem(Request.FileName, E.Message())};
        }
    } else {
        // The tables' names are read as the database that the string names
        // would read them.
        Project.SetConnectionString(ChosenConnectionString(Request, Project));
        Project.CommandText() = QStringList{QString::fromLatin1(DefaultTemplate)};
    }
    if (Request.Template)
        Project.CommandText() = Request.Template->split(QLatin1Char('\n'));
    if (Request.Truncate)
        Project.CommandText() = QStringList{QStringLiteral("truncate table %QUOTED_TABLE%")};
    if (!Request.Tables.isEmpty())
        Project.SetTableList(Request.Tables);
    if (Request.Transaction)
        Project.SetTransaction(*Request.Transaction);
    if (Request.DeferKeys)
        Project.SetDeferKeys(*Request.DeferKeys);
    if (Request.Reseed)
        Project.SetReseed(*Request.Reseed);
    if (Request.SkipEmpty)
        Project.SetSkipEmpty(*Request.SkipEmpty);
    if (Request.Retries >= 0)
        Project.SetRetries(Request.Retries);
    // A bound given for this run is not the project's.
}

// The project's run with the options of the command line applied on top.
TRunOptions RunOptionsFor(const TRequest& Request, const TProject& Project)
{
    // A retry starts the run again from nothing: without the transaction the
    // tables already done would stay done.
    if (Request.Retries > 0 && !Project.Transaction())
        throw BadUsage(QStringLiteral("--retry needs the transaction"));
    if (Request.RetryFor > 0 && !Project.Transaction())
        throw BadUsage(QStringLiteral("--retry-for needs the transaction"));
    // Without it every statement commits on its own, unwaited for.
    if (Request.WaitForStandbys && !Project.Transaction())
        throw BadUsage(QStringLiteral("--wait-for-standbys needs the transaction"));
    TRunOptions Options = TRunOptions::FromProject(Project);
    // As the window would send it after opening this file: its editor shows
    // the lines, and a last empty line is not sent.
    Options.Template = TemplateAsSent(Project.CommandText().join(QLatin1Char('\n')));
    Options.Truncate = Request.Truncate;
    // A project saved with --all-tables reads its list from the catalogue
    // at each run, unless the command line lists the tables.
    const TProject::TListRule& Rule = Project.ListRule();
    const bool FromRule = Rule.AllTables && !Request.AllTables && Request.Tables.isEmpty();
    Options.AllTables = Request.AllTables || FromRule;
    Options.Schemas = FromRule && Request.Schemas.isEmpty() ? Rule.Schemas : Request.Schemas;
    Options.Excludes = FromRule && Request.Excludes.isEmpty() ? Rule.Excludes : Request.Excludes;
    Options.Sort = Request.Sort;
    // A project's own bound is for its runs, not for looking at them.
    Options.Timeout = Request.Timeout >= 0                                  ? Request.Timeout
                      : (Request.Run && !Request.DryRun) || Request.Session ? Project.Timeout()
                                                                            : 0;
    Options.Report = Request.ReportFile;
    Options.RetryFor = std::max(0, Request.RetryFor);
    Options.WaitForStandbys = Request.WaitForStandbys;
    Options.AllowCascade = Request.AllowCascade;
    Options.AllowWrites = Request.AllowWrites;
    Options.IncludeMigrationTables = Request.IncludeMigrationTables || (FromRule && Rule.IncludeMigrationTables);
    // A cycle does not stop a whole schema's reset unless --no-defer-keys
    // keeps the order as it is.
    Options.DeferKeysForCycles = !Request.DeferKeys.has_value();
    return Options;
}

// With --save, the project as it runs, tables listed and sorted, written
// where the user said before anything runs. The connection string is the
// project's, or the one the command line gave; the secrets of one that came
// through a variable (CLEARHOLD_CONNECTION, the place for them, or
// DATABASE_URL) are not written down.
void SaveRequestedProject(const TRequest& Request, TProject& Project, const TPreparedRun& Prepared,
                          const QString& ConnectionString)
{
    if (!Request.SaveFile)
        return;
    QStringList Entries;
    for (const TPreparedTable& Table : Prepared.Tables)
        Entries << Table.Name.Entry();
    Project.SetTableList(Entries);
    // The rule that made the list goes with it: the next run reads the
    // catalogue again, and finds the tables of the next migration.
    TProject::TListRule Rule;
    Rule.AllTables = Prepared.Options.AllTables;
    if (Rule.AllTables) {
        Rule.Schemas = Prepared.Options.Schemas;
        Rule.Excludes = Prepared.Options.Excludes;
        Rule.IncludeMigrationTables = Prepared.Options.IncludeMigrationTables;
    }
    Project.SetListRule(Rule);
    QStringList LeftOut;
    const QString Variable = ConnectionVariable(Request, Project);
    if (Request.Connection) {
        Project.SetConnectionString(ConnectionString);
    } else if (Request.FileName.isEmpty()) {
        TConnectionSettings Settings;
        if (ParseConnectionString(ConnectionString, Settings))
            Project.SetConnectionString(BuildConnectionString(WithoutSecrets(Settings, LeftOut)));
    }
    const QString FileName = QFileInfo(*Request.SaveFile).absoluteFilePath();
    try {
        Project.SaveToFile(FileName);
    } catch (const Exception& E) {
        throw TExit{ecBadInput, QStringLiteral("cannot save the project: %1").arg(E.Message())};
    }
    const bool PasswordOnly = LeftOut.size() == 1
                              && (LeftOut.first().compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0
                                  || LeftOut.first().compare(QLatin1String("PASSWORD"), Qt::CaseInsensitive) == 0);
    if (PasswordOnly)
        Complain(QStringLiteral("saved %1 without the password of %2").arg(*Request.SaveFile, Variable));
    else if (!LeftOut.isEmpty())
        Complain(QStringLiteral("saved %1 without the secrets of %2 (%3)")
                     .arg(*Request.SaveFile, Variable, LeftOut.join(QStringLiteral(", "))));
}

// The script the run would send, for the database's own client. Written in
// one piece, not a write per statement: a whole database's tables make tens
// of thousands of them. A table the run would refuse is named on standard
// error too.
int PrintDryRun(const TPreparedRun& Prepared, const QString& ConnectionString)
{
    const TRunScript Script = RunScript(Prepared, ConnectionString);
    Print(stdout, Script.Text);
    for (const TPreparedTable& Table : Prepared.Tables)
        if (!Table.Refusal.isEmpty())
            Complain(Table.Refusal);
    return Script.Refused ? int(ecBatchFailed) : int(ecSucceeded);
}

// A connection string says where and how to connect, and nothing else,
// unless the user, not the file, allows more: native code it names, keys not
// known for its driver. Checked before anything connects, also for a dry
// run, which shows what the run would do.
void CheckConnectionString(const TRequest& Request, const QString& ConnectionString, bool UseTransaction,
                           bool Connects, TADOConnection& Connection)
{
    const TNativeCode Code = NativeCodeNamedBy(ConnectionString, IsRegisteredDriver, OdbcDrivers);
    if (!Code.Refusal.isEmpty())
        throw TExit{ecBadInput, Code.Refusal};
    // Before its keys, which a driver nobody knows cannot take.
    if (!Code.UnknownDriver.isEmpty() && Connects)
        throw TExit{ecConnectionFailed, QStringLiteral("cannot connect: %1").arg(Code.UnknownDriver)};
    if (!Code.DriverLibrary.isEmpty() && !Request.AllowDriverPath)
        throw TExit{ecBadInput, MaskSecrets(DriverLibraryRefusal(Code.DriverLibrary), ConnectionString)
                                    + QStringLiteral(" To load it for this run all the same, add --allow-driver-path.")};
    const TConnectionKeys Keys = CheckConnectionKeys(ConnectionString, OdbcRegistry());
    if (!Keys.Unreadable.isEmpty())
        throw TExit{ecBadInput, Keys.Unreadable};
    const TKeyAllowance Allowance{Request.AllowKeys, {}};
    if (const TKeyRefusal* Refusal = FirstRefusal(Keys, Allowance))
        throw TExit{ecBadInput, Refusal->Message
                                    + (Refusal->Allowable()
                                           ? QStringLiteral(". To use it for this run all the same, add --allow-key %1.")
                                                 .arg(Refusal->Key)
                                           : QString())};
    const QString TransactionsOff = TransactionsOffRefusal(Keys, UseTransaction);
    if (!TransactionsOff.isEmpty())
        throw TExit{ecBadInput, TransactionsOff};
    Connection.SetAllowedDriverLibrary(Code.DriverLibrary);
    Connection.SetAllowedKeys(Allowance);
}

// Connects. With --retry or --retry-for a login that fails for a reason
// that may pass (a failover under way: no primary yet, a server starting
// up, the connection refused) is tried again with the backoff, each failure
// said on standard error, and ends with exit 75 where it never succeeds; a
// refused login, a database or host that does not exist end at once with
// exit 3.
void Connect(TADOConnection& Connection, const QString& ConnectionString, TRetryBudget& Budget,
             const std::function<bool()>& Stopped, TRequest::TVerbosity Verbosity)
{
    Connection.SetConnectionString(ConnectionString);
    const TDatabase& Unit = TIdentifierRules::ForConnectionString(ConnectionString).Database();
    for (;;) {
        try {
            Connection.Open();
            return;
        } catch (const Exception& E) {
            const QString Failure = QStringLiteral("cannot connect: %1").arg(E.Message().trimmed());
            const auto* Database = dynamic_cast<const EDatabaseError*>(&E);
            const bool MayPass =
                Database && Unit.ConnectFailureMayPass(Database->SqlState(), Database->NativeError(), E.Message());
            if (!MayPass || !Budget.Given())
                throw TExit{ecConnectionFailed, Failure};
            const int Pause = Budget.NextPause();
            if (Stopped() || !Budget.Take(Pause))
                throw TExit{ecTemporaryFailure,
                            Failure + QStringLiteral("\nthe server may yet take connections: running again may succeed")};
            if (Verbosity != TRequest::vbQuiet)
                Complain(QStringLiteral("%1 (connecting again, %2)")
                             .arg(Failure.section(QLatin1Char('\n'), 0, 0).trimmed(), Budget.Counted()));
            PauseUnlessStopped(Pause, Stopped);
        }
    }
}

// What the preparation found that standard error should say: how the list
// of the database's tables came about, what no order can empty.
void ReportPreparation(const TPreparedRun& Prepared, TRequest::TVerbosity Verbosity, bool Running = false)
{
    const bool Quiet = Verbosity == TRequest::vbQuiet;
    if (const std::optional<TListOutcome>& Listed = Prepared.Listed) {
        if (!Listed->MigrationTables.isEmpty() && !Quiet)
            Complain(QStringLiteral("kept the migration tools' bookkeeping: %1 (--include-migration-tables takes "
                                    "them too)")
                         .arg(Listed->MigrationTables.join(QStringLiteral(", "))));
        if (!Listed->ExtensionTables.isEmpty() && !Quiet)
            Complain(QStringLiteral("kept the extensions' own tables: %1")
                         .arg(Listed->ExtensionTables.join(QStringLiteral(", "))));
        if (!Quiet)
            Complain(QStringLiteral("%1 of the database (%2 excluded)")
                         .arg(Counted(Listed->Tables.size(), "table", "tables"))
                         .arg(Listed->Found - Listed->Tables.size()));
    }
    // Said once before a run that may take hours (a plan lists it).
    if (Running && !Quiet)
        for (const TPlanFinding& Finding : Prepared.Plan.Findings)
            if (Finding.Kind == TFindingKind::fkUnindexedKey)
                Complain(InWords(Finding.Text));
    if (!Prepared.DeferredForCycle.isEmpty() && !Quiet)
        Complain(Prepared.DeferredForCycle);
    // With the keys checked at the end, no order is needed at all.
    if (Prepared.Sorted && !Prepared.Deferral)
        for (const QString& Warning : Prepared.Sorted->Warnings())
            Complain(InWords(Warning));
}

int PrintPlan(TADOConnection& Connection, const TRequest& Request, TPreparedRun& Prepared)
{
    try {
        CountPlanRows(Connection, Prepared.Plan);
    } catch (const Exception& E) {
        throw TExit{ecBatchFailed, QStringLiteral("cannot count the rows: %1").arg(E.Message())};
    }
    const QList<TRunStep> Steps = Prepared.Steps();
    if (Request.Dot) {
        Print(stdout, PlanGraph(Prepared));
    } else if (Request.Json) {
        Print(stdout,
              QString::fromUtf8(QJsonDocument(PlanDocument(Connection, Prepared)).toJson(QJsonDocument::Indented)));
    } else {
        QStringList Own;
        for (const TRunStep& Step : Steps) {
            const QString Line = QStringLiteral("  ") + StepText(Step, Prepared).simplified();
            // The question which tables hold rows may take several queries.
            if ((!Step.FromTemplate() || Step.Table < 0) && Step.Kind != TRunStep::skRefused
                && (Own.isEmpty() || Own.last() != Line))
                Own << Line;
        }
        const QString Sent = Own.isEmpty() ? QString()
                                           : QStringLiteral("Besides the statements above the run sends, in this "
                                                            "order:\n")
                                                 + Own.join(QLatin1Char('\n')) + QLatin1Char('\n');
        Print(stdout, PlanText(Prepared.Plan, InWords, Sent));
    }
    return Prepared.Refusals.isEmpty() && !Prepared.Plan.HasHarmfulFindings() ? int(ecSucceeded) : int(ecBatchFailed);
}

// What a run asks of the interrupt watch (TInterruptWatch has each): the
// process's own watch for one target, a share of it for each of a fleet's.
class TRunWatch {
public:
    virtual ~TRunWatch() = default;
    virtual bool Interrupted() const = 0;
    virtual void SetOnInterrupt(std::function<void()> OnInterrupt) = 0;
    virtual void SetExitAtOnce(const char* Message) = 0;
    virtual void Settle(int Status) = 0;
    virtual void Committed(int Status) = 0;
    // The process's watch, for a session, which runs alone.
    virtual TInterruptWatch* Process() = 0;
};

class TProcessWatch final : public TRunWatch {
public:
    explicit TProcessWatch(TInterruptWatch& Watch) : W(Watch) {}
    bool Interrupted() const override { return W.Interrupted(); }
    void SetOnInterrupt(std::function<void()> OnInterrupt) override { W.SetOnInterrupt(std::move(OnInterrupt)); }
    void SetExitAtOnce(const char* Message) override { W.SetExitAtOnce(Message); }
    void Settle(int Status) override { W.Settle(Status); }
    void Committed(int Status) override { W.Committed(Status); }
    TInterruptWatch* Process() override { return &W; }

private:
    TInterruptWatch& W;
};

// Where a fleet's target leaves what the fleet reports of it: its report,
// kept rather than written (--report writes the fleet's), or why it had
// none.
struct TTargetOutcome {
    bool WantReport = false;
    std::optional<TRunReport> Report;
    QString Message;
};

// Runs the batch under the interrupt watch.
int RunBatch(const TPreparedRun& Prepared, TBatchRun& Run, TRunLog& Log, TRunWatch& Watch,
             const TDeadline& Deadline, TRunReport& Report, TRetryBudget& Budget)
{
    // Once committed, no signal makes the run one that changed nothing: an
    // interrupt stops what follows the commit (identities restarted on
    // their own), the report is still written, and a second interrupt ends
    // the process with the run's status.
    bool Committed = false;
    Run.OnCommitted = [&Watch, &Committed](bool WorkFollows) {
        Committed = true;
        Watch.Committed(WorkFollows ? ecBatchFailed : ecSucceeded);
    };
    int Status = ecBatchFailed;
    Log.StartProgress(int(Prepared.Tables.size()));
    const auto Ended = qScopeGuard([&Log] { Log.EndProgress(); });
    try {
        const TBatchResult Result = Run.Run(Prepared, &Budget);
        Log.EndProgress();
        Report.Outcome = OutcomeName(Result.Outcome);
        Report.Result = Result.Outcome;
        Log.FlushQuietLog();
        Status = StatusOf(Result, int(Prepared.Tables.size()), Deadline.Passed() && !Watch.Interrupted(),
                          Prepared.Options.Timeout);
    } catch (const Exception& E) {
        Log.FlushQuietLog();
        Complain(E.Message());
        Status = Watch.Interrupted() && !Committed ? int(ecInterrupted) : int(ecBatchFailed);
    }
    EndReport(Report, Run);
    return Status;
}

// After a connection lost during the commit, whether it went through is
// the database's to say: a new connection asks, once, whether the listed
// tables are empty, on the primary it reaches (a failover's new one). With
// --retry or --retry-for the connection is tried again as long as that may
// pass and the retries left allow, within what is left of --timeout.
// Standard error and the report say what it found; the exit status stays 4.
TRunReport::TLookedAgain LookAgain(TADOConnection& Connection, const TPreparedRun& Prepared, const TDeadline& Deadline,
                                   TRetryBudget& Budget, const TBatchRun& Run)
{
    TRunReport::TLookedAgain Looked;
    QList<TAttemptResult> Tries;
    const QString Reached = Deadline.Passed()
                                ? QStringLiteral("time ran out before it could look")
                                : ReopenRetrying(Connection, true, Budget, Tries,
                                                 [&] { return Deadline.Passed() || Run.StopRequested(); },
                                                 [](const QString&, bool) {});
    if (!Reached.isEmpty()) {
        Looked.Failure = Reached;
        Connection.Close();
    } else {
        try {
            Looked.Node = Connection.Node();
            Looked.Role = Connection.Role();
            for (const int Index : TablesHoldingRows(Connection, Prepared, Prepared.Asked()))
                Looked.HoldingRows << Prepared.Tables[Index].Name.Entry();
        } catch (const Exception& E) {
            Looked.Failure = E.Message().trimmed();
        }
    }
    Looked.At = QDateTime::currentDateTimeUtc();
    const QString Where = Looked.Node.isEmpty() ? QString()
                                                : QStringLiteral(" on %1%2").arg(Looked.Node, Looked.Role.isEmpty()
                                                                                                  ? QString()
                                                                                                  : QStringLiteral(" (%1)").arg(Looked.Role));
    const QString When = Looked.At.toString(Qt::ISODate);
    if (!Looked.Failure.isEmpty())
        Complain(QStringLiteral("could not look again whether the tables are empty: %1").arg(Looked.Failure));
    else if (Looked.HoldingRows.isEmpty())
        Complain(QStringLiteral("looked again%1 at %2: every listed table is empty, so the commit went through, "
                                "unless someone emptied them since")
                     .arg(Where, When));
    else
        Complain(QStringLiteral("looked again%1 at %2: %3 %4 rows, so the commit did not go through, unless rows "
                                "came since")
                     .arg(Where, When, Looked.HoldingRows.join(QStringLiteral(", ")),
                          Looked.HoldingRows.size() == 1 ? QStringLiteral("holds") : QStringLiteral("hold")));
    return Looked;
}

// --run from the moment it connected: the catalogue read (again, where the
// connection went on the way and --retry allows), the checks, the run.
// However it ends, its report is written where one is asked for, and its
// exit status is one of --help's.
int RunCommand(TADOConnection& Connection, const TRequest& Request, TProject& Project, const TRunOptions& Options,
               const QString& ConnectionString, TBatchRun& Run, TRunLog& Log, TRunWatch& Watch,
               const TDeadline& Deadline, TRetryBudget& Budget, TTargetOutcome* Outcome)
{
    // From here the first interrupt stops the run (a catalogue read
    // included) and the second ends the process; the server rolls back what
    // a dropped connection left open.
    Watch.SetOnInterrupt([&Run] { Run.Stop(); });
    Watch.SetExitAtOnce(nullptr);
    // The run is gone once this returns: an interrupt that came just before
    // is waited for, and a later one ends the process with the settled
    // status.
    struct TDetach {
        TRunWatch& Watch;
        ~TDetach() { Watch.SetOnInterrupt(nullptr); }
    } Detach{Watch};
    TRunReport Report = StartedReport(Connection, Options.Transaction);
    int Status = ecBatchFailed;
    try {
        TPreparedRun Prepared;
        try {
            Prepared = PrepareRunRetrying(Connection, Options, false, Budget, Report.Attempts,
                                          [&Run] { return Run.StopRequested(); });
        } catch (const Exception& E) {
            if (Run.StopRequested()) {
                Report.Result = TBatchOutcome::boStopped;
                Report.Outcome = OutcomeName(TBatchOutcome::boStopped);
                if (Watch.Interrupted())
                    throw TExit{ecInterrupted, QStringLiteral("interrupted: nothing ran")};
                throw TExit{ecBatchFailed,
                            QStringLiteral("time ran out after %1 s: nothing ran").arg(Options.Timeout)};
            }
            if (!Report.Attempts.isEmpty() && Report.Attempts.last().Temporary)
                throw TExit{ecTemporaryFailure, QStringLiteral("cannot read the catalogue: %1\nthe connection was "
                                                               "lost before anything ran: running again may succeed")
                                                    .arg(E.Message())};
            throw TExit{ecBatchFailed, QStringLiteral("cannot read the catalogue: %1").arg(E.Message())};
        }
        ReportPreparation(Prepared, Request.Verbosity, true);
        Report.Durability = Prepared.Durability;
        if (!Prepared.Refusals.isEmpty()) {
            AddRefusals(Report, Prepared);
            throw TExit{ecBadInput, InWords(Prepared.Refusals.first())};
        }
        SaveRequestedProject(Request, Project, Prepared, ConnectionString);
        const QList<TAttemptResult> Before = Report.Attempts;
        Status = RunBatch(Prepared, Run, Log, Watch, Deadline, Report, Budget);
        Report.Attempts = Before + Report.Attempts;
        if (Status == ecOutcomeUnknown && Prepared.CheckOutcome && !Watch.Interrupted())
            Report.LookedAgain = LookAgain(Connection, Prepared, Deadline, Budget, Run);
    } catch (const TExit& Exit) {
        if (!Exit.Message.isEmpty())
            Complain(Exit.Message);
        Status = Exit.Status;
    }
    if (Outcome && Outcome->WantReport) {
        if (!Report.Ended.isValid())
            Report.Ended = QDateTime::currentDateTimeUtc();
        Report.ExitStatus = Status;
        Outcome->Report = Report;
    } else {
        Status = WithReport(Report, Options.Report, Status);
    }
    Watch.Settle(Status);
    return Status;
}

// One target's command, from its request on: the project loaded, the
// connection chosen, checked and opened, and the run, plan, dry run or
// session. Returns the exit status, having said why on standard error.
int RunTarget(const TRequest& Request, TRunWatch& Watch, TTargetOutcome* Outcome)
{
    try {
        TProject Project;
        LoadRequestedProject(Request, Project);
        TRunOptions Options = RunOptionsFor(Request, Project);
        // A fleet keeps each target's report for its own document; the
        // preparation asks what a report says all the same.
        const bool Kept = Outcome && Outcome->WantReport;
        if (Kept)
            Options.Report = QString();
        // Bad input is refused at once; what would refuse the run is among
        // the plan's findings.
        try {
            CheckBatchInput(Options.AllTables ? 1 : int(Options.Tables.size()), Options.Template);
        } catch (const Exception& E) {
            throw TExit{ecBadInput, E.Message()};
        }
        if (const QStringList Refusals = CheckRunOptions(Options); !Refusals.isEmpty() && !Request.Plan)
            throw TExit{ecBadInput, InWords(Refusals.first())};
        const QString ConnectionString = ChosenConnectionString(Request, Project);
        // A URL is shown as the string it became, and DATABASE_URL, which
        // the user may not know is read, is named wherever it is used.
        const QString Given = ChosenConnectionText(Request, Project);
        const QString Variable = ConnectionVariable(Request, Project);
        if (Request.Verbosity == TRequest::vbVerbose && IsDatabaseUrl(Given))
            Complain(QStringLiteral("%1 connects as %2").arg(MaskedUrl(Given), MaskSecrets(ConnectionString, ConnectionString)));
        const QString FromVariable = Variable == QLatin1String("DATABASE_URL")
                                         ? QStringLiteral("*** Connection from DATABASE_URL: %1").arg(MaskedUrl(Given))
                                         : QString();
        if (!FromVariable.isEmpty() && !(Request.Run && !Request.DryRun) && Request.Verbosity != TRequest::vbQuiet)
            Complain(QStringLiteral("connection from DATABASE_URL: %1").arg(MaskedUrl(Given)));
        TADOConnection Connection;
        if (!IsBlank(ConnectionString))
            CheckConnectionString(Request, ConnectionString, Options.Transaction,
                                  !(Request.DryRun && !NeedsCatalogue(Options)), Connection);
        // Before anything runs: a report that could not be written at the
        // end would leave CI without its account of the run.
        if (Options.Report && !Kept) {
            const TReportTarget Target = ResolveReportTarget(*Options.Report);
            if (!Target.Problem.isEmpty())
                throw TExit{ecBadInput, Target.Problem};
            Options.Report = Target.Path;
        }
        // Without the catalogue the names are read as the database that the
        // connection string's driver names would read them, the SQL
        // standard's quote where it names none.
        if (Request.DryRun && !NeedsCatalogue(Options)) {
            const TIdentifierRules Rules = TIdentifierRules::ForConnectionString(ConnectionString);
            if (!Rules.Known())
                Complain(QStringLiteral("the connection string names no driver known here: names are quoted with %1, "
                                        "the SQL standard's quote")
                             .arg(Rules.Quote()));
            const TPreparedRun Prepared = PrepareRunUnconnected(Options, Rules);
            if (!Prepared.Refusals.isEmpty())
                throw TExit{ecBadInput, InWords(Prepared.Refusals.first())};
            SaveRequestedProject(Request, Project, Prepared, ConnectionString);
            return PrintDryRun(Prepared, ConnectionString);
        }
        if (IsBlank(ConnectionString))
            throw TExit{ecBadInput, Request.FileName.isEmpty()
                                        ? QStringLiteral("no connection string: give it with --connection or "
                                                         "CLEARHOLD_CONNECTION")
                                        : QStringLiteral("no connection string: set it in the project, with "
                                                         "--connection or CLEARHOLD_CONNECTION")};

        TADOCommand Command;
        Command.SetConnection(&Connection);
        TBatchRun Run(Connection, Command);
        Run.StopMessage = QStringLiteral("*** Batch interrupted");
        TRunLog Log(Run, Request.Verbosity);
        if (!FromVariable.isEmpty() && Request.Run && !Request.DryRun)
            Run.OnLog(FromVariable, TLogKind::lkMilestone);
        // The bound on the whole run starts before connecting: the login may
        // take no longer than what is left, and when the time is up the run
        // stops as it does at an interrupt, with its own line.
        const int Timeout = Options.Timeout;
        TDeadline Deadline;
        if (Timeout > 0) {
            Connection.SetLoginTimeout(std::min(15, Timeout));
            Command.SetQueryTimeout(Timeout);
            Connection.SetQueryTimeout(Timeout);
        }
        // A session bounds each of its runs instead.
        if (Timeout > 0 && !Request.Session) {
            Deadline.Start(Timeout, [&Run, Timeout] {
                Run.Stop(QStringLiteral("*** Time ran out after %1 s: the run was stopped").arg(Timeout));
            });
        }
        // One budget for the whole run: the login, the catalogue read and
        // the run's own tries draw on it.
        TRetryBudget Budget(Options);
        Connect(Connection, ConnectionString, Budget, [&Run] { return Run.StopRequested(); }, Request.Verbosity);
        // Where a host list, a proxy or a failover took the connection.
        if (Request.Verbosity == TRequest::vbVerbose && !Connection.Node().isEmpty())
            Complain(QStringLiteral("connected to %1%2")
                         .arg(Connection.Node(),
                              Connection.Role().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(Connection.Role())));
        if (Request.Run && !Request.DryRun)
            return RunCommand(Connection, Request, Project, Options, ConnectionString, Run, Log, Watch, Deadline,
                              Budget, Outcome);
        TPreparedRun Prepared;
        try {
            // A session asks before every run whether the schema changed
            // since: the first answer goes with the first preparation.
            const QString Version = Request.Session ? AskSchemaVersion(Connection, Options.Tables) : QString();
            Prepared = PrepareRun(Connection, Options, Request.Plan || Request.Session);
            Prepared.SchemaVersion = Version;
        } catch (const Exception& E) {
            throw TExit{ecBatchFailed, QStringLiteral("cannot read the catalogue: %1").arg(E.Message())};
        }
        // A session's standard error stays for its log, which --verbose asks
        // for; what the preparation says besides comes with it.
        ReportPreparation(Prepared, Request.Session && Request.Verbosity != TRequest::vbVerbose ? TRequest::vbQuiet
                                                                                                  : Request.Verbosity);
        // A pattern that matched nothing ends every command: what it was to
        // keep out would be in.
        for (const QString& Refusal : Prepared.Refusals)
            if (Refusal.startsWith(QLatin1String("--schema ")) || Refusal.startsWith(QLatin1String("--exclude ")))
                throw TExit{ecBadInput, Refusal};
        // A plan shows what would refuse the run; a refused run sends
        // nothing, and neither does its script.
        if (!Request.Plan && !Prepared.Refusals.isEmpty())
            throw TExit{ecBadInput, InWords(Prepared.Refusals.first())};
        SaveRequestedProject(Request, Project, Prepared, ConnectionString);
        if (Request.Plan)
            return PrintPlan(Connection, Request, Prepared);
        if (Request.Session)
            return ServeSession(Request, Options, Connection, Command, *Watch.Process(), std::move(Prepared));
        return PrintDryRun(Prepared, ConnectionString);
    } catch (const TExit& Exit) {
        if (!Exit.Message.isEmpty())
            Complain(Exit.Message);
        if (Outcome)
            Outcome->Message = Exit.Message;
        return Exit.Status;
    }
}

// A target's label where the targets file gives none: its database and
// host ("shop@10.0.0.5:5432"), the file's name for SQLite; never a secret.
QString DefaultLabel(const QString& Given, int Number)
{
    QString Database, Server, Port;
    try {
        const TConnectionAddress Address = ConnectionAddress(AsConnectionString(Given));
        Database = Address.Database, Server = Address.Server, Port = Address.Port;
    } catch (const Exception&) {
        // A URL that does not read is refused with its reason when it runs.
    }
    if (!Database.isEmpty() && Server.isEmpty())
        return QFileInfo(Database).fileName();
    if (!Database.isEmpty())
        return QStringLiteral("%1@%2%3").arg(Database, Server, Port.isEmpty() ? QString() : QLatin1Char(':') + Port);
    return QStringLiteral("target %1").arg(Number);
}

// The fleet's exit status: the most severe of its targets', 4 first (a
// person must look at a commit whose outcome is unknown), then a report
// not written, a failure, a refusal, no connection, a failure that may
// pass, an interrupt.
int MostSevere(const QList<int>& Statuses)
{
    static const int Order[] = {ecOutcomeUnknown, ecReportNotWritten, ecBatchFailed,    ecBadInput,
                                ecConnectionFailed, ecTemporaryFailure, ecInterrupted};
    for (const int Status : Order)
        if (Statuses.contains(Status))
            return Status;
    for (const int Status : Statuses)
        if (Status != ecSucceeded)
            return Status;
    return ecSucceeded;
}

// Several targets in one process, --jobs at a time, each on a thread of its
// own with its lines labelled. The first interrupt stops every target that
// runs (each rolls back, or says that it committed) and starts no other; a
// target that fails does the same under --fail-fast, and never otherwise.
class TFleet {
public:
    TFleet(const TRequest& Request, TInterruptWatch& Watch) : FRequest(Request), FWatch(Watch)
    {
        QSet<QString> Taken;
        for (int i = 0; i < Request.Targets.size(); ++i) {
            QString Label = Request.Targets[i].Label;
            if (Label.isEmpty()) {
                const QString Base = DefaultLabel(Request.Targets[i].Connection, i + 1);
                Label = Base;
                for (int n = 2; Taken.contains(Label); ++n)
                    Label = QStringLiteral("%1#%2").arg(Base).arg(n);
            }
            Taken.insert(Label);
            FLabels << Label;
        }
        FStatus = QList<int>(FLabels.size(), -1);
        FOutcomes.resize(FLabels.size());
        FStops.resize(FLabels.size());
    }

    int Run();

private:
    // A target's share of the process's watch.
    class TShare final : public TRunWatch {
    public:
        TShare(TFleet& Fleet, int Index) : F(Fleet), I(Index) {}
        bool Interrupted() const override { return F.FInterrupted.load(); }
        void SetOnInterrupt(std::function<void()> OnInterrupt) override { F.SetStop(I, std::move(OnInterrupt)); }
        // The fleet ends at once only as a whole, never for one target.
        void SetExitAtOnce(const char*) override {}
        void Settle(int) override {}
        void Committed(int) override {}
        TInterruptWatch* Process() override { return nullptr; }

    private:
        TFleet& F;
        const int I;
    };

    void SetStop(int Index, std::function<void()> Stop)
    {
        std::unique_lock<std::mutex> Guard(FLock);
        FStops[Index] = Stop;
        const bool Now = FStopping && Stop;
        Guard.unlock();
        // A target that gets going after the stop is stopped at once.
        if (Now)
            Stop();
    }

    void StopAll()
    {
        std::vector<std::function<void()>> Stops;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FStopping = true;
            Stops = FStops;
        }
        for (const auto& Stop : Stops)
            if (Stop)
                Stop();
    }

    void Work()
    {
        for (;;) {
            const int Index = FNext++;
            if (Index >= FLabels.size() || Stopping())
                return;
            TRequest Own = FRequest;
            Own.Targets.clear();
            Own.Fleet = false;
            Own.Connection = FRequest.Targets[Index].Connection;
            TTargetOutcome& Outcome = FOutcomes[size_t(Index)];
            Outcome.WantReport = FRequest.ReportFile.has_value();
            TShare Share(*this, Index);
            int Status;
            {
                const TOutputLabel Label(FLabels[Index]);
                Status = RunTarget(Own, Share, &Outcome);
            }
            {
                std::lock_guard<std::mutex> Guard(FLock);
                FStatus[Index] = Status;
                FStops[size_t(Index)] = nullptr;
            }
            if (Status != ecSucceeded && FRequest.FailFast && !Stopping()) {
                Complain(QStringLiteral("%1 failed with exit status %2: --fail-fast stops the others")
                             .arg(FLabels[Index])
                             .arg(Status));
                StopAll();
            }
        }
    }

    bool Stopping()
    {
        std::lock_guard<std::mutex> Guard(FLock);
        return FStopping;
    }

    QByteArray Document(int Status) const;

    const TRequest& FRequest;
    TInterruptWatch& FWatch;
    QStringList FLabels;
    std::atomic<int> FNext{0};
    std::atomic<bool> FInterrupted{false};
    std::mutex FLock;
    bool FStopping = false;
    QList<int> FStatus; // -1: not run
    std::vector<TTargetOutcome> FOutcomes;
    std::vector<std::function<void()>> FStops;
};

int TFleet::Run()
{
    // Checked before anything runs, as for one target.
    std::optional<QString> ReportPath;
    if (FRequest.ReportFile) {
        const TReportTarget Target = ResolveReportTarget(*FRequest.ReportFile);
        if (!Target.Problem.isEmpty())
            throw TExit{ecBadInput, Target.Problem};
        ReportPath = Target.Path;
    }
    FWatch.SetOnInterrupt([this] {
        FInterrupted = true;
        StopAll();
    });
    FWatch.SetExitAtOnce(nullptr);
    const int Jobs = std::min<int>(FRequest.Jobs > 0 ? FRequest.Jobs : std::max(1, QThread::idealThreadCount()),
                                   int(FLabels.size()));
    {
        std::vector<std::thread> Workers;
        for (int i = 0; i < std::max(1, Jobs); ++i)
            Workers.emplace_back([this] { Work(); });
        for (std::thread& Worker : Workers)
            Worker.join();
    }
    FWatch.SetOnInterrupt(nullptr);
    QList<int> Ran;
    for (int i = 0; i < FLabels.size(); ++i) {
        if (FStatus[i] >= 0)
            Ran << FStatus[i];
        else
            Complain(QStringLiteral("%1: not run (%2)")
                         .arg(FLabels[i], FInterrupted ? QStringLiteral("interrupted") : QStringLiteral("--fail-fast")));
    }
    int Status = MostSevere(Ran);
    if (FInterrupted && Ran.size() < FLabels.size() && Status == ecSucceeded)
        Status = ecInterrupted;
    if (ReportPath) {
        try {
            ReplaceFileWhole(*ReportPath, Document(Status));
        } catch (const Exception& E) {
            Complain(QStringLiteral("the fleet's report could not be written: %1").arg(E.Message()));
            if (Status != ecOutcomeUnknown)
                Status = ecReportNotWritten;
        }
    }
    FWatch.Settle(Status);
    return Status;
}

// One document for the fleet: its exit status, and each target in the
// order given with its label, its status and its own report (as --report
// writes it for one), or why it has none.
QByteArray TFleet::Document(int Status) const
{
    QJsonArray Targets;
    for (int i = 0; i < FLabels.size(); ++i) {
        const TTargetOutcome& Outcome = FOutcomes[size_t(i)];
        QJsonObject Target{{QStringLiteral("label"), FLabels[i]},
                           {QStringLiteral("exitStatus"), FStatus[i] >= 0 ? QJsonValue(FStatus[i]) : QJsonValue()},
                           {QStringLiteral("ran"), FStatus[i] >= 0}};
        Target.insert(QStringLiteral("report"), Outcome.Report
                                                    ? QJsonValue(QJsonDocument::fromJson(RunReportLine(*Outcome.Report)).object())
                                                    : QJsonValue());
        Target.insert(QStringLiteral("failure"), Outcome.Message.isEmpty() ? QJsonValue() : QJsonValue(Outcome.Message));
        Targets.append(Target);
    }
    const QJsonObject Document{{QStringLiteral("version"), JsonFormatVersion},
                               {QStringLiteral("program"), QCoreApplication::applicationVersion()},
                               {QStringLiteral("exitStatus"), Status},
                               {QStringLiteral("targets"), Targets}};
    return QJsonDocument(Document).toJson(QJsonDocument::Indented);
}

int RunFleet(const TRequest& Request, TInterruptWatch& Watch)
{
    return TFleet(Request, Watch).Run();
}

} // namespace

int RunWithoutWindow(int argc, char* argv[], TInterruptWatch& Watch)
{
    try {
        const TRequest Request = ParseCommandLine(argc, argv);
        if (Request.Fleet)
            return RunFleet(Request, Watch);
        TProcessWatch Own(Watch);
        return RunTarget(Request, Own, nullptr);
    } catch (const TExit& Exit) {
        if (!Exit.Message.isEmpty())
            Complain(Exit.Message);
        return Exit.Status;
    }
}

