#include "ConnectionKeys.h"

#include "ConnectionString.h"
#include "DatabaseUrl.h"
#include "Exceptions.h"
#include "StrUtils.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

bool Named(const QString& Key, const char* Name)
{
    return Key.trimmed().compare(QLatin1String(Name), Qt::CaseInsensitive) == 0;
}

// The keys every driver accepts, by name (each database's unit lists its
// own): the driver manager's own keys and the login. Everything a key
// accepted does is to say where and how to connect, or how the driver
// describes and fetches results: none runs SQL, loads code, writes a file or
// changes whether a transaction holds.
const QList<TAllowedKey>& CommonKeys()
{
    static const QList<TAllowedKey> Keys = {{"DRIVER"}, {"DSN"}, {"FILEDSN"}, {"UID"}, {"PWD"}, {"DESCRIPTION"}};
    return Keys;
}

// The key the user likely meant: libpq's or the MySQL clients' name for a
// driver key, else a known key a typo away.
QString LikelyKey(const TDatabase& Database, const QString& Key)
{
    struct TAlias {
        const char* Product;
        const char* Given;
        const char* Meant;
    };
    static const TAlias Aliases[] = {
        {"PostgreSQL", "HOST", "Server"},   {"PostgreSQL", "HOSTADDR", "Server"}, {"PostgreSQL", "USER", "Uid"},
        {"PostgreSQL", "DBNAME", "Database"}, {"PostgreSQL", "DB", "Database"}, {"PostgreSQL", "PASS", "Pwd"},
        {"MariaDB", "HOST", "Server"},      {"MariaDB", "DBNAME", "Database"},    {"MariaDB", "USERNAME", "User"},
        {"MariaDB", "PASS", "Password"},    {"MariaDB", "SOCK", "Socket"}};
    const QString Given = Key.trimmed().toUpper();
    for (const TAlias& Alias : Aliases)
        if (&Database == &DatabaseNamed(QLatin1String(Alias.Product)) && Given == QLatin1String(Alias.Given))
            return QLatin1String(Alias.Meant);
    QStringList Known;
    for (const QList<TAllowedKey>* Keys : {&CommonKeys(), &Database.AllowedKeys()})
        for (const TAllowedKey& Allowed : *Keys)
            Known << QLatin1String(Allowed.Name);
    return CloseMatches(Given, Known, 1).value(0);
}

const TAllowedKey* FindKey(const QList<TAllowedKey>& Keys, const QString& Key)
{
    for (const TAllowedKey& Known : Keys)
        if (Named(Key, Known.Name))
            return &Known;
    return nullptr;
}

bool IsWholeNumber(const QString& Value)
{
    static const QRegularExpression Digits(QStringLiteral("^\\s*\\d{1,10}\\s*$"));
    return Digits.match(Value).hasMatch();
}

bool ValueAllowed(const TAllowedKey& Known, const QString& Value)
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
    case TKeyRisk::krRunsSql:
        return QStringLiteral("runs SQL when connecting");
    case TKeyRisk::krLoadsCode:
        return QStringLiteral("loads code into the program");
    case TKeyRisk::krWritesFiles:
        return QStringLiteral("has the driver write files");
    case TKeyRisk::krReadsFiles:
        return QStringLiteral("has the driver read settings from another file, which may run SQL or load code");
    case TKeyRisk::krHiddenKey:
    case TKeyRisk::krUnknownKey:
        break;
    }
    return QString();
}

// The library that the driver manager loads decides whose keys they are: a
// driver registered under a familiar name may be another library. Only a
// name that is not registered at all (its connection fails anyway) is read
// by its words.
const TDatabase& DatabaseOfDriver(const QString& Driver, const TOdbcRegistry& Registry)
{
    if (Driver.contains(QLatin1Char('/')) || Driver.contains(QLatin1Char('\\')))
        return DatabaseOfLibrary(Driver);
    const QString Library = Registry.DriverLibrary ? Registry.DriverLibrary(Driver) : QString();
    if (!Library.isEmpty())
        return DatabaseOfLibrary(Library);
    return DatabaseNamed(Driver);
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
        R.Database = Driver.isEmpty() ? &GenericDatabase() : &DatabaseOfDriver(Driver, FRegistry);
        R.DriverName = R.Database->Name(Driver);
    }

    void Refuse(const QString& Key, const QString& Value, TKeyRefusal::TReason Reason, QString Message = QString())
    {
        TKeyRefusal Refusal;
        Refusal.Key = Key;
        Refusal.Value = Value;
        Refusal.Reason = Reason;
        const QString Driver = R.DriverName.isEmpty() ? QStringLiteral("this") : QStringLiteral("the ") + R.DriverName;
        if (Reason == TKeyRisk::krUnknownKey) {
            Refusal.Effect = QStringLiteral("Clearhold does not know it for %1 driver").arg(Driver);
            const QString Likely = R.Database ? LikelyKey(*R.Database, Key) : QString();
            if (Message.isEmpty())
                Message = QStringLiteral("The connection string's key %1 is not a key Clearhold knows for %2 driver%3")
                              .arg(Key, Driver,
                                   Likely.isEmpty() ? QString() : QStringLiteral(" (did you mean %1?)").arg(Likely));
        } else if (Reason == TKeyRisk::krHiddenKey) {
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
        const TDatabase& Db = *R.Database;
        // A value the driver would split: SQLite's splits at every ";", the
        // others inside braces too, except in a password.
        if (Value.contains(QLatin1Char(';')) && (Db.SplitsAtEverySemicolon() || !IsSecretKey(Db, Key))) {
            Refuse(Key, Value, TKeyRisk::krHiddenKey,
                   QStringLiteral("The connection string's value of %1 holds \";\", where %2 driver could read "
                                  "another key: write the value without it")
                       .arg(Key, R.DriverName.isEmpty() ? QStringLiteral("the")
                                                        : QStringLiteral("the ") + R.DriverName));
            return;
        }
        if (FindKey(CommonKeys(), Key))
            return;
        for (const TRiskyKey& Risk : Db.RiskyKeys())
            if (Named(Key, Risk.Name)) {
                Refuse(Key, Value, Risk.Risk);
                return;
            }
        const TAllowedKey* Known = FindKey(Db.AllowedKeys(), Key);
        if (!Known) {
            Refuse(Key, Value, TKeyRisk::krUnknownKey);
            return;
        }
        // The keys whose values say more than where to connect; the
        // driver's own reason for a refusal comes before the plain one.
        const QList<TValueFinding> Findings = Db.CheckValue(Key, Value, R.DriverName);
        const bool Refused = std::any_of(Findings.cbegin(), Findings.cend(),
                                         [](const TValueFinding& Found) { return Found.Refused; });
        if (!Refused && !ValueAllowed(*Known, Value)) {
            Refuse(Key, Value, TKeyRisk::krUnknownKey,
                   QStringLiteral("The connection string's value %1=%2 is not one Clearhold knows for the %3 "
                                  "driver")
                       .arg(Key, Value.trimmed(), R.DriverName));
            return;
        }
        for (const TValueFinding& Found : Findings) {
            if (!Found.TransactionsOff.isEmpty())
                R.TransactionsOff << Found.TransactionsOff;
            if (Found.Refused)
                Refuse(Key, Value, Found.Risk, Found.Message);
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

bool IsDriverKey(const TDatabase& Database, const QString& Key)
{
    return FindKey(CommonKeys(), Key) || FindKey(Database.AllowedKeys(), Key);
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

QString WithDriverSettings(const QString& ConnectionString, const TDatabase& Database, int LoginSeconds)
{
    TConnectionSettings Settings;
    if (!ParseConnectionString(ConnectionString, Settings))
        return ConnectionString;
    bool Changed = false;
    const QStringList Added = Database.DriverSettings(Settings, LoginSeconds, Changed);
    if (Changed) {
        QString Text = BuildConnectionString(Settings);
        if (!Added.isEmpty())
            Text += QLatin1Char(';') + Added.join(QLatin1Char(';'));
        return Text;
    }
    if (Added.isEmpty())
        return ConnectionString;
    QString Text = ConnectionString.trimmed();
    if (!Text.isEmpty() && !Text.endsWith(QLatin1Char(';')))
        Text += QLatin1Char(';');
    return Text + Added.join(QLatin1Char(';'));
}

QString MissingDatabaseFile(const QString& ConnectionString, const TDatabase& Database)
{
    TConnectionSettings Settings;
    if (!ParseConnectionString(ConnectionString, Settings))
        return QString();
    return Database.MissingDatabaseFile(Settings);
}

namespace {

// The login's password, which every driver takes.
const QStringList& CommonSecretKeys()
{
    static const QStringList Keys = {QStringLiteral("PWD"), QStringLiteral("PASSWORD")};
    return Keys;
}

bool AmongKeys(const QStringList& Keys, const QString& Key)
{
    return Keys.contains(Key.trimmed(), Qt::CaseInsensitive);
}

// Every driver's secret keys, and the secret options within keys, as
// alternatives of a regular expression.
QString SecretKeyPattern()
{
    QStringList Keys = CommonSecretKeys();
    for (const TDatabase* Database : KnownDatabases())
        Keys << Database->SecretKeys();
    return Keys.join(QLatin1Char('|'));
}

QString SecretOptionPattern()
{
    QStringList Options;
    for (const TDatabase* Database : KnownDatabases())
        Options << Database->SecretOptionNames();
    return Options.join(QLatin1Char('|'));
}

// The secret options' values within a setting's value, for any driver.
QStringList SecretOptionValues(const QString& Key, const QString& Value)
{
    QStringList Values;
    for (const TDatabase* Database : KnownDatabases())
        Values << Database->SecretOptionValues(Key, Value);
    return Values;
}

} // namespace

bool IsSecretKey(const TDatabase& Database, const QString& Key)
{
    return AmongKeys(CommonSecretKeys(), Key) || AmongKeys(Database.SecretKeys(), Key);
}

bool IsSecretKey(const QString& Key)
{
    if (AmongKeys(CommonSecretKeys(), Key))
        return true;
    for (const TDatabase* Database : KnownDatabases())
        if (AmongKeys(Database->SecretKeys(), Key))
            return true;
    return false;
}

bool HoldsSecret(const QString& ConnectionString)
{
    TConnectionSettings Settings;
    if (ParseConnectionString(ConnectionString, Settings)) {
        for (const auto& [Key, Value] : Settings)
            if (IsSecretKey(Key) || !SecretOptionValues(Key, Value).isEmpty())
                return true;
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
            Secrets << SecretOptionValues(Key, Value);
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
    QString Shown = Value;
    for (const TDatabase* Database : KnownDatabases())
        Shown = Database->MaskedOptions(Key, Shown);
    return Shown;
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
        QString Left = Value;
        for (const TDatabase* Database : KnownDatabases())
            Left = Database->OptionsWithoutSecrets(Key, Left, Removed);
        // Nothing else was in it: the key goes too.
        if (Left.isEmpty() && !Value.isEmpty())
            continue;
        Kept.append({Key, Left});
    }
    return Kept;
}

QString ConnectionStringForDisplay(const QString& ConnectionString)
{
    if (IsDatabaseUrl(ConnectionString))
        return MaskedUrl(ConnectionString);
    if (!HoldsSecret(ConnectionString))
        return ConnectionString;
    // The value's place in the text, so that everything else stays as typed;
    // a key of a string the parser refuses is found as the driver manager
    // would find it.
    static const QRegularExpression Setting(
        QStringLiteral("((?:^|;)\\s*([^=;{}]+?)\\s*=\\s*)(\\{(?:[^}]|\\}\\})*\\}|[^;]*)"));
    QString Shown;
    qsizetype At = 0;
    for (auto It = Setting.globalMatch(ConnectionString); It.hasNext();) {
        const QRegularExpressionMatch M = It.next();
        const QString Key = M.captured(2);
        QString Value = M.captured(3);
        if (IsSecretKey(Key))
            Value = Value.trimmed().isEmpty() ? Value : QStringLiteral("********");
        else
            for (const TDatabase* Database : KnownDatabases())
                Value = Database->MaskedOptions(Key, Value);
        Shown += QStringView(ConnectionString).mid(At, M.capturedEnd(1) - At);
        Shown += Value;
        At = M.capturedEnd(3);
    }
    Shown += QStringView(ConnectionString).mid(At);
    return Shown;
}

TConnectionAddress ConnectionAddress(const QString& ConnectionString)
{
    TConnectionAddress Address;
    TConnectionSettings Settings;
    if (!ParseConnectionString(ConnectionString, Settings))
        return Address;
    for (const auto& [Key, Value] : Settings) {
        const QString Name = Key.trimmed().toUpper();
        if (Name == QLatin1String("DRIVER"))
            Address.Driver = Value.trimmed();
        else if (Name == QLatin1String("DSN"))
            Address.Source = Value.trimmed();
        else if (Name == QLatin1String("SERVER") || Name == QLatin1String("SERVERNAME"))
            Address.Server = Value.trimmed();
        else if (Name == QLatin1String("PORT"))
            Address.Port = Value.trimmed();
        else if (Name == QLatin1String("DATABASE") || Name == QLatin1String("DB"))
            Address.Database = Value.trimmed();
    }
    return Address;
}

QString ConnectionTarget(const QString& ConnectionString)
{
    const auto [Driver, Source, Server, Port, Database] = ConnectionAddress(ConnectionString);
    if (Driver.isEmpty())
        return Source.isEmpty() ? QString() : QStringLiteral("the data source %1").arg(Source);
    const TDatabase& Unit = DatabaseNamed(Driver);
    const QString Product = Unit.Known() ? Unit.Name() : Driver;
    if (&Unit == &DatabaseNamed(QStringLiteral("SQLite")))
        return QStringLiteral("the SQLite database %1").arg(Database);
    QString Target = Product;
    if (!Server.isEmpty())
        Target += QStringLiteral(" at %1%2").arg(Server, Port.isEmpty() ? QString() : QLatin1Char(':') + Port);
    if (!Database.isEmpty())
        Target += QStringLiteral(", database %1").arg(Database);
    return Target;
}

