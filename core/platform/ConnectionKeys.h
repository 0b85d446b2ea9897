#pragma once

#include "ConnectionString.h"
#include "Database.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// What a connection string may ask of a driver. A project file carries its
// connection string, and drivers read far more from it than where to
// connect: statements to run at the login, libraries to load, files to
// write, transactions to switch off. So the keys are accepted by name, per
// driver, and every other key is refused unless the user allows it; a list
// of forbidden keys could never keep up with what the drivers read.

// What the driver manager knows, asked while the string is checked.
struct TOdbcRegistry {
    // The library file registered for a driver name; empty where none is.
    std::function<QString(const QString& Driver)> DriverLibrary;
    // The driver that a configured data source uses; empty where none is.
    std::function<QString(const QString& DataSource)> DataSourceDriver;
};

// One key that the string may not set as it stands.
struct TKeyRefusal {
    // What the key does.
    using TReason = TKeyRisk;
    QString Key;
    QString Value;
    TReason Reason = TKeyRisk::krUnknownKey;
    // The whole refusal, passwords masked: "The connection string's key
    // ConnSettings runs SQL when connecting, which a project file may not do".
    QString Message;
    // What the key does, as the window's question says it: "it runs SQL
    // when connecting".
    QString Effect;

    // Whether the user may allow it all the same: not for a value that the
    // driver would read as other keys, which nobody has seen.
    bool Allowable() const { return Reason != TKeyRisk::krHiddenKey; }
    // "Key=Value", as an allowance remembers it.
    QString Setting() const { return Key + QLatin1Char('=') + Value; }
};

// What the check found in one connection string.
struct TConnectionKeys {
    // The database whose driver the string names (its registered library
    // decides), the generic one where it is none known here.
    const TDatabase* Database = &GenericDatabase();
    // The driver as messages name it: "PostgreSQL", "MariaDB", "SQLite", or
    // the registered name of another.
    QString DriverName;
    // Set where the string cannot be read as key=value pairs: then nothing
    // in it can be told apart, and the string is refused whole.
    QString Unreadable;
    QList<TKeyRefusal> Refusals;
    // The settings that switch the driver's transactions off ("NoTXN=1"):
    // harmless unless the run is to be one transaction.
    QStringList TransactionsOff;
};

TConnectionKeys CheckConnectionKeys(const QString& ConnectionString, const TOdbcRegistry& Registry);

// Whether the driver reads the key (letter case aside): its own keys and the
// ones every driver manager knows.
bool IsDriverKey(const TDatabase& Database, const QString& Key);

// The keys the user allows beyond the known ones.
struct TKeyAllowance {
    // By name, whatever the value (the command line's --allow-key).
    QStringList Keys;
    // By the exact "Key=Value" text (the window's question).
    QStringList Settings;

    bool Allows(const TKeyRefusal& Refusal) const;
    bool IsEmpty() const { return Keys.isEmpty() && Settings.isEmpty(); }
};

// What the user allowed a connection string beyond connecting: a driver
// library it names by its path, keys not known for its driver.
struct TConnectionAllowance {
    QString DriverLibrary;
    TKeyAllowance Keys;
};

// The first refusal of the check that the allowance does not cover, or
// null; an unreadable string is refused whatever is allowed.
const TKeyRefusal* FirstRefusal(const TConnectionKeys& Keys, const TKeyAllowance& Allowance);
// Throws Exception with the first refusal's message, as the routes that
// cannot ask refuse the string.
void RequireAllowedKeys(const TConnectionKeys& Keys, const TKeyAllowance& Allowance);

// "the connection string turns transactions off (NoTXN=1), so the run could
// not be undone at a failure"; empty where it does not, or where the run is
// not one transaction.
QString TransactionsOffRefusal(const TConnectionKeys& Keys, bool UseTransaction);

// The string as the driver gets it: an SQLite database is never created by
// connecting (NoCreat=1 unless the string sets it); a MariaDB or MySQL login
// is bounded by LoginSeconds; PostgreSQL's per-statement savepoints go
// (Protocol=7.4-1), and its sessions are named Clearhold (application_name).
// A key the string sets itself keeps its value.
QString WithDriverSettings(const QString& ConnectionString, const TDatabase& Database, int LoginSeconds);

// The database file the string names where it does not exist (SQLite's
// driver then only says that the connection failed); empty otherwise.
QString MissingDatabaseFile(const QString& ConnectionString, const TDatabase& Database);

// Secrets. Each driver has its list of the keys whose values are secrets,
// beside the keys it accepts: the login's password everywhere (PWD,
// Password), MariaDB's TLSKeyPwd, and within PostgreSQL's pqopt libpq's
// password and sslpassword. Where the driver is not known every driver's
// count: masking too much hides nothing anybody needs.

bool IsSecretKey(const TDatabase& Database, const QString& Key);
// A secret key of any driver known here.
bool IsSecretKey(const QString& Key);
// Whether the string has a secret key, with or without a value, or pqopt
// names a secret option. A text that is not made of pairs is looked through
// for such a key anywhere, so that a string the parser refuses is still
// taken for one holding a secret.
bool HoldsSecret(const QString& ConnectionString);
// Text with every secret value of the connection string written as
// asterisks wherever it appears: a driver manager's message may echo the
// string (a library name read up to an unclosed brace). Keys are found also
// where the string does not parse.
QString MaskSecrets(const QString& Text, const QString& ConnectionString);
// The string for showing: every secret's value as asterisks, the rest as it
// stands; and one setting's value, as the connection editor shows it.
QString ConnectionStringForDisplay(const QString& ConnectionString);
// The keys of a string that say where it connects, as given (trimmed);
// empty where the string names none or cannot be read.
struct TConnectionAddress {
    QString Driver, Source, Server, Port, Database;
};
TConnectionAddress ConnectionAddress(const QString& ConnectionString);

// Where the string connects, for a message: "PostgreSQL at 127.0.0.1:5432,
// database shop", "the SQLite database /home/me/shop.db", "the data source
// shop"; empty where it does not tell.
QString ConnectionTarget(const QString& ConnectionString);
QString SettingForDisplay(const QString& Key, const QString& Value);
// The settings with their secrets taken out: the secret keys dropped,
// pqopt's secret options removed from it (pqopt itself where nothing else is
// left). Removed names each secret that went ("Pwd", "pqopt password").
TConnectionSettings WithoutSecrets(const TConnectionSettings& Settings, QStringList& Removed);
