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

// SQLite's tables of the main database, virtual tables included, without the
// shadow tables that keep a virtual table's data (only the virtual table may
// change them) and SQLite's own tables. PRAGMA table_list came with SQLite
// 3.37; before it the driver's list serves.
const char* const SqliteTables = R"(
SELECT '', name FROM pragma_table_list
WHERE schema = 'main' AND type IN ('table', 'virtual') AND name NOT LIKE 'sqlite\_%' ESCAPE '\'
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
// no keys and defers none unless told (PRAGMA defer_foreign_keys). A key is
// written with REFERENCES in its table's CREATE TABLE, which SQLite keeps as
// written (also after ALTER TABLE): only those tables are asked for their
// keys, which spares a database of thousands of tables most of the query.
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
WHERE m.type = 'table' AND instr(lower(m.sql), 'references') > 0
ORDER BY m.name, f.id, f.seq
)";

// MariaDB and MySQL call a database a schema; the driver reports it as the
// catalogue and names no schema. The referenced table's database is kept:
// a key may reference another database. Their keys are never deferrable.
// The rules live in another view, whose join costs this query tenfold and
// more: they are read on their own (MariaDbKeyRules) and merged where asked.
// %1 is the databases that may hold keys (MariaDbKeySchemas).
const char* const MariaDbForeignKeys = R"(
SELECT k.REFERENCED_TABLE_SCHEMA, '', k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME,
       k.TABLE_SCHEMA, '', k.TABLE_NAME, k.COLUMN_NAME, k.ORDINAL_POSITION,
       NULL, NULL, k.CONSTRAINT_NAME, NULL, 7
FROM information_schema.KEY_COLUMN_USAGE k
WHERE k.TABLE_SCHEMA IN (%1)
  AND (k.TABLE_SCHEMA = DATABASE() OR k.REFERENCED_TABLE_SCHEMA = DATABASE()) AND k.REFERENCED_TABLE_NAME IS NOT NULL
ORDER BY k.TABLE_SCHEMA, k.TABLE_NAME, k.CONSTRAINT_NAME, k.ORDINAL_POSITION
)";

const char* const MariaDbKeyRules = R"(
SELECT CONCAT(r.CONSTRAINT_SCHEMA, '.', r.TABLE_NAME), r.CONSTRAINT_NAME,
       CASE r.UPDATE_RULE WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2
                          WHEN 'SET DEFAULT' THEN 4 ELSE 3 END,
       CASE r.DELETE_RULE WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2
                          WHEN 'SET DEFAULT' THEN 4 ELSE 3 END,
       r.UNIQUE_CONSTRAINT_NAME
FROM information_schema.REFERENTIAL_CONSTRAINTS r
WHERE r.CONSTRAINT_SCHEMA IN (%1)
  AND (r.CONSTRAINT_SCHEMA = DATABASE() OR r.UNIQUE_CONSTRAINT_SCHEMA = DATABASE())
)";

// The databases whose tables may hold foreign keys, as a list of literals:
// every one the login sees but the server's views (information_schema) and
// instruments (performance_schema), whose tables take no foreign keys. The
// key views, asked for named databases, open only those databases' tables;
// asked for keys that reference this database from anywhere, they open
// every table of every database, those two's hundreds among them, which
// made the keys the most of a run's time on one table.
QString MariaDbKeySchemas(TADOConnection& Connection)
{
    QStringList Literals{QStringLiteral("DATABASE()")};
    for (const QStringList& Row :
         Connection.QueryRows(QStringLiteral("select schema_name from information_schema.schemata "
                                             "where schema_name not in ('information_schema', 'performance_schema')"),
                              1))
        Literals << SqlStringLiteral(Row[0], IdentifierRules(Connection));
    return Literals.join(QStringLiteral(", "));
}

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

QString SqlStringLiteral(const QString& Text, const TIdentifierRules& Rules)
{
    QString Escaped = Text;
    // MariaDB and MySQL read a backslash in a string as an escape, and so
    // does PostgreSQL where standard_conforming_strings is off; an E'' string
    // reads one the same whatever that setting.
    const TIdentifierRules::TDialect Dialect = Rules.Dialect();
    const bool Backslashes = Dialect == TIdentifierRules::dlMySQL || Dialect == TIdentifierRules::dlPostgreSQL;
    if (Backslashes)
        Escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    Escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    const QString Opening = Dialect == TIdentifierRules::dlPostgreSQL && Escaped.contains(QLatin1Char('\\'))
                                ? QStringLiteral("E'")
                                : QStringLiteral("'");
    return Opening + Escaped + QLatin1Char('\'');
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
    if (DbmsName == QLatin1String("SQLite"))
        return SqliteTables;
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
    std::vector<QStringList> Rows;
    if (Query && Rules.Dialect() == TIdentifierRules::dlSQLite) {
        try {
            Rows = Connection.QueryRows(QString::fromLatin1(Query), 2);
        } catch (const Exception& E) {
            if (Connection.LostBy(E))
                throw;
            Query = nullptr;
        }
    } else if (Query) {
        Rows = Connection.QueryRows(QString::fromLatin1(Query), 2);
    }
    if (Query) {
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
    const bool MariaDb = IsMariaDbOrMySql(Connection.DbmsName());
    const QString Schemas = MariaDb ? MariaDbKeySchemas(Connection) : QString();
    std::vector<QStringList> Rows = Connection.QueryRows(
        MariaDb ? QString::fromLatin1(Query).arg(Schemas) : QString::fromLatin1(Query), int(Columns.size()));
    if (WithRules && MariaDb) {
        // A key's name is unique within its table's database.
        QHash<QString, QStringList> Rules;
        for (QStringList& Row : Connection.QueryRows(QString::fromLatin1(MariaDbKeyRules).arg(Schemas), 5))
            Rules.insert(Row[0] + QChar(0) + Row[1], Row);
        for (QStringList& Row : Rows) {
            const auto Found = Rules.constFind(Row[4] + QLatin1Char('.') + Row[6] + QChar(0) + Row[11]);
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
            Key.InitiallyDeferred = Known && Deferrability == 5;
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

// Which tables take their values from which sequences (PostgreSQL): owned by
// a column (serial, identity), or named in a column's default.
const char* const SequenceUses = R"(
with uses(seq, tab) as (
    select d.objid, d.refobjid from pg_depend d
    where d.classid = 'pg_class'::regclass and d.refclassid = 'pg_class'::regclass and d.deptype in ('a', 'i')
    union
    select d.refobjid, a.adrelid from pg_depend d join pg_attrdef a on d.classid = 'pg_attrdef'::regclass
    and d.objid = a.oid
    where d.refclassid = 'pg_class'::regclass and d.deptype = 'n'
)
)";

} // namespace

namespace {

// The sequences that listed tables take their values from (SequenceUses),
// as quoted names under "seq"; Condition narrows them further (s is the
// sequence's pg_class row).
QString TableSequencesQuery(const QList<TTableName>& Tables, const TIdentifierRules& Rules, const QString& Condition)
{
    QStringList Names;
    for (const TTableName& Table : Tables)
        Names << QStringLiteral("to_regclass(%1)").arg(SqlStringLiteral(Table.ReadWith(Rules).Quoted(), Rules));
    return QString::fromLatin1(SequenceUses)
         + QStringLiteral("select distinct quote_ident(n.nspname) || '.' || quote_ident(s.relname) as seq "
                          "from uses u join pg_class s on s.oid = u.seq and s.relkind = 'S' "
                          "join pg_namespace n on n.oid = s.relnamespace "
                          "where u.tab = any (array[%1]::oid[])%2 order by 1")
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
        Values << QStringLiteral("(%1, %2)").arg(i).arg(SqlStringLiteral(Tables[i].ReadWith(Rules).Quoted(), Rules));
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
            Names << SqlStringLiteral(Table.Parts(Parts) ? Parts.last().Name : Table.Entry(), Rules);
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

namespace {

// "(0, '"public"."t"'), (1, ...)": the listed tables by their places, as
// a PostgreSQL values list joins them.
QString IndexedNames(const QList<TTableName>& Tables, const TIdentifierRules& Rules)
{
    QStringList Values;
    for (int i = 0; i < Tables.size(); ++i)
        Values << QStringLiteral("(%1, %2)").arg(i).arg(SqlStringLiteral(Tables[i].ReadWith(Rules).Quoted(), Rules));
    return Values.join(QStringLiteral(", "));
}

// A listed table's schema (a database on MariaDB and MySQL, the connected
// one where it names none) and name; false for an entry that reads as none.
bool SchemaAndName(const TTableName& Table, const TIdentifierRules& Rules, const QString& DefaultSchema,
                   QString& Schema, QString& Name)
{
    QList<TNamePart> Parts;
    if (!Table.ReadWith(Rules).Parts(Parts) || Parts.isEmpty())
        return false;
    Name = Parts.last().Name;
    Schema = Parts.size() > 1 ? Parts[Parts.size() - 2].Name : DefaultSchema;
    return true;
}

// The databases of MariaDB tables, as a list of literals for "in (...)":
// the information_schema views, asked for named databases, open only their
// tables. Names differing in case are different databases there.
QString ListedDatabases(const QList<TTableName>& Tables, const TIdentifierRules& Rules, const QString& Current)
{
    QStringList Schemas;
    for (const TTableName& Table : Tables) {
        QString Schema, Name;
        if (SchemaAndName(Table, Rules, Current, Schema, Name) && !Schemas.contains(Schema))
            Schemas << Schema;
    }
    QStringList Literals;
    for (const QString& Schema : Schemas)
        Literals << SqlStringLiteral(Schema, Rules);
    return Literals.isEmpty() ? QStringLiteral("database()") : Literals.join(QStringLiteral(", "));
}

// The places of the listed tables by their schema and name as the database
// compares them (letter case aside).
QHash<QString, int> PlacesByKey(const QList<TTableName>& Tables, const TIdentifierRules& Rules,
                                const QString& DefaultSchema)
{
    QHash<QString, int> Places;
    for (int i = 0; i < Tables.size(); ++i) {
        QString Schema, Name;
        if (SchemaAndName(Tables[i], Rules, DefaultSchema, Schema, Name) && !Places.contains(TableKey(Schema, Name)))
            Places.insert(TableKey(Schema, Name), i);
    }
    return Places;
}

} // namespace

QHash<int, QString> InternalTables(TADOConnection& Connection, const QList<TTableName>& Tables)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QHash<int, QString> Internal;
    switch (Rules.Dialect()) {
    case TIdentifierRules::dlSQLite: {
        // Virtual tables keep their data in shadow tables, which only the
        // virtual table may change: a delete there corrupts it. Shadow
        // tables come with virtual tables only (no file page of their own:
        // root page 0), so a database without any, the most, is asked no
        // more; pragma_table_list looks at every table of the database.
        QHash<QString, QString> Types;
        QStringList Virtual;
        for (const QStringList& Row :
             Connection.QueryRows(QStringLiteral("select name from sqlite_master where type = 'table' "
                                                 "and (rootpage = 0 or sql like 'create virtual%')"),
                                  1))
            Virtual << Row[0];
        if (!Virtual.isEmpty()) {
            try {
                for (const QStringList& Row : Connection.QueryRows(
                         QStringLiteral("select name, type from pragma_table_list "
                                        "where schema = 'main' and type = 'shadow'"),
                         2))
                    Types.insert(Row[0].toCaseFolded(), Row[1]);
            } catch (const Exception&) {
                // Before SQLite 3.37: the virtual tables' own suffixes tell.
                static const QStringList Suffixes = {
                    QStringLiteral("_content"), QStringLiteral("_segments"), QStringLiteral("_segdir"),
                    QStringLiteral("_docsize"), QStringLiteral("_stat"),     QStringLiteral("_data"),
                    QStringLiteral("_idx"),     QStringLiteral("_config"),   QStringLiteral("_node"),
                    QStringLiteral("_parent"),  QStringLiteral("_rowid")};
                for (const QString& Table : Virtual)
                    for (const QString& Suffix : Suffixes)
                        Types.insert((Table + Suffix).toCaseFolded(), QStringLiteral("shadow"));
            }
        }
        for (int i = 0; i < Tables.size(); ++i) {
            QString Schema, Name;
            if (!SchemaAndName(Tables[i], Rules, QString(), Schema, Name))
                continue;
            if (StartsWithNoCase(Name, 0, QStringLiteral("sqlite_"))) {
                Internal.insert(i, QStringLiteral("a table SQLite keeps for itself"));
                continue;
            }
            if (Types.value(Name.toCaseFolded()) != QLatin1String("shadow"))
                continue;
            QString Owner;
            for (const QString& Table : Virtual)
                if (Name.startsWith(Table + QLatin1Char('_'), Qt::CaseInsensitive) && Table.size() > Owner.size())
                    Owner = Table;
            Internal.insert(i, Owner.isEmpty() ? QStringLiteral("a shadow table of a virtual table")
                                               : QStringLiteral("a shadow table of the virtual table %1, which only "
                                                                "%1 may change: list %1 instead")
                                                     .arg(Owner));
        }
        break;
    }
    case TIdentifierRules::dlPostgreSQL:
    case TIdentifierRules::dlMySQL: {
        const bool Postgres = Rules.Dialect() == TIdentifierRules::dlPostgreSQL;
        const QString Default = Postgres ? QString() : Connection.CurrentCatalog();
        for (int i = 0; i < Tables.size(); ++i) {
            QString Schema, Name;
            if (!SchemaAndName(Tables[i], Rules, Default, Schema, Name))
                continue;
            const QString Folded = Schema.toLower();
            const bool System = Postgres ? (Folded == QLatin1String("information_schema") || Folded.startsWith(QLatin1String("pg_")))
                                         : (Folded == QLatin1String("mysql") || Folded == QLatin1String("information_schema")
                                            || Folded == QLatin1String("performance_schema") || Folded == QLatin1String("sys"));
            if (System)
                Internal.insert(i, QStringLiteral("a table of %1's own catalogue (%2)").arg(Connection.DbmsName(), Schema));
        }
        break;
    }
    default:
        break;
    }
    return Internal;
}

QList<int> TablesUnderRowSecurity(TADOConnection& Connection, const QList<TTableName>& Tables)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QList<int> Secured;
    if (Rules.Dialect() != TIdentifierRules::dlPostgreSQL || Tables.isEmpty())
        return Secured;
    // Superusers and BYPASSRLS logins see every row; so does the owner, unless
    // the table forces its policies on it too.
    for (const QStringList& Row : Connection.QueryRows(
             QStringLiteral("select t.i from (values %1) t(i, name) join pg_class c on c.oid = to_regclass(t.name) "
                            "where c.relrowsecurity and not (select r.rolsuper or r.rolbypassrls from pg_roles r "
                            "where r.rolname = current_user) "
                            "and (c.relforcerowsecurity or not pg_has_role(c.relowner, 'USAGE')) order by 1")
                 .arg(IndexedNames(Tables, Rules)),
             1))
        Secured << Row[0].toInt();
    return Secured;
}

QHash<int, QString> NonTransactionalTables(TADOConnection& Connection, const QList<TTableName>& Tables)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QHash<int, QString> Engines;
    if (Rules.Dialect() != TIdentifierRules::dlMySQL || Tables.isEmpty())
        return Engines;
    const QHash<QString, int> Places = PlacesByKey(Tables, Rules, Connection.CurrentCatalog());
    for (const QStringList& Row : Connection.QueryRows(
             QStringLiteral("select t.table_schema, t.table_name, t.engine from information_schema.tables t "
                            "join information_schema.engines e on e.engine = t.engine "
                            "where t.table_type = 'BASE TABLE' and e.transactions <> 'YES' and t.table_schema in (%1)")
                 .arg(ListedDatabases(Tables, Rules, Connection.CurrentCatalog())),
             3)) {
        const auto Found = Places.constFind(TableKey(Row[0], Row[1]));
        if (Found != Places.constEnd())
            Engines.insert(*Found, Row[2]);
    }
    return Engines;
}

QList<TRowKeeper> RowKeepers(TADOConnection& Connection, const QList<TTableName>& Tables, const QList<int>& Indexes)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QList<TRowKeeper> Keepers;
    QList<TTableName> Asked;
    for (int Index : Indexes)
        Asked << Tables[Index];
    if (Asked.isEmpty())
        return Keepers;
    auto Place = [&Indexes](int AskedIndex) { return Indexes.value(AskedIndex, -1); };
    switch (Rules.Dialect()) {
    case TIdentifierRules::dlPostgreSQL:
        for (const QStringList& Row : Connection.QueryRows(
                 QStringLiteral("select t.i, r.rulename, r.is_instead from (values %1) t(i, name) join pg_rewrite r "
                                "on r.ev_class = to_regclass(t.name) and r.ev_type = '4' order by 1, 2")
                     .arg(IndexedNames(Asked, Rules)),
                 3))
            Keepers.append({Place(Row[0].toInt()), Row[1], true,
                            Row[2] == QLatin1String("1") || Row[2].startsWith(QLatin1Char('t'), Qt::CaseInsensitive)});
        for (const QStringList& Row : Connection.QueryRows(
                 QStringLiteral("select t.i, g.tgname from (values %1) t(i, name) join pg_trigger g "
                                "on g.tgrelid = to_regclass(t.name) and not g.tgisinternal order by 1, 2")
                     .arg(IndexedNames(Asked, Rules)),
                 2))
            Keepers.append({Place(Row[0].toInt()), Row[1], false, false});
        break;
    case TIdentifierRules::dlSQLite:
    case TIdentifierRules::dlMySQL: {
        const bool Sqlite = Rules.Dialect() == TIdentifierRules::dlSQLite;
        const QHash<QString, int> Places = PlacesByKey(Asked, Rules, Sqlite ? QString() : Connection.CurrentCatalog());
        // MariaDB's view, asked for named databases, reads only theirs.
        const QString Sql = Sqlite ? QStringLiteral("select '', tbl_name, name, sql from sqlite_master where type = 'trigger'")
                                   : QStringLiteral("select event_object_schema, event_object_table, trigger_name, '' "
                                                    "from information_schema.triggers where event_object_schema in (%1)")
                                         .arg(ListedDatabases(Asked, Rules, Connection.CurrentCatalog()));
        // A trigger that fires before a delete and raises IGNORE skips the
        // row's delete.
        static const QRegularExpression Ignores(
            QStringLiteral("\\b(before|instead\\s+of)\\s+delete\\b.*\\braise\\s*\\(\\s*ignore\\s*\\)"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
        for (const QStringList& Row : Connection.QueryRows(Sql, 4)) {
            const auto Found = Places.constFind(TableKey(Row[0], Row[1]));
            if (Found != Places.constEnd())
                Keepers.append({Place(*Found), Row[2], false, Sqlite && Ignores.match(Row[3]).hasMatch()});
        }
        break;
    }
    default:
        break;
    }
    return Keepers;
}

QHash<int, QString> RowsRemainReasons(TADOConnection& Connection, const QList<TTableName>& Tables,
                                      const QList<int>& Indexes)
{
    QHash<int, QStringList> RuleNames, TriggerNames;
    for (const TRowKeeper& Keeper : RowKeepers(Connection, Tables, Indexes))
        (Keeper.Rule ? RuleNames : TriggerNames)[Keeper.Table] << Keeper.Name;
    QHash<int, QString> Reasons;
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

QList<TChildTable> ChildTables(TADOConnection& Connection, const QList<TTableName>& Tables)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QList<TChildTable> Children;
    if (Rules.Dialect() != TIdentifierRules::dlPostgreSQL || Tables.isEmpty())
        return Children;
    // Grandchildren too: a delete from the parent reaches every descendant.
    for (const QStringList& Row : Connection.QueryRows(
             QStringLiteral("with recursive d(i, child) as ("
                            "select t.i, h.inhrelid from (values %1) t(i, name) join pg_inherits h "
                            "on h.inhparent = to_regclass(t.name) "
                            "union select d.i, h.inhrelid from d join pg_inherits h on h.inhparent = d.child) "
                            "select d.i, n.nspname, c.relname, c.relispartition from d join pg_class c on c.oid = d.child "
                            "join pg_namespace n on n.oid = c.relnamespace order by 1, 2, 3")
                 .arg(IndexedNames(Tables, Rules)),
             4)) {
        TChildTable Child;
        Child.Parent = Row[0].toInt();
        Child.Entry = CatalogueEntry(Row[1], Row[2], Rules);
        Child.Partition = Row[3] == QLatin1String("1") || Row[3].startsWith(QLatin1Char('t'), Qt::CaseInsensitive);
        Children.append(Child);
    }
    return Children;
}

QHash<QString, QString> SharedSequences(TADOConnection& Connection, const QList<TTableName>& Tables)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QHash<QString, QString> Shared;
    if (Rules.Dialect() != TIdentifierRules::dlPostgreSQL || Tables.isEmpty())
        return Shared;
    for (const QStringList& Row : Connection.QueryRows(
             QString::fromLatin1(SequenceUses)
                 + QStringLiteral(", listed as (select to_regclass(name) as oid from (values %1) t(i, name)) "
                                  "select quote_ident(n.nspname) || '.' || quote_ident(s.relname), "
                                  "min(quote_ident(tn.nspname) || '.' || quote_ident(tc.relname)) "
                                  "from uses u join pg_class s on s.oid = u.seq and s.relkind = 'S' "
                                  "join pg_namespace n on n.oid = s.relnamespace "
                                  "join pg_class tc on tc.oid = u.tab join pg_namespace tn on tn.oid = tc.relnamespace "
                                  "where u.seq in (select seq from uses where tab in (select oid from listed)) "
                                  "and u.tab not in (select oid from listed where oid is not null) group by 1")
                       .arg(IndexedNames(Tables, Rules)),
             2))
        Shared.insert(Row[0], Row[1]);
    return Shared;
}

bool ForeignKeysEnforced(TADOConnection& Connection)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    const char* Query = Rules.Dialect() == TIdentifierRules::dlSQLite ? "pragma foreign_keys"
                        : Rules.Dialect() == TIdentifierRules::dlMySQL ? "select @@foreign_key_checks"
                                                                       : nullptr;
    if (!Query)
        return true;
    const std::vector<QStringList> Rows = Connection.QueryRows(QString::fromLatin1(Query), 1);
    return !Rows.empty() && Rows.front()[0].trimmed() == QLatin1String("1");
}

QStringList AllKeysReferencing(TADOConnection& Connection, const QList<TTableName>& Tables, bool& Visible)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QStringList Keys;
    Visible = true;
    if (Rules.Dialect() != TIdentifierRules::dlMySQL || Tables.isEmpty())
        return Keys;
    QSet<QString> Listed;
    for (const TTableName& Table : Tables) {
        QString Schema, Name;
        if (SchemaAndName(Table, Rules, Connection.CurrentCatalog(), Schema, Name))
            Listed.insert((Schema + QLatin1Char('/') + Name).toCaseFolded());
    }
    std::vector<QStringList> Rows;
    try {
        Rows = Connection.QueryRows(QStringLiteral("select id, ref_name from information_schema.INNODB_SYS_FOREIGN"), 2);
    } catch (const Exception& E) {
        if (Connection.LostBy(E))
            throw;
        Visible = false;
        return Keys;
    }
    for (const QStringList& Row : Rows)
        if (Listed.contains(Row[1].toCaseFolded()))
            Keys << QString(Row[0]).replace(QLatin1Char('/'), QLatin1Char('.'));
    return Keys;
}
