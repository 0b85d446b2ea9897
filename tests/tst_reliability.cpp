#include "CommandLineSupport.h"
#include "CutProxy.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

// What a run says when the world around it fails: a connection cut at each
// step around the commit, a report that cannot be written, a session whose
// server goes away and comes back, secrets in every key that holds one.
// Each run is the built program, as a process.

namespace {

// The test database's connection string, through the proxy.
QString ThroughProxy(const QString& ConnectionString, int Port)
{
    QString Text = ConnectionString;
    Text.replace(QRegularExpression(QStringLiteral("Port=\\d+")), QStringLiteral("Port=%1").arg(Port));
    return Text;
}

int ServerPort(const QString& ConnectionString)
{
    return QRegularExpression(QStringLiteral("Port=(\\d+)")).match(ConnectionString).captured(1).toInt();
}

QJsonObject ReadJson(const QString& Path)
{
    return QJsonDocument::fromJson(FileBytes(Path)).object();
}

} // namespace

class tst_reliability : public QObject {
    Q_OBJECT
private slots:
    void cutConnection_data();
    void cutConnection();
};

void tst_reliability::cutConnection_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("marker");    // what the client sends where the connection goes
    QTest::addColumn<int>("when");          // CutProxy::TWhen
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("outcome");   // the report's
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("n");         // t.n afterwards ("0|1": either is the truth); "-": t emptied
    QTest::addColumn<QString>("message");   // on standard output or error

    const QStringList Retry = {"--retry", "2"};
    for (const QString& Backend : {QStringLiteral("postgres"), QStringLiteral("mariadb")}) {
        const QByteArray Name = Backend.toLatin1();
        // The rollback is certain: the connection went before the commit.
        QTest::newRow(Name + ": during the statement, retried")
            << Backend << "set n = n + 1" << int(CutProxy::BeforeSending) << Retry << 0 << "succeeded" << 2 << "1"
            << "*** Retrying after a conflict (1 of 2)";
        QTest::newRow(Name + ": during the statement, no retry")
            << Backend << "set n = n + 1" << int(CutProxy::BeforeSending) << QStringList() << 75 << "rolled back"
            << 1 << "0" << "rolled back for a reason that may pass";
        // Whether the server saw the commit nobody here can tell: never a
        // rollback, never run again.
        QTest::newRow(Name + ": COMMIT not delivered")
            << Backend << "COMMIT" << int(CutProxy::BeforeSending) << Retry << 4 << "unknown" << 1 << "0"
            << "Connection lost during commit: the outcome is unknown";
        QTest::newRow(Name + ": COMMIT delivered, its answer lost")
            << Backend << "COMMIT" << int(CutProxy::AfterSending) << Retry << 4 << "unknown" << 1 << "0|1"
            << "Connection lost during commit: the outcome is unknown";
        // The server said it committed: whatever fails after, it did.
        QTest::newRow(Name + ": after COMMIT's answer")
            << Backend << "COMMIT" << int(CutProxy::AfterAnswer) << Retry << 0 << "succeeded" << 1 << "1"
            << "*** Transaction commit";
    }
    // MariaDB restarts identities after the commit, on their own: the run
    // stays committed where they fail.
    QTest::newRow("mariadb: after COMMIT's answer, identities to restart")
        << "mariadb" << "COMMIT" << int(CutProxy::AfterAnswer) << QStringList{"--reseed", "--retry", "2"} << 1
        << "completed with errors" << 1 << "-" << "*** Identities not restarted: the tables were emptied and committed";
}

void tst_reliability::cutConnection()
{
    QFETCH(QString, backend);
    QFETCH(QString, marker);
    QFETCH(int, when);
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(QString, outcome);
    QFETCH(int, attempts);
    QFETCH(QString, n);
    QFETCH(QString, message);
    MAKE_TEST_DATABASE(Db, backend, "clearhold_cut");
    const bool Emptying = n == "-";
    Db->Query(Emptying ? "create table t (id int auto_increment primary key, n int); insert into t (n) values (0);"
                       : "create table t (id int primary key, n int); insert into t values (1, 0);");
    CutProxy Proxy(ServerPort(Db->ConnectionString()));
    Proxy.CutAt(marker.toUtf8(), CutProxy::TWhen(when));
    QTemporaryDir Dir;
    const QString Report = Dir.filePath("report.json");
    const Outcome Result =
        Run(QStringList{"--run", "--connection", ThroughProxy(Db->ConnectionString(), Proxy.Port()), "--table", "t",
                        "--report", Report}
            + (Emptying ? QStringList() : QStringList{"--template", "update %QUOTED_TABLE% set n = n + 1"})
            + options);
    QVERIFY2(Proxy.Cut(), "the proxy never saw the marker");
    QVERIFY2(Result.Exit == exit, qPrintable(QString::number(Result.Exit) + "\n" + Result.Out + Result.Err));
    QVERIFY2((Result.Out + Result.Err).contains(message), qPrintable(Result.Out + Result.Err));
    const QJsonObject Json = ReadJson(Report);
    QCOMPARE(Json.value("outcome").toString(), outcome);
    QCOMPARE(Json.value("exitStatus").toInt(), exit);
    QCOMPARE(Json.value("attempts").toArray().size(), attempts);
    const QString Left = Db->Query(Emptying ? "select count(*) from t;" : "select n from t;");
    QVERIFY2(Emptying ? Left == "0" : n.split('|').contains(Left), qPrintable(Left));
    if (outcome != "unknown" && outcome != "rolled back")
        for (const QJsonValue Table : Json.value("tables").toArray())
            QVERIFY2(Table.toObject().value("kept").toBool(), qPrintable(FileBytes(Report)));
    // A committed run's log never says it rolled back.
    if (outcome == "succeeded")
        QVERIFY2(!Result.Out.contains(LogLine::Rollback) || attempts > 1, qPrintable(Result.Out));
}

QTEST_GUILESS_MAIN(tst_reliability)
#include "tst_reliability.moc"
