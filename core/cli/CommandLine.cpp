#include "CommandLine.h"

#include "ADODB.h"
#include "BatchPlan.h"
#include "BatchRun.h"
#include "ConnectionString.h"
#include "Exceptions.h"
#include "Interrupt.h"
#include "PreparedRun.h"
#include "Reconnect.h"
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

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

const char* const ExitCodeHelp =
    "\n"
    "Exit status of --run:\n"
    "  0    every statement succeeded (and the transaction was committed)\n"
    "  1    a statement failed: with the project's transaction switch on the run\n"
    "       was rolled back and nothing changed; with it off the rest ran (also:\n"
    "       the foreign keys could not be read for --sort)\n"
    "  2    bad command line, a project file that cannot be read, a failed\n"
    "       input check (no tables, no statement, no %TABLE% placeholder), a run\n"
    "       that its checks refuse before anything runs (the report says why),\n"
    "       or a connection string that would do more than connect: load\n"
    "       native code it names (a driver library by its path, without\n"
    "       --allow-driver-path), set a key not known for its driver (without\n"
    "       --allow-key), or turn the driver's transactions off while the run\n"
    "       is to be one transaction\n"
    "  3    the connection could not be opened\n"
    "  4    the connection was lost during the commit: whether the database\n"
    "       committed is unknown (never reported as a rollback)\n"
    "  74   the run ended as standard error says (\"committed; the report could\n"
    "       not be written: ...\"), and its --report could not be written\n"
    "  75   rolled back, after any --retry, for a reason that may pass (a\n"
    "       serialization failure, a deadlock, a node not ready, a connection\n"
    "       lost before the commit or while the catalogue was read): nothing\n"
    "       changed, and running again may succeed\n"
    "  130  interrupted (SIGINT, SIGTERM): nothing further ran, nothing was\n"
    "       committed\n"
    "Exit status of --plan: 0 when nothing found would make the run fail or\n"
    "change tables outside the list, 1 when something would; 2 and 3 as above.\n"
    "Exit status of --session: 0 at quit or the end of its input, 130 at an\n"
    "interrupt; 2 and 3 as above when it cannot start.\n"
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
    // The project file; empty where the run is described by options alone.
    QString FileName;
    bool Run = false;
    bool DryRun = false;
    bool Plan = false;
    // Stays, reading commands from standard input (run, plan, refresh, quit).
    bool Session = false;
    // Tables given by name (--table), in order, in place of the project's.
    QStringList Tables;
    bool Sort = false;
    bool AllTables = false;
    QStringList Schemas;
    QStringList Excludes;
    bool IncludeMigrationTables = false;
    std::optional<QString> Template;
    // Switches given either way, over the project's.
    std::optional<bool> Transaction;
    std::optional<bool> DeferKeys;
    std::optional<bool> Reseed;
    std::optional<bool> SkipEmpty;
    bool AllowDriverPath = false;
    QStringList AllowKeys;
    bool AllowCascade = false;
    // -1 where the option is not given.
    int Retries = -1;
    int Timeout = -1;
    bool Json = false;
    std::optional<QString> ReportFile;
    std::optional<QString> SaveFile;
    std::optional<QString> Connection;
    enum TVerbosity { vbQuiet, vbNormal, vbVerbose } Verbosity = vbNormal;
};

// The command line's options, grouped as --help shows them, and what they
// ask for.
struct TCommandLine {
    TCommandLine();
    // Reads the options; help and the version are printed here and end the
    // command, as a refused option does.
    TRequest Parse(int argc, char* argv[]);
    // A whole number given with an option, -1 where the option is not
    // given; Takes is the refusal's start, as in "--retry takes ...".
    int Count(const QCommandLineOption& Option, int Lowest, int Highest, const QString& Takes) const;
    // Which of the two options of a switch is given, if either: both is a
    // refusal.
    std::optional<bool> Switch(const QCommandLineOption& On, const QCommandLineOption& Off) const;
    QString HelpText() const;

    QCommandLineParser Parser;
    static QCommandLineOption Flag(const char* Name, const char* Description)
    {
        return QCommandLineOption(QString::fromLatin1(Name), QString::fromLatin1(Description));
    }
    static QCommandLineOption Valued(const char* Name, const char* Value, const char* Description)
    {
        return QCommandLineOption(QString::fromLatin1(Name), QString::fromLatin1(Description), QString::fromLatin1(Value));
    }
    // Run.
    const QCommandLineOption RunOption = Flag(
        "run", "Runs the template over the tables without a window: the project's, or, without a project, those of "
               "--table or --all-tables with the template \"delete from %QUOTED_TABLE%\" in one transaction.");
    const QCommandLineOption PlanOption = Flag(
        "plan", "Connects and prints what --run would do, running nothing: the tables in run order with their rows "
                "and statements, what the run sends besides them, and what would refuse the run, make it fail or "
                "change tables outside the list (then the exit status is 1).");
    const QCommandLineOption DryRunOption = Flag(
        "dry-run", "Prints the script the run would send, for the database's own client, transaction and checks "
                   "included; the exit status is 1 where the run would refuse a table. Connects only where --sort, "
                   "--all-tables, --defer-keys or --reseed need the catalogue.");
    const QCommandLineOption SessionOption = Flag(
        "session", "Connects and prepares the run once, then reads commands from standard input, one a line, and "
                   "answers each with one line of JSON: run (the run's report), plan, refresh (read the catalogue "
                   "again), quit.");
    const QCommandLineOption ConnectionOption =
        Valued("connection", "string", "Connects with STRING instead of the project's connection string.");
    const QCommandLineOption TemplateOption =
        Valued("template", "text", "Runs TEXT over each table in place of the project's template.");
    const QCommandLineOption TransactionOption =
        Flag("transaction", "Runs in one transaction, rolled back at the first failure.");
    const QCommandLineOption NoTransactionOption =
        Flag("no-transaction", "Runs without a transaction: each statement stays done.");
    const QCommandLineOption RetryOption =
        Valued("retry", "n", "With the transaction, runs again from the first table, at most N times, a run rolled "
                             "back by a serialization failure, a deadlock, a node not ready or a connection lost "
                             "before the commit, after a pause growing with each try.");
    const QCommandLineOption TimeoutOption =
        Valued("timeout", "seconds", "Bounds the whole run, connecting included: then the running statement is "
                                     "cancelled, the run rolled back, and the exit status is 1.");
    const QCommandLineOption AllowDriverPathOption =
        Flag("allow-driver-path", "Lets the connection string name its ODBC driver by a library path, which loads "
                                  "and runs that library.");
    const QCommandLineOption AllowKeyOption =
        Valued("allow-key", "name", "Lets the connection string set the key NAME, which Clearhold does not "
                                    "accept for its driver; may be repeated.");
    const QCommandLineOption AllowCascadeOption =
        Flag("allow-cascade", "Lets foreign keys of unlisted tables cascade into their rows (ON DELETE CASCADE, "
                              "SET NULL, SET DEFAULT).");
    // Choose tables.
    const QCommandLineOption TableOption =
        Valued("table", "name", "Runs over this table, in place of the project's list; may be repeated, in run "
                                "order.");
    const QCommandLineOption AllTablesOption =
        Flag("all-tables", "Runs over every base table of the database in place of the list, sorted by its foreign "
                           "keys; the migration tools' bookkeeping is kept.");
    const QCommandLineOption SchemaOption =
        Valued("schema", "pattern", "With --all-tables, the tables of the schemas (on MariaDB and MySQL the "
                                    "databases) that PATTERN matches; may be repeated.");
    const QCommandLineOption ExcludeOption =
        Valued("exclude", "pattern", "With --all-tables, leaves out the tables whose schema.table or table matches "
                                     "PATTERN (* and ?, letter case aside); may be repeated.");
    const QCommandLineOption IncludeMigrationTablesOption =
        Flag("include-migration-tables", "With --all-tables, takes the migration tools' bookkeeping tables too.");
    const QCommandLineOption SortOption =
        Flag("sort", "Sorts the tables by their foreign keys first, children first.");
    const QCommandLineOption SaveOption =
        Valued("save", "file", "Writes the project as it runs (the tables listed and sorted, the template, the "
                               "switches) to FILE, a project file the window opens.");
    // Keys and identities.
    const QCommandLineOption DeferKeysOption =
        Flag("defer-keys", "Checks foreign keys once, at the end of the run; needs the transaction.");
    const QCommandLineOption NoDeferKeysOption = Flag("no-defer-keys", "Checks foreign keys at each statement.");
    const QCommandLineOption ReseedOption =
        Flag("reseed", "Restarts the tables' identities and sequences after every statement succeeded.");
    const QCommandLineOption NoReseedOption = Flag("no-reseed", "Leaves identities and sequences as they are.");
    const QCommandLineOption SkipEmptyOption =
        Flag("skip-empty", "Sends the statements of the tables that hold rows only.");
    const QCommandLineOption NoSkipEmptyOption = Flag("no-skip-empty", "Sends every table's statement.");
    // Output.
    const QCommandLineOption FormatOption =
        Valued("format", "format", "With --plan, prints it as text (the default) or json.");
    const QCommandLineOption ReportOption =
        Valued("report", "file", "With --run, writes a JSON account of the run to FILE when it ends.");
    const QCommandLineOption QuietOption{{QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Prints only the failures and the last line of the log.")};
    const QCommandLineOption VerboseOption{
        {QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Prints the program's own statements (its checks, counts and the keys' deferral) too.")};
    const QCommandLineOption HelpOption{{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Shows this help and the exit statuses.")};
    const QCommandLineOption VersionOption = Flag("version", "Shows the version.");

    const QList<QPair<QString, QList<const QCommandLineOption*>>> Groups = {
        {QStringLiteral("Run"),
         {&RunOption, &PlanOption, &DryRunOption, &SessionOption, &ConnectionOption, &TemplateOption,
          &TransactionOption, &NoTransactionOption, &RetryOption, &TimeoutOption, &AllowDriverPathOption, &AllowKeyOption,
          &AllowCascadeOption}},
        {QStringLiteral("Choose tables"),
         {&TableOption, &AllTablesOption, &SchemaOption, &ExcludeOption, &IncludeMigrationTablesOption, &SortOption,
          &SaveOption}},
        {QStringLiteral("Keys and identities"),
         {&DeferKeysOption, &NoDeferKeysOption, &ReseedOption, &NoReseedOption, &SkipEmptyOption,
          &NoSkipEmptyOption}},
        {QStringLiteral("Output"), {&FormatOption, &ReportOption, &QuietOption, &VerboseOption, &HelpOption,
                                    &VersionOption}}};
};

TCommandLine::TCommandLine()
{
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    for (const auto& Group : Groups)
        for (const QCommandLineOption* Option : Group.second)
            Parser.addOption(*Option);
}

// Words wrapped to Width columns.
QStringList Wrapped(const QString& Text, int Width)
{
    QStringList Lines;
    QString Line;
    for (const QString& Word : Text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!Line.isEmpty() && Line.size() + 1 + Word.size() > Width) {
            Lines << Line;
            Line.clear();
        }
        Line += (Line.isEmpty() ? QString() : QStringLiteral(" ")) + Word;
    }
    if (!Line.isEmpty())
        Lines << Line;
    return Lines;
}

QString TCommandLine::HelpText() const
{
    constexpr int Columns = 80;
    constexpr int Names = 30;
    QString Text = QStringLiteral(
        "Usage: clearhold [PROJECT]                 opens the window\n"
        "       clearhold --run [PROJECT] [OPTION]...\n"
        "       clearhold --plan [PROJECT] [OPTION]...\n"
        "       clearhold --dry-run [PROJECT] [OPTION]...\n"
        "       clearhold --session [PROJECT] [OPTION]...\n"
        "\n");
    for (const QString& Line :
         Wrapped(QStringLiteral("Empties, or otherwise processes with one statement template, an ordered list of "
                                "database tables. Without a project, --connection (or CLEARHOLD_CONNECTION) and "
                                "--table or --all-tables describe the run."),
                 Columns))
        Text += Line + QLatin1Char('\n');
    for (const auto& [Group, Options] : Groups) {
        Text += QLatin1Char('\n') + Group + QStringLiteral(":\n");
        for (const QCommandLineOption* Option : Options) {
            QStringList Shown;
            for (const QString& Name : Option->names())
                Shown << (Name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + Name;
            QString Head = QStringLiteral("  ") + Shown.join(QStringLiteral(", "));
            if (!Option->valueName().isEmpty())
                Head += QLatin1Char(' ') + Option->valueName().toUpper();
            if (Option == &RunOption || Option == &PlanOption || Option == &DryRunOption || Option == &SessionOption)
                Head += QStringLiteral(" [PROJECT]");
            const QStringList Description = Wrapped(Option->description(), Columns - Names);
            if (Head.size() >= Names) {
                Text += Head + QLatin1Char('\n');
                Head.clear();
            }
            for (const QString& Line : Description) {
                Text += Head.leftJustified(Names) + Line + QLatin1Char('\n');
                Head.clear();
            }
        }
    }
    return Text + QString::fromLatin1(ExitCodeHelp);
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

std::optional<bool> TCommandLine::Switch(const QCommandLineOption& On, const QCommandLineOption& Off) const
{
    if (Parser.isSet(On) && Parser.isSet(Off))
        throw BadUsage(QStringLiteral("--%1 and --%2 exclude each other").arg(On.names().last(), Off.names().last()));
    if (Parser.isSet(On) || Parser.isSet(Off))
        return Parser.isSet(On);
    return std::nullopt;
}

// The parser's own messages as the command line writes its messages: lower
// case after "clearhold: ", no final full stop.
QString OwnStyle(QString Message)
{
    if (Message.endsWith(QLatin1Char('.')))
        Message.chop(1);
    if (!Message.isEmpty() && Message[0].isUpper() && (Message.size() < 2 || !Message[1].isUpper()))
        Message[0] = Message[0].toLower();
    return Message;
}

TRequest TCommandLine::Parse(int argc, char* argv[])
{
    // "--run=PROJECT" as "--run PROJECT": the project is the one argument
    // that is no option, wherever it stands.
    QStringList Words;
    for (const QString& Word : Arguments(argc, argv)) {
        bool Split = false;
        for (const char* Name : {"--run=", "--plan=", "--dry-run=", "--session="})
            if (Word.startsWith(QLatin1String(Name))) {
                Words << Word.section(QLatin1Char('='), 0, 0) << Word.section(QLatin1Char('='), 1);
                Split = true;
            }
        if (!Split)
            Words << Word;
    }
    // An unknown option is named as it was written: the parser would name
    // "--RUN" as 'RUN' and read "-run" as the letters r, u and n.
    QStringList Known;
    for (const auto& Group : Groups)
        for (const QCommandLineOption* Option : Group.second)
            Known << Option->names();
    for (const QString& Word : Words.mid(1)) {
        if (Word == QLatin1String("--"))
            break;
        const bool Long = Word.startsWith(QLatin1String("--"));
        if (!Word.startsWith(QLatin1Char('-')) || Word.size() < 2)
            continue;
        bool Unknown = false;
        if (Long) {
            Unknown = !Known.contains(Word.mid(2).section(QLatin1Char('='), 0, 0));
        } else {
            for (const QChar Letter : Word.mid(1))
                Unknown = Unknown || !Known.contains(QString(Letter));
        }
        if (Unknown)
            throw BadUsage(QStringLiteral("unknown option '%1'").arg(Word.section(QLatin1Char('='), 0, 0)));
    }
    if (!Parser.parse(Words))
        throw BadUsage(OwnStyle(Parser.errorText()));
    if (Parser.isSet(HelpOption)) {
        Print(stdout, HelpText());
        throw TExit{ecSucceeded, QString()};
    }
    if (Parser.isSet(VersionOption)) {
        Print(stdout, QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                    QCoreApplication::applicationVersion()));
        throw TExit{ecSucceeded, QString()};
    }

    // An option given twice would leave one of its values, or of its
    // meanings, unused, unseen.
    const QStringList Given = Parser.optionNames();
    for (const QCommandLineOption* Option : {&RunOption, &PlanOption, &SessionOption, &ConnectionOption, &FormatOption,
                                             &ReportOption, &RetryOption, &TimeoutOption, &TemplateOption,
                                             &SaveOption})
        if (Given.count(Option->names().first()) > 1 || Parser.values(*Option).size() > 1)
            throw BadUsage(QStringLiteral("--%1 is given more than once").arg(Option->names().first()));

    TRequest Request;
    Request.Run = Parser.isSet(RunOption);
    Request.DryRun = Parser.isSet(DryRunOption);
    Request.Plan = Parser.isSet(PlanOption);
    Request.Session = Parser.isSet(SessionOption);
    if (Request.Plan && (Request.Run || Request.DryRun))
        throw BadUsage(QStringLiteral("--plan excludes --run and --dry-run"));
    if (Request.Session && (Request.Run || Request.DryRun || Request.Plan))
        throw BadUsage(QStringLiteral("--session excludes --run, --plan and --dry-run"));
    if (!Request.Run && !Request.Plan && !Request.DryRun && !Request.Session) {
        // The option that wants a run, as the user wrote it.
        const QString First = Given.value(0);
        const QString Wanting = (First.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + First;
        throw BadUsage(QStringLiteral("%1 needs --run, --plan, --dry-run or --session").arg(Wanting));
    }
    for (const auto& [Option, Needed] : {std::pair{&FormatOption, &PlanOption}, std::pair{&ReportOption, &RunOption}})
        if (Parser.isSet(*Option) && !Parser.isSet(*Needed))
            throw BadUsage(QStringLiteral("--%1 needs --%2").arg(Option->names().first(), Needed->names().first()));
    // A session's runs retry and are bounded as --run's are, each on its own.
    for (const QCommandLineOption* Option : {&RetryOption, &TimeoutOption})
        if (Parser.isSet(*Option) && !Request.Run && !Request.Session)
            throw BadUsage(QStringLiteral("--%1 needs --run or --session").arg(Option->names().first()));
    const QStringList Positional = Parser.positionalArguments();
    if (Positional.size() > 1)
        throw BadUsage(QStringLiteral("only one project file can be given, not '%1' and '%2'")
                           .arg(Positional[0], Positional[1]));
    if (!Positional.isEmpty()) {
        Request.FileName = Positional.first();
        if (Request.FileName.isEmpty())
            throw TExit{ecBadInput, QStringLiteral("the project file name is empty")};
    }
    Request.Retries =
        Count(RetryOption, 0, MaxRetries, QStringLiteral("takes a number from 0 to %1").arg(MaxRetries));
    Request.Timeout = Count(TimeoutOption, 1, std::numeric_limits<int>::max(),
                            QStringLiteral("takes a whole number of seconds, 1 or more"));
    const QString Format = Parser.isSet(FormatOption) ? Parser.value(FormatOption) : QStringLiteral("text");
    if (Format != QLatin1String("text") && Format != QLatin1String("json"))
        throw BadUsage(QStringLiteral("--format takes text or json, not '%1'").arg(Format));
    Request.Json = Format == QLatin1String("json");
    Request.Tables = Parser.values(TableOption);
    Request.AllTables = Parser.isSet(AllTablesOption);
    if (Request.AllTables && !Request.Tables.isEmpty())
        throw BadUsage(QStringLiteral("--table and --all-tables exclude each other"));
    for (const QCommandLineOption* Option : {&SchemaOption, &ExcludeOption, &IncludeMigrationTablesOption})
        if (Parser.isSet(*Option) && !Request.AllTables)
            throw BadUsage(QStringLiteral("--%1 needs --all-tables").arg(Option->names().first()));
    Request.Sort = Parser.isSet(SortOption) || Request.AllTables;
    Request.Schemas = Parser.values(SchemaOption);
    Request.Excludes = Parser.values(ExcludeOption);
    Request.IncludeMigrationTables = Parser.isSet(IncludeMigrationTablesOption);
    if (Parser.isSet(TemplateOption))
        Request.Template = Parser.value(TemplateOption);
    Request.Transaction = Switch(TransactionOption, NoTransactionOption);
    Request.DeferKeys = Switch(DeferKeysOption, NoDeferKeysOption);
    Request.Reseed = Switch(ReseedOption, NoReseedOption);
    Request.SkipEmpty = Switch(SkipEmptyOption, NoSkipEmptyOption);
    Request.AllowDriverPath = Parser.isSet(AllowDriverPathOption);
    Request.AllowKeys = Parser.values(AllowKeyOption);
    Request.AllowCascade = Parser.isSet(AllowCascadeOption);
    if (Parser.isSet(QuietOption) && Parser.isSet(VerboseOption))
        throw BadUsage(QStringLiteral("--quiet and --verbose exclude each other"));
    Request.Verbosity = Parser.isSet(QuietOption)     ? TRequest::vbQuiet
                        : Parser.isSet(VerboseOption) ? TRequest::vbVerbose
                                                      : TRequest::vbNormal;
    if (Parser.isSet(ReportOption))
        Request.ReportFile = Parser.value(ReportOption);
    if (Parser.isSet(SaveOption))
        Request.SaveFile = Parser.value(SaveOption);
    if (Parser.isSet(ConnectionOption))
        Request.Connection = Parser.value(ConnectionOption);
    // Without a project the options say what to run over.
    if (Request.FileName.isEmpty() && Request.Tables.isEmpty() && !Request.AllTables)
        throw BadUsage(QStringLiteral("%1 without a project needs --table or --all-tables")
                           .arg(Request.Plan      ? QStringLiteral("--plan")
                                : Request.Run     ? QStringLiteral("--run")
                                : Request.Session ? QStringLiteral("--session")
                                                  : QStringLiteral("--dry-run")));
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

// The template of a run described by options alone.
const char* const DefaultTemplate = "delete from %QUOTED_TABLE%";

QString ChosenConnectionString(const TRequest& Request, const TProject& Project)
{
    if (Request.Connection)
        return *Request.Connection;
    if (!qEnvironmentVariableIsEmpty("CLEARHOLD_CONNECTION"))
        return qEnvironmentVariable("CLEARHOLD_CONNECTION");
    return Project.ConnectionString();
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
            throw TExit{ecBadInput, E.Message()};
        }
    } else {
        // The tables' names are read as the database that the string names
        // would read them.
        Project.SetConnectionString(ChosenConnectionString(Request, Project));
        Project.CommandText() = QStringList{QString::fromLatin1(DefaultTemplate)};
    }
    if (Request.Template)
        Project.CommandText() = Request.Template->split(QLatin1Char('\n'));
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
    TRunOptions Options = TRunOptions::FromProject(Project);
    // As the window would send it after opening this file: its editor shows
    // the lines, and a last empty line is not sent.
    Options.Template = TemplateAsSent(Project.CommandText().join(QLatin1Char('\n')));
    Options.AllTables = Request.AllTables;
    Options.Schemas = Request.Schemas;
    Options.Excludes = Request.Excludes;
    Options.Sort = Request.Sort;
    // A project's own bound is for its runs, not for looking at them.
    Options.Timeout = Request.Timeout >= 0                                  ? Request.Timeout
                      : (Request.Run && !Request.DryRun) || Request.Session ? Project.Timeout()
                                                                            : 0;
    Options.Report = Request.ReportFile;
    Options.AllowCascade = Request.AllowCascade;
    Options.IncludeMigrationTables = Request.IncludeMigrationTables;
    return Options;
}

// With --save, the project as it runs, tables listed and sorted, written
// where the user said before anything runs. The connection string is the
// project's, or the one the command line gave; the secrets of one that came
// through CLEARHOLD_CONNECTION, the place for them, are not written down.
void SaveRequestedProject(const TRequest& Request, TProject& Project, const TPreparedRun& Prepared,
                          const QString& ConnectionString)
{
    if (!Request.SaveFile)
        return;
    QStringList Entries;
    for (const TPreparedTable& Table : Prepared.Tables)
        Entries << Table.Name.Entry();
    Project.SetTableList(Entries);
    QStringList LeftOut;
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
        Complain(QStringLiteral("saved %1 without the password of CLEARHOLD_CONNECTION").arg(*Request.SaveFile));
    else if (!LeftOut.isEmpty())
        Complain(QStringLiteral("saved %1 without the secrets of CLEARHOLD_CONNECTION (%2)")
                     .arg(*Request.SaveFile, LeftOut.join(QStringLiteral(", "))));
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
// Standard output has the log as the window shows it: with --verbose the
// program's own statements too, with --quiet only its last line, which
// FlushQuietLog prints once the run has ended.
class TRunLog {
public:
    // Out takes the log; a session's goes to standard error, whose failures
    // are then not said twice.
    TRunLog(TBatchRun& Run, TRequest::TVerbosity Verbosity, FILE* Out = stdout)
        : FVerbosity(Verbosity), FOut(Out)
    {
        Run.OnTableStart = [this](int, const QString& Table) {
            FTable = Table;
            FTableStatement = true;
        };
        Run.OnLog = [this](const QString& Text, TLogKind Kind) { Add(Text, Kind); };
    }
    void FlushQuietLog()
    {
        if (FVerbosity == TRequest::vbQuiet && !FLast.isEmpty())
            PrintLines(FOut, FLast);
        FLast.clear();
    }

private:
    void Add(const QString& Text, TLogKind Kind)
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
        if (Kind == TLogKind::lkMilestone || (Statement && !FTableStatement))
            FTable.clear();
        if (Statement)
            FTableStatement = false;
        if (Kind == TLogKind::lkFailure && FOut != stderr)
            PrintLines(stderr,
                       QStringLiteral("clearhold: ") + (FTable.isEmpty() ? QString() : FTable + QStringLiteral(": ")) + Text);
    }

    const TRequest::TVerbosity FVerbosity;
    FILE* const FOut;
    QString FTable;
    bool FTableStatement = false;
    QString FLast;
};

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
void ReportPreparation(const TPreparedRun& Prepared, TRequest::TVerbosity Verbosity)
{
    const bool Quiet = Verbosity == TRequest::vbQuiet;
    if (const std::optional<TListOutcome>& Listed = Prepared.Listed) {
        for (const QString& Pattern : Listed->UnmatchedSchemas)
            Complain(QStringLiteral("--schema %1 matches no schema of the database").arg(Pattern));
        for (const QString& Pattern : Listed->UnmatchedExcludes)
            Complain(QStringLiteral("--exclude %1 matches no table").arg(Pattern));
        if (!Listed->MigrationTables.isEmpty() && !Quiet)
            Complain(QStringLiteral("kept the migration tools' bookkeeping: %1 (--include-migration-tables takes "
                                    "them too)")
                         .arg(Listed->MigrationTables.join(QStringLiteral(", "))));
        if (!Quiet)
            Complain(QStringLiteral("%1 of the database (%2 excluded)")
                         .arg(Counted(Listed->Tables.size(), "table", "tables"))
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

int PrintPlan(TADOConnection& Connection, const TRequest& Request, TPreparedRun& Prepared)
{
    try {
        CountPlanRows(Connection, Prepared.Plan);
    } catch (const Exception& E) {
        throw TExit{ecBatchFailed, QStringLiteral("cannot count the rows: %1").arg(E.Message())};
    }
    const QList<TRunStep> Steps = Prepared.Steps();
    if (Request.Json) {
        Print(stdout,
              QString::fromUtf8(QJsonDocument(PlanDocument(Connection, Prepared)).toJson(QJsonDocument::Indented)));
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
// A run's report as it starts: where and when it runs, failed until the run
// says otherwise.
TRunReport StartedReport(const TADOConnection& Connection, bool Transaction)
{
    TRunReport Report;
    Report.Dbms = Connection.DbmsName();
    Report.Database = Connection.DatabaseName();
    Report.Server = Connection.ServerName();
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
}

int StatusOf(const TBatchResult& Result, int TableCount, bool TimeRanOut, int Timeout, bool Say = true)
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
        Complain(QStringLiteral("time ran out after %1 s: the run was stopped").arg(Timeout));
        return ecBatchFailed;
    case TBatchOutcome::boOutcomeUnknown:
        Complain(QString::fromLatin1(CommitOutcomeUnknownLine).mid(4));
        return ecOutcomeUnknown;
    }
    return ecBatchFailed;
}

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

// Runs the batch under the interrupt watch.
int RunBatch(const TPreparedRun& Prepared, TBatchRun& Run, TRunLog& Log, TInterruptWatch& Watch,
             const TDeadline& Deadline, TRunReport& Report)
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
    try {
        const TBatchResult Result = Run.Run(Prepared);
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

// --run from the moment it connected: the catalogue read (again, where the
// connection went on the way and --retry allows), the checks, the run.
// However it ends, its report is written where one is asked for, and its
// exit status is one of --help's.
int RunCommand(TADOConnection& Connection, const TRequest& Request, TProject& Project, const TRunOptions& Options,
               const QString& ConnectionString, TBatchRun& Run, TRunLog& Log, TInterruptWatch& Watch,
               const TDeadline& Deadline)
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
        TInterruptWatch& Watch;
        ~TDetach() { Watch.SetOnInterrupt(nullptr); }
    } Detach{Watch};
    TRunReport Report = StartedReport(Connection, Options.Transaction);
    int Status = ecBatchFailed;
    try {
        int Retries = Options.Retries;
        TPreparedRun Prepared;
        try {
            Prepared = PrepareRunRetrying(Connection, Options, false, Retries, Report.Attempts,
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
        Prepared.Options.Retries = Retries;
        ReportPreparation(Prepared, Request.Verbosity);
        if (!Prepared.Refusals.isEmpty()) {
            AddRefusals(Report, Prepared);
            throw TExit{ecBadInput, InWords(Prepared.Refusals.first())};
        }
        SaveRequestedProject(Request, Project, Prepared, ConnectionString);
        const QList<TAttemptResult> Before = Report.Attempts;
        Status = RunBatch(Prepared, Run, Log, Watch, Deadline, Report);
        Report.Attempts = Before + Report.Attempts;
    } catch (const TExit& Exit) {
        if (!Exit.Message.isEmpty())
            Complain(Exit.Message);
        Status = Exit.Status;
    }
    Status = WithReport(Report, Options.Report, Status);
    Watch.Settle(Status);
    return Status;
}


// A session: the connection and the prepared run kept warm between resets.
// Commands come from standard input, one a line; each is answered with
// exactly one line of JSON on standard output, flushed, and nothing else is
// written there. The log goes to standard error with --verbose only.
class TSession {
public:
    TSession(const TRequest& Request, const TRunOptions& Options, TADOConnection& Connection, TADOCommand& Command,
             TInterruptWatch& Watch, TPreparedRun Prepared)
        : FRequest(Request), FOptions(Options), FConnection(Connection), FCommand(Command), FWatch(Watch),
          FPrepared(std::move(Prepared)), FWhere(StartedReport(Connection, Options.Transaction))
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
    TPreparedRun Prepare() { return PrepareRun(FConnection, FOptions, true); }
    // Before every command and after a connection lost: a connection that
    // is closed is opened again (bounded by the login timeout) and the
    // catalogue read afresh, since the server may have changed while it was
    // away. Empty, or why it cannot connect; a catalogue that cannot be
    // read throws.
    QString Reopen();
    // The account of a run that found the server unreachable.
    TRunReport Unreachable(const QString& Problem, QList<TAttemptResult> Attempts = {}) const;
    // What of the catalogue the run depends on: a refresh that changes it
    // makes a failed run worth running again.
    static QString Fingerprint(const TPreparedRun& Prepared);

    const TRequest& FRequest;
    const TRunOptions FOptions;
    TADOConnection& FConnection;
    TADOCommand& FCommand;
    TInterruptWatch& FWatch;
    TPreparedRun FPrepared;
    // Where the session runs, as it last connected.
    TRunReport FWhere;
    // The catalogue read afresh at a reconnect had changed: said in the
    // next run's answer.
    bool FChanged = false;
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
        const bool Known = Command == QLatin1String("run") || Command == QLatin1String("plan")
                           || Command == QLatin1String("refresh");
        try {
            const QString Problem = Known && !TooLong ? Reopen() : QString();
            if (TooLong)
                Reply = CompactLine(Failed(Echoed(Command), QStringLiteral("the command is longer than 64 KiB")));
            else if (!Problem.isEmpty() && Command == QLatin1String("run"))
                Reply = RunReportLine(Unreachable(Problem));
            else if (!Problem.isEmpty()) {
                QJsonObject Reached = Failed(Command, Problem);
                Reached.insert(QStringLiteral("exitStatus"), int(ecConnectionFailed));
                Reply = CompactLine(Reached);
            } else if (Command == QLatin1String("run"))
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

QString TSession::Reopen()
{
    if (FConnection.Connected())
        return QString();
    FConnection.Close();
    try {
        FConnection.Open();
    } catch (const Exception& E) {
        return QStringLiteral("cannot connect: %1").arg(E.Message());
    }
    FWhere = StartedReport(FConnection, FOptions.Transaction);
    try {
        TPreparedRun Again = Prepare();
        FChanged = FChanged || Fingerprint(Again) != Fingerprint(FPrepared);
        FPrepared = std::move(Again);
    } catch (const Exception& E) {
        if (FConnection.LostBy(E)) {
            FConnection.Close();
            return QStringLiteral("cannot connect: %1").arg(E.Message());
        }
        throw Exception(QStringLiteral("cannot read the catalogue: %1").arg(E.Message()));
    }
    return QString();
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
    Report.Tables = NotRun(FPrepared);
    return Report;
}

QString TSession::Fingerprint(const TPreparedRun& Prepared)
{
    QStringList Parts;
    for (const TRunStep& Step : Prepared.Steps())
        Parts << QString::number(int(Step.Kind)) + QLatin1Char(':') + QString::number(Step.Table) + QLatin1Char(':')
                     + Step.Text;
    for (const TPlanFinding& Finding : Prepared.Plan.Findings)
        Parts << Finding.Text;
    Parts << Prepared.Refusals;
    return Parts.join(QLatin1Char('\n'));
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
    Report.ExitStatus = ecBatchFailed;
    QString Thrown;
    try {
        const TBatchResult Result = Run.Run(FPrepared);
        Report.Outcome = OutcomeName(Result.Outcome);
        Report.Result = Result.Outcome;
        Report.ExitStatus = StatusOf(Result, int(FPrepared.Tables.size()), Deadline.Passed() && !FWatch.Interrupted(),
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
    bool Refreshed = false;
    for (;;) {
        if (!FPrepared.Refusals.isEmpty()) {
            TRunReport Report = FWhere;
            Report.Started = Report.Ended = QDateTime::currentDateTimeUtc();
            Report.Outcome = QStringLiteral("failed");
            Report.ExitStatus = ecBadInput;
            AddRefusals(Report, FPrepared);
            return RunReportLine(Report);
        }
        bool Committed = false;
        TRunReport Report = RunOnce(Committed);
        Report.Refreshed = Refreshed || std::exchange(FChanged, false);
        if (FWatch.Interrupted()) {
            EndStatus = Committed ? Report.ExitStatus : int(ecInterrupted);
            return RunReportLine(Report);
        }
        const bool Lost = !Report.Attempts.isEmpty() && Report.Attempts.last().ConnectionLost;
        // Only a run that its rollback undid whole runs again: without the
        // transaction the statements that ran stayed done, and a template
        // that is not a delete would do its work twice.
        const bool Undone = Report.Result == TBatchOutcome::boRolledBack;
        // A connection that the server dropped since the last command is
        // opened again, once, and the catalogue read afresh; a run lost on
        // it changed nothing.
        if (Lost && Undone && !Reconnected) {
            Reconnected = true;
            FConnection.Close();
            if (const QString Problem = Reopen(); !Problem.isEmpty())
                return RunReportLine(Unreachable(Problem, Report.Attempts));
            continue;
        }
        // A table gone, or a new one that references a listed table: the
        // catalogue is read again, once, and where it changed the run goes
        // again on what it says now.
        const bool Temporary = !Report.Attempts.isEmpty() && Report.Attempts.last().Temporary;
        if (Undone && !Temporary && !Refreshed) {
            Refreshed = true;
            try {
                TPreparedRun Again = Prepare();
                if (Fingerprint(Again) != Fingerprint(FPrepared)) {
                    FPrepared = std::move(Again);
                    continue;
                }
            } catch (const Exception&) {
                // The failed run's account is the answer.
            }
        }
        return RunReportLine(Report);
    }
}

QJsonObject TSession::PlanAnswer()
{
    // Counted afresh on each try: a try cut short by a lost connection may
    // have counted some tables already.
    for (int Try = 0;; ++Try) {
        TPreparedRun Counted = FPrepared;
        try {
            CountPlanRows(FConnection, Counted.Plan);
            return PlanDocument(FConnection, Counted);
        } catch (const Exception& E) {
            if (Try > 0 || !FConnection.LostBy(E))
                throw;
        }
        FConnection.Close();
        if (const QString Problem = Reopen(); !Problem.isEmpty()) {
            QJsonObject Reached = Failed(QStringLiteral("plan"), Problem);
            Reached.insert(QStringLiteral("exitStatus"), int(ecConnectionFailed));
            return Reached;
        }
    }
}

QJsonObject TSession::RefreshAnswer()
{
    try {
        FPrepared = Prepare();
    } catch (const Exception& E) {
        if (!FConnection.LostBy(E))
            throw;
        // Reopen reads the catalogue itself.
        FConnection.Close();
        if (const QString Problem = Reopen(); !Problem.isEmpty()) {
            QJsonObject Reached = Failed(QStringLiteral("refresh"), Problem);
            Reached.insert(QStringLiteral("exitStatus"), int(ecConnectionFailed));
            return Reached;
        }
    }
    FChanged = false;
    QJsonArray Tables;
    for (const TPreparedTable& Table : FPrepared.Tables)
        Tables.append(Table.Name.Entry());
    QJsonArray Refusals;
    for (const QString& Refusal : FPrepared.Refusals)
        Refusals.append(InWords(Refusal));
    return {{QStringLiteral("command"), QStringLiteral("refresh")},
            {QStringLiteral("ok"), true},
            {QStringLiteral("tables"), Tables},
            {QStringLiteral("refusals"), Refusals}};
}

} // namespace

int RunWithoutWindow(int argc, char* argv[], TInterruptWatch& Watch)
{
    try {
        const TRequest Request = TCommandLine().Parse(argc, argv);
        TProject Project;
        LoadRequestedProject(Request, Project);
        TRunOptions Options = RunOptionsFor(Request, Project);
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
        if (Options.Report) {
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
        Connect(Connection, ConnectionString);
        if (Request.Run && !Request.DryRun)
            return RunCommand(Connection, Request, Project, Options, ConnectionString, Run, Log, Watch, Deadline);
        TPreparedRun Prepared;
        try {
            Prepared = PrepareRun(Connection, Options, Request.Plan || Request.Session);
        } catch (const Exception& E) {
            throw TExit{ecBatchFailed, QStringLiteral("cannot read the catalogue: %1").arg(E.Message())};
        }
        // A session's standard error stays for its log, which --verbose asks
        // for; what the preparation says besides comes with it.
        ReportPreparation(Prepared, Request.Session && Request.Verbosity != TRequest::vbVerbose ? TRequest::vbQuiet
                                                                                                  : Request.Verbosity);
        // A plan shows what would refuse the run; a refused run sends
        // nothing, and neither does its script.
        if (!Request.Plan && !Prepared.Refusals.isEmpty())
            throw TExit{ecBadInput, InWords(Prepared.Refusals.first())};
        SaveRequestedProject(Request, Project, Prepared, ConnectionString);
        if (Request.Plan)
            return PrintPlan(Connection, Request, Prepared);
        if (Request.Session)
            return TSession(Request, Options, Connection, Command, Watch, std::move(Prepared)).Serve();
        return PrintDryRun(Prepared, ConnectionString);
    } catch (const TExit& Exit) {
        if (!Exit.Message.isEmpty())
            Complain(Exit.Message);
        return Exit.Status;
    }
}
