#include "Units.h"

#include <QRegularExpression>

// PostgreSQL through its ODBC driver (Debian's odbc-postgresql, "PostgreSQL
// Unicode"), which passes libpq's own options on in pqopt.

namespace {

const QStringList Flag = {QStringLiteral("0"), QStringLiteral("1")};
const QStringList Number = {QStringLiteral("#")};

// Base tables outside the system schemas: ordinary and partitioned tables,
// as the driver's SQLTables lists them, without its round trips per schema.
// Unordered: sorting tens of thousands of names costs the server more than
// it costs us.
const char* const Tables = R"(
SELECT n.nspname, c.relname
FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE c.relkind IN ('r', 'p') AND n.nspname <> 'information_schema' AND n.nspname NOT LIKE 'pg\_%'
)";

// The rule and deferrability codes are ODBC's (SQL_CASCADE = 0 ... SQL_SET_DEFAULT
// = 4; SQL_INITIALLY_DEFERRED = 5, SQL_INITIALLY_IMMEDIATE = 6, SQL_NOT_DEFERRABLE = 7).
const char* const ForeignKeys = R"(
SELECT current_database(), pn.nspname, pc.relname, pa.attname,
       current_database(), fn.nspname, fc.relname, fa.attname, k.ord,
       CASE con.confupdtype WHEN 'c' THEN 0 WHEN 'r' THEN 1 WHEN 'n' THEN 2 WHEN 'a' THEN 3 WHEN 'd' THEN 4 END,
       CASE con.confdeltype WHEN 'c' THEN 0 WHEN 'r' THEN 1 WHEN 'n' THEN 2 WHEN 'a' THEN 3 WHEN 'd' THEN 4 END,
       con.conname, ic.relname,
       CASE WHEN NOT con.condeferrable THEN 7 WHEN con.condeferred THEN 5 ELSE 6 END
FROM pg_catalog.pg_constraint con
CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(fkatt, pkatt, ord)
JOIN pg_catalog.pg_class fc ON fc.oid = con.conrelid
JOIN pg_catalog.pg_namespace fn ON fn.oid = fc.relnamespace
JOIN pg_catalog.pg_attribute fa ON fa.attrelid = con.conrelid AND fa.attnum = k.fkatt
JOIN pg_catalog.pg_class pc ON pc.oid = con.confrelid
JOIN pg_catalog.pg_namespace pn ON pn.oid = pc.relnamespace
JOIN pg_catalog.pg_attribute pa ON pa.attrelid = con.confrelid AND pa.attnum = k.pkatt
LEFT JOIN pg_catalog.pg_class ic ON ic.oid = con.conindid
WHERE con.contype = 'f'
ORDER BY fn.nspname, fc.relname, con.conname, k.ord
)";

// Which tables take their values from which sequences: owned by a column
// (serial, identity), or named in a column's default.
const char* const SequenceUses = R"(
with uses(seq, tab) as (
    select d.objid, d.refobjid from pg_depend d
    where d.classid = 'pg_class'::regclass and d.refclassid = 'pg_class'::regclass and d.deptype in ('a', 'i')
    union
    select d.refobjid, a.adrelid from pg_depend d join pg_attrdef a on d.classid = 'pg_attrdef'::regclass
    and d.objid = a.oid
    where d.refclassid = 'pg_class'::regclass and d.deptype = 'n'
)
)";

// libpq's options that the driver passes on (pqopt), accepted by name; a
// client key given as a file of its own would be an OpenSSL engine, which
// loads a library.
const QStringList& LibpqKeys()
{
    static const QStringList Keys = {
        QStringLiteral("host"), QStringLiteral("hostaddr"), QStringLiteral("port"), QStringLiteral("dbname"),
        QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("passfile"),
        QStringLiteral("connect_timeout"), QStringLiteral("client_encoding"), QStringLiteral("application_name"),
        QStringLiteral("fallback_application_name"), QStringLiteral("keepalives"), QStringLiteral("keepalives_idle"),
        QStringLiteral("keepalives_interval"), QStringLiteral("keepalives_count"), QStringLiteral("tcp_user_timeout"),
        QStringLiteral("sslmode"), QStringLiteral("sslcompression"), QStringLiteral("sslcert"), QStringLiteral("sslkey"),
        QStringLiteral("sslpassword"), QStringLiteral("sslrootcert"), QStringLiteral("sslcrl"),
        QStringLiteral("sslcrldir"), QStringLiteral("sslsni"), QStringLiteral("ssl_min_protocol_version"),
        QStringLiteral("ssl_max_protocol_version"), QStringLiteral("requirepeer"), QStringLiteral("gssencmode"),
        QStringLiteral("krbsrvname"), QStringLiteral("gsslib"), QStringLiteral("channel_binding"),
        QStringLiteral("require_auth"), QStringLiteral("target_session_attrs"), QStringLiteral("load_balance_hosts")};
    return Keys;
}

// libpq's options that carry a secret.
const QStringList& SecretLibpqOptions()
{
    static const QStringList Options = {QStringLiteral("password"), QStringLiteral("sslpassword")};
    return Options;
}

using TOptions = QList<QPair<QString, QString>>;

// libpq's "key=value key='value'" options; false where the text is not made
// of them.
bool ParseLibpqOptions(const QString& Text, TOptions& Options)
{
    Options.clear();
    qsizetype i = 0;
    const qsizetype N = Text.size();
    auto SkipBlanks = [&] {
        while (i < N && Text[i].isSpace())
            ++i;
    };
    for (;;) {
        SkipBlanks();
        if (i >= N)
            return true;
        const qsizetype KeyStart = i;
        while (i < N && Text[i] != QLatin1Char('=') && !Text[i].isSpace())
            ++i;
        const QString Key = Text.mid(KeyStart, i - KeyStart);
        SkipBlanks();
        if (Key.isEmpty() || i >= N || Text[i] != QLatin1Char('='))
            return false;
        ++i;
        SkipBlanks();
        QString Value;
        if (i < N && Text[i] == QLatin1Char('\'')) {
            ++i;
            bool Closed = false;
            while (i < N) {
                if (Text[i] == QLatin1Char('\\') && i + 1 < N) {
                    Value += Text[i + 1];
                    i += 2;
                    continue;
                }
                if (Text[i] == QLatin1Char('\'')) {
                    Closed = true;
                    ++i;
                    break;
                }
                Value += Text[i++];
            }
            if (!Closed)
                return false;
        } else {
            while (i < N && !Text[i].isSpace()) {
                if (Text[i] == QLatin1Char('\\') && i + 1 < N)
                    ++i;
                Value += Text[i++];
            }
        }
        Options.append({Key, Value});
    }
}

// The options written back as libpq reads them: a value that is empty or
// holds a blank, a quote or a backslash in quotes, those two escaped.
QString BuildLibpqOptions(const TOptions& Options)
{
    QStringList Parts;
    for (const auto& [Key, Value] : Options) {
        QString Written = Value;
        if (Written.isEmpty() || Written.contains(QRegularExpression(QStringLiteral("[\\s'\\\\]")))) {
            Written.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            Written.replace(QLatin1Char('\''), QLatin1String("\\'"));
            Written = QLatin1Char('\'') + Written + QLatin1Char('\'');
        }
        Parts << Key + QLatin1Char('=') + Written;
    }
    return Parts.join(QLatin1Char(' '));
}

// A listed table's identity as a question takes it: the one Identify found,
// else its quoted name resolved where the question is asked; NULL where no
// table has the name.
QString Identity(const TAskedTable& Table, const TDatabase& Db)
{
    if (!Table.Id.isEmpty())
        return Table.Id + QStringLiteral("::oid");
    return QStringLiteral("to_regclass(%1)::oid").arg(Db.StringLiteral(Table.Quoted));
}

// The listed tables' identities by their places, as rows that t(i, id)
// names: two arrays unnested side by side where Identify found them all
// ("select * from unnest('{0,1}'::int[], '{16385,null}'::oid[])"), which
// the server reads and the driver scans far faster than a values list of
// as many rows; else "values (0, to_regclass('...')::oid), ...".
QString IndexedNames(const QList<TAskedTable>& Listed, const TDatabase& Db)
{
    const bool Identified =
        std::all_of(Listed.cbegin(), Listed.cend(), [](const TAskedTable& Table) { return !Table.Id.isEmpty(); });
    if (Identified && !Listed.isEmpty()) {
        QString Places, Ids;
        Places.reserve(Listed.size() * 6);
        Ids.reserve(Listed.size() * 7);
        for (const TAskedTable& Table : Listed) {
            Places += QString::number(Table.Place) + QLatin1Char(',');
            Ids += Table.Id + QLatin1Char(',');
        }
        Places.chop(1);
        Ids.chop(1);
        return QStringLiteral("select * from unnest('{%1}'::int[], '{%2}'::oid[])").arg(Places, Ids);
    }
    QStringList Values;
    Values.reserve(Listed.size());
    for (const TAskedTable& Table : Listed)
        Values << QStringLiteral("(%1, %2)").arg(Table.Place).arg(Identity(Table, Db));
    return QStringLiteral("values ") + Values.join(QStringLiteral(", "));
}

// A statement of a function's source that writes a table, the table's name
// (maybe with its schema, quoted or not) its first group: an E'' string,
// read the same whatever standard_conforming_strings says.
const char* const WritingStatement =
    R"(E'(?:\\minsert\\s+into|\\mupdate(?:\\s+only)?|\\mdelete\\s+from(?:\\s+only)?)\\s+((?:"(?:[^"]|"")+"|[[:alpha:]_][[:alnum:]_$]*)(?:\\.(?:"(?:[^"]|"")+"|[[:alpha:]_][[:alnum:]_$]*))?)')";

// The trigger events (pg_trigger.tgtype's bits) and the rule event
// (pg_rewrite.ev_type) that the verb's statement fires; 0 and "" for every
// one, where the verb is none of them.
int TriggerEvent(const QString& Verb)
{
    return Verb == QLatin1String("insert")     ? 4
           : Verb == QLatin1String("delete")   ? 8
           : Verb == QLatin1String("update")   ? 16
           : Verb == QLatin1String("truncate") ? 32
                                               : 0;
}
QString RuleEvent(const QString& Verb)
{
    return Verb == QLatin1String("update")   ? QStringLiteral("2")
           : Verb == QLatin1String("insert") ? QStringLiteral("3")
           : Verb == QLatin1String("delete") ? QStringLiteral("4")
                                             : QString();
}

bool True(const QString& Value)
{
    return Value == QLatin1String("1") || Value.startsWith(QLatin1Char('t'), Qt::CaseInsensitive);
}

class TPostgreSQL : public TDatabase {
public:
    QString Name(const QString&) const override { return QStringLiteral("PostgreSQL"); }
    bool Known() const override { return true; }
    QStringList NameWords() const override { return {QStringLiteral("postgres"), QStringLiteral("psql")}; }
    bool IsDriverLibrary(const QString& FileName) const override { return FileName.contains(QLatin1String("psqlodbc")); }

    QString DefaultQuote() const override { return QStringLiteral("\""); }
    QStringView QuotesRead() const override { return u"\""; }
    // "$" after a name's first character; at its start it marks a parameter.
    bool PlainCharacter(QChar C, bool Inside) const override { return Inside && C == QLatin1Char('$'); }
    bool PlainNameStartsWithDigit() const override { return false; }
    TFolding Folding() const override { return TFolding::fdLower; }
    // A backslash is an escape where standard_conforming_strings is off; an
    // E'' string reads one the same whatever that setting.
    QString StringLiteral(const QString& Text) const override
    {
        QString Escaped = Text;
        Escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        Escaped.replace(QLatin1Char('\''), QLatin1String("''"));
        return (Escaped.contains(QLatin1Char('\\')) ? QStringLiteral("E'") : QStringLiteral("'")) + Escaped
             + QLatin1Char('\'');
    }
    bool SchemaIsDatabase() const override { return false; }
    QString UnnamedSchema() const override { return QString(); }

    const QList<TAllowedKey>& AllowedKeys() const override
    {
        static const QList<TAllowedKey> Keys = {
            // Where and as whom.
            {"SERVER"}, {"SERVERNAME"}, {"PORT", Number}, {"DATABASE"}, {"USERNAME"}, {"PASSWORD"},
            // Encryption and authentication, as libpq names the modes.
            {"SSLMODE",
             {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"), QStringLiteral("require"),
              QStringLiteral("verify-ca"), QStringLiteral("verify-full")}},
            {"GSSAUTHUSEGSS", Flag},
            // Keeping an idle connection alive.
            {"KEEPALIVETIME", Number}, {"KEEPALIVEINTERVAL", Number},
            // How results are fetched and their types described; a read-only
            // session only makes the statements fail.
            {"READONLY", Flag}, {"FETCH", Number}, {"USEDECLAREFETCH", Flag}, {"USESERVERSIDEPREPARE", Flag},
            {"UNKNOWNSIZES", Number}, {"MAXVARCHARSIZE", Number}, {"MAXLONGVARCHARSIZE", Number},
            {"TEXTASLONGVARCHAR", Flag}, {"UNKNOWNSASLONGVARCHAR", Flag}, {"BOOLSASCHAR", Flag},
            {"BYTEAASLONGVARBINARY", Flag},
            // libpq's own options: each is checked (CheckValue).
            {"PQOPT"}};
        return Keys;
    }
    const QList<TRiskyKey>& RiskyKeys() const override
    {
        static const QList<TRiskyKey> Keys = {
            {"CONNSETTINGS", TKeyRisk::krRunsSql}, {"A6", TKeyRisk::krRunsSql},
            {"COMMLOG", TKeyRisk::krWritesFiles},  {"B3", TKeyRisk::krWritesFiles},
            {"DEBUG", TKeyRisk::krWritesFiles},    {"B2", TKeyRisk::krWritesFiles},
            {"LOGDIR", TKeyRisk::krWritesFiles}};
        return Keys;
    }
    const QStringList& SecretKeys() const override
    {
        static const QStringList None;
        return None;
    }
    QStringList SecretOptionNames() const override { return SecretLibpqOptions(); }
    QStringList SecretOptionValues(const QString& Key, const QString& Value) const override
    {
        QStringList Values;
        TOptions Options;
        if (KeyNamed(Key, "PQOPT") && ParseLibpqOptions(Value, Options))
            for (const auto& [Option, OptionValue] : Options)
                if (SecretLibpqOptions().contains(Option))
                    Values << OptionValue;
        return Values;
    }
    QString MaskedOptions(const QString& Key, const QString& Value) const override
    {
        if (!KeyNamed(Key, "PQOPT"))
            return Value;
        static const QRegularExpression Secret(
            QStringLiteral("((?:^|[\\s{])(?:%1)\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'?|[^\\s}]*)")
                .arg(SecretLibpqOptions().join(QLatin1Char('|'))));
        QString Masked = Value;
        Masked.replace(Secret, QStringLiteral("\\1********"));
        return Masked;
    }
    QString OptionsWithoutSecrets(const QString& Key, const QString& Value, QStringList& Removed) const override
    {
        TOptions Options;
        if (!KeyNamed(Key, "PQOPT") || !ParseLibpqOptions(Value, Options))
            return Value;
        const auto Before = Options.size();
        const QString Named = Key.trimmed();
        Options.removeIf([&Removed, &Named](const QPair<QString, QString>& Option) {
            if (!SecretLibpqOptions().contains(Option.first))
                return false;
            Removed << Named + QLatin1Char(' ') + Option.first;
            return true;
        });
        return Options.size() == Before ? Value : BuildLibpqOptions(Options);
    }
    bool TakesLogin() const override { return true; }
    bool SplitsAtEverySemicolon() const override { return false; }
    QList<TValueFinding> CheckValue(const QString& Key, const QString& Value, const QString&) const override
    {
        // The driver keeps a few characters of Port, so a list of ports
        // reaches libpq cut short; libpq's own options take the lists whole.
        if (KeyNamed(Key, "PORT") && Value.contains(QLatin1Char(',')))
            return {TValueFinding{true, TKeyRisk::krUnknownKey,
                                  QStringLiteral("The connection string's key %1 holds a list of ports (%2), which the "
                                                 "driver cuts short: give the hosts and their ports to libpq instead, "
                                                 "as pqopt={host=HOST1,HOST2 port=%2 "
                                                 "target_session_attrs=read-write}")
                                      .arg(Key, Value.trimmed()),
                                  QString()}};
        if (!KeyNamed(Key, "PQOPT"))
            return {};
        const auto Refuse = [](TKeyRisk Risk, const QString& Message) {
            return QList<TValueFinding>{TValueFinding{true, Risk, Message, QString()}};
        };
        TOptions Options;
        if (!ParseLibpqOptions(Value, Options))
            return Refuse(TKeyRisk::krUnknownKey,
                          QStringLiteral("The connection string's key %1 holds text that is not libpq's key=value "
                                         "options")
                              .arg(Key));
        for (const auto& [Option, OptionValue] : Options) {
            const QString Named = Option + QLatin1Char('=') + OptionValue;
            if (Option == QLatin1String("options"))
                return Refuse(TKeyRisk::krRunsSql,
                              QStringLiteral("The connection string's key %1 (%2) runs SQL when connecting, which a "
                                             "project file may not do")
                                  .arg(Key, Named));
            if (Option == QLatin1String("service"))
                return Refuse(TKeyRisk::krReadsFiles,
                              QStringLiteral("The connection string's key %1 (%2) has the driver read settings from "
                                             "another file, which may run SQL or load code, which a project file may "
                                             "not do")
                                  .arg(Key, Named));
            // "engine:key" names an OpenSSL engine, which is a library.
            if (Option == QLatin1String("sslkey") && OptionValue.contains(QLatin1Char(':')))
                return Refuse(TKeyRisk::krLoadsCode,
                              QStringLiteral("The connection string's key %1 (%2) loads a crypto engine into the "
                                             "program, which a project file may not do")
                                  .arg(Key, Named));
            if (!LibpqKeys().contains(Option))
                return Refuse(TKeyRisk::krUnknownKey,
                              QStringLiteral("The connection string's key %1 sets %2, which is not a libpq option "
                                             "Clearhold knows")
                                  .arg(Key, Option));
        }
        return {};
    }
    // - The driver guards every statement inside a transaction with a
    //   savepoint (RELEASE and SAVEPOINT sent with each one), so that a
    //   failure undoes that statement alone. A run rolls back as a whole at
    //   its first failure and has no use for it: "Protocol=7.4-1" has a
    //   failure roll the transaction back instead, and the savepoints go.
    // - Sessions say who they are (pg_stat_activity), through libpq's
    //   application_name, unless the string names its own.
    bool BoundsItsLogin(const TSettings& Settings) const override
    {
        TOptions Options;
        for (const auto& [Key, Value] : Settings)
            if (KeyNamed(Key, "PQOPT") && ParseLibpqOptions(Value, Options))
                for (const auto& Option : Options)
                    if (Option.first == QLatin1String("connect_timeout"))
                        return true;
        return false;
    }
    QStringList DriverSettings(TSettings& Settings, int, bool& Changed) const override
    {
        QStringList Added;
        QString* Options = nullptr;
        bool Protocol = false;
        for (auto& [Key, Value] : Settings) {
            Protocol = Protocol || KeyNamed(Key, "PROTOCOL");
            if (KeyNamed(Key, "PQOPT"))
                Options = &Value;
        }
        if (!Protocol)
            Added << QStringLiteral("Protocol=7.4-1");
        if (!Options) {
            Added << QStringLiteral("pqopt={application_name=Clearhold}");
        } else if (!Options->contains(QLatin1String("application_name"))) {
            *Options = QStringLiteral("application_name=Clearhold ") + *Options;
            Changed = true;
        }
        return Added;
    }
    QString MissingDatabaseFile(const TSettings&) const override { return QString(); }
    bool NarrowDriver() const override { return false; }
    bool CatalogueNamesDatabase() const override { return false; }

    std::optional<std::vector<QStringList>> BaseTables(const TConnected& Db) const override
    {
        return Db.Query(QString::fromLatin1(Tables), 2);
    }
    bool IsOwnTableName(const QString&) const override { return false; }
    std::optional<std::vector<QStringList>> ForeignKeyRows(const TConnected& Db, bool) const override
    {
        return Db.Query(QString::fromLatin1(ForeignKeys), 14);
    }
    QString ForeignKeysQuery() const override { return QString::fromLatin1(ForeignKeys); }
    QStringList ServerDatabases(const TConnected&) const override { return {}; }

    QList<TNotATable> NotTables(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QList<TNotATable> Found;
        if (Listed.isEmpty())
            return Found;
        // A view's delete reaches the tables its rules name; a foreign
        // table's, a table on another server.
        for (const QStringList& Row : Db.Query(
                 QStringLiteral(
                     "select t.i, c.relkind, coalesce((select string_agg(distinct quote_ident(bn.nspname) || '.' || "
                     "quote_ident(b.relname), ', ') from pg_rewrite r join pg_depend d on d.classid = "
                     "'pg_rewrite'::regclass and d.objid = r.oid and d.refclassid = 'pg_class'::regclass join pg_class "
                     "b on b.oid = d.refobjid and b.oid <> c.oid and b.relkind in ('r', 'p', 'f', 'v') join "
                     "pg_namespace bn on bn.oid = b.relnamespace where r.ev_class = c.oid), ''), coalesce((select "
                     "s.srvname from pg_foreign_table f join pg_foreign_server s on s.oid = f.ftserver where "
                     "f.ftrelid = c.oid), '') from (%1) t(i, id) join pg_class c on c.oid = "
                     "t.id where c.relkind not in ('r', 'p') order by 1")
                     .arg(IndexedNames(Listed, *this)),
                 4)) {
            TNotATable Object;
            Object.Place = Row[0].toInt();
            const QString Kind = Row[1];
            Object.What = Kind == QLatin1String("v")   ? QStringLiteral("a view")
                          : Kind == QLatin1String("m") ? QStringLiteral("a materialized view")
                          : Kind == QLatin1String("f") ? QStringLiteral("a foreign table (server %1)").arg(Row[3])
                          : Kind == QLatin1String("S") ? QStringLiteral("a sequence")
                          : Kind == QLatin1String("i") || Kind == QLatin1String("I") ? QStringLiteral("an index")
                                                                                       : QStringLiteral("no table");
            if (!Row[2].isEmpty())
                Object.Reaches = Row[2].split(QStringLiteral(", "));
            if (Kind == QLatin1String("f"))
                Object.Reaches << QStringLiteral("a table of the server %1").arg(Row[3]);
            Found.append(Object);
        }
        return Found;
    }
    QList<TTriggerWrite> TriggerWrites(const TConnected& Db, const QList<TAskedTable>& Listed,
                                       const QString& Verb) const override
    {
        QList<TTriggerWrite> Writes;
        if (Listed.isEmpty())
            return Writes;
        const int Event = TriggerEvent(Verb);
        const QString Rule = RuleEvent(Verb);
        // A trigger's function names the tables it writes in its source,
        // resolved as its statements would be; a rule's actions depend on
        // the tables they name. A truncate fires no rule.
        const QString Sql = QStringLiteral(
            "select t.i, n.nspname, c.relname, 'trigger ' || quote_ident(g.tgname) from (%1) t(i, id) "
            "join pg_trigger g on g.tgrelid = t.id and not g.tgisinternal%2 join pg_proc p on p.oid = g.tgfoid "
            "cross join lateral regexp_matches(p.prosrc, %4, 'gi') m join pg_class c on c.oid = to_regclass(m[1]) "
            "join pg_namespace n "
            "on n.oid = c.relnamespace%3 order by 1, 4, 2, 3")
                                .arg(IndexedNames(Listed, *this),
                                     Event ? QStringLiteral(" and g.tgtype & %1 <> 0").arg(Event) : QString(),
                                     Verb == QLatin1String("truncate")
                                         ? QString()
                                         : QStringLiteral(
                                               " union select t.i, n.nspname, c.relname, 'rule ' || "
                                               "quote_ident(r.rulename) from (%1) t(i, id) join pg_rewrite r on "
                                               "r.ev_class = t.id%2 join pg_depend d on d.classid = "
                                               "'pg_rewrite'::regclass and d.objid = r.oid and d.refclassid = "
                                               "'pg_class'::regclass and d.refobjid <> r.ev_class join pg_class c on "
                                               "c.oid = d.refobjid and c.relkind in ('r', 'p', 'f') join pg_namespace n "
                                               "on n.oid = c.relnamespace")
                                               .arg(IndexedNames(Listed, *this),
                                                    Rule.isEmpty() ? QString()
                                                                   : QStringLiteral(" and r.ev_type = '%1'").arg(Rule)),
                                     QString::fromLatin1(WritingStatement));
        for (const QStringList& Row : Db.Query(Sql, 4))
            Writes.append({Row[0].toInt(), Row[1], Row[2], Row[3]});
        return Writes;
    }
    // The transaction's own account of the rows it inserted, updated and
    // deleted, table by table (what pg_stat_xact_user_tables shows, asked of
    // pg_class alone: the view's grouping costs several times more); none
    // where the server does not count them. A partition's or inheriting
    // table's rows count as its listed ancestor's.
    QString WrittenTablesQuery(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        const std::vector<QStringList> Counting = Db.Query(QStringLiteral("select current_setting('track_counts')"), 1);
        if (Counting.empty() || Counting.front()[0].trimmed() != QLatin1String("on"))
            return QString();
        return QStringLiteral(
                   "with recursive kin(oid) as (select t.id from (%1) t(i, id) where t.id is not null union "
                   "select h.inhrelid from pg_inherits h join kin on h.inhparent = kin.oid) "
                   "select c.oid, n.nspname, c.relname, pg_stat_get_xact_tuples_inserted(c.oid), "
                   "pg_stat_get_xact_tuples_updated(c.oid), pg_stat_get_xact_tuples_deleted(c.oid) from pg_class c "
                   "join pg_namespace n on n.oid = c.relnamespace where c.relkind = 'r' and n.nspname not in "
                   "('pg_catalog', 'information_schema') and n.nspname !~ '^pg_toast' and "
                   "pg_stat_get_xact_tuples_inserted(c.oid) + pg_stat_get_xact_tuples_updated(c.oid) + "
                   "pg_stat_get_xact_tuples_deleted(c.oid) > 0 and c.oid not in (select oid from kin) order by 2, 3")
            .arg(Listed.isEmpty() ? QStringLiteral("values (0, null::oid)") : IndexedNames(Listed, *this));
    }
    QHash<int, QString> ExtensionTables(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QHash<int, QString> Owned;
        if (Listed.isEmpty())
            return Owned;
        for (const QStringList& Row : Db.Query(
                 QStringLiteral("select t.i, e.extname from (%1) t(i, id) join pg_depend d on d.classid = "
                                "'pg_class'::regclass and d.objid = t.id and d.deptype = 'e' join pg_extension e on "
                                "e.oid = d.refobjid order by 1")
                     .arg(IndexedNames(Listed, *this)),
                 2))
            Owned.insert(Row[0].toInt(), Row[1]);
        return Owned;
    }
    QList<TExtensionTable> AllExtensionTables(const TConnected& Db) const override
    {
        QList<TExtensionTable> Owned;
        for (const QStringList& Row : Db.Query(
                 QStringLiteral("select n.nspname, c.relname, e.extname from pg_depend d join pg_class c on c.oid = "
                                "d.objid and c.relkind in ('r', 'p') join pg_namespace n on n.oid = c.relnamespace "
                                "join pg_extension e on e.oid = d.refobjid where d.classid = 'pg_class'::regclass "
                                "and d.refclassid = 'pg_extension'::regclass and d.deptype = 'e' order by 1, 2"),
                 3))
            Owned.append({Row[0], Row[1], Row[2]});
        return Owned;
    }
    // Resolved once, from the quoted names: every later question compares
    // these.
    void Identify(const TConnected& Db, QList<TAskedTable>& Listed) const override
    {
        if (Listed.isEmpty())
            return;
        // The names as one text array, each element in double quotes with
        // its backslashes and double quotes escaped: the server reads it
        // several times faster than a values list of as many rows.
        QString Names = QStringLiteral("{");
        Names.reserve(Listed.size() * 24);
        for (const TAskedTable& Table : Listed) {
            QString Element = Table.Quoted;
            Element.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
            Names += QLatin1Char('"') + Element + QLatin1String("\",");
        }
        Names.back() = QLatin1Char('}');
        for (const QStringList& Row : Db.Query(
                 QStringLiteral("select t.k - 1, coalesce(to_regclass(t.name)::oid::text, 'null') from "
                                "unnest(%1::text[]) with ordinality t(name, k)")
                     .arg(StringLiteral(Names)),
                 2)) {
            const int k = Row[0].toInt();
            // Written into later questions as it stands: an oid or null.
            bool Number = false;
            Row[1].toUInt(&Number);
            if (k >= 0 && k < Listed.size() && (Number || Row[1] == QLatin1String("null")))
                Listed[k].Id = Row[1];
        }
    }
    // A quoted name keeps its letter case.
    bool ComparesNamesExactly(const TConnected&) const override { return true; }
    // Every change of a table, key, trigger, rule, inheritance, column
    // default, trigger function or extension writes a catalogue row, which
    // takes a new xmin (VACUUM's and ANALYZE's counts are written in place
    // and keep it): the count and a sum of hashes of the rows' identities
    // and versions change with any of them, and with a row dropped. Objects
    // of the database's own (oid below 16384) never change, and the oid
    // index skips them. One aggregate: a subquery for each catalogue costs
    // twice as much.
    QString SchemaVersionQuery(const TConnected&, const QList<TAskedTable>&) const override
    {
        // Each row's version (xmin) says it was written again, except in
        // pg_class, whose rows a TRUNCATE, a sequence restart or a VACUUM
        // FULL write again (a new file) without changing what a run reads: there the columns that
        // say what the relation is stand for the version.
        static const char* const Catalogues[][3] = {
            {"pg_class", "oid::bigint",
             "hashtext(concat_ws(',', relname, relnamespace, relkind, relpersistence, reloftype, relowner, relacl, "
             "relhastriggers, relhasrules, relrowsecurity, relforcerowsecurity, relispartition, relhassubclass))"
             "::bigint & 4294967295"},
            {"pg_constraint", "oid::bigint", nullptr},
            {"pg_trigger", "oid::bigint", nullptr},
            {"pg_rewrite", "oid::bigint", nullptr},
            {"pg_attrdef", "oid::bigint", nullptr},
            {"pg_proc", "oid::bigint", nullptr},
            {"pg_extension", "oid::bigint", nullptr},
            {"pg_inherits", "inhrelid::bigint # (inhparent::bigint << 16)", nullptr}};
        QStringList Rows;
        for (const auto& [Catalogue, Identity, Version] : Catalogues)
            Rows << QStringLiteral("select %2 as i, %3 as x from %1%4")
                        .arg(QLatin1String(Catalogue), QLatin1String(Identity),
                             Version ? QLatin1String(Version) : QLatin1String("xmin::text::bigint"),
                             QLatin1String(Identity) == QLatin1String("oid::bigint") ? QStringLiteral(" where oid >= 16384")
                                                                                     : QString());
        return QStringLiteral("select count(*) || '/' || coalesce(sum(hashint8((i << 32) | x)), 0) from (%1) v")
            .arg(Rows.join(QStringLiteral(" union all ")));
    }
    THold Hold(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        THold Held;
        if (Listed.isEmpty())
            return Held;
        // By place, and each name once: a whole database's tables are
        // listed here.
        QHash<int, const TAskedTable*> ByPlace;
        ByPlace.reserve(Listed.size());
        for (const TAskedTable& Table : Listed)
            if (!ByPlace.contains(Table.Place))
                ByPlace.insert(Table.Place, &Table);
        QStringList Names;
        QSet<QString> Seen;
        for (const QStringList& Row : Db.Query(
                 QStringLiteral("select t.i from (%1) t(i, id) join pg_class c on c.oid = t.id "
                                "where c.relkind in ('r', 'p') order by 1")
                     .arg(IndexedNames(Listed, *this)),
                 1)) {
            const TAskedTable* Table = ByPlace.value(Row[0].toInt());
            if (Table && !Seen.contains(Table->Quoted)) {
                Seen.insert(Table->Quoted);
                Names << Table->Quoted;
            }
        }
        if (Names.isEmpty())
            return Held;
        // First in the transaction, so that even at REPEATABLE READ its
        // snapshot is taken with the locks held.
        Held.Statements << QStringLiteral("lock table %1 in exclusive mode").arg(Names.join(QStringLiteral(", ")));
        Held.Certain = Names.size() == Listed.size();
        return Held;
    }
    QHash<int, QString> InternalTables(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QHash<int, QString> Internal;
        for (const TAskedTable& Table : Listed) {
            const QString Folded = Table.Schema.toLower();
            if (Table.Named && (Folded == QLatin1String("information_schema") || Folded.startsWith(QLatin1String("pg_"))))
                Internal.insert(Table.Place,
                                QStringLiteral("a table of %1's own catalogue (%2)").arg(Db.Product, Table.Schema));
        }
        return Internal;
    }
    QHash<int, QString> NonTransactionalTables(const TConnected&, const QList<TAskedTable>&) const override
    {
        return {};
    }
    QList<int> TablesUnderRowSecurity(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QList<int> Secured;
        if (Listed.isEmpty())
            return Secured;
        // Superusers and BYPASSRLS logins see every row; so does the owner,
        // unless the table forces its policies on it too.
        for (const QStringList& Row : Db.Query(
                 QStringLiteral("select t.i from (%1) t(i, id) join pg_class c on c.oid = t.id "
                                "where c.relrowsecurity and not (select r.rolsuper or r.rolbypassrls from pg_roles r "
                                "where r.rolname = current_user) "
                                "and (c.relforcerowsecurity or not pg_has_role(c.relowner, 'USAGE')) order by 1")
                     .arg(IndexedNames(Listed, *this)),
                 1))
            Secured << Row[0].toInt();
        return Secured;
    }
    QList<int> TablesWithoutPrivilege(const TConnected& Db, const QList<TAskedTable>& Listed,
                                      const QString& Verb) const override
    {
        QList<int> Lacking;
        const QString Privilege = Verb.toUpper();
        if (Listed.isEmpty() || (Privilege != QLatin1String("DELETE") && Privilege != QLatin1String("TRUNCATE")))
            return Lacking;
        for (const QStringList& Row : Db.Query(
                 QStringLiteral("select t.i from (%1) t(i, id) where t.id is not null "
                                "and not has_table_privilege(t.id, '%2') order by 1")
                     .arg(IndexedNames(Listed, *this), Privilege),
                 1))
            Lacking << Row[0].toInt();
        return Lacking;
    }
    QList<TRowKeeper> RowKeepers(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QList<TRowKeeper> Keepers;
        if (Listed.isEmpty())
            return Keepers;
        for (const QStringList& Row : Db.Query(
                 QStringLiteral("select t.i, r.rulename, r.is_instead from (%1) t(i, id) join pg_rewrite r "
                                "on r.ev_class = t.id and r.ev_type = '4' order by 1, 2")
                     .arg(IndexedNames(Listed, *this)),
                 3))
            Keepers.append({Row[0].toInt(), Row[1], true, True(Row[2])});
        for (const QStringList& Row : Db.Query(
                 QStringLiteral("select t.i, g.tgname from (%1) t(i, id) join pg_trigger g "
                                "on g.tgrelid = t.id and not g.tgisinternal order by 1, 2")
                     .arg(IndexedNames(Listed, *this)),
                 2))
            Keepers.append({Row[0].toInt(), Row[1], false, false});
        return Keepers;
    }
    QList<TChildRow> ChildTables(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QList<TChildRow> Children;
        if (Listed.isEmpty())
            return Children;
        // Grandchildren too: a delete from the parent reaches every
        // descendant.
        for (const QStringList& Row : Db.Query(
                 QStringLiteral("with recursive d(i, child) as ("
                                "select t.i, h.inhrelid from (%1) t(i, id) join pg_inherits h "
                                "on h.inhparent = t.id "
                                "union select d.i, h.inhrelid from d join pg_inherits h on h.inhparent = d.child) "
                                "select d.i, n.nspname, c.relname, c.relispartition from d join pg_class c on c.oid = "
                                "d.child join pg_namespace n on n.oid = c.relnamespace order by 1, 2, 3")
                     .arg(IndexedNames(Listed, *this)),
                 4))
            Children.append({Row[0].toInt(), Row[1], Row[2], True(Row[3])});
        return Children;
    }
    bool KeysEnforced(const TConnected&) const override { return true; }
    QStringList ConnectedNode(const TConnected& Db) const override
    {
        const std::vector<QStringList> Rows =
            Db.Query(QStringLiteral("select coalesce(host(inet_server_addr()), ''), coalesce(inet_server_port()::text, "
                                    "''), pg_is_in_recovery()::int"),
                     3);
        if (Rows.empty())
            return {};
        const QStringList& Row = Rows.front();
        return {Row[0].isEmpty() ? QStringLiteral("the local socket") : QStringLiteral("%1:%2").arg(Row[0], Row[1]),
                Row[2].trimmed() == QLatin1String("1") ? QStringLiteral("standby") : QStringLiteral("primary")};
    }
    // A standby, or a session whose transactions are read-only by default:
    // the first delete would fail, after the hold and the checks.
    QString ReadOnlyReason(const TConnected& Db) const override
    {
        if (Db.Role == QLatin1String("standby"))
            return QStringLiteral("the server at %1 is a read-only standby: name the primary, or add "
                                  "target_session_attrs=read-write")
                .arg(Db.Node);
        const std::vector<QStringList> Rows =
            Db.Query(QStringLiteral("select current_setting('default_transaction_read_only')"), 1);
        if (!Rows.empty() && Rows.front()[0].trimmed() == QLatin1String("on"))
            return QStringLiteral("the server at %1 starts every transaction read-only "
                                  "(default_transaction_read_only is on): name a server or login that may write")
                .arg(Db.Node);
        return QString();
    }
    // pg_stat_replication shows its standbys' sync_state to a login with
    // pg_monitor (or a superuser) only; to others the count is of those
    // it may see, and the settings still tell what a commit waits for.
    TDurability Durability(const TConnected& Db) const override
    {
        const std::vector<QStringList> Rows = Db.Query(
            QStringLiteral("select current_setting('synchronous_standby_names'), "
                           "current_setting('synchronous_commit'), "
                           "(select count(*) from pg_stat_replication where sync_state in ('sync', 'quorum')), "
                           "(select count(*) from pg_stat_replication where sync_state = 'async')"),
            4);
        if (Rows.empty())
            return {};
        const QString Names = Rows.front()[0].trimmed();
        const QString Commit = Rows.front()[1].trimmed();
        const int Synchronous = Rows.front()[2].toInt();
        const int Asynchronous = Rows.front()[3].toInt();
        const QString Others =
            Asynchronous == 1  ? QStringLiteral("; 1 asynchronous standby receives it afterwards")
            : Asynchronous > 1 ? QStringLiteral("; %1 asynchronous standbys receive it afterwards").arg(Asynchronous)
                               : QString();
        TDurability Said;
        if (Names.isEmpty()) {
            Said.Text = QStringLiteral("the commit waits for this server alone (synchronous_standby_names is empty)%1: "
                                       "a failover before a standby has it undoes it")
                            .arg(Others);
            Said.WaitRefusal = QStringLiteral("the server at %1 has no synchronous standbys to wait for "
                                              "(synchronous_standby_names is empty)")
                                   .arg(Db.Node);
            return Said;
        }
        Said.WaitStatement = QStringLiteral("set local synchronous_commit = remote_apply");
        if (Commit == QLatin1String("off") || Commit == QLatin1String("local"))
            Said.Text = QStringLiteral("the commit waits for this server alone (synchronous_commit is %1, although "
                                       "synchronous_standby_names is '%2')%3")
                            .arg(Commit, Names, Others);
        else if (Synchronous == 0)
            Said.Text = QStringLiteral("the commit waits for a synchronous standby (synchronous_standby_names is '%1'), "
                                       "and none is connected now: it waits until one is")
                            .arg(Names);
        else
            Said.Text = QStringLiteral("the commit waits for %1 (synchronous_standby_names is '%2', synchronous_commit "
                                       "is %3)%4")
                            .arg(Synchronous == 1 ? QStringLiteral("1 synchronous standby")
                                                  : QStringLiteral("%1 synchronous standbys").arg(Synchronous),
                                 Names, Commit, Others);
        return Said;
    }
    QString KeysNotEnforcedReason() const override { return QString(); }
    bool ChecksKeysPerRow() const override { return false; }

    bool RestartsIdentities() const override { return true; }
    bool TruncatesTogether() const override { return true; }
    // An index serves the key's check where its leading columns are the
    // key's columns, in any order, and it has no predicate. A table never
    // analyzed has no estimate (-1) and is not named.
    QList<TUnindexedKey> UnindexedKeys(const TConnected& Db, const QList<TAskedTable>& Listed,
                                       qint64 MinRows) const override
    {
        QList<TUnindexedKey> Found;
        if (Listed.isEmpty())
            return Found;
        for (const QStringList& Row : Db.Query(
                 QStringLiteral(
                     "select t.i, k.conname, quote_ident(n.nspname) || '.' || quote_ident(r.relname), "
                     "(select string_agg(quote_ident(a.attname), ', ' order by u.o) from unnest(k.conkey) with "
                     "ordinality u(attnum, o) join pg_attribute a on a.attrelid = k.conrelid and a.attnum = u.attnum), "
                     "p.reltuples::bigint, r.reltuples::bigint from (%1) t(i, id) "
                     "join pg_class p on p.oid = t.id join pg_constraint k on k.confrelid = t.id and k.contype = 'f' "
                     "join pg_class r on r.oid = k.conrelid join pg_namespace n on n.oid = r.relnamespace "
                     "where p.reltuples >= %2 and r.reltuples >= %2 and not exists (select 1 from pg_index x where "
                     "x.indrelid = k.conrelid and x.indpred is null and "
                     "(x.indkey::int2[])[0:cardinality(k.conkey) - 1] @> k.conkey) order by 1, 3, 2")
                     .arg(IndexedNames(Listed, *this), QString::number(MinRows)),
                 6))
            Found.append({Row[0].toInt(), Row[1], Row[2], Row[3], Row[4].toLongLong(), Row[5].toLongLong()});
        return Found;
    }
    bool HasTruncate() const override { return true; }
    // The driver sends a text of several statements as one simple query and
    // reads every result before it returns; a failure comes back alone, and
    // the server has run none of the statements after it.
    TMessageAnswers StatementsInOneMessage() const override { return TMessageAnswers::maAllAtOnce; }
    // RESTART alone restarts at the sequence's own start value.
    QStringList RestartStatements(const TConnected& Db, const QList<TAskedTable>& Listed,
                                  bool& AfterCommit) const override
    {
        AfterCommit = false;
        QStringList Statements;
        for (const QStringList& Row : Db.Query(SequencesQuery(Listed, QString()), 1))
            Statements << QStringLiteral("alter sequence %1 restart").arg(Row[0]);
        return Statements;
    }
    // Restarting a sequence takes its owner, or a member of the owning role.
    QStringList SequencesNotOwned(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QStringList Sequences;
        if (Listed.isEmpty())
            return Sequences;
        for (const QStringList& Row :
             Db.Query(SequencesQuery(Listed, QStringLiteral("not pg_has_role(s.relowner, 'USAGE')")), 1))
            Sequences << Row[0];
        return Sequences;
    }
    QHash<QString, QString> SharedSequences(const TConnected& Db, const QList<TAskedTable>& Listed) const override
    {
        QHash<QString, QString> Shared;
        if (Listed.isEmpty())
            return Shared;
        for (const QStringList& Row : Db.Query(
                 QString::fromLatin1(SequenceUses)
                     + QStringLiteral(", listed as (select id as oid from (%1) t(i, id)) "
                                      "select quote_ident(n.nspname) || '.' || quote_ident(s.relname), "
                                      "min(quote_ident(tn.nspname) || '.' || quote_ident(tc.relname)) "
                                      "from uses u join pg_class s on s.oid = u.seq and s.relkind = 'S' "
                                      "join pg_namespace n on n.oid = s.relnamespace "
                                      "join pg_class tc on tc.oid = u.tab join pg_namespace tn on tn.oid = "
                                      "tc.relnamespace "
                                      "where u.seq in (select seq from uses where tab in (select oid from listed)) "
                                      "and u.tab not in (select oid from listed where oid is not null) group by 1")
                           .arg(IndexedNames(Listed, *this)),
                 2))
            Shared.insert(Row[0], Row[1]);
        return Shared;
    }

    TKeyChecksPutOff PutOffKeyChecks(const TConnected& Db, const QStringList& Fixed) const override
    {
        TKeyChecksPutOff PutOff;
        if (Fixed.isEmpty()) {
            PutOff.Begin << QStringLiteral("set constraints all deferred");
            PutOff.AtCommit = true;
            return PutOff;
        }
        // Replica mode fires no key triggers until the transaction ends;
        // whether this login may set it is asked of the server itself.
        const QString Replica = QStringLiteral("set local session_replication_role = replica");
        if (const QString Failure = Db.TryRolledBack(Replica); !Failure.isEmpty()) {
            PutOff.Refusal = QStringLiteral("Foreign keys cannot be checked at the end of the run: these keys are not "
                                            "deferrable, and the login may not switch the replication role (%1).\n\n"
                                            "%2\n\nDeclare the keys DEFERRABLE, run with a login allowed to set "
                                            "session_replication_role, or use a template such as "
                                            "\"truncate table %QUOTED_TABLE% cascade\".")
                                 .arg(Failure.simplified(), Fixed.join(QLatin1Char('\n')));
            return PutOff;
        }
        PutOff.Begin << Replica;
        PutOff.SilencesTriggers = true;
        return PutOff;
    }
    QString UncountableKeys(const TConnected&, const QList<TAskedTable>&, const QStringList&) const override
    {
        return QString();
    }

    // Tables that were never filled have no pages at all, which the
    // catalogue tells without reading them.
    QString TablesWithoutPagesQuery(const QList<TAskedTable>& Listed) const override
    {
        if (Listed.isEmpty())
            return QString();
        return QStringLiteral("select t.i from (%1) t(i, id) "
                              "join pg_class c on c.oid = t.id join pg_am a on a.oid = c.relam "
                              "where c.relkind = 'r' and a.amname = 'heap' and pg_relation_size(c.oid) = 0")
            .arg(IndexedNames(Listed, *this));
    }
    // One row of columns: a union of as many selects costs it several times
    // more to plan.
    bool HoldingRowsAsColumns() const override { return true; }
    QString FromNothing() const override { return QString(); }

    // A lock not had in time (lock_timeout, where the login sets one): the
    // client holding it may be done on the next try.
    bool IsTemporaryFailure(const QString& SqlState, int NativeError) const override
    {
        return GenericDatabase().IsTemporaryFailure(SqlState, NativeError) || SqlState == QLatin1String("55P03");
    }

    // The driver passes libpq's and the server's words on under one
    // SQLSTATE for every failed login, so the words decide: only those known
    // to pass do.
    bool ConnectFailureMayPass(const QString&, int, const QString& Message) const override
    {
        static const char* const Passing[] = {
            "Connection refused",
            "timeout expired",
            "Connection timed out",
            "No route to host",
            "Network is unreachable",
            "Connection reset by peer",
            "server closed the connection unexpectedly",
            "could not receive data from server",
            "could not send data to server",
            "the database system is starting up",
            "the database system is shutting down",
            "the database system is in recovery mode",
            "the database system is not yet accepting connections",
            "the database system is not accepting connections",
            // target_session_attrs found no host that takes writes.
            "session is read-only",
            "server is in hot standby mode",
            "is not a primary",
            "could not make a writable connection",
            // 53300: the server is full.
            "too many clients already",
            "remaining connection slots are reserved",
        };
        for (const char* Words : Passing)
            if (Message.contains(QLatin1String(Words), Qt::CaseInsensitive))
                return true;
        return false;
    }

    QString ScriptPrologue() const override { return QStringLiteral("\\set ON_ERROR_STOP on\n"); }
    QStringList ScriptSetup(const TSettings&) const override { return {}; }
    QString BeginStatement() const override { return QStringLiteral("begin"); }
    QString FailWhere(const QString& Condition, const QString& Message) const override
    {
        return QStringLiteral("do $$ begin if %1 then raise exception '%2'; end if; end $$\n;\n").arg(Condition, Message);
    }

private:
    // The sequences that listed tables take their values from, as quoted
    // names; Condition narrows them further (s is the sequence's pg_class
    // row).
    QString SequencesQuery(const QList<TAskedTable>& Listed, const QString& Condition) const
    {
        QStringList Names;
        for (const TAskedTable& Table : Listed)
            Names << Identity(Table, *this);
        return QString::fromLatin1(SequenceUses)
             + QStringLiteral("select distinct quote_ident(n.nspname) || '.' || quote_ident(s.relname) as seq "
                              "from uses u join pg_class s on s.oid = u.seq and s.relkind = 'S' "
                              "join pg_namespace n on n.oid = s.relnamespace "
                              "where u.tab = any (array[%1]::oid[])%2 order by 1")
                   .arg(Names.join(QStringLiteral(", ")),
                        Condition.isEmpty() ? QString() : QStringLiteral(" and ") + Condition);
    }
};

} // namespace

const TDatabase& PostgreSQLDatabase()
{
    static const TPostgreSQL Unit;
    return Unit;
}

bool IsLibpqOption(const QString& Name)
{
    return LibpqKeys().contains(Name);
}
