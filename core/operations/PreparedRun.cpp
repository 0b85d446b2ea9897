#include "PreparedRun.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Catalogue.h"
#include "Exceptions.h"
#include "Template.h"

namespace {

// A check that refuses the whole run: a finding of the plan too.
struct TRefusal {
    TFindingKind Kind;
    QString Text;
};

// What both ways of preparing share: the options' own checks and each
// table's statement.
TPreparedRun Prepared(const TRunOptions& Options, const TIdentifierRules& Rules, const QList<TTableName>& Tables)
{
    TPreparedRun Run;
    Run.Options = Options;
    Run.Rules = Rules;
    const bool Quoting = UsesQuotedPlaceholder(Options.Template) && !Rules.Quote().isEmpty();
    for (const TTableName& Name : Tables) {
        TPreparedTable Table;
        Table.Name = Name.ReadWith(Rules);
        Table.Statement = ExpandStatement(Options.Template, Table.Name.Entry(), Quoting ? Table.Name.Quoted() : QString());
        Table.Refusal = RefusalFor(Options.Template, Table.Name.Entry(), Rules);
        Run.Tables.append(Table);
    }
    return Run;
}

// The plan without the catalogue: the tables and their statements, the
// names refused.
TBatchPlan TablesOnly(const TPreparedRun& Run)
{
    TBatchPlan Plan;
    for (const TPreparedTable& Table : Run.Tables) {
        TPlanTable Entry;
        Entry.Table = Table.Name.Entry();
        Entry.Statement = Table.Statement;
        Plan.Tables.append(Entry);
        if (!Table.Refusal.isEmpty())
            Plan.Findings.append({TFindingKind::fkRefusedName, Table.Refusal, {}});
    }
    return Plan;
}

// The refusals come first among the findings: nothing else matters while
// the run would not start.
void AddRefusals(TPreparedRun& Run, const QList<TRefusal>& Refusals)
{
    QList<TPlanFinding> Findings;
    for (const TRefusal& Refusal : Refusals) {
        Run.Refusals << Refusal.Text;
        Findings.append({Refusal.Kind, Refusal.Text, {}});
    }
    Run.Plan.Findings = Findings + Run.Plan.Findings;
}

QList<TRefusal> OptionRefusals(const TRunOptions& Options)
{
    QList<TRefusal> Refusals;
    for (const QString& Text : CheckRunOptions(Options))
        Refusals.append({TFindingKind::fkRefused, Text});
    return Refusals;
}

} // namespace

QList<TTableName> TPreparedRun::TableNames() const
{
    QList<TTableName> Names;
    Names.reserve(Tables.size());
    for (const TPreparedTable& Table : Tables)
        Names.append(Table.Name);
    return Names;
}

QList<TRunStep> TPreparedRun::Steps() const
{
    QList<TRunStep> Steps;
    auto Add = [&Steps](TRunStep::TKind Kind, const QString& Text, int Table = -1) { Steps.append({Kind, Text, Table}); };
    const bool Transaction = Options.Transaction;
    if (Transaction)
        Add(TRunStep::skBegin, QString());
    if (Deferral)
        for (const QString& Sql : Deferral->Begin)
            Add(TRunStep::skDeferKeys, Sql);
    if (!WithoutPagesQuery.isEmpty())
        Add(TRunStep::skEmptyTables, WithoutPagesQuery);
    for (const THoldingRowsQuery& Query : HoldingRowsQueries)
        Add(TRunStep::skEmptyTables, Query.Sql);
    for (int i = 0; i < Tables.size(); ++i) {
        if (Tables[i].Refusal.isEmpty())
            Add(TRunStep::skStatement, Tables[i].Statement, i);
        else
            Add(TRunStep::skRefused, Tables[i].Refusal, i);
    }
    if (!RestartsAfterCommit)
        for (const QString& Sql : Restarts)
            Add(TRunStep::skRestart, Sql);
    if (Deferral && Transaction && !Deferral->OrphanQuery.isEmpty())
        Add(TRunStep::skOrphans, Deferral->OrphanQuery);
    if (Deferral)
        for (const QString& Sql : Deferral->End)
            Add(TRunStep::skRestoreKeys, Sql);
    if (Transaction)
        Add(TRunStep::skCommit, QString());
    if (RestartsAfterCommit)
        for (const QString& Sql : Restarts)
            Add(TRunStep::skRestart, Sql);
    return Steps;
}

bool NeedsCatalogue(const TRunOptions& Options)
{
    return Options.AllTables || Options.Sort || Options.DeferKeys || Options.Reseed;
}

TPreparedRun PrepareRunUnconnected(const TRunOptions& Options, const TIdentifierRules& Rules)
{
    TPreparedRun Run = Prepared(Options, Rules, Options.Tables);
    if (Options.SkipEmpty) {
        QList<int> Asked;
        for (int i = 0; i < Run.Tables.size(); ++i)
            if (Run.Tables[i].Refusal.isEmpty())
                Asked << i;
        Run.WithoutPagesQuery = TablesWithoutPagesQuery(Run.TableNames(), Asked, Rules);
        Run.HoldingRowsQueries = HoldingRowsQueries(Run.TableNames(), Asked, Rules);
    }
    Run.Plan = TablesOnly(Run);
    AddRefusals(Run, OptionRefusals(Options));
    return Run;
}

TPreparedRun PrepareRun(TADOConnection& Connection, const TRunOptions& Options, bool WithPlan)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QList<TRefusal> Refusals = OptionRefusals(Options);
    if (const QString Off = TransactionsOffRefusal(Connection.Keys(), Options.Transaction); !Off.isEmpty())
        Refusals.append({TFindingKind::fkRefused, Off});
    const bool DeferKeys = Options.DeferKeys && Options.Transaction;

    // The catalogue, read once: the tables where the list comes from the
    // database or the plan checks them, the keys where anything orders or
    // checks by them (with their delete rules for the plan).
    TCatalogueSnapshot Catalogue;
    Catalogue.Rules = Rules;
    Catalogue.Dbms = Connection.DbmsName();
    if (WithPlan || Options.AllTables)
        Catalogue.Tables = CatalogueTables(Connection);
    if (WithPlan || Options.AllTables || Options.Sort || DeferKeys)
        ReadKeys(Connection, Catalogue, WithPlan);

    std::optional<TListOutcome> Listed;
    QList<TTableName> Tables = Options.Tables;
    if (Options.AllTables) {
        Listed = ListTables(Connection, Catalogue, Options.Schemas, Options.Excludes);
        Tables = Listed->Tables;
        if (Tables.isEmpty())
            Refusals.append({TFindingKind::fkRefused, QStringLiteral("No tables selected")});
    }
    std::optional<TSortOutcome> Sorted;
    if (Options.Sort || Options.AllTables) {
        Sorted = SortTables(Catalogue, ReadAllWith(Tables, Rules));
        Tables = Reordered(Tables, Sorted->Order);
    }

    TPreparedRun Run = Prepared(Options, Rules, Tables);
    Run.Connected = true;
    Run.Dbms = Connection.DbmsName();
    Run.Listed = Listed;
    Run.Sorted = Sorted;
    const QList<TTableName> Names = Run.TableNames();

    try {
        CheckTransactionTemplate(Connection, Options.Template, Options.Transaction);
    } catch (const Exception& E) {
        Refusals.append({TFindingKind::fkSelfCommitting, E.Message()});
    }
    if (DeferKeys) {
        try {
            Run.Deferral = PrepareKeyDeferral(Connection, Names, true, Catalogue.Keys);
        } catch (const Exception& E) {
            Refusals.append({TFindingKind::fkRefused, E.Message()});
        }
    }
    if (Options.Reseed) {
        try {
            CheckReseedSupported(Connection);
            Run.Restarts = ReseedStatements(Connection, Names, Run.RestartsAfterCommit);
            const QStringList NotOwned = SequencesNotOwned(Connection, Names);
            if (!NotOwned.isEmpty())
                Refusals.append({TFindingKind::fkRefused,
                                 QStringLiteral("Identities cannot be restarted ({reseed}): the login does not own "
                                                "the sequences %1, and only their owner may restart them")
                                     .arg(NotOwned.join(QStringLiteral(", ")))});
        } catch (const Exception& E) {
            Refusals.append({TFindingKind::fkRefused, E.Message()});
        }
    }
    if (Options.SkipEmpty) {
        QList<int> Asked;
        for (int i = 0; i < Run.Tables.size(); ++i)
            if (Run.Tables[i].Refusal.isEmpty())
                Asked << i;
        Run.WithoutPagesQuery = TablesWithoutPagesQuery(Names, Asked, Rules);
        Run.HoldingRowsQueries = HoldingRowsQueries(Names, Asked, Rules);
    }

    if (WithPlan) {
        Run.Plan = MakeBatchPlan(Connection, Names, Options.Template, DeferKeys, Catalogue.Tables, Catalogue.Keys);
        const QString Verb = FirstVerb(Options.Template);
        for (int Index : TablesWithoutPrivilege(Connection, Names, Verb))
            Run.Plan.Findings.append({TFindingKind::fkNoPrivilege,
                                      QStringLiteral("The login may not %1 %2: it lacks the %3 privilege on it")
                                          .arg(Verb, Names[Index].Entry(), Verb.toUpper()),
                                      {}});
    } else {
        Run.Plan = TablesOnly(Run);
    }
    AddRefusals(Run, Refusals);
    return Run;
}
