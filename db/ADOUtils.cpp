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

bool IsPlainTableName(const QString& Name)
{
    if (Name.isEmpty())
        return false;
    QChar Closing;
    for (QChar C : Name) {
        if (C == QChar(0) || C == QLatin1Char('\r') || C == QLatin1Char('\n'))
            return false;
        if (!Closing.isNull()) {
            if (C == Closing)
                Closing = QChar();
            continue;
        }
        if (C == QLatin1Char('"') || C == QLatin1Char('`'))
            Closing = C;
        else if (C == QLatin1Char('['))
            Closing = QLatin1Char(']');
        else if (!C.isLetterOrNumber() && !QStringView(u"_$#@.").contains(C))
            return false;
    }
    return Closing.isNull();
}

QString QuotedTableName(const QString& QualifiedName, const QString& Quote)
{
    auto Quoted = [&](QString Part) {
        Part.replace(Quote, Quote + Quote);
        return Quote + Part + Quote;
    };
    QString Schema, Table;
    SplitQualifiedName(QualifiedName, Schema, Table);
    return QualifiedName.contains(QLatin1Char('.')) ? Quoted(Schema) + QLatin1Char('.') + Quoted(Table)
                                                    : Quoted(Table);
}

void GetTableNames(TADOConnection& Connection, QStringList& List)
{
    List.clear();
    TADODataSet DataSet;
    Connection.OpenSchema(siTables, DataSet);
    for (; !DataSet.Eof(); DataSet.Next()) {
        const QString Type = DataSet.FieldByName(QStringLiteral("TABLE_TYPE")).AsString();
        const QString Name = DataSet.FieldByName(QStringLiteral("TABLE_NAME")).AsString();
        const QString Schema = DataSet.FieldByName(QStringLiteral("TABLE_SCHEMA")).AsString();
        if (UpperCaseAscii(Type) == QLatin1String("TABLE"))
            List << QualifiedTableName(Schema, Name);
    }
}

std::unique_ptr<TADODataSet> GetForeignKeys(TADOConnection& Connection)
{
    auto DataSet = std::make_unique<TADODataSet>();
    Connection.OpenSchema(siForeignKeys, *DataSet);
    return DataSet;
}
