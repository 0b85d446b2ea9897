#pragma once

#include "Database.h"

#include <QHash>

// What the database units share among themselves, not beyond.

// The units, for the one table that recognises them.
const TDatabase& SQLiteDatabase();
const TDatabase& PostgreSQLDatabase();
const TDatabase& MariaDBDatabase();
const TDatabase& SqlServerDatabase();
const TDatabase& OracleDatabase();

// The listed tables' places by their schema and name (NameKey, Exact where
// the database tells letter case apart), the first place for a table listed
// twice.
QHash<QString, int> PlacesByName(const QList<TAskedTable>& Tables, bool Exact = false);

// The tables that the statements of a trigger's or rule's body write
// (insert into, replace into, update, delete from), each (schema, table)
// with its quotes taken off, the schema empty where the body names none;
// in their order, each once.
QList<QPair<QString, QString>> WrittenByBody(const QString& Body);

// Whether the key is Name, letter case and blanks aside.
bool KeyNamed(const QString& Key, const char* Name);

// Whether a text is blank: characters of code 32 or below only.
bool Blank(const QString& Text);

// A text as a string literal where a quote is doubled and nothing else is
// read as an escape: the standard's.
QString StandardLiteral(const QString& Text);

// The answers of a database that knows nothing beyond the SQL standard, for
// the units whose only difference is how they read names.
class TGenericDatabase : public TDatabase {
public:
    QString Name(const QString& Driver) const override;
    bool Known() const override { return false; }
    QStringList NameWords() const override { return {}; }
    bool IsDriverLibrary(const QString&) const override { return false; }

    QString DefaultQuote() const override { return QStringLiteral("\""); }
    QStringView QuotesRead() const override { return {}; }
    bool PlainCharacter(QChar, bool) const override { return false; }
    bool PlainNameStartsWithDigit() const override { return false; }
    TFolding Folding() const override { return TFolding::fdNone; }
    QString StringLiteral(const QString& Text) const override { return StandardLiteral(Text); }
    bool SchemaIsDatabase() const override { return false; }
    QString UnnamedSchema() const override { return QString(); }

    const QList<TAllowedKey>& AllowedKeys() const override;
    const QList<TRiskyKey>& RiskyKeys() const override;
    const QStringList& SecretKeys() const override;
    QStringList SecretOptionNames() const override { return {}; }
    QStringList SecretOptionValues(const QString&, const QString&) const override { return {}; }
    QString MaskedOptions(const QString&, const QString& Value) const override { return Value; }
    QString OptionsWithoutSecrets(const QString&, const QString& Value, QStringList&) const override { return Value; }
    bool TakesLogin() const override { return true; }
    bool SplitsAtEverySemicolon() const override { return false; }
    QList<TValueFinding> CheckValue(const QString&, const QString&, const QString&) const override { return {}; }
    QStringList DriverSettings(TSettings&, int, bool&) const override { return {}; }
    bool BoundsItsLogin(const TSettings&) const override { return false; }
    QString MissingDatabaseFile(const TSettings&) const override { return QString(); }
    bool NarrowDriver() const override { return false; }
    bool CatalogueNamesDatabase() const override { return false; }

    std::optional<std::vector<QStringList>> BaseTables(const TConnected&) const override { return std::nullopt; }
    bool IsOwnTableName(const QString&) const override { return false; }
    std::optional<std::vector<QStringList>> ForeignKeyRows(const TConnected&, bool) const override
    {
        return std::nullopt;
    }
    QString ForeignKeysQuery() const override { return QString(); }
    QStringList ServerDatabases(const TConnected&) const override { return {}; }
    QList<TNotATable> NotTables(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QHash<int, QString> InternalTables(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QList<TTriggerWrite> TriggerWrites(const TConnected&, const QList<TAskedTable>&, const QString&) const override
    {
        return {};
    }
    QString WrittenTablesQuery(const TConnected&, const QList<TAskedTable>&) const override { return QString(); }
    QHash<int, QString> ExtensionTables(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QList<TExtensionTable> AllExtensionTables(const TConnected&) const override { return {}; }
    void Identify(const TConnected&, QList<TAskedTable>&) const override {}
    bool ComparesNamesExactly(const TConnected&) const override { return false; }
    QString SchemaVersionQuery(const TConnected&, const QList<TAskedTable>&) const override { return QString(); }
    // Nothing known holds other writers off: the run asks.
    THold Hold(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QHash<int, QString> NonTransactionalTables(const TConnected&, const QList<TAskedTable>&) const override
    {
        return {};
    }
    QList<int> TablesUnderRowSecurity(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QList<int> TablesWithoutPrivilege(const TConnected&, const QList<TAskedTable>&, const QString&) const override
    {
        return {};
    }
    QList<TRowKeeper> RowKeepers(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QList<TChildRow> ChildTables(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    bool KeysEnforced(const TConnected&) const override { return true; }
    QString ReadOnlyReason(const TConnected&) const override { return QString(); }
    TDurability Durability(const TConnected&) const override
    {
        return {QString(), QString(), QStringLiteral("this database's standbys, if any, are not known here")};
    }
    QStringList ConnectedNode(const TConnected&) const override { return {}; }
    QString KeysNotEnforcedReason() const override { return QString(); }
    bool ChecksKeysPerRow() const override { return false; }

    bool RestartsIdentities() const override { return false; }
    bool TruncatesTogether() const override { return false; }
    QList<TUnindexedKey> UnindexedKeys(const TConnected&, const QList<TAskedTable>&, qint64) const override
    {
        return {};
    }
    bool HasTruncate() const override { return true; }
    TMessageAnswers StatementsInOneMessage() const override { return TMessageAnswers::maNotTaken; }
    QStringList RestartStatements(const TConnected&, const QList<TAskedTable>&, bool& AfterCommit) const override
    {
        AfterCommit = false;
        return {};
    }
    QStringList SequencesNotOwned(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QHash<QString, QString> SharedSequences(const TConnected&, const QList<TAskedTable>&) const override { return {}; }

    TKeyChecksPutOff PutOffKeyChecks(const TConnected& Db, const QStringList& Fixed) const override;
    QString UncountableKeys(const TConnected&, const QList<TAskedTable>&, const QStringList&) const override
    {
        return QString();
    }

    QString TablesWithoutPagesQuery(const QList<TAskedTable>&) const override { return QString(); }
    bool HoldingRowsAsColumns() const override { return false; }
    QString FromNothing() const override { return QString(); }

    bool IsTemporaryFailure(const QString& SqlState, int NativeError) const override;
    bool ConnectFailureMayPass(const QString&, int, const QString&) const override { return false; }

    QString ScriptPrologue() const override { return QString(); }
    QStringList ScriptSetup(const TSettings&) const override { return {}; }
    QString BeginStatement() const override { return QStringLiteral("begin"); }
    QString FailWhere(const QString& Condition, const QString& Message) const override;
};
