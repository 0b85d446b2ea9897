#include "EmptyTables.h"

#include "Catalogue.h"

QList<THoldingRowsQuery> HoldingRowsQueries(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                            const TIdentifierRules& Rules, int Batch)
{
    // PostgreSQL: one row of columns, as a union of as many selects costs it
    // several times more to plan. Elsewhere the union: the drivers set up
    // each column of a result, which costs more than the database's own
    // work on the question.
    if (Rules.Dialect() != TIdentifierRules::dlPostgreSQL) {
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
    if (Rules.Dialect() != TIdentifierRules::dlPostgreSQL || Indexes.isEmpty())
        return QString();
    QStringList Values;
    for (int Index : Indexes)
        Values << QStringLiteral("(%1, %2)").arg(Index).arg(SqlStringLiteral(Tables[Index].ReadWith(Rules).Quoted(), Rules));
    return QStringLiteral("select t.i from (values %1) t(i, name) "
                          "join pg_class c on c.oid = to_regclass(t.name) join pg_am a on a.oid = c.relam "
                          "where c.relkind = 'r' and a.amname = 'heap' and pg_relation_size(c.oid) = 0")
        .arg(Values.join(QStringLiteral(", ")));
}


QStringList NonEmptyTablesQueries(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                  const TIdentifierRules& Rules, int Batch)
{
    // MariaDB and MySQL take a where clause only after a from.
    const QString From = Rules.Dialect() == TIdentifierRules::dlMySQL ? QStringLiteral(" from dual") : QString();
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
