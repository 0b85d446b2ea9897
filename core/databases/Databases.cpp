#include "Units.h"

#include <QFileInfo>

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

QString NameKey(const QString& Schema, const QString& Name)
{
    if (Blank(Schema))
        return Name.toCaseFolded();
    return Schema.toCaseFolded() + QChar(0x1F) + Name.toCaseFolded();
}

QHash<QString, int> PlacesByName(const QList<TAskedTable>& Tables)
{
    QHash<QString, int> Places;
    for (const TAskedTable& Table : Tables)
        if (Table.Named && !Places.contains(NameKey(Table.Schema, Table.Name)))
            Places.insert(NameKey(Table.Schema, Table.Name), Table.Place);
    return Places;
}

QString StandardLiteral(const QString& Text)
{
    return QLatin1Char('\'') + QString(Text).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}
