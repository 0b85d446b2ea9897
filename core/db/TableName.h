#pragma once

#include <QList>
#include <QString>

#include "Database.h"

// How one database reads a table's name in a statement: which characters
// stand in an unquoted identifier, and which quotes it knows. A name that
// reads as another table (MariaDB takes "victim#" for "victim" and a
// comment; every database takes "a.b" for table b of a) must never be
// written or run as it stands.
class TIdentifierRules {
public:
    // The SQL standard's: nothing known beyond its double quote.
    TIdentifierRules() = default;
    TIdentifierRules(const TDatabase& Database, const QString& Quote);

    // From the product name a connected driver gives ("PostgreSQL",
    // "SQLite", "MariaDB", ...) and its identifier quote.
    static TIdentifierRules ForDbms(const QString& DbmsName, const QString& Quote);
    // From the driver a connection string names, before connecting; the
    // standard's where the name tells nothing.
    static TIdentifierRules ForDriver(const QString& DriverName);
    // From a connection string's Driver key (or nothing, for a DSN).
    static TIdentifierRules ForConnectionString(const QString& ConnectionString);

    // The database whose rules these are.
    const TDatabase& Database() const { return *FDatabase; }
    bool Known() const { return FDatabase != &GenericDatabase(); }
    // The quote the database writes identifiers with; empty where it has none.
    const QString& Quote() const { return FQuote; }

    // On MariaDB and MySQL a table's "schema" is its database, given in the
    // catalogue's catalog column: a table of another database than the
    // connected one (DefaultCatalog) is named database.table, one of the
    // connected database by its name alone.
    void SetDefaultCatalog(const QString& Catalog) { FDefaultCatalog = Catalog; }
    QString SchemaOf(const QString& Catalog, const QString& Schema) const;

    // Whether names read the same under both: the same database, the same
    // quote.
    bool ReadsLike(const TIdentifierRules& Other) const
    {
        return FDatabase == Other.FDatabase && FQuote == Other.FQuote && FExactNames == Other.FExactNames;
    }

    // Whether the database tells names apart by letter case (PostgreSQL's
    // quoted names; MariaDB and MySQL where lower_case_table_names is 0):
    // then names are compared as written, a bare one folded as the
    // database folds it; else without regard to case.
    bool ExactNames() const { return FExactNames; }
    void SetExactNames(bool Exact) { FExactNames = Exact; }

    // Whether the text reads as one whole identifier without quotes.
    bool IsPlain(QStringView Part) const;
    // Whether C opens a quoted identifier here; Closing is then its end.
    bool Opens(QChar C, QChar& Closing) const;
    // The part enclosed in the database's quote, every quote inside doubled.
    QString Quoted(const QString& Part) const;

    // A text as a string literal that the database reads back as the text.
    QString StringLiteral(const QString& Text) const { return FDatabase->StringLiteral(Text); }

private:
    const TDatabase* FDatabase = &GenericDatabase();
    QString FQuote = QStringLiteral("\"");
    QString FDefaultCatalog;
    bool FExactNames = false;
};

// One dot-separated part of a table entry: its name, and whether it is
// written quoted (Written is the part as the entry has it).
struct TNamePart {
    QString Name;
    QString Written;
    bool Quoted = false;
};

// Splits an entry at the dots that stand outside quotes, each quoted part
// unquoted (a doubled quote inside read as one). False where a quote is not
// closed, a quote is followed by anything but a dot, or a part is empty.
bool ParseTableEntry(const QString& Entry, const TIdentifierRules& Rules, QList<TNamePart>& Parts);

// The entry for a table read from the catalogue: "schema.table", or the
// table alone when the schema is blank, each part quoted with the
// database's quote where it is not plain (so that "a.b" and a schema "s.x"
// never read as other tables).
QString CatalogueEntry(const QString& Schema, const QString& Table, const TIdentifierRules& Rules);

// The entry as %QUOTED_TABLE% inserts it: parts already quoted stay as they
// stand, bare ones are quoted. An entry that cannot be parsed is quoted
// whole, as one name.
QString QuotedEntry(const QString& Entry, const TIdentifierRules& Rules);

// Whether %TABLE% may insert the entry as it stands: every bare part plain
// for the database, every quoted part closed, no part empty, and no NUL or
// line break anywhere.
bool IsPlainEntry(const QString& Entry, const TIdentifierRules& Rules);

// What a name is looked up by among the foreign keys and the catalogue: its
// parts unquoted, as written, compared as the database compares them
// (ExactNames: on PostgreSQL a bare Orders names the table "Orders", as
// %QUOTED_TABLE% writes it). Equal keys name the same table whether an
// entry is quoted or not.
QString TableKey(const QString& Entry, const TIdentifierRules& Rules);
// The key of a table by its schema (blank: none) and name as the database
// has them.
QString TableKey(const QString& Schema, const QString& Table, const TIdentifierRules& Rules);
// Whether a name the database has reads as itself written without quotes:
// plain, and not folded into another name.
bool StandsBare(const QString& Name, const TIdentifierRules& Rules);
// The key of one part of an entry, as written.
QString PartKey(const TNamePart& Part, const TIdentifierRules& Rules);
// The entries of Candidates that name no table of Listed nor one before them
// in Candidates, however each is quoted: what adding them to a list adds.
QStringList NotYetListed(const QStringList& Listed, const QStringList& Candidates, const TIdentifierRules& Rules);

// A listed table: the entry as the user, the catalogue or the project file
// wrote it, read with the database's rules. The entry is what the list shows
// and the file keeps; its key names the table whatever the quoting (two
// names with equal keys are the same table); the quoted form is what a
// statement runs.
class TTableName {
public:
    TTableName() = default;
    TTableName(const QString& Entry, const TIdentifierRules& Rules);
    // A table the catalogue named: its entry as CatalogueEntry wrote it, its
    // schema (blank where it has none) and name as the database has them;
    // nothing to parse.
    TTableName(const QString& Entry, const QString& Schema, const QString& Table, const TIdentifierRules& Rules);

    const QString& Entry() const { return FEntry; }
    const QString& Key() const { return FKey; }
    // As %QUOTED_TABLE% inserts it, from the parts read once.
    QString Quoted() const;
    // The name's parts, unquoted, as read once; false for an entry that
    // reads as none.
    bool Parts(QList<TNamePart>& Parts) const;
    // The same entry read with other rules (the connected database's).
    TTableName ReadWith(const TIdentifierRules& Rules) const
    {
        return Rules.ReadsLike(FRules) ? *this : TTableName(FEntry, Rules);
    }

private:
    QString FEntry;
    QString FKey;
    // Kept where a part is quoted; an entry of bare parts only is its parts
    // between the dots, and keeps nothing more (a whole database's tables
    // are mostly such).
    QList<TNamePart> FParts;
    bool FParsed = false;
    bool FBare = false;
    TIdentifierRules FRules;
};

// The entries read with the rules; the engine reads them again with the
// connected database's where those differ.
QList<TTableName> TableNames(const QStringList& Entries, const TIdentifierRules& Rules = TIdentifierRules());
// The names as the connected database reads them: read again only where its
// rules differ from those they were read with.
QList<TTableName> ReadAllWith(const QList<TTableName>& Tables, const TIdentifierRules& Rules);
// The entries as written, in order.
QStringList EntriesOf(const QList<TTableName>& Tables);
