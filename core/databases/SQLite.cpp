#include "Units.h"

#include <QFileInfo>
#include <QRegularExpression>

// SQLite through its ODBC driver (Debian's libsqliteodbc, "SQLite3"): a file
// opened in the process, one schema ("main"), foreign keys enforced only
// where the connection says so.

namespace {

const QStringList Flag = {QStringLiteral("0"), QStringLiteral("1")};
const QStringList Number = {QStringLiteral("#")};

// SQLite's tables of the main database, virtual tables included, without the
// shadow tables that keep a virtual table's data (only the virtual table may
// change them) and SQLite's own tables. PRAGMA table_list came with SQLite
// 3.37; before it the driver's list serves.
const char* const Tables = R"(
SELECT '', name FROM pragma_table_list
WHERE schema = 'main' AND type IN ('table', 'virtual') AND name NOT LIKE 'sqlite\_%' ESCAPE '\'
)";

// A key written without its columns refers to the primary key: "to" is then
// NULL and the key's column at the same place stands in for it. SQLite names
// no keys and defers none unless told (PRAGMA defer_foreign_keys). A key is
// written with REFERENCES in its table's CREATE TABLE, which SQLite keeps as
// written (also after ALTER TABLE): only those tables are asked for their
// keys, which spares a database of thousands of tables most of the query.
// The rule and deferrability codes are ODBC's.
const char* const ForeignKeys = R"(
SELECT '', '', f."table",
       COALESCE(f."to", (SELECT p.name FROM pragma_table_info(f."table") p WHERE p.pk = f.seq + 1)),
       '', '', m.name, f."from", f.seq + 1,
       CASE f.on_update WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2
                        WHEN 'SET DEFAULT' THEN 4 ELSE 3 END,
       CASE f.on_delete WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2
                        WHEN 'SET DEFAULT' THEN 4 ELSE 3 END,
       '', '', 7
FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f
WHERE m.type = 'table' AND instr(lower(m.sql), 'references') > 0
ORDER BY m.name, f.id, f.seq
)";

bool StartsWithSqlite(const QString& Name)
{
    return Name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive);
}

// A trigger's statements: what follows its BEGIN.
QString TriggerBody(const QString& Sql)
{
    static const QRegularExpression Begin(QStringLiteral("\\bbegin\\b"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch M = Begin.match(Sql);
    return M.hasMatch() ? Sql.mid(M.capturedEnd()) : Sql;
}

// Whether a trigger fires on the verb's statement: a truncate is a delete
// here, and a verb of no event takes every trigger.
bool FiresOn(const QString& Sql, const QString& Verb)
{
    static const QRegularExpression Event(QStringLiteral("\\b(delete|insert|update)\\b(?:\\s+of\\b.*?)?\\s+on\\s"),
                                          QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch M = Event.match(Sql);
    if (!M.hasMatch())
        return true;
    const QString Fires = M.captured(1).toLower();
    const QString Runs = Verb == QLatin1String("truncate") ? QStringLiteral("delete") : Verb;
    if (Runs != QLatin1String("delete") && Runs != QLatin1String("insert") && Runs != QLatin1String("update"))
        return true;
    return Fires == Runs;
}

class TSQLite : public TDatabase {
public:
    QString Name(const QString&) const override { return QStringLiteral("SQLite"); }
    bool Known() const override { return true; }
    QStringList NameWords() const override { return {QStringLiteral("sqlite")}; }
    bool IsDriverLibrary(const QString& FileName) const override
    {
        return FileName.contains(QLatin1String("sqlite")) && FileName.contains(QLatin1String("odbc"));
    }

    QString DefaultQuote() const override { return QStringLiteral("\""); }
    // It reads MySQL's and SQL Server's quotes too.
    QStringView QuotesRead() const override { return u"\"`["; }
    bool PlainCharacter(QChar C, bool Inside) const override { return Inside && C == QLatin1Char('$'); }
    bool PlainNameStartsWithDigit() const override { return false; }
    TFolding Folding() const override { return TFolding::fdNone; }
    QString StringLiteral(const QString& Text) const override { return StandardLiteral(Text); }
    bool SchemaIsDatabase() const override { return false; }
    // The one database its catalogue lists without a name.
    QString UnnamedSchema() const override { return QStringLiteral("main"); }

    const QList<TAllowedKey>& AllowedKeys() const override
    {
        static const QList<TAllowedKey> Keys = {
            // The file, and how long to wait for another's lock.
            {"DATABASE"}, {"TIMEOUT", Number}, {"NOCREAT", Flag},
            // How statements are stepped and names and values described;
            // foreign keys enforced.
            {"STEPAPI", Flag}, {"SHORTNAMES", Flag}, {"LONGNAMES", Flag}, {"NOWCHAR", Flag}, {"BIGINT", Flag},
            {"JDCONV", Flag}, {"OEMCP", Flag}, {"FKSUPPORT", Flag},
            // Written into a pragma by the driver: only the pragma's own words.
            {"SYNCPRAGMA",
             {QStringLiteral("NORMAL"), QStringLiteral("OFF"), QStringLiteral("FULL"), QStringLiteral("EXTRA")}},
            // Likewise; without a journal a rollback cannot undo: checked below.
            {"JOURNALMODE",
             {QStringLiteral("DELETE"), QStringLiteral("TRUNCATE"), QStringLiteral("PERSIST"), QStringLiteral("MEMORY"),
              QStringLiteral("WAL"), QStringLiteral("OFF")}},
            // Transactions off: checked below.
            {"NOTXN"}};
        return Keys;
    }
    const QList<TRiskyKey>& RiskyKeys() const override
    {
        static const QList<TRiskyKey> Keys = {{"LOADEXT", TKeyRisk::krLoadsCode}};
        return Keys;
    }
    const QStringList& SecretKeys() const override
    {
        static const QStringList None;
        return None;
    }
    QStringList SecretOptionNames() const override { return {}; }
    QStringList SecretOptionValues(const QString&, const QString&) const override { return {}; }
    QString MaskedOptions(const QString&, const QString& Value) const override { return Value; }
    QString OptionsWithoutSecrets(const QString&, const QString& Value, QStringList&) const override { return Value; }
    // A file opened in the process.
    bool TakesLogin() const override { return false; }
    // Braces or not: the driver splits its string at every ";".
    bool SplitsAtEverySemicolon() const override { return true; }
    QList<TValueFinding> CheckValue(const QString& Key, const QString& Value, const QString&) const override
    {
        const QString Setting = Key + QLatin1Char('=') + Value.trimmed();
        if ((KeyNamed(Key, "NOTXN") && Value.trimmed().toLongLong() != 0)
            || (KeyNamed(Key, "JOURNALMODE") && Value.trimmed().compare(QLatin1String("OFF"), Qt::CaseInsensitive) == 0))
            return {TValueFinding{false, TKeyRisk::krUnknownKey, QString(), Setting}};
        return {};
    }
    // The driver creates a missing file: a path with a typo would "connect"
    // and leave an empty database behind.
    bool BoundsItsLogin(const TSettings&) const override { return false; }
    QStringList DriverSettings(TSettings& Settings, int, bool&) const override
    {
        for (const auto& Setting : Settings)
            if (KeyNamed(Setting.first, "NOCREAT"))
                return {};
        return {QStringLiteral("NoCreat=1")};
    }
    QString MissingDatabaseFile(const TSettings& Settings) const override
    {
        for (const auto& [Key, Value] : Settings)
            if (KeyNamed(Key, "DATABASE")) {
                const QString Path = Value.trimmed();
                if (Path.isEmpty() || Path == QLatin1String(":memory:") || Path.startsWith(QLatin1String("file:"))
                    || QFileInfo::exists(Path))
                    return QString();
                return Path;
            }
        return QString();
    }
    // The driver has no wide entry points.
    bool NarrowDriver() const override { return true; }
    bool CatalogueNamesDatabase() const override { return false; }

    std::optional<std::vector<QStringList>> BaseTables(const TConnected& Db) const override
    {
        try {
            return Db.Query(QString::fromLatin1(Tables), 2);
        } catch (const std::exception& E) {
            if (Db.Lost && Db.Lost(E))
                throw;
            return std::nullopt;
        }
    }
    // Its own tables (sqlite_sequence, sqlite_stat1, ...) bear the prefix
    // sqlite_, in any case, which no table of the user's may; its driver
    // lists them as tables.
    bool IsOwnTableName(const QString& Name) const override { return StartsWithSqlite(Name); }
    std::optional<std::vector<QStringList>> ForeignKeyRows(const TConnected& Db, bool) const override
    {
        return Db.Query(QString::fromLatin1(ForeignKeys), 14);
    }
    QString ForeignKeysQuery() const override { return QString::fromLatin1(ForeignKeys); }
    QStringList ServerDatabases(const TConnected&) const override { return {}; }

    QList<TNotATable> NotTables(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QList<TNotATable> Found;
        const QHash<QString, int> Places = PlacesByName(Listed);
        QHash<int, TNotATable> ByPlace;
        for (const QStringList& Row :
             Db.Query(QStringLiteral("select name, type from sqlite_master where type in ('view', 'index')"), 2)) {
            const auto Place = Places.constFind(NameKey(QString(), Row[0]));
            if (Place == Places.constEnd())
                continue;
            ByPlace.insert(*Place, {*Place, Row[1] == QLatin1String("view") ? QStringLiteral("a view")
                                                                           : QStringLiteral("an index"),
                                    {}});
        }
        if (ByPlace.isEmpty())
            return Found;
        // What a view's delete reaches: the tables that its triggers'
        // statements write.
        for (const QStringList& Row :
             Db.Query(QStringLiteral("select tbl_name, sql from sqlite_master where type = 'trigger'"), 2)) {
            const auto Place = Places.constFind(NameKey(QString(), Row[0]));
            if (Place == Places.constEnd() || !ByPlace.contains(*Place))
                continue;
            for (const auto& [Schema, Table] : WrittenByBody(TriggerBody(Row[1])))
                if (!ByPlace[*Place].Reaches.contains(Table))
                    ByPlace[*Place].Reaches << Table;
        }
        for (const TAskedTable& Table : Listed)
            if (ByPlace.contains(Table.Place))
                Found.append(ByPlace.take(Table.Place));
        return Found;
    }
    QList<TTriggerWrite> TriggerWrites(const TConnected& Db, const QList<TAskedTable>& Listed,
                                       const QString& Verb) const override
    {
        QList<TTriggerWrite> Writes;
        const QHash<QString, int> Places = PlacesByName(Listed);
        for (const QStringList& Row :
             Db.Query(QStringLiteral("select tbl_name, name, sql from sqlite_master where type = 'trigger'"), 3)) {
            const auto Place = Places.constFind(NameKey(QString(), Row[0]));
            if (Place == Places.constEnd() || !FiresOn(Row[2], Verb))
                continue;
            // A name of the main database, or of temp, as the body has it.
            for (const auto& [Schema, Table] : WrittenByBody(TriggerBody(Row[2])))
                Writes.append({*Place, Schema.compare(QLatin1String("main"), Qt::CaseInsensitive) == 0 ? QString() : Schema,
                               Table, QStringLiteral("trigger %1").arg(Row[1])});
        }
        return Writes;
    }
    QString WrittenTablesQuery(const TConnected&, const QList<TAskedTable>&) const override { return QString(); }
    QHash<int, QString> ExtensionTables(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QList<TExtensionTable> AllExtensionTables(const TConnected&) const override { return {}; }
    void Identify(const TConnected&, QList<TAskedTable>&) const override {}
    bool ComparesNamesExactly(const TConnected&) const override { return false; }
    // Every change of the schema counts it up.
    QString SchemaVersionQuery(const TConnected&, const QList<TAskedTable>&) const override { return QStringLiteral("pragma schema_version"); }
    // Its write lock, from the run's first delete to the commit, keeps every
    // other writer out; the deletes before it see what others committed.
    // A virtual table's module decides what its delete does: the run asks.
    THold Hold(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        THold Held;
        Held.Certain = true;
        const QHash<QString, int> Places = PlacesByName(Listed);
        for (const QStringList& Row :
             Db.Query(QStringLiteral("select name from sqlite_master where type = 'table' and sql like 'create virtual%'"),
                      1))
            if (Places.contains(NameKey(QString(), Row[0])))
                Held.Certain = false;
        return Held;
    }

    QHash<int, QString> InternalTables(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        // Virtual tables keep their data in shadow tables, which only the
        // virtual table may change: a delete there corrupts it. Shadow tables
        // come with virtual tables only (no file page of their own: root
        // page 0), so a database without any, the most, is asked no more;
        // pragma_table_list looks at every table of the database.
        QHash<QString, QString> Types;
        QStringList Virtual;
        for (const QStringList& Row :
             Db.Query(QStringLiteral("select name from sqlite_master where type = 'table' "
                                     "and (rootpage = 0 or sql like 'create virtual%')"),
                      1))
            Virtual << Row[0];
        if (!Virtual.isEmpty()) {
            try {
                for (const QStringList& Row :
                     Db.Query(QStringLiteral("select name, type from pragma_table_list "
                                             "where schema = 'main' and type = 'shadow'"),
                              2))
                    Types.insert(Row[0].toCaseFolded(), Row[1]);
            } catch (const std::exception&) {
                // Before SQLite 3.37: the virtual tables' own suffixes tell.
                static const QStringList Suffixes = {
                    QStringLiteral("_content"), QStringLiteral("_segments"), QStringLiteral("_segdir"),
                    QStringLiteral("_docsize"), QStringLiteral("_stat"),     QStringLiteral("_data"),
                    QStringLiteral("_idx"),     QStringLiteral("_config"),   QStringLiteral("_node"),
                    QStringLiteral("_parent"),  QStringLiteral("_rowid")};
                for (const QString& Table : Virtual)
                    for (const QString& Suffix : Suffixes)
                        Types.insert((Table + Suffix).toCaseFolded(), QStringLiteral("shadow"));
            }
        }
        QHash<int, QString> Internal;
        for (const TAskedTable& Table : Listed) {
            if (!Table.Named)
                continue;
            if (StartsWithSqlite(Table.Name)) {
                Internal.insert(Table.Place, QStringLiteral("a table SQLite keeps for itself"));
                continue;
            }
            if (Types.value(Table.Name.toCaseFolded()) != QLatin1String("shadow"))
                continue;
            QString Owner;
            for (const QString& Virtual : Virtual)
                if (Table.Name.startsWith(Virtual + QLatin1Char('_'), Qt::CaseInsensitive) && Virtual.size() > Owner.size())
                    Owner = Virtual;
            Internal.insert(Table.Place, Owner.isEmpty() ? QStringLiteral("a shadow table of a virtual table")
                                                         : QStringLiteral("a shadow table of the virtual table %1, "
                                                                          "which only %1 may change: list %1 instead")
                                                               .arg(Owner));
        }
        return Internal;
    }
    QHash<int, QString> NonTransactionalTables(const TConnected&, const QList<TAskedTable>&) const override
    {
        return {};
    }
    QList<int> TablesUnderRowSecurity(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QList<int> TablesWithoutPrivilege(const TConnected&, const QList<TAskedTable>&, const QString&) const override
    {
        return {};
    }
    QList<TRowKeeper> RowKeepers(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QList<TRowKeeper> Keepers;
        const QHash<QString, int> Places = PlacesByName(Listed);
        // A trigger that fires before a delete and raises IGNORE skips the
        // row's delete.
        static const QRegularExpression Ignores(
            QStringLiteral("\\b(before|instead\\s+of)\\s+delete\\b.*\\braise\\s*\\(\\s*ignore\\s*\\)"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
        for (const QStringList& Row :
             Db.Query(QStringLiteral("select '', tbl_name, name, sql from sqlite_master where type = 'trigger'"), 4)) {
            const auto Found = Places.constFind(NameKey(Row[0], Row[1]));
            if (Found != Places.constEnd())
                Keepers.append({*Found, Row[2], false, Ignores.match(Row[3]).hasMatch()});
        }
        return Keepers;
    }
    QList<TChildRow> ChildTables(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    // A read-only file fails the first write, with SQLite's own words.
    QString ReadOnlyReason(const TConnected&) const override { return QString(); }
    TDurability Durability(const TConnected&) const override
    {
        return {QString(), QString(), QStringLiteral("SQLite has no standbys to wait for")};
    }
    QStringList ConnectedNode(const TConnected&) const override { return {}; }
    bool KeysEnforced(const TConnected& Db) const override
    {
        const std::vector<QStringList> Rows = Db.Query(QStringLiteral("pragma foreign_keys"), 1);
        return !Rows.empty() && Rows.front()[0].trimmed() == QLatin1String("1");
    }
    QString KeysNotEnforcedReason() const override
    {
        return QStringLiteral("SQLite enforces them with FKSupport=1 in the connection string");
    }
    bool ChecksKeysPerRow() const override { return false; }

    bool RestartsIdentities() const override { return true; }
    bool TruncatesTogether() const override { return false; }
    // Not asked: the estimate would take a count of each table.
    QList<TUnindexedKey> UnindexedKeys(const TConnected&, const QList<TAskedTable>&, qint64) const override
    {
        return {};
    }
    // A delete without a where is SQLite's truncate.
    bool HasTruncate() const override { return false; }
    // In the process: a statement costs no trip.
    TMessageAnswers StatementsInOneMessage() const override { return TMessageAnswers::maNotTaken; }
    QStringList RestartStatements(const TConnected& Db, const QList<TAskedTable>& Listed,
                                  bool& AfterCommit) const override
    {
        AfterCommit = false;
        // sqlite_sequence exists once a table with AUTOINCREMENT does.
        const std::vector<QStringList> Exists =
            Db.Query(QStringLiteral("select count(*) as n from sqlite_master where name = 'sqlite_sequence'"), 1);
        if (Exists.empty() || Exists.front()[0] == QLatin1String("0"))
            return {};
        QStringList Names;
        for (const TAskedTable& Table : Listed)
            Names << StringLiteral(Table.Named ? Table.Name : Table.Entry);
        return {QStringLiteral("delete from sqlite_sequence where name in (%1)").arg(Names.join(QStringLiteral(", ")))};
    }
    QStringList SequencesNotOwned(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QHash<QString, QString> SharedSequences(const TConnected&, const QList<TAskedTable>&) const override { return {}; }

    // Switched off again by the commit or the rollback.
    TKeyChecksPutOff PutOffKeyChecks(const TConnected&, const QStringList&) const override
    {
        TKeyChecksPutOff PutOff;
        PutOff.Begin << QStringLiteral("pragma defer_foreign_keys = on");
        PutOff.AtCommit = true;
        return PutOff;
    }
    QString UncountableKeys(const TConnected&, const QList<TAskedTable>&, const QStringList&) const override
    {
        return QString();
    }

    QString TablesWithoutPagesQuery(const QList<TAskedTable>&) const override { return QString(); }
    bool HoldingRowsAsColumns() const override { return false; }
    QString FromNothing() const override { return QString(); }

    bool IsTemporaryFailure(const QString& SqlState, int NativeError) const override
    {
        return GenericDatabase().IsTemporaryFailure(SqlState, NativeError);
    }
    // A file either opens or does not.
    bool ConnectFailureMayPass(const QString&, int, const QString&) const override { return false; }

    QString ScriptPrologue() const override { return QStringLiteral(".bail on\n"); }
    // The client enforces foreign keys where the connection does.
    QStringList ScriptSetup(const TSettings& Settings) const override
    {
        for (const auto& [Key, Value] : Settings)
            if (KeyNamed(Key, "FKSUPPORT"))
                return Value.trimmed() != QLatin1String("0") && !Value.trimmed().isEmpty()
                           ? QStringList{QStringLiteral("pragma foreign_keys = on")}
                           : QStringList();
        return {};
    }
    QString BeginStatement() const override { return QStringLiteral("begin"); }
    // It has no way to fail a statement outside a trigger but a CHECK
    // constraint of a scratch table that the condition's value breaks.
    QString FailWhere(const QString& Condition, const QString& Message) const override
    {
        return QStringLiteral("create temp table clearhold_check (failed integer constraint \"%2\" check (failed = 0))"
                              "\n;\ninsert into clearhold_check values (%1)\n;\ndrop table clearhold_check\n;\n")
            .arg(Condition, Message);
    }
};

} // namespace

const TDatabase& SQLiteDatabase()
{
    static const TSQLite Unit;
    return Unit;
}
