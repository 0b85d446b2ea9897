#include "EmptyTables.h"

#include "Catalogue.h"

QList<THoldingRowsQuery> HoldingRowsQueries(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                            const TIdentifierRules& Rules, int Batch)
{
    // A union of rows where the database plans it cheaply: the drivers set up
    // each column of a result, which costs more than the database's own work
    // on the question. Else one row of columns.
    if (!Rules.Database().HoldingRowsAsColumns()) {
        QList<THoldingRowsQuery> Queries;
        const QStringList Sql = NonEmptyTablesQueries(Tables, Indexes, Rules, Batch);
        for (qsizetype i = 0; i < Sql.size(); ++i)
            Queries.append({Sql[i], Indexes.mid(i * Batch, Batch), true});
        return Queries;
    }
    QList<THoldingRowsQuery> Queries;
    for (qsizetype First = 0; First < Indexes.size(); First += Batch) {
        THoldingRowsQuery Query;
        Query.Indexes = Indexes.mid(First, Batch);
        QStringList Columns;
        for (int Index : Query.Indexes)
            Columns << QStringLiteral("case when exists (select 1 from %1) then 1 else 0 end")
                           .arg(Tables[Index].ReadWith(Rules).Quoted());
        Query.Sql = QStringLiteral("select ") + Columns.join(QStringLiteral(",\n       "));
        Queries << Query;
    }
    return Queries;
}

QString TablesWithoutPagesQuery(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                const TIdentifierRules& Rules)
{
    if (Indexes.isEmpty())
        return QString();
    return Rules.Database().TablesWithoutPagesQuery(AskedTables(Tables, Rules, QString(), Indexes));
}


QStringList NonEmptyTablesQueries(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                  const TIdentifierRules& Rules, int Batch)
{
    const QString From = Rules.Database().FromNothing();
    QStringList Queries;
    for (qsizetype First = 0; First < Indexes.size(); First += Batch) {
        QStringList Parts;
        for (int Index : Indexes.mid(First, Batch))
            Parts << QStringLiteral("select %1 as i%2 where exists (select 1 from %3)")
                         .arg(Index)
                         .arg(From, Tables[Index].ReadWith(Rules).Quoted());
        Queries << Parts.join(QStringLiteral("\nunion all\n"));
    }
    return Queries;
}
