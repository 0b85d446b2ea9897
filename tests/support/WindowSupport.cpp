#include "WindowSupport.h"

#include "ADODB.h"
#include "DatabaseSession.h"
#include "EventLog.h"
#include "Exceptions.h"
#include "Main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>


QObject* FindNamed(QObject* Root, const QString& Name, const char* Type)
{
    if (Root->objectName() == Name)
        return Root;
    QObject* Found = Root->findChild<QObject*>(Name);
    if (!Found)
        qFatal("no %s named '%s' under '%s'", Type, qPrintable(Name), qPrintable(Root->objectName()));
    return Found;
}

MainWindowFixture::MainWindowFixture()
    : Owner(std::make_unique<TfrmMain>()), W(*Owner), edtCS(Find<QLineEdit>(&W, "edtCS")),
      reSQL(Find<QPlainTextEdit>(&W, "reSQL")), cbTransaction(Find<QCheckBox>(&W, "cbTransaction")),
      TableList(Find<QListWidget>(&W, "TableList")), EventLog(Find<QPlainTextEdit>(&W, "EventLog")),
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
    TableList->clear();
    TableList->addItems(Tables);
    cbTransaction->setChecked(Transaction);
    reSQL->setPlainText(Template);
}

void MainWindowFixture::WaitIdle()
{
    WaitUntilIdle(W);
}

MainWindowFixture::~MainWindowFixture() = default;

QStringList MainWindowFixture::Log() const
{
    const QString Text = EventLog->toPlainText();
    return Text.isEmpty() ? QStringList() : Text.split(QLatin1Char('\n'));
}

void MainWindowFixture::Trigger(const char* Action)
{
    Find<QAction>(&W, QString::fromLatin1(Action))->trigger();
}

QStringList ListItems(const QListWidget* List)
{
    QStringList Names;
    for (int i = 0; i < List->count(); ++i)
        Names << List->item(i)->text();
    return Names;
}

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
        FFired = true;
        Action();
    });
}

BoxAnswerer::BoxAnswerer()
{
    FTimer.setInterval(5);
    connect(&FTimer, &QTimer::timeout, this, &BoxAnswerer::Poll);
    FTimer.start();
}

QStringList BoxAnswerer::Texts() const
{
    QStringList Result;
    for (const Box& B : FBoxes)
        Result << B.Text;
    return Result;
}

void BoxAnswerer::AnswerFileDialog(QFileDialog* Dialog)
{
    auto* NameBox = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!NameBox)
        qFatal("the file dialog has no name box");
    FileDialog Seen;
    Seen.ObjectName = Dialog->objectName();
    Seen.Save = Dialog->acceptMode() == QFileDialog::AcceptSave;
    Seen.InitialName = NameBox->text();
    FFileDialogs << Seen;
    const QString Name = FFileAnswers.isEmpty() ? QString() : FFileAnswers.takeFirst();
    if (Name.isEmpty()) {
        Dialog->reject();
        return;
    }
    // Chosen and accepted from the dialog's own loop, in one step: a box
    // that accepting raises (the replace question) must find this poller
    // free to answer it, and the dialog's file list, still loading, must not
    // move the selection in between.
    Dialog->setProperty("answeredByTest", true);
    QMetaObject::invokeMethod(
        Dialog,
        [Dialog, NameBox, Name] {
            // selectFile leaves the name box alone while it has the focus.
            Dialog->selectFile(Name);
            NameBox->setText(QFileInfo(Name).fileName());
            QMetaObject::invokeMethod(Dialog, "accept");
            Dialog->setProperty("answeredByTest", false);
        },
        Qt::QueuedConnection);
}

void BoxAnswerer::Poll()
{
    QWidget* Modal = QApplication::activeModalWidget();
    if (!Modal || !Modal->isVisible())
        return;
    if (auto* Dialog = qobject_cast<QFileDialog*>(Modal)) {
        if (!Dialog->property("answeredByTest").toBool())
            AnswerFileDialog(Dialog);
        return;
    }
    auto* Message = qobject_cast<QMessageBox*>(Modal);
    if (!Message) {
        auto* Dialog = qobject_cast<QDialog*>(Modal);
        if (!Dialog || Dialog->property("answeredByTest").toBool())
            return;
        Dialog->setProperty("answeredByTest", true);
        ++FDialogsSeen;
        if (!OnDialog)
            qFatal("no answer for the dialog '%s'", qPrintable(Dialog->objectName()));
        OnDialog(Dialog);
        return;
    }
    Box B;
    B.Title = Message->windowTitle();
    B.Text = Message->text();
    B.InformativeText = Message->informativeText();
    B.DetailedText = Message->detailedText();
    B.Icon = Message->icon();
    B.HasOk = Message->button(QMessageBox::Ok) != nullptr;
    B.HasCancel = Message->button(QMessageBox::Cancel) != nullptr;
    FBoxes << B;
    if (OnBox)
        OnBox(B);
    QMessageBox::StandardButton Answer = B.HasCancel                              ? QMessageBox::Cancel
                                         : Message->button(QMessageBox::No) ? QMessageBox::No
                                                                            : QMessageBox::Ok;
    if (!FAnswers.isEmpty())
        Answer = FAnswers.takeFirst();
    QAbstractButton* Button = Answer == QMessageBox::NoButton && !FNamedAnswers.isEmpty()
                                  ? Message->findChild<QAbstractButton*>(FNamedAnswers.takeFirst())
                                  : Message->button(Answer);
    if (!Button)
        qFatal("the box '%s' has no button %d", qPrintable(B.Text), int(Answer));
    Button->click();
}

void WaitUntilIdle(TfrmMain& Window, int TimeoutMilliseconds)
{
    QElapsedTimer Clock;
    Clock.start();
    while (Window.State() != TfrmMain::TState::Idle) {
        if (Clock.elapsed() > TimeoutMilliseconds) {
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
