#include "RunReport.h"

#include "Exceptions.h"
#include "Template.h"

#include <QCoreApplication>
#include <QHash>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QJsonValue CountOrNull(qint64 Value)
{
    return Value < 0 ? QJsonValue() : QJsonValue(Value);
}

QJsonValue TextOrNull(const QString& Text)
{
    return Text.isEmpty() ? QJsonValue() : QJsonValue(Text);
}

QString Timestamp(const QDateTime& Time)
{
    return Time.toUTC().toString(Qt::ISODateWithMs);
}

// Whether what the run's statements did stayed: with the transaction only
// once committed; unknown where the commit lost its answer.
std::optional<bool> WorkKept(const TRunReport& Report)
{
    if (!Report.Transaction)
        return true;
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
// statement's work stayed.
QJsonObject TableJson(const TTableResult& Table, const std::optional<bool>& Kept)
{
    QString Outcome = QStringLiteral("not run");
    QJsonValue Stayed = false;
    switch (Table.Outcome) {
    case TTableResult::trSucceeded:
        Stayed = Kept ? QJsonValue(*Kept) : QJsonValue();
        if (Table.Emptied == false)
            Outcome = QStringLiteral("failed");
        else if (Kept == false)
            Outcome = QStringLiteral("rolled back");
        else
            Outcome = Table.Emptied ? QStringLiteral("emptied") : QStringLiteral("done");
        break;
    case TTableResult::trFailed:
        Outcome = QStringLiteral("failed");
        break;
    case TTableResult::trSkipped:
        Outcome = QStringLiteral("skipped");
        break;
    case TTableResult::trNotRun:
        break;
    }
    QJsonObject Entry{{QStringLiteral("table"), Table.Table},
                      {QStringLiteral("statement"), StatementAsText(Table.Statement)},
                      {QStringLiteral("outcome"), Outcome},
                      {QStringLiteral("kept"), Stayed},
                      {QStringLiteral("milliseconds"), CountOrNull(Table.Milliseconds)},
                      {QStringLiteral("rowsAffected"), CountOrNull(Table.RowsAffected)},
                      {QStringLiteral("emptied"), Table.Emptied ? QJsonValue(*Table.Emptied) : QJsonValue()}};
    if (Outcome == QLatin1String("failed")) {
        Entry.insert(QStringLiteral("sqlState"), TextOrNull(Table.SqlState));
        Entry.insert(QStringLiteral("message"), Table.Message);
    }
    return Entry;
}

} // namespace

QString OutcomeName(TBatchOutcome Outcome)
{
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

QJsonObject RunReportObject(const TRunReport& Report)
{
    const std::optional<bool> Kept = WorkKept(Report);
    QJsonArray Tables;
    QHash<QString, int> Counts;
    qint64 Rows = 0;
    for (const TTableResult& Table : Report.Tables) {
        const QJsonObject Entry = TableJson(Table, Kept);
        ++Counts[Entry[QStringLiteral("outcome")].toString()];
        if (Table.RowsAffected > 0)
            Rows += Table.RowsAffected;
        Tables.append(Entry);
    }
    QJsonArray Attempts;
    for (const TAttemptResult& Attempt : Report.Attempts)
        Attempts.append(QJsonObject{
            {QStringLiteral("outcome"), Attempt.Outcome ? OutcomeName(*Attempt.Outcome) : QStringLiteral("failed")},
            {QStringLiteral("milliseconds"), Attempt.Milliseconds},
            {QStringLiteral("failure"), TextOrNull(Attempt.Failure)},
            {QStringLiteral("sqlState"), TextOrNull(Attempt.SqlState)},
            {QStringLiteral("temporary"), Attempt.Temporary},
            {QStringLiteral("retried"), Attempt.Retried}});
    const QJsonObject Summary{{QStringLiteral("tables"), Tables.size()},
                              {QStringLiteral("emptied"), Counts.value(QStringLiteral("emptied"))},
                              {QStringLiteral("done"), Counts.value(QStringLiteral("done"))},
                              {QStringLiteral("failed"), Counts.value(QStringLiteral("failed"))},
                              {QStringLiteral("rolledBack"), Counts.value(QStringLiteral("rolled back"))},
                              {QStringLiteral("skipped"), Counts.value(QStringLiteral("skipped"))},
                              {QStringLiteral("notRun"), Counts.value(QStringLiteral("not run"))},
                              {QStringLiteral("rowsAffected"), Rows}};
    QJsonObject Document{
        {QStringLiteral("version"), JsonFormatVersion},
        {QStringLiteral("program"), QCoreApplication::applicationVersion()},
        {QStringLiteral("database"), QJsonObject{{QStringLiteral("dbms"), Report.Dbms},
                                                 {QStringLiteral("database"), Report.Database},
                                                 {QStringLiteral("server"), Report.Server}}},
        {QStringLiteral("started"), Timestamp(Report.Started)},
        {QStringLiteral("ended"), Timestamp(Report.Ended)},
        {QStringLiteral("milliseconds"), Report.Started.msecsTo(Report.Ended)},
        {QStringLiteral("transaction"), Report.Transaction},
        {QStringLiteral("outcome"), Report.Outcome},
        {QStringLiteral("exitStatus"), Report.ExitStatus},
        {QStringLiteral("attempts"), Attempts},
        {QStringLiteral("summary"), Summary},
        {QStringLiteral("tables"), Tables}};
    if (Report.Refreshed)
        Document.insert(QStringLiteral("refreshed"), true);
    return Document;
}

QByteArray RunReportJson(const TRunReport& Report)
{
    return QJsonDocument(RunReportObject(Report)).toJson(QJsonDocument::Indented);
}

QString ReportTargetProblem(const QString& FileName)
{
    const QFileInfo Target(FileName);
    // The report replaces its file by a rename: a device or a FIFO would be
    // replaced by a plain file, a folder cannot be.
    if (Target.exists() && !Target.isFile())
        return QStringLiteral("cannot write the report %1: it exists and is not a regular file").arg(FileName);
    const QFileInfo Folder(Target.absolutePath());
    if (!Folder.isDir())
        return QStringLiteral("cannot write the report %1: the folder %2 does not exist")
            .arg(FileName, Folder.absoluteFilePath());
    if (!Folder.isWritable())
        return QStringLiteral("cannot write the report %1: the folder %2 cannot be written")
            .arg(FileName, Folder.absoluteFilePath());
    return QString();
}

void WriteRunReport(const TRunReport& Report, const QString& FileName)
{
    if (const QString Problem = ReportTargetProblem(FileName); !Problem.isEmpty())
        throw Exception(Problem);
    QSaveFile File(FileName);
    if (!File.open(QIODevice::WriteOnly) || File.write(RunReportJson(Report)) < 0 || !File.commit())
        throw Exception(QStringLiteral("cannot write the report %1: %2").arg(FileName, File.errorString()));
}
