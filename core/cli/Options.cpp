#include "Options.h"

#include "CommandLine.h"
#include "Output.h"
#include "Project.h"
#include "RunOptions.h"
#include "StrUtils.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QRegularExpression>

#include <limits>

TExit BadUsage(const QString& Message)
{
    return {ecBadInput, Message + QStringLiteral("\nTry 'clearhold --help'.")};
}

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
    "  3    the connection could not be opened (with --retry or --retry-for: a\n"
    "       refused login, a database or host that does not exist, a bad\n"
    "       string; a reason that may pass gives 75)\n"
    "  4    the connection was lost during the commit: whether the database\n"
    "       committed is unknown (never reported as a rollback)\n"
    "  74   the run ended as standard error says (\"committed; the report could\n"
    "       not be written: ...\"), and its --report could not be written\n"
    "  75   rolled back, after any --retry, for a reason that may pass (a\n"
    "       serialization failure, a deadlock, a node not ready, a connection\n"
    "       lost before the commit or while the catalogue was read, --timeout\n"
    "       run out while another client held a listed table), or, with\n"
    "       --retry or --retry-for, a connection that could not be opened\n"
    "       (again) for such a reason (no primary yet, a server starting up or\n"
    "       in recovery, the connection refused or timed out): nothing\n"
    "       changed, and running again may succeed\n"
    "  130  interrupted (SIGINT, SIGTERM): nothing further ran, nothing was\n"
    "       committed\n"
    "Exit status of --plan: 0 when nothing found would make the run fail or\n"
    "change tables outside the list, 1 when something would; 2 and 3 as above.\n"
    "Exit status of --session: 0 at quit or the end of its input, 130 at an\n"
    "interrupt; 2 and 3 as above when it cannot start.\n"
    "Exit status over --targets (or several --connection): 0 where every\n"
    "target's is; else the most severe of theirs, in this order: 4 (a person\n"
    "must look), 74, 1, 2, 3, 75, 130. 2 also where the targets cannot be read.\n"
    "\n"
    "The connection string of the project is replaced by --connection, or else\n"
    "by the environment variable CLEARHOLD_CONNECTION when it is not empty.\n"
    "Prefer the variable for passwords: other users can read a process's\n"
    "arguments.\n";


// "90", "90s", "2m", "1h" in seconds; 0 where it is none of these, or
// more than a day.
int DurationSeconds(const QString& Text)
{
    static const QRegularExpression Form(QStringLiteral("\\A([0-9]{1,6})([smh]?)\\z"));
    const QRegularExpressionMatch M = Form.match(Text.trimmed());
    if (!M.hasMatch())
        return 0;
    const QString Unit = M.captured(2);
    const qint64 Seconds = M.captured(1).toLongLong()
                           * (Unit == QLatin1String("m") ? 60 : Unit == QLatin1String("h") ? 3600 : 1);
    return Seconds <= 86400 ? int(Seconds) : 0;
}

// The targets that a --targets file lists: a connection string or URL a
// line, a label and a tab before it where wanted; empty lines and those
// starting with # are left out.
QList<TRequest::TTarget> ReadTargets(const QString& FileName)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Text))
        throw TExit{ecBadInput, QStringLiteral("cannot read the targets file %1: %2").arg(FileName, File.errorString())};
    QList<TRequest::TTarget> Targets;
    QSet<QString> Labels;
    int Number = 0;
    for (const QByteArray& Bytes : File.readAll().split('\n')) {
        ++Number;
        // The tab is the line's own: only the rest is trimmed.
        const QString Line = QString::fromUtf8(Bytes);
        if (Line.trimmed().isEmpty() || Line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        TRequest::TTarget Target;
        const qsizetype Tab = Line.indexOf(QLatin1Char('\t'));
        Target.Connection = (Tab < 0 ? Line : Line.mid(Tab + 1)).trimmed();
        if (Tab >= 0)
            Target.Label = Line.left(Tab).trimmed();
        if (Target.Connection.isEmpty())
            throw TExit{ecBadInput, QStringLiteral("%1, line %2: a label without a connection").arg(FileName).arg(Number)};
        if (!Target.Label.isEmpty() && Labels.contains(Target.Label))
            throw TExit{ecBadInput,
                        QStringLiteral("%1, line %2: the label %3 is given twice").arg(FileName).arg(Number).arg(Target.Label)};
        Labels.insert(Target.Label);
        Targets.append(Target);
    }
    return Targets;
}

QStringList Arguments(int argc, char* argv[])
{
    QStringList List;
    for (int i = 0; i < argc; ++i)
        List << QString::fromLocal8Bit(argv[i]);
    return List;
}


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
        Valued("connection", "string", "Connects with STRING (a connection string or a database URL) instead of the "
                                       "project's connection string; given more than once, runs over each as "
                                       "--targets does.");
    const QCommandLineOption TargetsOption = Valued(
        "targets", "file", "Runs --run, --plan or --dry-run over each database that FILE lists, in one process: a "
                           "connection string or database URL a line, a label and a tab before it where wanted, # "
                           "before a comment. Each line of output starts with the target's label (its database and "
                           "host where none is given), --report writes one document with each target's report, and "
                           "the exit status is the most severe: 4, then 1, 2, 3, 75, 130.");
    const QCommandLineOption JobsOption = Valued(
        "jobs", "n", "With --targets, runs N targets at once (by default as many as there are targets or cores, the "
                     "fewer).");
    const QCommandLineOption FailFastOption =
        Flag("fail-fast", "With --targets, a target that fails stops the others, and those not started are not run.");
    const QCommandLineOption TemplateOption =
        Valued("template", "text", "Runs TEXT over each table in place of the project's template.");
    const QCommandLineOption TruncateOption = Flag(
        "truncate", "Truncates the tables in place of the template's statements: for large tables, whose deletes are "
                    "slow (triggers on delete do not fire). On PostgreSQL one statement truncates them all in the "
                    "transaction; SQLite has no truncate and deletes; MariaDB's commits at once and needs "
                    "--no-transaction.");
    const QCommandLineOption TransactionOption =
        Flag("transaction", "Runs in one transaction, rolled back at the first failure.");
    const QCommandLineOption NoTransactionOption =
        Flag("no-transaction", "Runs without a transaction: each statement stays done.");
    const QCommandLineOption RetryOption =
        Valued("retry", "n", "With the transaction, runs again from the first table, at most N times, a run rolled "
                             "back by a serialization failure, a deadlock, a node not ready or a connection lost "
                             "before the commit, after a pause growing with each try.");
    const QCommandLineOption RetryForOption = Valued(
        "retry-for", "duration",
        "As --retry, for as long as DURATION (90, 90s, 2m, 1h) since the first failure instead of a number of "
        "times, with pauses growing to 3 s: long enough to outlast a failover, whose new primary is found as the "
        "connection is opened again. A login that fails for a reason that may pass is tried again too.");
    const QCommandLineOption WaitForStandbysOption = Flag(
        "wait-for-standbys", "With the transaction, the commit returns only once the server's synchronous standbys "
                             "have applied it (PostgreSQL's remote_apply): a failover right after it cannot undo it. "
                             "Refused where the server has none.");
    const QCommandLineOption TimeoutOption =
        Valued("timeout", "seconds", "Bounds the whole run, connecting included: then the running statement is "
                                     "cancelled, the run rolled back, and the exit status is 1 (75 where another "
                                     "client held a listed table all the while).");
    const QCommandLineOption AllowDriverPathOption =
        Flag("allow-driver-path", "Lets the connection string name its ODBC driver by a library path, which loads "
                                  "and runs that library.");
    const QCommandLineOption AllowKeyOption =
        Valued("allow-key", "name", "Lets the connection string set the key NAME, which Clearhold does not "
                                    "accept for its driver; may be repeated.");
    const QCommandLineOption AllowCascadeOption =
        Flag("allow-cascade", "Lets foreign keys of unlisted tables cascade into their rows (ON DELETE CASCADE, "
                              "SET NULL, SET DEFAULT).");
    const QCommandLineOption AllowWritesOption =
        Valued("allow-writes", "pattern", "Lets triggers and rules write the unlisted tables whose schema.table or "
                                          "table matches PATTERN (an audit log), and lets a listed view or other "
                                          "object that is no table run, with what its delete reaches; may be "
                                          "repeated.");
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
        Valued("format", "format",
               "With --plan, prints it as text (the default), json, or dot (a Graphviz graph: clearhold --plan "
               "... --format dot | dot -Tsvg > plan.svg).");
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
         {&RunOption, &PlanOption, &DryRunOption, &SessionOption, &ConnectionOption, &TargetsOption, &JobsOption,
          &FailFastOption, &TemplateOption,
          &TruncateOption, &TransactionOption, &NoTransactionOption, &RetryOption, &RetryForOption, &TimeoutOption, &WaitForStandbysOption, &AllowDriverPathOption, &AllowKeyOption,
          &AllowCascadeOption, &AllowWritesOption}},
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
        if (Unknown) {
            // "--tabel": the long options a typo away.
            QStringList Names;
            for (const QString& Name : Known)
                if (Name.size() > 1)
                    Names << Name;
            QStringList Close;
            for (const QString& Name :
                 CloseMatches(Word.mid(Long ? 2 : 1).section(QLatin1Char('='), 0, 0).toLower(), Names))
                Close << QStringLiteral("--") + Name;
            throw BadUsage(QStringLiteral("unknown option '%1'%2")
                               .arg(Word.section(QLatin1Char('='), 0, 0),
                                    Close.isEmpty() ? QString()
                                                    : QStringLiteral(" (did you mean %1?)")
                                                          .arg(Close.join(QStringLiteral(" or ")))));
        }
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
    for (const QCommandLineOption* Option : {&RunOption, &PlanOption, &SessionOption, &FormatOption, &ReportOption,
                                             &RetryOption, &RetryForOption, &TimeoutOption, &TemplateOption, &SaveOption,
                                             &TargetsOption, &JobsOption})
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
    for (const QCommandLineOption* Option : {&RetryOption, &RetryForOption, &TimeoutOption})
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
    if (Parser.isSet(RetryForOption)) {
        Request.RetryFor = DurationSeconds(Parser.value(RetryForOption));
        if (Request.RetryFor < 1)
            throw BadUsage(QStringLiteral("--retry-for takes a duration of 1 s or more: seconds, or a number with s, "
                                          "m or h (60s, 2m), not '%1'")
                               .arg(Parser.value(RetryForOption)));
    }
    Request.Timeout = Count(TimeoutOption, 1, std::numeric_limits<int>::max(),
                            QStringLiteral("takes a whole number of seconds, 1 or more"));
    const QString Format = Parser.isSet(FormatOption) ? Parser.value(FormatOption) : QStringLiteral("text");
    if (Format != QLatin1String("text") && Format != QLatin1String("json") && Format != QLatin1String("dot"))
        throw BadUsage(QStringLiteral("--format takes text, json or dot, not '%1'").arg(Format));
    Request.Json = Format == QLatin1String("json");
    Request.Dot = Format == QLatin1String("dot");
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
    Request.Truncate = Parser.isSet(TruncateOption);
    if (Request.Truncate && Request.Template)
        throw BadUsage(QStringLiteral("--truncate and --template exclude each other"));
    Request.Transaction = Switch(TransactionOption, NoTransactionOption);
    Request.DeferKeys = Switch(DeferKeysOption, NoDeferKeysOption);
    Request.Reseed = Switch(ReseedOption, NoReseedOption);
    Request.SkipEmpty = Switch(SkipEmptyOption, NoSkipEmptyOption);
    Request.AllowDriverPath = Parser.isSet(AllowDriverPathOption);
    Request.AllowKeys = Parser.values(AllowKeyOption);
    Request.AllowCascade = Parser.isSet(AllowCascadeOption);
    Request.WaitForStandbys = Parser.isSet(WaitForStandbysOption);
    Request.AllowWrites = Parser.values(AllowWritesOption);
    if (Parser.isSet(QuietOption) && Parser.isSet(VerboseOption))
        throw BadUsage(QStringLiteral("--quiet and --verbose exclude each other"));
    Request.Verbosity = Parser.isSet(QuietOption)     ? TRequest::vbQuiet
                        : Parser.isSet(VerboseOption) ? TRequest::vbVerbose
                                                      : TRequest::vbNormal;
    if (Parser.isSet(ReportOption))
        Request.ReportFile = Parser.value(ReportOption);
    if (Parser.isSet(SaveOption))
        Request.SaveFile = Parser.value(SaveOption);
    const QStringList Connections = Parser.values(ConnectionOption);
    if (Connections.size() == 1)
        Request.Connection = Connections.first();
    Request.Fleet = Connections.size() > 1 || Parser.isSet(TargetsOption);
    if (Request.Fleet) {
        if (Request.Session)
            throw BadUsage(QStringLiteral("--session takes one connection, not --targets or several --connection"));
        if (Request.SaveFile)
            throw BadUsage(QStringLiteral("--save takes one connection, not --targets or several --connection"));
        Request.Connection.reset();
        for (const QString& Connection : Connections)
            Request.Targets.append({QString(), Connection});
        if (Parser.isSet(TargetsOption))
            Request.Targets += ReadTargets(Parser.value(TargetsOption));
        if (Request.Targets.isEmpty())
            throw TExit{ecBadInput, QStringLiteral("%1 lists no target").arg(Parser.value(TargetsOption))};
        Request.Jobs = std::max(0, Count(JobsOption, 1, 256, QStringLiteral("takes a number from 1 to 256")));
        Request.FailFast = Parser.isSet(FailFastOption);
    } else {
        for (const QCommandLineOption* Option : {&JobsOption, &FailFastOption})
            if (Parser.isSet(*Option))
                throw BadUsage(QStringLiteral("--%1 needs --targets or several --connection")
                                   .arg(Option->names().first()));
    }
    // Without a project the options say what to run over.
    if (Request.FileName.isEmpty() && Request.Tables.isEmpty() && !Request.AllTables)
        throw BadUsage(QStringLiteral("%1 without a project needs --table or --all-tables")
                           .arg(Request.Plan      ? QStringLiteral("--plan")
                                : Request.Run     ? QStringLiteral("--run")
                                : Request.Session ? QStringLiteral("--session")
                                                  : QStringLiteral("--dry-run")));
    return Request;
}


} // namespace

TRequest ParseCommandLine(int argc, char* argv[])
{
    return TCommandLine().Parse(argc, argv);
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

