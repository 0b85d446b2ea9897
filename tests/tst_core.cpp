#include "Catalogue.h"
#include "ConnectionKeys.h"
#include "ConnectionString.h"
#include "RunReport.h"
#include "Exceptions.h"
#include "PreparedRun.h"
#include "Project.h"
#include "RunScript.h"
#include "StrUtils.h"
#include "TableName.h"

#include <QItemSelectionModel>
#include <QtTest>

class tst_core : public QObject {
    Q_OBJECT
private slots:
    void databaseUnits_data();
    void databaseUnits();
    void newProjectDefaults();
    void clearAllResetsEverything();
    void tableListKeepsDuplicatesAndCase();

    void replaceAllNoCase_data();
    void replaceAllNoCase();
    void blankAndUpperCase();
    void displayText_data();
    void displayText();

    void parseAndBuild_data();
    void parseAndBuild();
    void holdsSecret_data();
    void holdsSecret();
    void maskSecrets_data();
    void maskSecrets();
    void displayedConnectionString_data();
    void displayedConnectionString();
    void namePatterns_data();
    void namePatterns();

    void tableEntries_data();
    void tableEntries();
    void tableKeys();
    void tableList();

    void reportTexts_data();
    void reportTexts();
};

// Shared by the tests of a new and of a cleared project, so that both mean the same by empty. A
// failed comparison returns from this helper only, and the calling test goes on, though it is
// marked as failed.
static void CheckDefaults(const TProject& P)
{
    QCOMPARE(P.FileName(), QString());
    QCOMPARE(P.ConnectionString(), QString());
    QCOMPARE(P.CommandText(), QStringList{"delete from %TABLE%"});
    QCOMPARE(P.Transaction(), true);
    QVERIFY(P.TableList().isEmpty());
}

void tst_core::newProjectDefaults()
{
    TProject P;
    CheckDefaults(P);
}

// Gives a different value to each property CheckDefaults looks at, so that one missed by ClearAll
// shows. Clearing twice checks that an already empty project stays at its defaults.
void tst_core::clearAllResetsEverything()
{
    TProject P;
    P.SetFileName("/tmp/x.clh");
    P.SetConnectionString("Driver=SQLite3;Database=x");
    P.CommandText() = QStringList{"update %TABLE%", "set a = 1"};
    P.SetTransaction(false);
    P.SetTableList({"a", "b"});
    P.ClearAll();
    CheckDefaults(P);
    P.ClearAll();
    CheckDefaults(P);
}

// The list is kept exactly as given, down to the empty entry and the order. Skipping tables
// already listed is left to the model's AddNew.
void tst_core::tableListKeepsDuplicatesAndCase()
{
    TProject P;
    P.SetTableList({"main.Orders", "main.orders", "main.Orders", ""});
    QCOMPARE(P.TableList(), (QStringList{"main.Orders", "main.orders", "main.Orders", ""}));
}

void tst_core::replaceAllNoCase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("with");
    QTest::addColumn<QString>("expected");
    QTest::newRow("upper") << "delete from %TABLE%" << "t" << "delete from t";
    QTest::newRow("lower") << "delete from %table%" << "t" << "delete from t";
    QTest::newRow("mixed, twice") << "x %TaBlE% y %tablE%" << "s.t" << "x s.t y s.t";
    QTest::newRow("adjacent") << "%TABLE%%TABLE%" << "a" << "aa";
    // The inserted name holds the placeholder itself. Inserted text must not be searched again, or
    // the name would be replaced inside itself.
    QTest::newRow("name holds the placeholder") << "select '%TABLE%'" << "a%TABLE%b" << "select 'a%TABLE%b'";
    QTest::newRow("none") << "select 1" << "t" << "select 1";
    // Both percent signs are needed: "%TABL " and "%TABLE" at the end each lack a part and stay.
    QTest::newRow("partial") << "%TABL %TABLE" << "t" << "%TABL %TABLE";
    // Only a to z fold: a dotless i does not stand for I.
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("%TABLE% %TABıE%") << "t" << QString::fromUtf8("t %TABıE%");
}

void tst_core::replaceAllNoCase()
{
    QFETCH(QString, text);
    QFETCH(QString, with);
    QFETCH(QString, expected);
    QCOMPARE(ReplaceAllNoCase(text, "%TABLE%", with), expected);
}

void tst_core::blankAndUpperCase()
{
    QVERIFY(IsBlank(""));
    // Control characters count as blank along with spaces, tabs and line breaks.
    QVERIFY(IsBlank("  \r\n\t \x01"));
    QVERIFY(!IsBlank("  x "));
    // The no-break space, 0xA0, is not blank, although Unicode counts it as a space.
    QVERIFY(!IsBlank(QString(QChar(0xA0))));
    // Letters beyond a to z stay as they are. QString::toUpper would turn ß into SS and so change
    // the length of the text.
    QCOMPARE(UpperCaseAscii(QString::fromUtf8("abc äöü ß %table%")), QString::fromUtf8("ABC äöü ß %TABLE%"));
}

// The last character decides. A letter, a digit or a slash gets a full stop added; after a closing
// quote, a closing bracket or a full stop the message stays as it is.
void tst_core::displayText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "No tables selected" << "No tables selected.";
    QTest::newRow("placeholder message") << "Table variable \"%TABLE%\" is missing" << "Table variable \"%TABLE%\" is missing.";
    QTest::newRow("closing quote") << "no such table: \"x\"" << "no such table: \"x\"";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("digit") << "error 42" << "error 42.";
    QTest::newRow("bracket") << "failed (1)" << "failed (1)";
    QTest::newRow("slash") << "a/b/" << "a/b/.";
    // With no last character to judge, an empty message stays empty and does not become a lone
    // full stop.
    QTest::newRow("empty") << "" << "";
}

void tst_core::displayText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ExceptionDisplayText(message), shown);
}

void tst_core::parseAndBuild_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("pairs");
    // Keys and values in turn in one flat list, so {"DSN", "shop"} is one pair.
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("rebuilt");
    QTest::newRow("plain") << "Driver=SQLite3;Database=/tmp/a b.db" << true
                           << QStringList{"Driver", "SQLite3", "Database", "/tmp/a b.db"}
                           << "Driver=SQLite3;Database=/tmp/a b.db";
    // Within braces the semicolon is text and }} is one }, so Pwd reads a;b}c. Rebuilding puts
    // braces only where they are needed: the driver name with its blank loses them, the password
    // keeps them.
    QTest::newRow("braces") << "Driver={PostgreSQL Unicode};Pwd={a;b}}c};Port=5432" << true
                            << QStringList{"Driver", "PostgreSQL Unicode", "Pwd", "a;b}c", "Port", "5432"}
                            << "Driver=PostgreSQL Unicode;Pwd={a;b}}c};Port=5432";
    // The first brace opens the value and the second belongs to it, giving {x. Rebuilt without
    // braces, that value would be read as an unclosed one.
    QTest::newRow("value starting with a brace") << "Pwd={{x}" << true << QStringList{"Pwd", "{x"} << "Pwd={{x}";
    // Blanks are cut from round a key but kept in a value, so " DSN = shop " gives DSN and " shop
    // ". Empty parts between or after semicolons are skipped.
    QTest::newRow("empty parts and blanks") << " DSN = shop ;; Uid=me;" << true
                                            << QStringList{"DSN", " shop ", "Uid", "me"} << "DSN= shop ;Uid=me";
    // The first equals sign ends the key; later ones belong to the value.
    QTest::newRow("equals in a value") << "Options=a=b" << true << QStringList{"Options", "a=b"} << "Options=a=b";
    // Empty text is a valid string with no pairs, not a failure.
    QTest::newRow("empty") << "" << true << QStringList() << "";
    QTest::newRow("not pairs") << "just some text" << false << QStringList() << "";
    // One part without an equals sign makes the whole text fail, even after a good pair.
    QTest::newRow("text after pairs") << "Driver=x;junk" << false << QStringList() << "";
    QTest::newRow("unclosed brace") << "Pwd={abc" << false << QStringList() << "";
    // After a closing brace a semicolon or the end is expected; the x makes the text fail.
    QTest::newRow("text after a brace") << "Pwd={abc}x;Uid=u" << false << QStringList() << "";
}

void tst_core::parseAndBuild()
{
    QFETCH(QString, text);
    QFETCH(bool, pairs);
    QFETCH(QStringList, settings);
    QFETCH(QString, rebuilt);
    TConnectionSettings Parsed;
    QCOMPARE(ParseConnectionString(text, Parsed), pairs);
    // For text that is not pairs the result alone counts; what Parsed then holds is not checked.
    if (!pairs)
        return;
    QStringList Flat;
    for (const auto& [Key, Value] : Parsed)
        Flat << Key << Value;
    QCOMPARE(Flat, settings);
    QCOMPARE(BuildConnectionString(Parsed), rebuilt);
    // The rebuilt text may differ from the original, so the pairs are compared and not the text:
    // reading it back must give the same keys and values in the same order.
    TConnectionSettings Again;
    QVERIFY(ParseConnectionString(rebuilt, Again));
    QCOMPARE(Again, Parsed);
}

void tst_core::holdsSecret_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("holds");
    QTest::newRow("none") << "Driver=SQLite3;Database=/tmp/pwd.db" << false;
    QTest::newRow("PWD") << "Driver=x;Uid=me;PWD=secret" << true;
    QTest::newRow("Password, any case") << "Driver=x;passWORD={a;b}" << true;
    QTest::newRow("key without a value") << "DSN=shop;Pwd=" << true;
    QTest::newRow("a key that only starts so") << "Driver=x;PwdFile=/etc/x" << false;
    QTest::newRow("not pairs, with a key") << "oops Password=x;junk" << true;
    QTest::newRow("not pairs, without") << "just some text" << false;
    QTest::newRow("MariaDB's key password") << "Driver=MariaDB Unicode;TLSKeyPwd=k3y" << true;
    QTest::newRow("libpq's password in pqopt") << "Driver=PostgreSQL Unicode;pqopt={host=db password=x}" << true;
    QTest::newRow("libpq's key password in pqopt") << "Driver=PostgreSQL Unicode;pqopt=sslpassword=x" << true;
    QTest::newRow("pqopt without a secret") << "Driver=PostgreSQL Unicode;pqopt={passfile=/p sslmode=require}"
                                            << false;
}

void tst_core::holdsSecret()
{
    QFETCH(QString, text);
    QFETCH(bool, holds);
    QCOMPARE(HoldsSecret(text), holds);
}


void tst_core::maskSecrets_data()
{
    QTest::addColumn<QString>("cs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    QTest::newRow("echoed string") << "Driver={MariaDB Unicode;Pwd=S3CRETzz"
                                   << "Can't open lib 'MariaDB Unicode;Pwd=S3CRETzz' : file not found"
                                   << "Can't open lib 'MariaDB Unicode;Pwd=********' : file not found";
    QTest::newRow("value alone, braced") << "DSN=x;PASSWORD={a;b c}" << "login failed for a;b c here"
                                         << "login failed for ******** here";
    QTest::newRow("short value only after its key") << "DSN=x;pwd=ab" << "password=ab; tab, cab"
                                                    << "password=********; tab, cab";
    QTest::newRow("no password") << "DSN=x;Uid=me" << "user me unknown" << "user me unknown";
    QTest::newRow("pqopt's password echoed") << "Driver=x;pqopt={host=db password=S3CRETpq}"
                                             << "bad option 'host=db password=S3CRETpq'"
                                             << "bad option 'host=db password=********'";
    QTest::newRow("TLSKeyPwd's value alone") << "Driver=x;TLSKeyPwd={k3y;v}" << "cannot use k3y;v" << "cannot use ********";
}

void tst_core::maskSecrets()
{
    QFETCH(QString, cs);
    QFETCH(QString, text);
    QFETCH(QString, masked);
    QCOMPARE(MaskSecrets(text, cs), masked);
}

void tst_core::tableEntries_data()
{
    QTest::addColumn<QString>("database"); // as its driver names it
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("plain");     // whether %TABLE% inserts it as it stands
    QTest::addColumn<QString>("quoted"); // as %QUOTED_TABLE% inserts it
    QTest::newRow("plain") << "PostgreSQL" << "public.orders" << true << "\"public\".\"orders\"";
    // The statement would name public.orders, the list's checks "Orders".
    QTest::newRow("folded by the database") << "PostgreSQL" << "public.Orders" << false << "\"public\".\"Orders\"";
    QTest::newRow("kept as written") << "MariaDB" << "Orders" << true << "`Orders`";
    QTest::newRow("letters of any script") << "SQLite" << "gr\u00f6\u00dfe" << true << "\"gr\u00f6\u00dfe\"";
    QTest::newRow("quoted part kept") << "PostgreSQL" << "s.\"x.t\"" << true << "\"s\".\"x.t\"";
    QTest::newRow("quoted whole kept") << "SQLite" << "\"a.b\"" << true << "\"a.b\"";
    QTest::newRow("doubled quote inside") << "SQLite" << "\"say \"\"hi\"\"\"" << true << "\"say \"\"hi\"\"\"";
    QTest::newRow("blank") << "PostgreSQL" << "public.order details" << false << "\"public\".\"order details\"";
    QTest::newRow("# on MariaDB") << "MariaDB" << "victim#" << false << "`victim#`";
    QTest::newRow("@ on MariaDB") << "MariaDB" << "a@b" << false << "`a@b`";
    QTest::newRow("# on PostgreSQL") << "PostgreSQL" << "victim#" << false << "\"victim#\"";
    QTest::newRow("# inside on SQL Server") << "SQL Server" << "dbo.t#1" << true << "\"dbo\".\"t#1\"";
    QTest::newRow("$ inside") << "PostgreSQL" << "a$b" << true << "\"a$b\"";
    QTest::newRow("$ first") << "PostgreSQL" << "$1" << false << "\"$1\"";
    QTest::newRow("digit first") << "PostgreSQL" << "2fa" << false << "\"2fa\"";
    QTest::newRow("digit first on MariaDB") << "MariaDB" << "2fa_codes" << true << "`2fa_codes`";
    QTest::newRow("a number on MariaDB") << "MariaDB" << "1e5" << false << "`1e5`";
    QTest::newRow("backquote on MariaDB") << "MariaDB" << "`a.b`" << true << "`a.b`";
    QTest::newRow("double quote on MariaDB is no quote") << "MariaDB" << "\"a\"" << false << "`\"a\"`";
    QTest::newRow("brackets on SQLite") << "SQLite" << "[br]" << true << "[br]";
    QTest::newRow("brackets on PostgreSQL are no quote") << "PostgreSQL" << "[br]" << false << "\"[br]\"";
    QTest::newRow("quote mid-part") << "SQLite" << "ab\"c\"" << false << "\"ab\"\"c\"\"\"";
    QTest::newRow("unclosed quote") << "SQLite" << "\"a.b" << false << "\"\"\"a.b\"";
    QTest::newRow("text after a quote") << "SQLite" << "\"a\"b" << false << "\"\"\"a\"\"b\"";
    QTest::newRow("empty part") << "SQLite" << "a..b" << false << "\"a..b\"";
    QTest::newRow("trailing dot") << "SQLite" << "a." << false << "\"a.\"";
    QTest::newRow("statement") << "SQLite" << "t1; drop table victim" << false << "\"t1; drop table victim\"";
    QTest::newRow("line break in quotes") << "SQLite" << "\"a\nb\"" << false << "\"a\nb\"";
}

void tst_core::tableEntries()
{
    QFETCH(QString, database);
    QFETCH(QString, entry);
    QFETCH(bool, plain);
    QFETCH(QString, quoted);
    const TIdentifierRules Rules(DatabaseNamed(database), DatabaseNamed(database).DefaultQuote());
    QCOMPARE(IsPlainEntry(entry, Rules), plain);
    QCOMPARE(QuotedEntry(entry, Rules), quoted);
}

// The catalogue's entry for a table, whatever its name, parses back to its
// parts, and a listed entry finds it however it is quoted.
void tst_core::tableKeys()
{
    const TIdentifierRules Pg = TIdentifierRules::ForDbms("PostgreSQL", "\"");
    const TIdentifierRules Maria = TIdentifierRules::ForDbms("MariaDB", "`");
    // A name that a bare entry would fold is quoted.
    QCOMPARE(CatalogueEntry("public", "Orders", Pg), QString("public.\"Orders\""));
    QCOMPARE(CatalogueEntry("public", "orders", Pg), QString("public.orders"));
    QCOMPARE(CatalogueEntry("s.x", "t", Pg), QString("\"s.x\".t"));
    QCOMPARE(CatalogueEntry("s", "x.t", Pg), QString("s.\"x.t\""));
    QCOMPARE(CatalogueEntry("   ", "say \"hi\"", Pg), QString("\"say \"\"hi\"\"\""));
    QCOMPARE(CatalogueEntry("", "a`b", Maria), QString("`a``b`"));
    for (const auto& [Schema, Table] : {std::pair<QString, QString>{"s.x", "t"}, {"s", "x.t"}, {"", "a.\"b"}}) {
        QList<TNamePart> Parts;
        QVERIFY(ParseTableEntry(CatalogueEntry(Schema, Table, Pg), Pg, Parts));
        QCOMPARE(Parts.last().Name, Table);
        QCOMPARE(TableKey(CatalogueEntry(Schema, Table, Pg), Pg), TableKey(Schema, Table, Pg));
    }
    QCOMPARE(TableKey("\"public\".\"orders\"", Pg), TableKey("public", "orders", Pg));
    QCOMPARE(TableKey("public.orders", Pg), TableKey("\"public\".\"orders\"", Pg));
    QVERIFY(TableKey("Public.ORDERS", Pg) != TableKey("\"public\".\"orders\"", Pg));
    QVERIFY(TableKey("s.x.t", Pg) != TableKey("s", "x.t", Pg));
    QVERIFY(TableKey("s.\"x.t\"", Pg) != TableKey("s.x", "t", Pg));
    // Names that differ in letter case only are two tables where the
    // database tells them apart, one where it does not.
    QVERIFY(TableKey("public.\"Profiles\"", Pg) != TableKey("public", "profiles", Pg));
    QCOMPARE(TableKey("public.\"Profiles\"", Pg), TableKey(CatalogueEntry("public", "Profiles", Pg), Pg));
    TIdentifierRules ExactMaria = Maria;
    ExactMaria.SetExactNames(true);
    QVERIFY(TableKey("Profiles", ExactMaria) != TableKey("", "profiles", ExactMaria));
    QCOMPARE(TableKey("Profiles", Maria), TableKey("", "profiles", Maria));
    const TIdentifierRules Lite = TIdentifierRules::ForDbms("SQLite", "\"");
    QCOMPARE(TableKey("\"Profiles\"", Lite), TableKey("", "profiles", Lite));
    QCOMPARE(TIdentifierRules::ForConnectionString("DRIVER={MariaDB Unicode};Server=x").Quote(), QString("`"));
    QVERIFY(!TIdentifierRules::ForConnectionString("DSN=shop").Known());
}

// The project's table list: entries read with the rules of the connection
// string's database, a selection that follows its entries through a sort,
// additions that skip tables already listed however quoted, and failure
// marks that go with any change.
void tst_core::tableList()
{
    TProject P;
    P.SetConnectionString("Driver=SQLite3;Database=/tmp/x.db");
    P.SetTableList({"\"a.b\"", "c", "main.d"});
    TTableListModel& Tables = P.Tables();
    QCOMPARE(Tables.Tables()[0].Quoted(), QString("\"a.b\""));
    QCOMPARE(Tables.Tables()[2].Quoted(), QString("\"main\".\"d\""));
    QCOMPARE(Tables.Tables()[0].Key(), TableKey("", "a.b", TIdentifierRules::ForDbms("SQLite", "\"")));
    P.SetConnectionString("Driver={MariaDB Unicode};Server=x");
    QCOMPARE(Tables.Tables()[1].Quoted(), QString("`c`"));

    QItemSelectionModel Selection(&Tables);
    Selection.setCurrentIndex(Tables.index(2), QItemSelectionModel::ClearAndSelect);
    Tables.MarkFailed(1, "failed");
    QCOMPARE(Tables.index(1).data(Qt::ToolTipRole).toString(), QString("failed"));
    Tables.Reorder({2, 0, 1});
    QCOMPARE(P.TableList(), (QStringList{"main.d", "\"a.b\"", "c"}));
    QCOMPARE(Selection.currentIndex().row(), 0);
    QCOMPARE(Selection.selectedRows().size(), 1);
    QVERIFY(!Tables.IsMarked(1) && !Tables.IsMarked(2));

    const TIdentifierRules Maria = TIdentifierRules::ForDbms("MariaDB", "`");
    Tables.AddNew({"C", "`c`", "e", "E", "main.D"}, Maria);
    QCOMPARE(P.TableList(), (QStringList{"main.d", "\"a.b\"", "c", "e"}));
    Tables.Remove({3, 0});
    QCOMPARE(P.TableList(), (QStringList{"\"a.b\"", "c"}));
    Tables.Move(0, 1);
    QCOMPARE(P.TableList(), (QStringList{"c", "\"a.b\""}));
}

void tst_core::displayedConnectionString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no password") << "Driver=SQLite3;Database=/tmp/shop" << "Driver=SQLite3;Database=/tmp/shop";
    QTest::newRow("plain") << "Driver=x;Uid=ci;Pwd=secret;Database=shop" << "Driver=x;Uid=ci;Pwd=********;Database=shop";
    QTest::newRow("braced, any case, blanks") << "Driver=x; PASSWORD = {a;b}}c} ;Port=1"
                                              << "Driver=x; PASSWORD = ******** ;Port=1";
    QTest::newRow("empty stays empty") << "Driver=x;Pwd=;Uid=u" << "Driver=x;Pwd=;Uid=u";
    QTest::newRow("the same text elsewhere stays") << "Database=shop;Pwd=shop" << "Database=shop;Pwd=********";
    QTest::newRow("a key that only starts so") << "Driver=x;PwdFile=/etc/x" << "Driver=x;PwdFile=/etc/x";
    QTest::newRow("MariaDB's key password") << "Driver=x;TLSKeyPwd=k3y;Port=1" << "Driver=x;TLSKeyPwd=********;Port=1";
    QTest::newRow("secrets inside pqopt") << "Driver=x;pqopt={password='a b' host=db sslpassword=c}"
                                          << "Driver=x;pqopt={password=******** host=db sslpassword=********}";
}

void tst_core::displayedConnectionString()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ConnectionStringForDisplay(text), shown);
}

void tst_core::namePatterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("matched");
    QTest::addColumn<QStringList>("unmatched");
    // A pattern without wildcards has to fit the whole name, so log2 and audit_log do not match
    // Log.
    QTest::newRow("a plain name, letter case aside") << "Log" << QStringList{"log", "LOG"}
                                                     << QStringList{"log2", "audit_log"};
    // The question mark stands for exactly one character, so ac fails; the star may stand for
    // none, so abc fits.
    QTest::newRow("star and question mark") << "a?c*" << QStringList{"abc", "aXcdef"} << QStringList{"ac", "xabc"};
    // Taken as a set in a regular expression, [br] would match b or r alone; here it has to match
    // its own four characters.
    QTest::newRow("brackets are characters") << "[br]" << QStringList{"[br]", "[BR]"} << QStringList{"b", "r"};
    QTest::newRow("other signs too") << "a.b+(c)\\" << QStringList{"a.b+(c)\\"} << QStringList{"aXb+(c)\\", "ab(c)"};
}

void tst_core::namePatterns()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, matched);
    QFETCH(QStringList, unmatched);
    // hasMatch is also true for a match within a name, so the expression NamePattern returns must
    // itself be tied to both ends.
    const QRegularExpression Expression = NamePattern(pattern);
    for (const QString& Name : matched)
        QVERIFY2(Expression.match(Name).hasMatch(), qPrintable(Name));
    for (const QString& Name : unmatched)
        QVERIFY2(!Expression.match(Name).hasMatch(), qPrintable(Name));
}

void tst_core::databaseUnits_data()
{
    QTest::addColumn<QString>("driver");  // as a connection string names it
    QTest::addColumn<QString>("unit");    // the unit that answers, by its name
    QTest::addColumn<QString>("quote");
    QTest::addColumn<bool>("digitFirst"); // whether "2fa" is a plain name
    QTest::addColumn<QString>("begin");   // the script's transaction start
    QTest::addColumn<QString>("stop");    // its line that stops the client at a failure
    QTest::newRow("SQLite") << "SQLite3" << "SQLite" << "\"" << false << "begin" << ".bail on";
    QTest::newRow("PostgreSQL") << "PostgreSQL Unicode" << "PostgreSQL" << "\"" << false << "begin"
                                << "\\set ON_ERROR_STOP on";
    QTest::newRow("MariaDB") << "MariaDB Unicode" << "MariaDB" << "`" << true << "start transaction" << "";
    QTest::newRow("MySQL") << "MySQL ODBC 8.0 Unicode Driver" << "MySQL" << "`" << true << "start transaction" << "";
    // Nothing known: the standard's answers, from the generic unit.
    QTest::newRow("unknown") << "Acme ODBC" << "Acme ODBC" << "\"" << false << "begin" << "";
}

// Each database's answers come from its own unit, and a driver that no unit
// knows gets the generic one's: the standard's quote, no client directives.
void tst_core::databaseUnits()
{
    QFETCH(QString, driver);
    QFETCH(QString, unit);
    QFETCH(QString, quote);
    QFETCH(bool, digitFirst);
    QFETCH(QString, begin);
    QFETCH(QString, stop);
    const TDatabase& Database = DatabaseNamed(driver);
    QCOMPARE(Database.Name(driver), unit);
    QCOMPARE(unit == driver, &Database == &GenericDatabase());
    const TIdentifierRules Rules = TIdentifierRules::ForConnectionString("Driver=" + driver);
    QCOMPARE(Rules.Quote(), quote);
    QCOMPARE(Rules.IsPlain(u"2fa"), digitFirst);
    QCOMPARE(QuotedEntry("shop.t", Rules), quote + "shop" + quote + "." + quote + "t" + quote);
    TRunOptions Options;
    Options.Template = "delete from %QUOTED_TABLE%";
    Options.Tables = TableNames({"t"}, Rules);
    Options.Transaction = true;
    const QStringList Lines = RunScript(PrepareRunUnconnected(Options, Rules), "Driver=" + driver).Text.split('\n');
    QCOMPARE(Lines.contains(begin), true);
    QCOMPARE(Lines.first() == stop, !stop.isEmpty());
    QVERIFY(Lines.contains("delete from " + quote + "t" + quote));
}

QTEST_GUILESS_MAIN(tst_core)
// The report is written as text, not through QJsonDocument: whatever a name
// or a message holds, it reads back as it was.
void tst_core::reportTexts_data()
{
    QTest::addColumn<QString>("Text");
    QTest::newRow("plain") << "orders";
    QTest::newRow("quotes and backslashes") << R"("we""ird" \ \\n)";
    QTest::newRow("line ends and tabs") << "a\tb\r\nc\n";
    QTest::newRow("control characters") << QString::fromUtf8("\x01\x08\x0c\x1f\x7f end");
    QTest::newRow("beyond ASCII") << QString::fromUtf8("t\u00e4ble \u8868 \U0001F600");
    QTest::newRow("empty") << "";
}

void tst_core::reportTexts()
{
    QFETCH(QString, Text);
    TRunReport Report;
    Report.Dbms = Text;
    Report.Outcome = QStringLiteral("rolled back");
    Report.Result = TBatchOutcome::boRolledBack;
    Report.Started = Report.Ended = QDateTime::currentDateTimeUtc();
    TTableResult Table;
    Table.Table = Text;
    Table.Statement = "delete from " + Text;
    Table.Outcome = TTableResult::trFailed;
    Table.Message = Text;
    Report.Tables << Table;
    TAttemptResult Attempt;
    Attempt.Failure = Text;
    Report.Attempts << Attempt;
    const QByteArray Line = RunReportLine(Report);
    QVERIFY2(!Line.contains('\n'), Line.constData());
    QJsonParseError Error;
    const QJsonObject Read = QJsonDocument::fromJson(Line, &Error).object();
    QVERIFY2(Error.error == QJsonParseError::NoError, qPrintable(Error.errorString() + ": " + Line));
    QCOMPARE(Read["database"].toObject()["dbms"].toString(), Text);
    const QJsonObject Entry = Read["tables"].toArray()[0].toObject();
    QCOMPARE(Entry["table"].toString(), Text);
    QCOMPARE(Entry["message"].toString(), Text);
    QCOMPARE(Entry["outcome"].toString(), QString("failed"));
    QCOMPARE(Read["attempts"].toArray()[0].toObject()["failure"].toVariant(),
             Text.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(Text));
    // Compact, and as QJsonDocument itself would write it.
    QCOMPARE(Line, QJsonDocument(Read).toJson(QJsonDocument::Compact));
}

#include "tst_core.moc"
