#include "Catalogue.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Exceptions.h"
#include "StrUtils.h"

#include <QCollator>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// Base tables outside the system schemas: ordinary and partitioned tables,
// as the PostgreSQL driver's SQLTables lists them, without its round trips
// per schema. Unordered: sorting tens of thousands of names costs the server
// more than it costs us (SortedByName).
const char* const PostgresTables = R"(
SELECT n.nspname, c.relname
FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE c.relkind IN ('r', 'p') AND n.nspname <> 'information_schema' AND n.nspname NOT LIKE 'pg\_%'
)";

// The rule and deferrability codes are ODBC's (SQL_CASCADE = 0 ... SQL_SET_DEFAULT
// = 4; SQL_INITIALLY_DEFERRED = 5, SQL_INITIALLY_IMMEDIATE = 6, SQL_NOT_DEFERRABLE = 7).
const char* const PostgresForeignKeys = R"(
SELECT current_database(), pn.nspname, pc.relname, pa.attname,
       current_database(), fn.nspname, fc.relname, fa.attname, k.ord,
       CASE con.confupdtype WHEN 'c' THEN 0 WHEN 'r' THEN 1 WHEN 'n' THEN 2 WHEN 'a' THEN 3 WHEN 'd' THEN 4 END,
       CASE con.confdeltype WHEN 'c' THEN 0 WHEN 'r' THEN 1 WHEN 'n' THEN 2 WHEN 'a' THEN 3 WHEN 'd' THEN 4 END,
       con.conname, ic.relname,
       CASE WHEN NOT con.condeferrable THEN 7 WHEN con.condeferred THEN 5 ELSE 6 END
FROM pg_catalog.pg_constraint con
CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(fkatt, pkatt, ord)
JOIN pg_catalog.pg_class fc ON fc.oid = con.conrelid
JOIN pg_catalog.pg_namespace fn ON fn.oid = fc.relnamespace
JOIN pg_catalog.pg_attribute fa ON fa.attrelid = con.conrelid AND fa.attnum = k.fkatt
JOIN pg_catalog.pg_class pc ON pc.oid = con.confrelid
JOIN pg_catalog.pg_namespace pn ON pn.oid = pc.relnamespace
JOIN pg_catalog.pg_attribute pa ON pa.attrelid = con.confrelid AND pa.attnum = k.pkatt
LEFT JOIN pg_catalog.pg_class ic ON ic.oid = con.conindid
WHERE con.contype = 'f'
ORDER BY fn.nspname, fc.relname, con.conname, k.ord
)";

// A key written without its columns refers to the primary key: "to" is then
// NULL and the key's column at the same place stands in for it. SQLite names
// no keys and defers none unless told (PRAGMA defer_foreign_keys).
const char* const SqliteForeignKeys = R"(
SELECT '', '', f."table",
       COALESCE(f."to", (SELECT p.name FROM pragma_table_info(f."table") p WHERE p.pk = f.seq + 1)),
       '', '', m.name, f."from", f.seq + 1,
       CASE f.on_update WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2
                        WHEN 'SET DEFAULT' THEN 4 ELSE 3 END,
       CASE f.on_delete WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2
                        WHEN 'SET DEFAULT' THEN 4 ELSE 3 END,
       '', '', 7
FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f
WHERE m.type = 'table'
ORDER BY m.name, f.id, f.seq
)";

// MariaDB and MySQL call a database a schema; the driver reports it as the
// catalogue and names no schema. The referenced table's database is kept:
// a key may reference another database. Their keys are never deferrable.
// The rules live in another view, whose join costs this query tenfold and
// more: they are read on their own (MariaDbKeyRules) and merged where asked.
const char* const MariaDbForeignKeys = R"(
SELECT k.REFERENCED_TABLE_SCHEMA, '', k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME,
       k.TABLE_SCHEMA, '', k.TABLE_NAME, k.COLUMN_NAME, k.ORDINAL_POSITION,
       NULL, NULL, k.CONSTRAINT_NAME, NULL, 7
FROM information_schema.KEY_COLUMN_USAGE k
WHERE k.TABLE_SCHEMA = DATABASE() AND k.REFERENCED_TABLE_NAME IS NOT NULL
ORDER BY k.TABLE_NAME, k.CONSTRAINT_NAME, k.ORDINAL_POSITION
)";

const char* const MariaDbKeyRules = R"(
SELECT r.TABLE_NAME, r.CONSTRAINT_NAME,
       CASE r.UPDATE_RULE WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2
                          WHEN 'SET DEFAULT' THEN 4 ELSE 3 END,
       CASE r.DELETE_RULE WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2
                          WHEN 'SET DEFAULT' THEN 4 ELSE 3 END,
       r.UNIQUE_CONSTRAINT_NAME
FROM information_schema.REFERENTIAL_CONSTRAINTS r
WHERE r.CONSTRAINT_SCHEMA = DATABASE()
)";

enum { UpdateRuleColumn = 9, DeleteRuleColumn = 10, PkNameColumn = 12 };

bool IsMariaDbOrMySql(const QString& DbmsName)
{
    return DbmsName == QLatin1String("MariaDB") || DbmsName == QLatin1String("MySQL");
}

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
        if (X >= 0xD800 && Y >= 0xD800) {
            X = X >= 0xE000 ? char16_t(X - 0x800) : char16_t(X + 0x2000);
            Y = Y >= 0xE000 ? char16_t(Y - 0x800) : char16_t(Y + 0x2000);
        }
        return X < Y;
    }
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

// SQLite keeps its own tables (sqlite_sequence, sqlite_stat1, ...) under the
// prefix sqlite_, in any case, which no table of the user's may bear; its
// driver lists them as tables.
bool IsSqliteInternal(const QString& Name, const TIdentifierRules& Rules)
{
    static const QString Prefix = QStringLiteral("sqlite_");
    return Rules.Dialect() == TIdentifierRules::dlSQLite && StartsWithNoCase(Name, 0, Prefix);
}

} // namespace

QString SqlStringLiteral(const QString& Text)
{
    QString Escaped = Text;
    Escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + Escaped + QLatin1Char('\'');
}

QString RowSchema(const TADODataSet& ForeignKeys, const char* Side, const TIdentifierRules& Rules)
{
    const QString Prefix = QLatin1String(Side);
    const QString Schema = ForeignKeys.FieldByName(Prefix + QStringLiteral("_TABLE_SCHEMA")).AsString();
    if (Rules.Dialect() != TIdentifierRules::dlMySQL)
        return Schema;
    return Rules.SchemaOf(ForeignKeys.FieldByName(Prefix + QStringLiteral("_TABLE_CATALOG")).AsString(), Schema);
}

TKeyRowTables KeyRowTables(const TADODataSet& ForeignKeys, const TIdentifierRules& Rules)
{
    return {RowSchema(ForeignKeys, "FK", Rules), ForeignKeys.FieldByName(QStringLiteral("FK_TABLE_NAME")).AsString(),
            RowSchema(ForeignKeys, "PK", Rules), ForeignKeys.FieldByName(QStringLiteral("PK_TABLE_NAME")).AsString()};
}

const char* TableCatalogueQuery(const QString& DbmsName)
{
    if (DbmsName == QLatin1String("PostgreSQL"))
        return PostgresTables;
    return nullptr;
}

const char* ForeignKeyCatalogueQuery(const QString& DbmsName)
{
    if (IsMariaDbOrMySql(DbmsName))
        return MariaDbForeignKeys;
    if (DbmsName == QLatin1String("PostgreSQL"))
        return PostgresForeignKeys;
    if (DbmsName == QLatin1String("SQLite"))
        return SqliteForeignKeys;
    return nullptr;
}

QList<TCatalogueTable> CatalogueTables(TADOConnection& Connection, const QString& Catalog, TCatalogueSource Source)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QList<TCatalogueTable> Tables;
    const char* Query = Source == TCatalogueSource::Auto && Catalog.isEmpty()
                            ? TableCatalogueQuery(Connection.DbmsName())
                            : nullptr;
    if (Query) {
        std::vector<QStringList> Rows = Connection.QueryRows(QString::fromLatin1(Query), 2);
        SortedByName(Rows);
        Tables.reserve(qsizetype(Rows.size()));
        for (const QStringList& Row : Rows)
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
        if (UpperCaseAscii(Type) == QLatin1String("TABLE") && !IsSqliteInternal(Name, Rules))
            Tables.append({Schema, Name, CatalogueEntry(Schema, Name, Rules)});
    }
    return Tables;
}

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
    Expression += QLatin1String("\\z");
    return QRegularExpression(Expression, QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::DotMatchesEverythingOption);
}

bool HasWildcards(const QString& Pattern)
{
    return Pattern.contains(QLatin1Char('*')) || Pattern.contains(QLatin1Char('?'));
}

QStringList CatalogueDatabases(TADOConnection& Connection)
{
    QStringList Databases;
    for (const QStringList& Row : Connection.QueryRows(
             QStringLiteral("select schema_name from information_schema.schemata where schema_name not in "
                            "('information_schema', 'mysql', 'performance_schema', 'sys') order by schema_name"),
             1))
        Databases << Row[0];
    return Databases;
}

QList<TCatalogueTable> ExcludeTables(const QList<TCatalogueTable>& Tables, const QStringList& Patterns,
                                     QStringList& Unmatched)
{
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
        for (int i = 0; i < Expressions.size(); ++i) {
            if (Expressions[i].match(Qualified).hasMatch() || Expressions[i].match(Table.Table).hasMatch()) {
                Used[size_t(i)] = true;
                Excluded = true;
            }
        }
        if (!Excluded)
            Kept << Table;
    }
    for (int i = 0; i < Patterns.size(); ++i)
        if (!Used[size_t(i)])
            Unmatched << Patterns[i];
    return Kept;
}

void GetTableNames(TADOConnection& Connection, QStringList& List)
{
    List.clear();
    for (const TCatalogueTable& Table : CatalogueTables(Connection))
        List << Table.Entry;
}

std::unique_ptr<TADODataSet> GetForeignKeys(TADOConnection& Connection, TCatalogueSource Source, bool WithRules)
{
    auto DataSet = std::make_unique<TADODataSet>();
    const char* Query =
        Source == TCatalogueSource::Auto ? ForeignKeyCatalogueQuery(Connection.DbmsName()) : nullptr;
    if (!Query) {
        Connection.OpenForeignKeys(*DataSet);
        return DataSet;
    }
    const QStringList& Columns = ForeignKeyRowsetColumns();
    std::vector<QStringList> Rows = Connection.QueryRows(QString::fromLatin1(Query), int(Columns.size()));
    if (WithRules && IsMariaDbOrMySql(Connection.DbmsName())) {
        // A key's name is unique within its table's database, which is the
        // connected one for every key read.
        QHash<QString, QStringList> Rules;
        for (QStringList& Row : Connection.QueryRows(QString::fromLatin1(MariaDbKeyRules), 5))
            Rules.insert(Row[0] + QChar(0) + Row[1], Row);
        for (QStringList& Row : Rows) {
            const auto Found = Rules.constFind(Row[6] + QChar(0) + Row[11]);
            if (Found == Rules.constEnd())
                continue;
            Row[UpdateRuleColumn] = (*Found)[2];
            Row[DeleteRuleColumn] = (*Found)[3];
            Row[PkNameColumn] = (*Found)[4];
        }
    }
    SortForeignKeyRows(Rows);
    DataSet->Open(Columns, std::move(Rows));
    return DataSet;
}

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
        LastOrdinal = Ordinal;
        if (!Same) {
            TForeignKey Key;
            Key.Name = Name;
            Key.Referencing = Referencing;
            Key.Referenced = Referenced;
            bool Known = false;
            const int Deferrability = ForeignKeys.FieldByName(QStringLiteral("DEFERRABILITY")).AsString().toInt(&Known);
            Key.Deferrable = Known && Deferrability != 7;
            const int Rule = ForeignKeys.FieldByName(QStringLiteral("DELETE_RULE")).AsString().toInt(&Known);
            Key.DeleteRule = Known && Rule >= 0 && Rule <= 4 ? TDeleteRule(Rule) : TDeleteRule::drUnknown;
            Keys.append(Key);
        }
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
            Unqualified.insert(TableKey(QString(), Parts[0].Name));
        else
            Listed.insert(Table.Key());
    }
    auto IsListed = [&](const QString& Entry) {
        if (Listed.contains(TableKey(Entry, Rules)))
            return true;
        QList<TNamePart> Parts;
        return ParseTableEntry(Entry, Rules, Parts) && Unqualified.contains(TableKey(QString(), Parts.last().Name));
    };
    QList<TForeignKey> Involved;
    for (const TForeignKey& Key : Keys)
        if (IsListed(Key.Referencing) || IsListed(Key.Referenced))
            Involved << Key;
    return Involved;
}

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

QString OrphanCountQuery(const QList<TForeignKey>& Keys, const TIdentifierRules& Rules)
{
    QStringList Parts;
    for (int i = 0; i < Keys.size(); ++i) {
        const TForeignKey& Key = Keys[i];
        QStringList Present, Match;
        for (int c = 0; c < Key.Columns.size(); ++c) {
            const QString Column = Rules.Quoted(Key.Columns[c]);
            Present << QStringLiteral("c.%1 is not null").arg(Column);
            Match << QStringLiteral("p.%1 = c.%2").arg(Rules.Quoted(Key.ReferencedColumns.value(c)), Column);
        }
        Parts << QStringLiteral("select %1 as k, count(*) as n from %2 c where %3 and not exists "
                                "(select 1 from %4 p where %5)")
                     .arg(i)
                     .arg(QuotedEntry(Key.Referencing, Rules), Present.join(QStringLiteral(" and ")),
                          QuotedEntry(Key.Referenced, Rules), Match.join(QStringLiteral(" and ")));
    }
    return Parts.join(QStringLiteral("\nunion all\n"));
}

namespace {

// The sequences that depend on a column of a listed table, serial ("a") and
// identity ("i") columns, as quoted names under "seq"; Condition narrows
// them further (s is the sequence's pg_class row).
QString TableSequencesQuery(const QList<TTableName>& Tables, const TIdentifierRules& Rules, const QString& Condition)
{
    QStringList Names;
    for (const TTableName& Table : Tables)
        Names << QStringLiteral("to_regclass(%1)").arg(SqlStringLiteral(Table.ReadWith(Rules).Quoted()));
    return QStringLiteral("select distinct quote_ident(n.nspname) || '.' || quote_ident(s.relname) as seq "
                          "from pg_class s join pg_namespace n on n.oid = s.relnamespace "
                          "join pg_depend d on d.classid = 'pg_class'::regclass and d.objid = s.oid "
                          "and d.refclassid = 'pg_class'::regclass and d.deptype in ('a', 'i') "
                          "where s.relkind = 'S' and d.refobjid = any (array[%1]::oid[])%2 "
                          "order by 1")
        .arg(Names.join(QStringLiteral(", ")), Condition.isEmpty() ? QString() : QStringLiteral(" and ") + Condition);
}

} // namespace

QStringList SequencesNotOwned(TADOConnection& Connection, const QList<TTableName>& Tables)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QStringList Sequences;
    if (Rules.Dialect() != TIdentifierRules::dlPostgreSQL || Tables.isEmpty())
        return Sequences;
    // Restarting a sequence takes its owner, or a member of the owning role.
    for (const QStringList& Row :
         Connection.QueryRows(TableSequencesQuery(Tables, Rules, QStringLiteral("not pg_has_role(s.relowner, 'USAGE')")), 1))
        Sequences << Row[0];
    return Sequences;
}

QList<int> TablesWithoutPrivilege(TADOConnection& Connection, const QList<TTableName>& Tables, const QString& Verb)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QList<int> Lacking;
    const QString Privilege = Verb.toUpper();
    if (Rules.Dialect() != TIdentifierRules::dlPostgreSQL || Tables.isEmpty()
        || (Privilege != QLatin1String("DELETE") && Privilege != QLatin1String("TRUNCATE")))
        return Lacking;
    QStringList Values;
    for (int i = 0; i < Tables.size(); ++i)
        Values << QStringLiteral("(%1, %2)").arg(i).arg(SqlStringLiteral(Tables[i].ReadWith(Rules).Quoted()));
    for (const QStringList& Row : Connection.QueryRows(
             QStringLiteral("select t.i from (values %1) t(i, name) where to_regclass(t.name) is not null "
                            "and not has_table_privilege(to_regclass(t.name), '%2') order by 1")
                 .arg(Values.join(QStringLiteral(", ")), Privilege),
             1))
        Lacking << Row[0].toInt();
    return Lacking;
}

QStringList ReseedStatements(TADOConnection& Connection, const QList<TTableName>& Listed, bool& AfterCommit)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    const QList<TTableName> Tables = ReadAllWith(Listed, Rules);
    AfterCommit = false;
    QStringList Statements;
    switch (Rules.Dialect()) {
    case TIdentifierRules::dlPostgreSQL: {
        // RESTART alone restarts at the sequence's own start value.
        TADODataSet Sequences;
        Connection.OpenQuery(TableSequencesQuery(Tables, Rules, QString()), Sequences);
        for (; !Sequences.Eof(); Sequences.Next())
            Statements << QStringLiteral("alter sequence %1 restart").arg(Sequences.FieldByName(QStringLiteral("seq")).AsString());
        break;
    }
    case TIdentifierRules::dlSQLite: {
        // sqlite_sequence exists once a table with AUTOINCREMENT does.
        TADODataSet Exists;
        Connection.OpenQuery(QStringLiteral("select count(*) as n from sqlite_master where name = 'sqlite_sequence'"),
                             Exists);
        if (Exists.FieldByName(QStringLiteral("n")).AsString() == QLatin1String("0"))
            break;
        QStringList Names;
        for (const TTableName& Table : Tables) {
            QList<TNamePart> Parts;
            Names << SqlStringLiteral(Table.Parts(Parts) ? Parts.last().Name : Table.Entry());
        }
        Statements << QStringLiteral("delete from sqlite_sequence where name in (%1)").arg(Names.join(QStringLiteral(", ")));
        break;
    }
    case TIdentifierRules::dlMySQL:
        // AUTO_INCREMENT = 1 gives an empty table its first id again and
        // never goes below a row that is left. The statement commits.
        AfterCommit = true;
        for (const TTableName& Table : Tables)
            Statements << QStringLiteral("alter table %1 auto_increment = 1").arg(Table.Quoted());
        break;
    default:
        CheckReseedSupported(Connection);
    }
    return Statements;
}

void CheckReseedSupported(const TADOConnection& Connection)
{
    switch (IdentifierRules(Connection).Dialect()) {
    case TIdentifierRules::dlPostgreSQL:
    case TIdentifierRules::dlSQLite:
    case TIdentifierRules::dlMySQL:
        return;
    default:
        throw Exception(QStringLiteral("Restarting identities is not supported on %1")
                            .arg(Connection.DbmsName().isEmpty() ? QStringLiteral("this database") : Connection.DbmsName()));
    }
}

QList<TCatalogueTable> TablesToOffer(const QList<TCatalogueTable>& Tables, const TIdentifierRules& Rules,
                                     const QList<TTableName>& Current)
{
    // Each listed entry hides one catalogue table that it names (the same
    // parts, without regard to case), the first one still offered.
    QHash<QString, QList<int>> ByName;
    for (int i = 0; i < Tables.size(); ++i)
        ByName[TableKey(Tables[i].Schema, Tables[i].Table)].append(i);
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
