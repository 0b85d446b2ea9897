#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for: its options read, checked and turned into
// a request, --help and --version answered.

// Ends the command with an exit status, after its message (if any) on
// standard error.
struct TExit {
    int Status;
    QString Message;
};

// A refused command line: its message and the pointer to --help.
TExit BadUsage(const QString& Message);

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
    // The database's truncate in place of the template.
    bool Truncate = false;
    // Switches given either way, over the project's.
    std::optional<bool> Transaction;
    std::optional<bool> DeferKeys;
    std::optional<bool> Reseed;
    std::optional<bool> SkipEmpty;
    bool AllowDriverPath = false;
    QStringList AllowKeys;
    bool AllowCascade = false;
    QStringList AllowWrites;
    // -1 where the option is not given.
    int Retries = -1;
    // --retry-for, in seconds; -1 where not given.
    int RetryFor = -1;
    bool WaitForStandbys = false;
    int Timeout = -1;
    bool Json = false;
    bool Dot = false;
    std::optional<QString> ReportFile;
    std::optional<QString> SaveFile;
    std::optional<QString> Connection;
    // A fleet: the targets, each a connection string or database URL with
    // its label (--targets FILE, and --connection given more than once), run
    // --jobs at once (0: as many as there are targets or cores, the fewer).
    struct TTarget {
        QString Label;
        QString Connection;
    };
    QList<TTarget> Targets;
    bool Fleet = false;
    int Jobs = 0;
    bool FailFast = false;
    enum TVerbosity { vbQuiet, vbNormal, vbVerbose } Verbosity = vbNormal;
};

// Reads the command line; help and the version are printed here and end the
// command (thrown as TExit), as a refused option does.
TRequest ParseCommandLine(int argc, char* argv[]);

// A finding's or refusal's text in the command line's words: its options
// where the text names a run's settings.
QString InWords(const QString& Text);
