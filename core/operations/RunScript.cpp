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

bool SetsForeignKeys(const QString& ConnectionString)
{
    TConnectionSettings Settings;
    if (!ParseConnectionString(ConnectionString, Settings))
        return false;
    for (const auto& [Key, Value] : Settings)
        if (Key.trimmed().compare(QLatin1String("FKSupport"), Qt::CaseInsensitive) == 0)
            return Value.trimmed() != QLatin1String("0") && !Value.trimmed().isEmpty();
    return false;
}

// The check that fails the script where the run's count finds rows left
// orphaned; SQLite's commit refuses them itself.
QString OrphanCheck(const TPreparedRun& Run, const QString& Query)
{
    const QString Rows = QStringLiteral("select 1 from (%1) q where q.n > 0").arg(Query);
    switch (Run.Rules.Dialect()) {
    case TIdentifierRules::dlPostgreSQL:
        return QStringLiteral("do $$ begin if exists (%1) then raise exception 'foreign keys: the run left rows "
                              "referencing nothing'; end if; end $$\n;\n")
            .arg(Rows);
    case TIdentifierRules::dlMySQL:
        return QStringLiteral("delimiter //\nbegin not atomic if exists (%1) then signal sqlstate '23000' set "
                              "message_text = 'foreign keys: the run left rows referencing nothing'; end if; end\n//\n"
                              "delimiter ;\n")
            .arg(Rows);
    default:
        return Comment(QStringLiteral("the rows left referencing nothing, counted before the commit:")) + Statement(Query);
    }
}

} // namespace

TRunScript RunScript(const TPreparedRun& Run, const QString& ConnectionString)
{
    TRunScript Script;
    const TIdentifierRules::TDialect Dialect = Run.Rules.Dialect();
    QString& Text = Script.Text;
    // The clients go on after a failure unless told: then a failed statement
    // would not keep the rest from being committed.
    if (Dialect == TIdentifierRules::dlPostgreSQL)
        Text += QLatin1String("\\set ON_ERROR_STOP on\n");
    else if (Dialect == TIdentifierRules::dlSQLite) {
        Text += QLatin1String(".bail on\n");
        if (SetsForeignKeys(ConnectionString))
            Text += Statement(QStringLiteral("pragma foreign_keys = on"));
    }
    Text.reserve(Run.Tables.size() * (Run.Options.Template.size() + 32));
    bool Stopped = false;
    for (const TRunStep& Step : Run.Steps()) {
        if (Stopped)
            break;
        switch (Step.Kind) {
        case TRunStep::skBegin:
            Text += Statement(Dialect == TIdentifierRules::dlMySQL ? QStringLiteral("start transaction")
                                                                   : QStringLiteral("begin"));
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
            Text += OrphanCheck(Run, Step.Text);
            break;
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
