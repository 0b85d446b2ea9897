#include "ConnectionString.h"

#include "ConnectionKeys.h"
#include "IniFile.h"
#include "StrUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

bool NeedsBraces(const QString& Value)
{
    // Other values are written bare, even one with an inner "}": the parser gives braces a meaning
    // only where the value begins with "{".
    return Value.contains(QLatin1Char(';')) || Value.startsWith(QLatin1Char('{'));
}

} // namespace

bool ParseConnectionString(const QString& Text, TConnectionSettings& Settings)
{
    Settings.clear();
    const qsizetype N = Text.size();
    qsizetype i = 0;
    while (i < N) {
        const qsizetype Equals = Text.indexOf(QLatin1Char('='), i);
        const qsizetype Semicolon = Text.indexOf(QLatin1Char(';'), i);
        // A separator before the next "=" ends a part that has no key, as in ";;A=1". It must be
        // stepped over first, or the key would be cut from text that spans two parts.
        if (Semicolon >= 0 && (Equals < 0 || Semicolon < Equals)) {
            // An empty part between two separators is allowed, text is not.
            if (!Text.mid(i, Semicolon - i).trimmed().isEmpty())
                return false;
            i = Semicolon + 1;
            continue;
        }
        // No "=" is left, so only blanks may follow the last pair: "A=1; " parses, "A=1;B" does
        // not.
        if (Equals < 0)
            return Text.mid(i).trimmed().isEmpty();
        const QString Key = Text.mid(i, Equals - i).trimmed();
        if (Key.isEmpty() || Key.contains(QLatin1Char('{')) || Key.contains(QLatin1Char('}')))
            return false;
        qsizetype p = Equals + 1;
        // Spaces are skipped only to look for an opening brace. A bare value is cut from right
        // after the "=", so "A= x" gives " x" and callers trim where that matters.
        while (p < N && Text[p] == QLatin1Char(' '))
            ++p;
        QString Value;
        if (p < N && Text[p] == QLatin1Char('{')) {
            qsizetype q = p + 1;
            bool Closed = false;
            while (q < N) {
                if (Text[q] == QLatin1Char('}')) {
                    // A doubled brace is one literal "}" and does not close the value: {x}}y;z}
                    // reads as x}y;z.
                    if (q + 1 < N && Text[q + 1] == QLatin1Char('}')) {
                        Value += QLatin1Char('}');
                        q += 2;
                        continue;
                    }
                    Closed = true;
                    break;
                }
                Value += Text[q++];
            }
            if (!Closed)
                return false;
            ++q;
            while (q < N && Text[q] == QLatin1Char(' '))
                ++q;
            if (q < N && Text[q] != QLatin1Char(';'))
                return false;
            // The next part starts from q, not from Semicolon, which may lie inside the braces. At
            // the end of the text i becomes N + 1 and the loop stops.
            i = q + 1;
        } else {
            const qsizetype End = Semicolon >= 0 ? Semicolon : N;
            Value = Text.mid(Equals + 1, End - Equals - 1);
            i = End + 1;
        }
        Settings.append({Key, Value});
    }
    return true;
}

QString BuildConnectionString(const TConnectionSettings& Settings)
{
    QStringList Parts;
    for (const auto& [Key, Value] : Settings) {
        if (Key.trimmed().isEmpty())
            continue;
        QString Written = Value;
        if (NeedsBraces(Value)) {
            // Doubling comes before the outer braces are added, or the closing one would be
            // doubled too. The value a;b} becomes {a;b}}}, which the parser reads back as a;b}.
            Written.replace(QLatin1Char('}'), QLatin1String("}}"));
            Written = QLatin1Char('{') + Written + QLatin1Char('}');
        }
        Parts << Key.trimmed() + QLatin1Char('=') + Written;
    }
    return Parts.join(QLatin1Char(';'));
}


QString FileDataSourcePath(const QString& Name)
{
    QString Path = Name.trimmed();
    if (!QDir::isAbsolutePath(Path)) {
        const QString System = qEnvironmentVariableIsEmpty("ODBCSYSINI") ? QStringLiteral("/etc")
                                                                          : qEnvironmentVariable("ODBCSYSINI");
        const QString Inst = qEnvironmentVariableIsEmpty("ODBCINSTINI") ? QStringLiteral("odbcinst.ini")
                                                                         : qEnvironmentVariable("ODBCINSTINI");
        QString Folder =
            TIniFile(System + QLatin1Char('/') + Inst).ReadString(QStringLiteral("ODBC"), QStringLiteral("FileDSNPath"),
                                                                 QString());
        if (Folder.isEmpty())
            Folder = System + QStringLiteral("/ODBCDataSources");
        Path = Folder + QLatin1Char('/') + Path;
    }
    if (!Path.endsWith(QLatin1String(".dsn")))
        Path += QLatin1String(".dsn");
    return Path;
}

TFileDataSource ReadFileDataSource(const QString& Name)
{
    TFileDataSource Source;
    Source.Path = FileDataSourcePath(Name);
    QFile File(Source.Path);
    if (!QFileInfo(Source.Path).isFile() || !File.open(QIODevice::ReadOnly)) {
        Source.Problem = QStringLiteral("The connection string's file data source %1 cannot be read: %2")
                             .arg(Source.Path, QFileInfo::exists(Source.Path) && !QFileInfo(Source.Path).isFile()
                                                   ? QStringLiteral("it is not a regular file")
                                                   : File.errorString());
        return Source;
    }
    File.close();
    const TIniFile Ini(Source.Path);
    for (const QString& Key : Ini.ReadSection(QStringLiteral("ODBC"))) {
        const QString Value = Ini.ReadString(QStringLiteral("ODBC"), Key, QString());
        const QString Trimmed = Key.trimmed();
        if (Trimmed.compare(QLatin1String("FILEDSN"), Qt::CaseInsensitive) == 0
            || Trimmed.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0) {
            Source.Problem = QStringLiteral("The file data source %1 names %2 (%3=%4), whose settings would be read "
                                            "unchecked: give the settings in the file itself")
                                 .arg(Source.Path,
                                      Trimmed.size() == 3 ? QStringLiteral("a configured data source")
                                                          : QStringLiteral("another file data source"),
                                      Trimmed, Value);
            return Source;
        }
        Source.Settings.append({Trimmed, Value});
    }
    return Source;
}

QString JoinFileDataSource(const QString& ConnectionString, QString& Problem)
{
    Problem.clear();
    TConnectionSettings Settings;
    if (!ParseConnectionString(ConnectionString, Settings))
        return ConnectionString;
    const auto Named = [](const QString& Key, const char* Name) {
        return Key.trimmed().compare(QLatin1String(Name), Qt::CaseInsensitive) == 0;
    };
    const auto File = std::find_if(Settings.cbegin(), Settings.cend(),
                                   [&](const auto& Setting) { return Named(Setting.first, "FILEDSN"); });
    if (File == Settings.cend())
        return ConnectionString;
    const TFileDataSource Source = ReadFileDataSource(File->second);
    if (!Source.Problem.isEmpty()) {
        Problem = Source.Problem;
        return ConnectionString;
    }
    // The string's own keys win, as the driver manager joins them.
    TConnectionSettings Joined;
    for (const auto& Setting : Settings)
        if (!Named(Setting.first, "FILEDSN"))
            Joined.append(Setting);
    for (const auto& Setting : Source.Settings)
        if (std::none_of(Joined.cbegin(), Joined.cend(), [&](const auto& Own) {
                return Own.first.trimmed().compare(Setting.first, Qt::CaseInsensitive) == 0;
            }))
            Joined.append(Setting);
    return BuildConnectionString(Joined);
}

namespace {

// The keys of a string the parser refuses, found as the driver manager would
// find them at the start of any part.
TConnectionSettings ScanSettings(const QString& Text)
{
    // A braced value ends at the first "}", doubled or not, and the search resumes there. In
    // A={x}};DRIVER=/p;} the parser sees one key, A, while this scan also finds DRIVER with the
    // value /p.
    static const QRegularExpression Key(QStringLiteral("(?:^|;)\\s*([^=;{}]+?)\\s*=\\s*(?:\\{([^}]*)\\}?|([^;]*))"));
    TConnectionSettings Settings;
    for (auto It = Key.globalMatch(Text); It.hasNext();) {
        const QRegularExpressionMatch M = It.next();
        Settings.append({M.captured(1), M.captured(2).isNull() ? M.captured(3) : M.captured(2)});
    }
    return Settings;
}

bool IsKey(const QString& Key, const char* Name)
{
    return Key.trimmed().compare(QLatin1String(Name), Qt::CaseInsensitive) == 0;
}

} // namespace

namespace {

// "Postgres": the drivers whose names hold it, or that are a typo away.
QStringList LikelyDrivers(const QString& Name, const QStringList& Registered)
{
    QStringList Likely;
    QStringList Lowered;
    for (const QString& Driver : Registered) {
        Lowered << Driver.toLower();
        if (Driver.contains(Name, Qt::CaseInsensitive) || Name.contains(Driver, Qt::CaseInsensitive))
            Likely << Driver;
    }
    for (const QString& Close : CloseMatches(Name.toLower(), Lowered))
        if (const QString& Driver = Registered[Lowered.indexOf(Close)]; !Likely.contains(Driver))
            Likely << Driver;
    return Likely;
}

} // namespace

TNativeCode NativeCodeNamedBy(const QString& ConnectionString,
                              const std::function<bool(const QString&)>& IsRegisteredDriver,
                              const std::function<QStringList()>& RegisteredDrivers)
{
    // The driver manager's own reading of an odd string (a brace not
    // closed, "}}" inside braces) may differ from ours: a key that either
    // reading finds counts.
    TConnectionSettings Settings;
    const bool Parsed = ParseConnectionString(ConnectionString, Settings);
    if (!Parsed)
        Settings.clear();
    for (const auto& Setting : ScanSettings(ConnectionString)) {
        const bool Known = std::any_of(Settings.cbegin(), Settings.cend(), [&](const auto& Parsed) {
            return Parsed.first.trimmed().compare(Setting.first.trimmed(), Qt::CaseInsensitive) == 0
                && Parsed.second.trimmed() == Setting.second.trimmed();
        });
        if (!Known)
            Settings.append(Setting);
    }

    TNativeCode Code;
    QStringList Drivers;
    QString FileDsn;
    for (const auto& [Key, Value] : Settings) {
        if (IsKey(Key, "DRIVER"))
            Drivers << Value.trimmed();
        else if (IsKey(Key, "FILEDSN"))
            FileDsn = Value.trimmed();
        else if (IsKey(Key, "PLUGIN_DIR") && Code.Refusal.isEmpty())
            Code.Refusal = QStringLiteral("The connection string names a folder of driver plug-ins (%1=%2), from "
                                          "which the driver would load code: remove it, and install the plug-ins "
                                          "where the driver looks by default.")
                               .arg(Key.trimmed(), Value.trimmed());
        else if (IsKey(Key, "LOADEXT") && Code.Refusal.isEmpty())
            Code.Refusal = QStringLiteral("The connection string names extension libraries for the driver to load "
                                          "(%1=%2): remove them, and load extensions from the statement template "
                                          "where you trust them.")
                               .arg(Key.trimmed(), Value.trimmed());
        else if (IsKey(Key, "SAVEFILE") && Code.Refusal.isEmpty())
            Code.Refusal = QStringLiteral("The connection string has the driver manager write a file (%1=%2): "
                                          "remove the key.")
                               .arg(Key.trimmed(), Value.trimmed());
    }
    if (Drivers.size() > 1 && Code.Refusal.isEmpty())
        Code.Refusal = QStringLiteral("The connection string names more than one driver (%1): keep one Driver key.")
                           .arg(Drivers.join(QStringLiteral(", ")));
    // A file data source names its driver in its [ODBC] section, unless the
    // string names one itself.
    if (Drivers.isEmpty() && !FileDsn.isEmpty())
        for (const auto& [Key, Value] : ReadFileDataSource(FileDsn).Settings)
            if (IsKey(Key, "DRIVER"))
                Drivers << Value.trimmed();
    // A refusal may quote a value that an odd string runs on into its password.
    Code.Refusal = MaskSecrets(Code.Refusal, ConnectionString);
    for (const QString& Driver : Drivers) {
        if (Driver.isEmpty())
            continue;
        if (Driver.contains(QLatin1Char('/')) || Driver.contains(QLatin1Char('\\'))
            || (QFileInfo::exists(Driver) && !(IsRegisteredDriver && IsRegisteredDriver(Driver)))) {
            Code.DriverLibrary = Driver;
            break;
        }
        // Else the driver manager would only say that it cannot open the lib.
        if (Code.UnknownDriver.isEmpty() && Parsed && IsRegisteredDriver && RegisteredDrivers
            && !IsRegisteredDriver(Driver)) {
            const QStringList Registered = RegisteredDrivers();
            const QStringList Likely = LikelyDrivers(Driver, Registered);
            Code.UnknownDriver =
                QStringLiteral("the ODBC driver %1 is not registered with the driver manager (%2)%3")
                    .arg(Driver,
                         Registered.isEmpty() ? QStringLiteral("it lists none")
                                              : QStringLiteral("registered: %1").arg(Registered.join(QStringLiteral(", "))),
                         Likely.isEmpty() ? QString()
                                          : QStringLiteral(": did you mean %1?").arg(Likely.join(QStringLiteral(" or "))));
        }
    }
    return Code;
}

QString DriverLibraryRefusal(const QString& Library)
{
    return QStringLiteral("The connection string loads the driver library %1, which a project file may not do: "
                          "register it with the ODBC driver manager (odbcinst -i -d) and name it by its "
                          "registered name.")
        .arg(Library);
}
