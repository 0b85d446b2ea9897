/*
 * Drives the main window through its File commands and checks what the fields, table list, log,
 * status bar and dialogs show afterwards. Answers are queued in a BoxAnswerer before a command is
 * triggered, WaitIdle lets the window settle, and the recorded boxes and dialogs are then
 * examined. A file dialog for which nothing was queued counts as cancelled. The tests build their
 * own windows but share one temporary directory and one SQLite database, so project file names
 * differ from test to test. Stored settings outlive a window, and the tests that depend on them
 * clear them first.
 */
#include "ADODB.h"
#include "Main.h"
#include "Project.h"
#include "TableListBox.h"
#include "WindowSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QSplitter>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

namespace {

using Window = MainWindowFixture;

// The File > Recent Projects entries as the menu shows them when opened.
QStringList RecentEntries(TfrmMain& W)
{
    // The signal stands in for the user opening the menu, so that the entries are up to date when
    // they are read.
    auto* Menu = Find<QMenu>(&W, "FileRecentMenu");
    emit Menu->aboutToShow();
    QStringList Texts;
    // The prefix picks the numbered entries. FileClearRecent does not begin with it and so is left
    // out.
    for (QAction* Item : Menu->actions())
        if (Item->objectName().startsWith("FileRecent") && Item->objectName() != "FileRecentMenu")
            Texts << Item->text();
    return Texts;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. WriteProject is an ordinary
// private method so that it is not run as a test.
class tst_projectcommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void openShowsTheProject();
    void openOfNonProjectFile();
    void saveOfNeverSavedProjectAsksForName();
    void saveAfterFileVanishedOffersOldName();
    void openEditSaveRewritesWithoutDialog();
    void saveAsCancelledChangesNothing();
    void saveAsAddsExtensionAndAsksBeforeReplacing();
    void newResetsEverything();
    void openDialogRemembersLastName();
    void newAndOpenDoNothingDuringRun();
    void startupArgument();
    void recentProjectsAcrossWindows();
    void windowStateRemembered();

private:
    QString WriteProject(const QString& Name, const QString& ConnectionString, const QStringList& Tables);
    // The directory lives as long as the test object and is deleted with it, along with the
    // projects written there.
    QTemporaryDir Dir;
    std::unique_ptr<TestDatabase> Db;
};

// Qt Test calls this once, before the first test. The tables stay empty, so a run over ta and tb
// succeeds without any rows to delete.
void tst_projectcommands::initTestCase()
{
    ConfigureApplication();
    QString Reason;
    Db = TestDatabase::Make("sqlite", "unused", Reason);
    Db->Query("create table ta (a integer); create table tb (a integer);");
}

// The two-line command and the switched-off transaction differ from what a new window shows, so a
// test can tell a loaded project from the defaults. Returns the full path, which is also what the
// status bar is compared with.
QString tst_projectcommands::WriteProject(const QString& Name, const QString& ConnectionString,
                                          const QStringList& Tables)
{
    TProject P;
    P.SetConnectionString(ConnectionString);
    P.SetTableList(Tables);
    P.CommandText() = QStringList{"delete from %TABLE%", "-- second line"};
    P.SetTransaction(false);
    const QString Path = Dir.filePath(Name);
    P.SaveToFile(Path);
    return Path;
}

void tst_projectcommands::openShowsTheProject()
{
    const QString Path = WriteProject("shown.clh", Db->ConnectionString(), {"ta", "tb"});
    Window Win;
    // Leaves the first page, so that the last check proves that opening a project goes back to it.
    Find<QTabWidget>(&Win.W, "PageControl1")->setCurrentIndex(1);
    BoxAnswerer Boxes;
    Boxes.QueueFile(Path);
    Win.Trigger("FileOpen");
    Win.WaitIdle();

    QCOMPARE(Boxes.FileDialogs().size(), 1);
    QCOMPARE(Boxes.FileDialogs().first().ObjectName, QString("OpenDialog"));
    QVERIFY(Boxes.Boxes().isEmpty());
    QCOMPARE(Win.edtCS->text(), Db->ConnectionString());
    QCOMPARE(Win.reSQL->toPlainText(), QString("delete from %TABLE%\n-- second line"));
    QVERIFY(!Win.cbTransaction->isChecked());
    QCOMPARE(ListItems(Win.TableList), (QStringList{"ta", "tb"}));
    QCOMPARE(Win.StatusBar->currentMessage(), Path);
    QCOMPARE(Find<QTabWidget>(&Win.W, "PageControl1")->currentIndex(), 0);
}

// A failed open clears the log, closes the connection and forgets the file name, while the fields,
// the table list and the status bar go on showing the good project. The test first brings about an
// open connection and a filled log, since otherwise there would be nothing to see reset.
void tst_projectcommands::openOfNonProjectFile()
{
    const QString Good = WriteProject("good.clh", Db->ConnectionString(), {"ta"});
    const QString Bad = Dir.filePath("notes.clh");
    QFile F(Bad);
    QVERIFY(F.open(QIODevice::WriteOnly));
    F.write("just some notes\n");
    F.close();

    Window Win;
    BoxAnswerer Boxes;
    Boxes.QueueFile(Good);
    Win.Trigger("FileOpen");
    Win.WaitIdle();
    // A declined run leaves the connection open and the log as it was.
    Win.EventLog->setPlainText("earlier run");
    // Answers the question asked before a run; the connection is already open by then.
    Boxes.Queue(QMessageBox::Cancel);
    Find<QPushButton>(&Win.W, "btnRun")->click();
    Win.WaitIdle();
    QVERIFY(Win.Connection->Connected());

    Boxes.QueueFile(Bad);
    Win.Trigger("FileOpen");
    Win.WaitIdle();
    QCOMPARE(Boxes.Texts().last(), QString("Unknown project file."));
    QCOMPARE(Boxes.Boxes().last().Icon, QMessageBox::Critical);
    QCOMPARE(Win.EventLog->toPlainText(), QString());
    // The session closes its connection on its own thread.
    QTRY_VERIFY(!Win.Connection->Connected());
    QCOMPARE(Win.edtCS->text(), Db->ConnectionString());
    QCOMPARE(ListItems(Win.TableList), QStringList{"ta"});
    QCOMPARE(Win.StatusBar->currentMessage(), Good);

    // The project was reset, so Save asks for a name (cancelled here).
    Win.Trigger("FileSave");
    Win.WaitIdle();
    // Two Open dialogs and this Save dialog make three. Its empty initial name shows that the good
    // project's name is not offered, although the status bar still has it.
    QCOMPARE(Boxes.FileDialogs().size(), 3);
    QCOMPARE(Boxes.FileDialogs().last().ObjectName, QString("SaveDialog"));
    QCOMPARE(Boxes.FileDialogs().last().InitialName, QString());
    QCOMPARE(Win.StatusBar->currentMessage(), Good);
}

// With no file queued the Save dialog is cancelled, so the window stays without a project name.
void tst_projectcommands::saveOfNeverSavedProjectAsksForName()
{
    Window Win;
    BoxAnswerer Boxes;
    Win.Trigger("FileSave");
    Win.WaitIdle();
    QCOMPARE(Boxes.FileDialogs().size(), 1);
    QVERIFY(Boxes.FileDialogs().first().Save);
    QCOMPARE(Boxes.FileDialogs().first().InitialName, QString());
    QCOMPARE(Win.StatusBar->currentMessage(), QString());
}

void tst_projectcommands::saveAfterFileVanishedOffersOldName()
{
    // The connection string can be any text here, since opening and saving a project do not need a
    // working database.
    const QString Path = WriteProject("vanished.clh", "x", {"ta"});
    Window Win;
    BoxAnswerer Boxes;
    Boxes.QueueFile(Path);
    Win.Trigger("FileOpen");
    Win.WaitIdle();
    // The file has to go after the open: Save then finds nothing to rewrite and asks, offering the
    // name it had.
    QVERIFY(QFile::remove(Path));
    Win.Trigger("FileSave");
    Win.WaitIdle();
    QCOMPARE(Boxes.FileDialogs().size(), 2);
    QCOMPARE(QFileInfo(Boxes.FileDialogs().last().InitialName).fileName(), QString("vanished.clh"));
}

void tst_projectcommands::openEditSaveRewritesWithoutDialog()
{
    const QString Path = WriteProject("edit.clh", "before", {"ta"});
    Window Win;
    BoxAnswerer Boxes;
    Boxes.QueueFile(Path);
    Win.Trigger("FileOpen");
    Win.WaitIdle();
    // Changes one value of each sort, text, list and check box; the file was written with the
    // transaction off.
    Win.edtCS->setText("after");
    AddToList(Win.TableList, {"tb"});
    Win.cbTransaction->setChecked(true);
    Win.Trigger("FileSave");
    Win.WaitIdle();

    // The one dialog is that of the Open, so Save wrote to the known path without asking.
    QCOMPARE(Boxes.FileDialogs().size(), 1);
    QVERIFY(Boxes.Boxes().isEmpty());
    QCOMPARE(Win.StatusBar->currentMessage(), Path);
    // A fresh TProject reads the file back, so the checks see what was saved and not what the
    // window holds.
    TProject Saved;
    Saved.LoadFromFile(Path);
    QCOMPARE(Saved.ConnectionString(), QString("after"));
    QCOMPARE(Saved.TableList(), (QStringList{"ta", "tb"}));
    QVERIFY(Saved.Transaction());
}

void tst_projectcommands::saveAsCancelledChangesNothing()
{
    const QString Path = WriteProject("cancel.clh", "x", {"ta"});
    Window Win;
    BoxAnswerer Boxes;
    Boxes.QueueFile(Path);
    Win.Trigger("FileOpen");
    Win.WaitIdle();
    // Nothing is queued for this dialog, so it is cancelled, and the project keeps its path.
    Win.Trigger("FileSaveAs");
    Win.WaitIdle();
    QCOMPARE(Boxes.FileDialogs().size(), 2);
    QCOMPARE(Boxes.FileDialogs().last().InitialName, QFileInfo(Path).fileName());
    QCOMPARE(Win.StatusBar->currentMessage(), Path);
}

void tst_projectcommands::saveAsAddsExtensionAndAsksBeforeReplacing()
{
    Window Win;
    Win.edtCS->setText("typed");
    BoxAnswerer Boxes;
    const QString Expected = Dir.filePath("typed-name.clh");
    // The name is given without an extension, and the file must appear as typed-name.clh.
    Boxes.QueueFile(Dir.filePath("typed-name"));
    Win.Trigger("FileSaveAs");
    Win.WaitIdle();
    QVERIFY(QFile::exists(Expected));
    QCOMPARE(Win.StatusBar->currentMessage(), Expected);

    // Onto an existing file the dialog asks first; declining keeps the dialog
    // open, which is then cancelled.
    const QString Other = WriteProject("other.clh", "other", {});
    Boxes.QueueFile(Other);
    Boxes.Queue(QMessageBox::No);
    Win.Trigger("FileSaveAs");
    Win.WaitIdle();
    QCOMPARE(Boxes.Boxes().size(), 1);
    QVERIFY2(Boxes.Texts().first().contains("other.clh"), qPrintable(Boxes.Texts().first()));
    // The file still holds "other" and not "typed", so declining left it untouched.
    TProject Kept;
    Kept.LoadFromFile(Other);
    QCOMPARE(Kept.ConnectionString(), QString("other"));
    QCOMPARE(Win.StatusBar->currentMessage(), Expected);

    // Save onto the project's own existing file asks nothing.
    Win.Trigger("FileSave");
    Win.WaitIdle();
    QCOMPARE(Boxes.Boxes().size(), 1);
    // The first Save As, the second one and its return after the No make three, which leaves none
    // for the plain Save.
    QCOMPARE(Boxes.FileDialogs().size(), 3);
}

void tst_projectcommands::newResetsEverything()
{
    const QString Path = WriteProject("new.clh", Db->ConnectionString(), {"ta"});
    Window Win;
    BoxAnswerer Boxes;
    Boxes.QueueFile(Path);
    Win.Trigger("FileOpen");
    Win.WaitIdle();
    // The run is there to give New something to undo: an open connection and a log with text in
    // it.
    Boxes.Queue(QMessageBox::Ok);
    Find<QPushButton>(&Win.W, "btnRun")->click();
    Win.WaitIdle();
    QVERIFY(Win.Connection->Connected());
    QVERIFY(!Win.EventLog->toPlainText().isEmpty());
    Find<QTabWidget>(&Win.W, "PageControl1")->setCurrentIndex(1);

    Win.Trigger("FileNew");
    Win.WaitIdle();
    QCOMPARE(Win.edtCS->text(), QString());
    // The file had a second command line and no transaction, so both this and the next check show
    // defaults coming back.
    QCOMPARE(Win.reSQL->toPlainText(), QString("delete from %TABLE%"));
    QVERIFY(Win.cbTransaction->isChecked());
    QCOMPARE(Win.TableList->Count(), 0);
    QCOMPARE(Win.EventLog->toPlainText(), QString());
    // The session closes its connection on its own thread.
    QTRY_VERIFY(!Win.Connection->Connected());
    QCOMPARE(Win.StatusBar->currentMessage(), QString());
    QCOMPARE(Find<QTabWidget>(&Win.W, "PageControl1")->currentIndex(), 0);
    // The only box is the question before the run; New discards the project without asking.
    QCOMPARE(Boxes.Boxes().size(), 1);
}

// Opens three times: cancelled, accepted, cancelled. The first offers no name, and the third
// offers the one accepted in between, without its directory.
void tst_projectcommands::openDialogRemembersLastName()
{
    const QString Path = WriteProject("remembered.clh", "x", {});
    Window Win;
    BoxAnswerer Boxes;
    Win.Trigger("FileOpen");
    Win.WaitIdle();
    QCOMPARE(Boxes.FileDialogs().last().InitialName, QString());
    Boxes.QueueFile(Path);
    Win.Trigger("FileOpen");
    Win.WaitIdle();
    Win.Trigger("FileOpen");
    Win.WaitIdle();
    QCOMPARE(Boxes.FileDialogs().last().InitialName, QString("remembered.clh"));
}

void tst_projectcommands::newAndOpenDoNothingDuringRun()
{
    const QString Path = WriteProject("busy.clh", Db->ConnectionString(), {"ta", "tb"});
    Window Win;
    BoxAnswerer Boxes;
    Boxes.QueueFile(Path);
    Win.Trigger("FileOpen");
    Win.WaitIdle();

    // Set up before the run starts, so that both commands arrive while the batch is writing its
    // log.
    AtFirstLogLine During(&Win.W, [&] {
            Win.Trigger("FileNew");
            Win.Trigger("FileOpen");
        });
    Boxes.Queue(QMessageBox::Ok);
    Find<QPushButton>(&Win.W, "btnRun")->click();
    Win.WaitIdle();
    // Without this check the test would also pass if the commands had never been triggered.
    QVERIFY(During.Fired());
    // The one dialog belongs to the open before the run. The tables, the finished log and the path
    // below show that New had no effect either.
    QCOMPARE(Boxes.FileDialogs().size(), 1);
    QCOMPARE(ListItems(Win.TableList), (QStringList{"ta", "tb"}));
    QVERIFY(Win.EventLog->toPlainText().endsWith("*** Batch completed succesfully"));
    QCOMPARE(Win.StatusBar->currentMessage(), Path);
}

void tst_projectcommands::startupArgument()
{
    const QString Path = WriteProject("startup.clh", "from the command line", {"ta"});
    {
        Window Win;
        BoxAnswerer Boxes;
        // The bare file name is resolved against the current directory, yet the status bar must
        // show the full path.
        QDir::setCurrent(Dir.path());
        Win.W.OpenProjectFile("startup.clh");
        QVERIFY(Boxes.Boxes().isEmpty());
        QCOMPARE(Win.edtCS->text(), QString("from the command line"));
        QCOMPARE(Win.StatusBar->currentMessage(), Path);
    }
    {
        Window Win;
        BoxAnswerer Boxes;
        // A missing file brings up a box naming it and leaves the window as a new one, with the
        // default command and no path.
        Win.W.OpenProjectFile(Dir.filePath("missing.clh"));
        Win.WaitIdle();
        QCOMPARE(Boxes.Texts(), QStringList{Dir.filePath("missing.clh") + ": No such file or directory."});
        QCOMPARE(Win.edtCS->text(), QString());
        QCOMPARE(Win.reSQL->toPlainText(), QString("delete from %TABLE%"));
        QCOMPARE(Win.StatusBar->currentMessage(), QString());
    }
}

void tst_projectcommands::recentProjectsAcrossWindows()
{
    // Projects opened by earlier tests would otherwise stand in the list.
    QSettings().clear();
    QStringList Paths;
    // Nine projects, one more than the list holds, so that the oldest has to drop out.
    for (int i = 1; i <= 9; ++i)
        Paths << WriteProject(QString("recent%1.clh").arg(i), Db->ConnectionString(), {QString("t%1").arg(i)});
    {
        Window First;
        QVERIFY(RecentEntries(First.W).isEmpty());
        QVERIFY(!Find<QAction>(&First.W, "FileClearRecent")->isEnabled());
        for (const QString& Path : Paths)
            First.W.OpenProjectFile(Path);
        // Opened again: first, and listed once.
        First.W.OpenProjectFile(Paths[4]);
        // A failed open is not a recent project.
        BoxAnswerer Boxes;
        First.W.OpenProjectFile(Dir.filePath("missing.clh"));
        First.WaitIdle();
        QCOMPARE(Boxes.Boxes().size(), 1);
    }

    // The first window is gone by now, so what this one lists must have been stored.
    Window Second;
    QStringList Expected;
    // Opening 0 to 8 and then 4 again gives 4, 8, 7, 6, 5, 3, 2, 1, 0, and the limit of eight
    // drops index 0. The number in front follows the position, so the first text is "&1" and the
    // path of recent5.clh.
    for (int i : {4, 8, 7, 6, 5, 3, 2, 1})
        Expected << QString("&%1 %2").arg(Expected.size() + 1).arg(Paths[i]);
    QCOMPARE(RecentEntries(Second.W), Expected);
    QVERIFY(Find<QAction>(&Second.W, "FileClearRecent")->isEnabled());

    // The third entry is Paths[7], which is recent8.clh with the table t8, as the names count from
    // 1 and the indexes from 0.
    Second.Trigger("FileRecent3");
    QCOMPARE(Second.StatusBar->currentMessage(), Paths[7]);
    QCOMPARE(ListItems(Second.TableList), QStringList{"t8"});

    // A file that has gone is removed, with a box naming it.
    QVERIFY(QFile::remove(Paths[6]));
    // The last open moved index 7 to the front, giving 7, 4, 8, 6 and so on, so the fourth entry
    // is the removed Paths[6].
    RecentEntries(Second.W);
    {
        BoxAnswerer Boxes;
        Second.Trigger("FileRecent4");
        Second.WaitIdle();
        QCOMPARE(Boxes.Texts(),
                 QStringList{Paths[6] + " no longer exists and was removed from the recent projects."});
    }
    // The window keeps the project it had, and the list shrinks from eight to seven; the one
    // dropped earlier does not come back.
    QCOMPARE(ListItems(Second.TableList), QStringList{"t8"});
    QCOMPARE(RecentEntries(Second.W).size(), 7);
    QVERIFY(!RecentEntries(Second.W).join('\n').contains(Paths[6]));

    Second.Trigger("FileClearRecent");
    QVERIFY(RecentEntries(Second.W).isEmpty());
    QVERIFY(!Find<QAction>(&Second.W, "FileClearRecent")->isEnabled());
}

void tst_projectcommands::windowStateRemembered()
{
    // Without stored values the first window opens at its default width of 850, which the new
    // width must differ from.
    QSettings().clear();
    QSize Size;
    int Left = 0;
    {
        Window First;
        QCOMPARE(First.W.size().width(), 850);
        First.W.resize(990, 700);
        auto* Splitter = Find<QSplitter>(&First.W, "Splitter1");
        // The right side gets what is left after 380 pixels and the handle, so the two sizes fill
        // the splitter exactly.
        Splitter->setSizes({380, Splitter->width() - 380 - Splitter->handleWidth()});
        QTRY_COMPARE(First.W.size(), QSize(990, 700));
        Size = First.W.size();
        // Read after the resize has taken effect, because the layout may then have moved the
        // splitter away from 380.
        Left = Splitter->sizes().at(0);
        QVERIFY(First.W.close());
    }
    Window Second;
    // The size is waited for first, since the splitter's position depends on the width of the
    // window.
    QTRY_COMPARE(Second.W.size(), Size);
    QCOMPARE(Find<QSplitter>(&Second.W, "Splitter1")->sizes().at(0), Left);
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(tst_projectcommands)
#include "tst_projectcommands.moc"
