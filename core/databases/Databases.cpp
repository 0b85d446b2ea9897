#include "Units.h"

#include <QFileInfo>
#include <QRegularExpression>

// In the order their words are tried: a name holding "sqlite" is SQLite's
// whatever else it holds.
const QList<const TDatabase*>& KnownDatabases()
{
    static const QList<const TDatabase*> List = {&SQLiteDatabase(), &PostgreSQLDatabase(), &MariaDBDatabase(),
                                                 &SqlServerDatabase(), &OracleDatabase()};
    return List;
}

const TDatabase& DatabaseNamed(const QString& ProductOrDriver)
{
    const QString Name = ProductOrDriver.toLower();
    for (const TDatabase* Unit : KnownDatabases())
        for (const QString& Word : Unit->NameWords())
            if (Name.contains(Word))
                return *Unit;
    return GenericDatabase();
}

const TDatabase& DatabaseOfLibrary(const QString& Library)
{
    const QString Name = QFileInfo(Library).fileName().toLower();
    for (const TDatabase* Unit : KnownDatabases())
        if (Unit->IsDriverLibrary(Name))
            return *Unit;
    return GenericDatabase();
}

bool KeyNamed(const QString& Key, const char* Name)
{
    return Key.trimmed().compare(QLatin1String(Name), Qt::CaseInsensitive) == 0;
}

bool Blank(const QString& Text)
{
    for (const QChar C : Text)
        if (C.unicode() > 32)
            return false;
    return true;
}

QString NameKey(const QString& Schema, const QString& Name, bool Exact)
{
    if (Blank(Schema))
        return Exact ? Name : Name.toCaseFolded();
    if (Exact)
        return Schema + QChar(0x1F) + Name;
    return Schema.toCaseFolded() + QChar(0x1F) + Name.toCaseFolded();
}

QHash<QString, int> PlacesByName(const QList<TAskedTable>& Tables, bool Exact)
{
    QHash<QString, int> Places;
    // Backwards, as insert replaces: the first place wins for a table
    // listed twice.
    for (auto It = Tables.crbegin(); It != Tables.crend(); ++It)
        if (It->Named)
            Places.insert(NameKey(It->Schema, It->Name, Exact), It->Place);
    return Places;
}

QString StandardLiteral(const QString& Text)
{
    return QLatin1Char('\'') + QString(Text).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

namespace {

// A name as a body writes it, quotes taken off (a doubled quote inside
// read as one).
QString Unquoted(const QString& Part)
{
    if (Part.size() < 2)
        return Part;
    const QChar Open = Part.front();
    const QChar Close = Open == QLatin1Char('[') ? QLatin1Char(']') : Open;
    if ((Open != QLatin1Char('"') && Open != QLatin1Char('`') && Open != QLatin1Char('[')) || Part.back() != Close)
        return Part;
    QString Inner = Part.mid(1, Part.size() - 2);
    if (Open != QLatin1Char('['))
        Inner.replace(QString(2, Open), QString(Open));
    return Inner;
}

} // namespace

QList<QPair<QString, QString>> WrittenByBody(const QString& Body)
{
    // A name: quoted in any of the databases' quotes, or bare; at most one
    // dot-separated schema before it.
    static const QString Part = QStringLiteral("(?:\"(?:[^\"]|\"\")+\"|`(?:[^`]|``)+`|\\[[^\\]]+\\]|[\\w$]+)");
    static const QRegularExpression Writes(
        QStringLiteral("\\b(?:delete\\s+from(?:\\s+only)?|update(?:\\s+only|\\s+or\\s+\\w+|\\s+ignore|\\s+low_priority)*|"
                       "(?:insert|replace)(?:\\s+or\\s+\\w+|\\s+ignore|\\s+low_priority|\\s+delayed|\\s+high_priority)*"
                       "\\s+into)\\s+(%1)(?:\\s*\\.\\s*(%1))?")
            .arg(Part),
        QRegularExpression::CaseInsensitiveOption);
    QList<QPair<QString, QString>> Written;
    for (auto It = Writes.globalMatch(Body); It.hasNext();) {
        const QRegularExpressionMatch M = It.next();
        const QPair<QString, QString> Name = M.capturedLength(2) > 0
                                                 ? qMakePair(Unquoted(M.captured(1)), Unquoted(M.captured(2)))
                                                 : qMakePair(QString(), Unquoted(M.captured(1)));
        // "update ... set", a word that follows "update" in an upsert, is
        // no table.
        if (Name.first.isEmpty() && Name.second.compare(QLatin1String("set"), Qt::CaseInsensitive) == 0)
            continue;
        if (!Written.contains(Name))
            Written << Name;
    }
    return Written;
}
