#include "ADOUtils.h"

#include "ADODB.h"
#include "StrUtils.h"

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

QList<TCatalogueTable> CatalogueTables(TADOConnection& Connection)
{
    const TIdentifierRules Rules = IdentifierRules(Connection);
    QList<TCatalogueTable> Tables;
    TADODataSet DataSet;
    Connection.OpenSchema(siTables, DataSet);
    for (; !DataSet.Eof(); DataSet.Next()) {
        const QString Type = DataSet.FieldByName(QStringLiteral("TABLE_TYPE")).AsString();
        const QString Name = DataSet.FieldByName(QStringLiteral("TABLE_NAME")).AsString();
        const QString Schema = DataSet.FieldByName(QStringLiteral("TABLE_SCHEMA")).AsString();
        if (UpperCaseAscii(Type) == QLatin1String("TABLE"))
            Tables.append({Schema, Name, CatalogueEntry(Schema, Name, Rules)});
    }
    return Tables;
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
