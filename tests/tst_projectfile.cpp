/*
 * Saves and loads TProject objects through real files and checks both the exact bytes written and
 * the values read back. A test either writes bytes with WriteAll and loads them, or saves a
 * project and inspects the file with ReadAll or a second TProject. The files lie in one temporary
 * directory that outlives the single tests, so tests take different names unless overwriting is
 * harmless. Failures are expected as an Exception, after which the old file, and where checked the
 * project too, must be as before. The last test needs root and a small mounted file system, and
 * skips itself otherwise.
 */
#include "Exceptions.h"
#include "IniFile.h"
#include "Project.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The process's file-creation mask, read without changing it for good.
int UserMask()
{
    // The mask can only be read by setting it, so it is zero until the next call puts it back. A
    // file made by another thread in between would get no masking.
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    return int(Mask);
}

// A file that cannot be opened gives the same empty array as an empty file, so a test that expects
// a file to be absent has to ask QFile::exists instead.
QByteArray ReadAll(const QString& Path)
{
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// A failed QVERIFY returns from this helper only: the failure is recorded, but the calling test
// goes on. The data is on disk when the helper returns, because F closes as it goes out of scope.
void WriteAll(const QString& Path, const QByteArray& Data)
{
    QFile F(Path);
    QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    F.write(Data);
}

// Fills every field with something a new project does not have.
void MakeFull(TProject& P)
{
    // The values hold what a line-based key=value file could damage: semicolons, equals signs and
    // a blank here, an empty line in the middle of the template, and a table listed twice. Order
    // and duplicates have to survive as well.
    P.SetConnectionString("Driver=SQLite3;Database=/tmp/a b/x.db;FKSupport=1");
    P.CommandText() = QStringList{"update %TABLE%", "set note = 'a=b'", "", "where id > 0"};
    P.SetTransaction(false);
    P.SetTableList({"public.orders", "Customers", "public.orders", "sales.Order Items"});
}

// An empty result means that the load succeeded. Only Exception is turned into text; another
// exception type would pass through to the caller.
QString LoadFailure(TProject& P, const QString& Path)
{
    try {
        P.LoadFromFile(Path);
    } catch (const Exception& E) {
        return E.Message();
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once for each row
// of the slot of the same name ending in _data. It calls init() before each of these rows, so a
// missing temporary directory fails the row before its body starts.
class tst_projectfile : public QObject {
    Q_OBJECT
private slots:
    void switchesWrittenOnlyWhenOn_data();
    void switchesWrittenOnlyWhenOn();
    void init() { QVERIFY(Dir.isValid()); }
    void roundTrip_data();
    void roundTrip();
    void newProjectFileContent();
    void resavingLeavesNoStaleKeys_data();
    void resavingLeavesNoStaleKeys();
    void otherSectionsAndKeysKept();
    void idValues_data();
    void idValues();
    void transactionValues_data();
    void transactionValues();
    void readingRules();
    void encodings_data();
    void encodings();
    void savingKeepsUtf16();
    void longValueReadWhole();
    void writeFailuresLeaveOldFile_data();
    void writeFailuresLeaveOldFile();
    void saveKeepsPermissionsAndFollowsLinks();
    void newFileWithPasswordOwnerOnly_data();
    void newFileWithPasswordOwnerOnly();
    void integers_data();
    void integers();
    void everyValueReadsBack_data();
    void everyValueReadsBack();
    void lineBreakRefused();
    void savedEncodingReadsBack();
    void fullDiskWithoutSiblingLeavesOldFile();

private:
    // The directory is made once with the test object and removed with it, so files left by one
    // test are still there for the next.
    QTemporaryDir Dir;
};

void tst_projectfile::roundTrip_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("noTemplate");
    QTest::newRow("new project") << false << false;
    QTest::newRow("full project") << true << false;
    // This row starts as a full project and then loses its template, so the other fields are still
    // filled when the section is left out.
    QTest::newRow("no template lines") << true << true;
}

void tst_projectfile::roundTrip()
{
    QFETCH(bool, full);
    QFETCH(bool, noTemplate);
    const QString Path = Dir.filePath(QTest::currentDataTag() + QString(".clh"));
    TProject Saved;
    if (full)
        MakeFull(Saved);
    if (noTemplate)
        Saved.CommandText().clear();
    Saved.SaveToFile(Path);
    QCOMPARE(Saved.FileName(), Path);
    // The section is written only when there are template lines. A new project has one by default,
    // so its file has the section too.
    QCOMPARE(ReadAll(Path).contains("[SCRIPT]"), !noTemplate);

    TProject Loaded;
    // Loading must replace the list, not add to it. In the "new project" row the file names no
    // table, so "stale" would still show if the load skipped an absent section.
    Loaded.SetTableList({"stale"});
    Loaded.LoadFromFile(Path);
    QCOMPARE(Loaded.FileName(), Path);
    QCOMPARE(Loaded.ConnectionString(), Saved.ConnectionString());
    QCOMPARE(Loaded.CommandText(), Saved.CommandText());
    QCOMPARE(Loaded.Transaction(), Saved.Transaction());
    QCOMPARE(Loaded.TableList(), Saved.TableList());
}

void tst_projectfile::newProjectFileContent()
{
    const QString Path = Dir.filePath("new.clh");
    TProject P;
    P.SaveToFile(Path);
    // Pins the layout byte for byte: CRLF line ends, an empty connection string still written as a
    // key, list keys counted from n0, and no [TABLES] section when no table is listed.
    QCOMPARE(ReadAll(Path), QByteArray("[DEFAULT]\r\nid=9001\r\ncs=\r\ntransaction=1\r\n"
                                       "[SCRIPT]\r\nn0=delete from %TABLE%\r\n"));
}

void tst_projectfile::resavingLeavesNoStaleKeys_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    // Going from 4 entries to 1 must remove n1 to n3, and going from 2 to 0 must remove n0 and n1.
    // A save that only overwrote the keys it needs would leave them behind.
    QTest::newRow("fewer") << 4 << 1;
    QTest::newRow("more") << 1 << 3;
    QTest::newRow("none") << 2 << 0;
}

void tst_projectfile::resavingLeavesNoStaleKeys()
{
    QFETCH(int, first);
    QFETCH(int, second);
    const QString Path = Dir.filePath(QString("resave-%1.clh").arg(QTest::currentDataTag()));
    auto Fill = [](TProject& P, int Count) {
        P.CommandText().clear();
        QStringList Tables;
        for (int i = 0; i < Count; ++i) {
            P.CommandText() << QString("line %1").arg(i);
            Tables << QString("t%1").arg(i);
        }
        P.SetTableList(Tables);
    };
    TProject P;
    Fill(P, first);
    P.SaveToFile(Path);
    Fill(P, second);
    P.SaveToFile(Path);

    // The key names are read through TIniFile rather than TProject, so leftovers show directly.
    // With second = 3 the expected keys are n0, n1, n2; with 0 the section must read as empty.
    TIniFile Ini(Path);
    QStringList Keys;
    for (int i = 0; i < second; ++i)
        Keys << QString("n%1").arg(i);
    QCOMPARE(Ini.ReadSection("SCRIPT"), Keys);
    QCOMPARE(Ini.ReadSection("TABLES"), Keys);
    TProject Loaded;
    Loaded.LoadFromFile(Path);
    QCOMPARE(Loaded.TableList(), P.TableList());
}

void tst_projectfile::otherSectionsAndKeysKept()
{
    const QString Path = Dir.filePath("foreign.clh");
    // Section and key names differ in case from what a save writes, so this also covers matching
    // that ignores case. The comment line and [Other] and [Tail] belong to nobody the project
    // knows.
    WriteAll(Path, "; written by hand\r\n[Other]\r\nx = 1\r\n\r\n[default]\r\nID=9001\r\nfoo=bar\r\nCS=old\r\n\r\n"
                   "[Script]\r\nn0=old line\r\n[Tail]\r\ny=2\r\n");
    TProject P;
    P.SetConnectionString("new");
    P.SaveToFile(Path);
    // Keys in [default] are rewritten where they stand, now in small letters, with foo left
    // between them; the missing transaction key goes after the last key, before the blank line.
    // [Script] is taken out whole and written anew at the end of the file, behind [Tail].
    QCOMPARE(ReadAll(Path), QByteArray("; written by hand\r\n[Other]\r\nx = 1\r\n\r\n[default]\r\nid=9001\r\nfoo=bar\r\n"
                                       "cs=new\r\ntransaction=1\r\n\r\n[Tail]\r\ny=2\r\n"
                                       "[SCRIPT]\r\nn0=delete from %TABLE%\r\n"));
}

void tst_projectfile::idValues_data()
{
    QTest::addColumn<QByteArray>("defaultSection");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("9001") << QByteArray("id=9001") << true;
    QTest::newRow("blanks around") << QByteArray("id= 9001 ") << true;
    // 0x2329 is 8192 + 768 + 32 + 9 = 9001, so the id is compared as a number and not as text.
    QTest::newRow("0x2329") << QByteArray("id=0x2329") << true;
    QTest::newRow("$2329") << QByteArray("id=$2329") << true;
    QTest::newRow("+9001, key in upper case") << QByteArray("ID=+9001") << true;
    QTest::newRow("9001.0") << QByteArray("id=9001.0") << false;
    QTest::newRow("empty") << QByteArray("id=") << false;
    QTest::newRow("missing") << QByteArray("cs=x") << false;
    QTest::newRow("other number") << QByteArray("id=9002") << false;
    // 4294976297 is 4294967296 + 9001. Cut down to 32 bits it would be 9001 and pass, so the
    // parser has to notice the overflow.
    QTest::newRow("overflow") << QByteArray("id=4294976297") << false;
}

void tst_projectfile::idValues()
{
    QFETCH(QByteArray, defaultSection);
    QFETCH(bool, accepted);
    const QString Path = Dir.filePath("id.clh");
    WriteAll(Path, "[DEFAULT]\r\n" + defaultSection + "\r\ncs=loaded\r\n[TABLES]\r\nn0=t\r\n");
    TProject P;
    MakeFull(P);
    // The project is filled and named before the load, so that a refused load can be shown to
    // leave the values compared below untouched and an accepted one to replace them.
    P.SetFileName("/before.clh");
    const QString Failure = LoadFailure(P, Path);
    if (accepted) {
        QCOMPARE(Failure, QString());
        QCOMPARE(P.FileName(), Path);
        QCOMPARE(P.TableList(), QStringList{"t"});
        // The file has no [SCRIPT] section. That loads as an empty template: neither the old lines
        // nor the default line of a new project stay.
        QVERIFY(P.CommandText().isEmpty());
    } else {
        QCOMPARE(Failure, QString("Unknown project file."));
        // A second project filled the same way serves as the reference for what P held before the
        // refused load.
        TProject Full;
        MakeFull(Full);
        QCOMPARE(P.FileName(), QString("/before.clh"));
        QCOMPARE(P.ConnectionString(), Full.ConnectionString());
        QCOMPARE(P.CommandText(), Full.CommandText());
        QCOMPARE(P.TableList(), Full.TableList());
    }
}

void tst_projectfile::transactionValues_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("on");
    QTest::newRow("0") << QByteArray("transaction=0") << false;
    QTest::newRow("0x0") << QByteArray("transaction=0x0") << false;
    QTest::newRow("1") << QByteArray("transaction=1") << true;
    QTest::newRow("2") << QByteArray("transaction=2") << true;
    QTest::newRow("-1") << QByteArray("transaction=-1") << true;
    // Only a value that parses as the number zero switches transactions off. Empty text, words and
    // even "false" do not parse and leave them on, as does a missing key.
    QTest::newRow("empty") << QByteArray("transaction=") << true;
    QTest::newRow("true") << QByteArray("transaction=true") << true;
    QTest::newRow("false") << QByteArray("transaction=false") << true;
    QTest::newRow("missing") << QByteArray("") << true;
}

void tst_projectfile::transactionValues()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, on);
    const QString Path = Dir.filePath("tx.clh");
    WriteAll(Path, "[DEFAULT]\r\nid=9001\r\n" + line + "\r\n");
    TProject P;
    // Starting from the opposite value makes the load prove that it sets the field, also when the
    // key is missing.
    P.SetTransaction(!on);
    P.LoadFromFile(Path);
    QCOMPARE(P.Transaction(), on);
}

void tst_projectfile::readingRules()
{
    const QString Path = Dir.filePath("rules.clh");
    // Keys stand in file order whatever their numbers; LF-only lines read too.
    WriteAll(Path, "[DEFAULT]\nid=9001\ncs=  Driver=SQLite3;Database=x=y  \n"
                   "[SCRIPT]\r\nn1=second\r\nn0=first\r\n"
                   "[TABLES]\r\nn0=a=b\r\nn1=  spaced  \r\nn2=\"quoted\"\r\nn3='single'\r\nn4=\"mismatch'\r\n"
                   "n5=\r\nn6=\"\"\r\nno equals sign\r\nn7 = \"in \"quotes\" \" \r\n");
    TProject P;
    P.LoadFromFile(Path);
    QCOMPARE(P.ConnectionString(), QString("Driver=SQLite3;Database=x=y"));
    QCOMPARE(P.CommandText(), (QStringList{"second", "first"}));
    // Blanks around a value go first, then one pair of matching quotes; what is inside the pair
    // stays, so n7 keeps its inner quotes and its last blank. Only the first equals sign splits,
    // so n0 gives "a=b". The empty values n5 and n6 count as entries, while the line without an
    // equals sign adds none.
    QCOMPARE(P.TableList(),
             (QStringList{"a=b", "spaced", "quoted", "single", "\"mismatch'", "", "", "in \"quotes\" "}));
}

void tst_projectfile::encodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QString Text = QString::fromUtf8("[DEFAULT]\r\nid=9001\r\ncs=Bücher €\r\n[TABLES]\r\nn0=Straße\r\n");
    QByteArray Utf16("\xFF\xFE", 2);
    // Writes each unit low byte first, to match the FF FE mark: the euro sign U+20AC becomes AC
    // 20. No character here needs a surrogate pair.
    for (QChar C : Text)
        Utf16 += char(C.unicode() & 0xFF), Utf16 += char(C.unicode() >> 8);
    QTest::newRow("UTF-16 with BOM") << Utf16;
    QTest::newRow("UTF-8") << Text.toUtf8();
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") + Text.toUtf8();
    // The literals are split because a hex escape takes in every hex digit after it, and the "c"
    // and "e" that follow are such digits. The euro sign is 0x80 in Windows-1252 but a control
    // code in Latin-1, so the two cannot be mixed up unnoticed.
    QTest::newRow("Windows-1252") << QByteArray("[DEFAULT]\r\nid=9001\r\ncs=B\xFC" "cher \x80\r\n[TABLES]\r\nn0=Stra\xDF" "e\r\n");
}

void tst_projectfile::encodings()
{
    QFETCH(QByteArray, bytes);
    const QString Path = Dir.filePath("enc.clh");
    WriteAll(Path, bytes);
    TProject P;
    P.LoadFromFile(Path);
    QCOMPARE(P.ConnectionString(), QString::fromUtf8("Bücher €"));
    QCOMPARE(P.TableList(), QStringList{QString::fromUtf8("Straße")});

    // Saved again, the file keeps its encoding and reads back the same.
    P.SetTableList(QStringList(P.TableList()) << QString::fromUtf8("Œuvre"));
    P.SaveToFile(Path);
    const QByteArray Saved = ReadAll(Path);
    // For the files with a byte order mark this compares its first two bytes, FF FE or EF BB; for
    // the others it shows that no mark was put in front of "[D".
    QCOMPARE(Saved.left(2), bytes.left(2));
    TProject Again;
    Again.LoadFromFile(Path);
    QCOMPARE(Again.TableList(), P.TableList());
}

void tst_projectfile::savingKeepsUtf16()
{
    const QString Path = Dir.filePath("utf16.clh");
    // The length is given because the data is full of zero bytes, at which a plain C string would
    // end: 2 for the mark, 18 for [DEFAULT], 14 for id=9001 and 4 for each of two line ends make
    // 42. The digits stand in literals of their own so that \0 does not take a following 0 or 1
    // into its octal escape.
    WriteAll(Path, QByteArray("\xFF\xFE[\0D\0E\0F\0A\0U\0L\0T\0]\0\r\0\n\0i\0d\0=\0" "9\0" "0\0" "0\0" "1\0\r\0\n\0", 42));
    TProject P;
    P.LoadFromFile(Path);
    P.SetConnectionString("x");
    P.SaveToFile(Path);
    const QByteArray Saved = ReadAll(Path);
    QVERIFY(Saved.startsWith("\xFF\xFE[\0D\0"));
    // The key is new to this file, so the added line too must come out in two-byte units: six
    // characters, 12 bytes. The hex dump makes a failure readable.
    QVERIFY2(Saved.contains(QByteArray("c\0s\0=\0x\0\r\0\n\0", 12)), Saved.toHex().constData());
}

void tst_projectfile::longValueReadWhole()
{
    const QString Path = Dir.filePath("long.clh");
    TProject P;
    P.SetConnectionString(QString(5000, 'c'));
    // The placeholder stands at the very end, so a value cut short anywhere would lose it.
    P.CommandText() = QStringList{QString(5000, 's') + "%TABLE%"};
    P.SaveToFile(Path);
    TProject Loaded;
    Loaded.LoadFromFile(Path);
    QCOMPARE(Loaded.ConnectionString(), P.ConnectionString());
    QCOMPARE(Loaded.CommandText(), P.CommandText());
}

void tst_projectfile::switchesWrittenOnlyWhenOn_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("restart identities") << "reseed";
    QTest::newRow("keys checked at the end") << "deferkeys";
    QTest::newRow("skip empty tables") << "skipempty";
    QTest::newRow("retries") << "retries";
    QTest::newRow("timeout") << "timeout";
}

// A project that does not use a switch saves as it always did.
void tst_projectfile::switchesWrittenOnlyWhenOn()
{
    QFETCH(QString, key);
    const QString Path = Dir.filePath(key + ".clh");
    // Retries and timeout are numbers, and 1 stands for on, so that all rows can look for the same
    // "=1" text. A key not named here ends up at SetSkipEmpty, so a new row needs its own branch.
    auto Set = [&key](TProject& P, bool On) {
        if (key == "retries")
            P.SetRetries(On ? 1 : 0);
        else if (key == "timeout")
            P.SetTimeout(On ? 1 : 0);
        else
            key == "reseed" ? P.SetReseed(On) : key == "deferkeys" ? P.SetDeferKeys(On) : P.SetSkipEmpty(On);
    };
    TProject P;
    P.SaveToFile(Path);
    const QByteArray Plain = ReadAll(Path);
    QVERIFY(!Plain.contains(key.toLatin1()));
    Set(P, true);
    P.SaveToFile(Path);
    // The line ends on both sides make this match a whole line, not a piece of a longer key or
    // value.
    QVERIFY(ReadAll(Path).contains("\r\n" + key.toLatin1() + "=1\r\n"));
    TProject Loaded;
    Loaded.LoadFromFile(Path);
    // All five settings are compared in each row, so one switch that is stored or read as another
    // is caught.
    QCOMPARE(Loaded.Reseed(), key == "reseed");
    QCOMPARE(Loaded.DeferKeys(), key == "deferkeys");
    QCOMPARE(Loaded.SkipEmpty(), key == "skipempty");
    QCOMPARE(Loaded.Retries(), key == "retries" ? 1 : 0);
    QCOMPARE(Loaded.Timeout(), key == "timeout" ? 1 : 0);
    // Switching off again must take the key out of the existing file, which then equals the first
    // save byte for byte.
    Set(P, false);
    P.SaveToFile(Path);
    QCOMPARE(ReadAll(Path), Plain);
}

void tst_projectfile::writeFailuresLeaveOldFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing folder") << "folder";
    QTest::newRow("read-only file") << "readonly";
    QTest::newRow("a folder in its place") << "directory";
}

void tst_projectfile::writeFailuresLeaveOldFile()
{
    QFETCH(QString, kind);
    QString Path;
    QByteArray Old = "[DEFAULT]\r\nid=9001\r\ncs=old\r\n";
    if (kind == "folder") {
        Path = Dir.filePath("no/such/folder/p.clh");
    } else if (kind == "readonly") {
        Path = Dir.filePath("readonly.clh");
        WriteAll(Path, Old);
        // Root may write to a file whatever its permission bits, so when the test runs as root the
        // refusal must come from the save looking at the file's mode itself.
        QVERIFY(QFile::setPermissions(Path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else {
        Path = Dir.filePath("folder.clh");
        QVERIFY(QDir().mkpath(Path));
    }
    TProject P;
    P.SetFileName("/before.clh");
    // The text before the reason is 19 characters, the path, and 2 for ": ". A size above the path
    // plus 22 therefore asks for at least two characters of reason, not just the prefix.
    try {
        P.SaveToFile(Path);
        QFAIL("the save succeeded");
    } catch (const Exception& E) {
        // The reason follows: the system's own, or the file's state.
        QVERIFY2(E.Message().startsWith("Unable to write to " + Path + ": ") && E.Message().size() > Path.size() + 22,
                 qPrintable(E.Message()));
    }
    // The project takes the new name only when the save has succeeded; after a failure it still
    // points to its former file.
    QCOMPARE(P.FileName(), QString("/before.clh"));
    if (kind == "readonly")
        QCOMPARE(ReadAll(Path), Old);
    else if (kind == "folder")
        QVERIFY(!QFile::exists(Path));
}

void tst_projectfile::saveKeepsPermissionsAndFollowsLinks()
{
    const QString Target = Dir.filePath("target.clh");
    const QString Link = Dir.filePath("link.clh");
    WriteAll(Target, "[DEFAULT]\r\nid=9001\r\n");
    const auto Mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(Target, Mode));
    QVERIFY(QFile::link(Target, Link));
    TProject P;
    P.SetConnectionString("through the link");
    P.SaveToFile(Link);
    // A save that moved a new file over the given path would replace the link with a plain file,
    // and the target would keep its old content.
    QVERIFY(QFileInfo(Link).isSymLink());
    QVERIFY(ReadAll(Target).contains("cs=through the link"));
    // Qt also reports what the current user may do in the separate User flags. They depend on who
    // runs the test, so they are masked out before the comparison.
    QCOMPARE(QFile::permissions(Target) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), Mode);
}

void tst_projectfile::newFileWithPasswordOwnerOnly_data()
{
    QTest::addColumn<QString>("cs");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<int>("mode");
    // Without a password a new file gets the ordinary mode, which depends on the environment: a
    // mask of 022 gives 0644.
    const int Usual = 0666 & ~UserMask();
    QTest::newRow("new, no password") << "Driver=SQLite3;Database=/tmp/x.db" << false << Usual;
    QTest::newRow("new, PWD") << "Driver={PostgreSQL Unicode};Uid=me;PWD=secret" << false << 0600;
    QTest::newRow("new, password in small letters") << "DSN=shop;password=secret" << false << 0600;
    // Others could read the secret until now: no longer.
    QTest::newRow("existing 0644, PWD") << "DSN=shop;Pwd=secret" << true << 0600;
    QTest::newRow("existing 0644, no password") << "DSN=shop" << true << 0644;
}

void tst_projectfile::newFileWithPasswordOwnerOnly()
{
    QFETCH(QString, cs);
    QFETCH(bool, existing);
    QFETCH(int, mode);
    const QString Path = Dir.filePath(QTest::currentDataTag() + QString(".clh"));
    if (existing) {
        WriteAll(Path, "[DEFAULT]\r\nid=9001\r\n");
        // The mode is set explicitly, because the file WriteAll makes has whatever the mask of the
        // process allows.
        QVERIFY(::chmod(QFile::encodeName(Path).constData(), 0644) == 0);
    }
    TProject P;
    P.SetConnectionString(cs);
    P.SaveToFile(Path);
    struct stat Info {};
    QVERIFY(::stat(QFile::encodeName(Path).constData(), &Info) == 0);
    // st_mode also holds the file type; the mask keeps the permission bits and the set-id and
    // sticky bits.
    QCOMPARE(int(Info.st_mode & 07777), mode);
    // Only an existing file can be narrowed. A new file made with 0600 had no wider mode before,
    // so the flag stays false there.
    QCOMPARE(P.PermissionsNarrowed(), existing && mode == 0600);
    QVERIFY(ReadAll(Path).contains(cs.toUtf8()));
}

void tst_projectfile::integers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << "42" << true << 42;
    QTest::newRow("negative") << "-7" << true << -7;
    // Written as a subtraction because 2147483648 does not fit an int, so negating it would not be
    // an int expression.
    QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("too big") << "2147483648" << false << 0;
    QTest::newRow("hex $") << "$FF" << true << 255;
    QTest::newRow("hex 0X") << "0XfF" << true << 255;
    // Hex digits fill the 32 bits as they are, so $FFFFFFFF is -1, whereas a decimal number must
    // lie within the int range. A minus sign then negates that result: -$FFFFFFFF gives 1, and
    // -$80000000 stays the lowest int.
    QTest::newRow("hex all bits") << "$FFFFFFFF" << true << -1;
    QTest::newRow("bare prefix") << "0x" << false << 0;
    QTest::newRow("inner blank") << "1 2" << false << 0;
    QTest::newRow("letters") << "12a" << false << 0;
    QTest::newRow("negative hex, lowest") << "-$80000000" << true << int(-2147483647 - 1);
    QTest::newRow("negative 0x, lowest") << "-0x80000000" << true << int(-2147483647 - 1);
    QTest::newRow("negative hex all bits") << "-$FFFFFFFF" << true << 1;
}

void tst_projectfile::integers()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    int Parsed = 0;
    QCOMPARE(TIniFile::ParseInteger(text, Parsed), ok);
    // The number is compared only after success; what a failed parse leaves in it is not laid down
    // here.
    if (ok)
        QCOMPARE(Parsed, value);
}

void tst_projectfile::everyValueReadsBack_data()
{
    QTest::addColumn<QString>("value");
    // Reading trims blanks and takes off one pair of quotes, so values that begin or end with
    // either need protection when written. Unprotected, " lead" would come back as "lead", and
    // "'x'" as "x".
    for (const char* Value : {"\"sales report\"", "'x'", " lead", "trail ", "\t", " ", "\"", "'", "\"'", "a\"",
                              "\"a", "'a\"", "x=y", ";not a comment", "[not a section]", "GröÃ" "e ð",
                              "", "plain"})
        QTest::newRow(Value) << QString::fromUtf8(Value);
}

// Whatever a table name or template line holds, it comes back exactly: a run
// after Save and Open must address the same table.
void tst_projectfile::everyValueReadsBack()
{
    QFETCH(QString, value);
    const QString Path = Dir.filePath("values.clh");
    TProject Saved;
    Saved.SetConnectionString(value);
    // A second entry follows the value in both lists, so a value that spilled over or swallowed
    // the next line would show there.
    Saved.CommandText() = QStringList{value, "delete from %TABLE%"};
    Saved.SetTableList({value, "t"});
    Saved.SaveToFile(Path);
    TProject Loaded;
    Loaded.LoadFromFile(Path);
    QCOMPARE(Loaded.ConnectionString(), value);
    QCOMPARE(Loaded.CommandText(), Saved.CommandText());
    QCOMPARE(Loaded.TableList(), Saved.TableList());
}

// A line break cannot be kept in a line-based file; the save says so and
// writes nothing rather than store another name.
void tst_projectfile::lineBreakRefused()
{
    const QString Path = Dir.filePath("linebreak.clh");
    const QByteArray Old = "[DEFAULT]\r\nid=9001\r\ncs=old\r\n";
    WriteAll(Path, Old);
    TProject P;
    // Written as it is, this name would become the line "n0=a" and a stray line "b", and would
    // load as table "a".
    P.SetTableList({"a\nb"});
    try {
        P.SaveToFile(Path);
        QFAIL("the save succeeded");
    } catch (const Exception& E) {
        QCOMPARE(E.Message(), QString("\"a\\nb\" holds a line break, which a project file cannot keep"));
    }
    QCOMPARE(ReadAll(Path), Old);
}

// A Windows-1252 file whose only bytes that are not UTF-8 sit in lines the
// save drops: written back as Windows-1252 it would read as UTF-8 next time.
void tst_projectfile::savedEncodingReadsBack()
{
    const QString Path = Dir.filePath("cp1252.clh");
    // E9 before a line end is not valid UTF-8, so the whole file is read as Windows-1252 and C3 B6
    // becomes two characters. The comment line lies in [TABLES], which the save writes anew.
    // Without it, the bytes C3 B6 would be valid UTF-8 for one character, and the value would
    // change at the next load.
    WriteAll(Path, "[DEFAULT]\r\nid=9001\r\ncs=Gr\xC3\xB6sse\r\n[TABLES]\r\n; caf\xE9\r\nn0=t\r\n");
    TProject P;
    P.LoadFromFile(Path);
    const QString Cs = QString::fromUtf8("Gr\xC3\x83\xC2\xB6sse"); // "GrÃ¶sse", as Windows-1252 reads it
    QCOMPARE(P.ConnectionString(), Cs);
    P.SaveToFile(Path);
    TProject Again;
    Again.LoadFromFile(Path);
    QCOMPARE(Again.ConnectionString(), Cs);
    QCOMPARE(Again.TableList(), QStringList{"t"});
}

// On a full file system, in a folder where the user may not make a file (so
// not even a temporary file beside the project), the save fails and the old
// file stays byte for byte. Root may make files anywhere: the save runs in a
// child process as an unprivileged user.
void tst_projectfile::fullDiskWithoutSiblingLeavesOldFile()
{
    if (geteuid() != 0)
        QSKIP("needs root to mount a small file system and to act as another user");
    // The entry lies in static storage that another lookup may overwrite, so none may come before
    // its last use in the child.
    const passwd* Nobody = getpwnam("nobody");
    if (!Nobody)
        QSKIP("no user 'nobody' to save as");
    const QString Mount = Dir.filePath("tiny");
    QVERIFY(QDir().mkpath(Mount));
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", Mount}) != 0)
        QSKIP("mounting a small tmpfs is not allowed here");
    // Unmounts on every way out of the test, including the return in a failed check, and before
    // the temporary directory is removed. It is set up only once the mount has succeeded.
    struct Unmount {
        QString Path;
        ~Unmount() { QProcess::execute("umount", {Path}); }
    } Guard{Mount};

    const QString Path = Mount + "/p.clh";
    TProject Old;
    Old.SetTableList({"a", "b"});
    Old.SaveToFile(Path);
    const QByteArray Before = ReadAll(Path);
    {
        QFile Filler(Mount + "/filler");
        QVERIFY(Filler.open(QIODevice::WriteOnly));
        // The flush matters: without it the data could sit in the file's buffer and the full disk
        // go unnoticed. The loop ends at the first write or flush that fails, and the filler keeps
        // its space after closing.
        while (Filler.write(QByteArray(4096, 'x')) > 0 && Filler.flush()) {
        }
    }
    // The project file itself goes to the unprivileged user, who may then overwrite it, while the
    // folder's mode 0555 denies that user a new file beside it.
    QVERIFY(chown(qPrintable(Path), Nobody->pw_uid, Nobody->pw_gid) == 0);
    QVERIFY(chmod(qPrintable(Mount), 0555) == 0);
    QVERIFY(chmod(qPrintable(Dir.path()), 0711) == 0); // the way in for that user

    const pid_t Child = fork();
    if (Child == 0) {
        // The group has to change first, since after setuid the process no longer has the right to
        // do so. Exit code 3 keeps a failed switch apart from a failed save.
        if (setgid(Nobody->pw_gid) != 0 || setuid(Nobody->pw_uid) != 0)
            _exit(3);
        TProject New;
        QStringList Tables;
        // The table lines alone come to 67,780 bytes: 27 fixed ones each, with key and line end,
        // and 13,780 for the numbers. That is more than the whole 64 KB file system.
        for (int i = 0; i < 2000; ++i)
            Tables << QString("table_with_a_long_name_%1").arg(i);
        New.SetTableList(Tables);
        try {
            New.SaveToFile(Path);
        } catch (const Exception& E) {
            fprintf(stderr, "child: %s\n", qPrintable(E.Message()));
            _exit(1);
        }
        // Leaves with _exit, so that the child runs neither the unmounting guard nor the rest of
        // the test program. 0 would mean that the save went through, which the parent counts as a
        // failure.
        _exit(0);
    }
    int Status = 0;
    QCOMPARE(waitpid(Child, &Status, 0), Child);
    // The exit status has a meaning only if the child ended by itself and not through a signal.
    QVERIFY(WIFEXITED(Status));
    QCOMPARE(WEXITSTATUS(Status), 1); // the save reported its failure
    QCOMPARE(ReadAll(Path), Before);
}

// Supplies a main() without a GUI application, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_projectfile)
#include "tst_projectfile.moc"
