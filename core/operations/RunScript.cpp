#include "RunScript.h"

#include "ConnectionString.h"
#include "PreparedRun.h"

namespace {

// A statement as the script ends it: line ends as the client reads them,
// and ";" on a line of its own, so that a comment at its end cannot swallow
// it.
QString Statement(QString Text)
{
    while (Text.endsWith(QLatin1Char('\n')) || Text.endsWith(QLatin1Char('\r')))
        Text.chop(1);
    if (Text.contains(QLatin1Char('\r'))) {
        Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return Text + QLatin1String("\n;\n");
}

QString Comment(const QString& Text)
{
    QString Lines;
    for (const QString& Line : Text.split(QLatin1Char('\n')))
        Lines += QLatin1String("-- ") + Line + QLatin1Char('\n');
    return Lines;
}

// A statement that fails the script where Condition holds, as the run
// fails there, in the database's own way.
QString FailWhere(const TPreparedRun& Run, const QString& Condition, const QString& Message)
{
    return Run.Rules.Database().FailWhere(Condition, Message);
}

// Whether any of the tables whose statement was sent still holds a row.
QString RowsLeft(const TPreparedRun& Run)
{
    QStringList Tables;
    for (int Index : Run.Asked())
        Tables << QStringLiteral("exists (select 1 from %1)").arg(Run.Tables[Index].Name.Quoted());
    return Tables.isEmpty() ? QStringLiteral("false") : QStringLiteral("(") + Tables.join(QStringLiteral(" or ")) + QLatin1Char(')');
}

} // namespace

TRunScript RunScript(const TPreparedRun& Run, const QString& ConnectionString)
{
    TRunScript Script;
    const TDatabase& Database = Run.Rules.Database();
    QString& Text = Script.Text;
    // The clients go on after a failure unless told: then a failed statement
    // would not keep the rest from being committed.
    Text += Database.ScriptPrologue();
    TConnectionSettings Settings;
    if (ParseConnectionString(ConnectionString, Settings))
        for (const QString& Setup : Database.ScriptSetup(Settings))
            Text += Statement(Setup);
    Text.reserve(Run.Tables.size() * (Run.Options.Template.size() + 32));
    bool Stopped = false;
    bool Checked = false;
    for (const TRunStep& Step : Run.Steps()) {
        if (Stopped)
            break;
        switch (Step.Kind) {
        case TRunStep::skBegin:
            Text += Statement(Database.BeginStatement());
            break;
        case TRunStep::skCommit:
            Text += Statement(QStringLiteral("commit"));
            break;
        case TRunStep::skEmptyTables:
            Text += Comment(QStringLiteral("the run asks which tables hold rows, and sends the statements of those "
                                           "only:\n")
                            + Step.Text);
            break;
        case TRunStep::skRefused:
            ++Script.Refused;
            Text += Comment(Step.Text);
            if (Run.Options.Transaction) {
                Text += Comment(QStringLiteral("the run stops here and rolls back: nothing is committed"));
                Text += Statement(QStringLiteral("rollback"));
                Stopped = true;
            }
            break;
        case TRunStep::skOrphans:
            Text += FailWhere(Run, QStringLiteral("exists (select 1 from (%1) q where q.n > 0)").arg(Step.Text),
                              QStringLiteral("foreign keys: the run left rows referencing nothing"));
            break;
        case TRunStep::skCheck:
            // One check for all of them: the run asks a hundred tables a query.
            if (!Checked)
                Text += FailWhere(Run, RowsLeft(Run), QStringLiteral("the run left rows in a listed table"));
            Checked = true;
            break;
        case TRunStep::skWritesBefore:
            break;
        case TRunStep::skWrites:
            // Asked at the start too: the script says it where the run
            // decides.
            Text += Comment(QStringLiteral("the run asks which tables outside the list the transaction wrote, "
                                               "and rolls back where it wrote one it may not:\n")
                                + Step.Text);
            break;
        case TRunStep::skHold:
        case TRunStep::skWaitForStandbys:
        case TRunStep::skStatement:
        case TRunStep::skDeferKeys:
        case TRunStep::skRestart:
        case TRunStep::skRestoreKeys:
            Text += Statement(Step.Text);
            break;
        }
    }
    return Script;
}
