#include "PreparedRun.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Catalogue.h"
#include "Exceptions.h"
#include "StrUtils.h"
#include "Template.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>

namespace {

// A check that refuses the whole run: a finding of the plan too.
struct TRefusal {
    TFindingKind Kind;
    QString Text;
    // What the finding names of it.
    QStringList Tables = {};
    // Filled where a refusal is about one foreign key, with that key's name; empty for the others.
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
    Run.Tables.reserve(Tables.size());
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
    // Must run after Prepared, since it copies the finished statements. Refused tables are listed
    // in the plan as well and get a finding beside their entry.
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
    // Collects into a separate list and puts it in front, which keeps the refusals in the order
    // they were raised. Each text goes to both Run.Refusals and the plan. Call it after Run.Plan
    // has been assigned: a later assignment would drop these findings while Run.Refusals still
    // held them.
    QList<TPlanFinding> Findings;
    for (const TRefusal& Refusal : Refusals) {
        Run.Refusals << Refusal.Text;
        Findings.append({Refusal.Kind, Refusal.Text, {}, true, true, Refusal.Tables, Refusal.Key});
    }
    Run.Plan.Findings = Findings + Run.Plan.Findings;
}

QList<TRefusal> OptionRefusals(const TRunOptions& Options)
{
    // One refusal for each text that CheckRunOptions returns, with no table or key named.
    QList<TRefusal> Refusals;
    for (const QString& Text : CheckRunOptions(Options))
        Refusals.append({TFindingKind::fkRefused, Text});
    return Refusals;
}

} // namespace

QList<int> TPreparedRun::Asked() const
{
    // Positions in Tables, not a count or a list of names: with three tables of which the second
    // is refused, the result is 0 and 2.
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
    // Includes refused tables, so that index i here is index i in Tables. The positions from Asked
    // rely on that when both are passed to a query builder.
    QList<TTableName> Names;
    Names.reserve(Tables.size());
    for (const TPreparedTable& Table : Tables)
        Names.append(Table.Name);
    return Names;
}

const QList<TRunPhase>& RunPhases()
{
    static const QList<TRunPhase> Phases = {TRunPhase::rpBegin,   TRunPhase::rpEmptyTables, TRunPhase::rpStatements,
                                            TRunPhase::rpCheck,   TRunPhase::rpRestart,     TRunPhase::rpOrphans,
                                            TRunPhase::rpWrites,  TRunPhase::rpCommit};
    return Phases;
}

bool MatchesAnyPattern(const QStringList& Patterns, const QString& Schema, const QString& Table)
{
    const QString Qualified = Schema.trimmed().isEmpty() ? Table : Schema + QLatin1Char('.') + Table;
    for (const QString& Pattern : Patterns) {
        const QRegularExpression Expression = NamePattern(Pattern);
        if (Expression.match(Qualified).hasMatch() || Expression.match(Table).hasMatch())
            return true;
    }
    return false;
}

bool TPreparedRun::MayWriteTable(const QString& Schema, const QString& Table) const
{
    return MayWrite.contains(TableKey(Schema, Table, Rules)) || MatchesAnyPattern(Options.AllowWrites, Schema, Table);
}

QList<int> TablesHoldingRows(TADOConnection& Connection, const TPreparedRun& Run, const QList<int>& Asked,
                             const std::function<void(const QString&)>& Sent)
{
    QList<int> Holding;
    for (const QString& Query : NonEmptyTablesQueries(Run.TableNames(), Asked, Run.Rules)) {
        if (Sent)
            Sent(Query);
        for (const QStringList& Row : Connection.QueryRows(Query, 1))
            Holding << Row[0].toInt();
    }
    std::sort(Holding.begin(), Holding.end());
    return Holding;
}

QString AskSchemaVersion(TADOConnection& Connection, const QList<TTableName>& Tables)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    const QString Sql =
        Rules.Database().SchemaVersionQuery(Connected(Connection), AskedTables(Tables, Rules, Connection.CurrentCatalog()));
    if (Sql.isEmpty())
        return QString();
    const std::vector<QStringList> Rows = Connection.QueryRows(Sql, 1);
    return Rows.empty() ? QString() : Rows.front()[0].trimmed();
}

QList<TRunStep> TPreparedRun::Steps() const
{
    QList<TRunStep> Steps;
    auto Add = [&Steps](TRunStep::TKind Kind, const QString& Text, int Table = -1) { Steps.append({Kind, Text, Table}); };
    const bool Transaction = Options.Transaction;
    for (const TRunPhase Phase : RunPhases()) {
        switch (Phase) {
        case TRunPhase::rpBegin:
            if (Transaction)
                Add(TRunStep::skBegin, QString());
            if (!WaitForStandbys.isEmpty())
                Add(TRunStep::skWaitForStandbys, WaitForStandbys);
            for (const QString& Sql : Hold)
                Add(TRunStep::skHold, Sql);
            if (!WrittenQuery.isEmpty())
                Add(TRunStep::skWritesBefore, WrittenQuery);
            if (Deferral)
                for (const QString& Sql : Deferral->Begin)
                    Add(TRunStep::skDeferKeys, Sql);
            break;
        case TRunPhase::rpEmptyTables:
            if (!WithoutPagesQuery.isEmpty())
                Add(TRunStep::skEmptyTables, WithoutPagesQuery);
            for (const THoldingRowsQuery& Query : HoldingRowsQueries)
                Add(TRunStep::skEmptyTables, Query.Sql);
            break;
        case TRunPhase::rpStatements:
            for (int i = 0; i < Tables.size(); ++i) {
                if (!Tables[i].Refusal.isEmpty())
                    Add(TRunStep::skRefused, Tables[i].Refusal, i);
                else if (!Together)
                    Add(TRunStep::skStatement, Tables[i].Statement, i);
            }
            if (Together && !Asked().isEmpty())
                Add(TRunStep::skStatement, TogetherStatement(Asked()));
            break;
        case TRunPhase::rpCheck:
            if (CheckOutcome && (RowsMayStay || !Held))
                for (const QString& Query : NonEmptyTablesQueries(TableNames(), Asked(), Rules))
                    Add(TRunStep::skCheck, Query);
            break;
        case TRunPhase::rpRestart:
            if (!RestartsAfterCommit)
                for (const QString& Sql : Restarts)
                    Add(TRunStep::skRestart, Sql);
            break;
        case TRunPhase::rpOrphans:
            if (!OrphanQuery.isEmpty())
                Add(TRunStep::skOrphans, OrphanQuery);
            break;
        case TRunPhase::rpWrites:
            if (!WrittenQuery.isEmpty())
                Add(TRunStep::skWrites, WrittenQuery);
            break;
        case TRunPhase::rpCommit:
            if (Deferral)
                for (const QString& Sql : Deferral->End)
                    Add(TRunStep::skRestoreKeys, Sql);
            if (Transaction)
                Add(TRunStep::skCommit, QString());
            if (RestartsAfterCommit)
                for (const QString& Sql : Restarts)
                    Add(TRunStep::skRestart, Sql);
            break;
        }
    }
    return Steps;
}

QString TPreparedRun::TogetherStatement(const QList<int>& Places) const
{
    QStringList Names;
    Names.reserve(Places.size());
    for (int Place : Places)
        Names << (Together->Quoting ? Tables[Place].Name.Quoted() : Tables[Place].Name.Entry());
    return QStringLiteral("truncate table %1%2%3")
        .arg(Names.join(QStringLiteral(", ")),
             Together->RestartIdentity ? QStringLiteral(" restart identity") : QString(),
             Together->Cascade ? QStringLiteral(" cascade") : QString());
}

bool NeedsCatalogue(const TRunOptions& Options)
{
    return Options.AllTables || Options.Sort || Options.DeferKeys || Options.Reseed || Options.WaitForStandbys;
}

namespace {

// --truncate on the database at hand.
TRunOptions Truncating(TRunOptions Options, const TIdentifierRules& Rules)
{
    if (Options.Truncate && !Rules.Database().HasTruncate())
        Options.Template = QStringLiteral("delete from %QUOTED_TABLE%");
    return Options;
}

} // namespace

TPreparedRun PrepareRunUnconnected(const TRunOptions& Given, const TIdentifierRules& Rules)
{
    const TRunOptions Options = Truncating(Given, Rules);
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

// A truncate of the placeholder alone: its placeholder, and whether it
// restarts identities and cascades; any case and spacing, a final ";"
// allowed.
const QRegularExpression& PlainTruncate()
{
    static const QRegularExpression Truncate(
        QStringLiteral("\\A\\s*truncate(?:\\s+table)?\\s+(%TABLE%|%QUOTED_TABLE%)(?:\\s+(restart|continue)\\s+identity)?"
                       "(?:\\s+(cascade|restrict))?\\s*;?\\s*\\z"),
        QRegularExpression::CaseInsensitiveOption);
    return Truncate;
}

// One delete without a where of the placeholder, any case and spacing, a
// final ";" allowed.
const QRegularExpression& PlainDelete()
{
    static const QRegularExpression Deleting(
        QStringLiteral("\\A\\s*delete\\s+from\\s+(?:%TABLE%|%QUOTED_TABLE%)\\s*;?\\s*\\z"),
        QRegularExpression::CaseInsensitiveOption);
    return Deleting;
}

// Whether the template empties its table: a plain delete or truncate.
bool EmptiesItsTable(const QString& Template)
{
    return PlainDelete().match(Template).hasMatch() || PlainTruncate().match(Template).hasMatch();
}

// The keys of unlisted tables that reference listed ones.
QList<TForeignKey> FromUnlisted(const QList<TForeignKey>& Keys, const QList<TTableName>& Tables,
                                const TIdentifierRules& Rules)
{
    // IndexOf is negative for a table that is not listed. A key between two listed tables, or from
    // a listed table to itself, is therefore left out.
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
    // Each key becomes one select that returns its index k and a 1 or 0, joined by union all. With
    // three keys of which the first and last have referencing rows, the result is 0 and 2,
    // positions in the Keys passed in.
    QStringList Parts;
    for (int k = 0; k < Keys.size(); ++k) {
        // A row with a null in any column of a composite key references nothing under SQL's
        // default matching, so all of the columns must be non-null for it to count.
        QStringList Set;
        for (const QString& Column : Keys[k].Columns)
            Set << QStringLiteral("%1 is not null").arg(Rules.Quoted(Column));
        // The names and the condition go in through one arg call, which replaces both markers in a
        // single pass; a name that itself contains "%3" is not expanded again.
        Parts << QStringLiteral("select %1 as k, case when exists (select 1 from %2 where %3) then 1 else 0 end as n")
                     .arg(k)
                     .arg(QuotedEntry(Keys[k].Referencing, Rules), Set.join(QStringLiteral(" and ")));
    }
    QList<int> Found;
    // With no keys there would be an empty statement to send, so the query is skipped.
    if (Parts.isEmpty())
        return Found;
    for (const QStringList& Row : Connection.QueryRows(Parts.join(QStringLiteral("\nunion all\n")), 2))
        if (Row[1].trimmed() == QLatin1String("1"))
            Found << Row[0].toInt();
    return Found;
}

// The rules by which deleting a parent row alters or removes rows of the referencing table. The
// other rules leave those rows as they are.
bool Changes(TDeleteRule Rule)
{
    return Rule == TDeleteRule::drCascade || Rule == TDeleteRule::drSetNull || Rule == TDeleteRule::drSetDefault;
}

} // namespace

namespace {

// What every check of a run reads, and what the checks before it found: the
// connection (and so its database's unit), the options, the names as the
// database reads them, the catalogue read once, the run taking shape.
struct TPreparation {
    TPreparation(TADOConnection& AConnection, const TRunOptions& AOptions, bool AWithPlan,
                 const TIdentifierRules& ARules, TPreparedRun& ARun)
        : Connection(AConnection), Options(AOptions), WithPlan(AWithPlan), Rules(ARules), Run(ARun)
    {
    }

    TADOConnection& Connection;
    const TRunOptions& Options;
    const bool WithPlan;
    const TIdentifierRules Rules;
    TPreparedRun& Run;
    // The template's verb; a delete or truncate may reach beyond the list
    // (keys, inheritance), another template is the user's own SQL.
    QString Verb;
    bool Deleting = false;
    bool DeferKeys = false;
    // The cycle that has the keys checked at the end, where one does.
    QString DeferredCycle;
    bool KeysEnforced = true;
    TCatalogueSnapshot Catalogue;
    QList<TTableName> Names;
    // The names as the database's questions take them, worked out once.
    QList<TAskedTable> Asked;
    // The keys of unlisted tables that reference listed ones.
    QList<TForeignKey> Unlisted;
    QList<TRefusal> Refusals;
    QList<TPlanFinding> Notes;
    // The listed names that are no base table of the database.
    QSet<int> NotTables;

    const TDatabase& Database() const { return Rules.Database(); }
    // The listed tables whose statement is sent, as the database's questions
    // take them; where BaseTablesOnly, without those that are no base table.
    QList<TAskedTable> Sent(bool BaseTablesOnly = false) const
    {
        const QList<int> Places = Run.Asked();
        if (Places.size() == Asked.size() && (!BaseTablesOnly || NotTables.isEmpty()))
            return Asked;
        QList<TAskedTable> Tables;
        Tables.reserve(Places.size());
        for (int Place : Places)
            if (!BaseTablesOnly || !NotTables.contains(Place))
                Tables << Asked[Place];
        return Tables;
    }
    // The listed table as the patterns of AllowWrites take it.
    bool WritesAllowed(int Place) const
    {
        for (const TAskedTable& Table : Asked)
            if (Table.Place == Place)
                return Table.Named ? MatchesAnyPattern(Options.AllowWrites, Table.Schema, Table.Name)
                                   : MatchesAnyPattern(Options.AllowWrites, QString(), Table.Entry);
        return false;
    }
    // An unlisted table that the run may write where the database tells
    // what it wrote, and by what it is written.
    void MayWrite(const QString& Entry) { Run.MayWrite.insert(TableKey(Entry, Rules)); }
    void WrittenBy(const QString& Entry, const QString& By)
    {
        const QString Key = TableKey(Entry, Rules);
        if (!Run.Writers.contains(Key))
            Run.Writers.insert(Key, By);
    }
    void Refuse(const QString& Text, const QStringList& Tables = {}, const QString& Key = {})
    {
        Refusals.append({TFindingKind::fkRefused, Text, Tables, Key});
    }
};

using TCheck = void (*)(TPreparation&);

// Views, foreign tables, sequences and the like are no table to empty: a
// view's delete empties the tables it reads from (or what its triggers
// write), a foreign table's another server's table. The user may allow
// their writes by name, or confirm them.
void RefuseNotTables(TPreparation& P)
{
    for (const TNotATable& Object : P.Database().NotTables(Connected(P.Connection), P.Asked)) {
        P.NotTables.insert(Object.Place);
        const QString Entry = P.Names[Object.Place].Entry();
        const QString Head =
            QStringLiteral("%1 is %2, not a table of the database: its %3 would reach %4")
                .arg(Entry, Object.What, P.Deleting ? QStringLiteral("delete") : QStringLiteral("statement"),
                     Object.Reaches.isEmpty() ? QStringLiteral("what the catalogue does not tell")
                                              : Object.Reaches.join(QStringLiteral(", ")));
        for (const QString& Reached : Object.Reaches)
            P.WrittenBy(Reached, QStringLiteral("the %1 %2").arg(Object.What.section(QLatin1Char(' '), 1, 1), Entry));
        const bool Allowed = P.WritesAllowed(Object.Place);
        if (Allowed || P.Options.ConfirmsUnlisted) {
            for (const QString& Reached : Object.Reaches)
                P.MayWrite(Reached);
            P.Notes.append({TFindingKind::fkNotATable,
                            Allowed ? Head + QStringLiteral(": its writes are allowed (--allow-writes)") : Head,
                            {}, true, !Allowed, {Entry}});
        } else {
            P.Refusals.append({TFindingKind::fkNotATable,
                               Head + QStringLiteral(": list the tables themselves, or allow its writes "
                                                     "(--allow-writes %1)")
                                          .arg(Entry),
                               {Entry}});
        }
    }
}

// What an extension created is the extension's, not test data: emptied, the
// extension no longer works (PostGIS's spatial_ref_sys).
void RefuseExtensionTables(TPreparation& P)
{
    const QHash<int, QString> Owned = P.Database().ExtensionTables(Connected(P.Connection), P.Asked);
    for (int i = 0; i < P.Names.size(); ++i)
        if (Owned.contains(i))
            P.Refuse(QStringLiteral("%1 belongs to the extension %2, which keeps its own rows in it: leave it out of "
                                    "the list, or drop and create the extension again to reset it")
                         .arg(P.Names[i].Entry(), Owned[i]),
                     {P.Names[i].Entry()});
}

// Where the database tells a transaction what it wrote, the run asks before
// its commit; elsewhere it can only read the triggers before it starts.
void PrepareWrittenQuestion(TPreparation& P)
{
    if (P.Options.Transaction)
        P.Run.WrittenQuery = P.Database().WrittenTablesQuery(Connected(P.Connection), P.Asked);
}

// Triggers and rules of the listed tables that write tables outside the
// list: allowed by name, confirmed, measured at the run where the database
// can (it rolls back at a write that none of these covers), else refused.
void CheckTriggerWrites(TPreparation& P)
{
    // The keys that cascade write their referencing tables.
    for (const TForeignKey& Key : P.Unlisted)
        if (Changes(Key.DeleteRule)) {
            P.WrittenBy(Key.Referencing, QStringLiteral("foreign key %1").arg(KeyText(Key)));
            if (P.Options.AllowCascade || P.Options.ConfirmsUnlisted)
                P.MayWrite(Key.Referencing);
        }
    const QList<TAskedTable> Sent = P.Sent(true);
    if (Sent.isEmpty())
        return;
    const TListedTables Listed(P.Names, P.Rules);
    const bool Measured = !P.Run.WrittenQuery.isEmpty();
    for (const TTriggerWrite& Write : P.Database().TriggerWrites(Connected(P.Connection), Sent, P.Verb)) {
        // Where a schema is a database, the connected one's tables go by
        // their names alone, as the catalogue's entries have them.
        const QString Schema =
            P.Database().SchemaIsDatabase() ? P.Rules.SchemaOf(Write.Schema, QString()) : Write.Schema;
        const QString Entry = CatalogueEntry(Schema, Write.Table, P.Rules);
        if (Listed.IndexOf(Entry) >= 0)
            continue;
        const QString Table = P.Names[Write.Place].Entry();
        P.WrittenBy(Entry, QStringLiteral("%1 on %2").arg(Write.By, Table));
        const QString Head = QStringLiteral("%1's %2 writes %3, which is not listed").arg(Table, Write.By, Entry);
        const QString Remedy = QStringLiteral("list it, or allow its writes (--allow-writes %1)").arg(Entry);
        if (MatchesAnyPattern(P.Options.AllowWrites, Write.Schema, Write.Table)) {
            P.MayWrite(Entry);
            P.Notes.append({TFindingKind::fkWritesUnlisted, Head + QStringLiteral(": its writes are allowed (--allow-writes)"),
                            {}, true, false, {Table, Entry}});
        } else if (P.Options.ConfirmsUnlisted) {
            P.MayWrite(Entry);
            P.Notes.append({TFindingKind::fkWritesUnlisted, Head, {}, true, true, {Table, Entry}});
        } else if (Measured) {
            P.Notes.append({TFindingKind::fkWritesUnlisted,
                            Head + QStringLiteral(": the run is rolled back where it does; ") + Remedy,
                            {}, true, true, {Table, Entry}});
        } else {
            P.Refusals.append({TFindingKind::fkWritesUnlisted, Head + QStringLiteral(": ") + Remedy, {Table, Entry}});
        }
    }
}

// Where the template empties the tables, no other client may write them
// from the run's start until its commit: the check before the commit then
// holds at the commit too.
void PrepareHold(TPreparation& P)
{
    if (!P.Options.Transaction || !P.Run.CheckOutcome)
        return;
    const QList<TAskedTable> Held = P.Sent(true);
    const THold Hold = P.Database().Hold(Connected(P.Connection), Held);
    P.Run.Hold = Hold.Statements;
    P.Run.Held = Hold.Certain && Held.size() == P.Run.Asked().size();
}

// What the database keeps for itself is never run against.
void RefuseInternalTables(TPreparation& P)
{
    const QHash<int, QString> Internal = InternalTables(P.Connection, P.Asked);
    for (int i = 0; i < P.Names.size(); ++i)
        if (Internal.contains(i))
            P.Refuse(QStringLiteral("%1 is %2, which the database keeps for itself").arg(P.Names[i].Entry(), Internal[i]),
                     {P.Names[i].Entry()});
}

// DDL in the template that commits on its own under the transaction.
void RefuseSelfCommitting(TPreparation& P)
{
    try {
        CheckTransactionTemplate(P.Connection, P.Options.Template, P.Options.Transaction);
    } catch (const Exception& E) {
        if (P.Connection.LostBy(E))
            throw;
        P.Refusals.append({TFindingKind::fkSelfCommitting,
                           P.Options.Truncate
                               ? QStringLiteral("--truncate: a truncate commits at once on %1, so the transaction "
                                                "could not undo it at a failure: leave --truncate out to delete, or "
                                                "add --no-transaction")
                                     .arg(P.Connection.DbmsName())
                               : E.Message()});
    }
}

// Tables whose engine cannot roll back would keep what the run did to them
// at a failure.
void RefuseNonTransactional(TPreparation& P)
{
    if (!P.Options.Transaction)
        return;
    const QHash<int, QString> Engines = NonTransactionalTables(P.Connection, P.Asked);
    for (int i = 0; i < P.Names.size(); ++i)
        if (Engines.contains(i))
            P.Refuse(QStringLiteral("%1's engine %2 cannot roll back, so the run could not be undone at a failure: "
                                    "convert the table to a transactional engine (InnoDB), or switch {transaction} off")
                         .arg(P.Names[i].Entry(), Engines[i]),
                     {P.Names[i].Entry()});
}

// A template that writes cannot run on a server that takes no writes: said
// before anything runs, not at the first delete.
// What the commit waits for, asked where something shows it or depends on
// it: a plan, a report, --wait-for-standbys.
void NoteDurability(TPreparation& P)
{
    if (!P.WithPlan && !P.Options.Report && !P.Options.WaitForStandbys)
        return;
    TDurability Said;
    try {
        Said = P.Database().Durability(Connected(P.Connection));
    } catch (const Exception& E) {
        if (P.Connection.LostBy(E))
            throw;
        // The program's own question: only what it says is missing.
        if (P.Options.WaitForStandbys)
            P.Refuse(QStringLiteral("--wait-for-standbys: the server does not say whether it has synchronous "
                                    "standbys: %1")
                         .arg(E.Message().trimmed()));
        return;
    }
    P.Run.Durability = Said.Text;
    if (!P.Options.WaitForStandbys)
        return;
    if (Said.WaitStatement.isEmpty())
        P.Refuse(QStringLiteral("--wait-for-standbys: %1").arg(Said.WaitRefusal));
    else
        P.Run.WaitForStandbys = Said.WaitStatement;
}

void RefuseReadOnly(TPreparation& P)
{
    if (!WritingVerb(P.Verb))
        return;
    try {
        if (const QString Reason = P.Database().ReadOnlyReason(Connected(P.Connection)); !Reason.isEmpty())
            P.Refuse(Reason);
    } catch (const Exception& E) {
        if (P.Connection.LostBy(E))
            throw;
        // The question is the program's own; a server that cannot answer it
        // is asked nothing more, and the run finds out.
    }
}

// A count cannot see the rows that row-level security hides, so that the
// run could neither empty such a table nor tell that it did not.
void RefuseRowSecurity(TPreparation& P)
{
    if (!P.Run.CheckOutcome)
        return;
    for (int Index : TablesUnderRowSecurity(P.Connection, P.Asked))
        P.Refuse(QStringLiteral("%1 is under row-level security that hides rows from this login, so the run could "
                                "not empty it: run as a login with BYPASSRLS, or as the table's owner while it does "
                                "not FORCE ROW LEVEL SECURITY")
                     .arg(P.Names[Index].Entry()),
                 {P.Names[Index].Entry()});
}

// Keys that carry the deletes into rows of unlisted tables.
void RefuseCascades(TPreparation& P)
{
    P.Unlisted = P.Deleting ? FromUnlisted(P.Catalogue.Keys, P.Names, P.Rules) : QList<TForeignKey>();
    if (!P.Deleting || !P.KeysEnforced || P.Options.AllowCascade || P.Options.ConfirmsUnlisted)
        return;
    QList<TForeignKey> Cascading;
    for (const TForeignKey& Key : P.Unlisted)
        if (Changes(Key.DeleteRule))
            Cascading.append(Key);
    for (int k : KeysWithRows(P.Connection, Cascading, P.Rules))
        P.Refuse(QStringLiteral("Foreign key %1 has the run change rows of %2, which is not listed: list it, or allow "
                                "the keys to cascade (--allow-cascade)")
                     .arg(KeyText(Cascading[k]), Cascading[k].Referencing),
                 {Cascading[k].Referencing, Cascading[k].Referenced}, Cascading[k].Name);
}

// Tables that inherit from listed ones, or are their partitions: the
// parent's delete empties them too.
void CheckChildTables(TPreparation& P)
{
    if (!P.Run.CheckOutcome || P.Verb != QLatin1String("delete"))
        return;
    const std::optional<TListOutcome>& Listed = P.Run.Listed;
    const QSet<QString> Excluded(Listed ? Listed->Excluded.cbegin() : QStringList::const_iterator(),
                                 Listed ? Listed->Excluded.cend() : QStringList::const_iterator());
    const TListedTables ListedTables(P.Names, P.Rules);
    for (const TChildTable& Child : ChildTables(P.Connection, P.Asked)) {
        if (ListedTables.IndexOf(Child.Entry) >= 0)
            continue;
        const QString Parent = P.Names[Child.Parent].Entry();
        const QString What = Child.Partition ? QStringLiteral("a partition") : QStringLiteral("inherits from it");
        if (Excluded.contains(Child.Entry))
            P.Refuse(QStringLiteral("%1's delete also empties %2, which is excluded").arg(Parent, Child.Entry),
                     {Parent, Child.Entry});
        else if (!P.Options.ConfirmsUnlisted)
            P.Refuse(QStringLiteral("%1's delete also empties %2 (%3), which is not listed: list it, or use delete "
                                    "from only %QUOTED_TABLE%")
                         .arg(Parent, Child.Entry, What),
                     {Parent, Child.Entry});
        else
            P.Notes.append({TFindingKind::fkChildTable,
                            QStringLiteral("%1's delete also empties %2 (%3), which is not listed")
                                .arg(Parent, Child.Entry, What),
                            {}, true, true, {Parent, Child.Entry}});
    }
}

// The first cycle of keys among the listed tables that blocks their deletes
// in any order, in words; empty where none does. Keys checked at the commit
// block nothing in the transaction, and a key that cascades or sets null
// takes its rows along.
QString BlockingCycle(const TPreparation& P)
{
    const TListedTables Listed(P.Names, P.Rules);
    QList<TReference> References;
    QString SelfReferencing;
    for (const TForeignKey& Key : KeysInvolving(P.Catalogue.Keys, P.Names, P.Rules)) {
        const int Child = Listed.IndexOf(Key.Referencing);
        const int Parent = Listed.IndexOf(Key.Referenced);
        if (Child < 0 || Parent < 0 || Key.InitiallyDeferred || !BlocksDelete(Key.DeleteRule))
            continue;
        if (Child != Parent)
            References.append({P.Names[Child].Entry(), P.Names[Parent].Entry(), Key.Name});
        else if (P.Database().ChecksKeysPerRow() && SelfReferencing.isEmpty())
            SelfReferencing = QStringLiteral("%1 references itself").arg(P.Names[Child].Entry());
    }
    const TDependencyOrder Order = SortByDependencies(P.Names, References, P.Rules);
    return Order.Cycles.isEmpty() ? SelfReferencing : CycleText(Order.Cycles.first());
}

// On the command line and in sessions a whole schema's reset should not
// fail at its first cycle: where one blocks the deletes, the keys are
// checked at the end, as with DeferKeys, where the database allows it.
void DeferKeysForCycles(TPreparation& P)
{
    if (!P.Options.DeferKeysForCycles || P.DeferKeys || !P.Options.Transaction || !P.KeysEnforced
        || P.Verb != QLatin1String("delete"))
        return;
    P.DeferredCycle = BlockingCycle(P);
    P.DeferKeys = !P.DeferredCycle.isEmpty();
}

// With the keys checked at the end: how the database puts them off, and
// that every key whose orphaned rows the run counts is one it can see.
void PrepareDeferral(TPreparation& P)
{
    if (!P.DeferKeys)
        return;
    TPreparedRun& Run = P.Run;
    // Where only a cycle asked for it, a refusal names the cycle first.
    const auto Refuse = [&P](const QString& Why) {
        if (P.DeferredCycle.isEmpty())
            P.Refuse(Why);
        else
            P.Refuse(QStringLiteral("Tables in a cycle, which cannot be emptied one by one: %1; the foreign keys "
                                    "cannot be checked at the end of the run instead: %2 (--no-defer-keys runs the "
                                    "deletes in their order all the same)")
                         .arg(P.DeferredCycle, Why));
    };
    try {
        Run.Deferral = PrepareKeyDeferral(P.Connection, P.Names, true, P.Catalogue.Keys);
        Run.CountedKeys = Run.Deferral->Counted;
        Run.OrphanQuery = Run.Deferral->OrphanQuery;
        QStringList Counted;
        for (const TForeignKey& Key : Run.CountedKeys) {
            QList<TNamePart> Parts;
            const QString Schema = ParseTableEntry(Key.Referencing, P.Rules, Parts) && Parts.size() > 1
                                       ? Parts.first().Name
                                       : P.Connection.CurrentCatalog();
            Counted << Schema + QLatin1Char('.') + Key.Name;
        }
        const QString Uncountable = P.Database().UncountableKeys(Connected(P.Connection), P.Asked, Counted);
        if (!Uncountable.isEmpty())
            Refuse(Uncountable);
    } catch (const Exception& E) {
        if (P.Connection.LostBy(E))
            throw;
        Refuse(E.Message());
    }
    // Asked for, silencing the tables' triggers is the user's choice; for a
    // cycle alone, a trigger that acts with a delete is no thing to skip
    // unasked.
    if (!P.DeferredCycle.isEmpty() && Run.Deferral && Run.Deferral->SilencesTriggers) {
        QStringList Triggers;
        for (const TRowKeeper& Keeper : P.Database().RowKeepers(Connected(P.Connection), P.Sent()))
            if (!Keeper.Rule && Keeper.Table >= 0 && Keeper.Table < P.Names.size())
                Triggers << QStringLiteral("%1 on %2").arg(Keeper.Name, P.Names[Keeper.Table].Entry());
        if (!Triggers.isEmpty()) {
            Run.Deferral.reset();
            Run.CountedKeys.clear();
            Run.OrphanQuery.clear();
            P.DeferKeys = false;
            Refuse(QStringLiteral("the keys are not deferrable, and the replication role that would put them off "
                                  "also silences the triggers that act with the deletes (%1): declare the keys "
                                  "DEFERRABLE, or ask for it with --defer-keys")
                       .arg(Triggers.join(QStringLiteral(", "))));
            return;
        }
    }
    if (!P.DeferredCycle.isEmpty() && Run.Deferral) {
        Run.DeferredForCycle = QStringLiteral("the foreign keys are checked at the end of the run, since tables in a "
                                              "cycle cannot be emptied one by one: %1 (--no-defer-keys keeps the "
                                              "order as it is)")
                                   .arg(P.DeferredCycle);
        P.Notes.append({TFindingKind::fkCycle,
                        QStringLiteral("Tables in a cycle, which cannot be emptied one by one: %1; the run checks the "
                                       "foreign keys at the end instead (--no-defer-keys keeps the order as it is)")
                            .arg(P.DeferredCycle),
                        {}, true, false, {}});
    }
}

// Keys that the connection does not enforce: nothing stops the run from
// leaving rows of unlisted tables referencing nothing, so they are counted
// before the commit; and said where keys involve the listed tables.
void CountUnenforcedKeys(TPreparation& P)
{
    if (P.KeysEnforced)
        return;
    if (!P.DeferKeys && P.Deleting) {
        P.Run.CountedKeys = P.Unlisted;
        if (!P.Unlisted.isEmpty())
            P.Run.OrphanQuery = OrphanCountQuery(P.Unlisted, P.Rules);
    }
    if (!KeysInvolving(P.Catalogue.Keys, P.Names, P.Rules).isEmpty())
        P.Notes.append({TFindingKind::fkKeysNotEnforced,
                        QStringLiteral("The connection does not enforce foreign keys (%1): nothing cascades and nothing "
                                       "blocks a delete, and the run counts the rows it leaves referencing nothing "
                                       "before its commit")
                            .arg(P.Database().KeysNotEnforcedReason()),
                        {}, true, false});
}

// Restarting identities: the statements, and the sequences that stay as
// they are since an unlisted table takes its values from them too
// (restarting one would give that table's next row an id it already has).
void PrepareRestarts(TPreparation& P)
{
    if (!P.Options.Reseed)
        return;
    TPreparedRun& Run = P.Run;
    try {
        CheckReseedSupported(P.Connection);
        Run.Restarts = ReseedStatements(P.Connection, P.Asked, Run.RestartsAfterCommit);
        const QHash<QString, QString> Shared = SharedSequences(P.Connection, P.Asked);
        for (auto It = Shared.cbegin(); It != Shared.cend(); ++It) {
            Run.Restarts.removeAll(QStringLiteral("alter sequence %1 restart").arg(It.key()));
            Run.KeptSequences << QStringLiteral("%1 (%2 uses it too)").arg(It.key(), It.value());
            P.Notes.append({TFindingKind::fkSharedSequence,
                            QStringLiteral("%1 is not restarted: %2, which is not listed, takes its values from it too")
                                .arg(It.key(), It.value()),
                            {}, true, false, {It.value()}});
        }
        QStringList NotOwned = SequencesNotOwned(P.Connection, P.Asked);
        NotOwned.removeIf([&Shared](const QString& Sequence) { return Shared.contains(Sequence); });
        if (!NotOwned.isEmpty())
            P.Refuse(QStringLiteral("Identities cannot be restarted ({reseed}): the login does not own the sequences "
                                    "%1, and only their owner may restart them")
                         .arg(NotOwned.join(QStringLiteral(", "))));
    } catch (const Exception& E) {
        if (P.Connection.LostBy(E))
            throw;
        P.Refuse(E.Message());
    }
}

// A plain truncate where the database takes a list of tables: one statement
// for them all, which also truncates tables that reference each other. An
// unlisted table that references a listed one would make it fail: it is
// refused, or with the cascades allowed, truncated with them (all its rows).
// Restarting identities goes into the statement, unless a sequence is kept
// for an unlisted table: RESTART IDENTITY would restart it too.
void PrepareTogether(TPreparation& P)
{
    if (!P.Database().TruncatesTogether())
        return;
    const QRegularExpressionMatch Plain = PlainTruncate().match(P.Options.Template);
    if (!Plain.hasMatch())
        return;
    TPreparedRun::TTogether Together;
    Together.Quoting = Plain.captured(1).compare(QLatin1String("%QUOTED_TABLE%"), Qt::CaseInsensitive) == 0
                       && !P.Rules.Quote().isEmpty();
    Together.RestartIdentity = Plain.captured(2).compare(QLatin1String("restart"), Qt::CaseInsensitive) == 0;
    Together.Cascade = Plain.captured(3).compare(QLatin1String("cascade"), Qt::CaseInsensitive) == 0;
    QStringList Reached;
    for (const TForeignKey& Key : P.Unlisted) {
        if (Reached.contains(Key.Referencing))
            continue;
        Reached << Key.Referencing;
        P.WrittenBy(Key.Referencing, QStringLiteral("the truncate's cascade by foreign key %1").arg(KeyText(Key)));
        if (P.Options.AllowCascade || P.Options.ConfirmsUnlisted) {
            P.MayWrite(Key.Referencing);
            Together.Cascade = true;
            P.Notes.append({TFindingKind::fkWritesUnlisted,
                            QStringLiteral("Foreign key %1: the truncate of %2 also truncates %3, which is not listed: "
                                           "all its rows")
                                .arg(KeyText(Key), Key.Referenced, Key.Referencing),
                            {}, true, !P.Options.AllowCascade, {Key.Referencing, Key.Referenced}, Key.Name});
        } else {
            P.Refuse(QStringLiteral("Foreign key %1: %2 cannot be truncated while %3, which is not listed, references "
                                    "it: list it, or allow the truncate to cascade to all of its rows (--allow-cascade)")
                         .arg(KeyText(Key), Key.Referenced, Key.Referencing),
                     {Key.Referencing, Key.Referenced}, Key.Name);
        }
    }
    if (P.Options.Reseed && P.Run.KeptSequences.isEmpty()) {
        Together.RestartIdentity = true;
        P.Run.Restarts.clear();
    }
    P.Run.Together = Together;
}

// The line above which a table counts as large: a delete of one checks each
// of its rows against the other's key column, so that two of them without
// an index make at least 10^8 row reads.
constexpr qint64 LargeTable = 10000;

// "about 1,000,000 rows".
QString AboutRows(qint64 Rows)
{
    return QStringLiteral("about %1 %2").arg(QLocale(QLocale::English).toString(Rows), Rows == 1 ? "row" : "rows");
}

// A delete that reads the referencing table for every row it deletes runs
// for hours on large tables; said before the run, with the ways out. Not
// where nothing checks the keys row by row: one truncate, or the checks
// switched off for the transaction (the replication role), where the
// orphaned rows are counted instead.
void NoteUnindexedKeys(TPreparation& P)
{
    if (P.Verb != QLatin1String("delete") || !P.KeysEnforced || P.Run.Together)
        return;
    if (P.Run.Deferral && !P.Run.Deferral->AtCommit)
        return;
    for (const TUnindexedKey& Key : P.Database().UnindexedKeys(Connected(P.Connection), P.Sent(), LargeTable)) {
        const QString Table = P.Names[Key.Place].Entry();
        P.Notes.append(
            {TFindingKind::fkUnindexedKey,
             QStringLiteral("%1's delete checks foreign key %2 of %3 (%4) for each of its %5, and no index of %3 "
                            "leads with %4: each check reads %3 (%6), %7 row reads in all. {defer-keys}, a truncate "
                            "(--truncate) or an index on %3 (%4) avoids it (named where both tables hold %8 rows or "
                            "more, by the catalogue's estimate)")
                 .arg(Table, QLatin1Char('"') + Key.Name + QLatin1Char('"'), Key.Referencing, Key.Columns,
                      AboutRows(Key.Rows), AboutRows(Key.ReferencingRows),
                      QStringLiteral("about ") + QLocale(QLocale::English).toString(double(Key.Rows) * double(Key.ReferencingRows), 'f', 0),
                      QLocale(QLocale::English).toString(LargeTable)),
             {}, true, false, {Table, Key.Referencing}, Key.Name});
    }
}

// With SkipEmpty, the questions which tables hold rows.
void PrepareSkipEmpty(TPreparation& P)
{
    if (!P.Options.SkipEmpty)
        return;
    const QList<int> Asked = P.Run.Asked();
    // The tables as identified once: the database need not resolve a name
    // again for every row of its catalogue.
    P.Run.WithoutPagesQuery = Asked.isEmpty() ? QString() : P.Database().TablesWithoutPagesQuery(P.Sent());
    P.Run.HoldingRowsQueries = HoldingRowsQueries(P.Names, Asked, P.Rules);
}

// What the catalogue says of the tables and their keys, for Preview, --plan
// and the run's confirmation.
void MakePlan(TPreparation& P)
{
    TPreparedRun& Run = P.Run;
    if (!P.WithPlan) {
        Run.Plan = TablesOnly(Run);
        return;
    }
    Run.Plan = MakeBatchPlan(P.Connection, P.Names, P.Options.Template, P.DeferKeys, P.Options.Transaction,
                             P.Catalogue.Tables, P.Catalogue.Keys);
    Run.Plan.Durability = Run.Durability;
    Run.Keys = KeysInvolving(P.Catalogue.Keys, P.Names, P.Rules);
    // What a view or foreign table is was said already, in its own words.
    QSet<QString> NotTables;
    for (int Place : P.NotTables)
        NotTables.insert(P.Names[Place].Entry());
    Run.Plan.Findings.removeIf([&NotTables](const TPlanFinding& Finding) {
        return Finding.Kind == TFindingKind::fkMissingTable && Finding.Tables.size() == 1
            && NotTables.contains(Finding.Tables.first());
    });
    for (int Index : TablesWithoutPrivilege(P.Connection, P.Asked, P.Verb))
        Run.Plan.Findings.append({TFindingKind::fkNoPrivilege,
                                  QStringLiteral("The login may not %1 %2: it lacks the %3 privilege on it")
                                      .arg(P.Verb, P.Names[Index].Entry(), P.Verb.toUpper()),
                                  {}, true, true, {P.Names[Index].Entry()}});
    Run.Plan.KeysEnforced = P.KeysEnforced;
    // Allowed to cascade, the keys change what the user said they may.
    if (P.Options.AllowCascade)
        for (TPlanFinding& Finding : Run.Plan.Findings)
            if (Finding.Kind == TFindingKind::fkChangesUnlisted)
                Finding.Harmful = false;
    // Keys that are not enforced order nothing; rows of unlisted tables that
    // reference a listed one are left referencing nothing, which the run's
    // count before its commit refuses.
    const auto Ordering = [](const TPlanFinding& Finding) {
        return Finding.Kind == TFindingKind::fkWrongOrder || Finding.Kind == TFindingKind::fkCycle
            || Finding.Kind == TFindingKind::fkSelfReference;
    };
    if (!P.KeysEnforced)
        for (TPlanFinding& Finding : Run.Plan.Findings)
            if (Ordering(Finding))
                Finding.Applies = false;
    // One truncate of them all has no order between the listed tables; where
    // it cascades, what the keys of unlisted tables do to a delete is not
    // what happens (the truncate's own findings say what does).
    if (Run.Together)
        Run.Plan.Findings.removeIf(Ordering);
    if (Run.Together && Run.Together->Cascade)
        Run.Plan.Findings.removeIf([](const TPlanFinding& Finding) {
            return Finding.Kind == TFindingKind::fkBlockingChild || Finding.Kind == TFindingKind::fkChangesUnlisted;
        });
}

// What acts with the deletes: rows a rule or trigger keeps stay, and the
// check at the end tells the rest. Triggers of the unlisted tables that
// keys cascade into act with the deletes too.
void NoteRowKeepers(TPreparation& P)
{
    TPreparedRun& Run = P.Run;
    QList<TAskedTable> Watched = P.Sent();
    QList<TTableName> Cascaded;
    QList<int> CascadedPlaces;
    for (const TForeignKey& Key : P.Unlisted)
        if (Changes(Key.DeleteRule)) {
            CascadedPlaces << int(P.Names.size() + Cascaded.size());
            Cascaded << TTableName(Key.Referencing, P.Rules);
        }
    if (!Cascaded.isEmpty()) {
        QList<TTableName> All = P.Names + Cascaded;
        Watched << AskedTables(All, P.Rules, P.Connection.CurrentCatalog(), CascadedPlaces);
    }
    const QList<TRowKeeper> Keepers = Run.CheckOutcome ? RowKeepers(P.Connection, Watched) : QList<TRowKeeper>();
    Run.RowsMayStay = !Keepers.isEmpty();
    if (!P.WithPlan)
        return;
    for (const TRowKeeper& Keeper : Keepers) {
        if (Keeper.Table >= P.Names.size())
            continue;
        const QString Table = P.Names[Keeper.Table].Entry();
        if (Keeper.Rule && Keeper.KeepsRows)
            P.Notes.append({TFindingKind::fkKeepsRows,
                            QStringLiteral("%1 has a rule on delete (%2) that acts instead of the delete: its rows "
                                           "would remain")
                                .arg(Table, Keeper.Name),
                            {}, true, true, {Table}});
        else if (Keeper.KeepsRows)
            P.Notes.append({TFindingKind::fkKeepsRows,
                            QStringLiteral("%1 has a trigger (%2) that ignores its deletes: its rows would remain")
                                .arg(Table, Keeper.Name),
                            {}, true, true, {Table}});
        else
            P.Notes.append({TFindingKind::fkKeepsRows,
                            QStringLiteral("%1 has a %2 (%3) that acts with its delete: the run checks at the end "
                                           "that every listed table is empty")
                                .arg(Table, Keeper.Rule ? QStringLiteral("rule on delete") : QStringLiteral("trigger"),
                                     Keeper.Name),
                            {}, true, false, {Table}});
    }
}

// Where the driver takes several statements in one message, a plain delete
// of each table is sent so inside the transaction: one statement each, so
// that each result is its table's. Without the transaction each statement
// commits on its own, which one message would not keep. A driver that
// answers only once the whole message ran would show a watcher nothing
// while it runs, and a failure that names no statement.
void PrepareMessages(TPreparation& P)
{
    if (!P.Options.Transaction || P.Run.Together || !PlainDelete().match(P.Options.Template).hasMatch())
        return;
    const TMessageAnswers Answers = P.Database().StatementsInOneMessage();
    if (Answers == TMessageAnswers::maInTurn || (Answers == TMessageAnswers::maAllAtOnce && !P.Options.Watched))
        P.Run.Messages = Answers;
}

// Every check of a prepared run, in the order their findings are listed.
const TCheck Checks[] = {RefuseReadOnly,         NoteDurability,         RefuseNotTables,        RefuseInternalTables, RefuseExtensionTables,
                         RefuseSelfCommitting,   RefuseNonTransactional, RefuseRowSecurity,    RefuseCascades,
                         PrepareWrittenQuestion, CheckTriggerWrites,     CheckChildTables,     DeferKeysForCycles,
                         PrepareDeferral,        CountUnenforcedKeys,    PrepareRestarts,      PrepareTogether,
                         PrepareMessages,        NoteUnindexedKeys,      PrepareSkipEmpty,     PrepareHold,
                         MakePlan,               NoteRowKeepers};

// "--exclude ordres matches no table of the database (did you mean orders?)".
QString UnmatchedText(const char* Option, const QString& Pattern, const char* What, const QStringList& Seen)
{
    const QStringList Close = CloseMatches(Pattern, Seen);
    return QStringLiteral("%1 %2 matches no %3 of the database%4")
        .arg(QLatin1String(Option), Pattern, QLatin1String(What),
             Close.isEmpty() ? QString() : QStringLiteral(" (did you mean %1?)").arg(Close.join(QStringLiteral(", "))));
}

// The catalogue, read once: the tables where the list comes from the
// database or the plan checks them, the keys where anything orders, checks
// or reaches by them (with their delete rules where they decide).
TCatalogueSnapshot ReadCatalogueFor(TADOConnection& Connection, const TRunOptions& Options, bool WithPlan,
                                    bool Deleting, bool DeferKeys, bool KeysEnforced)
{
    TCatalogueSnapshot Catalogue;
    Catalogue.Rules = IdentifierRules(Connection);
    Catalogue.Dbms = Connection.DbmsName();
    if (WithPlan || Options.AllTables)
        Catalogue.Tables = CatalogueTables(Connection);
    if (WithPlan || Options.AllTables || Options.Sort || DeferKeys || Deleting || !KeysEnforced)
        ReadKeys(Connection, Catalogue, WithPlan || Deleting);
    return Catalogue;
}

} // namespace

TPreparedRun PrepareRun(TADOConnection& Connection, const TRunOptions& Given, bool WithPlan)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    const TRunOptions Options = Truncating(Given, Rules);
    const QString Verb = FirstVerb(Options.Template);
    const bool Deleting = Verb == QLatin1String("delete") || Verb == QLatin1String("truncate");
    const bool DeferKeys = Options.DeferKeys && Options.Transaction;
    const bool KeysEnforced = ForeignKeysEnforced(Connection);
    QList<TRefusal> Refusals = OptionRefusals(Options);
    if (const QString Off = TransactionsOffRefusal(Connection.Keys(), Options.Transaction); !Off.isEmpty())
        Refusals.append({TFindingKind::fkRefused, Off});
    const TCatalogueSnapshot Catalogue =
        ReadCatalogueFor(Connection, Options, WithPlan, Deleting, DeferKeys, KeysEnforced);

    std::optional<TListOutcome> Listed;
    QList<TTableName> Tables = Options.Tables;
    if (Options.AllTables) {
        Listed = ListTables(Connection, Catalogue, Options.Schemas, Options.Excludes, Options.IncludeMigrationTables);
        Tables = Listed->Tables;
        // A pattern that matches nothing is a typo, and the table it was to
        // keep would be emptied.
        for (const QString& Pattern : Listed->UnmatchedSchemas)
            Refusals.append({TFindingKind::fkRefused, UnmatchedText("--schema", Pattern, "schema", Listed->SchemasSeen)});
        for (const QString& Pattern : Listed->UnmatchedExcludes)
            Refusals.append({TFindingKind::fkRefused, UnmatchedText("--exclude", Pattern, "table", Listed->TablesSeen)});
        if (Tables.isEmpty() && Listed->UnmatchedSchemas.isEmpty())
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

    TPreparation P(Connection, Options, WithPlan, Rules, Run);
    P.Verb = Verb;
    P.Deleting = Deleting;
    P.DeferKeys = DeferKeys;
    P.KeysEnforced = KeysEnforced;
    P.Catalogue = Catalogue;
    P.Names = Run.TableNames();
    P.Asked = AskedTables(P.Names, Rules, Connection.CurrentCatalog());
    // Once: every question after this compares the database's identities.
    Rules.Database().Identify(Connected(Connection), P.Asked);
    P.Refusals = Refusals;
    for (TCheck Check : Checks)
        Check(P);
    Run.Plan.Findings << P.Notes;
    AddRefusals(Run, P.Refusals);
    return Run;
}
