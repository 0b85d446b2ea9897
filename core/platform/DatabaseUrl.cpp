#include "DatabaseUrl.h"

#include "ADODB.h"
#include "ConnectionString.h"
#include "Database.h"
#include "Exceptions.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

enum class TKind { PostgreSQL, MariaDB, SQLite };

struct TScheme {
    const char* Name;
    TKind Kind;
};
const TScheme Schemes[] = {{"postgres", TKind::PostgreSQL}, {"postgresql", TKind::PostgreSQL},
                           {"mysql", TKind::MariaDB},       {"mysql2", TKind::MariaDB},
                           {"mariadb", TKind::MariaDB},     {"sqlite", TKind::SQLite},
                           {"sqlite3", TKind::SQLite}};

const TScheme* SchemeOf(const QString& Text)
{
    const qsizetype Colon = Text.indexOf(QLatin1Char(':'));
    if (Colon <= 0)
        return nullptr;
    const QString Name = Text.left(Colon).trimmed();
    for (const TScheme& Scheme : Schemes)
        if (Name.compare(QLatin1String(Scheme.Name), Qt::CaseInsensitive) == 0) {
            // A server's URL names its host after "//"; SQLite's is a path.
            if (Scheme.Kind != TKind::SQLite && !Text.mid(Colon + 1).startsWith(QLatin1String("//")))
                return nullptr;
            return &Scheme;
        }
    return nullptr;
}

const char* ProductName(TKind Kind)
{
    switch (Kind) {
    case TKind::PostgreSQL:
        return "PostgreSQL";
    case TKind::MariaDB:
        return "MariaDB";
    case TKind::SQLite:
        return "SQLite";
    }
    return "";
}

// The registered driver for the database: PostgreSQL's Unicode driver
// before its ANSI one, SQLite 3's before SQLite 2's.
QString DriverFor(TKind Kind, const TRegisteredDrivers& Drivers)
{
    const TDatabase& Wanted = DatabaseNamed(QLatin1String(ProductName(Kind)));
    QString Found;
    int FoundRank = -1;
    const QStringList Names = Drivers.Names ? Drivers.Names() : QStringList();
    for (const QString& Name : Names) {
        const QString Library = Drivers.Library ? Drivers.Library(Name) : QString();
        if (Library.isEmpty() || &DatabaseOfLibrary(Library) != &Wanted)
            continue;
        int Rank = 0;
        if (Kind == TKind::SQLite)
            Rank = Library.contains(QLatin1String("sqlite3")) ? 1 : -1;
        else if (Kind == TKind::PostgreSQL)
            Rank = Name.contains(QLatin1String("unicode"), Qt::CaseInsensitive) ? 1 : 0;
        if (Rank >= 0 && Rank > FoundRank) {
            Found = Name;
            FoundRank = Rank;
        }
    }
    if (Found.isEmpty())
        throw Exception(QStringLiteral("no ODBC driver for %1 is registered with the driver manager%2")
                            .arg(QLatin1String(ProductName(Kind)),
                                 Names.isEmpty() ? QString()
                                                 : QStringLiteral(" (registered: %1)")
                                                       .arg(Names.join(QStringLiteral(", ")))));
    return Found;
}

// "%zz" or a "%" at the end is no escape: the URL is refused rather than read
// another way.
QString Decoded(const QString& Text, const QString& What)
{
    static const QRegularExpression BadEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    if (BadEscape.match(Text).hasMatch())
        throw Exception(QStringLiteral("the URL's %1 has a \"%\" that is no percent escape").arg(What));
    return QUrl::fromPercentEncoding(Text.toUtf8());
}

// libpq's "key=value" list, a value quoted where it needs it.
QString LibpqOption(const QString& Key, const QString& Value)
{
    static const QRegularExpression Plain(QStringLiteral("\\A[^\\s'\\\\]+\\z"));
    if (Plain.match(Value).hasMatch())
        return Key + QLatin1Char('=') + Value;
    QString Quoted = Value;
    Quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return Key + QLatin1String("='") + Quoted + QLatin1Char('\'');
}

// The query's parameters in their order, decoded.
QList<QPair<QString, QString>> Parameters(const QString& Query)
{
    QList<QPair<QString, QString>> Found;
    if (Query.isEmpty())
        return Found;
    for (const QString& Part : Query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype Equals = Part.indexOf(QLatin1Char('='));
        const QString Key = Decoded(QString(Equals < 0 ? Part : Part.left(Equals)).replace(QLatin1Char('+'), QLatin1Char(' ')),
                                    QStringLiteral("query"));
        const QString Value =
            Equals < 0 ? QString()
                       : Decoded(Part.mid(Equals + 1).replace(QLatin1Char('+'), QLatin1Char(' ')), QStringLiteral("query"));
        Found.append({Key, Value});
    }
    return Found;
}

struct TParts {
    QString User, Password, Host, Port, Database;
    // A host list (host1:port1,host2:port2): each host with its port, or
    // empty where it has none. Host and Port are empty then.
    QList<QPair<QString, QString>> Hosts;
    QList<QPair<QString, QString>> Query;
};

// One host[:port] of the authority, the host in brackets where it is an
// IPv6 address.
QPair<QString, QString> HostAndPort(QString Authority)
{
    QPair<QString, QString> Address;
    if (Authority.startsWith(QLatin1Char('['))) {
        const qsizetype Close = Authority.indexOf(QLatin1Char(']'));
        if (Close < 0)
            throw Exception(QStringLiteral("the URL's IPv6 host has no closing \"]\""));
        Address.first = Authority.mid(1, Close - 1);
        Authority = Authority.mid(Close + 1);
        if (!Authority.isEmpty() && !Authority.startsWith(QLatin1Char(':')))
            throw Exception(QStringLiteral("the URL has \"%1\" after its IPv6 host").arg(Authority));
        Address.second = Authority.mid(1);
    } else {
        const qsizetype Colon = Authority.lastIndexOf(QLatin1Char(':'));
        Address.first = Decoded(Colon < 0 ? Authority : Authority.left(Colon), QStringLiteral("host"));
        if (Colon >= 0)
            Address.second = Authority.mid(Colon + 1);
    }
    static const QRegularExpression Digits(QStringLiteral("\\A[0-9]{1,5}\\z"));
    if (!Address.second.isEmpty() && !Digits.match(Address.second).hasMatch())
        throw Exception(QStringLiteral("the URL's port %1 is not a number").arg(Address.second));
    return Address;
}

// scheme://[user[:password]@]host[:port][/database][?query], host in
// brackets where it is an IPv6 address; each part percent-decoded.
TParts ServerParts(const QString& Url)
{
    TParts Parts;
    QString Rest = Url.mid(Url.indexOf(QLatin1String("//")) + 2);
    if (const qsizetype Hash = Rest.indexOf(QLatin1Char('#')); Hash >= 0)
        Rest.truncate(Hash);
    if (const qsizetype Question = Rest.indexOf(QLatin1Char('?')); Question >= 0) {
        Parts.Query = Parameters(Rest.mid(Question + 1));
        Rest.truncate(Question);
    }
    QString Authority = Rest;
    if (const qsizetype Slash = Rest.indexOf(QLatin1Char('/')); Slash >= 0) {
        Authority = Rest.left(Slash);
        Parts.Database = Decoded(Rest.mid(Slash + 1), QStringLiteral("database name"));
    }
    if (const qsizetype At = Authority.lastIndexOf(QLatin1Char('@')); At >= 0) {
        const QString UserInfo = Authority.left(At);
        Authority = Authority.mid(At + 1);
        const qsizetype Colon = UserInfo.indexOf(QLatin1Char(':'));
        Parts.User = Decoded(Colon < 0 ? UserInfo : UserInfo.left(Colon), QStringLiteral("user name"));
        if (Colon >= 0)
            Parts.Password = Decoded(UserInfo.mid(Colon + 1), QStringLiteral("password"));
    }
    // libpq's host list, as a cluster's URL names its nodes.
    if (Authority.contains(QLatin1Char(','))) {
        for (const QString& Each : Authority.split(QLatin1Char(',')))
            Parts.Hosts << HostAndPort(Each);
        return Parts;
    }
    const QPair<QString, QString> Address = HostAndPort(Authority);
    Parts.Host = Address.first;
    Parts.Port = Address.second;
    return Parts;
}

// A parameter that names a driver key by another name.
struct TRenamed {
    const char* Parameter;
    const char* Key;
};

QString Renamed(const QString& Parameter, std::initializer_list<TRenamed> Names)
{
    for (const TRenamed& Name : Names)
        if (Parameter.compare(QLatin1String(Name.Parameter), Qt::CaseInsensitive) == 0)
            return QLatin1String(Name.Key);
    return QString();
}

void Set(TConnectionSettings& Settings, const QString& Key, const QString& Value)
{
    for (auto& Setting : Settings)
        if (Setting.first.compare(Key, Qt::CaseInsensitive) == 0) {
            Setting.second = Value;
            return;
        }
    Settings.append({Key, Value});
}

// The URL's address as the driver's keys: the host under HostKey, then the
// port, the database, the user and the password, each where it is given.
void AddressSettings(const TParts& Parts, const QString& HostKey, TConnectionSettings& Settings)
{
    const std::pair<QString, const QString*> Parted[] = {{HostKey, &Parts.Host},
                                                          {QStringLiteral("Port"), &Parts.Port},
                                                          {QStringLiteral("Database"), &Parts.Database},
                                                          {QStringLiteral("Uid"), &Parts.User},
                                                          {QStringLiteral("Pwd"), &Parts.Password}};
    for (const auto& [Key, Value] : Parted)
        if (!Value->isEmpty())
            Set(Settings, Key, *Value);
}

void PostgreSQLSettings(const TParts& Parts, TConnectionSettings& Settings)
{
    AddressSettings(Parts, QStringLiteral("Server"), Settings);
    QStringList Options;
    // A host list goes to libpq whole, with a port for each host: the
    // driver's Server and Port take one of each.
    if (!Parts.Hosts.isEmpty()) {
        QStringList Hosts, Ports;
        for (const auto& [Host, Port] : Parts.Hosts) {
            Hosts << Host;
            Ports << (Port.isEmpty() ? QStringLiteral("5432") : Port);
        }
        Options << LibpqOption(QStringLiteral("host"), Hosts.join(QLatin1Char(',')))
                << LibpqOption(QStringLiteral("port"), Ports.join(QLatin1Char(',')));
    }
    for (const auto& [Parameter, Value] : Parts.Query) {
        // The parts of the address that libpq also takes as parameters (a
        // socket folder as the host) go where the driver reads them.
        const QString Key = Renamed(Parameter, {{"host", "Server"},
                                                {"port", "Port"},
                                                {"dbname", "Database"},
                                                {"user", "Uid"},
                                                {"password", "Pwd"},
                                                {"sslmode", "SSLMode"}});
        if (!Key.isEmpty())
            Set(Settings, Key, Value);
        else if (Parameter == Parameter.toLower() && IsLibpqOption(Parameter))
            Options << LibpqOption(Parameter, Value);
        else
            Set(Settings, Parameter, Value);
    }
    if (!Options.isEmpty())
        Set(Settings, QStringLiteral("pqopt"), Options.join(QLatin1Char(' ')));
}

void MariaDBSettings(const TParts& Parts, TConnectionSettings& Settings)
{
    if (!Parts.Hosts.isEmpty())
        throw Exception(QStringLiteral("a MariaDB URL names one host, not a list: name one node, or a proxy in front "
                                       "of them"));
    AddressSettings(Parts,
                    Parts.Host.startsWith(QLatin1Char('/')) ? QStringLiteral("Socket") : QStringLiteral("Server"),
                    Settings);
    for (const auto& [Parameter, Value] : Parts.Query) {
        if (Parameter.compare(QLatin1String("host"), Qt::CaseInsensitive) == 0) {
            Set(Settings, Value.startsWith(QLatin1Char('/')) ? QStringLiteral("Socket") : QStringLiteral("Server"),
                Value);
            continue;
        }
        // The names the frameworks' URLs use for the driver's keys.
        const QString Key = Renamed(Parameter, {{"socket", "Socket"},
                                                {"port", "Port"},
                                                {"database", "Database"},
                                                {"user", "Uid"},
                                                {"username", "Uid"},
                                                {"password", "Pwd"},
                                                {"charset", "Charset"},
                                                {"encoding", "Charset"},
                                                {"connect_timeout", "Conn_Timeout"},
                                                {"read_timeout", "Read_Timeout"},
                                                {"write_timeout", "Write_Timeout"},
                                                {"sslca", "SslCa"},
                                                {"ssl_ca", "SslCa"},
                                                {"ssl-ca", "SslCa"},
                                                {"sslcert", "SslCert"},
                                                {"ssl_cert", "SslCert"},
                                                {"ssl-cert", "SslCert"},
                                                {"sslkey", "SslKey"},
                                                {"ssl_key", "SslKey"},
                                                {"ssl-key", "SslKey"}});
        if (!Key.isEmpty()) {
            Set(Settings, Key, Value);
            continue;
        }
        // ssl-mode: the driver encrypts where asked, and verifies the
        // server's certificate where that is asked too.
        if (!Renamed(Parameter, {{"sslmode", ""}, {"ssl_mode", ""}, {"ssl-mode", ""}}).isNull()) {
            const QString Mode = Value.toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
            if (Mode == QLatin1String("disabled") || Mode == QLatin1String("preferred")) {
                continue;
            } else if (Mode == QLatin1String("required")) {
                Set(Settings, QStringLiteral("ForceTls"), QStringLiteral("1"));
            } else if (Mode == QLatin1String("verify_ca") || Mode == QLatin1String("verify_identity")) {
                Set(Settings, QStringLiteral("ForceTls"), QStringLiteral("1"));
                Set(Settings, QStringLiteral("SslVerify"), QStringLiteral("1"));
            } else {
                throw Exception(QStringLiteral("the URL's %1=%2 is not a mode Clearhold knows (disabled, preferred, "
                                               "required, verify_ca, verify_identity)")
                                    .arg(Parameter, Value));
            }
            continue;
        }
        Set(Settings, Parameter, Value);
    }
}

// sqlite:PATH, sqlite:/ABSOLUTE, sqlite:///RELATIVE, sqlite:////ABSOLUTE.
void SQLiteSettings(const QString& Url, TConnectionSettings& Settings)
{
    QString Rest = Url.mid(Url.indexOf(QLatin1Char(':')) + 1);
    QList<QPair<QString, QString>> Query;
    if (const qsizetype Question = Rest.indexOf(QLatin1Char('?')); Question >= 0) {
        Query = Parameters(Rest.mid(Question + 1));
        Rest.truncate(Question);
    }
    if (Rest.startsWith(QLatin1String("//"))) {
        Rest = Rest.mid(2);
        const qsizetype Slash = Rest.indexOf(QLatin1Char('/'));
        const QString Host = Slash < 0 ? Rest : Rest.left(Slash);
        if (!Host.isEmpty() && Host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            throw Exception(QStringLiteral("an SQLite URL names a file, not a host (%1)").arg(Host));
        Rest = Slash < 0 ? QString() : Rest.mid(Slash + 1);
    }
    const QString Path = Decoded(Rest, QStringLiteral("path"));
    if (Path.isEmpty())
        throw Exception(QStringLiteral("the SQLite URL names no database file"));
    Set(Settings, QStringLiteral("Database"), Path);
    for (const auto& [Parameter, Value] : Query)
        Set(Settings, Parameter, Value);
}

} // namespace

TRegisteredDrivers DriverManagerDrivers()
{
    return {[] { return OdbcDrivers(); }, [](const QString& Driver) { return RegisteredDriverLibrary(Driver); }};
}

bool IsDatabaseUrl(const QString& Text)
{
    return SchemeOf(Text.trimmed()) != nullptr;
}

QString UrlConnectionString(const QString& Given, const TRegisteredDrivers& Drivers)
{
    const QString Url = Given.trimmed();
    const TScheme* Scheme = SchemeOf(Url);
    if (!Scheme)
        throw Exception(QStringLiteral("not a database URL Clearhold reads (postgres://, postgresql://, mysql://, "
                                       "mysql2://, mariadb://, sqlite:, sqlite3:)"));
    TConnectionSettings Settings;
    Settings.append({QStringLiteral("Driver"), DriverFor(Scheme->Kind, Drivers)});
    try {
        switch (Scheme->Kind) {
        case TKind::PostgreSQL:
            PostgreSQLSettings(ServerParts(Url), Settings);
            break;
        case TKind::MariaDB:
            MariaDBSettings(ServerParts(Url), Settings);
            break;
        case TKind::SQLite:
            SQLiteSettings(Url, Settings);
            break;
        }
    } catch (const Exception& E) {
        throw Exception(QStringLiteral("%1: %2").arg(MaskedUrl(Url), E.Message()));
    }
    return BuildConnectionString(Settings);
}

QString AsConnectionString(const QString& Text)
{
    return IsDatabaseUrl(Text) ? UrlConnectionString(Text) : Text;
}

QString MaskedUrl(const QString& Given)
{
    // A password given as a parameter too.
    static const QRegularExpression InQuery(QStringLiteral("([?&](?:password|sslpassword)=)[^&#]*"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString Url = Given.trimmed();
    Url.replace(InQuery, QStringLiteral("\\1***"));
    const qsizetype Start = Url.indexOf(QLatin1String("//"));
    if (Start < 0)
        return Url;
    const qsizetype End = [&] {
        qsizetype E = Url.size();
        for (const QChar C : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')})
            if (const qsizetype At = Url.indexOf(C, Start + 2); At >= 0)
                E = std::min(E, At);
        return E;
    }();
    const qsizetype At = Url.lastIndexOf(QLatin1Char('@'), End - 1);
    if (At < Start)
        return Url;
    const qsizetype Colon = Url.indexOf(QLatin1Char(':'), Start + 2);
    if (Colon < 0 || Colon > At)
        return Url;
    return Url.left(Colon + 1) + QStringLiteral("***") + Url.mid(At);
}
