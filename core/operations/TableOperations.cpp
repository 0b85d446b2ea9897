#include "TableOperations.h"

#include "ADODB.h"
#include "ADOUtils.h"

#include <QSet>

#include <algorithm>
#include <memory>

TCatalogueSnapshot ReadCatalogue(TADOConnection& Connection, bool WithRules)
{
    TCatalogueSnapshot Catalogue;
    Catalogue.Rules = IdentifierRules(Connection);
    Catalogue.Dbms = Connection.DbmsName();
    Catalogue.Tables = CatalogueTables(Connection);
    ReadKeys(Connection, Catalogue, WithRules);
    return Catalogue;
}

void ReadKeys(TADOConnection& Connection, TCatalogueSnapshot& Catalogue, bool WithRules)
{
    std::unique_ptr<TADODataSet> Rows = GetForeignKeys(Connection, TCatalogueSource::Auto, WithRules);
    Catalogue.Keys = ReadForeignKeys(*Rows, Catalogue.Rules);
    // One reference a key, where the rowset has one a column pair: every
    // use counts a pair of tables and a key once.
    Catalogue.References.clear();
    Catalogue.References.reserve(Catalogue.Keys.size());
    for (const TForeignKey& Key : Catalogue.Keys)
        Catalogue.References.append({Key.Referencing, Key.Referenced, Key.Name});
}

// The texts keep the {defer-keys} placeholder, so they have to go through Worded before a user
// sees them.
QStringList TSortOutcome::Warnings() const
{
    QStringList Texts;
    for (const TDependencyOrder::TCycle& Cycle : Cycles)
        Texts << QStringLiteral("Tables in a cycle, which cannot be emptied one by one, keep their order: %1 "
                                "({defer-keys} empties them)")
                     .arg(CycleText(Cycle));
    for (const QString& Table : SelfReferencing)
        Texts << QStringLiteral("%1 references itself, and one delete of it can fail on %2 ({defer-keys} empties it)")
                     .arg(Table, Dbms);
    return Texts;
}

TSortOutcome SortTables(const TCatalogueSnapshot& Catalogue, const QList<TTableName>& Tables, bool InTransaction)
{
    QList<TReference> References;
    if (!InTransaction) {
        References = Catalogue.References;
    } else {
        for (const TForeignKey& Key : Catalogue.Keys)
            if (!Key.InitiallyDeferred)
                References.append({Key.Referencing, Key.Referenced, Key.Name});
    }
    const TDependencyOrder Sorted = SortByDependencies(Tables, References, Catalogue.Rules);
    TSortOutcome Outcome;
    Outcome.Order = Sorted.Order;
    Outcome.Cycles = Sorted.Cycles;
    Outcome.Dbms = Catalogue.Dbms;
    // Where keys are checked at each row; elsewhere once the statement is
    // done, and a table referencing itself empties in one delete.
    if (Catalogue.Rules.Database().ChecksKeysPerRow())
        Outcome.SelfReferencing = Sorted.SelfReferencing;
    return Outcome;
}

TSortOutcome SortTables(TADOConnection& Connection, const QList<TTableName>& Tables, bool InTransaction)
{
    // Tables stays empty in this snapshot, since the sort reads only the rules, the keys, the
    // references and the name of the database system.
    TCatalogueSnapshot Catalogue;
    Catalogue.Rules = IdentifierRules(Connection);
    Catalogue.Dbms = Connection.DbmsName();
    ReadKeys(Connection, Catalogue, false);
    return SortTables(Catalogue, Tables, InTransaction);
}

// Only the bare table name is compared, whatever its schema. It is lowercased first, so entries in
// the list must be lower case: "SequelizeMeta" is found as "sequelizemeta".
bool IsMigrationTable(const QString& Table)
{
    // Rails, golang-migrate, Ecto and dbmate; Rails' environment; Django;
    // Laravel; Flyway; Liquibase (with its lock); Alembic; EF Core; knex (with
    // its lock); Prisma; Sequelize; Doctrine; goose; Diesel; sqlx.
    static const QStringList Names = {
        QStringLiteral("schema_migrations"),     QStringLiteral("ar_internal_metadata"),
        QStringLiteral("django_migrations"),     QStringLiteral("migrations"),
        QStringLiteral("flyway_schema_history"), QStringLiteral("databasechangelog"),
        QStringLiteral("databasechangeloglock"), QStringLiteral("alembic_version"),
        QStringLiteral("__efmigrationshistory"), QStringLiteral("knex_migrations"),
        QStringLiteral("knex_migrations_lock"),  QStringLiteral("_prisma_migrations"),
        QStringLiteral("sequelizemeta"),         QStringLiteral("doctrine_migration_versions"),
        QStringLiteral("goose_db_version"),      QStringLiteral("__diesel_schema_migrations"),
        QStringLiteral("_sqlx_migrations")};
    return Names.contains(Table.toLower());
}

// The result is written into the caller's Outcome, and a copy of it is returned.
TArrangeOutcome ArrangeTables(TADOConnection& Connection, const QList<TTableName>& Tables, TArrangeOutcome& Outcome)
{
    std::unique_ptr<TADODataSet> ForeignKeys = GetForeignKeys(Connection);
    const TIdentifierRules Rules = IdentifierRules(Connection);
    ArrangeByForeignKeys(Tables, *ForeignKeys, Outcome.Order, Rules);
    // The keys are looked up in the list as just arranged, not as given, so Downwards describes
    // the order that the caller will get.
    Outcome.Downwards =
        KeysPointingDownwards(Reordered(Tables, Outcome.Order), ReadReferences(*ForeignKeys, Rules), Rules);
    return Outcome;
}

TListOutcome ListTables(TADOConnection& Connection, const TCatalogueSnapshot& Catalogue, const QStringList& Schemas,
                        const QStringList& Excludes, bool IncludeMigrationTables)
{
    const TIdentifierRules& Rules = Catalogue.Rules;
    TListOutcome Outcome;
    QList<TCatalogueTable> Tables;
    if (Schemas.isEmpty())
        Tables = Catalogue.Tables;
    // Where a schema is a database, maybe not the connected one, the
    // server's own are reached by their exact name only.
    const bool Databases = Rules.Database().SchemaIsDatabase();
    const QStringList ServerDatabases = Databases && !Schemas.isEmpty() ? CatalogueDatabases(Connection) : QStringList();
    QStringList Chosen;
    for (const QString& Schema : Schemas) {
        const QRegularExpression Pattern = NamePattern(Schema);
        QStringList Matched;
        if (Databases) {
            for (const QString& Database : ServerDatabases)
                if (Pattern.match(Database).hasMatch())
                    Matched << Database;
            if (Matched.isEmpty() && !HasWildcards(Schema))
                Matched << Schema;
        } else {
            for (const TCatalogueTable& Table : Catalogue.Tables)
                if (Pattern.match(Table.Schema).hasMatch() && !Matched.contains(Table.Schema))
                    Matched << Table.Schema;
        }
        if (Matched.isEmpty())
            Outcome.UnmatchedSchemas << Schema;
        for (const QString& Name : Matched)
            if (!Chosen.contains(Name))
                Chosen << Name;
    }
    for (const QString& Schema : Chosen) {
        if (Databases) {
            const bool IsConnected = Schema.compare(Connection.CurrentCatalog(), Qt::CaseInsensitive) == 0;
            const QList<TCatalogueTable> Found = IsConnected ? Catalogue.Tables : CatalogueTables(Connection, Schema);
            if (Found.isEmpty() && !ServerDatabases.contains(Schema, Qt::CaseInsensitive))
                Outcome.UnmatchedSchemas << Schema;
            Tables << Found;
            continue;
        }
        for (const TCatalogueTable& Table : Catalogue.Tables)
            if (Table.Schema == Schema)
                Tables << Table;
    }
    Outcome.Found = int(Tables.size());
    for (const TCatalogueTable& Table : Catalogue.Tables)
        if (!Table.Schema.isEmpty() && !Outcome.SchemasSeen.contains(Table.Schema))
            Outcome.SchemasSeen << Table.Schema;
    for (const QString& Database : ServerDatabases)
        if (!Outcome.SchemasSeen.contains(Database))
            Outcome.SchemasSeen << Database;
    for (const TCatalogueTable& Table : Tables)
        Outcome.TablesSeen << Table.Table << QualifiedTableName(Table.Schema, Table.Table);
    const QList<TCatalogueTable> Kept = ExcludeTables(Tables, Excludes, Outcome.UnmatchedExcludes);
    // An extension's tables are its own: emptied, it stops working.
    QHash<QString, QString> Extensions;
    for (const TExtensionTable& Owned : Rules.Database().AllExtensionTables(Connected(Connection)))
        Extensions.insert(TableKey(Owned.Schema, Owned.Table, Rules), Owned.Extension);
    QSet<QString> KeptEntries;
    Outcome.Tables.reserve(Kept.size());
    for (const TCatalogueTable& Table : Kept) {
        KeptEntries.insert(Table.Entry);
        // What the application's tooling keeps is not the test data.
        if (!IncludeMigrationTables && IsMigrationTable(Table.Table)) {
            Outcome.MigrationTables << Table.Entry;
            continue;
        }
        if (const auto Owner = Extensions.constFind(TableKey(Table.Schema, Table.Table, Rules));
            Owner != Extensions.constEnd()) {
            Outcome.ExtensionTables << QStringLiteral("%1 (%2)").arg(Table.Entry, *Owner);
            continue;
        }
        Outcome.Tables.append(TTableName(Table.Entry, Table.Schema, Table.Table, Rules));
    }
    for (const TCatalogueTable& Table : Tables)
        if (!KeptEntries.contains(Table.Entry))
            Outcome.Excluded << Table.Entry;
    return Outcome;
}

TTableOffer OfferTables(TADOConnection& Connection, const QList<TTableName>& Listed)
{
    TTableOffer Offer;
    const QList<TCatalogueTable> Tables = CatalogueTables(Connection);
    Offer.Rules = IdentifierRules(Connection);
    Offer.Offered = TablesToOffer(Tables, Offer.Rules, Listed);
    // Taken from the whole catalogue and not from the offer, so that a database without tables can
    // be told from one where nothing is left to offer.
    Offer.CatalogueEmpty = Tables.isEmpty();
    return Offer;
}
