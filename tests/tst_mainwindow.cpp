#include "ADODB.h"
#include "Main.h"
#include "TableListBox.h"
#include "BoxAnswerer.h"
#include "WindowSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTabBar>
#include <QtTest>

class tst_mainwindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ConfigureApplication(); }
    void cleanup();
    void firstWindowFits_data();
    void firstWindowFits();
    void darkPalette();
    void startupState();
    void captionsAndShortcuts_data();
    void captionsAndShortcuts();
    void sideButtons();
    void tabOrder();
    void f5RunsFromAnyControl_data();
    void f5RunsFromAnyControl();
    void commandsReturnBeforeTheAnswer_data();
    void commandsReturnBeforeTheAnswer();
    void splitterKeepsBothSidesVisible();
    void everyMenuItemHasItsOwnAccessKey();
    void keysReachTheirCommands();
    void iconsDrawnAtThePixelRatio();
    void everyControlFitsAtTheLeastSize();
    void aboutBoxes();
};

// QtTest calls this after each test and after each row of a table. Some windows may be deleted
// only once the event loop runs, so the check retries for a while; one that stays fails the test
// that left it instead of disturbing the next.
void tst_mainwindow::cleanup()
{
    // Every window a test made is gone with it, as in Qt's own tests.
    QTRY_VERIFY2(QApplication::topLevelWidgets().isEmpty(),
                 qPrintable(QString("%1 top-level widgets left").arg(QApplication::topLevelWidgets().size())));
}

void tst_mainwindow::firstWindowFits_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("scale");
    QTest::newRow("800 x 600") << QSize(800, 600) << "1";
    QTest::newRow("1920 x 1080 at scale 2") << QSize(1920, 1080) << "2";
}

// The first window fits the screen's room at any size and scale: the menu,
// the Batch tab and the status bar in reach. The scale is read when the
// program starts, so each screen gets a process of its own.
void tst_mainwindow::firstWindowFits()
{
    if (qEnvironmentVariableIsSet("CLEARHOLD_FIT_CHILD")) {
        TfrmMain W;
        W.show();
        QVERIFY(QTest::qWaitForWindowExposed(&W));
        const QRect Area = W.screen()->availableGeometry();
        const auto Reached = [&](QWidget* Part) {
            return Area.contains(QRect(Part->mapToGlobal(QPoint(0, 0)), Part->size()));
        };
        QTRY_VERIFY2(Area.contains(W.frameGeometry()),
                     qPrintable(QString("window %1,%2 %3x%4 on %5x%6").arg(W.frameGeometry().x())
                                    .arg(W.frameGeometry().y()).arg(W.frameGeometry().width())
                                    .arg(W.frameGeometry().height()).arg(Area.width()).arg(Area.height())));
        QVERIFY(Reached(W.menuBar()));
        QVERIFY(Reached(Find<QStatusBar>(&W, "StatusBar1")));
        QVERIFY(Reached(Find<QTabWidget>(&W, "PageControl1")->tabBar()));
        QVERIFY(Reached(Find<QWidget>(&W, "btnRun")));
        return;
    }
    QFETCH(QSize, screen);
    QFETCH(QString, scale);
    QTemporaryDir Dir;
    const QString Config = Dir.filePath("screen.json");
    QFile File(Config);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(QString("{\"windowFrameMargins\": true, \"screens\": [{\"name\": \"s\", \"x\": 0, \"y\": 0, "
                       "\"width\": %1, \"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                   .arg(screen.width()).arg(screen.height()).toUtf8());
    File.close();
    QProcess Child;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + Config);
    Environment.insert("QT_SCALE_FACTOR", scale);
    Environment.insert("CLEARHOLD_FIT_CHILD", "1");
    Child.setProcessEnvironment(Environment);
    Child.start(QCoreApplication::applicationFilePath(), {"firstWindowFits"});
    QVERIFY(Child.waitForFinished(60000));
    QVERIFY2(Child.exitCode() == 0, Child.readAllStandardOutput().constData());
}

// A dark palette reaches the list's button strip and the splitter too.
void tst_mainwindow::darkPalette()
{
    const QPalette Before = QApplication::palette();
    QPalette Dark;
    for (const auto& [Role, Color] : {std::pair{QPalette::Window, QColor(45, 45, 48)}, {QPalette::Base, QColor(30, 30, 30)},
                                      {QPalette::Button, QColor(60, 60, 64)}, {QPalette::Mid, QColor(80, 80, 84)},
                                      {QPalette::WindowText, QColor(220, 220, 220)}})
        Dark.setColor(Role, Color);
    QApplication::setPalette(Dark);
    {
        TfrmMain W;
        QCOMPARE(Find<QWidget>(&W, "Panel5")->palette().color(QPalette::Window), QColor(80, 80, 84));
        QVERIFY(Find<QSplitter>(&W, "Splitter1")->styleSheet().contains("#505054"));
    }
    QApplication::setPalette(Before);
    TfrmMain Light;
    QCOMPARE(Find<QWidget>(&Light, "Panel5")->palette().color(QPalette::Window), QColor(192, 192, 192));
}

void tst_mainwindow::startupState()
{
    TfrmMain W;
    W.show();
    QVERIFY(QTest::qWaitForWindowExposed(&W));
    QCOMPARE(W.windowTitle(), QString("Clearhold"));
    QCOMPARE(Find<QLineEdit>(&W, "edtCS")->text(), QString());
    QCOMPARE(Find<QPlainTextEdit>(&W, "reSQL")->toPlainText(), QString("delete from %TABLE%"));
    QVERIFY(Find<QCheckBox>(&W, "cbTransaction")->isChecked());
    QCOMPARE(Find<TTableListBox>(&W, "TableList")->Count(), 0);
    QCOMPARE(Find<QPlainTextEdit>(&W, "EventLog")->toPlainText(), QString());
    QVERIFY(Find<QPlainTextEdit>(&W, "EventLog")->isReadOnly());
    QCOMPARE(Find<QStatusBar>(&W, "StatusBar1")->currentMessage(), QString());
    auto* Pages = Find<QTabWidget>(&W, "PageControl1");
    QCOMPARE(Pages->currentWidget()->objectName(), QString("TabSheet1"));
    QCOMPARE(Pages->tabText(0), QString("Batch"));
    QCOMPARE(Pages->tabText(1), QString("SQL"));
    QVERIFY(!WindowConnection(W)->Connected());

    // The client area below the menu bar is 850 by 570.
    QCOMPARE(W.width(), 850);
    // The status bar lies outside the central widget, so the two heights are added to get the
    // client height; the menu bar is not counted.
    QCOMPARE(W.centralWidget()->height() + Find<QStatusBar>(&W, "StatusBar1")->height(), 570);
    QCOMPARE(Find<QWidget>(&W, "GradientPanel1")->height(), 29);
    QCOMPARE(Find<QWidget>(&W, "Panel1")->height(), 92);
    QCOMPARE(Find<QWidget>(&W, "Panel2")->width(), 245);
    QCOMPARE(W.font().pixelSize(), 11);
    QCOMPARE(Find<TTableListBox>(&W, "TableList")->font().bold(), true);
    QCOMPARE(Find<QPlainTextEdit>(&W, "EventLog")->font().pixelSize(), 13);
}

// Captions are compared with their ampersands, which mark the access keys. An empty shortcut means
// that an action has none; for menus and widgets the column is not looked at.
void tst_mainwindow::captionsAndShortcuts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shortcut");
    QTest::newRow("Label1") << "Label1" << "Connection String" << "";
    QTest::newRow("btnCS") << "btnCS" << "Configure..." << "";
    QTest::newRow("cbTransaction") << "cbTransaction" << "Use Transaction - Rollback on error" << "";
    QTest::newRow("btnRun") << "btnRun" << "Run" << "";
    QTest::newRow("Panel6") << "Panel6"
                            << " Enter the SQL statement for emptying the database tables. [ %TABLE% = Table name placeholder, %QUOTED_TABLE% = the name quoted ]"
                            << "";
    QTest::newRow("FileMenu") << "FileMenu" << "&File" << "";
    QTest::newRow("FileNew") << "FileNew" << "&New" << "Ctrl+N";
    QTest::newRow("FileOpen") << "FileOpen" << "&Open..." << "Ctrl+O";
    QTest::newRow("FileRecentMenu") << "FileRecentMenu" << "&Recent Projects" << "";
    QTest::newRow("FileClearRecent") << "FileClearRecent" << "&Clear Recent Projects" << "";
    QTest::newRow("FileSave") << "FileSave" << "&Save" << "Ctrl+S";
    QTest::newRow("FileSaveAs") << "FileSaveAs" << "Save &As..." << "Ctrl+Shift+S";
    QTest::newRow("FileSaveLog") << "FileSaveLog" << "Save &Log..." << "";
    QTest::newRow("FileExit") << "FileExit" << "&Exit" << "Ctrl+Q";
    QTest::newRow("BatchMenu") << "BatchMenu" << "&Project" << "";
    QTest::newRow("BatchAddTables") << "BatchAddTables" << "&Add Tables..." << "";
    QTest::newRow("BatchAutoArrange") << "BatchAutoArrange" << "A&uto Arrange" << "";
    QTest::newRow("BatchSortByDependencies") << "BatchSortByDependencies" << "Sort by &Dependencies..." << "";
    QTest::newRow("RemoveAllTables1") << "RemoveAllTables1" << "&Remove All Tables" << "";
    QTest::newRow("ConnectionString1") << "ConnectionString1" << "&Configure Connection..." << "";
    QTest::newRow("RunMenu") << "RunMenu" << "&Run" << "";
    QTest::newRow("BatchExecute") << "BatchExecute" << "&Run" << "F5";
    QTest::newRow("BatchStop") << "BatchStop" << "&Stop" << "Esc";
    QTest::newRow("HelpMenu") << "HelpMenu" << "&Help" << "";
    QTest::newRow("HelpAbout") << "HelpAbout" << "&About Clearhold" << "";
    QTest::newRow("HelpAboutQt") << "HelpAboutQt" << "About &Qt" << "";
    QTest::newRow("pmMoveUp") << "pmMoveUp" << "Move &Up" << "Ctrl+U";
    QTest::newRow("pmMoveDown") << "pmMoveDown" << "Move Do&wn" << "Ctrl+D";
    QTest::newRow("pmDelete") << "pmDelete" << "&Delete" << "Del";
    QTest::newRow("pmiAutoArrange") << "pmiAutoArrange" << "&Auto Arrange" << "";
    QTest::newRow("pmiSortByDependencies") << "pmiSortByDependencies" << "Sort by De&pendencies..." << "";
}

void tst_mainwindow::captionsAndShortcuts()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, shortcut);
    TfrmMain W;
    QObject* Object = FindNamed(&W, name, "control");
    // The type decides what is read: an action has a text and a shortcut, a menu has a title and
    // no text property, and the labels, buttons and check boxes are read through their text
    // property.
    if (auto* Action = qobject_cast<QAction*>(Object)) {
        QCOMPARE(Action->text(), caption);
        // toString gives the portable form by default, so Ctrl+N reads the same on every platform.
        QCOMPARE(Action->shortcut().toString(), shortcut);
    } else if (auto* Menu = qobject_cast<QMenu*>(Object)) {
        QCOMPARE(Menu->title(), caption);
    } else {
        QCOMPARE(Object->property("text").toString(), caption);
    }
}

void tst_mainwindow::sideButtons()
{
    TfrmMain W;
    const QStringList Names = {"btnSelectTables", "btnReOrder", "btnMoveUp", "btnMoveDown", "btnDelete"};
    const QStringList Hints = {"Add Tables...", "Auto Arrange", "Move Up", "Move Down", "Remove Table"};
    W.show();
    QVERIFY(QTest::qWaitForWindowExposed(&W));
    // Starts below zero so that a first button at y 0 passes; each later button must stand lower
    // than the one before, which makes the order of Names the order on screen.
    int Top = -1;
    for (int i = 0; i < Names.size(); ++i) {
        auto* Button = Find<QToolButton>(&W, Names[i]);
        QCOMPARE(Button->toolTip(), Hints[i]);
        // Without focus the buttons are no Tab stops, and clicking one leaves the keyboard focus
        // where it was.
        QCOMPARE(Button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(Button->size(), QSize(30, 28));
        QVERIFY(!Button->icon().isNull());
        QVERIFY(Button->y() > Top);
        Top = Button->y();
    }
    QVERIFY(!Find<QPushButton>(&W, "btnRun")->icon().isNull());
}

void tst_mainwindow::tabOrder()
{
    TfrmMain W;
    W.show();
    // focusWidget() is null while no window of the application is active, so waiting for exposure
    // would not be enough here.
    QVERIFY(QTest::qWaitForWindowActive(&W));
    Find<QLineEdit>(&W, "edtCS")->setFocus();
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("edtCS"));
    for (const char* Next : {"btnCS", "cbTransaction", "cbReseed", "cbSkipEmpty", "cbDeferKeys", "seRetries", "btnRun"}) {
        // The key goes to whatever has the focus at that moment, so each pass starts where the
        // last one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString(Next));
    }
    // The keys' switch and the retries need the transaction: without it,
    // they are passed over.
    Find<QCheckBox>(&W, "cbTransaction")->setChecked(false);
    QVERIFY(!Find<QCheckBox>(&W, "cbDeferKeys")->isEnabled());
    QVERIFY(!Find<QSpinBox>(&W, "seRetries")->isEnabled());
    Find<QPushButton>(&W, "btnCS")->setFocus();
    // Four Tabs from btnCS reach cbTransaction, cbReseed, cbSkipEmpty and btnRun. If cbDeferKeys
    // and seRetries still took the focus, it would need six.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("btnRun"));
}

// page is the tab that must be in front for the control to be visible; focus is the control's
// object name.
void tst_mainwindow::f5RunsFromAnyControl_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("focus");
    QTest::newRow("connection string") << 0 << "edtCS";
    QTest::newRow("table list") << 0 << "TableList";
    QTest::newRow("event log") << 0 << "EventLog";
    QTest::newRow("SQL page") << 1 << "reSQL";
}

void tst_mainwindow::f5RunsFromAnyControl()
{
    QFETCH(int, page);
    QFETCH(QString, focus);
    TfrmMain W;
    W.show();
    QVERIFY(QTest::qWaitForWindowActive(&W));
    // The page is changed first because a control on a hidden page cannot take the focus.
    Find<QTabWidget>(&W, "PageControl1")->setCurrentIndex(page);
    auto* Target = Find<QWidget>(&W, focus);
    Target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), Target);

    // Has to exist before the key is pressed, since F5 leads to an error box that needs an answer
    // before the window can become idle.
    BoxAnswerer Boxes;
    QTest::keyClick(Target, Qt::Key_F5);
    WaitUntilIdle(W);
    // The run starts and stops at its first check: the list is empty.
    QCOMPARE(Boxes.Texts(), QStringList{"No tables selected."});
    QCOMPARE(Boxes.Boxes().first().Title, QString("Clearhold"));
    QCOMPARE(Boxes.Boxes().first().Icon, QMessageBox::Critical);
}

// opens is the class name of the window that the command must bring up; it is compared with the
// meta-object's name, so renaming a dialog class changes the table too.
void tst_mainwindow::commandsReturnBeforeTheAnswer_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("opens");
    QTest::newRow("Delete") << "pmDelete" << "QMessageBox";
    QTest::newRow("Clear All Tables") << "RemoveAllTables1" << "QMessageBox";
    QTest::newRow("Auto Arrange") << "BatchAutoArrange" << "QMessageBox";
    QTest::newRow("Sort by Dependencies") << "BatchSortByDependencies" << "QMessageBox";
    QTest::newRow("Run, stopped by a check") << "BatchExecute" << "QMessageBox";
    QTest::newRow("Connection String") << "ConnectionString1" << "TConnEditForm";
    QTest::newRow("Open") << "FileOpen" << "QFileDialog";
    QTest::newRow("Save As") << "FileSaveAs" << "QFileDialog";
    QTest::newRow("Save Log") << "FileSaveLog" << "QFileDialog";
}

// A command that asks returns with its box or dialog up: the answer is
// handled by the window's own event loop, as everything else is meanwhile.
void tst_mainwindow::commandsReturnBeforeTheAnswer()
{
    QFETCH(QString, command);
    QFETCH(QString, opens);
    MainWindowFixture Win;
    AddToList(Win.TableList, {"a", "b"});
    // Gives Delete a current entry to ask about.
    Win.TableList->SetCurrentRow(0);
    // Run stops at its first check, in an error box.
    Win.reSQL->clear();
    BoxAnswerer Boxes;
    // Dialogs are turned down, so no file is chosen and no connection is taken over.
    Boxes.OnDialog = [](QDialog* Dialog) { Dialog->reject(); };
    Win.Trigger(qPrintable(command));
    // Read straight after the trigger, before the test waits. A command that waited inside for its
    // answer would return with the box already closed, and no modal widget would be found.
    QWidget* Open = QApplication::activeModalWidget();
    QVERIFY(Open);
    QCOMPARE(QString(Open->metaObject()->className()), opens);
    // An open question is not a run: the state stays Idle while the box is up.
    QCOMPARE(Win.W.State(), TfrmMain::TState::Idle);
    Win.WaitIdle();
    // The sum takes in message boxes, file dialogs and other dialogs, so the command opened one
    // window in all, of whatever kind.
    QCOMPARE(Boxes.Boxes().size() + Boxes.FileDialogs().size() + Boxes.DialogsSeen(), 1);
    // Both entries are still there, so neither of the two removing commands went ahead.
    QCOMPARE(ListItems(Win.TableList), (QStringList{"a", "b"}));
}

void tst_mainwindow::splitterKeepsBothSidesVisible()
{
    TfrmMain W;
    W.show();
    QVERIFY(QTest::qWaitForWindowExposed(&W));
    auto* Splitter = Find<QSplitter>(&W, "Splitter1");
    QCOMPARE(Splitter->handleWidth(), 3);
    QVERIFY(!Splitter->childrenCollapsible());
    const int Total = Splitter->sizes().value(0) + Splitter->sizes().value(1);
    // Asks for nothing on one side and everything on the other, with the sum unchanged. A
    // collapsible side would go down to 0; these stop at their least size.
    Splitter->setSizes({0, Total});
    QVERIFY(Splitter->sizes().value(0) >= 30);
    Splitter->setSizes({Total, 0});
    QVERIFY(Splitter->sizes().value(1) >= 30);
}

// Every menu and item is reachable from the keyboard: each caption marks an
// access key, and no two entries of one menu share one.
void tst_mainwindow::everyMenuItemHasItsOwnAccessKey()
{
    TfrmMain W;
    QList<QMenu*> Menus = W.findChildren<QMenu*>();
    // Without this, a search that found no menus would leave only the menu bar to check, and the
    // test would pass.
    QVERIFY(Menus.size() >= 5);
    // The null entry stands for the menu bar, whose titles are checked like the items of a menu.
    Menus.prepend(nullptr);
    for (QMenu* Menu : Menus) {
        const QList<QAction*> Items = Menu ? Menu->actions() : Find<QMenuBar>(&W, "MainMenu")->actions();
        // Made anew for each menu, since two different menus may use the same key.
        QSet<QChar> Keys;
        for (QAction* Item : Items) {
            if (Item->isSeparator())
                continue;
            const QString Text = Item->text();
            const qsizetype Amp = Text.indexOf(QRegularExpression("&[^&]"));
            QVERIFY2(Amp >= 0, qPrintable(Item->objectName() + ": " + Text));
            // Upper and lower case count as one key: &Delete gives d, Move Do&wn gives w.
            const QChar Key = Text.at(Amp + 1).toLower();
            QVERIFY2(!Keys.contains(Key), qPrintable(Item->objectName() + ": " + Text));
            Keys.insert(Key);
        }
    }
}

// The File shortcuts act from anywhere in the window; Shift+F10 and the Menu
// key open the list's menu at its current entry.
void tst_mainwindow::keysReachTheirCommands()
{
    MainWindowFixture Win;
    // Shortcuts act only in the active window, so the keys below would do nothing before this.
    QVERIFY(QTest::qWaitForWindowActive(&Win.W));
    AddToList(Win.TableList, {"a", "b"});
    Win.edtCS->setText("Driver=SQLite3;Database=/tmp/keys.db");
    Win.reSQL->setFocus();
    // The key is sent to the SQL editor and not to the action, which shows that the editor lets
    // the shortcut through. It empties the connection field and the list, so the list has to be
    // filled again for the second part.
    QTest::keyClick(Win.reSQL, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(Win.edtCS->text(), QString());
    QCOMPARE(Win.TableList->Count(), 0);

    AddToList(Win.TableList, {"a", "b"});
    // The second row is chosen so that there is a row above it to move up to, and so that a menu
    // opened at the top of the list would be noticed.
    Win.TableList->SetCurrentRow(1);
    Win.TableList->setFocus();
    auto* Menu = Find<QMenu>(&Win.W, "pmTableList");
    for (const QKeyCombination Key : {QKeyCombination(Qt::ShiftModifier, Qt::Key_F10), QKeyCombination(Qt::Key_Menu)}) {
        QTest::keyClick(Win.TableList, Key.key(), Key.keyboardModifiers());
        QTRY_VERIFY(Menu->isVisible());
        QVERIFY(Find<QAction>(&Win.W, "pmMoveUp")->isEnabled());
        const QRect Current = Win.TableList->visualRect(Win.TableList->model()->index(1, 0));
        // Both sides are screen coordinates; the menu must not open above the top of the current
        // row.
        QVERIFY(Menu->geometry().top() >= Win.TableList->viewport()->mapToGlobal(Current.topLeft()).y());
        // Closed and waited for, so that the second key cannot pass on the menu that the first one
        // opened.
        Menu->hide();
        QTRY_VERIFY(!Menu->isVisible());
    }
}

// At a scale of 2 an icon of 16 points is drawn on 32 pixels, not blown up
// from 16; its disabled variant likewise, and grey.
void tst_mainwindow::iconsDrawnAtThePixelRatio()
{
    TfrmMain W;
    for (const char* Name : {"btnRun", "btnStop", "btnSelectTables", "btnReOrder", "btnMoveUp", "btnMoveDown", "btnDelete"}) {
        const QIcon Icon = Find<QAbstractButton>(&W, Name)->icon();
        // Asks for 16 by 16 points at a ratio of 2. QIcon does not enlarge a stored pixmap to
        // reach the size asked for, so 32 pixels come back only if the icon can supply them.
        const QPixmap Normal = Icon.pixmap(QSize(16, 16), 2.0, QIcon::Normal);
        const QPixmap Disabled = Icon.pixmap(QSize(16, 16), 2.0, QIcon::Disabled);
        QCOMPARE(Normal.size(), QSize(32, 32));
        QCOMPARE(Disabled.size(), QSize(32, 32));
        const QImage Grey = Disabled.toImage();
        bool Coloured = false;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QColor C = Grey.pixelColor(x, y);
                // A visible pixel counts as coloured when red and green, or green and blue, differ
                // by more than 8. The slack allows for rounding: (120, 126, 130) passes as grey,
                // (120, 130, 130) does not. Fully transparent pixels are left out because their
                // colour cannot be seen.
                Coloured |= C.alpha() > 0 && (std::abs(C.red() - C.green()) > 8 || std::abs(C.green() - C.blue()) > 8);
            }
        QVERIFY2(!Coloured, Name);
        // An icon that is grey to begin with would pass the check above, so the disabled form must
        // also differ from the normal one.
        QVERIFY2(Normal.toImage() != Grey, Name);
    }
}


// Shrunk as far as it goes, the window still shows every control whole and
// apart from the others; widened, the connection field takes the width.
void tst_mainwindow::everyControlFitsAtTheLeastSize()
{
    TfrmMain W;
    W.show();
    QVERIFY(QTest::qWaitForWindowExposed(&W));
    // The field is measured at window widths 1100 and 850, each time after the events that lay the
    // window out. The difference must be the full 250, so no other control takes a share of the
    // extra width.
    const int WideField = [&W] {
        W.resize(1100, W.height());
        QApplication::processEvents();
        return Find<QLineEdit>(&W, "edtCS")->width();
    }();
    W.resize(850, W.height());
    QApplication::processEvents();
    QCOMPARE(WideField - Find<QLineEdit>(&W, "edtCS")->width(), 250);

    // Qt does not go below the least size the window allows, so 1 by 1 ends at the larger of the
    // set minimum and the layout's hint, taken separately for width and height.
    W.resize(1, 1);
    QApplication::processEvents();
    QCOMPARE(W.size(), W.minimumSize().expandedTo(W.minimumSizeHint()));
    qInfo("least size %dx%d", W.width(), W.height());
    const QRect Client = W.centralWidget()->geometry();
    QList<QRect> Places;
    // Add no panels or other containers here: they would overlap their own children and fail the
    // test.
    QStringList Names{"Label1", "edtCS", "btnCS", "btnRun", "btnStop", "cbTransaction", "cbReseed", "cbSkipEmpty",
                      "cbDeferKeys", "lblRetries", "seRetries", "Image1", "btnSelectTables", "btnReOrder",
                      "btnMoveUp", "btnMoveDown", "btnDelete", "TableList", "EventLog"};
    for (const QString& Name : Names) {
        auto* Control = Find<QWidget>(&W, Name);
        // Positions inside different parents cannot be compared, so each is turned into window
        // coordinates, in which the central widget's geometry is given too.
        const QRect Place(Control->mapTo(&W, QPoint(0, 0)), Control->size());
        QVERIFY2(Control->isVisible() && Client.contains(Place), qPrintable(Name));
        // Each shows its whole text, or at least its least width.
        QVERIFY2(Control->width() >= Control->minimumSizeHint().width(), qPrintable(Name));
        // Each control is compared with those before it, which covers every pair once: 171 pairs
        // for 19 names. Places and Names share their index, as one place is added for each name.
        for (int Other = 0; Other < Places.size(); ++Other)
            QVERIFY2(!Places[Other].intersects(Place), qPrintable(Names[Other] + " and " + Name));
        Places << Place;
    }
    // The SQL page: its caption wraps, whole, above the template.
    Find<QTabWidget>(&W, "PageControl1")->setCurrentIndex(1);
    QApplication::processEvents();
    auto* Caption = Find<QLabel>(&W, "Panel6");
    auto* Template = Find<QWidget>(&W, "reSQL");
    // heightForWidth gives the height that the wrapped text needs at the present width; a lower
    // label would cut lines off.
    QVERIFY(Caption->heightForWidth(Caption->width()) <= Caption->height());
    QVERIFY(Client.contains(QRect(Template->mapTo(&W, QPoint(0, 0)), Template->size())));
    QVERIFY(Template->height() >= 40);
}

// Help > About Clearhold says what the program is: its version, its licence,
// the Qt it uses, its web address; About Qt says Qt's part.
void tst_mainwindow::aboutBoxes()
{
    TfrmMain W;
    W.show();
    BoxAnswerer Boxes;
    Find<QAction>(&W, "HelpAbout")->trigger();
    QTRY_COMPARE(Boxes.Boxes().size(), 1);
    const BoxAnswerer::Box About = Boxes.Boxes().first();
    QCOMPARE(About.Title, QString("About Clearhold"));
    // An empty version is ruled out first, because the text would then match on the program's name
    // and a blank alone.
    QVERIFY2(!QApplication::applicationVersion().isEmpty()
                 && About.Text.contains("Clearhold " + QApplication::applicationVersion()),
             qPrintable(About.Text));
    // qVersion() is the version of the Qt library in use at run time, so the box must name that
    // one and not a fixed number.
    for (const QString& Said : {QString("MIT License"), QString("Qt ") + qVersion(), QString("GNU Lesser General Public"),
                                QString("https://www.kestrelmoor.example/clearhold")})
        QVERIFY2(About.InformativeText.contains(Said), qPrintable(About.InformativeText));
    Find<QAction>(&W, "HelpAboutQt")->trigger();
    // The record grows with each box, so the second one is awaited as a count of 2 and read from
    // the end.
    QTRY_COMPARE(Boxes.Boxes().size(), 2);
    QCOMPARE(Boxes.Boxes().last().Title, QString("About Qt"));
    QVERIFY(Boxes.Boxes().last().Text.contains(qVersion()));
}

// Supplies main() with a QApplication, which widgets need. The moc file is included after it
// because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_MAIN(tst_mainwindow)
#include "tst_mainwindow.moc"
