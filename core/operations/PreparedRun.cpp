#include "PreparedRun.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Catalogue.h"
#include "Exceptions.h"
#include "Template.h"

#include <QRegularExpression>
#include <QSet>

namespace {

// A check that refuses the whole run: a finding of the plan too.
struct TRefusal {
    TFindingKind Kind;
    QString Text;
    // What the finding names of it.
    QStringList Tables = {};
    QString Key = {};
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
            Plan.Findings.append({TFindingKind::fkRefusedName, Table.Refusal, {}, true, true, {Table.Name.Entry()}});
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
        Findings.append({Refusal.Kind, Refusal.Text, {}, true, true, Refusal.Tables, Refusal.Key});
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

QList<int> TPreparedRun::Asked() const
{
    QList<int> Places;
    for (int i = 0; i < Tables.size(); ++i)
        if (Tables[i].Refusal.isEmpty())
            Places << i;
    return Places;
}

QList<TPlanFinding> TPreparedRun::RefusalFindings() const
{
    // AddRefusals puts them first, one finding for each.
    return Plan.Findings.mid(0, Refusals.size());
}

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
    if (CheckOutcome && RowsMayStay)
        for (const QString& Query : NonEmptyTablesQueries(TableNames(), Asked(), Rules))
            Add(TRunStep::skCheck, Query);
    if (!RestartsAfterCommit)
        for (const QString& Sql : Restarts)
            Add(TRunStep::skRestart, Sql);
    if (!OrphanQuery.isEmpty())
        Add(TRunStep::skOrphans, OrphanQuery);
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

namespace {

// Whether the template empties its table: one delete without a where, or a
// truncate, of the placeholder, any case and spacing, a final ";" allowed.
bool EmptiesItsTable(const QString& Template)
{
    static const QRegularExpression Emptying(
        QStringLiteral("\\A\\s*(?:delete\\s+from|truncate(?:\\s+table)?)\\s+(?:%TABLE%|%QUOTED_TABLE%)\\s*;?\\s*\\z"),
        QRegularExpression::CaseInsensitiveOption);
    return Emptying.match(Template).hasMatch();
}

// The keys of unlisted tables that reference listed ones.
QList<TForeignKey> FromUnlisted(const QList<TForeignKey>& Keys, const QList<TTableName>& Tables,
                                const TIdentifierRules& Rules)
{
    const TListedTables Listed(Tables, Rules);
    QList<TForeignKey> Found;
    for (const TForeignKey& Key : KeysInvolving(Keys, Tables, Rules))
        if (Listed.IndexOf(Key.Referencing) < 0 && Listed.IndexOf(Key.Referenced) >= 0)
            Found.append(Key);
    return Found;
}

// Which of the keys have referencing rows: one query, a row per key.
QList<int> KeysWithRows(TADOConnection& Connection, const QList<TForeignKey>& Keys, const TIdentifierRules& Rules)
{
    QStringList Parts;
    for (int k = 0; k < Keys.size(); ++k) {
        QStringList Set;
        for (const QString& Column : Keys[k].Columns)
            Set << QStringLiteral("%1 is not null").arg(Rules.Quoted(Column));
        Parts << QStringLiteral("select %1 as k, case when exists (select 1 from %2 where %3) then 1 else 0 end as n")
                     .arg(k)
                     .arg(QuotedEntry(Keys[k].Referencing, Rules), Set.join(QStringLiteral(" and ")));
    }
    QList<int> Found;
    if (Parts.isEmpty())
        return Found;
    for (const QStringList& Row : Connection.QueryRows(Parts.join(QStringLiteral("\nunion all\n")), 2))
        if (Row[1].trimmed() == QLatin1String("1"))
            Found << Row[0].toInt();
    return Found;
}

bool Changes(TDeleteRule Rule)
{
    return Rule == TDeleteRule::drCascade || Rule == TDeleteRule::drSetNull || Rule == TDeleteRule::drSetDefault;
}

} // namespace

TPreparedRun PrepareRun(TADOConnection& Connection, const TRunOptions& Options, bool WithPlan)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QList<TRefusal> Refusals = OptionRefusals(Options);
    QList<TPlanFinding> Notes;
    if (const QString Off = TransactionsOffRefusal(Connection.Keys(), Options.Transaction); !Off.isEmpty())
        Refusals.append({TFindingKind::fkRefused, Off});
    const bool DeferKeys = Options.DeferKeys && Options.Transaction;
    const QString Verb = FirstVerb(Options.Template);
    // A delete or truncate may reach beyond the list (keys, inheritance);
    // another template is the user's own SQL.
    const bool Deleting = Verb == QLatin1String("delete") || Verb == QLatin1String("truncate");
    const bool KeysEnforced = ForeignKeysEnforced(Connection);

    // The catalogue, read once: the tables where the list comes from the
    // database or the plan checks them, the keys where anything orders,
    // checks or reaches by them (with their delete rules where they decide).
    TCatalogueSnapshot Catalogue;
    Catalogue.Rules = Rules;
    Catalogue.Dbms = Connection.DbmsName();
    if (WithPlan || Options.AllTables)
        Catalogue.Tables = CatalogueTables(Connection);
    if (WithPlan || Options.AllTables || Options.Sort || DeferKeys || Deleting || !KeysEnforced)
        ReadKeys(Connection, Catalogue, WithPlan || Deleting);

    std::optional<TListOutcome> Listed;
    QList<TTableName> Tables = Options.Tables;
    if (Options.AllTables) {
        Listed = ListTables(Connection, Catalogue, Options.Schemas, Options.Excludes, Options.IncludeMigrationTables);
        Tables = Listed->Tables;
        if (Tables.isEmpty())
            Refusals.append({TFindingKind::fkRefused, QStringLiteral("No tables selected")});
    }
    std::optional<TSortOutcome> Sorted;
    if (Options.Sort || Options.AllTables) {
        Sorted = SortTables(Catalogue, ReadAllWith(Tables, Rules), Options.Transaction);
        Tables = Reordered(Tables, Sorted->Order);
    }

    TPreparedRun Run = Prepared(Options, Rules, Tables);
    Run.Connected = true;
    Run.Dbms = Connection.DbmsName();
    Run.Listed = Listed;
    Run.Sorted = Sorted;
    Run.KeysEnforced = KeysEnforced;
    Run.CheckOutcome = EmptiesItsTable(Options.Template);
    const QList<TTableName> Names = Run.TableNames();

    // What the database keeps for itself is never run against.
    const QHash<int, QString> Internal = InternalTables(Connection, Names);
    for (int i = 0; i < Names.size(); ++i)
        if (Internal.contains(i))
            Refusals.append({TFindingKind::fkRefused,
                             QStringLiteral("%1 is %2, which the database keeps for itself")
                                 .arg(Names[i].Entry(), Internal[i]),
                             {Names[i].Entry()}});
    try {
        CheckTransactionTemplate(Connection, Options.Template, Options.Transaction);
    } catch (const Exception& E) {
        if (Connection.LostBy(E))
            throw;
        Refusals.append({TFindingKind::fkSelfCommitting, E.Message()});
    }
    // Tables whose engine cannot roll back would keep what the run did to
    // them at a failure.
    if (Options.Transaction) {
        const QHash<int, QString> Engines = NonTransactionalTables(Connection, Names);
        for (int i = 0; i < Names.size(); ++i)
            if (Engines.contains(i))
                Refusals.append({TFindingKind::fkRefused,
                                 QStringLiteral("%1's engine %2 cannot roll back, so the run could not be undone at a "
                                                "failure: convert the table to a transactional engine (InnoDB), or "
                                                "switch {transaction} off")
                                     .arg(Names[i].Entry(), Engines[i]),
                                 {Names[i].Entry()}});
    }
    // A count cannot see the rows that row-level security hides, so that
    // the run could neither empty such a table nor tell that it did not.
    if (Run.CheckOutcome)
        for (int Index : TablesUnderRowSecurity(Connection, Names))
            Refusals.append({TFindingKind::fkRefused,
                             QStringLiteral("%1 is under row-level security that hides rows from this login, so the "
                                            "run could not empty it: run as a login with BYPASSRLS, or as the table's "
                                            "owner while it does not FORCE ROW LEVEL SECURITY")
                                 .arg(Names[Index].Entry()),
                             {Names[Index].Entry()}});

    // What the run changes outside the list: tables that keys cascade into,
    // the children of listed tables.
    const QList<TForeignKey> Unlisted = Deleting ? FromUnlisted(Catalogue.Keys, Names, Rules) : QList<TForeignKey>();
    if (Deleting && KeysEnforced && !Options.AllowCascade && !Options.ConfirmsUnlisted) {
        QList<TForeignKey> Cascading;
        for (const TForeignKey& Key : Unlisted)
            if (Changes(Key.DeleteRule))
                Cascading.append(Key);
        for (int k : KeysWithRows(Connection, Cascading, Rules))
            Refusals.append({TFindingKind::fkRefused,
                             QStringLiteral("Foreign key %1 has the run change rows of %2, which is not listed: list "
                                            "it, or allow the keys to cascade (--allow-cascade)")
                                 .arg(KeyText(Cascading[k]), Cascading[k].Referencing),
                             {Cascading[k].Referencing, Cascading[k].Referenced},
                             Cascading[k].Name});
    }
    if (Run.CheckOutcome && Verb == QLatin1String("delete")) {
        const QSet<QString> Excluded(Listed ? Listed->Excluded.cbegin() : QStringList::const_iterator(),
                                     Listed ? Listed->Excluded.cend() : QStringList::const_iterator());
        const TListedTables ListedTables(Names, Rules);
        for (const TChildTable& Child : ChildTables(Connection, Names)) {
            if (ListedTables.IndexOf(Child.Entry) >= 0)
                continue;
            const QString Parent = Names[Child.Parent].Entry();
            const QString What = Child.Partition ? QStringLiteral("a partition") : QStringLiteral("inherits from it");
            if (Excluded.contains(Child.Entry))
                Refusals.append({TFindingKind::fkRefused,
                                 QStringLiteral("%1's delete also empties %2, which is excluded").arg(Parent, Child.Entry),
                                 {Parent, Child.Entry}});
            else if (!Options.ConfirmsUnlisted)
                Refusals.append({TFindingKind::fkRefused,
                                 QStringLiteral("%1's delete also empties %2 (%3), which is not listed: list it, or use "
                                                "delete from only %QUOTED_TABLE%")
                                     .arg(Parent, Child.Entry, What),
                                 {Parent, Child.Entry}});
            else
                Notes.append({TFindingKind::fkChildTable,
                              QStringLiteral("%1's delete also empties %2 (%3), which is not listed")
                                  .arg(Parent, Child.Entry, What),
                              {},
                              true,
                              true,
                              {Parent, Child.Entry}});
        }
    }

    if (DeferKeys) {
        try {
            Run.Deferral = PrepareKeyDeferral(Connection, Names, true, Catalogue.Keys);
            Run.CountedKeys = Run.Deferral->Counted;
            Run.OrphanQuery = Run.Deferral->OrphanQuery;
            // MariaDB lists only the keys of tables the login may use: the
            // count would miss the others, and the checks are off.
            if (Rules.Dialect() == TIdentifierRules::dlMySQL) {
                bool Visible = true;
                QStringList Hidden = AllKeysReferencing(Connection, Names, Visible);
                for (const TForeignKey& Key : Run.CountedKeys) {
                    QList<TNamePart> Parts;
                    const QString Schema = ParseTableEntry(Key.Referencing, Rules, Parts) && Parts.size() > 1
                                               ? Parts.first().Name
                                               : Connection.CurrentCatalog();
                    Hidden.removeIf([&](const QString& Id) {
                        return Id.compare(Schema + QLatin1Char('.') + Key.Name, Qt::CaseInsensitive) == 0;
                    });
                }
                if (!Visible)
                    Refusals.append({TFindingKind::fkRefused,
                                     QStringLiteral("Foreign keys cannot be checked at the end of the run ({defer-keys}) "
                                                    "on %1 here: the login cannot tell that it sees every key that "
                                                    "references the listed tables; grant it the PROCESS privilege, "
                                                    "which lets it read information_schema.INNODB_SYS_FOREIGN")
                                         .arg(Connection.DbmsName())});
                else if (!Hidden.isEmpty())
                    Refusals.append({TFindingKind::fkRefused,
                                     QStringLiteral("Foreign keys cannot be checked at the end of the run ({defer-keys}): "
                                                    "the keys %1 reference the listed tables from tables the login may "
                                                    "not use, so their orphaned rows could not be counted")
                                         .arg(Hidden.join(QStringLiteral(", ")))});
            }
        } catch (const Exception& E) {
            if (Connection.LostBy(E))
                throw;
            Refusals.append({TFindingKind::fkRefused, E.Message()});
        }
    } else if (!KeysEnforced && Deleting) {
        // Nothing stops the run from leaving rows of unlisted tables
        // referencing nothing: they are counted before the commit.
        Run.CountedKeys = Unlisted;
        if (!Unlisted.isEmpty())
            Run.OrphanQuery = OrphanCountQuery(Unlisted, Rules);
    }
    // Said where it matters: where keys involve the listed tables.
    if (!KeysEnforced && !KeysInvolving(Catalogue.Keys, Names, Rules).isEmpty())
        Notes.append({TFindingKind::fkKeysNotEnforced,
                      QStringLiteral("The connection does not enforce foreign keys (%1): nothing cascades and nothing "
                                     "blocks a delete, and the run counts the rows it leaves referencing nothing "
                                     "before its commit")
                          .arg(Rules.Dialect() == TIdentifierRules::dlSQLite
                                   ? QStringLiteral("SQLite enforces them with FKSupport=1 in the connection string")
                                   : QStringLiteral("foreign_key_checks is off")),
                      {}, true, false});

    if (Options.Reseed) {
        try {
            CheckReseedSupported(Connection);
            Run.Restarts = ReseedStatements(Connection, Names, Run.RestartsAfterCommit);
            // A sequence that an unlisted table takes its values from too
            // stays as it is: restarting it would give that table's next row
            // an id it already has.
            const QHash<QString, QString> Shared = SharedSequences(Connection, Names);
            for (auto It = Shared.cbegin(); It != Shared.cend(); ++It) {
                Run.Restarts.removeAll(QStringLiteral("alter sequence %1 restart").arg(It.key()));
                Run.KeptSequences << QStringLiteral("%1 (%2 uses it too)").arg(It.key(), It.value());
                Notes.append({TFindingKind::fkSharedSequence,
                              QStringLiteral("%1 is not restarted: %2, which is not listed, takes its values from it "
                                             "too").arg(It.key(), It.value()),
                              {}, true, false, {It.value()}});
            }
            QStringList NotOwned = SequencesNotOwned(Connection, Names);
            NotOwned.removeIf([&Shared](const QString& Sequence) { return Shared.contains(Sequence); });
            if (!NotOwned.isEmpty())
                Refusals.append({TFindingKind::fkRefused,
                                 QStringLiteral("Identities cannot be restarted ({reseed}): the login does not own "
                                                "the sequences %1, and only their owner may restart them")
                                     .arg(NotOwned.join(QStringLiteral(", ")))});
        } catch (const Exception& E) {
            if (Connection.LostBy(E))
                throw;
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
        Run.Plan = MakeBatchPlan(Connection, Names, Options.Template, DeferKeys, Options.Transaction,
                                 Catalogue.Tables, Catalogue.Keys);
        for (int Index : TablesWithoutPrivilege(Connection, Names, Verb))
            Run.Plan.Findings.append({TFindingKind::fkNoPrivilege,
                                      QStringLiteral("The login may not %1 %2: it lacks the %3 privilege on it")
                                          .arg(Verb, Names[Index].Entry(), Verb.toUpper()),
                                      {},
                                      true,
                                      true,
                                      {Names[Index].Entry()}});
        Run.Plan.KeysEnforced = KeysEnforced;
        // Allowed to cascade, the keys change what the user said they may.
        if (Options.AllowCascade)
            for (TPlanFinding& Finding : Run.Plan.Findings)
                if (Finding.Kind == TFindingKind::fkChangesUnlisted)
                    Finding.Harmful = false;
        // Keys that are not enforced order nothing; rows of unlisted tables
        // that reference a listed one are left referencing nothing, which the
        // run's count before its commit refuses.
        if (!KeysEnforced)
            for (TPlanFinding& Finding : Run.Plan.Findings)
                if (Finding.Kind == TFindingKind::fkWrongOrder || Finding.Kind == TFindingKind::fkCycle
                    || Finding.Kind == TFindingKind::fkSelfReference)
                    Finding.Applies = false;
    } else {
        Run.Plan = TablesOnly(Run);
    }
    // What acts with the deletes: rows a rule or trigger keeps stay, and the
    // check at the end tells the rest.
    // Triggers of the unlisted tables that keys cascade into act with the
    // deletes too.
    QList<TTableName> Watched = Names;
    QList<int> WatchedPlaces = Run.Asked();
    for (const TForeignKey& Key : Unlisted)
        if (Changes(Key.DeleteRule)) {
            WatchedPlaces << int(Watched.size());
            Watched << TTableName(Key.Referencing, Rules);
        }
    const QList<TRowKeeper> Keepers =
        Run.CheckOutcome ? RowKeepers(Connection, Watched, WatchedPlaces) : QList<TRowKeeper>();
    Run.RowsMayStay = !Keepers.isEmpty();
    if (WithPlan)
        for (const TRowKeeper& Keeper : Keepers) {
            if (Keeper.Table >= Names.size())
                continue;
            const QString Table = Names[Keeper.Table].Entry();
            if (Keeper.Rule && Keeper.KeepsRows)
                Notes.append({TFindingKind::fkKeepsRows,
                              QStringLiteral("%1 has a rule on delete (%2) that acts instead of the delete: its rows "
                                             "would remain").arg(Table, Keeper.Name),
                              {}, true, true, {Table}});
            else if (Keeper.KeepsRows)
                Notes.append({TFindingKind::fkKeepsRows,
                              QStringLiteral("%1 has a trigger (%2) that ignores its deletes: its rows would remain")
                                  .arg(Table, Keeper.Name),
                              {}, true, true, {Table}});
            else
                Notes.append({TFindingKind::fkKeepsRows,
                              QStringLiteral("%1 has a %2 (%3) that acts with its delete: the run checks at the end "
                                             "that every listed table is empty")
                                  .arg(Table, Keeper.Rule ? QStringLiteral("rule on delete") : QStringLiteral("trigger"),
                                       Keeper.Name),
                              {}, true, false, {Table}});
        }
    Run.Plan.Findings << Notes;
    AddRefusals(Run, Refusals);
    return Run;
}
