#include "TestSupport.h"

#include "CheckSupport.h"

#include "ADODB.h"
#include "Exceptions.h"
#include "Main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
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
      Connection(Find<TADOConnection>(&W, "ADOConnection")), Command(Find<TADOCommand>(&W, "ADOCommand"))
{
    W.show();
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
    auto* Log = Find<QPlainTextEdit>(Window, QStringLiteral("EventLog"));
    connect(Log, &QPlainTextEdit::textChanged, this, [this, Log, Window, Action] {
        if (FFired || Log->toPlainText().isEmpty())
            return;
        FFired = true;
        QTimer::singleShot(0, Window, Action);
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

namespace {

// Runs a database's own client; fails the test when it fails or complains.
QString RunClient(const QString& Program, const QStringList& Arguments, const QString& Input,
                  const QProcessEnvironment& Environment = QProcessEnvironment::systemEnvironment())
{
    const ProcessOutcome Outcome = RunProgram(Program, Arguments, Input, Environment, 120000);
    if (!Outcome.Started) {
        QTest::qFail(qPrintable(Program + " did not start"), __FILE__, __LINE__);
        return QString();
    }
    if (!Outcome.Succeeded() || !Outcome.Err.trimmed().isEmpty()) {
        QTest::qFail(qPrintable(Program + " failed on: " + Input.left(300) + "\n" + Outcome.Err), __FILE__, __LINE__);
        return QString();
    }
    return Outcome.Out.trimmed();
}

class SqliteDatabase : public TestDatabase {
public:
    SqliteDatabase() { FPath = FDir.filePath(QStringLiteral("test.db")); }
    QString ConnectionString() const override { return QStringLiteral("Driver=SQLite3;Database=") + FPath; }
    QString Kind() const override { return QStringLiteral("sqlite"); }
    QString Query(const QString& Sql) const override
    {
        return RunClient(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), FPath}, Sql);
    }

private:
    QTemporaryDir FDir;
    QString FPath;
};

class PostgresDatabase : public TestDatabase {
public:
    PostgresDatabase(QString Port, QString Name) : FPort(std::move(Port)), FName(std::move(Name)) {}
    QString ConnectionString() const override { return TestServers::PostgresConnectionString(FPort, FName); }
    QString Kind() const override { return QStringLiteral("postgres"); }
    QString Query(const QString& Sql) const override { return QueryIn(FName, Sql); }
    QString QueryIn(const QString& Database, const QString& Sql) const
    {
        // Unaligned, rows only: the values as the tests compare them.
        return RunClient(QStringLiteral("psql"),
                         TestServers::PsqlArguments(FPort, Database) << QStringLiteral("-A") << QStringLiteral("-t"),
                         QStringLiteral("SET client_min_messages = warning;\n") + Sql);
    }

private:
    QString FPort;
    QString FName;
};

class MariaDbDatabase : public TestDatabase {
public:
    MariaDbDatabase(QString Port, QString Name) : FPort(std::move(Port)), FName(std::move(Name)) {}
    QString ConnectionString() const override { return TestServers::MariaDbConnectionString(FPort, FName); }
    QString Kind() const override { return QStringLiteral("mariadb"); }
    QString Query(const QString& Sql) const override { return QueryIn(FName, Sql); }
    QString QueryIn(const QString& Database, const QString& Sql) const
    {
        return RunClient(QStringLiteral("mariadb"), TestServers::MariaDbArguments(FPort, Database), Sql,
                         TestServers::MariaDbEnvironment());
    }

private:
    QString FPort;
    QString FName;
};

// The port of the server a fixture started: the tests' own, or, for a test
// program run outside CTest, one it starts itself.
QString ServerPort(const char* DirVariable, const char* Script, QString& Reason)
{
    const QString Dir = qEnvironmentVariable(DirVariable);
    if (Dir.isEmpty()) {
        Reason = QStringLiteral("%1 is not set").arg(QLatin1String(DirVariable));
        return QString();
    }
    QString Port = TestServers::Port(Dir);
    if (Port.isEmpty() && !QFile::exists(Dir + QStringLiteral("/unavailable"))) {
        // Run outside CTest: start the server the fixture would have started.
        QProcess::execute(QStringLiteral("bash"), {QString::fromLatin1(Script), QStringLiteral("start"), Dir});
        Port = TestServers::Port(Dir);
    }
    if (Port.isEmpty()) {
        QFile Why(Dir + QStringLiteral("/unavailable"));
        Reason = Why.open(QIODevice::ReadOnly) ? QString::fromUtf8(Why.readAll()).trimmed()
                                              : QStringLiteral("the test server did not start");
    }
    return Port;
}

} // namespace

std::unique_ptr<TestDatabase> TestDatabase::Make(const QString& Kind, const QString& Name, QString& Reason)
{
    if (Kind == QLatin1String("sqlite"))
        return std::make_unique<SqliteDatabase>();
    if (Kind == QLatin1String("mariadb")) {
        const QString Port = ServerPort("CLEARHOLD_MARIADB_DIR", CLEARHOLD_MARIADBSERVER_SCRIPT, Reason);
        if (Port.isEmpty())
            return nullptr;
        auto Db = std::make_unique<MariaDbDatabase>(Port, Name);
        Db->QueryIn(QString(), QStringLiteral("DROP DATABASE IF EXISTS `%1`; CREATE DATABASE `%1`;").arg(Name));
        return Db;
    }
    const QString Port = ServerPort("CLEARHOLD_PG_DIR", CLEARHOLD_PGSERVER_SCRIPT, Reason);
    if (Port.isEmpty())
        return nullptr;
    auto Db = std::make_unique<PostgresDatabase>(Port, Name);
    Db->QueryIn(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE IF EXISTS \"%1\";").arg(Name));
    Db->QueryIn(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\";").arg(Name));
    return Db;
}

QString DriverFailure(const TestDatabase& Db, const QString& Sql)
{
    TADOConnection Connection;
    Connect(Connection, Db.ConnectionString());
    TADOCommand Command;
    Command.SetConnection(&Connection);
    Command.SetCommandText(Sql);
    try {
        Command.Execute();
    } catch (const Exception& E) {
        return E.Message();
    }
    return QStringLiteral("(no failure)");
}

void AddBackendRows()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgres") << QStringLiteral("postgres");
    QTest::newRow("mariadb") << QStringLiteral("mariadb");
}

bool RequiredServer(const QString& Kind)
{
    if (Kind == QLatin1String("postgres"))
        return qEnvironmentVariableIntValue("CLEARHOLD_REQUIRE_PG") != 0;
    if (Kind == QLatin1String("mariadb"))
        return qEnvironmentVariableIntValue("CLEARHOLD_REQUIRE_MARIADB") != 0;
    return true;
}
