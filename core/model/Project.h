#pragma once

#include "TableListModel.h"

#include <QString>
#include <QStringList>

// The most retries a run takes, however many a file or an option asks.
constexpr int MaxRetries = 100;

// The main window's working state, and what a project file holds: the
// window edits it in place and the command line runs it. It validates
// nothing; the window's commands judge the values.
class TProject {
public:
    TProject();
    virtual ~TProject() = default;
    TProject(const TProject&) = delete;
    TProject& operator=(const TProject&) = delete;

    void ClearAll();
    // Writes the project into the file, keeping whatever else the file holds.
    void SaveToFile(const QString& AFileName);
    // Whether the last save took the rights of others away from an existing
    // file, since the connection string holds a password.
    bool PermissionsNarrowed() const { return FPermissionsNarrowed; }
    // Replaces every field from the file; a file that is not a project leaves
    // the project as it was.
    void LoadFromFile(const QString& AFileName);

    QString FileName() const { return FFileName; }
    void SetFileName(const QString& Value) { FFileName = Value; }
    QString ConnectionString() const { return FConnectionString; }
    // The tables' entries are read with the rules of the database that the
    // connection string names.
    void SetConnectionString(const QString& Value);
    QStringList& CommandText() { return FCommandText; }
    const QStringList& CommandText() const { return FCommandText; }
    // The template as the window sends its lines: every line followed by
    // CRLF.
    QString SentTemplate() const;
    bool Transaction() const { return FTransaction; }
    void SetTransaction(bool Value) { FTransaction = Value; }
    // Identities and sequences of the listed tables restarted after a run
    // whose statements all succeeded; kept as "reseed=1" only when on.
    bool Reseed() const { return FReseed; }
    void SetReseed(bool Value) { FReseed = Value; }
    // Foreign keys checked once at the end of the run, not statement by
    // statement; needs the run in one transaction. Kept as "deferkeys=1"
    // only when on.
    bool DeferKeys() const { return FDeferKeys; }
    void SetDeferKeys(bool Value) { FDeferKeys = Value; }
    // Run the statements of the tables that hold rows only.
    bool SkipEmpty() const { return FSkipEmpty; }
    void SetSkipEmpty(bool Value) { FSkipEmpty = Value; }
    // How many times a run rolled back by a temporary failure starts again;
    // kept as "retries=N" only when not 0.
    int Retries() const { return FRetries; }
    void SetRetries(int Value) { FRetries = Value; }
    // A bound on a whole run, in seconds, connecting included; 0 for none.
    // Kept as "timeout=S" only when set.
    int Timeout() const { return FTimeout; }
    void SetTimeout(int Value) { FTimeout = Value; }
    // A list that comes from the catalogue at each run (the command line's
    // --all-tables, its --schema and --exclude patterns and
    // --include-migration-tables), kept as "alltables=1", "schemas=...",
    // "excludes=..." and "migrationtables=1"; the table list is then what
    // the last save found, for a reader that does not know the rule.
    struct TListRule {
        bool AllTables = false;
        QStringList Schemas;
        QStringList Excludes;
        bool IncludeMigrationTables = false;
    };
    const TListRule& ListRule() const { return FListRule; }
    void SetListRule(const TListRule& Value) { FListRule = Value; }
    // The listed tables, and their entries as the file keeps them.
    TTableListModel& Tables() { return FTables; }
    const TTableListModel& Tables() const { return FTables; }
    const QStringList TableList() const { return FTables.Entries(); }
    void SetTableList(const QStringList& Entries) { FTables.SetEntries(Entries); }

private:
    QString FFileName;
    QString FConnectionString;
    QStringList FCommandText;
    bool FTransaction = true;
    TTableListModel FTables;
    bool FReseed = false;
    bool FDeferKeys = false;
    bool FSkipEmpty = false;
    int FRetries = 0;
    int FTimeout = 0;
    TListRule FListRule;
    bool FPermissionsNarrowed = false;
};

// Loads a project file that the user named outside the open dialog (on the
// command line). A failure names the file: "PATH: No such file or directory."
// for a file that cannot be read, "PATH: Unknown project file." for one that
// is not a project.
void LoadProjectFileNamed(TProject& Project, const QString& FileName);
