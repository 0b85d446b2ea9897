#include "RunReport.h"

#include "Exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString TableOutcomeName(TTableResult::TOutcome Outcome)
{
    switch (Outcome) {
    case TTableResult::trSucceeded:
        return QStringLiteral("succeeded");
    case TTableResult::trFailed:
        return QStringLiteral("failed");
    case TTableResult::trSkipped:
        return QStringLiteral("skipped");
    case TTableResult::trNotRun:
        break;
    }
    return QStringLiteral("not run");
}

QJsonValue CountOrNull(qint64 Value)
{
    return Value < 0 ? QJsonValue() : QJsonValue(Value);
}

QString Timestamp(const QDateTime& Time)
{
    return Time.toUTC().toString(Qt::ISODateWithMs);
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

QByteArray RunReportJson(const TRunReport& Report)
{
    QJsonArray Tables;
    for (const TTableResult& Table : Report.Tables) {
        QJsonObject Entry{{QStringLiteral("table"), Table.Table},
                          {QStringLiteral("statement"), Table.Statement},
                          {QStringLiteral("outcome"), TableOutcomeName(Table.Outcome)},
                          {QStringLiteral("milliseconds"), CountOrNull(Table.Milliseconds)},
                          {QStringLiteral("rowsAffected"), CountOrNull(Table.RowsAffected)}};
        if (Table.Outcome == TTableResult::trFailed) {
            Entry.insert(QStringLiteral("sqlState"), Table.SqlState.isEmpty() ? QJsonValue() : QJsonValue(Table.SqlState));
            Entry.insert(QStringLiteral("message"), Table.Message);
        }
        // Where the run checked that its tables were emptied.
        if (Table.Emptied) {
            Entry.insert(QStringLiteral("emptied"), *Table.Emptied);
            if (!*Table.Emptied)
                Entry.insert(QStringLiteral("message"), Table.Message);
        }
        Tables.append(Entry);
    }
    const QJsonObject Document{
        {QStringLiteral("database"), QJsonObject{{QStringLiteral("dbms"), Report.Dbms},
                                                 {QStringLiteral("database"), Report.Database},
                                                 {QStringLiteral("server"), Report.Server}}},
        {QStringLiteral("started"), Timestamp(Report.Started)},
        {QStringLiteral("ended"), Timestamp(Report.Ended)},
        {QStringLiteral("transaction"), Report.Transaction},
        {QStringLiteral("outcome"), Report.Outcome},
        {QStringLiteral("exitStatus"), Report.ExitStatus},
        {QStringLiteral("tables"), Tables}};
    return QJsonDocument(Document).toJson(QJsonDocument::Indented);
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
