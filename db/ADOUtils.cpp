/*
 * Turns catalogue rows into table entries and builds the SQL that restarts identities. The
 * identifier rules are derived from the connection when needed, and both the listed entries and
 * the generated statements go through them, so that names are read and quoted by the same rules.
 * CatalogueTables supplies GetTableNames, and a list of its form can be narrowed with
 * ExcludeTables. ReseedStatements may query the database but changes nothing itself: it returns
 * the statements and tells through AfterCommit when the caller may run them.
 */
#include "ADOUtils.h"

#include "ADODB.h"
#include "Exceptions.h"
#include "StrUtils.h"

#include <QRegularExpression>

#include <vector>

// Cuts the text before the first separator off S and returns it; the separator itself is dropped.
// "a.b.c" returns "a" and leaves "b.c" in S. Without a separator the whole text is returned and S
// ends up empty, so a loop can run until S is empty.
QString ExtractToken(QString& S, QChar Separator)
{
    const qsizetype At = S.indexOf(Separator);
    QString Head;
    if (At < 0) {
        Head = S;
        S.clear();
    } else {
        Head = S.left(At);
        S.remove(0, At + 1);
    }
    return Head;
}

QString QualifiedTableName(const QString& Schema, const QString& Table)
{
    // A schema of nothing but spaces counts as none, so no name begins with a stray dot.
    if (IsBlank(Schema))
        return Table;
    return Schema + QLatin1Char('.') + Table;
}

// Splits at the first dot only: "a.b.c" gives schema "a" and table "b.c", and a name without a dot
// gets an empty schema. Schema is cleared before QualifiedName is read, so the two must not be the
// same string.
void SplitQualifiedName(const QString& QualifiedName, QString& Schema, QString& Table)
{
    Schema.clear();
    if (QualifiedName.contains(QLatin1Char('.'))) {
        Table = QualifiedName;
        Schema = ExtractToken(Table, QLatin1Char('.'));
    } else {
        Table = QualifiedName;
    }
}

// The result is a snapshot: the default catalogue is the one current at the time of the call, so
// rules kept across a change of catalogue would be out of date.
TIdentifierRules IdentifierRules(const TADOConnection& Connection)
{
    TIdentifierRules Rules = TIdentifierRules::ForDbms(Connection.DbmsName(), Connection.IdentifierQuote());
    Rules.SetDefaultCatalog(Connection.CurrentCatalog());
    return Rules;
}

QList<TCatalogueTable> CatalogueTables(TADOConnection& Connection, const QString& Catalog)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QList<TCatalogueTable> Tables;
    TADODataSet DataSet;
    // An empty Catalog leaves the choice of catalogue to the connection's own schema query.
    if (Catalog.isEmpty())
        Connection.OpenSchema(siTables, DataSet);
    else
        Connection.OpenTables(DataSet, Catalog);
    for (; !DataSet.Eof(); DataSet.Next()) {
        const QString Type = DataSet.FieldByName(QStringLiteral("TABLE_TYPE")).AsString();
        const QString Name = DataSet.FieldByName(QStringLiteral("TABLE_NAME")).AsString();
        const QString Schema = Rules.SchemaOf(DataSet.FieldByName(QStringLiteral("TABLE_CATALOG")).AsString(),
                                              DataSet.FieldByName(QStringLiteral("TABLE_SCHEMA")).AsString());
        // The rows can hold other types as well, such as views; only plain tables are kept,
        // whatever the case of the type.
        if (UpperCaseAscii(Type) == QLatin1String("TABLE"))
            Tables.append({Schema, Name, CatalogueEntry(Schema, Name, Rules)});
    }
    return Tables;
}

// Keeps the tables that no pattern matches, in their order. A pattern may fit either the qualified
// or the bare name, so "log*" excludes "dbo.log_old" through its table part. Patterns that fit
// nothing are handed back, so the caller can report a mistyped one.
QList<TCatalogueTable> ExcludeTables(const QList<TCatalogueTable>& Tables, const QStringList& Patterns,
                                     QStringList& Unmatched)
{
    QList<QRegularExpression> Expressions;
    for (const QString& Pattern : Patterns)
        // Anchored: a pattern names whole names ("log*" is none for "audit_log").
        Expressions << QRegularExpression(QRegularExpression::wildcardToRegularExpression(Pattern),
                                          QRegularExpression::CaseInsensitiveOption);
    std::vector<bool> Used(size_t(Patterns.size()), false);
    QList<TCatalogueTable> Kept;
    for (const TCatalogueTable& Table : Tables) {
        const QString Qualified = QualifiedTableName(Table.Schema, Table.Table);
        bool Excluded = false;
        // The loop goes on after a match, so that each matching pattern is marked as used. With
        // "log*" and "*_old", the table "log_old" marks both; stopping at the first would report
        // "*_old" as unmatched.
        for (int i = 0; i < Expressions.size(); ++i) {
            if (Expressions[i].match(Qualified).hasMatch() || Expressions[i].match(Table.Table).hasMatch()) {
                Used[size_t(i)] = true;
                Excluded = true;
            }
        }
        if (!Excluded)
            Kept << Table;
    }
    Unmatched.clear();
    for (int i = 0; i < Patterns.size(); ++i)
        if (!Used[size_t(i)])
            Unmatched << Patterns[i];
    return Kept;
}

namespace {

// A text as an SQL string literal (standard strings: a quote doubled).
QString StringLiteral(const QString& Text)
{
    QString Escaped = Text;
    // O'Neil becomes 'O''Neil'; without the doubling the quote would end the literal early.
    Escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + Escaped + QLatin1Char('\'');
}

} // namespace

// The tables are entries in the form the identifier rules parse. AfterCommit is true when the
// statements would themselves end an open transaction, so they must wait until it is committed. An
// empty list means that there is nothing to restart.
QStringList ReseedStatements(TADOConnection& Connection, const QStringList& Tables, bool& AfterCommit)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    AfterCommit = false;
    QStringList Statements;
    switch (Rules.Dialect()) {
    case TIdentifierRules::dlPostgreSQL: {
        // The sequences that depend on a column of a listed table: serial
        // ("a") and identity ("i") columns. RESTART alone restarts at the
        // sequence's own start value.
        QStringList Names;
        // Quoted twice: first as an identifier, then as a string literal holding that identifier.
        // to_regclass gives null for an unknown table, which matches no sequence, where a cast to
        // regclass would raise an error.
        for (const QString& Table : Tables)
            Names << QStringLiteral("to_regclass(%1)").arg(StringLiteral(QuotedEntry(Table, Rules)));
        TADODataSet Sequences;
        // A sequence can be reached through several dependency rows; distinct keeps it to one
        // statement.
        Connection.OpenQuery(QStringLiteral("select distinct quote_ident(n.nspname) || '.' || quote_ident(s.relname) as seq "
                                            "from pg_class s join pg_namespace n on n.oid = s.relnamespace "
                                            "join pg_depend d on d.classid = 'pg_class'::regclass and d.objid = s.oid "
                                            "and d.refclassid = 'pg_class'::regclass and d.deptype in ('a', 'i') "
                                            "where s.relkind = 'S' and d.refobjid = any (array[%1]::oid[]) "
                                            "order by 1")
                                 .arg(Names.join(QStringLiteral(", "))),
                             Sequences);
        // The query has already quoted both parts of the name, so it goes in as it stands.
        for (; !Sequences.Eof(); Sequences.Next())
            Statements << QStringLiteral("alter sequence %1 restart").arg(Sequences.FieldByName(QStringLiteral("seq")).AsString());
        break;
    }
    case TIdentifierRules::dlSQLite: {
        // sqlite_sequence exists once a table with AUTOINCREMENT does.
        TADODataSet Exists;
        Connection.OpenQuery(QStringLiteral("select count(*) as n from sqlite_master where name = 'sqlite_sequence'"),
                             Exists);
        // The count yields one row even when nothing matches. Without the table, the delete below
        // would fail, and there is no counter to reset.
        if (Exists.FieldByName(QStringLiteral("n")).AsString() == QLatin1String("0"))
            break;
        QStringList Names;
        for (const QString& Table : Tables) {
            QList<TNamePart> Parts;
            // sqlite_sequence holds bare table names, so only the last part of an entry is
            // compared. An entry that does not parse is used whole.
            Names << StringLiteral(ParseTableEntry(Table, Rules, Parts) ? Parts.last().Name : Table);
        }
        Statements << QStringLiteral("delete from sqlite_sequence where name in (%1)").arg(Names.join(QStringLiteral(", ")));
        break;
    }
    case TIdentifierRules::dlMySQL:
        // AUTO_INCREMENT = 1 gives an empty table its first id again and
        // never goes below a row that is left. The statement commits.
        AfterCommit = true;
        for (const QString& Table : Tables)
            Statements << QStringLiteral("alter table %1 auto_increment = 1").arg(QuotedEntry(Table, Rules));
        break;
    default:
        // Throws for a dialect without a case above. The two switches must list the same dialects:
        // one accepted there but absent here would silently give no statements.
        CheckReseedSupported(Connection);
    }
    return Statements;
}

// Can be called before any work is done, to refuse an unsupported database early; it reads only
// the connection's properties and name.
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

void GetTableNames(TADOConnection& Connection, QStringList& List)
{
    List.clear();
    for (const TCatalogueTable& Table : CatalogueTables(Connection))
        List << Table.Entry;
}

// The caller owns the data set. It is held by the smart pointer before it is opened, so a failing
// schema query does not leak it.
std::unique_ptr<TADODataSet> GetForeignKeys(TADOConnection& Connection)
{
    auto DataSet = std::make_unique<TADODataSet>();
    Connection.OpenSchema(siForeignKeys, *DataSet);
    return DataSet;
}
