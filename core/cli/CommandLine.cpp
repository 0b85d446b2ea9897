#include "CommandLine.h"

#include "ADODB.h"
#include "BatchPlan.h"
#include "BatchRun.h"
#include "ConnectionString.h"
#include "Exceptions.h"
#include "Interrupt.h"
#include "PreparedRun.h"
#include "Project.h"
#include "RunOptions.h"
#include "RunReport.h"
#include "RunScript.h"
#include "StrUtils.h"
#include "Template.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

const char* const ExitCodeHelp =
    "\n"
    "Exit status of --run:\n"
    "  0    every statement succeeded (and the transaction was committed)\n"
    "  1    a statement failed: with the project's transaction switch on the run\n"
    "       was rolled back and nothing changed; with it off the rest ran (also:\n"
    "       the foreign keys could not be read for --sort)\n"
    "  2    bad command line, a project file that cannot be read, a failed\n"
    "       input check (no tables, no statement, no %TABLE% placeholder), or a\n"
    "       connection string that would do more than connect: load native code\n"
    "       it names (a driver library by its path, without --allow-driver-path),\n"
    "       set a key not known for its driver (without --allow-key), or turn the\n"
    "       driver's transactions off while the run is to be one transaction\n"
    "  3    the connection could not be opened\n"
    "  4    the connection was lost during the commit: whether the database\n"
    "       committed is unknown (never reported as a rollback)\n"
    "  75   rolled back, after any --retry, for a reason that may pass (a\n"
    "       serialization failure, a deadlock, a node not ready, a connection\n"
    "       lost before the commit): nothing changed, and running again may\n"
    "       succeed\n"
    "  130  interrupted (SIGINT, SIGTERM): nothing further ran, nothing was\n"
    "       committed\n"
    "Exit status of --plan: 0 when nothing found would make the run fail or\n"
    "change tables outside the list, 1 when something would; 2 and 3 as above.\n"
    "\n"
    "The connection string of the project is replaced by --connection, or else\n"
    "by the environment variable CLEARHOLD_CONNECTION when it is not empty.\n"
    "Prefer the variable for passwords: other users can read a process's\n"
    "arguments.\n";

void Print(FILE* Stream, const QString& Text)
{
    const QByteArray Bytes = Text.toUtf8();
    std::fwrite(Bytes.constData(), 1, size_t(Bytes.size()), Stream);
    std::fflush(Stream);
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

QStringList Arguments(int argc, char* argv[])
{
    QStringList List;
    for (int i = 0; i < argc; ++i)
        List << QString::fromLocal8Bit(argv[i]);
    return List;
}

} // namespace

void ConfigureCoreApplication(const char* Version)
{
    QCoreApplication::setApplicationName(QStringLiteral("Clearhold"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(Version));
}

namespace {

// Calls OnPassed on a thread of its own once Seconds have passed, unless the
// object is gone first.
class TDeadline {
public:
    TDeadline() = default;
    TDeadline(const TDeadline&) = delete;
    TDeadline& operator=(const TDeadline&) = delete;
    ~TDeadline()
    {
        {
            std::lock_guard<std::mutex> Lock(FLock);
            FEnded = true;
        }
        FChanged.notify_all();
        if (FThread.joinable())
            FThread.join();
    }
    void Start(int Seconds, std::function<void()> OnPassed)
    {
        FThread = std::thread([this, Seconds, OnPassed = std::move(OnPassed)] {
            std::unique_lock<std::mutex> Lock(FLock);
            if (FChanged.wait_for(Lock, std::chrono::seconds(Seconds), [this] { return FEnded; }))
                return;
            FPassed = true;
            Lock.unlock();
            OnPassed();
        });
    }
    bool Passed() const
    {
        std::lock_guard<std::mutex> Lock(FLock);
        return FPassed;
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::thread FThread;
    bool FEnded = false;
    bool FPassed = false;
};

} // namespace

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

// Ends the command with an exit status, after its message (if any) on
// standard error.
struct TExit {
    int Status;
    QString Message;
};

TExit BadUsage(const QString& Message)
{
    return {ecBadInput, Message + QStringLiteral("\nTry 'clearhold --help'.")};
}

// What the command line asks for.
struct TRequest {
    QString FileName;
    bool Run = false;
    bool DryRun = false;
    bool Plan = false;
    bool Sort = false;
    bool AllTables = false;
    QStringList Schemas;
    QStringList Excludes;
    bool Reseed = false;
    bool DeferKeys = false;
    bool SkipEmpty = false;
    bool AllowDriverPath = false;
    QStringList AllowKeys;
    // --transaction or --no-transaction, over the project's switch.
    std::optional<bool> Transaction;
    bool AllowCascade = false;
    bool IncludeMigrationTables = false;
    // -1 where the option is not given.
    int Retries = -1;
    int Timeout = -1;
    bool Json = false;
    std::optional<QString> ReportFile;
    std::optional<QString> Connection;
};

// The command line's options, and what they ask for.
struct TCommandLine {
    TCommandLine();
    // Reads the options; help and the version are printed here and end the
    // command, as a refused option does.
    TRequest Parse(int argc, char* argv[]);
    // A whole number given with an option, -1 where the option is not
    // given; Takes is the refusal's start, as in "--retry takes ...".
    int Count(const QCommandLineOption& Option, int Lowest, int Highest, const QString& Takes) const;

    QCommandLineParser Parser;
    const QCommandLineOption HelpOption = Parser.addHelpOption();
    const QCommandLineOption VersionOption = Parser.addVersionOption();
    const QCommandLineOption RunOption{QStringLiteral("run"),
                                       QStringLiteral("Runs the batch of the project file <project> without a window."),
                                       QStringLiteral("project")};
    const QCommandLineOption ConnectionOption{
        QStringLiteral("connection"),
        QStringLiteral("Connects with <string> instead of the project's connection string."),
        QStringLiteral("string")};
    const QCommandLineOption DryRunOption{
        QStringLiteral("dry-run"),
        QStringLiteral("Prints the script the run would send, for the database's own client (transaction and\n"
                       "checks included); exits with 1 when the run would refuse a table. Connects only where\n"
                       "--sort, --all-tables, --defer-keys or --reseed need the catalogue.")};
    const QCommandLineOption SortOption{
        QStringLiteral("sort"),
        QStringLiteral("Sorts the table list by foreign-key dependencies first (the project file is not\n"
                       "written); tables in a cycle are named on standard error and keep their order.")};
    const QCommandLineOption AllowCascadeOption{
        QStringLiteral("allow-cascade"),
        QStringLiteral("Lets foreign keys of unlisted tables cascade (ON DELETE CASCADE, SET NULL, SET DEFAULT):\n"
                       "otherwise a run that would change such a table's rows is refused.")};
    const QCommandLineOption IncludeMigrationTablesOption{
        QStringLiteral("include-migration-tables"),
        QStringLiteral("With --all-tables, takes the migration tools' bookkeeping tables too (schema_migrations,\n"
                       "django_migrations, flyway_schema_history, ...), which are otherwise kept.")};
    const QCommandLineOption TransactionOption{
        QStringLiteral("transaction"),
        QStringLiteral("Runs in one transaction, rolled back at the first failure, whatever the project's switch.")};
    const QCommandLineOption NoTransactionOption{
        QStringLiteral("no-transaction"),
        QStringLiteral("Runs without a transaction, each statement staying done, whatever the project's switch.")};
    const QCommandLineOption AllowDriverPathOption{
        QStringLiteral("allow-driver-path"),
        QStringLiteral("Lets the connection string name its ODBC driver by a library path (Driver=/path/lib.so),\n"
                       "which loads and runs that library; otherwise such a string is refused.")};
    const QCommandLineOption AllowKeyOption{
        QStringLiteral("allow-key"),
        QStringLiteral("Lets the connection string set the key <name>, which Clearhold does not accept for its\n"
                       "driver (a key that runs SQL, loads code or writes files when connecting, or one it\n"
                       "does not know); may be repeated."),
        QStringLiteral("name")};
    const QCommandLineOption AllTablesOption{
        QStringLiteral("all-tables"),
        QStringLiteral("Runs over every base table of the database instead of the project's list (PostgreSQL:\n"
                       "every schema but the system's; MariaDB and MySQL: the connected database; SQLite:\n"
                       "main), sorted by foreign-key dependencies; the project file is not written.")};
    const QCommandLineOption SchemaOption{
        QStringLiteral("schema"),
        QStringLiteral("With --all-tables, the tables of schema <name> only (a database on MariaDB and MySQL);\n"
                       "may be repeated."),
        QStringLiteral("name")};
    const QCommandLineOption ExcludeOption{
        QStringLiteral("exclude"),
        QStringLiteral("With --all-tables, leaves out the tables whose schema.table or table matches <pattern>\n"
                       "(* and ? wildcards, letter case ignored); may be repeated."),
        QStringLiteral("pattern")};
    const QCommandLineOption ReseedOption{
        QStringLiteral("reseed"),
        QStringLiteral("Restarts the listed tables' identities and sequences after every statement succeeded,\n"
                       "as the project's \"Restart identities\" does.")};
    const QCommandLineOption DeferKeysOption{
        QStringLiteral("defer-keys"),
        QStringLiteral("Checks foreign keys once at the end of the run rather than at each statement, as the\n"
                       "project's \"Check foreign keys at the end of the run\" does; needs the transaction.")};
    const QCommandLineOption PlanOption{
        QStringLiteral("plan"),
        QStringLiteral("Connects and prints what --run would do with the project file <project>, without\n"
                       "running it: the tables in run order with their rows and statements, then what would\n"
                       "make the run fail or change tables outside the list; exits with 1 when there is\n"
                       "any such thing."),
        QStringLiteral("project")};
    const QCommandLineOption FormatOption{
        QStringLiteral("format"), QStringLiteral("With --plan, prints it as <format>: text (the default) or json."),
        QStringLiteral("format")};
    const QCommandLineOption SkipEmptyOption{
        QStringLiteral("skip-empty"),
        QStringLiteral("Runs the statements of the tables that hold rows only, as the project's \"Skip empty\n"
                       "tables\" does; which ones is asked inside the run's transaction.")};
    const QCommandLineOption RetryOption{
        QStringLiteral("retry"),
        QStringLiteral("With the transaction, runs again from the first table, at most <n> times, a run rolled\n"
                       "back by a serialization failure, a deadlock, a node not ready or a connection lost\n"
                       "before the commit, after a pause growing with each try (as the project's retries=N)."),
        QStringLiteral("n")};
    const QCommandLineOption TimeoutOption{
        QStringLiteral("timeout"),
        QStringLiteral("Bounds the whole run, connecting included, to <seconds>: then the running statement is\n"
                       "cancelled, the run rolled back, and the exit status is 1 (as the project's timeout=S)."),
        QStringLiteral("seconds")};
    const QCommandLineOption ReportOption{
        QStringLiteral("report"),
        QStringLiteral("With --run, writes a JSON account of the run to <file> when it ends, however it ends."),
        QStringLiteral("file")};
};

TCommandLine::TCommandLine()
{
    Parser.setApplicationDescription(QStringLiteral(
        "Empties, or otherwise processes with one statement template, an ordered list of\n"
        "database tables. Without options it opens the window, on PROJECT if named."));
    Parser.addOption(RunOption);
    Parser.addOption(PlanOption);
    Parser.addOption(FormatOption);
    Parser.addOption(SkipEmptyOption);
    Parser.addOption(RetryOption);
    Parser.addOption(TimeoutOption);
    Parser.addOption(ReportOption);
    Parser.addOption(ConnectionOption);
    Parser.addOption(DryRunOption);
    Parser.addOption(SortOption);
    Parser.addOption(TransactionOption);
    Parser.addOption(NoTransactionOption);
    Parser.addOption(AllowCascadeOption);
    Parser.addOption(IncludeMigrationTablesOption);
    Parser.addOption(AllowDriverPathOption);
    Parser.addOption(AllowKeyOption);
    Parser.addOption(AllTablesOption);
    Parser.addOption(ReseedOption);
    Parser.addOption(DeferKeysOption);
    Parser.addOption(SchemaOption);
    Parser.addOption(ExcludeOption);
    Parser.addPositionalArgument(QStringLiteral("project"), QStringLiteral("The project file (.clh)."),
                                 QStringLiteral("[project]"));
}

int TCommandLine::Count(const QCommandLineOption& Option, int Lowest, int Highest, const QString& Takes) const
{
    if (!Parser.isSet(Option))
        return -1;
    bool Number = false;
    const int Value = Parser.value(Option).toInt(&Number);
    if (!Number || Value < Lowest || Value > Highest)
        throw BadUsage(QStringLiteral("--%1 %2, not '%3'").arg(Option.names().first(), Takes, Parser.value(Option)));
    return Value;
}

TRequest TCommandLine::Parse(int argc, char* argv[])
{
    if (!Parser.parse(Arguments(argc, argv)))
        throw BadUsage(Parser.errorText());
    if (Parser.isSet(HelpOption) || Parser.isSet(QStringLiteral("help-all"))) {
        Print(stdout, Parser.helpText() + QString::fromLatin1(ExitCodeHelp));
        throw TExit{ecSucceeded, QString()};
    }
    if (Parser.isSet(VersionOption)) {
        Print(stdout, QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                    QCoreApplication::applicationVersion()));
        throw TExit{ecSucceeded, QString()};
    }

    // An option given twice would leave one of its values unused, unseen.
    for (const QCommandLineOption* Option :
         {&RunOption, &PlanOption, &ConnectionOption, &FormatOption, &ReportOption, &RetryOption, &TimeoutOption})
        if (Parser.values(*Option).size() > 1)
            throw BadUsage(QStringLiteral("--%1 is given more than once").arg(Option->names().first()));

    TRequest Request;
    Request.Run = Parser.isSet(RunOption);
    Request.DryRun = Parser.isSet(DryRunOption);
    Request.Plan = Parser.isSet(PlanOption);
    const QStringList Positional = Parser.positionalArguments();
    if (Request.Plan && (Request.Run || Request.DryRun))
        throw BadUsage(QStringLiteral("--plan excludes --run and --dry-run"));
    for (const auto& [Option, Needed] : {std::pair{&FormatOption, &PlanOption}, std::pair{&ReportOption, &RunOption},
                                         std::pair{&RetryOption, &RunOption}, std::pair{&TimeoutOption, &RunOption}})
        if (Parser.isSet(*Option) && !Parser.isSet(*Needed))
            throw BadUsage(QStringLiteral("--%1 needs --%2").arg(Option->names().first(), Needed->names().first()));
    Request.Retries =
        Count(RetryOption, 0, MaxRetries, QStringLiteral("takes a number from 0 to %1").arg(MaxRetries));
    Request.Timeout = Count(TimeoutOption, 1, std::numeric_limits<int>::max(),
                            QStringLiteral("takes a whole number of seconds, 1 or more"));
    const QString Format = Parser.isSet(FormatOption) ? Parser.value(FormatOption) : QStringLiteral("text");
    if (Format != QLatin1String("text") && Format != QLatin1String("json"))
        throw BadUsage(QStringLiteral("--format takes text or json, not '%1'").arg(Format));
    Request.Json = Format == QLatin1String("json");
    if (Request.Run || Request.Plan) {
        Request.FileName = Parser.value(Request.Plan ? PlanOption : RunOption);
        if (!Positional.isEmpty())
            throw BadUsage(QStringLiteral("unexpected argument '%1'").arg(Positional.first()));
    } else if (Request.DryRun && Positional.size() == 1) {
        Request.FileName = Positional.first();
    } else {
        // The option that wants the project, as the user wrote it.
        QString Wanting = QStringLiteral("--dry-run");
        for (const QCommandLineOption* Option : {&DryRunOption, &SortOption, &ConnectionOption, &AllowDriverPathOption,
                                                 &AllowKeyOption, &TransactionOption, &NoTransactionOption,
                                                 &AllowCascadeOption, &IncludeMigrationTablesOption,
                                                 &AllTablesOption, &SchemaOption, &ExcludeOption, &ReseedOption,
                                                 &DeferKeysOption, &SkipEmptyOption})
            if (Parser.isSet(*Option)) {
                Wanting = QStringLiteral("--") + Option->names().first();
                break;
            }
        throw BadUsage(QStringLiteral("%1 needs a project: --run PROJECT, --plan PROJECT or --dry-run PROJECT")
                           .arg(Wanting));
    }
    if (Request.FileName.isEmpty())
        throw TExit{ecBadInput, QStringLiteral("the project file name is empty")};
    Request.AllTables = Parser.isSet(AllTablesOption);
    for (const QCommandLineOption* Option : {&SchemaOption, &ExcludeOption, &IncludeMigrationTablesOption})
        if (Parser.isSet(*Option) && !Request.AllTables)
            throw BadUsage(QStringLiteral("--%1 needs --all-tables").arg(Option->names().first()));
    Request.Sort = Parser.isSet(SortOption) || Request.AllTables;
    Request.Schemas = Parser.values(SchemaOption);
    Request.Excludes = Parser.values(ExcludeOption);
    Request.Reseed = Parser.isSet(ReseedOption);
    Request.DeferKeys = Parser.isSet(DeferKeysOption);
    Request.SkipEmpty = Parser.isSet(SkipEmptyOption);
    Request.AllowDriverPath = Parser.isSet(AllowDriverPathOption);
    Request.AllowKeys = Parser.values(AllowKeyOption);
    if (Parser.isSet(TransactionOption) && Parser.isSet(NoTransactionOption))
        throw BadUsage(QStringLiteral("--transaction and --no-transaction exclude each other"));
    if (Parser.isSet(TransactionOption) || Parser.isSet(NoTransactionOption))
        Request.Transaction = Parser.isSet(TransactionOption);
    Request.AllowCascade = Parser.isSet(AllowCascadeOption);
    Request.IncludeMigrationTables = Parser.isSet(IncludeMigrationTablesOption);
    if (Parser.isSet(ReportOption))
        Request.ReportFile = Parser.value(ReportOption);
    if (Parser.isSet(ConnectionOption))
        Request.Connection = Parser.value(ConnectionOption);
    return Request;
}

// The command line's words for the run's settings, in the messages that
// name them.
const TSettingWords CommandLineWords{QStringLiteral("--transaction"), QStringLiteral("--defer-keys"),
                                     QStringLiteral("--sort"), QStringLiteral("--reseed"),
                                     QStringLiteral("--skip-empty")};

QString InWords(const QString& Text)
{
    return Worded(Text, CommandLineWords);
}

// Reads the project named; what it asks for is checked with the options.
void LoadRequestedProject(const TRequest& Request, TProject& Project)
{
    try {
        LoadProjectFileNamed(Project, QFileInfo(Request.FileName).absoluteFilePath());
    } catch (const Exception& E) {
        throw TExit{ecBadInput, E.Message()};
    }
}

// The project's run with the options of the command line applied on top.
TRunOptions RunOptionsFor(const TRequest& Request, const TProject& Project)
{
    TRunOptions Options = TRunOptions::FromProject(Project);
    // As the window would send it after opening this file: its editor shows
    // the lines, and a last empty line is not sent.
    Options.Template = TemplateAsSent(Project.CommandText().join(QLatin1Char('\n')));
    if (Request.Transaction)
        Options.Transaction = *Request.Transaction;
    Options.AllTables = Request.AllTables;
    Options.Schemas = Request.Schemas;
    Options.Excludes = Request.Excludes;
    Options.Sort = Request.Sort;
    Options.DeferKeys = Options.DeferKeys || Request.DeferKeys;
    Options.Reseed = Options.Reseed || Request.Reseed;
    Options.SkipEmpty = Options.SkipEmpty || Request.SkipEmpty;
    Options.Retries = Request.Retries >= 0 ? Request.Retries : (Options.Transaction ? Project.Retries() : 0);
    // A project's own bound is for its runs, not for looking at them.
    Options.Timeout = Request.Timeout >= 0 ? Request.Timeout : (Request.Run && !Request.DryRun ? Project.Timeout() : 0);
    Options.Report = Request.ReportFile;
    Options.AllowCascade = Request.AllowCascade;
    Options.IncludeMigrationTables = Request.IncludeMigrationTables;
    return Options;
}

QString ChosenConnectionString(const TRequest& Request, const TProject& Project)
{
    if (Request.Connection)
        return *Request.Connection;
    if (!qEnvironmentVariableIsEmpty("CLEARHOLD_CONNECTION"))
        return qEnvironmentVariable("CLEARHOLD_CONNECTION");
    return Project.ConnectionString();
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

// A failure on standard error names its table; the failures of the
// transaction itself (after a milestone line) and of the program's own
// statements (restarting identities, counting orphaned rows) stand alone.
void PrintRunLog(TBatchRun& Run)
{
    struct TCurrent {
        QString Table;
        bool TableStatement = false;
    };
    auto Current = std::make_shared<TCurrent>();
    Run.OnTableStart = [Current](int, const QString& Table) {
        Current->Table = Table;
        Current->TableStatement = true;
    };
    Run.OnLog = [Current](const QString& Text, TLogKind Kind) {
        PrintLines(stdout, Text);
        if (Kind == TLogKind::lkMilestone || (Kind == TLogKind::lkStatement && !Current->TableStatement))
            Current->Table.clear();
        if (Kind == TLogKind::lkStatement)
            Current->TableStatement = false;
        if (Kind == TLogKind::lkFailure)
            PrintLines(stderr, QStringLiteral("clearhold: ")
                                   + (Current->Table.isEmpty() ? QString() : Current->Table + QStringLiteral(": "))
                                   + Text);
    };
}

// A connection string says where and how to connect, and nothing else,
// unless the user, not the file, allows more: native code it names, keys not
// known for its driver. Checked before anything connects, also for a dry
// run, which shows what the run would do.
void CheckConnectionString(const TRequest& Request, const QString& ConnectionString, bool UseTransaction,
                           TADOConnection& Connection)
{
    const TNativeCode Code = NativeCodeNamedBy(ConnectionString, IsRegisteredDriver);
    if (!Code.Refusal.isEmpty())
        throw TExit{ecBadInput, Code.Refusal};
    if (!Code.DriverLibrary.isEmpty() && !Request.AllowDriverPath)
        throw TExit{ecBadInput, MaskPasswords(DriverLibraryRefusal(Code.DriverLibrary), ConnectionString)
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

void Connect(TADOConnection& Connection, const QString& ConnectionString)
{
    try {
        Connection.SetConnectionString(ConnectionString);
        Connection.Open();
    } catch (const Exception& E) {
        throw TExit{ecConnectionFailed, QStringLiteral("cannot connect: %1").arg(E.Message())};
    }
}

// What the preparation found that standard error should say: how the list
// of the database's tables came about, what no order can empty.
void ReportPreparation(const TPreparedRun& Prepared)
{
    if (const std::optional<TListOutcome>& Listed = Prepared.Listed) {
        for (const QString& Pattern : Listed->UnmatchedSchemas)
            Complain(QStringLiteral("--schema %1 matches no schema of the database").arg(Pattern));
        for (const QString& Pattern : Listed->UnmatchedExcludes)
            Complain(QStringLiteral("--exclude %1 matches no table").arg(Pattern));
        if (!Listed->MigrationTables.isEmpty())
            Complain(QStringLiteral("kept the migration tools' bookkeeping: %1 (--include-migration-tables takes "
                                    "them too)")
                         .arg(Listed->MigrationTables.join(QStringLiteral(", "))));
        Complain(QStringLiteral("%1 tables of the database (%2 excluded)")
                     .arg(Listed->Tables.size())
                     .arg(Listed->Found - Listed->Tables.size()));
    }
    // With the keys checked at the end, no order is needed at all.
    if (Prepared.Sorted && !Prepared.Deferral)
        for (const QString& Warning : Prepared.Sorted->Warnings())
            Complain(InWords(Warning));
}

// One of the program's own steps, for the plan: what it does and which
// option adds it.
QString StepText(const TRunStep& Step, const TPreparedRun& Prepared)
{
    switch (Step.Kind) {
    case TRunStep::skBegin:
        return QStringLiteral("start the transaction");
    case TRunStep::skCommit:
        return QStringLiteral("commit");
    case TRunStep::skEmptyTables:
        return QStringLiteral("ask which tables hold rows, and send the statements of those only (--skip-empty)");
    case TRunStep::skCheck:
        return QStringLiteral("check that every listed table is empty, running the statement again of a table "
                              "refilled on the way, and fail where rows remain");
    case TRunStep::skOrphans:
        return QStringLiteral("count the rows left referencing nothing, over %1 foreign keys, and fail where there "
                              "are any (--defer-keys)")
            .arg(Prepared.Deferral ? Prepared.Deferral->Counted.size() : 0);
    case TRunStep::skDeferKeys:
    case TRunStep::skRestoreKeys:
        return Step.Text + QStringLiteral("  (--defer-keys)");
    case TRunStep::skRestart:
        return Step.Text + QStringLiteral("  (--reseed)");
    case TRunStep::skStatement:
    case TRunStep::skRefused:
        break;
    }
    return QString();
}

QString StepKindName(TRunStep::TKind Kind)
{
    static const char* const Names[] = {"begin",   "defer-keys", "empty-tables", "statement",    "refused",
                                        "check",   "restart",    "orphans",      "restore-keys", "commit"};
    return QLatin1String(Names[int(Kind)]);
}

int PrintPlan(TADOConnection& Connection, const TRequest& Request, TPreparedRun& Prepared)
{
    try {
        CountPlanRows(Connection, Prepared.Plan);
    } catch (const Exception& E) {
        throw TExit{ecBatchFailed, QStringLiteral("cannot count the rows: %1").arg(E.Message())};
    }
    const QList<TRunStep> Steps = Prepared.Steps();
    if (Request.Json) {
        QJsonObject Document = PlanJson(Prepared.Plan, Connection, InWords);
        QJsonArray Sent;
        for (const TRunStep& Step : Steps) {
            QJsonObject Item{{QStringLiteral("kind"), StepKindName(Step.Kind)},
                             {QStringLiteral("template"), Step.FromTemplate()},
                             {QStringLiteral("sql"), Step.Kind == TRunStep::skRefused || Step.Text.isEmpty()
                                                         ? QJsonValue() : QJsonValue(Step.Text)}};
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
        Print(stdout, QString::fromUtf8(QJsonDocument(Document).toJson(QJsonDocument::Indented)));
    } else {
        QStringList Own;
        for (const TRunStep& Step : Steps) {
            const QString Line = QStringLiteral("  ") + StepText(Step, Prepared).simplified();
            // The question which tables hold rows may take several queries.
            if (!Step.FromTemplate() && Step.Kind != TRunStep::skRefused && (Own.isEmpty() || Own.last() != Line))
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

// The exit status of a run that ended, saying on standard error what the
// log's last lines do not.
int StatusOf(const TBatchResult& Result, int TableCount, bool TimeRanOut, int Timeout)
{
    switch (Result.Outcome) {
    case TBatchOutcome::boSucceeded:
        return ecSucceeded;
    case TBatchOutcome::boCompletedWithErrors:
        Complain(QStringLiteral("%1 of %2 statements failed").arg(Result.Failed).arg(TableCount));
        return ecBatchFailed;
    case TBatchOutcome::boRolledBack:
        if (!Result.Temporary)
            return ecBatchFailed;
        Complain(QStringLiteral("rolled back for a reason that may pass: running again may succeed"));
        return ecTemporaryFailure;
    case TBatchOutcome::boStopped:
        if (!TimeRanOut)
            return ecInterrupted;
        Complain(QStringLiteral("time ran out after %1 s: the run was stopped").arg(Timeout));
        return ecBatchFailed;
    case TBatchOutcome::boOutcomeUnknown:
        Complain(QString::fromLatin1(CommitOutcomeUnknownLine).mid(4));
        return ecOutcomeUnknown;
    }
    return ecBatchFailed;
}

// Runs the batch under the interrupt watch and writes the report asked for.
int RunBatch(TADOConnection& Connection, const TPreparedRun& Prepared, TBatchRun& Run, TInterruptWatch& Watch,
             const TDeadline& Deadline)
{
    // From here the first interrupt stops the run and the second ends the
    // process; the server rolls back what a dropped connection left open.
    Watch.SetOnInterrupt([&Run] { Run.Stop(); });
    Watch.SetExitAtOnce(nullptr);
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
    TRunReport Report;
    Report.Dbms = Connection.DbmsName();
    Report.Database = Connection.DatabaseName();
    Report.Server = Connection.ServerName();
    Report.Transaction = Prepared.Options.Transaction;
    Report.Started = QDateTime::currentDateTimeUtc();
    Report.Outcome = QStringLiteral("failed");
    try {
        const TBatchResult Result = Run.Run(Prepared);
        Report.Outcome = OutcomeName(Result.Outcome);
        Status = StatusOf(Result, int(Prepared.Tables.size()), Deadline.Passed() && !Watch.Interrupted(),
                          Prepared.Options.Timeout);
    } catch (const Exception& E) {
        Complain(E.Message());
        Status = Watch.Interrupted() && !Committed ? int(ecInterrupted) : int(ecBatchFailed);
    }
    if (Prepared.Options.Report) {
        Report.Ended = QDateTime::currentDateTimeUtc();
        Report.ExitStatus = Status;
        Report.Tables = Run.TableResults();
        try {
            WriteRunReport(Report, *Prepared.Options.Report);
        } catch (const Exception& E) {
            Complain(E.Message());
        }
    }
    Watch.Settle(Status);
    return Status;
}

} // namespace

int RunWithoutWindow(int argc, char* argv[], TInterruptWatch& Watch)
{
    try {
        const TRequest Request = TCommandLine().Parse(argc, argv);
        TProject Project;
        LoadRequestedProject(Request, Project);
        const TRunOptions Options = RunOptionsFor(Request, Project);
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
        TADOConnection Connection;
        if (!IsBlank(ConnectionString))
            CheckConnectionString(Request, ConnectionString, Options.Transaction, Connection);
        // Before anything runs: a report that could not be written at the
        // end would leave CI without its account of the run.
        if (Options.Report)
            if (const QString Problem = ReportTargetProblem(*Options.Report); !Problem.isEmpty())
                throw TExit{ecBadInput, Problem};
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
            return PrintDryRun(Prepared, ConnectionString);
        }
        if (IsBlank(ConnectionString))
            throw TExit{ecBadInput, QStringLiteral("no connection string: set it in the project, with --connection "
                                                   "or CLEARHOLD_CONNECTION")};

        TADOCommand Command;
        Command.SetConnection(&Connection);
        TBatchRun Run(Connection, Command);
        Run.StopMessage = QStringLiteral("*** Batch interrupted");
        PrintRunLog(Run);
        // The bound on the whole run starts before connecting: the login may
        // take no longer than what is left, and when the time is up the run
        // stops as it does at an interrupt, with its own line.
        const int Timeout = Options.Timeout;
        TDeadline Deadline;
        if (Timeout > 0) {
            Connection.SetLoginTimeout(std::min(15, Timeout));
            Command.SetQueryTimeout(Timeout);
            Connection.SetQueryTimeout(Timeout);
            Deadline.Start(Timeout, [&Run, Timeout] {
                Run.Stop(QStringLiteral("*** Time ran out after %1 s: the run was stopped").arg(Timeout));
            });
        }
        Connect(Connection, ConnectionString);
        TPreparedRun Prepared;
        try {
            Prepared = PrepareRun(Connection, Options, Request.Plan);
        } catch (const Exception& E) {
            throw TExit{ecBatchFailed, QStringLiteral("cannot read the catalogue: %1").arg(E.Message())};
        }
        ReportPreparation(Prepared);
        if (Request.Plan)
            return PrintPlan(Connection, Request, Prepared);
        // A refused run sends nothing, and neither does its script.
        if (!Prepared.Refusals.isEmpty())
            throw TExit{ecBadInput, InWords(Prepared.Refusals.first())};
        if (Request.DryRun)
            return PrintDryRun(Prepared, ConnectionString);
        return RunBatch(Connection, Prepared, Run, Watch, Deadline);
    } catch (const TExit& Exit) {
        if (!Exit.Message.isEmpty())
            Complain(Exit.Message);
        return Exit.Status;
    }
}
