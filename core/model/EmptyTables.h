#pragma once

#include <QList>
#include <QString>

#include "TableName.h"

// The queries that find which listed tables hold no rows, so that a run can
// leave their statements out.

// A query that asks which of the tables (by their indexes in Tables) hold
// at least one row: one row of 1 or 0 per table, in the order of Indexes;
// or, where Listing, a row per table that holds rows, its index.
// Exists, never a count: a table's first row answers.
struct THoldingRowsQuery {
    QString Sql;
    QList<int> Indexes;
    bool Listing = false;
};
QList<THoldingRowsQuery> HoldingRowsQueries(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                            const TIdentifierRules& Rules, int Batch = 100);
// A query whose rows are the indexes of the tables that have no pages at
// all, and so certainly no row, where the database can tell (PostgreSQL's
// plain heap tables); empty elsewhere. It spares the tables that were never
// filled the question above.
QString TablesWithoutPagesQuery(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                const TIdentifierRules& Rules);


// Queries whose rows are the indexes of the tables (among Indexes) that hold
// at least one row, up to Batch tables a query: where nearly every table is
// empty, nearly nothing comes back.
QStringList NonEmptyTablesQueries(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                  const TIdentifierRules& Rules, int Batch = 100);
