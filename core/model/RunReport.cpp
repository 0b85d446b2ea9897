#include "RunReport.h"

#include "Exceptions.h"
#include "SystemPaths.h"
#include "Template.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QFileInfo>

#include <string>

namespace {

// Compact JSON written as it goes: a session answers a report after every
// reset, and building it as a QJsonObject of hundreds of tables first cost
// more than the reset's own statements. Keys are written in the order that
// QJsonObject sorts them, so that a report reads the same either way.
class TJsonText {
public:
    TJsonText& Key(const char* Name)
    {
        Word(Name);
        FText += ':';
        FComma = false;
        return *this;
    }
    TJsonText& Open(char Bracket)
    {
        Separate();
        FText += Bracket;
        FComma = false;
        return *this;
    }
    TJsonText& Close(char Bracket)
    {
        FText += Bracket;
        FComma = true;
        return *this;
    }
    TJsonText& Text(QStringView Value)
    {
        Separate();
        FText += '"';
        const char16_t* const Units = Value.utf16();
        for (qsizetype i = 0; i < Value.size(); ++i) {
            if (Units[i] >= 0x80) {
                // The rest as UTF-8, whose bytes beyond ASCII need no escape.
                for (const char Byte : Value.mid(i).toUtf8())
                    Escaped(Byte);
                break;
            }
            Escaped(char(Units[i]));
        }
        FText += '"';
        FComma = true;
        return *this;
    }
    // A word of the program's own, which needs no escape.
    TJsonText& Word(const char* Ascii)
    {
        Separate();
        FText += '"';
        FText += Ascii;
        FText += '"';
        FComma = true;
        return *this;
    }
    TJsonText& TextOrNull(const QString& Value) { return Value.isEmpty() ? Null() : Text(Value); }
    TJsonText& Number(qint64 Value)
    {
        Separate();
        FText += std::to_string(Value);
        FComma = true;
        return *this;
    }
    TJsonText& CountOrNull(qint64 Value) { return Value < 0 ? Null() : Number(Value); }
    TJsonText& Boolean(bool Value) { return Literal(Value ? "true" : "false"); }
    TJsonText& BooleanOrNull(const std::optional<bool>& Value) { return Value ? Boolean(*Value) : Null(); }
    TJsonText& Null() { return Literal("null"); }
    // A value already written as compact JSON.
    TJsonText& Raw(const QByteArray& Json)
    {
        Separate();
        FText.append(Json.constData(), size_t(Json.size()));
        FComma = true;
        return *this;
    }
    QByteArray Take() const { return QByteArray(FText.data(), qsizetype(FText.size())); }
    void Reserve(qsizetype Size) { FText.reserve(size_t(Size)); }

private:
    TJsonText& Literal(const char* Word)
    {
        Separate();
        FText += Word;
        FComma = true;
        return *this;
    }
    void Separate()
    {
        if (FComma)
            FText += ',';
    }
    void Escaped(char C)
    {
        switch (C) {
        case '"':
            FText += "\\\"";
            break;
        case '\\':
            FText += "\\\\";
            break;
        case '\b':
            FText += "\\b";
            break;
        case '\f':
            FText += "\\f";
            break;
        case '\n':
            FText += "\\n";
            break;
        case '\r':
            FText += "\\r";
            break;
        case '\t':
            FText += "\\t";
            break;
        default:
            if (uchar(C) < 0x20) {
                static const char Hex[] = "0123456789abcdef";
                FText += "\\u00";
                FText += Hex[uchar(C) >> 4];
                FText += Hex[uchar(C) & 0xf];
            } else
                FText += C;
        }
    }
    // A std::string: appending to it is inline, where QByteArray's is a call.
    std::string FText;
    bool FComma = false;
};

// In UTC, so that reports from machines in different time zones compare directly.
QString Timestamp(const QDateTime& Time)
{
    return Time.toUTC().toString(Qt::ISODateWithMs);
}

// Whether what the run's statements did stayed: with the transaction only
// once committed; unknown where the commit lost its answer.
std::optional<bool> WorkKept(const TRunReport& Report)
{
    // Without the transaction nothing undoes a statement that succeeded, however the run ended.
    if (!Report.Transaction)
        return true;
    // The run ended by an exception, so no commit was reported and the work counts as undone.
    if (!Report.Result)
        return false;
    switch (*Report.Result) {
    case TBatchOutcome::boSucceeded:
    case TBatchOutcome::boCompletedWithErrors: // the commit went through; what followed it failed
        return true;
    case TBatchOutcome::boOutcomeUnknown:
        return std::nullopt;
    case TBatchOutcome::boRolledBack:
    case TBatchOutcome::boStopped:
        break;
    }
    return false;
}

// What became of one table: "emptied" (checked empty at the end), "done",
// "failed" (its statement, or rows remain after it), "rolled back" (done,
// then undone with the transaction), "skipped", "not run"; and whether its
// statement's work stayed (none: nobody knows).
enum TOutcomeKind { okEmptied, okDone, okFailed, okRolledBack, okSkipped, okNotRun, okKinds };
const char* const OutcomeWords[okKinds] = {"emptied", "done", "failed", "rolled back", "skipped", "not run"};

struct TTableOutcome {
    TOutcomeKind Kind = okNotRun;
    std::optional<bool> Stayed = false;
};

TTableOutcome OutcomeOf(const TTableResult& Table, const std::optional<bool>& Kept)
{
    TTableOutcome Result;
    switch (Table.Outcome) {
    case TTableResult::trSucceeded:
        Result.Stayed = Kept;
        if (Table.Emptied == false)
            Result.Kind = okFailed;
        else if (Kept == false)
            Result.Kind = okRolledBack;
        else
            Result.Kind = Table.Emptied ? okEmptied : okDone;
        break;
    case TTableResult::trFailed:
        Result.Kind = okFailed;
        break;
    case TTableResult::trSkipped:
        Result.Kind = okSkipped;
        break;
    case TTableResult::trNotRun:
        break;
    }
    return Result;
}

void WriteTable(TJsonText& Json, const TTableResult& Table, const TTableOutcome& Outcome)
{
    const bool Failed = Outcome.Kind == okFailed;
    Json.Open('{');
    Json.Key("emptied").BooleanOrNull(Table.Emptied);
    Json.Key("kept").BooleanOrNull(Outcome.Stayed);
    if (Failed)
        Json.Key("message").Text(Table.Message);
    Json.Key("milliseconds").CountOrNull(Table.Milliseconds);
    Json.Key("outcome").Word(OutcomeWords[Outcome.Kind]);
    Json.Key("rowsAffected").CountOrNull(Table.RowsAffected);
    if (Failed)
        Json.Key("sqlState").TextOrNull(Table.SqlState);
    Json.Key("statement").Text(StatementAsText(Table.Statement));
    Json.Key("table").Text(Table.Table);
    Json.Close('}');
}

} // namespace

QString OutcomeName(TBatchOutcome Outcome)
{
    // There is no default label, so a compiler can warn when a new outcome is added without a
    // word.
    switch (Outcome) {
    case TBatchOutcome::boSucceeded:
        return QStringLiteral("succeeded");
    case TBatchOutcome::boCompletedWithErrors:
        return QStringLiteral("completed with errors");
    case TBatchOutcome::boRolledBack:
        return QStringLiteral("rolled back");
    case TBatchOutcome::boOutcomeUnknown:
        return QStringLiteral("unknown");
    case TBatchOutcome::boStopped:
        break;
    }
    return QStringLiteral("interrupted");
}

QByteArray RunReportLine(const TRunReport& Report)
{
    const std::optional<bool> Kept = WorkKept(Report);
    QList<TTableOutcome> Outcomes;
    Outcomes.reserve(Report.Tables.size());
    int Counts[okKinds] = {};
    qint64 Rows = 0;
    for (const TTableResult& Table : Report.Tables) {
        const TTableOutcome Outcome = OutcomeOf(Table, Kept);
        ++Counts[Outcome.Kind];
        if (Table.RowsAffected > 0)
            Rows += Table.RowsAffected;
        Outcomes << Outcome;
    }
    TJsonText Json;
    Json.Reserve(512 + 160 * Report.Tables.size());
    Json.Open('{');
    if (const auto& Looked = Report.LookedAgain) {
        Json.Key("afterCommitUnknown").Open('{');
        Json.Key("at").Text(Timestamp(Looked->At));
        Json.Key("empty").Boolean(Looked->Failure.isEmpty() && Looked->HoldingRows.isEmpty());
        Json.Key("failure").TextOrNull(Looked->Failure);
        Json.Key("holdingRows").Open('[');
        for (const QString& Entry : Looked->HoldingRows)
            Json.Text(Entry);
        Json.Close(']');
        if (!Looked->Node.isEmpty())
            Json.Key("node").Text(Looked->Node);
        if (!Looked->Role.isEmpty())
            Json.Key("role").Text(Looked->Role);
        Json.Close('}');
    }
    Json.Key("attempts").Open('[');
    for (const TAttemptResult& Attempt : Report.Attempts) {
        Json.Open('{');
        Json.Key("failure").TextOrNull(Attempt.Failure);
        Json.Key("milliseconds").Number(Attempt.Milliseconds);
        if (!Attempt.Node.isEmpty())
            Json.Key("node").Text(Attempt.Node);
        Json.Key("outcome").Text(Attempt.Outcome ? OutcomeName(*Attempt.Outcome) : QStringLiteral("failed"));
        Json.Key("retried").Boolean(Attempt.Retried);
        Json.Key("sqlState").TextOrNull(Attempt.SqlState);
        Json.Key("temporary").Boolean(Attempt.Temporary);
        Json.Close('}');
    }
    Json.Close(']');
    if (Report.Brief)
        Json.Key("brief").Boolean(true);
    Json.Key("database").Open('{');
    Json.Key("database").Text(Report.Database);
    Json.Key("dbms").Text(Report.Dbms);
    if (!Report.Durability.isEmpty())
        Json.Key("durability").Text(Report.Durability);
    if (!Report.Node.isEmpty())
        Json.Key("node").Text(Report.Node);
    if (!Report.Role.isEmpty())
        Json.Key("role").Text(Report.Role);
    Json.Key("server").Text(Report.Server);
    Json.Close('}');
    Json.Key("ended").Text(Timestamp(Report.Ended));
    Json.Key("exitStatus").Number(Report.ExitStatus);
    Json.Key("milliseconds").Number(Report.Started.msecsTo(Report.Ended));
    Json.Key("outcome").Text(Report.Outcome);
    Json.Key("program").Text(QCoreApplication::applicationVersion());
    if (Report.Reconnected)
        Json.Key("reconnected").Boolean(true);
    if (Report.Refreshed)
        Json.Key("refreshed").Boolean(true);
    if (!Report.Refusals.isEmpty()) {
        Json.Key("refusals");
        Json.Raw(QJsonDocument(Report.Refusals).toJson(QJsonDocument::Compact));
    }
    Json.Key("started").Text(Timestamp(Report.Started));
    Json.Key("summary").Open('{');
    Json.Key("done").Number(Counts[okDone]);
    Json.Key("emptied").Number(Counts[okEmptied]);
    Json.Key("failed").Number(Counts[okFailed]);
    Json.Key("notRun").Number(Counts[okNotRun]);
    Json.Key("rolledBack").Number(Counts[okRolledBack]);
    Json.Key("rowsAffected").Number(Rows);
    Json.Key("skipped").Number(Counts[okSkipped]);
    Json.Key("tables").Number(Report.Tables.size());
    Json.Close('}');
    Json.Key("tables").Open('[');
    for (qsizetype i = 0; i < Report.Tables.size(); ++i)
        if (!Report.Brief || Outcomes[i].Kind == okFailed)
            WriteTable(Json, Report.Tables[i], Outcomes[i]);
    Json.Close(']');
    Json.Key("transaction").Boolean(Report.Transaction);
    Json.Key("version").Number(JsonFormatVersion);
    Json.Close('}');
    return Json.Take();
}

QByteArray RunReportJson(const TRunReport& Report)
{
    return QJsonDocument::fromJson(RunReportLine(Report)).toJson(QJsonDocument::Indented);
}

TReportTarget ResolveReportTarget(const QString& FileName)
{
    TReportTarget Target;
    // A link is followed to the file it names: the report replaces that
    // file and the link stays.
    Target.Path = FinalPath(FileName);
    if (Target.Path.isEmpty()) {
        Target.Problem = QStringLiteral("cannot write the report %1: its symbolic links form a loop").arg(FileName);
        return Target;
    }
    const QString Shown = Target.Path == QFileInfo(FileName).absoluteFilePath()
                              ? FileName
                              : QStringLiteral("%1 (%2)").arg(FileName, Target.Path);
    const QFileInfo File(Target.Path);
    // The report replaces its file by a rename: a device or a FIFO would be
    // replaced by a plain file, a folder cannot be.
    if (File.exists() && !File.isFile())
        Target.Problem = QStringLiteral("cannot write the report %1: it exists and is not a regular file").arg(Shown);
    else if (const QFileInfo Folder(File.absolutePath()); !Folder.isDir())
        Target.Problem = QStringLiteral("cannot write the report %1: the folder %2 does not exist")
                             .arg(Shown, Folder.absoluteFilePath());
    else if (!Folder.isWritable())
        Target.Problem = QStringLiteral("cannot write the report %1: the folder %2 cannot be written")
                             .arg(Shown, Folder.absoluteFilePath());
    return Target;
}

void WriteRunReport(const TRunReport& Report, const QString& Path)
{
    ReplaceFileWhole(Path, RunReportJson(Report));
}
