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
        // Table is the text being consumed, so it ends up without the schema: "a.b.c" gives Schema
        // "a" and Table "b.c".
        Schema = ExtractToken(Table, QLatin1Char('.'));
    } else {
        Table = QualifiedName;
    }
}

TIdentifierRules IdentifierRules(const TADOConnection& Connection)
{
    TIdentifierRules Rules(Connection.Database(), Connection.IdentifierQuote());
    Rules.SetDefaultCatalog(Connection.CurrentCatalog());
    Rules.SetExactNames(Connection.ExactNames());
    return Rules;
}

