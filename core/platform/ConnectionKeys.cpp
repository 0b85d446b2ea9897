#include "ConnectionKeys.h"

#include "ConnectionString.h"
#include "Exceptions.h"
#include "IniFile.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// A key the program knows for a driver, and what its value may be.
struct TKnownKey {
    const char* Name;
    // Empty: any value. Else the values allowed, letter case aside; "#" any
    // whole number.
    QStringList Values = {};
};

bool Named(const QString& Key, const char* Name)
{
    return Key.trimmed().compare(QLatin1String(Name), Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------------------
// The keys accepted by name. Everything a key here does is to say where and
// how to connect, or how the driver describes and fetches results: none runs
// SQL, loads code, writes a file or changes whether a transaction holds.

// Every driver: the driver manager's own keys and the login.
const QList<TKnownKey>& CommonKeys()
{
    static const QList<TKnownKey> Keys = {{"DRIVER"}, {"DSN"}, {"FILEDSN"}, {"UID"}, {"PWD"}, {"DESCRIPTION"}};
    return Keys;
}

const QStringList Flag = {QStringLiteral("0"), QStringLiteral("1")};
const QStringList Number = {QStringLiteral("#")};

// The PostgreSQL driver.
const QList<TKnownKey>& PostgreSqlKeys()
{
    static const QList<TKnownKey> Keys = {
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
        // libpq's own options: each is checked below.
        {"PQOPT"}};
    return Keys;
}

// libpq's options that the PostgreSQL driver passes on (pqopt), by the same
// rule; a client key given as a file of its own would be an OpenSSL engine,
// which loads a library.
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

// The MariaDB and MySQL drivers.
const QList<TKnownKey>& MySqlKeys()
{
    static const QList<TKnownKey> Keys = {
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

// The option bits of the MariaDB and MySQL drivers that change none of the
// above: field lengths, found rows, packets, prompts, cursors, locale,
// padding, column names, compression, spaces, big integers, safe mode, the
// result cache, several statements in one text (the template's own),
// column sizes and binding.
constexpr quint64 HarmlessOptionBits = 1 | 2 | 8 | 16 | 32 | 128 | 256 | 512 | 1024 | 2048 | 4096 | 16384 | 131072
                                     | 1048576 | 2097152 | 67108864 | 134217728 | 268435456 | 536870912;
constexpr quint64 DebugBits = 4 | 524288;      // a trace file, a query log
constexpr quint64 OptionFileBit = 65536;       // reads my.cnf, which may hold an init command or a plug-in folder
constexpr quint64 NoTransactionsBit = 262144;  // transactions off
constexpr quint64 AutoReconnectBit = 4194304;  // a reconnect that drops the transaction

// The SQLite driver. It splits its string at every ";", braces or not.
const QList<TKnownKey>& SqliteKeys()
{
    static const QList<TKnownKey> Keys = {
        // The file, and how long to wait for another's lock.
        {"DATABASE"}, {"TIMEOUT", Number}, {"NOCREAT", Flag},
        // How statements are stepped and names and values described; foreign
        // keys enforced.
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

// The keys whose values are secrets, per driver, beside the keys it takes.
const QStringList& CommonSecretKeys()
{
    static const QStringList Keys = {QStringLiteral("PWD"), QStringLiteral("PASSWORD")};
    return Keys;
}

const QStringList& SecretKeysOf(TDriverFamily Family)
{
    static const QStringList None;
    // The MariaDB driver's password of an encrypted client key.
    static const QStringList MySql = {QStringLiteral("TLSKEYPWD")};
    switch (Family) {
    case TDriverFamily::dfMySQL:
        return MySql;
    case TDriverFamily::dfPostgreSQL:
    case TDriverFamily::dfSQLite:
    case TDriverFamily::dfUnknown:
        break;
    }
    return None;
}

// libpq's options that carry a secret, within the PostgreSQL driver's pqopt.
const QStringList& SecretLibpqOptions()
{
    static const QStringList Options = {QStringLiteral("password"), QStringLiteral("sslpassword")};
    return Options;
}

// ---------------------------------------------------------------------------
// The keys refused by name, with what they do: a plain "not known" would not
// tell the user why.

struct TNamedRisk {
    const char* Name;
    TKeyRefusal::TReason Reason;
};

const QList<TNamedRisk>& RisksOf(TDriverFamily Family)
{
    static const QList<TNamedRisk> None;
    static const QList<TNamedRisk> PostgreSql = {
        {"CONNSETTINGS", TKeyRefusal::krRunsSql}, {"A6", TKeyRefusal::krRunsSql},
        {"COMMLOG", TKeyRefusal::krWritesFiles},  {"B3", TKeyRefusal::krWritesFiles},
        {"DEBUG", TKeyRefusal::krWritesFiles},    {"B2", TKeyRefusal::krWritesFiles},
        {"LOGDIR", TKeyRefusal::krWritesFiles}};
    static const QList<TNamedRisk> MySql = {
        {"INITSTMT", TKeyRefusal::krRunsSql},     {"PLUGIN_DIR", TKeyRefusal::krLoadsCode},
        {"USE_MYCNF", TKeyRefusal::krReadsFiles}, {"SAVEFILE", TKeyRefusal::krWritesFiles},
        {"TRACE", TKeyRefusal::krWritesFiles},    {"TRACEFILE", TKeyRefusal::krWritesFiles}};
    static const QList<TNamedRisk> Sqlite = {{"LOADEXT", TKeyRefusal::krLoadsCode}};
    switch (Family) {
    case TDriverFamily::dfPostgreSQL:
        return PostgreSql;
    case TDriverFamily::dfMySQL:
        return MySql;
    case TDriverFamily::dfSQLite:
        return Sqlite;
    case TDriverFamily::dfUnknown:
        break;
    }
    return None;
}

const QList<TKnownKey>& KeysOf(TDriverFamily Family)
{
    static const QList<TKnownKey> None;
    switch (Family) {
    case TDriverFamily::dfPostgreSQL:
        return PostgreSqlKeys();
    case TDriverFamily::dfMySQL:
        return MySqlKeys();
    case TDriverFamily::dfSQLite:
        return SqliteKeys();
    case TDriverFamily::dfUnknown:
        break;
    }
    return None;
}

const TKnownKey* FindKey(const QList<TKnownKey>& Keys, const QString& Key)
{
    for (const TKnownKey& Known : Keys)
        if (Named(Key, Known.Name))
            return &Known;
    return nullptr;
}

bool IsWholeNumber(const QString& Value)
{
    static const QRegularExpression Digits(QStringLiteral("^\\s*\\d{1,10}\\s*$"));
    return Digits.match(Value).hasMatch();
}

bool ValueAllowed(const TKnownKey& Known, const QString& Value)
{
    if (Known.Values.isEmpty())
        return true;
    for (const QString& Allowed : Known.Values)
        if (Allowed == QLatin1String("#") ? IsWholeNumber(Value)
                                          : Value.trimmed().compare(Allowed, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString EffectText(TKeyRefusal::TReason Reason)
{
    switch (Reason) {
    case TKeyRefusal::krRunsSql:
        return QStringLiteral("runs SQL when connecting");
    case TKeyRefusal::krLoadsCode:
        return QStringLiteral("loads code into the program");
    case TKeyRefusal::krWritesFiles:
        return QStringLiteral("has the driver write files");
    case TKeyRefusal::krReadsFiles:
        return QStringLiteral("has the driver read settings from another file, which may run SQL or load code");
    case TKeyRefusal::krHiddenKey:
    case TKeyRefusal::krUnknownKey:
        break;
    }
    return QString();
}

TDriverFamily FamilyOfLibrary(const QString& Library)
{
    const QString Name = QFileInfo(Library).fileName().toLower();
    if (Name.contains(QLatin1String("psqlodbc")))
        return TDriverFamily::dfPostgreSQL;
    if (Name.contains(QLatin1String("maodbc")) || Name.contains(QLatin1String("myodbc")))
        return TDriverFamily::dfMySQL;
    if (Name.contains(QLatin1String("sqlite")) && Name.contains(QLatin1String("odbc")))
        return TDriverFamily::dfSQLite;
    return TDriverFamily::dfUnknown;
}

TDriverFamily FamilyOfName(const QString& Driver)
{
    const QString Name = Driver.toLower();
    if (Name.contains(QLatin1String("sqlite")))
        return TDriverFamily::dfSQLite;
    if (Name.contains(QLatin1String("postgres")) || Name.contains(QLatin1String("psql")))
        return TDriverFamily::dfPostgreSQL;
    if (Name.contains(QLatin1String("mariadb")) || Name.contains(QLatin1String("mysql")))
        return TDriverFamily::dfMySQL;
    return TDriverFamily::dfUnknown;
}

// The library that the driver manager loads decides whose keys they are: a
// driver registered under a familiar name may be another library. Only a
// name that is not registered at all (its connection fails anyway) is read
// by its words.
TDriverFamily FamilyOfDriver(const QString& Driver, const TOdbcRegistry& Registry)
{
    if (Driver.contains(QLatin1Char('/')) || Driver.contains(QLatin1Char('\\')))
        return FamilyOfLibrary(Driver);
    const QString Library = Registry.DriverLibrary ? Registry.DriverLibrary(Driver) : QString();
    if (!Library.isEmpty())
        return FamilyOfLibrary(Library);
    return FamilyOfName(Driver);
}

QString FamilyName(TDriverFamily Family, const QString& Driver)
{
    switch (Family) {
    case TDriverFamily::dfPostgreSQL:
        return QStringLiteral("PostgreSQL");
    case TDriverFamily::dfMySQL:
        return Driver.contains(QLatin1String("mysql"), Qt::CaseInsensitive) ? QStringLiteral("MySQL")
                                                                            : QStringLiteral("MariaDB");
    case TDriverFamily::dfSQLite:
        return QStringLiteral("SQLite");
    case TDriverFamily::dfUnknown:
        break;
    }
    return Driver.trimmed();
}

// libpq's "key=value key='value'" options; false where the text is not
// made of them.
bool ParseLibpqOptions(const QString& Text, QList<QPair<QString, QString>>& Options)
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

class TChecker {
public:
    TChecker(const TOdbcRegistry& Registry, TConnectionKeys& Result) : FRegistry(Registry), R(Result) {}

    void Check(const QString& ConnectionString)
    {
        TConnectionSettings Settings;
        if (!ParseConnectionString(ConnectionString, Settings)) {
            R.Unreadable = QStringLiteral("The connection string is not made of key=value pairs, so what it asks "
                                          "of the driver cannot be checked: write each setting as key=value, "
                                          "separated by \";\", a value holding \";\" in braces");
            return;
        }
        // A file data source is read as the driver manager finds it, and its
        // settings checked as if they stood in the string: they are joined
        // into it to connect.
        QString Problem;
        const QString Joined = JoinFileDataSource(ConnectionString, Problem);
        if (!Problem.isEmpty()) {
            R.Unreadable = Problem;
            return;
        }
        if (Joined != ConnectionString && !ParseConnectionString(Joined, Settings)) {
            R.Unreadable = QStringLiteral("The file data source's settings are not made of key=value pairs");
            return;
        }
        FindDriver(Settings);
        for (const auto& [Key, Value] : Settings)
            CheckSetting(Key.trimmed(), Value);
    }

private:
    void FindDriver(const TConnectionSettings& Settings)
    {
        QString Driver;
        QString DataSource;
        for (const auto& [Key, Value] : Settings) {
            if (Named(Key, "DRIVER") && Driver.isEmpty())
                Driver = Value.trimmed();
            else if (Named(Key, "DSN") && DataSource.isEmpty())
                DataSource = Value.trimmed();
        }
        // A data source of the user's own names its driver in the user's or
        // the system's configuration, which is theirs: only the string's
        // own keys are checked, as that driver reads them.
        if (Driver.isEmpty() && !DataSource.isEmpty() && FRegistry.DataSourceDriver)
            Driver = FRegistry.DataSourceDriver(DataSource);
        R.Family = Driver.isEmpty() ? TDriverFamily::dfUnknown : FamilyOfDriver(Driver, FRegistry);
        R.DriverName = FamilyName(R.Family, Driver);
    }

    void Refuse(const QString& Key, const QString& Value, TKeyRefusal::TReason Reason, QString Message = QString())
    {
        TKeyRefusal Refusal;
        Refusal.Key = Key;
        Refusal.Value = Value;
        Refusal.Reason = Reason;
        const QString Driver = R.DriverName.isEmpty() ? QStringLiteral("this") : QStringLiteral("the ") + R.DriverName;
        if (Reason == TKeyRefusal::krUnknownKey) {
            Refusal.Effect = QStringLiteral("Clearhold does not know it for %1 driver").arg(Driver);
            if (Message.isEmpty())
                Message = QStringLiteral("The connection string's key %1 is not a key Clearhold knows for %2 driver")
                              .arg(Key, Driver);
        } else if (Reason == TKeyRefusal::krHiddenKey) {
            Refusal.Effect = QStringLiteral("the driver would read other keys in its value");
        } else {
            Refusal.Effect = QStringLiteral("it ") + EffectText(Reason);
            if (Message.isEmpty())
                Message = QStringLiteral("The connection string's key %1 %2, which a project file may not do")
                              .arg(Key, EffectText(Reason));
        }
        Refusal.Message = Message;
        R.Refusals.append(Refusal);
    }

    void CheckSetting(const QString& Key, const QString& Value)
    {
        // A value the driver would split: the SQLite driver splits at every
        // ";", the others inside braces too, except in a password.
        if (Value.contains(QLatin1Char(';')) && (R.Family == TDriverFamily::dfSQLite || !IsSecretKey(R.Family, Key))) {
            Refuse(Key, Value, TKeyRefusal::krHiddenKey,
                   QStringLiteral("The connection string's value of %1 holds \";\", where %2 driver could read "
                                  "another key: write the value without it")
                       .arg(Key, R.DriverName.isEmpty() ? QStringLiteral("the")
                                                        : QStringLiteral("the ") + R.DriverName));
            return;
        }
        if (FindKey(CommonKeys(), Key))
            return;
        for (const TNamedRisk& Risk : RisksOf(R.Family))
            if (Named(Key, Risk.Name)) {
                Refuse(Key, Value, Risk.Reason);
                return;
            }
        const TKnownKey* Known = FindKey(KeysOf(R.Family), Key);
        if (!Known) {
            Refuse(Key, Value, TKeyRefusal::krUnknownKey);
            return;
        }
        if (!ValueAllowed(*Known, Value)) {
            Refuse(Key, Value, TKeyRefusal::krUnknownKey,
                   QStringLiteral("The connection string's value %1=%2 is not one Clearhold knows for the %3 "
                                  "driver")
                       .arg(Key, Value.trimmed(), R.DriverName));
            return;
        }
        CheckValue(Key, Value);
    }

    // The keys whose values say more than where to connect.
    void CheckValue(const QString& Key, const QString& Value)
    {
        const QString Setting = Key + QLatin1Char('=') + Value.trimmed();
        if (R.Family == TDriverFamily::dfSQLite) {
            if ((Named(Key, "NOTXN") && Value.trimmed().toLongLong() != 0)
                || (Named(Key, "JOURNALMODE") && Value.trimmed().compare(QLatin1String("OFF"), Qt::CaseInsensitive) == 0))
                R.TransactionsOff << Setting;
            return;
        }
        if (R.Family == TDriverFamily::dfMySQL) {
            if (Named(Key, "AUTO_RECONNECT") && Value.trimmed() != QLatin1String("0"))
                R.TransactionsOff << Setting;
            if (Named(Key, "OPTION") || Named(Key, "OPTIONS"))
                CheckOptionBits(Key, Value);
            return;
        }
        if (R.Family == TDriverFamily::dfPostgreSQL && Named(Key, "PQOPT"))
            CheckLibpqOptions(Key, Value);
    }

    void CheckOptionBits(const QString& Key, const QString& Value)
    {
        bool Ok = false;
        const quint64 Bits = Value.trimmed().toULongLong(&Ok);
        if (!Ok) {
            Refuse(Key, Value, TKeyRefusal::krUnknownKey,
                   QStringLiteral("The connection string's key %1 takes a number of option bits, not %2")
                       .arg(Key, Value.trimmed()));
            return;
        }
        if (Bits & (NoTransactionsBit | AutoReconnectBit))
            R.TransactionsOff << Key + QLatin1Char('=') + Value.trimmed();
        if (Bits & OptionFileBit)
            Refuse(Key, Value, TKeyRefusal::krReadsFiles,
                   QStringLiteral("The connection string's key %1 has the driver read my.cnf (bit %2), which may "
                                  "run SQL or load code when connecting, which a project file may not do")
                       .arg(Key)
                       .arg(OptionFileBit));
        else if (Bits & DebugBits)
            Refuse(Key, Value, TKeyRefusal::krWritesFiles,
                   QStringLiteral("The connection string's key %1 has the driver write a trace or a query log "
                                  "(bits %2), which a project file may not do")
                       .arg(Key)
                       .arg(Bits & DebugBits));
        else if (const quint64 Unknown = Bits & ~(HarmlessOptionBits | NoTransactionsBit | AutoReconnectBit))
            Refuse(Key, Value, TKeyRefusal::krUnknownKey,
                   QStringLiteral("The connection string's key %1 sets option bits that Clearhold does not know "
                                  "for the %2 driver (%3)")
                       .arg(Key, R.DriverName)
                       .arg(Unknown));
    }

    void CheckLibpqOptions(const QString& Key, const QString& Value)
    {
        QList<QPair<QString, QString>> Options;
        if (!ParseLibpqOptions(Value, Options)) {
            Refuse(Key, Value, TKeyRefusal::krUnknownKey,
                   QStringLiteral("The connection string's key %1 holds text that is not libpq's key=value options")
                       .arg(Key));
            return;
        }
        for (const auto& [Option, OptionValue] : Options) {
            const QString Named = Option + QLatin1Char('=') + OptionValue;
            if (Option == QLatin1String("options")) {
                Refuse(Key, Value, TKeyRefusal::krRunsSql,
                       QStringLiteral("The connection string's key %1 (%2) runs SQL when connecting, which a "
                                      "project file may not do")
                           .arg(Key, Named));
                return;
            }
            if (Option == QLatin1String("service")) {
                Refuse(Key, Value, TKeyRefusal::krReadsFiles,
                       QStringLiteral("The connection string's key %1 (%2) has the driver read settings from "
                                      "another file, which may run SQL or load code, which a project file may not "
                                      "do")
                           .arg(Key, Named));
                return;
            }
            // "engine:key" names an OpenSSL engine, which is a library.
            if (Option == QLatin1String("sslkey") && OptionValue.contains(QLatin1Char(':'))) {
                Refuse(Key, Value, TKeyRefusal::krLoadsCode,
                       QStringLiteral("The connection string's key %1 (%2) loads a crypto engine into the program, "
                                      "which a project file may not do")
                           .arg(Key, Named));
                return;
            }
            if (!LibpqKeys().contains(Option)) {
                Refuse(Key, Value, TKeyRefusal::krUnknownKey,
                       QStringLiteral("The connection string's key %1 sets %2, which is not a libpq option "
                                      "Clearhold knows")
                           .arg(Key, Option));
                return;
            }
        }
    }

    const TOdbcRegistry& FRegistry;
    TConnectionKeys& R;
};

} // namespace

TConnectionKeys CheckConnectionKeys(const QString& ConnectionString, const TOdbcRegistry& Registry)
{
    TConnectionKeys Result;
    TChecker(Registry, Result).Check(ConnectionString);
    // A message may quote a value that holds a secret (pqopt's password).
    for (TKeyRefusal& Refusal : Result.Refusals)
        Refusal.Message = MaskSecrets(Refusal.Message, ConnectionString);
    return Result;
}

bool IsDriverKey(TDriverFamily Family, const QString& Key)
{
    return FindKey(CommonKeys(), Key) || FindKey(KeysOf(Family), Key);
}

bool TKeyAllowance::Allows(const TKeyRefusal& Refusal) const
{
    if (!Refusal.Allowable())
        return false;
    return Keys.contains(Refusal.Key.trimmed(), Qt::CaseInsensitive) || Settings.contains(Refusal.Setting());
}

const TKeyRefusal* FirstRefusal(const TConnectionKeys& Keys, const TKeyAllowance& Allowance)
{
    for (const TKeyRefusal& Refusal : Keys.Refusals)
        if (!Allowance.Allows(Refusal))
            return &Refusal;
    return nullptr;
}

void RequireAllowedKeys(const TConnectionKeys& Keys, const TKeyAllowance& Allowance)
{
    if (!Keys.Unreadable.isEmpty())
        throw Exception(Keys.Unreadable);
    if (const TKeyRefusal* Refusal = FirstRefusal(Keys, Allowance))
        throw Exception(Refusal->Message);
}

QString TransactionsOffRefusal(const TConnectionKeys& Keys, bool UseTransaction)
{
    if (!UseTransaction || Keys.TransactionsOff.isEmpty())
        return QString();
    return QStringLiteral("the connection string turns transactions off (%1), so the run could not be undone at a "
                          "failure")
        .arg(Keys.TransactionsOff.join(QStringLiteral(", ")));
}

QString WithDriverSettings(const QString& ConnectionString, TDriverFamily Family, int LoginSeconds)
{
    TConnectionSettings Settings;
    if (!ParseConnectionString(ConnectionString, Settings))
        return ConnectionString;
    auto Has = [&Settings](const char* Name) {
        return std::any_of(Settings.cbegin(), Settings.cend(), [Name](const auto& S) { return Named(S.first, Name); });
    };
    QStringList Added;
    // - The MariaDB and MySQL drivers leave the login timeout to the
    //   socket's connect: a server that accepts the connection and never
    //   answers the handshake holds the login for ever, unless the driver's
    //   own connect timeout (which also bounds the handshake) is set.
    // - The PostgreSQL driver guards every statement inside a transaction
    //   with a savepoint (RELEASE and SAVEPOINT sent with each one), so that
    //   a failure undoes that statement alone. A run rolls back as a whole at
    //   its first failure and has no use for it: "Protocol=7.4-1" has a
    //   failure roll the transaction back instead, and the savepoints go.
    // - The SQLite driver creates a missing file: a path with a typo would
    //   "connect" and leave an empty database behind.
    if (Family == TDriverFamily::dfMySQL && !Has("CONN_TIMEOUT"))
        Added << QStringLiteral("CONN_TIMEOUT=%1").arg(LoginSeconds);
    if (Family == TDriverFamily::dfPostgreSQL && !Has("PROTOCOL"))
        Added << QStringLiteral("Protocol=7.4-1");
    // - PostgreSQL sessions say who they are (pg_stat_activity), through
    //   libpq's application_name, unless the string names its own.
    if (Family == TDriverFamily::dfPostgreSQL) {
        QString* Options = nullptr;
        for (auto& [Key, Value] : Settings)
            if (Named(Key, "PQOPT"))
                Options = &Value;
        if (!Options)
            Added << QStringLiteral("pqopt={application_name=Clearhold}");
        else if (!Options->contains(QLatin1String("application_name"))) {
            *Options = QStringLiteral("application_name=Clearhold ") + *Options;
            QString Text = BuildConnectionString(Settings);
            if (!Added.isEmpty())
                Text += QLatin1Char(';') + Added.join(QLatin1Char(';'));
            return Text;
        }
    }
    if (Family == TDriverFamily::dfSQLite && !Has("NOCREAT"))
        Added << QStringLiteral("NoCreat=1");
    if (Added.isEmpty())
        return ConnectionString;
    QString Text = ConnectionString.trimmed();
    if (!Text.isEmpty() && !Text.endsWith(QLatin1Char(';')))
        Text += QLatin1Char(';');
    return Text + Added.join(QLatin1Char(';'));
}

QString MissingSqliteFile(const QString& ConnectionString, TDriverFamily Family)
{
    TConnectionSettings Settings;
    if (Family != TDriverFamily::dfSQLite || !ParseConnectionString(ConnectionString, Settings))
        return QString();
    for (const auto& [Key, Value] : Settings)
        if (Named(Key, "DATABASE")) {
            const QString Path = Value.trimmed();
            if (Path.isEmpty() || Path == QLatin1String(":memory:") || Path.startsWith(QLatin1String("file:"))
                || QFileInfo::exists(Path))
                return QString();
            return Path;
        }
    return QString();
}

namespace {

bool AmongKeys(const QStringList& Keys, const QString& Key)
{
    return Keys.contains(Key.trimmed(), Qt::CaseInsensitive);
}

bool IsPqopt(const QString& Key)
{
    return Key.trimmed().compare(QLatin1String("PQOPT"), Qt::CaseInsensitive) == 0;
}

// Every driver's secret keys, and libpq's secret options, as alternatives
// of a regular expression.
QString SecretKeyPattern()
{
    QStringList Keys = CommonSecretKeys();
    for (TDriverFamily Family : {TDriverFamily::dfPostgreSQL, TDriverFamily::dfMySQL, TDriverFamily::dfSQLite})
        Keys << SecretKeysOf(Family);
    return Keys.join(QLatin1Char('|'));
}

QString SecretOptionPattern()
{
    return SecretLibpqOptions().join(QLatin1Char('|'));
}

// libpq's options written back as it reads them: a value that is empty or
// holds a blank, a quote or a backslash in quotes, those two escaped.
QString BuildLibpqOptions(const QList<QPair<QString, QString>>& Options)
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

// pqopt's text with the values of its secret options as asterisks, the
// rest as it stands.
QString MaskedLibpqOptions(const QString& Text)
{
    static const QRegularExpression Secret(
        QStringLiteral("((?:^|[\\s{])(?:%1)\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'?|[^\\s}]*)").arg(SecretOptionPattern()));
    QString Masked = Text;
    Masked.replace(Secret, QStringLiteral("\\1********"));
    return Masked;
}

} // namespace

bool IsSecretKey(TDriverFamily Family, const QString& Key)
{
    return AmongKeys(CommonSecretKeys(), Key) || AmongKeys(SecretKeysOf(Family), Key);
}

bool IsSecretKey(const QString& Key)
{
    for (TDriverFamily Family : {TDriverFamily::dfPostgreSQL, TDriverFamily::dfMySQL, TDriverFamily::dfSQLite})
        if (IsSecretKey(Family, Key))
            return true;
    return false;
}

bool HoldsSecret(const QString& ConnectionString)
{
    TConnectionSettings Settings;
    if (ParseConnectionString(ConnectionString, Settings)) {
        for (const auto& [Key, Value] : Settings) {
            if (IsSecretKey(Key))
                return true;
            QList<QPair<QString, QString>> Options;
            if (IsPqopt(Key) && ParseLibpqOptions(Value, Options))
                for (const auto& Option : Options)
                    if (SecretLibpqOptions().contains(Option.first))
                        return true;
        }
        return false;
    }
    static const QRegularExpression AnySecret(
        QStringLiteral("(^|[;{\\s])(%1|%2)\\s*=").arg(SecretKeyPattern(), SecretOptionPattern()),
        QRegularExpression::CaseInsensitiveOption);
    return AnySecret.match(ConnectionString).hasMatch();
}

QString MaskSecrets(const QString& Text, const QString& ConnectionString)
{
    QStringList Secrets;
    TConnectionSettings Settings;
    if (ParseConnectionString(ConnectionString, Settings))
        for (const auto& [Key, Value] : Settings) {
            if (IsSecretKey(Key))
                Secrets << Value << Value.trimmed();
            QList<QPair<QString, QString>> Options;
            if (IsPqopt(Key) && ParseLibpqOptions(Value, Options))
                for (const auto& [Option, OptionValue] : Options)
                    if (SecretLibpqOptions().contains(Option))
                        Secrets << OptionValue;
        }
    // Keys found as the driver manager might find them in a string the
    // parser refuses.
    static const QRegularExpression AnySecret(
        QStringLiteral("(?:^|[;{\\s])(?:%1|%2)\\s*=\\s*(?:\\{([^}]*)\\}?|([^;}]*))")
            .arg(SecretKeyPattern(), SecretOptionPattern()),
        QRegularExpression::CaseInsensitiveOption);
    for (auto It = AnySecret.globalMatch(ConnectionString); It.hasNext();) {
        const QRegularExpressionMatch M = It.next();
        const QString Value = M.captured(1).isNull() ? M.captured(2) : M.captured(1);
        Secrets << Value << Value.trimmed() << Value.section(QLatin1Char(';'), 0, 0).trimmed()
                << Value.trimmed().section(QLatin1Char(' '), 0, 0);
    }
    // Where the message echoes a secret key, its value goes whatever it is;
    // elsewhere a value is looked for as it stands, longest first so that a
    // secret holding another is masked whole, unless it is too short to be
    // told from ordinary text.
    static const QRegularExpression EchoedSecret(
        QStringLiteral("((?:%1|%2)\\s*=\\s*)(\\{[^}'\"]*\\}?|[^;}'\"\\s]*)").arg(SecretKeyPattern(), SecretOptionPattern()),
        QRegularExpression::CaseInsensitiveOption);
    QString Masked = Text;
    Masked.replace(EchoedSecret, QStringLiteral("\\1********"));
    std::sort(Secrets.begin(), Secrets.end(), [](const QString& A, const QString& B) { return A.size() > B.size(); });
    for (const QString& Secret : Secrets)
        if (Secret.size() >= 3)
            Masked.replace(Secret, QStringLiteral("********"));
    return Masked;
}

QString SettingForDisplay(const QString& Key, const QString& Value)
{
    if (IsSecretKey(Key))
        return Value.trimmed().isEmpty() ? Value : QStringLiteral("********");
    return IsPqopt(Key) ? MaskedLibpqOptions(Value) : Value;
}

TConnectionSettings WithoutSecrets(const TConnectionSettings& Settings, QStringList& Removed)
{
    TConnectionSettings Kept;
    for (const auto& [Key, Value] : Settings) {
        if (IsSecretKey(Key)) {
            if (!Value.isEmpty())
                Removed << Key.trimmed();
            continue;
        }
        QList<QPair<QString, QString>> Options;
        if (IsPqopt(Key) && ParseLibpqOptions(Value, Options)) {
            const auto Before = Options.size();
            const QString Named = Key.trimmed();
            Options.removeIf([&Removed, &Named](const QPair<QString, QString>& Option) {
                if (!SecretLibpqOptions().contains(Option.first))
                    return false;
                Removed << Named + QLatin1Char(' ') + Option.first;
                return true;
            });
            if (Options.size() != Before) {
                if (!Options.isEmpty())
                    Kept.append({Key, BuildLibpqOptions(Options)});
                continue;
            }
        }
        Kept.append({Key, Value});
    }
    return Kept;
}

QString ConnectionStringForDisplay(const QString& ConnectionString)
{
    if (!HoldsSecret(ConnectionString))
        return ConnectionString;
    // The value's place in the text, so that everything else stays as typed.
    static const QRegularExpression Setting(
        QStringLiteral("((?:^|;)\\s*(%1|pqopt)\\s*=\\s*)(\\{(?:[^}]|\\}\\})*\\}|[^;]*)").arg(SecretKeyPattern()),
        QRegularExpression::CaseInsensitiveOption);
    QString Shown;
    qsizetype At = 0;
    for (auto It = Setting.globalMatch(ConnectionString); It.hasNext();) {
        const QRegularExpressionMatch M = It.next();
        Shown += QStringView(ConnectionString).mid(At, M.capturedEnd(1) - At);
        if (IsPqopt(M.captured(2)))
            Shown += MaskedLibpqOptions(M.captured(3));
        else
            Shown += M.captured(3).trimmed().isEmpty() ? M.captured(3) : QStringLiteral("********");
        At = M.capturedEnd(3);
    }
    Shown += QStringView(ConnectionString).mid(At);
    return Shown;
}
