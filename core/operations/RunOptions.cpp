/*
 * Builds a run's options from a saved project, checks them as far as is possible without a
 * database, and fills a front end's own names for the settings into texts that carry placeholders,
 * such as the refusal made here.
 */
#include "RunOptions.h"

#include "Exceptions.h"
#include "KeyDeferral.h"
#include "Project.h"
#include "Template.h"

TRunOptions TRunOptions::FromProject(const TProject& Project)
{
    TRunOptions Options;
    // Options that are not assigned here, such as AllTables, Sort and AllowCascade, keep the
    // defaults of the struct, so a caller that wants them sets them on the result.
    Options.Transaction = Project.Transaction();
    Options.Template = Project.SentTemplate();
    Options.Tables = Project.Tables().Tables();
    Options.DeferKeys = Project.DeferKeys();
    Options.Reseed = Project.Reseed();
    Options.SkipEmpty = Project.SkipEmpty();
    // Kept in the project while the transaction is off; a run retries only
    // what was rolled back whole.
    Options.Retries = Project.Transaction() ? Project.Retries() : 0;
    Options.Timeout = Project.Timeout();
    return Options;
}

QString Worded(QString Text, const TSettingWords& Words)
{
    // The replacements run one after another on the same text, so a word put in early is searched
    // again by the later ones and must not itself contain a placeholder.
    Text.replace(QLatin1String("{transaction}"), Words.Transaction);
    Text.replace(QLatin1String("{defer-keys}"), Words.DeferKeys);
    Text.replace(QLatin1String("{sort}"), Words.Sort);
    Text.replace(QLatin1String("{reseed}"), Words.Reseed);
    Text.replace(QLatin1String("{skip-empty}"), Words.SkipEmpty);
    return Text;
}

QStringList CheckRunOptions(const TRunOptions& Options)
{
    QStringList Refusals;
    // A failed input check becomes a refusal instead of leaving the function, so that the check of
    // the keys below still runs and both reasons can be returned together.
    try {
        // With all the database's tables, the list comes when connected.
        CheckBatchInput(Options.AllTables ? 1 : int(Options.Tables.size()), Options.Template);
    } catch (const Exception& E) {
        Refusals << E.Message();
    }
    if (Options.DeferKeys && !Options.Transaction)
        Refusals << QStringLiteral("Foreign keys can only be checked at the end of the run ({defer-keys}) when it "
                                   "runs in one transaction ({transaction})");
    return Refusals;
}
