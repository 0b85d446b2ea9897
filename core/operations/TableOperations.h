#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

#include "Catalogue.h"
#include "TableName.h"
#include "TableOrder.h"

class TADOConnection;

// What the front ends do with the catalogue between a connection and a list
// of tables: order a list by its foreign keys, list a database's tables,
// offer the tables not yet listed. Each returns values; the front ends say
// them in their own words.

// The database's catalogue as one operation reads it, once: its base
// tables and its foreign keys.
struct TCatalogueSnapshot {
    TIdentifierRules Rules;
    QString Dbms;
    QList<TCatalogueTable> Tables;
    QList<TForeignKey> Keys;
    QList<TReference> References;
};
// WithRules: the keys' delete rules, which cost MariaDB a second query.
TCatalogueSnapshot ReadCatalogue(TADOConnection& Connection, bool WithRules = false);
// The keys alone, into a snapshot.
void ReadKeys(TADOConnection& Connection, TCatalogueSnapshot& Catalogue, bool WithRules);

// The list in foreign-key order (Sort by Dependencies, --sort): every table
// that references another listed table goes above it.
struct TSortOutcome {
    std::vector<int> Order;
    QList<TDependencyOrder::TCycle> Cycles;
    // Tables referencing themselves, where the database checks each row as
    // it is deleted (MariaDB, MySQL), so that one delete of them can fail.
    QStringList SelfReferencing;
    QString Dbms;

    bool Clean() const { return Cycles.isEmpty() && SelfReferencing.isEmpty(); }
    // What no order can empty, one text each: the cycles, then the tables
    // referencing themselves. Texts as Worded takes them.
    QStringList Warnings() const;
};
// InTransaction: the run is one transaction, in which keys checked at the
// commit (initially deferred) order nothing and make no cycle.
TSortOutcome SortTables(const TCatalogueSnapshot& Catalogue, const QList<TTableName>& Tables, bool InTransaction);
TSortOutcome SortTables(TADOConnection& Connection, const QList<TTableName>& Tables, bool InTransaction);

// One pass over the foreign keys (Auto Arrange): a referencing table below
// the table it references moves above it. Downwards counts the keys that
// still point the wrong way after it.
struct TArrangeOutcome {
    std::vector<int> Order;
    int Downwards = 0;
};
// Order holds the moves made, also where reading the keys failed part way.
TArrangeOutcome ArrangeTables(TADOConnection& Connection, const QList<TTableName>& Tables, TArrangeOutcome& Outcome);

// The database's base tables (--all-tables): of the schemas that the
// patterns match (on MariaDB and MySQL databases, maybe not the connected
// one), less those that the exclusions match, in catalogue order.
struct TListOutcome {
    QList<TTableName> Tables;
    int Found = 0;      // before the exclusions
    QStringList UnmatchedSchemas;
    QStringList UnmatchedExcludes;
    // The tables the exclusions left out, and the migration tools'
    // bookkeeping tables kept, as the catalogue writes them.
    QStringList Excluded;
    QStringList MigrationTables;
    // The tables that belong to an extension of the database, each with it:
    // "public.spatial_ref_sys (postgis)".
    QStringList ExtensionTables;
    // What a pattern that matched nothing may have meant: the schemas (on
    // MariaDB and MySQL the databases) and the tables seen.
    QStringList SchemasSeen;
    QStringList TablesSeen;
};
TListOutcome ListTables(TADOConnection& Connection, const TCatalogueSnapshot& Catalogue, const QStringList& Schemas,
                        const QStringList& Excludes, bool IncludeMigrationTables);

// Whether a table keeps a migration tool's bookkeeping (which migrations
// ran), in any schema and letter case: schema_migrations, django_migrations,
// flyway_schema_history, ...
bool IsMigrationTable(const QString& Table);

// The tables Add Tables offers: those of the catalogue that the list does
// not name, in the dialog's order.
struct TTableOffer {
    QList<TCatalogueTable> Offered;
    bool CatalogueEmpty = false;
    TIdentifierRules Rules;
};
TTableOffer OfferTables(TADOConnection& Connection, const QList<TTableName>& Listed);
