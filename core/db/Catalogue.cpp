#include "Catalogue.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Exceptions.h"
#include "StrUtils.h"
#include "Transaction.h"

#include <QCollator>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

// What every database shares: the rowsets, the names, the keys gathered
// from their column pairs. What one database's SQL asks is its unit's
// (core/databases): these functions hand it the connection and the listed
// tables, and take its answer.

namespace {

// Whether A sorts before B in code-point order, the order of the C
// collation: UTF-16 code units compare so except that a surrogate (a code
// point above U+FFFF) must come after U+E000 to U+FFFF.
bool CodePointLess(QStringView A, QStringView B)
{
    const qsizetype N = std::min(A.size(), B.size());
    for (qsizetype i = 0; i < N; ++i) {
        char16_t X = A[i].unicode(), Y = B[i].unicode();
        if (X == Y)
            continue;
        // Only when both units are 0xD800 or above can a surrogate meet U+E000 to U+FFFF;
        // otherwise the plain comparison is right already. The shifts swap the two blocks: 0xFF5E
        // becomes 0xF75E and the surrogate 0xD83D becomes 0xF83D, so the code point above U+FFFF
        // sorts last.
        if (X >= 0xD800 && Y >= 0xD800) {
            X = X >= 0xE000 ? char16_t(X - 0x800) : char16_t(X + 0x2000);
            Y = Y >= 0xE000 ? char16_t(Y - 0x800) : char16_t(Y + 0x2000);
        }
        return X < Y;
    }
    // Here one text begins with the other or both are equal. The shorter sorts first, and equal
    // texts give false, as std::sort requires of its comparison.
    return A.size() < B.size();
}

// Rows of schema and name by schema, then name, in code-point order: the
// order in which the driver's SQLTables lists them on a database of the C
// collation, and the same whatever the server's collation.
void SortedByName(std::vector<QStringList>& Rows)
{
    std::sort(Rows.begin(), Rows.end(), [](const QStringList& A, const QStringList& B) {
        if (A[0] != B[0])
            return CodePointLess(A[0], B[0]);
        return CodePointLess(A[1], B[1]);
    });
}

} // namespace

TConnected Connected(TADOConnection& Connection)
{
    TConnected Db;
    Db.Query = [&Connection](const QString& Sql, int Columns) { return Connection.QueryRows(Sql, Columns); };
    Db.Lost = [&Connection](const std::exception& Failure) {
        const auto* Own = dynamic_cast<const Exception*>(&Failure);
        return Own && Connection.LostBy(*Own);
    };
    Db.TryRolledBack = [&Connection](const QString& Sql) {
        try {
            TTransactionScope Probe(Connection);
            TADOCommand Command;
            Command.SetConnection(&Connection);
            Command.SetCommandText(Sql);
            Command.Execute();
            Probe.Rollback();
        } catch (const Exception& E) {
            if (Connection.LostBy(E))
                throw;
            return E.Message();
        }
        return QString();
    };
    Db.Product = Connection.DbmsName();
    Db.Catalog = Connection.CurrentCatalog();
    Db.ExactNames = Connection.ExactNames();
    Db.Node = Connection.Node();
    Db.Role = Connection.Role();
    return Db;
}

QList<TAskedTable> AskedTables(const QList<TTableName>& Tables, const TIdentifierRules& Rules,
                               const QString& CurrentCatalog, const QList<int>& Places)
{
    // A name without its schema is the connected database's table where a
    // schema is a database; elsewhere the search path's, and no schema.
    const QString Default = Rules.Database().SchemaIsDatabase() ? CurrentCatalog : QString();
    QList<TAskedTable> Asked;
    Asked.reserve(Places.isEmpty() ? Tables.size() : Places.size());
    const auto Add = [&](int Place) {
        const TTableName Table = Tables[Place].ReadWith(Rules);
        TAskedTable Entry;
        Entry.Place = Place;
        Entry.Entry = Table.Entry();
        Entry.Quoted = Table.Quoted();
        QList<TNamePart> Parts;
        if (Table.Parts(Parts) && !Parts.isEmpty()) {
            Entry.Named = true;
            Entry.Name = Parts.last().Name;
            Entry.Schema = Parts.size() > 1 ? Parts[Parts.size() - 2].Name : Default;
        }
        Asked.append(Entry);
    };
    if (Places.isEmpty())
        for (int i = 0; i < Tables.size(); ++i)
            Add(i);
    else
        for (int Place : Places)
            Add(Place);
    return Asked;
}

QList<TAskedTable> AskedTables(const TADOConnection& Connection, const QList<TTableName>& Tables,
                               const QList<int>& Places)
{
    return AskedTables(Tables, IdentifierRules(Connection), Connection.CurrentCatalog(), Places);
}

QString SqlStringLiteral(const QString& Text, const TIdentifierRules& Rules)
{
    return Rules.StringLiteral(Text);
}

QString RowSchema(const TADODataSet& ForeignKeys, const char* Side, const TIdentifierRules& Rules)
{
    const bool Referencing = Side[0] == 'F';
    static const QString Schemas[] = {QStringLiteral("PK_TABLE_SCHEMA"), QStringLiteral("FK_TABLE_SCHEMA")};
    static const QString Catalogs[] = {QStringLiteral("PK_TABLE_CATALOG"), QStringLiteral("FK_TABLE_CATALOG")};
    const QString Schema = ForeignKeys.FieldByName(Schemas[Referencing]).AsString();
    if (!Rules.Database().SchemaIsDatabase())
        return Schema;
    return Rules.SchemaOf(ForeignKeys.FieldByName(Catalogs[Referencing]).AsString(), Schema);
}

TKeyRowTables KeyRowTables(const TADODataSet& ForeignKeys, const TIdentifierRules& Rules)
{
    static const QString FkTable = QStringLiteral("FK_TABLE_NAME"), PkTable = QStringLiteral("PK_TABLE_NAME");
    return {RowSchema(ForeignKeys, "FK", Rules), ForeignKeys.FieldByName(FkTable).AsString(),
            RowSchema(ForeignKeys, "PK", Rules), ForeignKeys.FieldByName(PkTable).AsString()};
}

QString ForeignKeyCatalogueQuery(const QString& DbmsName)
{
    return DatabaseNamed(DbmsName).ForeignKeysQuery();
}

QList<TCatalogueTable> CatalogueTables(TADOConnection& Connection, const QString& Catalog, TCatalogueSource Source)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    const TDatabase& Database = Connection.Database();
    QList<TCatalogueTable> Tables;
    std::optional<std::vector<QStringList>> Rows;
    if (Source == TCatalogueSource::Auto && Catalog.isEmpty())
        Rows = Database.BaseTables(Connected(Connection));
    if (Rows) {
        SortedByName(*Rows);
        Tables.reserve(qsizetype(Rows->size()));
        for (const QStringList& Row : *Rows)
            Tables.append({Row[0], Row[1], CatalogueEntry(Row[0], Row[1], Rules)});
        return Tables;
    }
    TADODataSet DataSet;
    if (Catalog.isEmpty())
        Connection.OpenSchema(siTables, DataSet);
    else
        Connection.OpenTables(DataSet, Catalog);
    for (; !DataSet.Eof(); DataSet.Next()) {
        const QString Type = DataSet.FieldByName(QStringLiteral("TABLE_TYPE")).AsString();
        const QString Name = DataSet.FieldByName(QStringLiteral("TABLE_NAME")).AsString();
        const QString Schema = Rules.SchemaOf(DataSet.FieldByName(QStringLiteral("TABLE_CATALOG")).AsString(),
                                              DataSet.FieldByName(QStringLiteral("TABLE_SCHEMA")).AsString());
        if (UpperCaseAscii(Type) == QLatin1String("TABLE") && !Database.IsOwnTableName(Name))
            Tables.append({Schema, Name, CatalogueEntry(Schema, Name, Rules)});
    }
    return Tables;
}

// Translates one character at a time between two anchors, so the pattern has to fit the whole
// text: "log_?" becomes "\Alog_.\z", which matches "LOG_1" but not "audit_log_1". An empty pattern
// matches only the empty text.
QRegularExpression NamePattern(const QString& Pattern)
{
    // Only the two wildcards: "[br]" names a table of that name, no class of
    // characters.
    QString Expression = QStringLiteral("\\A");
    for (const QChar C : Pattern) {
        if (C == QLatin1Char('*'))
            Expression += QLatin1String(".*");
        else if (C == QLatin1Char('?'))
            Expression += QLatin1Char('.');
        else
            Expression += QRegularExpression::escape(QString(C));
    }
    // Unlike $, \z does not match before a final line break, so a name ending in one is not taken
    // for the name without it.
    Expression += QLatin1String("\\z");
    return QRegularExpression(Expression, QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::DotMatchesEverythingOption);
}

// Must know the same wildcards as NamePattern: one added there alone would leave its patterns
// looking like plain names here.
bool HasWildcards(const QString& Pattern)
{
    return Pattern.contains(QLatin1Char('*')) || Pattern.contains(QLatin1Char('?'));
}

QStringList CatalogueDatabases(TADOConnection& Connection)
{
    return Connection.Database().ServerDatabases(Connected(Connection));
}

QList<TCatalogueTable> ExcludeTables(const QList<TCatalogueTable>& Tables, const QStringList& Patterns,
                                     QStringList& Unmatched)
{
    // Cleared before the early return, so that patterns left from an earlier call do not survive
    // when there are none now.
    Unmatched.clear();
    if (Patterns.isEmpty())
        return Tables;
    QList<QRegularExpression> Expressions;
    for (const QString& Pattern : Patterns)
        // Anchored: a pattern names whole names ("log*" is none for "audit_log").
        Expressions << NamePattern(Pattern);
    std::vector<bool> Used(size_t(Patterns.size()), false);
    QList<TCatalogueTable> Kept;
    for (const TCatalogueTable& Table : Tables) {
        const QString Qualified = QualifiedTableName(Table.Schema, Table.Table);
        bool Excluded = false;
        // The loop goes on after a match so that each fitting pattern is marked: with "log*" and
        // "log_old", the table log_old uses both. Stopping at the first would report "log_old" as
        // unmatched.
        for (int i = 0; i < Expressions.size(); ++i) {
            // Trying both forms lets "audit.*" take a whole schema and "log*" take such tables
            // whatever their schema.
            if (Expressions[i].match(Qualified).hasMatch() || Expressions[i].match(Table.Table).hasMatch()) {
                Used[size_t(i)] = true;
                Excluded = true;
            }
        }
        if (!Excluded)
            Kept << Table;
    }
    // Keeps the caller's order and wording; a pattern given twice without a match is reported
    // twice.
    for (int i = 0; i < Patterns.size(); ++i)
        if (!Used[size_t(i)])
            Unmatched << Patterns[i];
    return Kept;
}

void GetTableNames(TADOConnection& Connection, QStringList& List)
{
    // Emptied before the catalogue is read: if reading throws, the earlier names are already gone.
    List.clear();
    for (const TCatalogueTable& Table : CatalogueTables(Connection))
        List << Table.Entry;
}

std::unique_ptr<TADODataSet> GetForeignKeys(TADOConnection& Connection, TCatalogueSource Source, bool WithRules)
{
    auto DataSet = std::make_unique<TADODataSet>();
    std::optional<std::vector<QStringList>> Rows;
    if (Source == TCatalogueSource::Auto)
        Rows = Connection.Database().ForeignKeyRows(Connected(Connection), WithRules);
    if (!Rows) {
        Connection.OpenForeignKeys(*DataSet);
        return DataSet;
    }
    SortForeignKeyRows(*Rows);
    DataSet->Open(ForeignKeyRowsetColumns(), std::move(*Rows));
    return DataSet;
}

// Folds rows, one per pair of columns, into one TForeignKey per key. It goes back to the first row
// itself, so a row set that was read before can be passed again.
QList<TForeignKey> ReadForeignKeys(TADODataSet& ForeignKeys, const TIdentifierRules& Rules)
{
    QList<TForeignKey> Keys;
    int LastOrdinal = 0;
    for (ForeignKeys.First(); !ForeignKeys.Eof(); ForeignKeys.Next()) {
        const TKeyRowTables Row = KeyRowTables(ForeignKeys, Rules);
        const QString Referencing = CatalogueEntry(Row.FkSchema, Row.FkTable, Rules);
        const QString Referenced = CatalogueEntry(Row.PkSchema, Row.PkTable, Rules);
        const QString Name = ForeignKeys.FieldByName(QStringLiteral("FK_NAME")).AsString();
        const int Ordinal = ForeignKeys.FieldByName(QStringLiteral("ORDINAL")).AsString().toInt();
        // A key's rows follow each other with their places counting up; where
        // the database names no keys, a place that does not count up starts
        // the next one.
        const bool Same = !Keys.isEmpty() && Keys.last().Referencing == Referencing
                          && Keys.last().Referenced == Referenced && Keys.last().Name == Name && Ordinal > LastOrdinal;
        // Updated on each row, also when a new key starts. Between the same two tables and without
        // names, the places 1, 2, 1 give two keys: the third row's 1 is not above 2.
        LastOrdinal = Ordinal;
        if (!Same) {
            TForeignKey Key;
            Key.Name = Name;
            Key.Referencing = Referencing;
            Key.Referenced = Referenced;
            bool Known = false;
            // toInt gives 0 for a blank cell, so Known has to tell it from a number. Code 5 gives
            // deferrable and initially deferred, 6 deferrable only, 7 neither; a blank one counts
            // as neither too.
            const int Deferrability = ForeignKeys.FieldByName(QStringLiteral("DEFERRABILITY")).AsString().toInt(&Known);
            Key.Deferrable = Known && Deferrability != 7;
            Key.InitiallyDeferred = Known && Deferrability == 5;
            // Here 0 is a real rule, cascade, and a blank cell must not pass for it: without Known
            // it would. The cast relies on TDeleteRule having the ODBC codes 0 to 4 as its values,
            // and a code outside them becomes drUnknown.
            const int Rule = ForeignKeys.FieldByName(QStringLiteral("DELETE_RULE")).AsString().toInt(&Known);
            Key.DeleteRule = Known && Rule >= 0 && Rule <= 4 ? TDeleteRule(Rule) : TDeleteRule::drUnknown;
            Keys.append(Key);
        }
        // Both lists grow by one for each row, so the columns at the same place belong together.
        // OrphanCountQuery pairs them by place.
        Keys.last().Columns << ForeignKeys.FieldByName(QStringLiteral("FK_COLUMN_NAME")).AsString();
        Keys.last().ReferencedColumns << ForeignKeys.FieldByName(QStringLiteral("PK_COLUMN_NAME")).AsString();
    }
    return Keys;
}

QList<TForeignKey> KeysInvolving(const QList<TForeignKey>& Keys, const QList<TTableName>& Tables,
                                 const TIdentifierRules& Rules)
{
    // A listed name without its schema is the table of that name the search
    // path finds: any schema's is taken, which can only check more keys.
    QSet<QString> Listed, Unqualified;
    for (const TTableName& Listing : Tables) {
        const TTableName Table = Listing.ReadWith(Rules);
        QList<TNamePart> Parts;
        if (Table.Parts(Parts) && Parts.size() == 1)
            Unqualified.insert(PartKey(Parts[0], Rules));
        else
            Listed.insert(Table.Key());
    }
    auto IsListed = [&](const QString& Entry) {
        if (Listed.contains(TableKey(Entry, Rules)))
            return true;
        QList<TNamePart> Parts;
        return ParseTableEntry(Entry, Rules, Parts) && Unqualified.contains(PartKey(Parts.last(), Rules));
    };
    QList<TForeignKey> Involved;
    for (const TForeignKey& Key : Keys)
        if (IsListed(Key.Referencing) || IsListed(Key.Referenced))
            Involved << Key;
    return Involved;
}

// Text for a reader, not SQL. Without a name it reads orders(customer_id) → customers(id), with
// one "fk_customer" (orders.customer_id → customers.id); several columns stand in parentheses
// after the dot. The names go in through one arg call, which replaces the markers in a single
// pass, so a %1 inside a name stays as it is.
QString KeyText(const TForeignKey& Key)
{
    if (Key.Name.isEmpty())
        return QStringLiteral("%1(%2) \u2192 %3(%4)")
            .arg(Key.Referencing, Key.Columns.join(QStringLiteral(", ")), Key.Referenced,
                 Key.ReferencedColumns.join(QStringLiteral(", ")));
    return QStringLiteral("\"%1\" (%2.%3 \u2192 %4.%5)")
        .arg(Key.Name, Key.Referencing,
             Key.Columns.size() == 1 ? Key.Columns[0] : QLatin1Char('(') + Key.Columns.join(QStringLiteral(", ")) + QLatin1Char(')'),
             Key.Referenced,
             Key.ReferencedColumns.size() == 1 ? Key.ReferencedColumns[0]
                                               : QLatin1Char('(') + Key.ReferencedColumns.join(QStringLiteral(", ")) + QLatin1Char(')'));
}

// Builds one select per key, each returning the key's place in Keys as k and its count of orphans
// as n, so the rows may come back in any order. No keys give an empty text, which the caller must
// not run.
QString OrphanCountQuery(const QList<TForeignKey>& Keys, const TIdentifierRules& Rules)
{
    QStringList Parts;
    for (int i = 0; i < Keys.size(); ++i) {
        const TForeignKey& Key = Keys[i];
        QStringList Present, Match;
        for (int c = 0; c < Key.Columns.size(); ++c) {
            const QString Column = Rules.Quoted(Key.Columns[c]);
            // Under SQL's default matching, a row with a null in one of the key's columns refers
            // to nothing. Without this condition, "not exists" would hold for such rows and count
            // them as orphans.
            Present << QStringLiteral("c.%1 is not null").arg(Column);
            Match << QStringLiteral("p.%1 = c.%2").arg(Rules.Quoted(Key.ReferencedColumns.value(c)), Column);
        }
        // The number goes in by a call of its own, and the four texts follow in one call, so a
        // percent sign in a quoted name is not read as a marker. For orders.customer_id and
        // customers.id, the query counts the rows c with a customer_id for which no p has p.id =
        // c.customer_id.
        Parts << QStringLiteral("select %1 as k, count(*) as n from %2 c where %3 and not exists "
                                "(select 1 from %4 p where %5)")
                     .arg(i)
                     .arg(QuotedEntry(Key.Referencing, Rules), Present.join(QStringLiteral(" and ")),
                          QuotedEntry(Key.Referenced, Rules), Match.join(QStringLiteral(" and ")));
    }
    return Parts.join(QStringLiteral("\nunion all\n"));
}

QStringList SequencesNotOwned(TADOConnection& Connection, const QList<TAskedTable>& Tables)
{
    return Connection.Database().SequencesNotOwned(Connected(Connection), Tables);
}

QList<int> TablesWithoutPrivilege(TADOConnection& Connection, const QList<TAskedTable>& Tables, const QString& Verb)
{
    return Connection.Database().TablesWithoutPrivilege(Connected(Connection), Tables, Verb);
}

QStringList ReseedStatements(TADOConnection& Connection, const QList<TAskedTable>& Tables, bool& AfterCommit)
{
    CheckReseedSupported(Connection);
    return Connection.Database().RestartStatements(Connected(Connection), Tables,
                                                   AfterCommit);
}

void CheckReseedSupported(const TADOConnection& Connection)
{
    if (!Connection.Database().RestartsIdentities())
        throw Exception(QStringLiteral("Restarting identities is not supported on %1")
                            .arg(Connection.DbmsName().isEmpty() ? QStringLiteral("this database") : Connection.DbmsName()));
}

QList<TCatalogueTable> TablesToOffer(const QList<TCatalogueTable>& Tables, const TIdentifierRules& Rules,
                                     const QList<TTableName>& Current)
{
    // Each listed entry hides one catalogue table that it names (the same
    // parts, without regard to case), the first one still offered.
    QHash<QString, QList<int>> ByName;
    for (int i = 0; i < Tables.size(); ++i)
        ByName[TableKey(Tables[i].Schema, Tables[i].Table, Rules)].append(i);
    std::vector<bool> Hidden(size_t(Tables.size()), false);
    for (const TTableName& Listed : Current) {
        auto Found = ByName.find(Listed.ReadWith(Rules).Key());
        if (Found != ByName.end() && !Found->isEmpty())
            Hidden[size_t(Found->takeFirst())] = true;
    }

    // Folded first: in the C locale the collator compares code points and
    // would put every capital before every small letter.
    QCollator Collator;
    Collator.setCaseSensitivity(Qt::CaseInsensitive);
    struct Row {
        QCollatorSortKey Key;
        const TCatalogueTable* Table;
    };
    std::vector<Row> Rows;
    Rows.reserve(size_t(Tables.size()));
    for (int i = 0; i < Tables.size(); ++i)
        if (!Hidden[size_t(i)])
            Rows.push_back({Collator.sortKey(Tables[i].Entry.toCaseFolded()), &Tables[i]});
    std::sort(Rows.begin(), Rows.end(), [](const Row& A, const Row& B) { return A.Key.compare(B.Key) < 0; });
    QList<TCatalogueTable> Offered;
    Offered.reserve(qsizetype(Rows.size()));
    for (const Row& R : Rows)
        Offered.append(*R.Table);
    return Offered;
}

QHash<int, QString> InternalTables(TADOConnection& Connection, const QList<TAskedTable>& Tables)
{
    return Connection.Database().InternalTables(Connected(Connection), Tables);
}

QList<int> TablesUnderRowSecurity(TADOConnection& Connection, const QList<TAskedTable>& Tables)
{
    return Connection.Database().TablesUnderRowSecurity(Connected(Connection), Tables);
}

QHash<int, QString> NonTransactionalTables(TADOConnection& Connection, const QList<TAskedTable>& Tables)
{
    return Connection.Database().NonTransactionalTables(Connected(Connection), Tables);
}

QList<TRowKeeper> RowKeepers(TADOConnection& Connection, const QList<TTableName>& Tables, const QList<int>& Indexes)
{
    if (Indexes.isEmpty())
        return {};
    return RowKeepers(Connection, AskedTables(Connection, Tables, Indexes));
}

QList<TRowKeeper> RowKeepers(TADOConnection& Connection, const QList<TAskedTable>& Tables)
{
    if (Tables.isEmpty())
        return {};
    return Connection.Database().RowKeepers(Connected(Connection), Tables);
}

QHash<int, QString> RowsRemainReasons(TADOConnection& Connection, const QList<TTableName>& Tables,
                                      const QList<int>& Indexes)
{
    QHash<int, QStringList> RuleNames, TriggerNames;
    // The condition picks the map and the append goes to the one picked, so a single pass sorts
    // rules from triggers and keeps the order of the names.
    for (const TRowKeeper& Keeper : RowKeepers(Connection, Tables, Indexes))
        (Keeper.Rule ? RuleNames : TriggerNames)[Keeper.Table] << Keeper.Name;
    QHash<int, QString> Reasons;
    // Goes by Indexes, and a table without rules or triggers gets no entry: a missing place means
    // that nothing was found. A table with both gets the two reasons joined by a semicolon.
    for (int Index : Indexes) {
        QStringList Why;
        if (RuleNames.contains(Index))
            Why << QStringLiteral("a rule on delete acts instead (%1)").arg(RuleNames[Index].join(QStringLiteral(", ")));
        if (TriggerNames.contains(Index))
            Why << QStringLiteral("a trigger on it may keep or add rows (%1)")
                       .arg(TriggerNames[Index].join(QStringLiteral(", ")));
        if (!Why.isEmpty())
            Reasons.insert(Index, Why.join(QStringLiteral("; ")));
    }
    return Reasons;
}

QList<TChildTable> ChildTables(TADOConnection& Connection, const QList<TAskedTable>& Tables)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QList<TChildTable> Children;
    for (const TChildRow& Row : Connection.Database().ChildTables(Connected(Connection), Tables))
        Children.append({Row.Parent, CatalogueEntry(Row.Schema, Row.Table, Rules), Row.Partition});
    return Children;
}

QHash<QString, QString> SharedSequences(TADOConnection& Connection, const QList<TAskedTable>& Tables)
{
    return Connection.Database().SharedSequences(Connected(Connection), Tables);
}

bool ForeignKeysEnforced(TADOConnection& Connection)
{
    return Connection.Database().KeysEnforced(Connected(Connection));
}
