/*
 * Exercises the table list of the main window: moving the current entry by button, menu, shortcut
 * and drag, removing entries, and refusing changes while a batch runs. A test builds its own
 * window, fills the list through Fill, acts on real widgets or sends events to them, then compares
 * the entries, current row and selection with literal values. Drags are played by sending
 * synthetic events to the list's viewport. Where a question box may appear, its answer is queued
 * before the action that raises it.
 */
#include "Main.h"
#include "TableListBox.h"
#include "TableListModel.h"
#include "WindowSupport.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {

struct Window : MainWindowFixture {
    // Current entry and selection are set independently, because moves act on the first and
    // removal on the second. A Current of -1 sets no current entry, and leaving out Selected
    // leaves nothing selected.
    void Fill(const QStringList& Entries, int Current, const QList<int>& Selected = {})
    {
        // Entries go in first, since the indexes made by Row below refer to rows that must already
        // exist. NoUpdate then sets the current entry without selecting it.
        List->Tables()->SetEntries(Entries);
        List->clearSelection();
        if (Current >= 0)
            List->selectionModel()->setCurrentIndex(Row(Current), QItemSelectionModel::NoUpdate);
        // The range after the colon is evaluated before the loop variable comes into scope, so it
        // still means the parameter of the same name.
        for (int Selected : Selected)
            List->selectionModel()->select(Row(Selected), QItemSelectionModel::Select);
    }
    QModelIndex Row(int Row) const { return List->model()->index(Row, 0); }
    QList<int> SelectedRows() const { return List->SelectedRows(); }
    // A drop at Point of a drag carrying Data, as the list's viewport gets it.
    bool Drop(const QMimeData* Data, const QPoint& Point)
    {
        // The order enter, move, drop is the one a real drag produces. The first event refused
        // ends the sequence with false, so the list never gets a drop it has already turned down.
        QDragEnterEvent Enter(Point, Qt::MoveAction, Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(List->viewport(), &Enter);
        if (!Enter.isAccepted())
            return false;
        QDragMoveEvent Move(Point, Qt::MoveAction, Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(List->viewport(), &Move);
        if (!Move.isAccepted())
            return false;
        QDropEvent DropEvent(QPointF(Point), Qt::MoveAction, Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(List->viewport(), &DropEvent);
        return DropEvent.isAccepted();
    }
    // Gives viewport coordinates. With four rows of 15 pixels, a Row of 4 gives y = 4 * 15 + 20 =
    // 80, clear of the last entry, which ends at 60.
    QPoint PointOf(int Row) const
    {
        // Below the last entry when Row is past it.
        if (Row >= List->Count())
            return QPoint(10, List->Count() * TTableListDelegate::RowHeight + 20);
        // The parameter hides the method Row, hence the explicit this.
        return List->visualRect(this->Row(Row)).center();
    }

    TTableListBox* List = Find<TTableListBox>(&W, "TableList");
};

// Starting list of most tests, and also the expected value wherever an action must change nothing.
const QStringList ABCD = {"A", "B", "C", "D"};

} // namespace

// Qt Test finds the private slots through the meta-object, and calls a slot ending in _data first
// to supply the rows for the test of the same name.
class tst_tablelist : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, so the application is configured before any window is
    // created.
    void initTestCase() { ConfigureApplication(); }
    void rowsAreFifteenPixels();
    void moveAndDrop_data();
    void moveAndDrop();
    void dropFromElsewhereRefused();
    void pressOnSelectedEntryWaitsForRelease();
    void removeSelected_data();
    void removeSelected();
    void removeAllAsksEvenWhenEmpty();
    void popupEnablesItemsByCurrentEntry();
    void buttonsAndShortcutsWorkAfterEmptyPopup();
    void shortcutsOnlyWhileListHasFocus();
    void nothingChangesDuringRun();
};

void tst_tablelist::rowsAreFifteenPixels()
{
    Window Win;
    Win.Fill({"a&b", "second"}, 0);
    QCOMPARE(Win.List->visualRect(Win.Row(0)).height(), 15);
    // The second row starts exactly where the first ends, so there is no spacing between rows.
    // PointOf relies on this when it multiplies the row count by the row height.
    QCOMPARE(Win.List->visualRect(Win.Row(1)).top(), Win.List->visualRect(Win.Row(0)).top() + 15);
    QCOMPARE(Win.List->selectionMode(), QAbstractItemView::ExtendedSelection);
    QVERIFY(Win.List->font().bold());
}

// A command is "up", "down" or "drop N", separated by single spaces. N is the row dropped on, 4
// means below the last of four entries, and -1 a point outside the viewport. The moved entry stays
// current, so expectedCurrent is its new row.
void tst_tablelist::moveAndDrop_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("current");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("commands");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("expectedCurrent");
    // A typed empty list, as the value streamed into a column must have exactly the column's type.
    const QList<int> None;
    // The worked example.
    QTest::newRow("A dropped on C") << ABCD << 0 << None << "drop 2" << QStringList{"B", "A", "C", "D"} << 1;
    // Below the last entry there is nothing to land in front of, so A goes to the end and the
    // others move up by one.
    QTest::newRow("A dropped below D") << ABCD << 0 << None << "drop 4" << QStringList{"B", "C", "D", "A"} << 3;
    // The dragged entry lands in front of the one it is dropped on, whichever way it travels: D
    // goes before B, giving A D B C with D at row 1.
    QTest::newRow("D dropped on B") << ABCD << 3 << None << "drop 1" << QStringList{"A", "D", "B", "C"} << 1;
    QTest::newRow("drop on itself") << ABCD << 1 << None << "drop 1" << ABCD << 1;
    // B dropped on C would land in front of C, which is where it already stands, so the order
    // stays the same.
    QTest::newRow("drop on the entry below") << ABCD << 1 << None << "drop 2" << ABCD << 1;
    QTest::newRow("drop outside the client area") << ABCD << 1 << None << "drop -1"
                                                  << QStringList{"A", "C", "D", "B"} << 3;
    // With no current entry there is nothing to move, yet the drop still has to be accepted,
    // because moveAndDrop verifies that as well.
    QTest::newRow("drop without current entry") << ABCD << -1 << None << "drop 0" << ABCD << -1;
    QTest::newRow("drop moves only the current entry") << ABCD << 3 << QList<int>{0, 3} << "drop 1"
                                                       << QStringList{"A", "D", "B", "C"} << 1;
    // Moves at either end stop there and do not wrap around.
    QTest::newRow("up on first") << ABCD << 0 << None << "up" << ABCD << 0;
    QTest::newRow("down on last") << ABCD << 3 << None << "down" << ABCD << 3;
    QTest::newRow("up on empty") << QStringList() << -1 << None << "up" << QStringList() << -1;
    QTest::newRow("down on empty") << QStringList() << -1 << None << "down" << QStringList() << -1;
    QTest::newRow("up without current entry") << ABCD << -1 << None << "up" << ABCD << -1;
    QTest::newRow("down") << ABCD << 1 << None << "down" << QStringList{"A", "C", "B", "D"} << 2;
    // D goes from row 3 to 2, 1 and 0. The steps alternate between the side button and the menu
    // item, so both are covered.
    QTest::newRow("three ups") << ABCD << 3 << None << "up up up" << QStringList{"D", "A", "B", "C"} << 0;
    // Only E moves, though B is selected too. The selection follows the entries: rows 1 and 4
    // become 1 and 3, which moveAndDrop checks at its end.
    QTest::newRow("up moves only the current entry")
        << QStringList{"A", "B", "C", "D", "E"} << 4 << QList<int>{1, 4} << "up"
        << QStringList{"A", "B", "C", "E", "D"} << 3;
}

void tst_tablelist::moveAndDrop()
{
    QFETCH(QStringList, entries);
    QFETCH(int, current);
    QFETCH(QList<int>, selected);
    QFETCH(QString, commands);
    QFETCH(QStringList, expected);
    QFETCH(int, expectedCurrent);
    Window Win;
    Win.Fill(entries, current, selected);
    const QStringList Commands = commands.split(' ');
    for (int i = 0; i < Commands.size(); ++i) {
        if (Commands[i] == "up") {
            // The side button and the menu item run the same action.
            if (i % 2)
                Win.Trigger("pmMoveUp");
            else
                Find<QToolButton>(&Win.W, "btnMoveUp")->click();
        } else if (Commands[i] == "down") {
            Find<QToolButton>(&Win.W, "btnMoveDown")->click();
        } else if (Commands[i] == "drop") {
            // Advances i past the row number, so the loop does not take it for a command.
            const int Row = Commands[++i].toInt();
            const QPoint At = Row < 0 ? QPoint(-1, -1) : Win.PointOf(Row);
            // The caller owns the drag data. The events carry only a pointer to it, so it has to
            // outlive all of them.
            std::unique_ptr<QMimeData> Data(Win.List->CreateDragData());
            if (Row < 0) {
                // A drop the viewport gets at a point outside it (on the
                // frame) goes to the end of the list.
                QDragEnterEvent Enter(Win.PointOf(0), Qt::MoveAction, Data.get(), Qt::LeftButton, Qt::NoModifier);
                // The enter is sent at a point on the first entry and no move follows, while
                // Window::Drop would use the outside point for all its events.
                QCoreApplication::sendEvent(Win.List->viewport(), &Enter);
                QDropEvent Drop(QPointF(At), Qt::MoveAction, Data.get(), Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(Win.List->viewport(), &Drop);
                QVERIFY(Drop.isAccepted());
            } else {
                QVERIFY(Win.Drop(Data.get(), At));
            }
        }
    }
    QCOMPARE(ListItems(Win.List), expected);
    QCOMPARE(Win.List->CurrentRow(), expectedCurrent);
    // The expected rows are fixed here and fit the one data row that has a lone "up" and a
    // selection. Another such row would need a column of its own for them.
    if (commands == "up" && !selected.isEmpty())
        QCOMPARE(Win.SelectedRows(), (QList<int>{1, 3}));
}

// Neither plain text that happens to name an entry nor drag data made by another window's list may
// move anything. A is current, so a drop on C that got through would show as B A C D.
void tst_tablelist::dropFromElsewhereRefused()
{
    Window Win;
    Window Other;
    Win.Fill(ABCD, 0);
    QMimeData Text;
    Text.setText("A");
    QVERIFY(!Win.Drop(&Text, Win.PointOf(2)));
    std::unique_ptr<QMimeData> FromOtherWindow(Other.List->CreateDragData());
    QVERIFY(!Win.Drop(FromOtherWindow.get(), Win.PointOf(2)));
    QCOMPARE(ListItems(Win.List), ABCD);
}

void tst_tablelist::pressOnSelectedEntryWaitsForRelease()
{
    Window Win;
    Win.Fill(ABCD, 3, {1, 3});
    QWidget* Viewport = Win.List->viewport();
    // A press on a selected entry keeps the selection and the current entry:
    // a drag from here would move D.
    QTest::mousePress(Viewport, Qt::LeftButton, Qt::NoModifier, Win.PointOf(1));
    // A drag moves the current entry only, so the current row must still be 3 while the button is
    // down, and both entries must stay selected.
    QCOMPARE(Win.List->CurrentRow(), 3);
    QCOMPARE(Win.SelectedRows(), (QList<int>{1, 3}));
    // Released without a drag, it is a plain click on B.
    QTest::mouseRelease(Viewport, Qt::LeftButton, Qt::NoModifier, Win.PointOf(1));
    QCOMPARE(Win.List->CurrentRow(), 1);
    QCOMPARE(Win.SelectedRows(), QList<int>{1});
    // Shift extends the selection, as always.
    QTest::mouseClick(Viewport, Qt::LeftButton, Qt::ShiftModifier, Win.PointOf(3));
    // The click on B left the range anchor at row 1, so Shift with row 3 selects rows 1 to 3.
    QCOMPARE(Win.SelectedRows(), (QList<int>{1, 2, 3}));
    // A plain press on an entry not selected selects it alone.
    QTest::mousePress(Viewport, Qt::LeftButton, Qt::NoModifier, Win.PointOf(0));
    // Checked before the release: for an entry outside the selection the change comes with the
    // press itself.
    QCOMPARE(Win.List->CurrentRow(), 0);
    QCOMPARE(Win.SelectedRows(), QList<int>{0});
    QTest::mouseRelease(Viewport, Qt::LeftButton, Qt::NoModifier, Win.PointOf(0));
}

void tst_tablelist::removeSelected_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("questions");
    // Row 1 is current in every case here, so this one shows that removal goes by the selection:
    // with none, no question comes and the list stays whole.
    QTest::newRow("nothing selected") << QList<int>() << int(QMessageBox::Ok) << ABCD << 0;
    // The rows are not adjacent, so removing one shifts the others. Only B may remain.
    QTest::newRow("several selected") << QList<int>{0, 2, 3} << int(QMessageBox::Ok) << QStringList{"B"} << 1;
    QTest::newRow("cancelled") << QList<int>{1} << int(QMessageBox::Cancel) << ABCD << 1;
}

void tst_tablelist::removeSelected()
{
    QFETCH(QList<int>, selected);
    QFETCH(int, answer);
    QFETCH(QStringList, expected);
    QFETCH(int, questions);
    Window Win;
    Win.Fill(ABCD, 1, selected);
    BoxAnswerer Boxes;
    // The answer travels through the data table as an int and is turned back into a button here.
    Boxes.Queue(QMessageBox::StandardButton(answer));
    Find<QToolButton>(&Win.W, "btnDelete")->click();
    WaitUntilIdle(Win.W);
    QCOMPARE(Boxes.Boxes().size(), questions);
    // Texts is empty when no question was expected, and first() must not be called on an empty
    // list.
    if (questions)
        QCOMPARE(Boxes.Texts().first(), QString("Remove selected tables from list?"));
    QCOMPARE(ListItems(Win.List), expected);
}

void tst_tablelist::removeAllAsksEvenWhenEmpty()
{
    Window Win;
    BoxAnswerer Boxes;
    Win.Fill({}, -1);
    Boxes.Queue(QMessageBox::Ok);
    Win.Trigger("RemoveAllTables1");
    WaitUntilIdle(Win.W);
    QCOMPARE(Boxes.Texts(), QStringList{"Clear All Tables?"});
    Win.Fill(ABCD, 0);
    Boxes.Queue(QMessageBox::Cancel);
    Win.Trigger("RemoveAllTables1");
    WaitUntilIdle(Win.W);
    QCOMPARE(ListItems(Win.List), ABCD);
    Boxes.Queue(QMessageBox::Ok);
    Win.Trigger("RemoveAllTables1");
    WaitUntilIdle(Win.W);
    QCOMPARE(ListItems(Win.List), QStringList());
    // One question for the empty list, one cancelled and one confirmed.
    QCOMPARE(Boxes.Boxes().size(), 3);
}

// Only the current entry counts: nothing is selected in either half, yet pmDelete is on once row 2
// is current. pmiAutoArrange stays on throughout.
void tst_tablelist::popupEnablesItemsByCurrentEntry()
{
    Window Win;
    auto* Menu = Find<QMenu>(&Win.W, "pmTableList");
    auto Enabled = [&] {
        QStringList States;
        for (const char* Name : {"pmMoveUp", "pmMoveDown", "pmDelete", "pmiAutoArrange"})
            States << (Find<QAction>(&Win.W, Name)->isEnabled() ? "on" : "off");
        return States.join(' ');
    };
    Win.Fill(ABCD, -1);
    // Emitting the signal stands in for a right click. The states are read only once the menu is
    // visible.
    emit Win.List->customContextMenuRequested(QPoint(5, 5));
    QTRY_VERIFY(Menu->isVisible());
    QCOMPARE(Enabled(), QString("off off off on"));
    Menu->hide();
    Win.Fill(ABCD, 2);
    emit Win.List->customContextMenuRequested(QPoint(5, 5));
    QTRY_VERIFY(Menu->isVisible());
    QCOMPARE(Enabled(), QString("on on on on"));
    Menu->hide();
}

// Opening the menu over an empty list turns the move and delete items off. That must not outlast
// the menu, or the button and the shortcut would be dead after the list is filled again.
void tst_tablelist::buttonsAndShortcutsWorkAfterEmptyPopup()
{
    Window Win;
    // Keyboard focus, and with it the shortcut, needs an active window.
    QVERIFY(QTest::qWaitForWindowActive(&Win.W));
    auto* Menu = Find<QMenu>(&Win.W, "pmTableList");
    Win.Fill({}, -1);
    emit Win.List->customContextMenuRequested(QPoint(5, 5));
    QTRY_VERIFY(Menu->isVisible());
    Menu->hide();

    Win.Fill(ABCD, 3);
    Find<QToolButton>(&Win.W, "btnMoveUp")->click();
    QCOMPARE(ListItems(Win.List), (QStringList{"A", "B", "D", "C"}));
    Win.List->setFocus();
    QTRY_VERIFY(Win.List->hasFocus());
    // D is still current after the button moved it to row 2, so Ctrl+U takes it on to row 1.
    QTest::keyClick(Win.List, Qt::Key_U, Qt::ControlModifier);
    QCOMPARE(ListItems(Win.List), (QStringList{"A", "D", "B", "C"}));
}

void tst_tablelist::shortcutsOnlyWhileListHasFocus()
{
    Window Win;
    QVERIFY(QTest::qWaitForWindowActive(&Win.W));
    Win.Fill(ABCD, 1, {1});
    auto* Edit = Find<QLineEdit>(&Win.W, "edtCS");
    Edit->setFocus();
    QTRY_VERIFY(Edit->hasFocus());
    BoxAnswerer Boxes;
    // The same keys belong to the edit field while it has the focus, so neither the list may
    // change nor a question appear.
    QTest::keyClick(Edit, Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(Edit, Qt::Key_U, Qt::ControlModifier);
    QTest::keyClick(Edit, Qt::Key_Delete);
    WaitUntilIdle(Win.W);
    QCOMPARE(ListItems(Win.List), ABCD);
    QVERIFY(Boxes.Boxes().isEmpty());

    Win.List->setFocus();
    QTRY_VERIFY(Win.List->hasFocus());
    QTest::keyClick(Win.List, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(ListItems(Win.List), (QStringList{"A", "C", "B", "D"}));
    Boxes.Queue(QMessageBox::Ok);
    QTest::keyClick(Win.List, Qt::Key_Delete);
    WaitUntilIdle(Win.W);
    QCOMPARE(Boxes.Texts(), QStringList{"Remove selected tables from list?"});
    // Ctrl+D carried B to row 2 along with its selection, so Delete removes B and not the C that
    // took its old place.
    QCOMPARE(ListItems(Win.List), (QStringList{"A", "C", "D"}));
}

void tst_tablelist::nothingChangesDuringRun()
{
    MAKE_TEST_DATABASE(Db, "sqlite", "unused");
    Window Win;
    QVERIFY(QTest::qWaitForWindowActive(&Win.W));
    Find<QLineEdit>(&Win.W, "edtCS")->setText(Db->ConnectionString());
    // The table name ends up inside a string literal, so the run succeeds although the database
    // has no tables A to D.
    Find<QPlainTextEdit>(&Win.W, "reSQL")->setPlainText("select '%TABLE%' as n");
    // Row 2 can move both ways and two entries are selected, so any action that got through would
    // have something to change.
    Win.Fill(ABCD, 2, {0, 2});
    auto* Log = Find<QPlainTextEdit>(&Win.W, "EventLog");
    BoxAnswerer Boxes;
    Boxes.Queue(QMessageBox::Ok);
    // Set up before the run is started, so that the attempts fall within it. Fired is checked
    // afterwards, as otherwise the test would pass without having tried anything.
    AtFirstLogLine During(&Win.W, [&] {
            for (const char* Name : {"pmMoveUp", "pmMoveDown", "pmDelete", "RemoveAllTables1"})
                Win.Trigger(Name);
            Win.List->setFocus();
            QTest::keyClick(Win.List, Qt::Key_U, Qt::ControlModifier);
            QTest::keyClick(Win.List, Qt::Key_Delete);
            std::unique_ptr<QMimeData> Data(Win.List->CreateDragData());
            // The result is ignored, since the comparison of the entries after the run decides.
            Win.Drop(Data.get(), Win.PointOf(0));
        });
    Find<QPushButton>(&Win.W, "btnRun")->click();
    Win.WaitIdle();
    QVERIFY(During.Fired());
    // The only question is the one that starts the run: deleting and clearing during it must not
    // even ask.
    QCOMPARE(Boxes.Texts(), QStringList{"Run batch?"});
    QCOMPARE(ListItems(Win.List), ABCD);
    QVERIFY(Log->toPlainText().endsWith("*** Transaction commit"));
}

// The class with Q_OBJECT is declared in a .cpp, so the moc output has to be included after it.
QTEST_MAIN(tst_tablelist)
#include "tst_tablelist.moc"
