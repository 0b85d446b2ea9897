#include "ADOUtils.h"

#include "ADODB.h"
#include "StrUtils.h"

#include <QRegularExpression>

#include <vector>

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
    if (IsBlank(Schema))
        return Table;
    return Schema + QLatin1Char('.') + Table;
}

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
    if (Catalog.isEmpty())
        Connection.OpenSchema(siTables, DataSet);
    else
        Connection.OpenTables(DataSet, Catalog);
    for (; !DataSet.Eof(); DataSet.Next()) {
        const QString Type = DataSet.FieldByName(QStringLiteral("TABLE_TYPE")).AsString();
        const QString Name = DataSet.FieldByName(QStringLiteral("TABLE_NAME")).AsString();
        const QString Schema = Rules.SchemaOf(DataSet.FieldByName(QStringLiteral("TABLE_CATALOG")).AsString(),
                                              DataSet.FieldByName(QStringLiteral("TABLE_SCHEMA")).AsString());
        if (UpperCaseAscii(Type) == QLatin1String("TABLE"))
            Tables.append({Schema, Name, CatalogueEntry(Schema, Name, Rules)});
    }
    return Tables;
}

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

void GetTableNames(TADOConnection& Connection, QStringList& List)
{
    List.clear();
    for (const TCatalogueTable& Table : CatalogueTables(Connection))
        List << Table.Entry;
}

std::unique_ptr<TADODataSet> GetForeignKeys(TADOConnection& Connection)
{
    auto DataSet = std::make_unique<TADODataSet>();
    Connection.OpenSchema(siForeignKeys, *DataSet);
    return DataSet;
}
