/*
 * Checks that one project gets one answer from three places: a run prepared directly on a
 * connection, the JSON of --plan, and --run. A data table supplies a database schema, the listed
 * tables, switches and the expected outcome, and a single test carries each row through the three
 * in turn. Findings from both sources are reduced to the same one-line text so that they can be
 * compared as string lists. The run comes last because it can delete the rows that the other two
 * answers were taken from.
 */
#include "ADODB.h"
#include "BatchPlan.h"
#include "CommandLineSupport.h"
#include "PreparedRun.h"
#include "Project.h"
#include "RunOptions.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The prepared run that every front end takes its answer from: what the
// window's Preview shows (the operations called as the window calls them),
// what --plan prints and what --run refuses are one and the same answer.

namespace {

// The command line's words, so that the texts compare as it prints them.
const TSettingWords CommandLineWords{"--transaction", "--defer-keys", "--sort", "--reseed", "--skip-empty"};

// A finding as each front end shows it: its kind, whether it matters, its text.
QStringList FindingLines(const TBatchPlan& Plan)
{
    // The three-argument arg() fills the places in one pass, so a percent sign inside a finding's
    // text is not taken for a place marker.
    QStringList Lines;
    for (const TPlanFinding& Finding : Plan.Findings)
        Lines << QString("%1 %2 %3").arg(FindingKindName(Finding.Kind), Plan.Matters(Finding) ? "!" : "-",
                                         Worded(Plan.FindingText(Finding), CommandLineWords));
    return Lines;
}

// Builds the same lines from the JSON of --plan. The texts there already carry the command line's
// words, so they are not passed through Worded again.
QStringList FindingLines(const QJsonArray& Findings)
{
    QStringList Lines;
    for (const QJsonValue& Value : Findings) {
        const QJsonObject Finding = Value.toObject();
        Lines << QString("%1 %2 %3").arg(Finding["kind"].toString(), Finding["harmful"].toBool() ? "!" : "-",
                                         Finding["text"].toString());
    }
    return Lines;
}

// Keeps what stands before the first space, so "wrong-order ! text" gives "wrong-order". This
// relies on kind names containing no spaces.
QStringList Kinds(const QStringList& Lines)
{
    QStringList Result;
    for (const QString& Line : Lines)
        Result << Line.section(' ', 0, 0);
    return Result;
}

} // namespace

class tst_operations : public QObject {
    Q_OBJECT
private slots:
    void oneAnswer_data();
    void oneAnswer();
};

// Qt Test pairs this with oneAnswer by its name and runs that test once per row. The values of a
// row must follow the order and types of the columns.
void tst_operations::oneAnswer_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QStringList>("listed");
    // The words are looked up as substrings, so a new switch must not contain an existing one. An
    // empty string means a transaction, "delete from" and no other switch.
    QTest::addColumn<QString>("project"); // switches: "notransaction", "deferkeys", "reseed", "truncate", "plain"
    QTest::addColumn<QStringList>("findings"); // their kinds
    QTest::addColumn<QString>("refusal");      // in the first refusal; empty for none
    QTest::addColumn<int>("runExit");

    // The child row refers to the parent row, so deleting from parent first breaks the foreign
    // key, while child first works.
    const QString Keys = "create table parent (id serial primary key); "
                         "create table child (id int, ref int references parent (id));"
                         "insert into parent values (1); insert into child values (1, 1);";
    // A login that is not a superuser and owns nothing, with the rights an
    // application's login has.
    const QString Plain = "do $$ begin create role clearhold_ops login; exception when duplicate_object then null; "
                          "end $$; grant select, insert, update, delete on all tables in schema public to "
                          "clearhold_ops;";
    // The wanted outcome: no findings, no refusal and exit code 0.
    QTest::newRow("in order") << "postgres" << Keys << QStringList{"child", "parent"} << "" << QStringList() << ""
                              << 0;
    // A finding alone does not refuse the run: it is started, fails and exits with 1, whereas the
    // refused rows expect 2.
    QTest::newRow("the wrong order") << "postgres" << Keys << QStringList{"parent", "child"} << ""
                                     << QStringList{"wrong-order"} << "" << 1;
    QTest::newRow("a missing table") << "sqlite" << "create table t (a int);" << QStringList{"t", "gone"} << ""
                                     << QStringList{"missing-table"} << "" << 1;
    QTest::newRow("keys at the end without the transaction")
        << "postgres" << Keys << QStringList{"child", "parent"} << "notransaction deferkeys"
        << QStringList{"refused"}
        << "Foreign keys can only be checked at the end of the run (--defer-keys) when it runs in one transaction "
           "(--transaction)"
        << 2;
    // The tables stand in the same order as in the wrong-order row, yet only the refusal is
    // expected as a finding. Plain must follow Keys, because the grant covers only tables that
    // already exist.
    QTest::newRow("keys at the end, not deferrable, as a plain login")
        << "postgres" << Keys + Plain << QStringList{"parent", "child"} << "deferkeys plain"
        << QStringList{"refused"} << "the login may not switch the replication role" << 2;
    // The serial column makes parent_id_seq, which belongs to the login that created the table.
    // The grant covers tables and gives no ownership.
    QTest::newRow("identities of sequences the login does not own")
        << "postgres" << Keys + Plain << QStringList{"child", "parent"} << "reseed plain" << QStringList{"refused"}
        << "Identities cannot be restarted (--reseed): the login does not own the sequences public.parent_id_seq"
        << 2;
    // The revoke comes after the grant, which would otherwise give the right back.
    QTest::newRow("a table the login may not delete from")
        << "postgres" << Keys + Plain + "revoke delete on child from clearhold_ops;" << QStringList{"child", "parent"}
        << "plain" << QStringList{"no-privilege"} << "" << 1;
    // The project keeps its transaction here, which TRUNCATE on MariaDB would commit. The finding
    // has its own kind, but the run is refused all the same.
    QTest::newRow("DDL that commits on its own") << "mariadb" << "create table t (a int);" << QStringList{"t"}
                                                 << "truncate" << QStringList{"self-committing"}
                                                 << "commits at once on MariaDB" << 2;
}

// Preview's findings, --plan's findings and --run's refusal, for the same
// project: the same, and the run refused exactly where the plan says so.
void tst_operations::oneAnswer()
{
    QFETCH(QString, backend);
    QFETCH(QString, schema);
    QFETCH(QStringList, listed);
    QFETCH(QString, project);
    QFETCH(QStringList, findings);
    QFETCH(QString, refusal);
    QFETCH(int, runExit);
    MAKE_TEST_DATABASE(Db, backend, "tst_operations");
    Db->Query(schema);
    QString ConnectionString = Db->ConnectionString();
    // The schema was created through the original login; from here on only the tested connections
    // use the plain one.
    if (project.contains("plain"))
        ConnectionString.replace("Uid=postgres", "Uid=clearhold_ops");
    QTemporaryDir Dir;
    const QString Path = WriteProject(Dir, "p.clh", ConnectionString, listed, !project.contains("notransaction"),
                                      {project.contains("truncate") ? "truncate table %TABLE%" : "delete from %TABLE%"});
    {
        // Adds the two switches that the helper's arguments do not cover, by loading the file and
        // saving it again.
        TProject Saved;
        Saved.LoadFromFile(Path);
        Saved.SetDeferKeys(project.contains("deferkeys"));
        Saved.SetReseed(project.contains("reseed"));
        Saved.SaveToFile(Path);
    }
    TProject Loaded;
    Loaded.LoadFromFile(Path);

    // Preview: the window's project, prepared and counted on its connection.
    TADOConnection Connection;
    Connect(Connection, ConnectionString);
    TPreparedRun Prepared = PrepareRun(Connection, TRunOptions::FromProject(Loaded), true);
    // The rows are counted before the findings are turned into text, and that text is taken before
    // the connection closes.
    QVERIFY(CountPlanRows(Connection, Prepared.Plan));
    const QStringList Preview = FindingLines(Prepared.Plan);
    Connection.Close();
    QCOMPARE(Kinds(Preview), findings);

    const Outcome Plan = Run({"--plan", Path, "--format", "json"});
    const QJsonObject Document = QJsonDocument::fromJson(Plan.Out.toUtf8()).object();
    QCOMPARE(FindingLines(Document["findings"].toArray()), Preview);
    QStringList PlanRefusals;
    for (const QJsonValue& Value : Document["refusals"].toArray())
        PlanRefusals << Value.toString();
    QStringList Refusals;
    for (const QString& Text : Prepared.Refusals)
        Refusals << Worded(Text, CommandLineWords);
    QCOMPARE(PlanRefusals, Refusals);
    // The plan exits with 1 for any finding, including a refusal, for which the run itself exits
    // with 2.
    QCOMPARE(Plan.Exit, findings.isEmpty() ? 0 : 1);

    const Outcome RunOutcome = Run({"--run", Path});
    QCOMPARE(RunOutcome.Exit, runExit);
    if (refusal.isEmpty()) {
        QVERIFY(Refusals.isEmpty());
        return;
    }
    // value(0) gives an empty string for an empty list, so a lacking refusal fails here and
    // first() below is not reached.
    QVERIFY2(Refusals.value(0).contains(refusal), qPrintable(Refusals.value(0)));
    // A refused run prints just its first refusal, on the error stream, and nothing on the output.
    QCOMPARE(RunOutcome.Err, "clearhold: " + Refusals.first() + "\n");
    QCOMPARE(RunOutcome.Out, QString());
}

QTEST_GUILESS_MAIN(tst_operations)
#include "tst_operations.moc"
