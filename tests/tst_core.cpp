#include "ConnectionString.h"
#include "Exceptions.h"
#include "Project.h"
#include "StrUtils.h"

#include <QtTest>

class tst_core : public QObject {
    Q_OBJECT
private slots:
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
    void holdsPassword_data();
    void holdsPassword();
};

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

void tst_core::clearAllResetsEverything()
{
    TProject P;
    P.SetFileName("/tmp/x.clh");
    P.SetConnectionString("Driver=SQLite3;Database=x");
    P.CommandText() = QStringList{"update %TABLE%", "set a = 1"};
    P.SetTransaction(false);
    P.TableList() << "a" << "b";
    P.ClearAll();
    CheckDefaults(P);
    P.ClearAll();
    CheckDefaults(P);
}

void tst_core::tableListKeepsDuplicatesAndCase()
{
    TProject P;
    P.TableList() << "main.Orders" << "main.orders" << "main.Orders" << "";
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
    QTest::newRow("name holds the placeholder") << "select '%TABLE%'" << "a%TABLE%b" << "select 'a%TABLE%b'";
    QTest::newRow("none") << "select 1" << "t" << "select 1";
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
    QVERIFY(IsBlank("  \r\n\t \x01"));
    QVERIFY(!IsBlank("  x "));
    QVERIFY(!IsBlank(QString(QChar(0xA0))));
    QCOMPARE(UpperCaseAscii(QString::fromUtf8("abc äöü ß %table%")), QString::fromUtf8("ABC äöü ß %TABLE%"));
}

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
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("rebuilt");
    QTest::newRow("plain") << "Driver=SQLite3;Database=/tmp/a b.db" << true
                           << QStringList{"Driver", "SQLite3", "Database", "/tmp/a b.db"}
                           << "Driver=SQLite3;Database=/tmp/a b.db";
    QTest::newRow("braces") << "Driver={PostgreSQL Unicode};Pwd={a;b}}c};Port=5432" << true
                            << QStringList{"Driver", "PostgreSQL Unicode", "Pwd", "a;b}c", "Port", "5432"}
                            << "Driver=PostgreSQL Unicode;Pwd={a;b}}c};Port=5432";
    QTest::newRow("value starting with a brace") << "Pwd={{x}" << true << QStringList{"Pwd", "{x"} << "Pwd={{x}";
    QTest::newRow("empty parts and blanks") << " DSN = shop ;; Uid=me;" << true
                                            << QStringList{"DSN", " shop ", "Uid", "me"} << "DSN= shop ;Uid=me";
    QTest::newRow("equals in a value") << "Options=a=b" << true << QStringList{"Options", "a=b"} << "Options=a=b";
    QTest::newRow("empty") << "" << true << QStringList() << "";
    QTest::newRow("not pairs") << "just some text" << false << QStringList() << "";
    QTest::newRow("text after pairs") << "Driver=x;junk" << false << QStringList() << "";
    QTest::newRow("unclosed brace") << "Pwd={abc" << false << QStringList() << "";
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
    if (!pairs)
        return;
    QStringList Flat;
    for (const auto& [Key, Value] : Parsed)
        Flat << Key << Value;
    QCOMPARE(Flat, settings);
    QCOMPARE(BuildConnectionString(Parsed), rebuilt);
    TConnectionSettings Again;
    QVERIFY(ParseConnectionString(rebuilt, Again));
    QCOMPARE(Again, Parsed);
}

void tst_core::holdsPassword_data()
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
}

void tst_core::holdsPassword()
{
    QFETCH(QString, text);
    QFETCH(bool, holds);
    QCOMPARE(HoldsPassword(text), holds);
}

QTEST_GUILESS_MAIN(tst_core)
#include "tst_core.moc"
