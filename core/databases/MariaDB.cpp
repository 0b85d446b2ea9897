#include "Units.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

// MariaDB and MySQL through their ODBC drivers (Debian's odbc-mariadb,
// "MariaDB Unicode"; MySQL's Connector/ODBC). A schema is a database of the
// server: the catalogue gives it as the catalog, and a key may reference a
// table of another database. Keys are checked at each row and never
// deferrable.

namespace {

const QStringList Flag = {QStringLiteral("0"), QStringLiteral("1")};
const QStringList Number = {QStringLiteral("#")};

// The option bits that change none of the above: field lengths, found rows,
// packets, prompts, cursors, locale, padding, column names, compression,
// spaces, big integers, safe mode, the result cache, several statements in
// one text (the template's own), column sizes and binding.
constexpr quint64 HarmlessOptionBits = 1 | 2 | 8 | 16 | 32 | 128 | 256 | 512 | 1024 | 2048 | 4096 | 16384 | 131072
                                     | 1048576 | 2097152 | 67108864 | 134217728 | 268435456 | 536870912;
constexpr quint64 DebugBits = 4 | 524288;     // a trace file, a query log
constexpr quint64 OptionFileBit = 65536;      // reads my.cnf, which may hold an init command or a plug-in folder
constexpr quint64 NoTransactionsBit = 262144; // transactions off
constexpr quint64 AutoReconnectBit = 4194304; // a reconnect that drops the transaction
constexpr quint64 MultiStatementsBit = 67108864; // several statements in one message

// The keys and their rules; the rules live in another view, whose join
// costs this query tenfold and more: they are read on their own (KeyRules)
// and merged where asked. %1 is the databases that may hold keys
// (KeySchemas).
const char* const ForeignKeys = R"(
SELECT k.REFERENCED_TABLE_SCHEMA, '', k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME,
       k.TABLE_SCHEMA, '', k.TABLE_NAME, k.COLUMN_NAME, k.ORDINAL_POSITION,
       NULL, NULL, k.CONSTRAINT_NAME, NULL, 7
FROM information_schema.KEY_COLUMN_USAGE k
WHERE k.TABLE_SCHEMA IN (%1)
  AND (k.TABLE_SCHEMA = DATABASE() OR k.REFERENCED_TABLE_SCHEMA = DATABASE()) AND k.REFERENCED_TABLE_NAME IS NOT NULL
ORDER BY k.TABLE_SCHEMA, k.TABLE_NAME, k.CONSTRAINT_NAME, k.ORDINAL_POSITION
)";

const char* const KeyRules = R"(
SELECT CONCAT(r.CONSTRAINT_SCHEMA, '.', r.TABLE_NAME), r.CONSTRAINT_NAME,
       CASE r.UPDATE_RULE WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2
                          WHEN 'SET DEFAULT' THEN 4 ELSE 3 END,
       CASE r.DELETE_RULE WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2
                          WHEN 'SET DEFAULT' THEN 4 ELSE 3 END,
       r.UNIQUE_CONSTRAINT_NAME
FROM information_schema.REFERENTIAL_CONSTRAINTS r
WHERE r.CONSTRAINT_SCHEMA IN (%1)
  AND (r.CONSTRAINT_SCHEMA = DATABASE() OR r.UNIQUE_CONSTRAINT_SCHEMA = DATABASE())
)";

enum { UpdateRuleColumn = 9, DeleteRuleColumn = 10, PkNameColumn = 12 };

// Whether InnoDB's dictionary keeps the name as it is: it writes a database
// or table name as its file name, with every character but letters, digits
// and "_" encoded ("@0024" for "$").
bool StoredAsIs(const QString& Name)
{
    static const QRegularExpression Plain(QStringLiteral("\\A[A-Za-z0-9_]+\\z"));
    return Plain.match(Name).hasMatch();
}

// "db/table" of the dictionary, both parts kept as they are.
bool StoredAsIsTable(const QString& Entry)
{
    const qsizetype Slash = Entry.indexOf(QLatin1Char('/'));
    return Slash > 0 && StoredAsIs(Entry.left(Slash)) && StoredAsIs(Entry.mid(Slash + 1));
}

class TMariaDB : public TDatabase {
public:
    QString Name(const QString& Driver) const override
    {
        return Driver.contains(QLatin1String("mysql"), Qt::CaseInsensitive) ? QStringLiteral("MySQL")
                                                                              : QStringLiteral("MariaDB");
    }
    bool Known() const override { return true; }
    QStringList NameWords() const override { return {QStringLiteral("mariadb"), QStringLiteral("mysql")}; }
    bool IsDriverLibrary(const QString& FileName) const override
    {
        return FileName.contains(QLatin1String("maodbc")) || FileName.contains(QLatin1String("myodbc"));
    }

    QString DefaultQuote() const override { return QStringLiteral("`"); }
    // A double quote is no quote (without ANSI_QUOTES).
    QStringView QuotesRead() const override { return u"`"; }
    bool PlainCharacter(QChar C, bool) const override { return C == QLatin1Char('$'); }
    // Where it does not read as a number (1e5, 0x1f, 0b01).
    bool PlainNameStartsWithDigit() const override { return true; }
    TFolding Folding() const override { return TFolding::fdNone; }
    // A backslash in a string is an escape.
    QString StringLiteral(const QString& Text) const override
    {
        QString Escaped = Text;
        Escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        Escaped.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + Escaped + QLatin1Char('\'');
    }
    bool SchemaIsDatabase() const override { return true; }
    QString UnnamedSchema() const override { return QString(); }

    const QList<TAllowedKey>& AllowedKeys() const override
    {
        static const QList<TAllowedKey> Keys = {
            // Where and as whom.
            {"SERVER"}, {"SERVERNAME"}, {"PORT", Number}, {"DATABASE"}, {"DB"}, {"SOCKET"}, {"TCPIP", Flag}, {"USER"},
            {"PASSWORD"},
            // Character set and time limits.
            {"CHARSET"}, {"CONN_TIMEOUT", Number}, {"READ_TIMEOUT", Number}, {"WRITE_TIMEOUT", Number},
            // Encryption: certificates, keys and what to verify.
            {"SSLKEY"}, {"SSLCERT"}, {"SSLCA"}, {"SSLCAPATH"}, {"SSLCIPHER"}, {"SSLVERIFY", Flag}, {"SSLCRL"},
            {"SSLCRLPATH"}, {"TLSVERSION"}, {"FORCETLS", Flag}, {"TLSPEERFP"}, {"TLSPEERFPLIST"}, {"SSLFP"},
            {"SSLFPLIST"}, {"SERVERKEY"}, {"TLSKEYPWD"},
            // How results are fetched and described.
            {"NO_PROMPT", Flag}, {"FORWARDONLY", Flag}, {"NO_CACHE", Flag}, {"STREAMRS", Flag}, {"NOBIGINT", Flag},
            {"NOLOCALINFILE", Flag}, {"INTERACTIVE", Flag},
            // A silent reconnect drops the transaction: checked below.
            {"AUTO_RECONNECT", Flag},
            // The option bits: each is checked below.
            {"OPTION"}, {"OPTIONS"}};
        return Keys;
    }
    const QList<TRiskyKey>& RiskyKeys() const override
    {
        static const QList<TRiskyKey> Keys = {
            {"INITSTMT", TKeyRisk::krRunsSql},     {"PLUGIN_DIR", TKeyRisk::krLoadsCode},
            {"USE_MYCNF", TKeyRisk::krReadsFiles}, {"SAVEFILE", TKeyRisk::krWritesFiles},
            {"TRACE", TKeyRisk::krWritesFiles},    {"TRACEFILE", TKeyRisk::krWritesFiles}};
        return Keys;
    }
    // The password of an encrypted client key.
    const QStringList& SecretKeys() const override
    {
        static const QStringList Keys = {QStringLiteral("TLSKEYPWD")};
        return Keys;
    }
    QStringList SecretOptionNames() const override { return {}; }
    QStringList SecretOptionValues(const QString&, const QString&) const override { return {}; }
    QString MaskedOptions(const QString&, const QString& Value) const override { return Value; }
    QString OptionsWithoutSecrets(const QString&, const QString& Value, QStringList&) const override { return Value; }
    bool TakesLogin() const override { return true; }
    bool SplitsAtEverySemicolon() const override { return false; }
    QList<TValueFinding> CheckValue(const QString& Key, const QString& Value, const QString& Driver) const override
    {
        if (KeyNamed(Key, "AUTO_RECONNECT") && Value.trimmed() != QLatin1String("0"))
            return {TValueFinding{false, TKeyRisk::krUnknownKey, QString(), Key + QLatin1Char('=') + Value.trimmed()}};
        if (!KeyNamed(Key, "OPTION") && !KeyNamed(Key, "OPTIONS"))
            return {};
        bool Ok = false;
        const quint64 Bits = Value.trimmed().toULongLong(&Ok);
        if (!Ok)
            return {TValueFinding{true, TKeyRisk::krUnknownKey,
                                  QStringLiteral("The connection string's key %1 takes a number of option bits, not %2")
                                      .arg(Key, Value.trimmed()),
                                  QString()}};
        QList<TValueFinding> Found;
        if (Bits & (NoTransactionsBit | AutoReconnectBit))
            Found.append({false, TKeyRisk::krUnknownKey, QString(), Key + QLatin1Char('=') + Value.trimmed()});
        if (Bits & OptionFileBit)
            Found.append({true, TKeyRisk::krReadsFiles,
                          QStringLiteral("The connection string's key %1 has the driver read my.cnf (bit %2), which "
                                         "may run SQL or load code when connecting, which a project file may not do")
                              .arg(Key)
                              .arg(OptionFileBit),
                          QString()});
        else if (Bits & DebugBits)
            Found.append({true, TKeyRisk::krWritesFiles,
                          QStringLiteral("The connection string's key %1 has the driver write a trace or a query log "
                                         "(bits %2), which a project file may not do")
                              .arg(Key)
                              .arg(Bits & DebugBits),
                          QString()});
        else if (const quint64 Unknown = Bits & ~(HarmlessOptionBits | NoTransactionsBit | AutoReconnectBit))
            Found.append({true, TKeyRisk::krUnknownKey,
                          QStringLiteral("The connection string's key %1 sets option bits that Clearhold does not "
                                         "know for the %2 driver (%3)")
                              .arg(Key, Driver)
                              .arg(Unknown),
                          QString()});
        return Found;
    }
    // The drivers leave the login timeout to the socket's connect: a server
    // that accepts the connection and never answers the handshake holds the
    // login for ever, unless the driver's own connect timeout (which also
    // bounds the handshake) is set.
    // A run sends its statements several to a message, which the driver
    // takes only with its multi-statement bit: it is added to the string's
    // own bits, or set alone.
    bool BoundsItsLogin(const TSettings&) const override { return false; }
    QStringList DriverSettings(TSettings& Settings, int LoginSeconds, bool& Changed) const override
    {
        QStringList Added;
        bool Timeout = false, Options = false;
        for (auto& [Key, Value] : Settings) {
            Timeout = Timeout || KeyNamed(Key, "CONN_TIMEOUT");
            if (!KeyNamed(Key, "OPTION") && !KeyNamed(Key, "OPTIONS"))
                continue;
            Options = true;
            bool Ok = false;
            const quint64 Bits = Value.trimmed().toULongLong(&Ok);
            if (Ok && !(Bits & MultiStatementsBit)) {
                Value = QString::number(Bits | MultiStatementsBit);
                Changed = true;
            }
        }
        if (!Timeout)
            Added << QStringLiteral("CONN_TIMEOUT=%1").arg(LoginSeconds);
        if (!Options)
            Added << QStringLiteral("OPTION=%1").arg(MultiStatementsBit);
        return Added;
    }
    QString MissingDatabaseFile(const TSettings&) const override { return QString(); }
    bool NarrowDriver() const override { return false; }
    // Its driver lists every database on the server unless asked for one.
    bool CatalogueNamesDatabase() const override { return true; }

    std::optional<std::vector<QStringList>> BaseTables(const TConnected&) const override { return std::nullopt; }
    bool IsOwnTableName(const QString&) const override { return false; }
    std::optional<std::vector<QStringList>> ForeignKeyRows(const TConnected& Db, bool WithRules) const override
    {
        // Ordering needs no rules: InnoDB's own dictionary answers at once.
        if (!WithRules)
            if (std::optional<std::vector<QStringList>> Rows = DictionaryKeyRows(Db))
                return Rows;
        const QString Schemas = KeySchemas(Db);
        std::vector<QStringList> Rows = Db.Query(QString::fromLatin1(ForeignKeys).arg(Schemas), 14);
        if (!WithRules)
            return Rows;
        // A key's name is unique within its table's database.
        QHash<QString, QStringList> Rules;
        for (QStringList& Row : Db.Query(QString::fromLatin1(KeyRules).arg(Schemas), 5))
            Rules.insert(Row[0] + QChar(0) + Row[1], Row);
        for (QStringList& Row : Rows) {
            const auto Found = Rules.constFind(Row[4] + QLatin1Char('.') + Row[6] + QChar(0) + Row[11]);
            if (Found == Rules.constEnd())
                continue;
            Row[UpdateRuleColumn] = (*Found)[2];
            Row[DeleteRuleColumn] = (*Found)[3];
            Row[PkNameColumn] = (*Found)[4];
        }
        return Rows;
    }
    QString ForeignKeysQuery() const override { return QString::fromLatin1(ForeignKeys); }
    QStringList ServerDatabases(const TConnected& Db) const override
    {
        QStringList Databases;
        for (const QStringList& Row :
             Db.Query(QStringLiteral("select schema_name from information_schema.schemata where schema_name not in "
                                     "('information_schema', 'mysql', 'performance_schema', 'sys') order by "
                                     "schema_name"),
                      1))
            Databases << Row[0];
        return Databases;
    }

    QList<TNotATable> NotTables(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QList<TNotATable> Found;
        if (Listed.isEmpty())
            return Found;
        const QHash<QString, int> Places = PlacesByName(Listed, Db.ExactNames);
        static const QRegularExpression Named(QStringLiteral("\\b(?:from|join)\\s+`([^`]+)`\\.`([^`]+)`"),
                                              QRegularExpression::CaseInsensitiveOption);
        for (const QStringList& Row : Db.Query(
                 QStringLiteral("select t.table_schema, t.table_name, t.table_type, coalesce(v.view_definition, '') "
                                "from information_schema.tables t left join information_schema.views v on "
                                "v.table_schema = t.table_schema and v.table_name = t.table_name "
                                "where t.table_type <> 'BASE TABLE' and t.table_schema in (%1)")
                     .arg(ListedDatabases(Listed)),
                 4)) {
            const auto Place = Places.constFind(NameKey(Row[0], Row[1], Db.ExactNames));
            if (Place == Places.constEnd())
                continue;
            TNotATable Object;
            Object.Place = *Place;
            Object.What = Row[2] == QLatin1String("SEQUENCE") ? QStringLiteral("a sequence") : QStringLiteral("a view");
            // A view's delete reaches the tables its definition reads.
            for (auto It = Named.globalMatch(Row[3]); It.hasNext();) {
                const QRegularExpressionMatch M = It.next();
                const QString Table = M.captured(1) + QLatin1Char('.') + M.captured(2);
                if (!Object.Reaches.contains(Table))
                    Object.Reaches << Table;
            }
            Found.append(Object);
        }
        std::sort(Found.begin(), Found.end(), [](const TNotATable& A, const TNotATable& B) { return A.Place < B.Place; });
        return Found;
    }
    QList<TTriggerWrite> TriggerWrites(const TConnected& Db, const QList<TAskedTable>& Listed,
                                       const QString& Verb) const override
    {
        QList<TTriggerWrite> Writes;
        // A truncate fires no trigger.
        if (Listed.isEmpty() || Verb == QLatin1String("truncate"))
            return Writes;
        const QString Event = Verb.toUpper();
        const bool OneEvent =
            Event == QLatin1String("DELETE") || Event == QLatin1String("INSERT") || Event == QLatin1String("UPDATE");
        const QHash<QString, int> Places = PlacesByName(Listed, Db.ExactNames);
        for (const QStringList& Row :
             Db.Query(QStringLiteral("select event_object_schema, event_object_table, trigger_name, action_statement "
                                     "from information_schema.triggers where event_object_schema in (%1)%2")
                          .arg(ListedDatabases(Listed),
                               OneEvent ? QStringLiteral(" and event_manipulation = '%1'").arg(Event) : QString()),
                      4)) {
            const auto Place = Places.constFind(NameKey(Row[0], Row[1], Db.ExactNames));
            if (Place == Places.constEnd())
                continue;
            // A name without its database is one of the trigger's.
            for (const auto& [Schema, Table] : WrittenByBody(Row[3]))
                Writes.append({*Place, Schema.isEmpty() ? Row[0] : Schema, Table, QStringLiteral("trigger %1").arg(Row[2])});
        }
        return Writes;
    }
    QString WrittenTablesQuery(const TConnected&, const QList<TAskedTable>&) const override { return QString(); }
    QHash<int, QString> ExtensionTables(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QList<TExtensionTable> AllExtensionTables(const TConnected&) const override { return {}; }
    void Identify(const TConnected&, QList<TAskedTable>&) const override {}
    // lower_case_table_names = 0 (Linux's default) keeps tables' and
    // databases' names as written and compares them so; before connecting,
    // nothing is known, and names are compared without regard to case.
    bool ComparesNamesExactly(const TConnected& Db) const override
    {
        if (!Db.Query)
            return false;
        const std::vector<QStringList> Rows = Db.Query(QStringLiteral("select @@lower_case_table_names"), 1);
        return !Rows.empty() && Rows.front()[0].trimmed() == QLatin1String("0");
    }
    // The server counts every statement it runs, DDL included, whatever the
    // database: the counts of those that create, change or drop what a
    // preparation reads (tables, keys, triggers, views, sequences, the
    // routines that triggers call) change with any of them; a restart, which
    // sets them back, is a reconnect, which prepares afresh anyway. Reading
    // the catalogue's views instead would open every table of the listed
    // databases.
    QString SchemaVersionQuery(const TConnected& Db, const QList<TAskedTable>&) const override
    {
        static const char* const Counted[] = {
            "ALTER_DB",       "ALTER_FUNCTION",   "ALTER_PROCEDURE", "ALTER_SEQUENCE",      "ALTER_TABLE",
            "CREATE_DB",      "CREATE_FUNCTION",  "CREATE_INDEX",    "CREATE_PACKAGE_BODY", "CREATE_PROCEDURE",
            "CREATE_SEQUENCE", "CREATE_TABLE",    "CREATE_TRIGGER",  "CREATE_VIEW",         "DROP_DB",
            "DROP_FUNCTION",  "DROP_INDEX",       "DROP_PACKAGE_BODY", "DROP_PROCEDURE",    "DROP_SEQUENCE",
            "DROP_TABLE",     "DROP_TRIGGER",     "DROP_VIEW",       "RENAME_TABLE"};
        QStringList Names;
        for (const char* Name : Counted)
            Names << QStringLiteral("'COM_%1'").arg(QLatin1String(Name));
        const bool MySql = Db.Product.contains(QLatin1String("MySQL"), Qt::CaseInsensitive);
        return QStringLiteral("select group_concat(variable_value order by variable_name) from %1.global_status "
                              "where upper(variable_name) in (%2)")
            .arg(MySql ? QStringLiteral("performance_schema") : QStringLiteral("information_schema"),
                 Names.join(QStringLiteral(", ")));
    }
    // REPEATABLE READ: InnoDB's delete then locks every row it removes and
    // the gaps between, so that another client's insert waits for the
    // commit. SERIALIZABLE does so already.
    // A node of a Galera cluster locks for its own clients only: writers on
    // the other nodes are not held off, and the run asks.
    THold Hold(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        THold Held;
        if (Listed.isEmpty())
            return Held;
        const bool MySql = Db.Product.contains(QLatin1String("MySQL"), Qt::CaseInsensitive);
        const std::vector<QStringList> Now =
            Db.Query(MySql ? QStringLiteral("select @@transaction_isolation, 0")
                           : QStringLiteral("select @@tx_isolation, @@wsrep_on"),
                     2);
        const QString Level = Now.empty() ? QString() : Now.front()[0].trimmed().toUpper();
        if (Level != QLatin1String("REPEATABLE-READ") && Level != QLatin1String("SERIALIZABLE"))
            Held.Statements << QStringLiteral("set transaction isolation level repeatable read");
        Held.Certain = !Now.empty() && Now.front()[1].trimmed() != QLatin1String("1");
        return Held;
    }
    QHash<int, QString> InternalTables(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QHash<int, QString> Internal;
        for (const TAskedTable& Table : Listed) {
            const QString Folded = Table.Schema.toLower();
            if (Table.Named
                && (Folded == QLatin1String("mysql") || Folded == QLatin1String("information_schema")
                    || Folded == QLatin1String("performance_schema") || Folded == QLatin1String("sys")))
                Internal.insert(Table.Place,
                                QStringLiteral("a table of %1's own catalogue (%2)").arg(Db.Product, Table.Schema));
        }
        return Internal;
    }
    QHash<int, QString> NonTransactionalTables(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QHash<int, QString> Engines;
        if (Listed.isEmpty())
            return Engines;
        const QHash<QString, int> Places = PlacesByName(Listed, Db.ExactNames);
        for (const QStringList& Row : Db.Query(
                 QStringLiteral("select t.table_schema, t.table_name, t.engine from information_schema.tables t "
                                "join information_schema.engines e on e.engine = t.engine "
                                "where t.table_type = 'BASE TABLE' and e.transactions <> 'YES' and t.table_schema in "
                                "(%1)")
                     .arg(ListedDatabases(Listed)),
                 3)) {
            const auto Found = Places.constFind(NameKey(Row[0], Row[1], Db.ExactNames));
            if (Found != Places.constEnd())
                Engines.insert(*Found, Row[2]);
        }
        return Engines;
    }
    QList<int> TablesUnderRowSecurity(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QList<int> TablesWithoutPrivilege(const TConnected&, const QList<TAskedTable>&, const QString&) const override
    {
        return {};
    }
    QList<TRowKeeper> RowKeepers(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QList<TRowKeeper> Keepers;
        if (Listed.isEmpty())
            return Keepers;
        const QHash<QString, int> Places = PlacesByName(Listed, Db.ExactNames);
        // The view, asked for named databases, reads only theirs.
        for (const QStringList& Row :
             Db.Query(QStringLiteral("select event_object_schema, event_object_table, trigger_name, '' "
                                     "from information_schema.triggers where event_object_schema in (%1)")
                          .arg(ListedDatabases(Listed)),
                      4)) {
            const auto Found = Places.constFind(NameKey(Row[0], Row[1], Db.ExactNames));
            if (Found != Places.constEnd())
                Keepers.append({*Found, Row[2], false, false});
        }
        return Keepers;
    }
    QList<TChildRow> ChildTables(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QStringList ConnectedNode(const TConnected& Db) const override
    {
        const std::vector<QStringList> Rows = Db.Query(QStringLiteral("select @@hostname, @@port"), 2);
        if (Rows.empty())
            return {};
        return {QStringLiteral("%1:%2").arg(Rows.front()[0], Rows.front()[1])};
    }
    // InnoDB started read-only, or a session whose transactions are: no
    // login writes then. (read_only alone lets some logins write.)
    QString ReadOnlyReason(const TConnected& Db) const override
    {
        const std::vector<QStringList> Rows = Db.Query(QStringLiteral("select @@innodb_read_only, @@tx_read_only"), 2);
        if (Rows.empty())
            return QString();
        const QStringList& Row = Rows.front();
        if (Row[0].trimmed() == QLatin1String("1"))
            return QStringLiteral("the server at %1 runs InnoDB read-only (innodb_read_only): name a server that "
                                  "takes writes")
                .arg(Db.Node);
        if (Row[1].trimmed() == QLatin1String("1"))
            return QStringLiteral("the server at %1 starts every transaction read-only (tx_read_only): name a "
                                  "server or login that may write")
                .arg(Db.Node);
        return QString();
    }
    // A Galera node certifies each commit with the whole cluster before it
    // returns; semi-synchronous replication waits for a replica's receipt.
    // Neither has a standby that a transaction could ask to wait for.
    TDurability Durability(const TConnected& Db) const override
    {
        const std::vector<QStringList> Rows = Db.Query(
            QStringLiteral("select @@wsrep_on, (select variable_value from information_schema.global_status where "
                           "variable_name = 'wsrep_cluster_size'), (select variable_value from "
                           "information_schema.global_variables where variable_name = 'rpl_semi_sync_master_enabled')"),
            3);
        TDurability Said;
        if (Rows.empty())
            return Said;
        const QStringList& Row = Rows.front();
        if (Row[0].trimmed() == QLatin1String("1")) {
            Said.Text = QStringLiteral("the commit is certified by the Galera cluster's %1 before it returns")
                            .arg(Row[1].toInt() == 1 ? QStringLiteral("1 node")
                                                     : QStringLiteral("%1 nodes").arg(Row[1].toInt()));
            Said.WaitRefusal = QStringLiteral("the Galera cluster certifies every commit on all its nodes already: "
                                              "there is no standby to wait for");
        } else if (Row[2].trimmed().compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0) {
            Said.Text = QStringLiteral("the commit waits for a replica to receive it (semi-synchronous replication)");
            Said.WaitRefusal = QStringLiteral("the server's semi-synchronous replication waits for a replica's receipt "
                                              "already, and cannot be asked to wait for more");
        } else {
            Said.Text = QStringLiteral("the commit waits for this server alone: a failover before a replica has it "
                                       "undoes it");
            Said.WaitRefusal = QStringLiteral("the server at %1 has no synchronous replicas to wait for").arg(Db.Node);
        }
        return Said;
    }
    bool KeysEnforced(const TConnected& Db) const override
    {
        const std::vector<QStringList> Rows = Db.Query(QStringLiteral("select @@foreign_key_checks"), 1);
        return !Rows.empty() && Rows.front()[0].trimmed() == QLatin1String("1");
    }
    QString KeysNotEnforcedReason() const override { return QStringLiteral("foreign_key_checks is off"); }
    bool ChecksKeysPerRow() const override { return true; }

    bool RestartsIdentities() const override { return true; }
    // Each TRUNCATE commits on its own.
    bool TruncatesTogether() const override { return false; }
    // InnoDB makes an index for every key's columns.
    QList<TUnindexedKey> UnindexedKeys(const TConnected&, const QList<TAskedTable>&, qint64) const override
    {
        return {};
    }
    bool HasTruncate() const override { return true; }
    // With its multi-statement bit (DriverSettings) the driver reads each
    // result as the next is asked for, and fails at the statement that
    // failed; the server runs none after it.
    TMessageAnswers StatementsInOneMessage() const override { return TMessageAnswers::maInTurn; }
    // AUTO_INCREMENT = 1 gives an empty table its first id again and never
    // goes below a row that is left. The statement commits.
    QStringList RestartStatements(const TConnected&, const QList<TAskedTable>& Listed, bool& AfterCommit) const override
    {
        AfterCommit = true;
        QStringList Statements;
        for (const TAskedTable& Table : Listed)
            Statements << QStringLiteral("alter table %1 auto_increment = 1").arg(Table.Quoted);
        return Statements;
    }
    QStringList SequencesNotOwned(const TConnected&, const QList<TAskedTable>&) const override { return {}; }
    QHash<QString, QString> SharedSequences(const TConnected&, const QList<TAskedTable>&) const override { return {}; }

    // A session setting, not undone by the rollback: set back as it was.
    TKeyChecksPutOff PutOffKeyChecks(const TConnected& Db, const QStringList&) const override
    {
        TKeyChecksPutOff PutOff;
        const std::vector<QStringList> Was = Db.Query(QStringLiteral("select @@foreign_key_checks"), 1);
        PutOff.Begin << QStringLiteral("set foreign_key_checks = 0");
        PutOff.End << QStringLiteral("set foreign_key_checks = %1")
                          .arg(!Was.empty() && Was.front()[0] == QLatin1String("0") ? 0 : 1);
        return PutOff;
    }
    // It lists only the keys of tables the login may use: the count would
    // miss the others, and the checks are off. InnoDB's own list has them
    // all, and the login sees it whole only with the PROCESS privilege.
    QString UncountableKeys(const TConnected& Db, const QList<TAskedTable>& Listed,
                            const QStringList& Counted) const override
    {
        if (Listed.isEmpty())
            return QString();
        QSet<QString> Names;
        for (const TAskedTable& Table : Listed)
            if (Table.Named)
                Names.insert((Table.Schema + QLatin1Char('/') + Table.Name).toCaseFolded());
        std::vector<QStringList> Rows;
        try {
            Rows = Db.Query(QStringLiteral("select id, ref_name from information_schema.INNODB_SYS_FOREIGN"), 2);
        } catch (const std::exception& E) {
            if (Db.Lost && Db.Lost(E))
                throw;
            return QStringLiteral("Foreign keys cannot be checked at the end of the run ({defer-keys}) on %1 here: "
                                  "the login cannot tell that it sees every key that references the listed tables; "
                                  "grant it the PROCESS privilege, which lets it read "
                                  "information_schema.INNODB_SYS_FOREIGN")
                .arg(Db.Product);
        }
        QStringList Hidden;
        for (const QStringList& Row : Rows)
            if (Names.contains(Row[1].toCaseFolded()))
                Hidden << QString(Row[0]).replace(QLatin1Char('/'), QLatin1Char('.'));
        Hidden.removeIf([&Counted](const QString& Id) { return Counted.contains(Id, Qt::CaseInsensitive); });
        if (Hidden.isEmpty())
            return QString();
        return QStringLiteral("Foreign keys cannot be checked at the end of the run ({defer-keys}): the keys %1 "
                              "reference the listed tables from tables the login may not use, so their orphaned rows "
                              "could not be counted")
            .arg(Hidden.join(QStringLiteral(", ")));
    }

    QString TablesWithoutPagesQuery(const QList<TAskedTable>&) const override { return QString(); }
    bool HoldingRowsAsColumns() const override { return false; }
    // A where clause comes only after a from.
    QString FromNothing() const override { return QStringLiteral(" from dual"); }

    // A deadlock and a lock wait that timed out (1213, 1205), and a node
    // that refuses work while it rejoins its cluster (1047).
    bool IsTemporaryFailure(const QString& SqlState, int NativeError) const override
    {
        return GenericDatabase().IsTemporaryFailure(SqlState, NativeError) || NativeError == 1213
            || NativeError == 1205 || NativeError == 1047;
    }

    // The client library's and the server's numbers for a server not there
    // yet (2002, 2003), one that went or was lost on the way in (2006,
    // 2013), too many connections (1040), a shutdown going on (1053) and a
    // Galera node not ready (1047).
    bool ConnectFailureMayPass(const QString&, int NativeError, const QString&) const override
    {
        switch (NativeError) {
        case 2002:
        case 2003:
        case 2006:
        case 2013:
        case 1040:
        case 1053:
        case 1047:
            return true;
        default:
            return false;
        }
    }

    QString ScriptPrologue() const override { return QString(); }
    QStringList ScriptSetup(const TSettings&) const override { return {}; }
    QString BeginStatement() const override { return QStringLiteral("start transaction"); }
    QString FailWhere(const QString& Condition, const QString& Message) const override
    {
        return QStringLiteral("delimiter //\nbegin not atomic if %1 then signal sqlstate '45000' set message_text = "
                              "'%2'; end if; end\n//\ndelimiter ;\n")
            .arg(Condition, Message);
    }

private:
    // The keys of this database and those that reference it, from InnoDB's
    // dictionary (INNODB_SYS_FOREIGN, which the PROCESS privilege lets a
    // login read), as the rowset's rows with their rules; it opens no table,
    // where the key views open every table of every database asked. None
    // where the login may not read it, or a database or table name is
    // stored encoded (anything but letters, digits, "_" and "$"): the views
    // answer then.
    std::optional<std::vector<QStringList>> DictionaryKeyRows(const TConnected& Db) const
    {
        if (!StoredAsIs(Db.Catalog))
            return std::nullopt;
        // Two questions, joined here: the server joins these views row by
        // row.
        std::vector<QStringList> Keys, Columns;
        try {
            Keys = Db.Query(QStringLiteral("select id, for_name, ref_name, type from information_schema.INNODB_SYS_FOREIGN "
                                           "where substring_index(for_name, '/', 1) = %1 or "
                                           "substring_index(ref_name, '/', 1) = %1")
                                .arg(StringLiteral(Db.Catalog)),
                            4);
            if (Keys.empty())
                return std::vector<QStringList>();
            Columns = Db.Query(QStringLiteral("select id, for_col_name, ref_col_name, pos from "
                                              "information_schema.INNODB_SYS_FOREIGN_COLS"),
                               4);
        } catch (const std::exception& E) {
            if (Db.Lost && Db.Lost(E))
                throw;
            return std::nullopt;
        }
        // InnoDB's flags: 1 on delete cascade, 2 set null, 16 no action;
        // 4, 8 and 32 the same on update; none RESTRICT. As ODBC codes.
        const auto Rule = [](int Type, int Cascade, int SetNull, int NoAction) {
            return QString::number((Type & Cascade) ? 0 : (Type & SetNull) ? 2 : (Type & NoAction) ? 3 : 1);
        };
        const QString Empty, NotDeferrable = QStringLiteral("7");
        QHash<QString, const QStringList*> ById;
        ById.reserve(qsizetype(Keys.size()));
        for (const QStringList& Key : Keys) {
            if (Key[0].indexOf(QLatin1Char('/')) < 0 || !StoredAsIsTable(Key[1]) || !StoredAsIsTable(Key[2]))
                return std::nullopt;
            ById.insert(Key[0], &Key);
        }
        std::vector<QStringList> Rows;
        Rows.reserve(Columns.size());
        for (const QStringList& Column : Columns) {
            const QStringList* Key = ById.value(Column[0]);
            if (!Key)
                continue;
            const int Type = (*Key)[3].toInt();
            const QStringList Referencing = (*Key)[1].split(QLatin1Char('/'));
            const QStringList Referenced = (*Key)[2].split(QLatin1Char('/'));
            Rows.push_back({Referenced[0], Empty, Referenced[1], Column[2], Referencing[0], Empty, Referencing[1],
                            Column[1], QString::number(Column[3].toInt() + 1), Rule(Type, 4, 8, 32),
                            Rule(Type, 1, 2, 16), (*Key)[0].section(QLatin1Char('/'), 1), Empty, NotDeferrable});
        }
        return Rows;
    }
    // The databases whose tables may hold foreign keys, as a list of
    // literals: every one the login sees but the server's own, whose tables
    // reference no table of a user's: its views (information_schema, and
    // sys, whose hundred views each cost a parse to open), instruments
    // (performance_schema) and system tables (mysql). The key views, asked for named databases,
    // open only those databases' tables; asked for keys that reference this
    // database from anywhere, they open every table of every database.
    QString KeySchemas(const TConnected& Db) const
    {
        QStringList Literals{QStringLiteral("DATABASE()")};
        // InnoDB's own list of keys, where the login may read it (PROCESS),
        // names the databases whose keys reference this one without opening
        // a table, where it keeps their names as they are (StoredAsIs).
        if (StoredAsIs(Db.Catalog)) {
            try {
                QStringList Others;
                bool Encoded = false;
                for (const QStringList& Row :
                     Db.Query(QStringLiteral("select distinct substring_index(for_name, '/', 1) from "
                                             "information_schema.INNODB_SYS_FOREIGN where "
                                             "substring_index(ref_name, '/', 1) = %1")
                                  .arg(StringLiteral(Db.Catalog)),
                              1)) {
                    Encoded = Encoded || !StoredAsIs(Row[0]);
                    if (Row[0] != Db.Catalog)
                        Others << StringLiteral(Row[0]);
                }
                if (!Encoded)
                    return (Literals + Others).join(QStringLiteral(", "));
            } catch (const std::exception& E) {
                if (Db.Lost && Db.Lost(E))
                    throw;
                // Not readable here: every database is asked.
            }
        }
        for (const QStringList& Row :
             Db.Query(QStringLiteral("select schema_name from information_schema.schemata "
                                     "where schema_name not in ('information_schema', 'performance_schema', "
                                     "'mysql', 'sys')"),
                      1))
            Literals << StringLiteral(Row[0]);
        return Literals.join(QStringLiteral(", "));
    }
    // The databases of the listed tables, as literals for "in (...)": the
    // views, asked for named databases, open only their tables. Names
    // differing in case are different databases here.
    QString ListedDatabases(const QList<TAskedTable>& Listed) const
    {
        QStringList Schemas;
        for (const TAskedTable& Table : Listed)
            if (Table.Named && !Schemas.contains(Table.Schema))
                Schemas << Table.Schema;
        QStringList Literals;
        for (const QString& Schema : Schemas)
            Literals << StringLiteral(Schema);
        return Literals.isEmpty() ? QStringLiteral("database()") : Literals.join(QStringLiteral(", "));
    }
};

} // namespace

const TDatabase& MariaDBDatabase()
{
    static const TMariaDB Unit;
    return Unit;
}
