#include "ADODB.h"
#include "ADODialogs.h"
#include "ADOUtils.h"
#include "ConnEditForm.h"
#include "Main.h"
#include "Project.h"
#include "TableListBox.h"
#include "WindowSupport.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QSettings>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>
#include <optional>

namespace {

// Runs Steps on the editor from its own event loop, so that boxes it opens
// (Test Connection) are answered by the poller, then presses OK or Cancel.
void Script(BoxAnswerer& Boxes, std::function<void(QDialog*)> Steps, bool Ok, QString* Caption = nullptr,
            QString* Initial = nullptr)
{
    // Everything is captured by value, so the handler stays valid after Script returns. Caption
    // and Initial are copied as pointers, though, and what they point to must live until the
    // dialog has been seen. Both are filled before the steps run, so Initial is the string the
    // editor was opened with.
    Boxes.OnDialog = [=](QDialog* Dialog) {
        if (Caption)
            *Caption = Dialog->windowTitle();
        if (Initial)
            *Initial = qobject_cast<TConnEditForm*>(Dialog)->ConnectionString();
        // Dialog is the timer's context object: should the editor be destroyed first, the steps
        // are dropped instead of running on a dead pointer.
        QTimer::singleShot(0, Dialog, [=] {
            if (Steps)
                Steps(Dialog);
            // A failed check inside Steps returns from that lambda alone, so this click still
            // follows and closes the editor; without it the modal loop would keep the test
            // waiting.
            auto* Buttons = Find<QDialogButtonBox>(Dialog, "Buttons");
            Buttons->button(Ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
    };
}

// Clicks Test Connection and waits for its answer (the test connects on a
// thread of its own; the button is back when the answer is shown, and the
// editor is the modal window on top again once the answer has been read).
void TestConnection(QDialog* Dialog)
{
    auto* Test = Find<QPushButton>(Dialog, "btnTest");
    Test->click();
    // Waiting ends after 30000 ms at the latest. A timeout marks the test as failed but returns
    // from this function only, so the caller's next step still runs.
    QTRY_VERIFY_WITH_TIMEOUT(Test->isEnabled() && QApplication::activeModalWidget() == Dialog, 30000);
}

// Replaces the string by key events, which the line edit reports as a user's editing, whereas
// setText would not emit textEdited. The typed text overwrites the selection; an empty Text
// presses no key and so leaves the old string in place.
void TypeString(QDialog* Dialog, const QString& Text)
{
    auto* Edit = Find<QLineEdit>(Dialog, "edtConnectionString");
    Edit->selectAll();
    QTest::keyClicks(Edit, Text);
}

// Column 0 holds the keys and column 1 the values; the first key that matches without regard to
// letter case wins. The special answer for an absent key keeps it apart from a key whose value is
// empty.
QString Setting(QDialog* Dialog, const QString& Key)
{
    auto* Table = Find<QTableWidget>(Dialog, "tblSettings");
    for (int Row = 0; Row < Table->rowCount(); ++Row)
        if (Table->item(Row, 0) && Table->item(Row, 0)->text().compare(Key, Qt::CaseInsensitive) == 0)
            return Table->item(Row, 1)->text();
    return "(missing)";
}

// Writes into the value cell of the first matching row. Changing the item makes the table emit
// itemChanged, as a finished cell edit does, and callers count on the string box following it.
void SetSetting(QDialog* Dialog, const QString& Key, const QString& Value)
{
    auto* Table = Find<QTableWidget>(Dialog, "tblSettings");
    for (int Row = 0; Row < Table->rowCount(); ++Row)
        if (Table->item(Row, 0) && Table->item(Row, 0)->text().compare(Key, Qt::CaseInsensitive) == 0) {
            Table->item(Row, 1)->setText(Value);
            return;
        }
    // Reached only when no row matched, because a match returns from inside the loop. The caller
    // is not stopped by the failure.
    QFAIL(qPrintable("no setting " + Key));
}

} // namespace

class tst_connedit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ConfigureApplication(); }
    void cancelKeepsTextAndFocuses();
    void okWithAndWithoutChange_data();
    void okWithAndWithoutChange();
    void connectionKeepsOldStringUntilNextAction();
    void menuCommandOnSqlPageAndDuringRun();
    void buildFromDriverAndTest();
    void settingsFollowTheText();
    void databaseFileAndDriverKeys();
    void driverLibraryAsked();
    void driverChangeKeepsSharedSettings_data();
    void driverChangeKeepsSharedSettings();
    void connectionKeyAsked();
    void passwordsMaskedUntilEdited();
};

void tst_connedit::cancelKeepsTextAndFocuses()
{
    TfrmMain W;
    W.show();
    // Focus is checked at the end, and a window that is not active gets no application focus, so
    // the test waits for activation first.
    QVERIFY(QTest::qWaitForWindowActive(&W));
    auto* Edit = Find<QLineEdit>(&W, "edtCS");
    Edit->setText("Driver=SQLite3;Database=/tmp/x.db");
    // Focus starts on another widget, so that finding it on the string box at the end proves it
    // was moved there.
    Find<QPushButton>(&W, "btnRun")->setFocus();
    BoxAnswerer Boxes;
    QString Caption, Initial;
    Script(Boxes, [](QDialog* D) { TypeString(D, "DSN=other"); }, false, &Caption, &Initial);
    Find<QPushButton>(&W, "btnCS")->click();
    WaitUntilIdle(W);
    QCOMPARE(Boxes.DialogsSeen(), 1);
    QCOMPARE(Caption, QString("Clearhold. ConnectionString"));
    QCOMPARE(Initial, QString("Driver=SQLite3;Database=/tmp/x.db"));
    QCOMPARE(Edit->text(), QString("Driver=SQLite3;Database=/tmp/x.db"));
    // Polled, since the focus may arrive a few events after the dialog has closed.
    QTRY_COMPARE(W.focusWidget(), Edit);
}

void tst_connedit::okWithAndWithoutChange_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("changed");
    // An empty "typed" means that the steps leave the box alone and OK is pressed at once. The
    // result must then be the text given, reported as unchanged.
    QTest::newRow("no change") << "DSN=shop" << "" << false;
    // The old and new strings are compared with letter case, so shop to Shop counts as a change.
    QTest::newRow("letter case only") << "DSN=shop" << "DSN=Shop" << true;
    QTest::newRow("from an empty box") << "" << "DSN=shop" << true;
    QTest::newRow("not pairs, untouched") << "not a connection string" << "" << false;
    // SQLite3 needs no braces, so a string rebuilt from its pairs would read
    // Driver=SQLite3;Pwd={a;b}}c}. Expecting the text as given shows that OK without an edit does
    // not pass on a rebuilt one.
    QTest::newRow("braced values, untouched") << "Driver={SQLite3};Pwd={a;b}}c}" << "" << false;
}

void tst_connedit::okWithAndWithoutChange()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(bool, changed);
    BoxAnswerer Boxes;
    QString Initial;
    Script(
        Boxes, [=](QDialog* D) {
            if (!typed.isEmpty())
                TypeString(D, typed);
        },
        true, nullptr, &Initial);
    // Empty until the callback has run, which tells "not answered yet" apart from an answer of
    // false. The callback holds references to these locals, so the wait below must end before they
    // go out of scope.
    std::optional<bool> Changed;
    QString After;
    ConfigureConnectionString("Clearhold", before, [&](bool C, const QString& S) {
        Changed = C;
        After = S;
    });
    QTRY_VERIFY(Changed.has_value());
    QCOMPARE(*Changed, changed);
    QCOMPARE(Initial, before);
    QCOMPARE(After, changed ? typed : before);
}

void tst_connedit::connectionKeepsOldStringUntilNextAction()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    QTemporaryDir Dir;
    TfrmMain W;
    W.show();
    auto* Edit = Find<QLineEdit>(&W, "edtCS");
    auto* Connection = WindowConnection(W);
    Edit->setText(Db->ConnectionString());
    AddToList(Find<TTableListBox>(&W, "TableList"), {"t"});
    BoxAnswerer Boxes;
    // Cancel answers the run's confirmation. The connection is already open when that question
    // comes, so the cancelled run leaves it connected, which is the state the rest of the test
    // needs.
    Boxes.Queue(QMessageBox::Cancel);
    Find<QPushButton>(&W, "btnRun")->click();
    WaitUntilIdle(W);
    QVERIFY(Connection->Connected());

    // One more pair makes the text differ while the database stays the same.
    const QString Changed = Db->ConnectionString() + ";Timeout=1000";
    Script(Boxes, [=](QDialog* D) { TypeString(D, Changed); }, true);
    Find<QAction>(&W, "ConnectionString1")->trigger();
    WaitUntilIdle(W);
    QCOMPARE(Edit->text(), Changed);
    // The box has the new text, but the open connection still reports the string it was opened
    // with and has not been closed by the edit.
    QCOMPARE(Connection->ConnectionString(), Db->ConnectionString());
    QVERIFY(Connection->Connected());

    const QString Path = Dir.filePath("saved.clh");
    // The queued path answers the file dialog that saving brings up.
    Boxes.QueueFile(Path);
    Find<QAction>(&W, "FileSave")->trigger();
    WaitUntilIdle(W);
    TProject Saved;
    Saved.LoadFromFile(Path);
    // Saving takes the edited string and not the one the open connection still uses.
    QCOMPARE(Saved.ConnectionString(), Changed);
}

void tst_connedit::menuCommandOnSqlPageAndDuringRun()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    TfrmMain W;
    W.show();
    QVERIFY(QTest::qWaitForWindowActive(&W));
    auto* Edit = Find<QLineEdit>(&W, "edtCS");
    auto* Sql = Find<QPlainTextEdit>(&W, "reSQL");
    // Page 1 holds the SQL box. The page and the focus are both set away from the connection box,
    // so the checks after the dialog show whether the menu command moved either.
    Find<QTabWidget>(&W, "PageControl1")->setCurrentIndex(1);
    Sql->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), Sql);
    BoxAnswerer Boxes;
    const QString Typed = Db->ConnectionString();
    Script(Boxes, [=](QDialog* D) { TypeString(D, Typed); }, true);
    Find<QAction>(&W, "ConnectionString1")->trigger();
    WaitUntilIdle(W);
    QCOMPARE(Edit->text(), Db->ConnectionString());
    QCOMPARE(Find<QTabWidget>(&W, "PageControl1")->currentIndex(), 1);
    // Opened from the menu, the editor gives the focus back to the SQL box; opened by its button,
    // as in the cancel test, it leaves the focus on the connection box.
    QCOMPARE(W.focusWidget(), Sql);

    // During a run the menu command does nothing.
    Find<QTabWidget>(&W, "PageControl1")->setCurrentIndex(0);
    AddToList(Find<TTableListBox>(&W, "TableList"), {"a", "b"});
    // The placeholder stands inside a string literal, so table a gives select 'a' as n. Neither
    // table has to exist for the run to work.
    Sql->setPlainText("select '%TABLE%' as n");
    // The command is triggered from within the run, at its first log line, when the window is
    // busy.
    AtFirstLogLine During(&W, [&] { Find<QAction>(&W, "ConnectionString1")->trigger(); });
    Boxes.Queue(QMessageBox::Ok);
    Find<QPushButton>(&W, "btnRun")->click();
    WaitUntilIdle(W);
    // Without this the count below would also hold if the command had never been triggered.
    QVERIFY(During.Fired());
    // Still the one dialog from the first half of the test.
    QCOMPARE(Boxes.DialogsSeen(), 1);
}

void tst_connedit::buildFromDriverAndTest()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    // Takes what follows the first "Database=": Driver=SQLite3;Database=/tmp/x.db gives /tmp/x.db.
    const QString Path = Db->ConnectionString().section("Database=", 1);
    TfrmMain W;
    W.show();
    BoxAnswerer Boxes;
    QStringList Seen;
    Script(
        Boxes,
        [&](QDialog* D) {
            auto* Source = Find<QComboBox>(D, "cbSource");
            const int Index = Source->findText("Driver: SQLite3");
            // findText gives -1 for an absent entry; the check also turns down the first entry, 0.
            QVERIFY(Index > 0);
            Source->setCurrentIndex(Index);
            // Setting the index from code does not emit activated, which a combo box keeps for a
            // user's choice, so the signal is sent by hand.
            emit Source->activated(Index);
            // The driver's setting is proposed, empty, and left out of the string.
            QCOMPARE(Setting(D, "DRIVER"), QString("SQLite3"));
            QCOMPARE(Setting(D, "Database"), QString());
            QCOMPARE(Find<QLineEdit>(D, "edtConnectionString")->text(), QString("DRIVER=SQLite3"));
            SetSetting(D, "Database", Path);
            QCOMPARE(Find<QLineEdit>(D, "edtConnectionString")->text(), "DRIVER=SQLite3;Database=" + Path);
            TestConnection(D);
            // SQLite creates a missing file but not a missing folder, so this path makes the
            // second test fail.
            SetSetting(D, "Database", "/no/such/folder/x.db");
            TestConnection(D);
            // The working path goes back in, so that OK hands over a string that differs from the
            // failed one.
            SetSetting(D, "Database", Path);
        },
        true);
    Find<QPushButton>(&W, "btnCS")->click();
    WaitUntilIdle(W);
    // Two tests, two boxes: a success first, then an error whose wording is left open because it
    // comes from elsewhere.
    QCOMPARE(Boxes.Boxes().size(), 2);
    QCOMPARE(Boxes.Boxes().at(0).Text, QString("Test connection succeeded."));
    QCOMPARE(Boxes.Boxes().at(0).Icon, QMessageBox::Information);
    QCOMPARE(Boxes.Boxes().at(1).Icon, QMessageBox::Critical);
    QVERIFY(!Boxes.Boxes().at(1).Text.isEmpty());
    QCOMPARE(Find<QLineEdit>(&W, "edtCS")->text(), "DRIVER=SQLite3;Database=" + Path);
}

// SQLite's database file comes from a file dialog; every driver lists the
// keys Clearhold takes for it, and a double-click adds one.
void tst_connedit::databaseFileAndDriverKeys()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    const QString Path = Db->ConnectionString().section("Database=", 1);
    TConnEditForm Form;
    Form.show();
    Form.SetConnectionString("Driver=SQLite3");
    auto* Choose = Find<QPushButton>(&Form, "btnDatabaseFile");
    QVERIFY(!Choose->isHidden());
    auto* Keys = Find<QListWidget>(&Form, "lstKeys");
    QVERIFY(!Keys->findItems("FKSUPPORT \u2014 1 enforces foreign keys", Qt::MatchStartsWith).isEmpty());
    BoxAnswerer Boxes;
    Boxes.OnDialog = [](QDialog*) {}; // the editor itself
    Boxes.QueueFile(Path);
    Choose->click();
    QTRY_COMPARE(Form.ConnectionString(), "Driver=SQLite3;Database=" + Path);

    Form.SetConnectionString("Driver=PostgreSQL Unicode");
    QVERIFY(Choose->isHidden());
    const QList<QListWidgetItem*> Mode = Keys->findItems("SSLMODE \u2014 encryption", Qt::MatchStartsWith);
    QCOMPARE(Mode.size(), 1);
    QVERIFY2(Mode.first()->text().endsWith("(disable, allow, prefer, require, verify-ca, verify-full)"),
             qPrintable(Mode.first()->text()));
    emit Keys->itemDoubleClicked(Mode.first());
    QCOMPARE(Setting(&Form, "SSLMODE"), QString());
    QVERIFY2(Form.ConnectionString().contains("SSLMODE="), qPrintable(Form.ConnectionString()));
}

void tst_connedit::settingsFollowTheText()
{
    TConnEditForm Form;
    // Inside braces a semicolon is plain text and }} stands for one }, so the password is a;b}c.
    Form.SetConnectionString("Driver={SQLite3};Pwd={a;b}}c}");
    auto* Table = Find<QTableWidget>(&Form, "tblSettings");
    QVERIFY(Table->isEnabled());
    QCOMPARE(Setting(&Form, "Pwd"), QString("a;b}c"));
    // The password is shown masked, the other values as they are.
    auto* Delegate = qobject_cast<TMaskedDelegate*>(Table->itemDelegate());
    QVERIFY(Delegate);
    // Row 1 is Pwd. Its value a;b}c has five characters and shows as five dots.
    QCOMPARE(Delegate->ShownText(Table->model()->index(1, 1)), QString(5, QChar(0x25CF)));
    QCOMPARE(Delegate->ShownText(Table->model()->index(0, 1)), QString("SQLite3"));

    // Text that is not made of pairs stays as typed and the pairs step aside.
    auto* Edit = Find<QLineEdit>(&Form, "edtConnectionString");
    Edit->selectAll();
    QTest::keyClicks(Edit, "Driver={unclosed");
    QVERIFY(!Table->isEnabled());
    QCOMPARE(Form.ConnectionString(), QString("Driver={unclosed"));
    // The keys go on at the cursor, after "{unclosed": the brace closes, the text is made of pairs
    // again and the table comes back with Uid in it.
    QTest::keyClicks(Edit, "};Uid=me");
    QVERIFY(Table->isEnabled());
    QCOMPARE(Setting(&Form, "Uid"), QString("me"));
    // The braces round "unclosed" are not needed, yet they stay: typed text is returned as typed,
    // not rebuilt from the table.
    QCOMPARE(Form.ConnectionString(), QString("Driver={unclosed};Uid=me"));
}

// Another driver keeps what all drivers share (server, port, database, user,
// password) under the keys as written, and drops the former driver's own.
void tst_connedit::driverChangeKeepsSharedSettings_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("after");
    // FKSupport goes with the old driver, while PWD stays in capitals and in its place after the
    // database.
    QTest::newRow("SQLite to PostgreSQL") << "Driver=SQLite3;Database=/x/demo.db;FKSupport=1;PWD=s"
                                          << "PostgreSQL Unicode" << "Driver=PostgreSQL Unicode;Database=/x/demo.db;PWD=s";
    QTest::newRow("PostgreSQL to SQLite: the database alone")
        << "Driver=PostgreSQL Unicode;Server=db;Port=5432;Database=shop;Uid=u;Pwd=p;sslmode=require" << "SQLite3"
        << "Driver=SQLite3;Database=shop";
    // Server, user and password carry over, but 5432 was meant for the other database server and
    // is dropped.
    QTest::newRow("PostgreSQL to MariaDB: not the port")
        << "Driver=PostgreSQL Unicode;Server=db;Port=5432;Database=shop;Uid=u;Pwd=p" << "MariaDB Unicode"
        << "Driver=MariaDB Unicode;Server=db;Database=shop;Uid=u;Pwd=p";
    // The key keeps its small d, but the value is written anew and loses the braces it does not
    // need. sslmode stays because the driver has not changed.
    QTest::newRow("the same driver again keeps everything")
        << "driver={PostgreSQL Unicode};sslmode=require" << "PostgreSQL Unicode"
        << "driver=PostgreSQL Unicode;sslmode=require";
}

// Another driver keeps only the settings it knows; the editor opened from
// the window, its drop-down chosen as a user chooses it.
void tst_connedit::driverChangeKeepsSharedSettings()
{
    QFETCH(QString, before);
    QFETCH(QString, driver);
    QFETCH(QString, after);
    TfrmMain W;
    W.show();
    Find<QLineEdit>(&W, "edtCS")->setText(before);
    BoxAnswerer Boxes;
    QString Edited;
    Script(
        Boxes,
        [&](QDialog* Dialog) {
            auto* Source = Find<QComboBox>(Dialog, "cbSource");
            const int Index = Source->findText("Driver: " + driver);
            QVERIFY(Index > 0);
            Source->setCurrentIndex(Index);
            emit Source->activated(Index);
            // Read straight after the choice, so the result is what the driver change made of the
            // string, before OK passes it on.
            Edited = qobject_cast<TConnEditForm*>(Dialog)->ConnectionString();
        },
        true);
    Find<QPushButton>(&W, "btnCS")->click();
    WaitUntilIdle(W);
    QCOMPARE(Edited, after);
}

// A driver named by its library path is loaded only when the user says so,
// whichever command opens the connection.
void tst_connedit::driverLibraryAsked()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    QTemporaryDir Dir;
    const QString Marker = Dir.filePath("marker");
    // The marker file stands for the library having been loaded, so its absence or presence below
    // answers that question. The variable must be set before the first attempt to load.
    qputenv("CLEARHOLD_MARKER", Marker.toLocal8Bit());
    const QString Library = QStringLiteral(CLEARHOLD_MARKER_LIBRARY);
    const QString Question = "This project loads the driver library " + Library + ". Load it?";
    TfrmMain W;
    W.show();
    auto* Edit = Find<QLineEdit>(&W, "edtCS");
    // A leading blank, mixed case, blanks round the equals sign and braces: the question has to
    // come for a key written this way too.
    Edit->setText(" dRiVeR = {" + Library + "}");
    AddToList(Find<TTableListBox>(&W, "TableList"), {"t"});
    BoxAnswerer Boxes;

    // No, from Run, Add Tables and the editor's Test: nothing is loaded and
    // nothing further happens.
    Find<QPushButton>(&W, "btnRun")->click();
    WaitUntilIdle(W);
    Find<QToolButton>(&W, "btnSelectTables")->click();
    WaitUntilIdle(W);
    Script(Boxes, [](QDialog* D) { TestConnection(D); }, false);
    Find<QPushButton>(&W, "btnCS")->click();
    WaitUntilIdle(W);
    // Three refusals give three questions and no other box, so a No ends the command without an
    // error message.
    QCOMPARE(Boxes.Texts(), QStringList({Question, Question, Question}));
    QCOMPARE(Boxes.DialogsSeen(), 1);
    QVERIFY(!QFile::exists(Marker));

    // Yes loads it; the connection then fails as for any library that is no
    // driver.
    Edit->setText("Driver=" + Library);
    Boxes.Queue(QMessageBox::Yes);
    Find<QPushButton>(&W, "btnRun")->click();
    WaitUntilIdle(W);
    QVERIFY(QFile::exists(Marker));
    // The three refusals, then the question answered with Yes, then the error: five boxes, the
    // last two at 3 and 4.
    QCOMPARE(Boxes.Boxes().size(), 5);
    QCOMPARE(Boxes.Boxes().at(3).Text, Question);
    QCOMPARE(Boxes.Boxes().at(4).Icon, QMessageBox::Critical);

    // A real driver by its path, allowed for good: asked once, and named in
    // each confirmation.
    const QString Driver = QStringLiteral(CLEARHOLD_SQLITE_DRIVER);
    // section(';', 1) drops the first pair, the driver by name, and keeps the rest, so the path
    // takes the name's place in front of the same database.
    Edit->setText("Driver=" + Driver + ";" + Db->ConnectionString().section(';', 1));
    // Answers are used in the order queued: Always for the library question, then Cancel for the
    // run's confirmation.
    Boxes.QueueNamed("btnAlways");
    Boxes.Queue(QMessageBox::Cancel);
    Find<QPushButton>(&W, "btnRun")->click();
    WaitUntilIdle(W);
    Boxes.Queue(QMessageBox::Cancel);
    Find<QPushButton>(&W, "btnRun")->click();
    WaitUntilIdle(W);
    // Skips the five boxes checked above. Two runs leave three: one question and two
    // confirmations.
    const QList<BoxAnswerer::Box> Seen = Boxes.Boxes().mid(5);
    QCOMPARE(Seen.size(), 3);
    QCOMPARE(Seen.at(0).Text, "This project loads the driver library " + Driver + ". Load it?");
    for (const BoxAnswerer::Box& Confirmation : Seen.mid(1)) {
        QCOMPARE(Confirmation.Text, QString("Run batch?"));
        QVERIFY2(Confirmation.InformativeText.contains("The driver is the library " + Driver + ", loaded by its path."),
                 qPrintable(Confirmation.InformativeText));
    }
    // Only the library answered with Always is stored; the Yes given to the marker library before
    // left no entry.
    QCOMPARE(QSettings().value("DriverLibraries/Allowed").toStringList(), QStringList{Driver});
}


// A key that says more than where to connect is asked about, naming it and
// its value, before anything connects; Always remembers that exact setting,
// and a value the driver would read as other keys is refused outright.
void tst_connedit::connectionKeyAsked()
{
    MAKE_TEST_DATABASE(Db, "postgres", "tst_connedit_keys");
    // The single row in victim is the gauge: if the SQL in the connection string runs, the count
    // falls from 1 to 0.
    Db->Query("create table t (a integer); create table victim (a integer); insert into victim values (1);");
    // An Always stored by an earlier run would silence the question, so the list is emptied first.
    QSettings().remove("ConnectionKeys/Allowed");
    TfrmMain W;
    W.show();
    auto* Edit = Find<QLineEdit>(&W, "edtCS");
    // Key and value without braces, the form used both in the question and in the stored list. The
    // name hides the helper function Setting within this test.
    const QString Setting = "ConnSettings=delete from victim";
    Edit->setText(Db->ConnectionString() + "ConnSettings={delete from victim}");
    AddToList(Find<TTableListBox>(&W, "TableList"), {"t"});
    const QString Question = "This project's connection string sets " + Setting
                           + ", and it runs SQL when connecting. Connect with it?";
    BoxAnswerer Boxes;

    // No, from Add Tables and from the editor's Test: nothing connects.
    Find<QToolButton>(&W, "btnSelectTables")->click();
    WaitUntilIdle(W);
    Script(Boxes, [](QDialog* D) { TestConnection(D); }, false);
    Find<QPushButton>(&W, "btnCS")->click();
    WaitUntilIdle(W);
    QCOMPARE(Boxes.Texts(), QStringList({Question, Question}));
    QCOMPARE(Boxes.Boxes().at(0).ObjectName, QString("ConnectionKeyQuestion"));
    QVERIFY(!WindowConnection(W)->Connected());
    QCOMPARE(Db->Query("select count(*) from victim;"), QString("1"));

    // Always: the run goes on to its question, and the setting is not asked
    // about again.
    Boxes.QueueNamed("btnAlways");
    // Cancelled at the confirmation, so whatever happens to victim comes from connecting and not
    // from the batch.
    Boxes.Queue(QMessageBox::Cancel);
    Find<QPushButton>(&W, "btnRun")->click();
    WaitUntilIdle(W);
    Boxes.Queue(QMessageBox::Cancel);
    Find<QPushButton>(&W, "btnRun")->click();
    WaitUntilIdle(W);
    // Past the two refusals, the question appears once for two runs, and each run then reaches its
    // confirmation.
    QCOMPARE(Boxes.Texts().mid(2), QStringList({Question, "Run batch?", "Run batch?"}));
    QCOMPARE(QSettings().value("ConnectionKeys/Allowed").toStringList(), QStringList{Setting});
    // The allowed setting did run on connecting and emptied the table.
    QCOMPARE(Db->Query("select count(*) from victim;"), QString("0"));

    // Another value is another question; a value hiding a key is refused.
    Db->Query("insert into victim values (1);");
    // The value is legal between braces, but its semicolon would split it into two settings for a
    // reader that ignores them.
    Edit->setText(Db->ConnectionString() + "ConnSettings={set search_path = public;delete from victim}");
    Find<QToolButton>(&W, "btnSelectTables")->click();
    WaitUntilIdle(W);
    const BoxAnswerer::Box& Refused = Boxes.Boxes().last();
    // An error and not a question: no answer, and no setting allowed before, lets this string
    // through.
    QCOMPARE(Refused.Icon, QMessageBox::Critical);
    QVERIFY2(Refused.Text.contains("value of ConnSettings holds \";\""), qPrintable(Refused.Text));
    QCOMPARE(Db->Query("select count(*) from victim;"), QString("1"));
    QSettings().remove("ConnectionKeys/Allowed");
}

// Passwords show as asterisks in the main window's connection box and in the
// editor's string box while they are not being edited; editing shows and
// keeps the real text, and the project and the editor get the real text.
void tst_connedit::passwordsMaskedUntilEdited()
{
    TfrmMain W;
    W.show();
    QVERIFY(QTest::qWaitForWindowActive(&W));
    auto* Edit = Find<QLineEdit>(&W, "edtCS");
    // The password holds a semicolon within braces, so a mask that stopped at the first semicolon
    // would leave "cret}" in view.
    const QString Real = "Driver=PostgreSQL Unicode;Server=db;Uid=ci;Pwd={se;cret};Database=shop";
    const QString Masked = "Driver=PostgreSQL Unicode;Server=db;Uid=ci;Pwd=********;Database=shop";
    // Masking depends on the focus, so it is moved away before the text is set.
    Find<QPushButton>(&W, "btnRun")->setFocus();
    Edit->setText(Real);
    // While masked, the box's own text() gives the asterisks, so it is no source for the real
    // string.
    QCOMPARE(Edit->text(), Masked);
    Edit->setFocus();
    QCOMPARE(Edit->text(), Real);
    // Moves the cursor to the end without selecting, so the 2 is added and the database becomes
    // shop2.
    Edit->end(false);
    QTest::keyClicks(Edit, "2");
    Find<QPushButton>(&W, "btnRun")->setFocus();
    QCOMPARE(Edit->text(), Masked + "2");

    BoxAnswerer Boxes;
    QString Shown, Initial;
    // The handler is set directly, since the string box has to be read beside the form's own
    // string. Closing is left to a timer, which runs once the handler has returned.
    Boxes.OnDialog = [&](QDialog* Dialog) {
        Shown = Find<QLineEdit>(Dialog, "edtConnectionString")->text();
        Initial = qobject_cast<TConnEditForm*>(Dialog)->ConnectionString();
        QTimer::singleShot(0, Dialog, [Dialog] { Dialog->reject(); });
    };
    Find<QPushButton>(&W, "btnCS")->click();
    WaitUntilIdle(W);
    QCOMPARE(Initial, Real + "2");
    // "cret" is the part after the semicolon, the one a mask that ended too early would show.
    QVERIFY2(!Shown.contains("cret"), qPrintable(Shown));

    const QString Path = QDir::temp().filePath("tst_connedit_masked.clh");
    Boxes.QueueFile(Path);
    Find<QAction>(&W, "FileSaveAs")->trigger();
    WaitUntilIdle(W);
    TProject Saved;
    Saved.LoadFromFile(Path);
    QFile::remove(Path);
    // The file gets the real password and the added 2, though the box shows asterisks at the time
    // of saving.
    QCOMPARE(Saved.ConnectionString(), Real + "2");
}

// Supplies main with a QApplication, which widgets need. The include below brings in the moc code,
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_connedit)
#include "tst_connedit.moc"
