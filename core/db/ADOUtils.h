#pragma once

#include <QString>
#include <QStringList>

#include "TableName.h"

class TADOConnection;
class TADODataSet;

// Qualified table names: "schema.table" when the catalogue gives a schema
// that is not blank (code 32 or below only), else the bare table name. These
// two routines add no quoting; the catalogue's entries (TableName.h) do.

// Returns the text before the first Separator and leaves the rest in S; with
// no Separator, returns all of S and empties it.
QString ExtractToken(QString& S, QChar Separator);
QString QualifiedTableName(const QString& Schema, const QString& Table);
// Splits at the first dot.
void SplitQualifiedName(const QString& QualifiedName, QString& Schema, QString& Table);

// How the connected database reads names: its dialect, from the product
// name, and its identifier quote.
TIdentifierRules IdentifierRules(const TADOConnection& Connection);
