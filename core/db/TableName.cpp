#include "TableName.h"

#include "ConnectionString.h"
#include "StrUtils.h"

#include <QSet>
#include <QStringTokenizer>

#include <algorithm>

namespace {

bool IsAsciiDigit(QChar C)
{
    return C >= QLatin1Char('0') && C <= QLatin1Char('9');
}

// A letter or digit of any script, or an ASCII one. Surrogates (characters
// beyond the first plane) are not: MariaDB reads none of them unquoted.
bool IsWordCharacter(QChar C)
{
    return C == QLatin1Char('_') || C.isLetterOrNumber();
}

// Joins the folded parts of a key in place of the dot, so that a dot inside a quoted name stays
// distinct: a.b gives two parts around this character, while "a.b" gives the single part a.b.
const QChar KeySeparator(0x1F);

} // namespace

TIdentifierRules::TIdentifierRules(const TDatabase& Database, const QString& Quote)
    : FDatabase(&Database), FQuote(Quote), FExactNames(Database.ComparesNamesExactly(TConnected()))
{
}

TIdentifierRules TIdentifierRules::ForDbms(const QString& DbmsName, const QString& Quote)
{
    return TIdentifierRules(DatabaseNamed(DbmsName), Quote);
}

TIdentifierRules TIdentifierRules::ForDriver(const QString& DriverName)
{
    const TDatabase& Database = DatabaseNamed(DriverName);
    if (&Database == &GenericDatabase())
        return TIdentifierRules();
    return TIdentifierRules(Database, Database.DefaultQuote());
}

// The first DRIVER key decides, whatever its letter case. A string that does not parse, or that
// has no such key, gives the default rules.
TIdentifierRules TIdentifierRules::ForConnectionString(const QString& ConnectionString)
{
    TConnectionSettings Settings;
    if (ParseConnectionString(ConnectionString, Settings))
        for (const auto& [Key, Value] : Settings)
            if (Key.compare(QLatin1String("DRIVER"), Qt::CaseInsensitive) == 0)
                return ForDriver(Value);
    return TIdentifierRules();
}

QString TIdentifierRules::SchemaOf(const QString& Catalog, const QString& Schema) const
{
    if (!FDatabase->SchemaIsDatabase() || !IsBlank(Schema) || IsBlank(Catalog)
        || Catalog.compare(FDefaultCatalog, Qt::CaseInsensitive) == 0)
        return Schema;
    return Catalog;
}

bool TIdentifierRules::IsPlain(QStringView Part) const
{
    if (Part.isEmpty())
        return false;
    bool AllDigits = true;
    QChar FirstOther;
    for (qsizetype i = 0; i < Part.size(); ++i) {
        const QChar C = Part[i];
        if (IsAsciiDigit(C)) {
            continue;
        }
        if (AllDigits)
            FirstOther = C;
        AllDigits = false;
        if (IsWordCharacter(C))
            continue;
        // Characters some databases read in a name: "$", "#", "@", most of
        // them never at its start, where they mark parameters, variables or
        // temporary tables.
        if (FDatabase->PlainCharacter(C, i > 0))
            continue;
        return false;
    }
    if (AllDigits)
        return false;
    if (IsAsciiDigit(Part[0])) {
        // Few databases read a name that starts with a digit, and none where
        // it would read as a number (1e5, 0x1f, 0b01).
        if (!FDatabase->PlainNameStartsWithDigit())
            return false;
        if (QStringView(u"eExXbB").contains(FirstOther))
            return false;
    }
    return true;
}

bool TIdentifierRules::Opens(QChar C, QChar& Closing) const
{
    // The quotes each database reads around an identifier, besides the one
    // its driver names.
    const QStringView Quotes = FDatabase->QuotesRead();
    if ((FQuote.isEmpty() || C != FQuote[0]) && !Quotes.contains(C))
        return false;
    Closing = C == QLatin1Char('[') ? QLatin1Char(']') : C;
    return true;
}

QString TIdentifierRules::Quoted(const QString& Part) const
{
    QString Text;
    Text.reserve(Part.size() + 2 * FQuote.size());
    Text += FQuote;
    // The empty quote is tested first because every text contains the empty string, and replacing
    // that would change the name. Otherwise a quote inside the name is doubled: a"b becomes
    // "a""b".
    if (FQuote.isEmpty() || !Part.contains(FQuote))
        Text += Part;
    else
        Text += QString(Part).replace(FQuote, FQuote + FQuote);
    Text += FQuote;
    return Text;
}

namespace {

// Whether a part of the entry starts with a quote the database reads; an
// entry without one is split at every dot and needs no parsing.
bool HasQuotedPart(const QString& Entry, const TIdentifierRules& Rules)
{
    QChar Closing;
    // Only the start of a part counts, so the quote in a"b is an ordinary character of a bare
    // name.
    for (qsizetype i = 0; i < Entry.size(); ++i)
        if ((i == 0 || Entry[i - 1] == QLatin1Char('.')) && Rules.Opens(Entry[i], Closing))
            return true;
    return false;
}

} // namespace

// Splits an entry into its parts, each with its bare name and the text as written: main."a.b"
// gives main and a.b, the second written "a.b". On false, Parts may hold the parts read before the
// failure and must not be used.
bool ParseTableEntry(const QString& Entry, const TIdentifierRules& Rules, QList<TNamePart>& Parts)
{
    Parts.clear();
    const qsizetype N = Entry.size();
    qsizetype i = 0;
    // Each pass starts at the first character of a part. An empty entry fails in the first pass,
    // as an empty bare part.
    while (true) {
        TNamePart Part;
        const qsizetype Start = i;
        QChar Closing;
        if (i < N && Rules.Opens(Entry[i], Closing)) {
            Part.Quoted = true;
            ++i;
            bool Closed = false;
            while (i < N) {
                if (Entry[i] == Closing) {
                    // A bracket closes at its first "]"; a quote doubled
                    // stands for itself.
                    if (Closing != QLatin1Char(']') && i + 1 < N && Entry[i + 1] == Closing) {
                        Part.Name += Closing;
                        i += 2;
                        continue;
                    }
                    Closed = true;
                    ++i;
                    break;
                }
                Part.Name += Entry[i++];
            }
            // Refuses a quote that never closes, and text straight after a closing one, as in
            // "a"b.
            if (!Closed || (i < N && Entry[i] != QLatin1Char('.')))
                return false;
        } else {
            while (i < N && Entry[i] != QLatin1Char('.'))
                ++i;
            Part.Name = Entry.mid(Start, i - Start);
            if (Part.Name.isEmpty())
                return false;
        }
        Part.Written = Entry.mid(Start, i - Start);
        Parts.append(Part);
        if (i >= N)
            return true;
        ++i; // the dot
        if (i >= N)
            return false; // a trailing dot leaves an empty part
    }
}

QString CatalogueEntry(const QString& Schema, const QString& Table, const TIdentifierRules& Rules)
{
    auto Written = [&](const QString& Part) { return StandsBare(Part, Rules) ? Part : Rules.Quoted(Part); };
    if (IsBlank(Schema))
        return Written(Table);
    return Written(Schema) + QLatin1Char('.') + Written(Table);
}

// The entry as SQL statements take it: bare parts are quoted and quoted ones stay as written, so
// main."T" becomes "main"."T". An entry that cannot be split, such as a..b, is quoted whole as one
// name.
QString QuotedEntry(const QString& Entry, const TIdentifierRules& Rules)
{
    // The usual entry, bare parts only, without building its parts.
    if (!HasQuotedPart(Entry, Rules)) {
        const QList<QStringView> Bare = QStringView(Entry).split(QLatin1Char('.'));
        if (std::any_of(Bare.cbegin(), Bare.cend(), [](QStringView Part) { return Part.isEmpty(); }))
            return Rules.Quoted(Entry);
        QString Quoted;
        // Room for two quote characters a part and two to spare: a.b reserves 3 + 4 + 2 = 9, and
        // "a"."b" takes 7.
        Quoted.reserve(Entry.size() + 2 * Bare.size() + 2);
        for (QStringView Part : Bare) {
            if (!Quoted.isEmpty())
                Quoted += QLatin1Char('.');
            Quoted += Rules.Quoted(Part.toString());
        }
        return Quoted;
    }
    QList<TNamePart> Parts;
    if (!ParseTableEntry(Entry, Rules, Parts))
        return Rules.Quoted(Entry);
    QStringList Written;
    for (const TNamePart& Part : Parts)
        Written << (Part.Quoted ? Part.Written : Rules.Quoted(Part.Name));
    return Written.join(QLatin1Char('.'));
}

bool IsPlainEntry(const QString& Entry, const TIdentifierRules& Rules)
{
    if (Entry.isEmpty() || Entry.contains(QChar(0)) || Entry.contains(QLatin1Char('\r'))
        || Entry.contains(QLatin1Char('\n')))
        return false;
    // A bare part that the database would fold names another table than
    // the list's, whose checks take it as written (public.Orders on
    // PostgreSQL is public.orders in a statement).
    const bool Folds = Rules.ExactNames() && Rules.Database().Folding() != TFolding::fdNone;
    // The usual entry, bare parts only, part by part without copying.
    if (!HasQuotedPart(Entry, Rules)) {
        for (QStringView Part : QStringTokenizer(QStringView(Entry), u'.'))
            if (!Rules.IsPlain(Part) || (Folds && !StandsBare(Part.toString(), Rules)))
                return false;
        return true;
    }
    QList<TNamePart> Parts;
    if (!ParseTableEntry(Entry, Rules, Parts))
        return false;
    for (const TNamePart& Part : Parts)
        if (!Part.Quoted && (!Rules.IsPlain(Part.Name) || (Folds && !StandsBare(Part.Name, Rules))))
            return false;
    return true;
}

namespace {

// A name as the database compares it: as it has it where it tells letter
// case apart, else folded.
QString Compared(const QString& Name, const TIdentifierRules& Rules)
{
    return Rules.ExactNames() ? Name : Name.toCaseFolded();
}

// A name written without quotes as the database would read it in a
// statement: folded where it folds such names.
QString Folded(const QString& Name, const TIdentifierRules& Rules)
{
    switch (Rules.Database().Folding()) {
    case TFolding::fdLower:
        return Name.toLower();
    case TFolding::fdUpper:
        return Name.toUpper();
    case TFolding::fdNone:
        break;
    }
    return Name;
}

} // namespace

bool StandsBare(const QString& Name, const TIdentifierRules& Rules)
{
    // "Users" on PostgreSQL is plain, but read without quotes it is users.
    return Rules.IsPlain(Name) && (!Rules.ExactNames() || Folded(Name, Rules) == Name);
}

QString PartKey(const TNamePart& Part, const TIdentifierRules& Rules)
{
    // A part names the table as written, quoted or not: the statement that
    // %QUOTED_TABLE% makes of it names that table.
    return Compared(Part.Name, Rules);
}

QString TableKey(const QString& Entry, const TIdentifierRules& Rules)
{
    // The usual entry, bare parts only: folded whole, each dot a separator.
    // Case folding maps no character to a dot or from one.
    if (!HasQuotedPart(Entry, Rules)) {
        const QStringView View(Entry);
        if (View.isEmpty() || View.startsWith(QLatin1Char('.')) || View.endsWith(QLatin1Char('.'))
            || View.contains(QLatin1String("..")))
            return Compared(Entry, Rules);
        QString Key = Compared(Entry, Rules);
        Key.replace(QLatin1Char('.'), KeySeparator);
        return Key;
    }
    QList<TNamePart> Parts;
    if (!ParseTableEntry(Entry, Rules, Parts))
        return Compared(Entry, Rules);
    QString Key;
    for (const TNamePart& Part : Parts) {
        if (!Key.isEmpty())
            Key += KeySeparator;
        Key += PartKey(Part, Rules);
    }
    return Key;
}

QString TableKey(const QString& Schema, const QString& Table, const TIdentifierRules& Rules)
{
    return NameKey(Schema, Table, Rules.ExactNames());
}

QStringList NotYetListed(const QStringList& Listed, const QStringList& Candidates, const TIdentifierRules& Rules)
{
    QSet<QString> Keys;
    for (const QString& Name : Listed)
        Keys.insert(TableKey(Name, Rules));
    QStringList Added;
    for (const QString& Name : Candidates) {
        const QString Key = TableKey(Name, Rules);
        if (!Keys.contains(Key)) {
            // Also drops repeats among the candidates: with a listed, the candidates A, b, B add
            // only b.
            Keys.insert(Key);
            Added << Name;
        }
    }
    return Added;
}

TTableName::TTableName(const QString& Entry, const TIdentifierRules& Rules) : FEntry(Entry), FRules(Rules)
{
    // The usual entry, bare parts only: its parts are the text between the
    // dots, and its key the text folded, each dot a separator (case folding
    // maps no character to a dot or from one).
    if (!HasQuotedPart(Entry, Rules)) {
        const QStringView View(Entry);
        FParsed = !(View.isEmpty() || View.startsWith(QLatin1Char('.')) || View.endsWith(QLatin1Char('.'))
                    || View.contains(QLatin1String("..")));
        FBare = FParsed;
        FKey = Compared(Entry, Rules);
        if (FParsed)
            FKey.replace(QLatin1Char('.'), KeySeparator);
        return;
    }
    // Read once: the key and the parts come from one parse.
    FParsed = ParseTableEntry(Entry, Rules, FParts);
    if (!FParsed) {
        FKey = Compared(Entry, Rules);
        FParts = {};
        return;
    }
    for (const TNamePart& Part : FParts) {
        if (!FKey.isEmpty())
            FKey += KeySeparator;
        FKey += PartKey(Part, Rules);
    }
}

bool TTableName::Parts(QList<TNamePart>& Parts) const
{
    if (!FBare) {
        Parts = FParts;
        return FParsed;
    }
    Parts.clear();
    if (!FEntry.contains(QLatin1Char('.'))) {
        Parts.append({FEntry, FEntry, false});
        return true;
    }
    for (const QString& Name : FEntry.split(QLatin1Char('.')))
        Parts.append({Name, Name, false});
    return true;
}

QString TTableName::Quoted() const
{
    if (!FParsed)
        return FRules.Quoted(FEntry);
    if (FBare)
        return QuotedEntry(FEntry, FRules);
    QList<TNamePart> Read;
    Parts(Read);
    QString Quoted;
    for (const TNamePart& Part : Read) {
        if (!Quoted.isEmpty())
            Quoted += QLatin1Char('.');
        Quoted += Part.Quoted ? Part.Written : FRules.Quoted(Part.Name);
    }
    return Quoted;
}

TTableName::TTableName(const QString& Entry, const QString& Schema, const QString& Table,
                       const TIdentifierRules& Rules)
    : FEntry(Entry), FKey(TableKey(Schema, Table, Rules)), FParsed(true), FRules(Rules)
{
    // The catalogue's parts as it gave them, each quoted once.
    const auto Part = [&Rules](const QString& Name) {
        const bool Quoted = !StandsBare(Name, Rules);
        return TNamePart{Name, Quoted ? Rules.Quoted(Name) : Name, Quoted};
    };
    if (!IsBlank(Schema))
        FParts << Part(Schema);
    FParts << Part(Table);
    FBare = std::none_of(FParts.cbegin(), FParts.cend(), [](const TNamePart& Part) { return Part.Quoted; });
    if (FBare)
        FParts = {};
}

// One result for each table, in the same order, so that a place in the list means the same table
// before and after.
QList<TTableName> ReadAllWith(const QList<TTableName>& Tables, const TIdentifierRules& Rules)
{
    QList<TTableName> Read;
    Read.reserve(Tables.size());
    for (const TTableName& Table : Tables)
        Read.append(Table.ReadWith(Rules));
    return Read;
}

QStringList EntriesOf(const QList<TTableName>& Tables)
{
    QStringList Entries;
    Entries.reserve(Tables.size());
    for (const TTableName& Table : Tables)
        Entries << Table.Entry();
    return Entries;
}

// Entries that repeat or cannot be parsed are kept, so places match those in Entries.
QList<TTableName> TableNames(const QStringList& Entries, const TIdentifierRules& Rules)
{
    QList<TTableName> Names;
    Names.reserve(Entries.size());
    for (const QString& Entry : Entries)
        Names.append(TTableName(Entry, Rules));
    return Names;
}
