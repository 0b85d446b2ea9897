/*
 * Runs one statement template over a list of tables, optionally inside a transaction.
 * CheckBatchInput is the check to make beforehand; Run then expands the template for each table,
 * executes it and reports through OnLog. Stop may be called while Run is busy: it sets a flag that
 * Run tests between steps. The transaction scope belongs to Run, so an exception that leaves Run
 * also rolls back.
 */
#include "BatchRun.h"

#include "ADODB.h"
#include "Exceptions.h"
#include "StrUtils.h"

#include <memory>

namespace {

const QString Placeholder = QStringLiteral("%TABLE%");

} // namespace

QStringList TemplateLines(const QString& EditorText)
{
    // The final line break ends the last line and does not start another: "a\nb\n" gives two
    // lines, while "a\n\n" gives "a" and an empty one. An empty text gives no lines.
    QStringList Lines = EditorText.split(QLatin1Char('\n'));
    if (!Lines.isEmpty() && Lines.back().isEmpty())
        Lines.removeLast();
    return Lines;
}

QString TemplateText(const QStringList& Lines)
{
    QString Text;
    for (const QString& Line : Lines) {
        Text += Line;
        Text += QLatin1String("\r\n");
    }
    return Text;
}

// Throws for the first condition that is not met, so the order decides which message the user
// sees.
void CheckBatchInput(int TableCount, const QString& Template)
{
    if (TableCount == 0)
        throw Exception(QStringLiteral("No tables selected"));
    if (IsBlank(Template))
        throw Exception(QStringLiteral("No command text specified"));
    // Placeholder is in capitals, so raising the template's letters also finds "%table%".
    if (!UpperCaseAscii(Template).contains(Placeholder))
        throw Exception(QStringLiteral("Table variable \"%TABLE%\" is missing"));
}

QString ExpandStatement(const QString& Template, const QString& Table)
{
    return ReplaceAllNoCase(Template, Placeholder, Table);
}

TTransactionScope::TTransactionScope(TADOConnection& Connection) : FConnection(Connection)
{
    FConnection.BeginTrans();
    FOpen = true;
}

TTransactionScope::~TTransactionScope()
{
    if (!FOpen)
        return;
    try {
        FConnection.RollbackTrans();
    } catch (...) {
        // Nothing more can be done here; closing the connection rolls back too.
    }
}

void TTransactionScope::Commit()
{
    // If this throws, FOpen stays true and the destructor attempts the rollback.
    FConnection.CommitTrans();
    FOpen = false;
}

void TTransactionScope::Rollback()
{
    FOpen = false;
    FConnection.RollbackTrans();
}

TBatchRun::TBatchRun(TADOConnection& Connection, TADOCommand& Command)
    : FConnection(Connection), FCommand(Command)
{
}

// The flag is set before the cancel, so when the cancelled statement fails, Run already sees the
// request and reports a stop, not a failure.
void TBatchRun::Stop() noexcept
{
    FStop.store(true);
    FCommand.Cancel();
}

void TBatchRun::Log(const QString& Text, TLogKind Kind)
{
    if (OnLog)
        OnLog(Text, Kind);
}

TBatchResult TBatchRun::Run(const QStringList& Tables, const QString& Template, bool UseTransaction)
{
    TBatchResult Result;
    std::unique_ptr<TTransactionScope> Transaction;
    // Shared ending for a requested stop. Without a transaction, the statements already executed
    // keep their effect.
    auto Stopped = [&] {
        Log(StopMessage, TLogKind::lkMilestone);
        if (Transaction) {
            Transaction->Rollback();
            Log(QStringLiteral("*** Transaction rollback"), TLogKind::lkMilestone);
        }
        Result.Outcome = TBatchOutcome::boStopped;
        return Result;
    };

    if (UseTransaction) {
        Log(QStringLiteral("*** Transaction start"), TLogKind::lkMilestone);
        // If the start fails, the pointer stays empty and the exception leaves Run before any
        // statement.
        Transaction = std::make_unique<TTransactionScope>(FConnection);
    }
    for (const QString& Table : Tables) {
        if (StopRequested())
            return Stopped();
        const QString Statement = ExpandStatement(Template, Table);
        FCommand.SetCommandText(Statement);
        try {
            Log(Statement, TLogKind::lkStatement);
            FCommand.Execute();
            ++Result.Executed;
        } catch (const Exception& E) {
            ++Result.Failed;
            Log(E.Message(), TLogKind::lkFailure);
            // Tested before the failure is acted on: a cancelled statement counts in Failed, yet
            // the outcome is boStopped.
            if (StopRequested())
                return Stopped();
            // Of three tables with the second failing, a transaction ends the run here with
            // Executed 1 and Failed 1. Without one the loop goes on and ends with Executed 2,
            // Failed 1 and boCompletedWithErrors.
            if (Transaction) {
                Transaction->Rollback();
                Log(QStringLiteral("*** Transaction rollback"), TLogKind::lkMilestone);
                Result.Outcome = TBatchOutcome::boRolledBack;
                return Result;
            }
        }
    }
    if (StopRequested())
        return Stopped();
    Log(Result.Failed ? QStringLiteral("*** Batch completed with errors")
                      : QStringLiteral("*** Batch completed succesfully"),
        TLogKind::lkMilestone);
    Result.Outcome = Result.Failed ? TBatchOutcome::boCompletedWithErrors : TBatchOutcome::boSucceeded;
    if (Transaction) {
        // A stop that came while the summary was logged still wins.
        if (StopRequested())
            return Stopped();
        // A commit that throws leaves Run with the exception, so the outcome set above never
        // reaches the caller.
        Transaction->Commit();
        Log(QStringLiteral("*** Transaction commit"), TLogKind::lkMilestone);
    }
    return Result;
}
