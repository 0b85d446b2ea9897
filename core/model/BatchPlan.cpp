#include "BatchPlan.h"

#include "StrUtils.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Template.h"
#include "Exceptions.h"
#include "RunReport.h"
#include "TableName.h"
#include "TableOrder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

#include <algorithm>

namespace {

// Groups the digits the English way whatever the system's locale, so that reports read alike
// everywhere: 1234567 gives "1,234,567".
QString Number(qint64 N)
{
    return QLocale(QLocale::English).toString(N);
}

// The rule as the findings word it. An unknown rule reads as "no action", in step with Blocks,
// which takes it for a blocking one.
QString RuleText(TDeleteRule Rule)
{
    switch (Rule) {
    case TDeleteRule::drCascade:
        return QStringLiteral("cascade");
    case TDeleteRule::drRestrict:
        return QStringLiteral("restrict");
    case TDeleteRule::drSetNull:
        return QStringLiteral("set null");
    case TDeleteRule::drSetDefault:
        return QStringLiteral("set default");
    case TDeleteRule::drNoAction:
    case TDeleteRule::drUnknown:
        break;
    }
    return QStringLiteral("no action");
}

// The base tables of the connected database, and of the other databases of
// a MariaDB server that listed entries name, by their keys; and by name
// alone, for listed names without a schema.
struct TKnownTables {
    // Keys made of schema and table. Without a schema in the catalogue the key has a blank one; on
    // MySQL such a table stands here a second time under its database's name.
    QSet<QString> Qualified;
    // Keys made with a blank schema, whatever schema the table has.
    QSet<QString> Names;
};

TKnownTables KnownTables(TADOConnection& Connection, const QList<TTableName>& Tables, const TIdentifierRules& Rules,
                         const QList<TCatalogueTable>& ConnectedTables)
{
    TKnownTables Known;
    // Where a schema is a database, the connected database's tables come
    // without it, and a listed entry may name it all the same.
    const bool Databases = Rules.Database().SchemaIsDatabase();
    const QString Connected = Databases ? Connection.CurrentCatalog() : QString();
    auto Add = [&](const QList<TCatalogueTable>& List) {
        for (const TCatalogueTable& T : List) {
            Known.Qualified.insert(TableKey(T.Schema, T.Table, Rules));
            Known.Names.insert(TableKey(QString(), T.Table, Rules));
            if (T.Schema.isEmpty() && !Connected.isEmpty())
                Known.Qualified.insert(TableKey(Connected, T.Table, Rules));
        }
    };
    Add(ConnectedTables);
    if (Databases) {
        QSet<QString> Read{Connection.CurrentCatalog().toCaseFolded()};
        for (const TTableName& Table : Tables) {
            QList<TNamePart> Parts;
            if (!Table.Parts(Parts) || Parts.size() != 2 || Read.contains(Parts[0].Name.toCaseFolded()))
                continue;
            Read.insert(Parts[0].Name.toCaseFolded());
            Add(CatalogueTables(Connection, Parts[0].Name));
        }
    }
    return Known;
}

// Whether the listed entry names a table the catalogue has; an entry that
// does not parse is left to the name's refusal.
bool Exists(const TTableName& Table, const TKnownTables& Known, const TIdentifierRules& Rules)
{
    QList<TNamePart> Parts;
    if (!Table.Parts(Parts))
        return true;
    if (Parts.size() == 1)
        return Known.Names.contains(PartKey(Parts[0], Rules));
    // The database the catalogue lists without a name (SQLite's main).
    const QString Unnamed = Rules.Database().UnnamedSchema();
    if (!Unnamed.isEmpty() && Parts.size() == 2 && Parts[0].Name.compare(Unnamed, Qt::CaseInsensitive) == 0)
        return Known.Names.contains(PartKey(Parts[1], Rules));
    return Known.Qualified.contains(Table.Key());
}

// "Orders is not a table of the database; public.orders is": the tables the
// name comes close to, its letter case aside.
QString MissingText(const TTableName& Table, const QList<TCatalogueTable>& Catalogue)
{
    QString Text = QStringLiteral("%1 is not a table of the database").arg(Table.Entry());
    QList<TNamePart> Parts;
    if (!Table.Parts(Parts) || Parts.isEmpty())
        return Text;
    QStringList Names;
    for (const TCatalogueTable& Known : Catalogue)
        Names << Known.Table;
    QStringList Close;
    for (const QString& Name : CloseMatches(Parts.last().Name, Names))
        for (const TCatalogueTable& Known : Catalogue)
            if (Known.Table == Name && !Close.contains(Known.Entry))
                Close << Known.Entry;
    if (Close.isEmpty())
        return Text;
    return Text + (Close.size() == 1 ? QStringLiteral("; %1 is").arg(Close.first())
                                     : QStringLiteral("; %1 are").arg(Close.join(QStringLiteral(", "))));
}

// Only exactly one row takes the singular: 0 gives "0 rows", 1500 gives "1,500 rows".
QString RowsText(qint64 Rows)
{
    return Rows == 1 ? QStringLiteral("1 row") : Number(Rows) + QStringLiteral(" rows");
}

} // namespace

QString FindingKindName(TFindingKind Kind)
{
    static const char* const Names[] = {"missing-table",    "refused-name",  "self-committing", "blocking-child",
                                        "changes-unlisted", "wrong-order",   "cycle",           "self-reference",
                                        "no-privilege",     "refused",       "child-table",     "keys-not-enforced",
                                        "shared-sequence",  "keeps-rows",    "not-a-table",     "writes-unlisted",
                                        "unindexed-key"};
    return QLatin1String(Names[int(Kind)]);
}

// Whether the finding counts as harm with what is known now. The answer can change from true to
// false once CountPlanRows has run, so callers should ask again after it rather than keep an
// earlier result.
bool TBatchPlan::Matters(const TPlanFinding& Finding) const
{
    if (!Finding.Applies || !Finding.Harmful)
        return false;
    // Nothing to count: a refused name or a missing table is harmful whatever the tables hold.
    if (Finding.Keys.isEmpty())
        return true;
    // One key with rows, or one not yet counted, is enough. Counts of 0 and -1 give true, 0 and 0
    // give false; a place outside KeyRows reads as not counted.
    for (int Key : Finding.Keys)
        if (KeyRows.value(Key, -1) != 0)
            return true;
    return false;
}

bool TBatchPlan::HasHarmfulFindings() const
{
    for (const TPlanFinding& Finding : Findings)
        if (Matters(Finding))
            return true;
    return false;
}

// A finding that does not apply keeps its full wording, with the reason added, so that it is still
// shown although Matters passes over it.
QString TBatchPlan::FindingText(const TPlanFinding& Finding) const
{
    if (!Finding.Applies)
        return FindingTextAsIf(Finding) + QStringLiteral(" (it does not apply: the connection does not enforce "
                                                         "foreign keys)");
    return FindingTextAsIf(Finding);
}

// Words the finding as though it applied. Findings on keys of unlisted tables are built here at
// each call, because their wording depends on counts that come after MakeBatchPlan; the other
// kinds carry their text with them.
QString TBatchPlan::FindingTextAsIf(const TPlanFinding& Finding) const
{
    // The addition appears only for a harmful, applying finding that Matters turns down, which
    // means that all its keys were counted and have 0 rows.
    if (Finding.Kind != TFindingKind::fkBlockingChild && Finding.Kind != TFindingKind::fkChangesUnlisted)
        return Finding.Text
             + (Matters(Finding) || !Finding.Harmful || !Finding.Applies ? QString()
                                                                          : QStringLiteral(" (no rows depend on it now)"));
    // These two kinds must carry at least one key; MakeBatchPlan gives them exactly one.
    const TForeignKey& Key = Keys[Finding.Keys.first()];
    const qint64 Rows = KeyRows.value(Finding.Keys.first(), -1);
    // Both texts go into one arg call, which fills the places in a single pass: a percent sign in
    // a key's name is not taken for a place marker.
    const QString Head = QStringLiteral("Foreign key %1, on delete %2: ").arg(KeyText(Key), RuleText(Key.DeleteRule));
    if (Rows == 0)
        return Head + QStringLiteral("%1, which is not listed, references %2, but none of its rows do now")
                          .arg(Key.Referencing, Key.Referenced);
    // Three forms: not counted gives "the rows of a that reference it", 1 gives "1 row of a that
    // references it", 5 gives "5 rows of a that reference it".
    const QString Which = Rows < 0 ? QStringLiteral("the rows of %1 that reference it").arg(Key.Referencing)
                                   : QStringLiteral("%1 of %2 that reference%3 it")
                                         .arg(RowsText(Rows), Key.Referencing,
                                              Rows == 1 ? QStringLiteral("s") : QString());
    // Comes before the delete rules, since a connection that does not enforce keys carries out
    // none of them: nothing cascades, is set to NULL or blocks.
    if (!KeysEnforced)
        return Head + QStringLiteral("emptying %1 leaves %2 referencing nothing, since the connection does not enforce "
                                     "foreign keys: the run counts them before its commit and fails; %3 is not listed")
                          .arg(Key.Referenced, Which, Key.Referencing);
    switch (Key.DeleteRule) {
    case TDeleteRule::drCascade:
        return Head + QStringLiteral("emptying %1 also deletes %2; %3 is not listed").arg(Key.Referenced, Which, Key.Referencing);
    case TDeleteRule::drSetNull:
        return Head + QStringLiteral("emptying %1 also sets the key of %2 to NULL; %3 is not listed")
                          .arg(Key.Referenced, Which, Key.Referencing);
    case TDeleteRule::drSetDefault:
        return Head + QStringLiteral("emptying %1 also sets the key of %2 to its default; %3 is not listed")
                          .arg(Key.Referenced, Which, Key.Referencing);
    // The rules Blocks accepts end here. The verb follows the count: one row "blocks", several or
    // uncounted rows "block".
    default:
        return Head + QStringLiteral("%1 block%2 the delete of %3; %4 is not listed")
                          .arg(Which, Rows == 1 ? QStringLiteral("s") : QString(), Key.Referenced, Key.Referencing);
    }
}

// Adds up positive counts only. Empty and uncounted tables appear just in the total: counts of 3,
// 0 and -1 give "3 rows in 1 of 3 tables".
QString TBatchPlan::Summary() const
{
    qint64 Rows = 0;
    int Holding = 0;
    for (const TPlanTable& Table : Tables)
        if (Table.Rows > 0) {
            Rows += Table.Rows;
            ++Holding;
        }
    return QStringLiteral("%1 in %2 of %3 %4")
        .arg(RowsText(Rows), Number(Holding), Number(Tables.size()),
             Tables.size() == 1 ? QStringLiteral("table") : QStringLiteral("tables"));
}

TBatchPlan MakeBatchPlan(TADOConnection& Connection, const QList<TTableName>& Listed, const QString& Template,
                         bool DeferKeys, bool IgnoreDeferred, const QList<TCatalogueTable>& ConnectedTables,
                         const QList<TForeignKey>& DatabaseKeys)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    const QList<TTableName> Tables = ReadAllWith(Listed, Rules);
    const QStringList Entries = EntriesOf(Tables);
    TBatchPlan Plan;

    const TKnownTables Known = KnownTables(Connection, Tables, Rules, ConnectedTables);
    const bool Quoting = UsesQuotedPlaceholder(Template) && !Rules.Quote().isEmpty();
    for (const TTableName& Table : Tables) {
        TPlanTable Entry;
        Entry.Table = Table.Entry();
        Entry.Statement = ExpandStatement(Template, Table.Entry(), Quoting ? Table.Quoted() : QString());
        Entry.Exists = Exists(Table, Known, Rules);
        const QString Refusal = RefusalFor(Template, Table.Entry(), Rules);
        if (!Refusal.isEmpty())
            Plan.Findings.append({TFindingKind::fkRefusedName, Refusal, {}, true, true, {Table.Entry()}});
        else if (!Entry.Exists)
            Plan.Findings.append({TFindingKind::fkMissingTable, MissingText(Table, ConnectedTables),
                                  {},
                                  true,
                                  true,
                                  {Table.Entry()}});
        Plan.Tables.append(Entry);
    }

    // The keys by the places of their tables in the list.
    const QList<TForeignKey> Keys = KeysInvolving(DatabaseKeys, Tables, Rules);
    const TListedTables ListedTables(Tables, Rules);
    auto AddKey = [&Plan](const TForeignKey& Key) {
        Plan.Keys.append(Key);
        Plan.KeyRows.append(-1);
        return int(Plan.Keys.size()) - 1;
    };
    // Keys between listed tables, by the places of their ends.
    QList<std::pair<int, int>> Between;
    QList<TForeignKey> BetweenKeys;
    for (const TForeignKey& Key : Keys) {
        const int Child = ListedTables.IndexOf(Key.Referencing);
        const int Parent = ListedTables.IndexOf(Key.Referenced);
        if (Parent < 0)
            continue; // a listed table referencing an unlisted one: its delete is harmless
        if (Child < 0) {
            const TFindingKind Kind = BlocksDelete(Key.DeleteRule) ? TFindingKind::fkBlockingChild : TFindingKind::fkChangesUnlisted;
            Plan.Findings.append({Kind, QString(), {AddKey(Key)}});
            continue;
        }
        // Checked at the commit, such a key orders nothing within one
        // transaction.
        if (IgnoreDeferred && Key.InitiallyDeferred)
            continue;
        Between.append({Child, Parent});
        BetweenKeys.append(Key);
    }
    if (!DeferKeys) {
        QList<TReference> References;
        for (int k = 0; k < Between.size(); ++k)
            References.append({Entries[Between[k].first], Entries[Between[k].second], BetweenKeys[k].Name});
        const TDependencyOrder Order = SortByDependencies(Tables, References, Rules);
        // Each cycle's members, so that its keys are counted with it and not
        // taken for keys that the sort would order.
        QHash<QString, int> CycleOf;
        for (int c = 0; c < Order.Cycles.size(); ++c)
            for (const QStringList& Members : {Order.Cycles[c].Path, Order.Cycles[c].OtherMembers})
                for (const QString& Member : Members)
                    CycleOf.insert(Member, c);
        QList<QList<int>> CycleKeys(Order.Cycles.size());
        QList<int> WrongWay;
        QHash<int, QList<int>> SelfKeys;
        for (int k = 0; k < Between.size(); ++k) {
            const auto [Child, Parent] = Between[k];
            const int Cycle = CycleOf.value(Entries[Child], -1);
            if (Child == Parent) {
                if (Rules.Database().ChecksKeysPerRow())
                    SelfKeys[Child].append(AddKey(BetweenKeys[k]));
            } else if (Cycle >= 0 && Cycle == CycleOf.value(Entries[Parent], -1)) {
                CycleKeys[Cycle].append(AddKey(BetweenKeys[k]));
            } else if (Child > Parent && BlocksDelete(BetweenKeys[k].DeleteRule)) {
                WrongWay.append(AddKey(BetweenKeys[k]));
            }
        }
        for (int c = 0; c < Order.Cycles.size(); ++c)
            Plan.Findings.append({TFindingKind::fkCycle,
                                  QStringLiteral("Tables in a cycle, which cannot be emptied one by one: %1 "
                                                 "({defer-keys} empties them)")
                                      .arg(CycleText(Order.Cycles[c])),
                                  CycleKeys[c],
                                  true,
                                  true,
                                  // The path repeats its first table at the end.
                                  Order.Cycles[c].Path.mid(0, Order.Cycles[c].Path.size() - 1)
                                      + Order.Cycles[c].OtherMembers});
        for (const QString& Table : Order.SelfReferencing) {
            const int Index = int(Entries.indexOf(Table));
            if (!SelfKeys.contains(Index))
                continue;
            Plan.Findings.append({TFindingKind::fkSelfReference,
                                  QStringLiteral("%1 references itself, and one delete of it can fail on %2 "
                                                 "({defer-keys} empties it)")
                                      .arg(Table, Connection.DbmsName()),
                                  SelfKeys.value(Index),
                                  true,
                                  true,
                                  {Table}});
        }
        if (!WrongWay.isEmpty())
            Plan.Findings.append({TFindingKind::fkWrongOrder,
                                  (WrongWay.size() == 1
                                       ? QStringLiteral("1 foreign key between listed tables points the wrong way in "
                                                        "the list order")
                                       : QStringLiteral("%1 foreign keys between listed tables point the wrong way "
                                                        "in the list order")
                                             .arg(WrongWay.size()))
                                      + QStringLiteral(": {sort} orders them"),
                                  WrongWay});
    }
    return Plan;
}

// Builds one small count per table and key, each carrying its number, and joins up to Batch of
// them per query. Tables take the numbers from 0, keys go on after them: with 3 tables and 2 keys,
// 3 and 4 are the keys. CountPlanRows relies on this numbering. Batch must be positive, or the
// last loop would not advance.
QStringList RowCountQueries(const TBatchPlan& Plan, const TIdentifierRules& Rules, int Batch)
{
    QStringList Parts;
    for (int i = 0; i < Plan.Tables.size(); ++i) {
        const TPlanTable& Table = Plan.Tables[i];
        QList<TNamePart> Names;
        // A missing table or an unreadable name would fail the whole joined query, so it is left
        // out. The others keep their numbers, and its own count stays unset.
        if (Table.Exists && ParseTableEntry(Table.Table, Rules, Names))
            Parts << QStringLiteral("select %1 as i, count(*) as n from %2").arg(i).arg(QuotedEntry(Table.Table, Rules));
    }
    const int TableCount = int(Plan.Tables.size());
    for (int k = 0; k < Plan.Keys.size(); ++k) {
        const TForeignKey& Key = Plan.Keys[k];
        QStringList Set;
        // A row with NULL in one of the key's columns references nothing under the usual matching,
        // so only rows with every column filled are counted. No join is needed, since the
        // referenced table is to be emptied whole.
        for (const QString& Column : Key.Columns)
            Set << QStringLiteral("%1 is not null").arg(Rules.Quoted(Column));
        // The number goes in first and the two texts in one call, so that a percent sign in a
        // table or column name is not read as a place marker.
        Parts << QStringLiteral("select %1 as i, count(*) as n from %2 where %3")
                     .arg(TableCount + k)
                     .arg(QuotedEntry(Key.Referencing, Rules), Set.join(QStringLiteral(" and ")));
    }
    QStringList Queries;
    // Five counts with a Batch of 2 give three queries, the last with one count; no counts give no
    // query.
    for (int First = 0; First < Parts.size(); First += Batch)
        Queries << Parts.mid(First, Batch).join(QStringLiteral("\nunion all\n"));
    return Queries;
}

// Fills the plan's counts query by query. False means cancelled: counts already written stay and
// the rest remain uncounted. Other failures are thrown on. Both callbacks may be empty.
bool CountPlanRows(TADOConnection& Connection, TBatchPlan& Plan, const std::function<bool()>& Cancelled,
                   const std::function<void()>& Progress)
{
    const int TableCount = int(Plan.Tables.size());
    for (const QString& Sql : RowCountQueries(Plan, IdentifierRules(Connection))) {
        if (Cancelled && Cancelled())
            return false;
        std::vector<QStringList> Rows;
        try {
            Rows = Connection.QueryRows(Sql, 2);
        } catch (const Exception&) {
            // A count that waits for a lock ends at the cancel, with the
            // driver's message: the counting was cancelled, nothing failed.
            if (Cancelled && Cancelled())
                return false;
            throw;
        }
        for (const QStringList& Row : Rows) {
            // The number tells where the count belongs, so the order in which the database returns
            // the rows does not matter.
            const int Index = Row.value(0).toInt();
            const qint64 Count = Row.value(1).toLongLong();
            if (Index >= 0 && Index < TableCount)
                Plan.Tables[Index].Rows = Count;
            else if (Index >= TableCount && Index - TableCount < Plan.KeyRows.size())
                Plan.KeyRows[Index - TableCount] = Count;
        }
        // Called once per finished query, which can cover many tables and keys, not once per
        // table.
        if (Progress)
            Progress();
    }
    return true;
}

QString PlanText(const TBatchPlan& Plan, const std::function<QString(const QString&)>& Worded,
                 const QString& AfterSummary)
{
    qsizetype Width = 5;
    for (const TPlanTable& Table : Plan.Tables)
        Width = std::max(Width, Table.Table.size());
    QString Text = QStringLiteral("%1  %2  statement\n").arg(QStringLiteral("rows"), 12).arg(QStringLiteral("table"), -int(Width));
    for (const TPlanTable& Table : Plan.Tables) {
        const QString Rows = !Table.Exists ? QStringLiteral("missing") : Table.Rows < 0 ? QStringLiteral("?")
                                                                                         : Number(Table.Rows);
        // One line per table: a statement of several lines is joined.
        QString Statement = Table.Statement.trimmed();
        Statement.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        Statement.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        Statement.replace(QLatin1Char('\n'), QLatin1Char(' '));
        Text += QStringLiteral("%1  %2  %3\n").arg(Rows, 12).arg(Table.Table, -int(Width)).arg(Statement);
    }
    Text += Plan.Summary() + QLatin1Char('\n');
    if (!Plan.Durability.isEmpty())
        Text += QStringLiteral("On this server %1.\n").arg(Plan.Durability);
    Text += AfterSummary;
    for (const TPlanFinding& Finding : Plan.Findings)
        Text += (Plan.Matters(Finding) ? QStringLiteral("! ") : QStringLiteral("  "))
              + Worded(Plan.FindingText(Finding)) + QLatin1Char('\n');
    if (Plan.Findings.isEmpty())
        Text += QStringLiteral("Nothing found that would make the run fail or change tables outside the list.\n");
    return Text;
}

QJsonObject FindingJson(const TBatchPlan& Plan, const TPlanFinding& Finding,
                        const std::function<QString(const QString&)>& Worded)
{
    // A finding about keys names their tables and, where it is about one,
    // the key; its rows are those the keys make depend on the listed
    // tables, where counted.
    QStringList Named = Finding.Tables;
    QString Key = Finding.Key;
    QJsonValue KeyRows;
    if (!Finding.Keys.isEmpty()) {
        qint64 Sum = 0;
        for (int Index : Finding.Keys) {
            const TForeignKey& Each = Plan.Keys[Index];
            for (const QString& Table : {Each.Referencing, Each.Referenced})
                if (!Named.contains(Table))
                    Named << Table;
            const qint64 Counted = Plan.KeyRows.value(Index, -1);
            Sum = Sum < 0 || Counted < 0 ? -1 : Sum + Counted;
        }
        if (Finding.Keys.size() == 1)
            Key = Plan.Keys[Finding.Keys.first()].Name;
        if (Sum >= 0)
            KeyRows = Sum;
    }
    return QJsonObject{{QStringLiteral("kind"), FindingKindName(Finding.Kind)},
                       {QStringLiteral("harmful"), Plan.Matters(Finding)},
                       {QStringLiteral("tables"), QJsonArray::fromStringList(Named)},
                       {QStringLiteral("key"), Key.isEmpty() ? QJsonValue() : QJsonValue(Key)},
                       {QStringLiteral("rows"), KeyRows},
                       {QStringLiteral("text"), Worded(Plan.FindingText(Finding))}};
}

// Where the plan was made: the database, and the node the connection
// reached with its role where the server says.
static QJsonObject DatabaseObject(const TADOConnection& Connection, const TBatchPlan& Plan)
{
    QJsonObject Database{{QStringLiteral("dbms"), Connection.DbmsName()},
                         {QStringLiteral("database"), Connection.DatabaseName()},
                         {QStringLiteral("server"), Connection.ServerName()}};
    if (!Connection.Node().isEmpty())
        Database.insert(QStringLiteral("node"), Connection.Node());
    if (!Connection.Role().isEmpty())
        Database.insert(QStringLiteral("role"), Connection.Role());
    if (!Plan.Durability.isEmpty())
        Database.insert(QStringLiteral("durability"), Plan.Durability);
    return Database;
}

QJsonObject PlanJson(const TBatchPlan& Plan, const TADOConnection& Connection,
                     const std::function<QString(const QString&)>& Worded)
{
    QJsonArray Tables;
    qint64 Rows = 0;
    int Holding = 0;
    bool Counted = true;
    for (const TPlanTable& Table : Plan.Tables) {
        Tables.append(QJsonObject{{QStringLiteral("table"), Table.Table},
                                  {QStringLiteral("statement"), StatementAsText(Table.Statement)},
                                  {QStringLiteral("exists"), Table.Exists},
                                  {QStringLiteral("rows"), Table.Rows < 0 ? QJsonValue() : QJsonValue(Table.Rows)}});
        Counted = Counted && (Table.Rows >= 0 || !Table.Exists);
        if (Table.Rows > 0) {
            Rows += Table.Rows;
            ++Holding;
        }
    }
    QJsonArray Findings;
    for (const TPlanFinding& Finding : Plan.Findings)
        Findings.append(FindingJson(Plan, Finding, Worded));
    const QJsonObject Summary{{QStringLiteral("tables"), Plan.Tables.size()},
                              {QStringLiteral("tablesHoldingRows"), Counted ? QJsonValue(Holding) : QJsonValue()},
                              {QStringLiteral("rows"), Counted ? QJsonValue(Rows) : QJsonValue()},
                              {QStringLiteral("text"), Plan.Summary()}};
    const QJsonObject Document{
        {QStringLiteral("version"), JsonFormatVersion},
        {QStringLiteral("program"), QCoreApplication::applicationVersion()},
        {QStringLiteral("database"), DatabaseObject(Connection, Plan)},
        {QStringLiteral("tables"), Tables},
        {QStringLiteral("summary"), Summary},
        {QStringLiteral("findings"), Findings},
        {QStringLiteral("harmful"), Plan.HasHarmfulFindings()}};
    return Document;
}

bool BlocksDelete(TDeleteRule Rule)
{
    return Rule == TDeleteRule::drNoAction || Rule == TDeleteRule::drRestrict || Rule == TDeleteRule::drUnknown;
}
