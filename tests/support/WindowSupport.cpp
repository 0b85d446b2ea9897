/*
 * Builds a real main window for tests, finds its controls by object name and waits for work that
 * goes on after a command has returned. The lookups go through FindNamed, which ends the process
 * on a missing name, so callers need no null checks. A test fills the controls, triggers a
 * command, waits for idle and then reads the list or the log.
 */
#include "WindowSupport.h"

#include "ADODB.h"
#include "DatabaseSession.h"
#include "EventLog.h"
#include "Exceptions.h"
#include "Main.h"
#include "TableListBox.h"
#include "TableListModel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>


QObject* FindNamed(QObject* Root, const QString& Name, const char* Type)
{
    // findChild searches the descendants and not Root itself, so Root is compared here.
    if (Root->objectName() == Name)
        return Root;
    QObject* Found = Root->findChild<QObject*>(Name);
    if (!Found)
        qFatal("no %s named '%s' under '%s'", Type, qPrintable(Name), qPrintable(Root->objectName()));
    return Found;
}

// Members are initialised in the order the struct declares them, and Owner must come first: W
// refers to its window, and the lookups start from W. Connection is a snapshot; after the session
// abandons a job, ask WindowConnection for the new one.
MainWindowFixture::MainWindowFixture()
    : Owner(std::make_unique<TfrmMain>()), W(*Owner), edtCS(Find<QLineEdit>(&W, "edtCS")),
      reSQL(Find<QPlainTextEdit>(&W, "reSQL")), cbTransaction(Find<QCheckBox>(&W, "cbTransaction")),
      TableList(Find<TTableListBox>(&W, "TableList")), EventLog(Find<QPlainTextEdit>(&W, "EventLog")),
      btnRun(Find<QPushButton>(&W, "btnRun")), StatusBar(Find<QStatusBar>(&W, "StatusBar1")),
      Connection(WindowConnection(W)),
      Command(Find<TDatabaseSession>(&W, "Session")->Command())
{
    W.show();
}

void MainWindowFixture::SetUp(const QString& ConnectionString, const QStringList& Tables, bool Transaction,
                              const QString& Template)
{
    edtCS->setText(ConnectionString);
    TableList->Tables()->SetEntries(Tables);
    cbTransaction->setChecked(Transaction);
    reSQL->setPlainText(Template);
}

void MainWindowFixture::WaitIdle()
{
    WaitUntilIdle(W);
}

// Defined here because unique_ptr needs the complete TfrmMain to delete it, and the header just
// declares the class.
MainWindowFixture::~MainWindowFixture() = default;

QStringList MainWindowFixture::Log() const
{
    const QString Text = EventLog->toPlainText();
    // Splitting an empty text would give one empty line rather than none.
    return Text.isEmpty() ? QStringList() : Text.split(QLatin1Char('\n'));
}

void MainWindowFixture::Trigger(const char* Action)
{
    Find<QAction>(&W, QString::fromLatin1(Action))->trigger();
}

QStringList ListItems(const TTableListBox* List)
{
    return List->Tables()->Entries();
}

void AddToList(TTableListBox* List, const QStringList& Entries)
{
    List->Tables()->SetEntries(List->Tables()->Entries() + Entries);
}

// False means that at least one control is off, not that all nine are.
bool EditingControlsEnabled(QObject* Window)
{
    for (const char* Name : {"edtCS", "reSQL", "btnCS", "btnSelectTables", "btnReOrder", "btnMoveUp", "btnMoveDown",
                             "btnDelete", "btnRun"})
        if (!Find<QWidget>(Window, QString::fromLatin1(Name))->isEnabled())
            return false;
    return true;
}

AtFirstLogLine::AtFirstLogLine(QWidget* Window, std::function<void()> Action)
{
    // At once, while the window handles the line: the run's later lines and
    // its end may already wait in the queue behind it.
    auto* Log = Find<TEventLog>(Window, QStringLiteral("EventLog"));
    connect(Log, &TEventLog::Logged, this, [this, Action] {
        if (FFired)
            return;
        // Set before the call, so that a line logged by Action itself does not run it again.
        FFired = true;
        Action();
    });
}


void WaitUntilIdle(TfrmMain& Window, int TimeoutMilliseconds)
{
    QElapsedTimer Clock;
    Clock.start();
    // A box or a dialog that is up waits for its answer: what follows the
    // answer has not happened yet.
    while (Window.State() != TfrmMain::TState::Idle || QApplication::activeModalWidget()) {
        if (Clock.elapsed() > TimeoutMilliseconds) {
            // Records the failure but does not leave the calling test, which goes on to its next
            // statement.
            QTest::qFail("the window did not become idle", __FILE__, __LINE__);
            return;
        }
        QTest::qWait(1);
    }
}

TADOConnection* WindowConnection(TfrmMain& Window)
{
    return Find<TDatabaseSession>(&Window, "Session")->Connection();
}
