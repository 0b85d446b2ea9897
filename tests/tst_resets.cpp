#include "CommandLineSupport.h"
#include "TestSupport.h"

#include "ADODB.h"
#include "Exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <thread>

// Schemas of the kind application test suites reset, each run as a process
// and checked from the database's own client: a run that exits 0 has emptied
// every listed table and nothing else, and --plan says what the run does.

class tst_resets : public QObject {
    Q_OBJECT
private slots:
    void situations_data();
    void situations();
    void migrations_data();
    void migrations();
    void otherWriters_data();
    void otherWriters();
};

void tst_resets::situations_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("options"); // "@plain": as a login of the application's own
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("message");     // on standard output or error
    QTest::addColumn<QString>("check");       // a query, run afterwards
    QTest::addColumn<QString>("expected");    // its answer

    // PostgreSQL. The application's login owns nothing and is no superuser.
    const QString Plain = "do $$ begin create role clearhold_app login; exception when duplicate_object then null; "
                          "end $$; grant select, insert, update, delete, truncate on all tables in schema public to "
                          "clearhold_app; grant usage on all sequences in schema public to clearhold_app;";
    const QString Count = "select (select count(*) from %1)";
    QTest::newRow("PostgreSQL: row-level security hides rows from the login")
        << "postgres"
        << "create table t (a int, owner text); insert into t values (1, 'x'), (2, 'clearhold_app');"
           "alter table t enable row level security; create policy mine on t using (owner = current_user);" + Plain
        << QStringList{"t"} << QStringList{"@plain"} << 2
        << "t is under row-level security that hides rows from this login" << Count.arg("t") + ";" << "2";
    QTest::newRow("PostgreSQL: a rule does instead nothing")
        << "postgres" << "create table t (a int); insert into t values (1); create rule keep as on delete to t do "
                         "instead nothing;"
        << QStringList{"t"} << QStringList() << 1
        << "t still holds rows after its statement: a rule on delete acts instead (keep)" << Count.arg("t") + ";"
        << "1";
    QTest::newRow("PostgreSQL: a trigger refills an audit table emptied earlier")
        << "postgres"
        << "create table audit (a int); create table t (a int); insert into t values (1), (2); insert into audit "
           "values (0); create function log_delete() returns trigger language plpgsql as $$ begin insert into audit "
           "values (old.a); return old; end $$; create trigger logged after delete on t for each row execute "
           "function log_delete();"
        << QStringList{"audit", "t"} << QStringList() << 0 << "*** Checked: every listed table is empty"
        << Count.arg("audit") + " + (select count(*) from t);" << "0";
    QTest::newRow("PostgreSQL: a key cascades into an unlisted table")
        << "postgres" << "create table p (id int primary key); create table c (r int references p on delete cascade);"
                         "insert into p values (1); insert into c values (1);"
        << QStringList{"p"} << QStringList() << 2 << "has the run change rows of public.c, which is not listed"
        << Count.arg("c") + ";" << "1";
    QTest::newRow("PostgreSQL: the key allowed to cascade")
        << "postgres" << "create table p (id int primary key); create table c (r int references p on delete cascade);"
                         "insert into p values (1); insert into c values (1);"
        << QStringList{"p"} << QStringList{"--allow-cascade"} << 0 << "" << Count.arg("c") + ";" << "0";
    QTest::newRow("PostgreSQL: a partition left out")
        << "postgres"
        << "create table events (at date, a int) partition by range (at); create table events_2023 partition of "
           "events for values from ('2023-01-01') to ('2024-01-01'); insert into events values ('2023-05-01', 1);"
        << QStringList() << QStringList{"--all-tables", "--exclude", "events_2023"} << 2
        << "public.events's delete also empties public.events_2023, which is excluded"
        << Count.arg("events_2023") + ";" << "1";
    QTest::newRow("PostgreSQL: an inheriting table not listed")
        << "postgres" << "create table base (a int); create table sub () inherits (base); insert into sub values (1);"
        << QStringList{"base"} << QStringList() << 2 << "base's delete also empties public.sub (inherits from it)"
        << Count.arg("sub") + ";" << "1";
    QTest::newRow("PostgreSQL: a sequence shared with an unlisted table")
        << "postgres"
        << "create sequence shared; create table a (id int primary key default nextval('shared'));"
           "create table b (id int primary key default nextval('shared')); insert into a default values;"
           "insert into b default values;"
        << QStringList{"a"} << QStringList{"--reseed"} << 0
        << "*** Sequence not restarted, since an unlisted table takes its values from it too: public.shared "
           "(public.b uses it too)"
        << "insert into b default values; " + Count.arg("b") + ";" << "2";
    QTest::newRow("PostgreSQL: migration bookkeeping kept")
        << "postgres"
        << "create table schema_migrations (version text); create table \"__EFMigrationsHistory\" (id text);"
           "create table item (a int); insert into schema_migrations values ('1'); insert into "
           "\"__EFMigrationsHistory\" values ('1'); insert into item values (1);"
        << QStringList() << QStringList{"--all-tables"} << 0
        << "kept the migration tools' bookkeeping: public.\"__EFMigrationsHistory\", public.schema_migrations"
        << Count.arg("schema_migrations") + " + (select count(*) from \"__EFMigrationsHistory\") * 10 + "
                                            "(select count(*) from item) * 100;"
        << "11";
    QTest::newRow("PostgreSQL: migration bookkeeping taken when asked")
        << "postgres" << "create table schema_migrations (version text); insert into schema_migrations values ('1');"
        << QStringList() << QStringList{"--all-tables", "--include-migration-tables"} << 0 << ""
        << Count.arg("schema_migrations") + ";" << "0";
    QTest::newRow("PostgreSQL: a view listed")
        << "postgres" << "create table base (a int); insert into base values (1); create view v as select * from base;"
        << QStringList{"v"} << QStringList() << 2
        << "v is a view, not a table of the database: its delete would reach public.base" << Count.arg("base") + ";"
        << "1";
    QTest::newRow("PostgreSQL: a view listed, its writes allowed")
        << "postgres" << "create table base (a int); insert into base values (1); create view v as select * from base;"
        << QStringList{"v"} << QStringList{"--allow-writes", "v"} << 0 << "" << Count.arg("base") + ";" << "0";
    // A foreign table of this very database, through the server's own
    // foreign-data wrapper.
    QTest::newRow("PostgreSQL: a foreign table listed")
        << "postgres"
        << "create extension if not exists postgres_fdw; do $$ begin execute format('create server loop foreign data "
           "wrapper postgres_fdw options (host %L, port %L, dbname %L)', '127.0.0.1', current_setting('port'), "
           "current_database()); end $$; create user mapping for current_user server loop options (user 'postgres');"
           "create table remote (a int); insert into remote values (1); create foreign table f (a int) server loop "
           "options (table_name 'remote');"
        << QStringList{"f"} << QStringList() << 2
        << "f is a foreign table (server loop), not a table of the database: its delete would reach a table of the "
           "server loop"
        << Count.arg("remote") + ";" << "1";
    const QString Audit = "create table audit (a int); create table t (a int); insert into t values (1), (2);"
                          "create function log_delete() returns trigger language plpgsql as $$ begin insert into "
                          "audit values (old.a); return old; end $$; create trigger logged after delete on t for each "
                          "row execute function log_delete();";
    const QString Both = "select (select count(*) from t) * 10 + (select count(*) from audit);";
    QTest::newRow("PostgreSQL: a trigger writes an unlisted audit table")
        << "postgres" << Audit << QStringList{"t"} << QStringList() << 1
        << "public.audit was written by the run, but it is not listed: 2 rows inserted, by trigger logged on t" << Both
        << "20";
    QTest::newRow("PostgreSQL: the audit table's writes allowed")
        << "postgres" << Audit << QStringList{"t"} << QStringList{"--allow-writes", "aud*"} << 0 << "" << Both << "2";
    QTest::newRow("PostgreSQL: a rule writes an unlisted table")
        << "postgres"
        << "create table audit (a int); create table t (a int); insert into t values (1); create rule copied as on "
           "delete to t do also insert into audit values (old.a);"
        << QStringList{"t"} << QStringList() << 1
        << "public.audit was written by the run, but it is not listed: 1 row inserted, by rule copied on t" << Both
        << "10";
    // PostGIS keeps its coordinate systems in a table of its own.
    QTest::newRow("PostgreSQL: an extension's table kept by --all-tables")
        << "postgres" << "create extension postgis; create table place (a int); insert into place values (1);"
        << QStringList() << QStringList{"--all-tables"} << 0
        << "kept the extensions' own tables: public.spatial_ref_sys (postgis)"
        << "select case when (select count(*) from spatial_ref_sys) > 1000 then 1 else 0 end + (select count(*) from "
           "place) * 10;"
        << "1";
    QTest::newRow("PostgreSQL: an extension's table listed")
        << "postgres" << "create extension postgis;" << QStringList{"spatial_ref_sys"} << QStringList() << 2
        << "spatial_ref_sys belongs to the extension postgis"
        << "select case when (select count(*) from spatial_ref_sys) > 1000 then 1 else 0 end;" << "1";
    // Names that differ only in letter case are two tables.
    QTest::newRow("PostgreSQL: \"Profiles\" listed, profiles cascading from a listed table")
        << "postgres"
        << "create table users (id int primary key); create table \"Profiles\" (a int); create table profiles (u int "
           "references users on delete cascade); insert into users values (1); insert into profiles values (1);"
           "insert into \"Profiles\" values (1);"
        << QStringList{"users", "\"Profiles\""} << QStringList() << 2
        << "has the run change rows of public.profiles, which is not listed" << Count.arg("profiles") + ";" << "1";
    QTest::newRow("PostgreSQL: \"Users\" listed beside a referenced users")
        << "postgres"
        << "create table users (id int primary key); create table \"Users\" (a int); create table orders (u int "
           "references users); insert into users values (1); insert into orders values (1); insert into \"Users\" "
           "values (1);"
        << QStringList{"public.\"Users\""} << QStringList() << 0 << ""
        << "select (select count(*) from \"Users\") * 100 + (select count(*) from users) * 10 + (select count(*) "
           "from orders);"
        << "11";
    QTest::newRow("PostgreSQL: a name in other letters than the table's")
        << "postgres" << "create table orders (a int); insert into orders values (1);" << QStringList{"Orders"}
        << QStringList{"--template", "delete from %QUOTED_TABLE%"} << 1
        << "plan:Orders is not a table of the database; public.orders is" << Count.arg("orders") + ";" << "1";
    QTest::newRow("PostgreSQL: --exclude with a typo")
        << "postgres" << "create table orders (a int); create table items (a int); insert into orders values (1);"
        << QStringList() << QStringList{"--all-tables", "--exclude", "ordres"} << 2
        << "--exclude ordres matches no table of the database (did you mean orders?)" << Count.arg("orders") + ";"
        << "1";
    QTest::newRow("PostgreSQL: a cycle broken by a deferred key")
        << "postgres"
        << "create table a (id int primary key, b int); create table b (id int primary key, a int references a);"
           "alter table a add foreign key (b) references b deferrable initially deferred;"
           "insert into a values (1, null); insert into b values (1, 1); update a set b = 1;"
        << QStringList{"a", "b"} << QStringList{"--sort"} << 0 << "" << Count.arg("a") + " + (select count(*) from b);"
        << "0";

    // SQLite.
    QTest::newRow("SQLite: a trigger ignores the delete")
        << "sqlite" << "create table t (a int); insert into t values (1); create trigger keep before delete on t "
                       "begin select raise(ignore); end;"
        << QStringList{"t"} << QStringList() << 1
        << "t still holds rows after its statement: a trigger on it may keep or add rows (keep)"
        << "select count(*) from t;" << "1";
    QTest::newRow("SQLite: full-text and R*Tree indexes stay whole")
        << "sqlite"
        << "create virtual table docs using fts5(body); insert into docs values ('apple pie');"
           "create virtual table box using rtree(id, x0, x1); insert into box values (1, 0, 1);"
           "create table plain (a int); insert into plain values (1);"
        << QStringList() << QStringList{"--all-tables"} << 0 << "3 tables of the database"
        << "insert into docs(docs) values ('integrity-check'); select (select count(*) from docs where docs match "
           "'apple') + (select count(*) from box) + (select count(*) from plain);"
        << "0";
    QTest::newRow("SQLite: a shadow table listed")
        << "sqlite" << "create virtual table docs using fts5(body); insert into docs values ('apple pie');"
        << QStringList{"docs_data"} << QStringList() << 2
        << "docs_data is a shadow table of the virtual table docs, which only docs may change: list docs instead"
        << "select count(*) from docs where docs match 'apple';" << "1";
    QTest::newRow("SQLite: a view whose INSTEAD OF trigger rewrites another table")
        << "sqlite"
        << "create table t (a int); insert into t values (1); create table other (a int); insert into other values "
           "(5); create view v as select * from t; create trigger vd instead of delete on v begin update other set a "
           "= 0; end;"
        << QStringList{"v"} << QStringList() << 2
        << "v is a view, not a table of the database: its delete would reach other"
        << "select (select sum(a) from other) + (select count(*) from t) * 10;" << "15";
    const QString LiteAudit = "create table audit (a int); create table t (a int); insert into t values (1), (2);"
                              "create trigger logged after delete on t begin insert into audit values (old.a); end;";
    const QString LiteBoth = "select (select count(*) from t) * 10 + (select count(*) from audit);";
    QTest::newRow("SQLite: a trigger writes an unlisted audit table")
        << "sqlite" << LiteAudit << QStringList{"t"} << QStringList() << 2
        << "t's trigger logged writes audit, which is not listed: list it, or allow its writes (--allow-writes audit)"
        << LiteBoth << "20";
    QTest::newRow("SQLite: the audit table's writes allowed")
        << "sqlite" << LiteAudit << QStringList{"t"} << QStringList{"--allow-writes", "audit"} << 0 << "" << LiteBoth
        << "2";
    QTest::newRow("SQLite: keys not enforced leave no orphans")
        << "sqlite:nokeys" << "create table p (id integer primary key); create table c (r integer references p (id));"
                              "insert into p values (1); insert into c values (1);"
        << QStringList{"p"} << QStringList() << 1 << "1 row of c references no row of p"
        << "select count(*) from p;" << "1";

    // MariaDB.
    QTest::newRow("MariaDB: a table that cannot roll back")
        << "mariadb" << "create table t (a int) engine = MyISAM; insert into t values (1); create table u (a int);"
        << QStringList{"u", "t"} << QStringList() << 2 << "t's engine MyISAM cannot roll back"
        << "select count(*) from t;" << "1";
    // MariaDB reads a backslash in a string literal as an escape: the name
    // of the table's database must still find the table.
    QTest::newRow("MariaDB: a table that cannot roll back, its database named with a backslash and a quote")
        << "mariadb"
        << "create database if not exists `tst_resets_b\\q'x`; drop table if exists `tst_resets_b\\q'x`.t;"
           "create table `tst_resets_b\\q'x`.t (a int) engine = MyISAM; insert into `tst_resets_b\\q'x`.t values (1);"
           "create table u (a int);"
        << QStringList{"u", "`tst_resets_b\\q'x`.t"} << QStringList() << 2 << "'s engine MyISAM cannot roll back"
        << "select count(*) from `tst_resets_b\\q'x`.t;" << "1";
    QTest::newRow("MariaDB: a trigger copies into an archive emptied earlier")
        << "mariadb"
        << "create table archive (a int); create table t (a int); insert into t values (1), (2);"
           "create trigger keep before delete on t for each row insert into archive values (old.a);"
        << QStringList{"archive", "t"} << QStringList() << 0 << "*** Checked: every listed table is empty"
        << "select (select count(*) from archive) + (select count(*) from t);" << "0";
    QTest::newRow("MariaDB: a view listed")
        << "mariadb" << "create table base (a int); insert into base values (1); create view v as select * from base;"
        << QStringList{"v"} << QStringList() << 2
        << "v is a view, not a table of the database: its delete would reach tst_resets.base"
        << "select count(*) from base;" << "1";
    QTest::newRow("MariaDB: a trigger writes an unlisted audit table")
        << "mariadb"
        << "create table audit (a int); create table t (a int); insert into t values (1), (2);"
           "create trigger logged after delete on t for each row insert into audit values (old.a);"
        << QStringList{"t"} << QStringList() << 2 << "t's trigger logged writes audit, which is not listed"
        << "select (select count(*) from t) * 10 + (select count(*) from audit);" << "20";
    // The test server compares names as written (lower_case_table_names = 0,
    // Linux's default).
    QTest::newRow("MariaDB: Profiles listed, profiles cascading from a listed table")
        << "mariadb"
        << "create table users (id int primary key); create table Profiles (a int); create table profiles (u int, "
           "foreign key (u) references users (id) on delete cascade); insert into users values (1); insert into "
           "profiles values (1); insert into Profiles values (1);"
        << QStringList{"users", "Profiles"} << QStringList() << 2
        << "has the run change rows of profiles, which is not listed" << "select count(*) from profiles;" << "1";
    QTest::newRow("MariaDB: keys at the end, a referencing table in another database")
        << "mariadb"
        << "create table p (id int primary key); insert into p values (1); create database if not exists "
           "tst_resets_other; drop table if exists tst_resets_other.c; create table tst_resets_other.c (r int, "
           "foreign key (r) references tst_resets.p (id)); insert into tst_resets_other.c values (1);"
        << QStringList{"p"} << QStringList{"--defer-keys"} << 1 << "1 row of tst_resets_other.c references no row of p"
        << "select count(*) from p;" << "1";
    QTest::newRow("MariaDB: keys at the end, a login that cannot see every key")
        << "mariadb"
        << "create table p (id int primary key); create table c (r int references p (id)); insert into p values (1);"
           "create user if not exists 'clearhold_app'@'127.0.0.1' identified by 'app';"
           "grant all on tst_resets.* to 'clearhold_app'@'127.0.0.1';"
        << QStringList{"p", "c"} << QStringList{"@plain", "--defer-keys"} << 2
        << "grant it the PROCESS privilege, which lets it read information_schema.INNODB_SYS_FOREIGN"
        << "select count(*) from p;" << "1";
    // Where standard_conforming_strings is off, PostgreSQL too reads a
    // backslash in a string as an escape: the table must still be found.
    QTest::newRow("PostgreSQL: identities restarted, a table named with a backslash, strings not standard")
        << "postgres"
        << "do $$ begin execute format('alter database %I set standard_conforming_strings = off', "
           "current_database()); end $$;"
           "create table \"a\\b\" (id serial primary key, v int); insert into \"a\\b\" (v) values (1), (2);"
        << QStringList{"\"a\\b\""} << QStringList{"--reseed"} << 0 << "restart"
        << "select nextval(pg_get_serial_sequence(E'\"a\\\\b\"', 'id'));" << "1";
    QTest::newRow("PostgreSQL: a cycle of deferred keys only")
        << "postgres"
        << "create table a (id int primary key, b int); create table b (id int primary key, a int);"
           "alter table a add foreign key (b) references b deferrable initially deferred;"
           "alter table b add foreign key (a) references a deferrable initially deferred;"
           "begin; insert into a values (1, 1); insert into b values (1, 1); commit;"
        << QStringList{"a", "b"} << QStringList{"--sort"} << 0 << "" << "select (select count(*) from a) + (select count(*) from b);"
        << "0";

    // --truncate: one statement for the listed tables on PostgreSQL, which
    // is the only form in which tables that reference each other truncate.
    const QString Keyed = "create table parent (id serial primary key); create table child (p int references parent);"
                          "insert into parent values (default), (default); insert into child values (1);";
    QTest::newRow("PostgreSQL: --truncate, tables that reference each other")
        << "postgres" << Keyed << QStringList{"parent", "child"} << QStringList{"--truncate"} << 0
        << "truncate table \"parent\", \"child\"\n"
        << "select (select count(*) from parent) + (select count(*) from child);" << "0";
    QTest::newRow("PostgreSQL: --truncate, an unlisted table references a listed one")
        << "postgres" << Keyed << QStringList{"parent"} << QStringList{"--truncate"} << 2
        << "public.parent cannot be truncated while public.child, which is not listed, references it"
        << "select (select count(*) from parent) + (select count(*) from child);" << "3";
    QTest::newRow("PostgreSQL: --truncate cascading where allowed, identities in the statement")
        << "postgres" << Keyed << QStringList{"parent"} << QStringList{"--truncate", "--allow-cascade", "--reseed"}
        << 0 << "truncate table \"parent\" restart identity cascade\n"
        << "select (select count(*) from child) + nextval('parent_id_seq');" << "1";
    QTest::newRow("PostgreSQL: a large table's key checked without an index")
        << "postgres"
        << "create table parent (id int primary key); create table child (p int references parent);"
           "insert into parent select generate_series(1, 10000); insert into child select 1 from "
           "generate_series(1, 10000); analyze;"
        << QStringList{"child", "parent"} << QStringList() << 0
        << "no index of public.child leads with p: each check reads public.child (about 10,000 rows)"
        << "select (select count(*) from parent) + (select count(*) from child);" << "0";
    QTest::newRow("MariaDB: --truncate in the transaction")
        << "mariadb" << "create table t (a int); insert into t values (1);" << QStringList{"t"}
        << QStringList{"--truncate"} << 2 << "--truncate: a truncate commits at once on MariaDB"
        << "select count(*) from t;" << "1";
    QTest::newRow("MariaDB: --truncate without the transaction")
        << "mariadb" << "create table t (a int); insert into t values (1);" << QStringList{"t"}
        << QStringList{"--truncate", "--no-transaction"} << 0 << "truncate table `t`" << "select count(*) from t;"
        << "0";
    QTest::newRow("SQLite: --truncate deletes")
        << "sqlite" << "create table t (a int); insert into t values (1);" << QStringList{"t"}
        << QStringList{"--truncate"} << 0 << "delete from \"t\"" << "select count(*) from t;" << "0";
}

void tst_resets::situations()
{
    QFETCH(QString, backend);
    QFETCH(QString, schema);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(QString, message);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    const bool KeysOff = backend.endsWith(":nokeys");
    MAKE_TEST_DATABASE(Db, backend.section(':', 0, 0), "tst_resets");
    // A database of keys into this one goes first, or this one could not.
    const auto DropOther = qScopeGuard([&] {
        if (backend == "mariadb")
            Db->Query("drop database if exists tst_resets_other; drop database if exists `tst_resets_b\\q'x`;");
    });
    Db->Query(schema);
    QString ConnectionString = Db->ConnectionString();
    if (backend == "sqlite")
        ConnectionString += ";FKSupport=1";
    if (options.removeAll("@plain"))
        ConnectionString.replace("Uid=postgres", "Uid=clearhold_app").replace("Uid=clearhold;Pwd=clearhold",
                                                                              "Uid=clearhold_app;Pwd=app");
    Q_UNUSED(KeysOff);
    QTemporaryDir Dir;
    const QString Path = WriteProject(Dir, "reset.clh", ConnectionString, listed.isEmpty() ? QStringList{"x"} : listed,
                                      true);

    const Outcome Plan = Run(QStringList{"--plan", Path, "--format", "json"} + options);
    const Outcome R = Run(QStringList{"--run", Path} + options);
    // No cycle is said where none stops the run.
    if (exit == 0)
        QVERIFY2(!R.Err.contains("cycle"), qPrintable(R.Err));
    QVERIFY2(R.Exit == exit, qPrintable(R.Out + R.Err));
    // "plan:" the plan says it.
    if (message.startsWith("plan:"))
        QVERIFY2(Plan.Out.contains(message.mid(5)), qPrintable(Plan.Out));
    else
        QVERIFY2((R.Out + R.Err).contains(message), qPrintable(R.Out + R.Err));
    QCOMPARE(Db->Query(check), expected);

    // The plan says the same: nothing where the run succeeds, the run's
    // refusal where it refuses, something that matters where it fails.
    const QJsonObject Document = QJsonDocument::fromJson(Plan.Out.toUtf8()).object();
    // A pattern of the command line that matches nothing ends the plan too,
    // as bad input.
    const bool BadPattern = message.startsWith("--exclude ") || message.startsWith("--schema ");
    QVERIFY2(Plan.Exit == (exit == 0 ? 0 : BadPattern ? 2 : 1), qPrintable(Plan.Out + Plan.Err));
    if (exit == 2 && !BadPattern) {
        QStringList Refusals;
        for (const QJsonValue& Refusal : Document["refusals"].toArray())
            Refusals << "clearhold: " + Refusal.toString();
        const QString Said = R.Err.trimmed().section('\n', -1);
        QVERIFY2(Refusals.contains(Said), qPrintable(Said + "\n" + Plan.Out));
    }
}

// A session that outlives a migration: the run after it goes on the
// catalogue as it is then, and says that it read it again.
void tst_resets::migrations_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("between"); // the migration, after the first run
    QTest::addColumn<int>("exit");        // of the second run
    QTest::addColumn<QString>("message"); // in its answer
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("refreshed");

    // A run's own writes to the catalogue (a restarted sequence, a
    // truncated table's new file) are no migration.
    QTest::newRow("PostgreSQL: sequences restarted by the run")
        << "postgres" << "create table t (id serial primary key);" << QStringList{"--reseed"}
        << "insert into t values (default);" << 0 << "\"emptied\":true" << "select count(*) from t;" << "0" << false;
    QTest::newRow("PostgreSQL: tables truncated by the run")
        << "postgres" << "create table t (id int primary key);"
        << QStringList{"--template", "truncate table %QUOTED_TABLE%"} << "insert into t values (1);" << 0
        << "\"emptied\":true" << "select count(*) from t;" << "0" << false;
    QTest::newRow("MariaDB: identities restarted by the run")
        << "mariadb" << "create table t (id int auto_increment primary key);" << QStringList{"--reseed"}
        << "insert into t values (default);" << 0 << "\"emptied\":true" << "select count(*) from t;" << "0" << false;
    QTest::newRow("PostgreSQL: a grant")
        << "postgres" << "create table t (id int primary key);" << QStringList()
        << "insert into t values (1); grant select on t to public;" << 0 << "\"emptied\":true"
        << "select count(*) from t;" << "0" << true;
    QTest::newRow("PostgreSQL: a trigger that keeps the rows")
        << "postgres" << "create table t (id int primary key);" << QStringList()
        << "insert into t values (1); create function keep() returns trigger language plpgsql as $$ begin return "
           "null; end $$; create trigger k before delete on t for each row execute function keep();"
        << 1 << "t still holds rows after its statement" << "select count(*) from t;" << "1" << true;
    QTest::newRow("PostgreSQL: a rule that does instead nothing")
        << "postgres" << "create table t (id int primary key);" << QStringList()
        << "insert into t values (1); create rule keep as on delete to t do instead nothing;" << 1
        << "t still holds rows after its statement" << "select count(*) from t;" << "1" << true;
    QTest::newRow("PostgreSQL: a new child that cascades")
        << "postgres" << "create table t (id int primary key);" << QStringList()
        << "insert into t values (1); create table c (r int references t on delete cascade); insert into c values (1);"
        << 2 << "has the run change rows of public.c, which is not listed" << "select count(*) from c;" << "1" << true;
    QTest::newRow("PostgreSQL: a new referencing table while the keys wait for the end")
        << "postgres" << "create table t (id int primary key);" << QStringList{"--defer-keys"}
        << "insert into t values (1); create table c (r int references t); insert into c values (1);" << 1
        << "\"outcome\":\"rolled back\"" << "select count(*) from t;" << "1" << true;
    QTest::newRow("SQLite: a trigger that ignores the delete")
        << "sqlite" << "create table t (id integer primary key);" << QStringList()
        << "insert into t values (1); create trigger keep before delete on t begin select raise(ignore); end;" << 1
        << "t still holds rows after its statement" << "select count(*) from t;" << "1" << true;
    QTest::newRow("MariaDB: a new child that cascades")
        << "mariadb" << "create table t (id int primary key);" << QStringList()
        << "insert into t values (1); create table c (r int, foreign key (r) references t (id) on delete cascade);"
           "insert into c values (1);"
        << 2 << "has the run change rows of c, which is not listed" << "select count(*) from c;" << "1" << true;
}

void tst_resets::migrations()
{
    QFETCH(QString, backend);
    QFETCH(QString, schema);
    QFETCH(QStringList, options);
    QFETCH(QString, between);
    QFETCH(int, exit);
    QFETCH(QString, message);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    QFETCH(bool, refreshed);
    MAKE_TEST_DATABASE(Db, backend, "tst_resets");
    Db->Query(schema);
    QString ConnectionString = Db->ConnectionString();
    if (backend == "sqlite")
        ConnectionString += ";FKSupport=1";
    QProcess Session;
    Start(Session, QStringList{"--session", "--connection", ConnectionString, "--table", "t"} + options, NoDisplay());
    const QJsonObject First = Ask(Session, "run");
    QCOMPARE(First.value("exitStatus").toInt(), 0);
    QVERIFY(!First.value("refreshed").toBool());
    Db->Query(between);
    const QJsonObject Second = Ask(Session, "run");
    const QString Said = QString::fromUtf8(QJsonDocument(Second).toJson(QJsonDocument::Compact));
    QVERIFY2(Second.value("exitStatus").toInt() == exit, qPrintable(Said));
    QVERIFY2(Second.value("refreshed").toBool() == refreshed, qPrintable(Said));
    QVERIFY2(Said.contains(message), qPrintable(Said));
    Ask(Session, "quit");
    QVERIFY(Session.waitForFinished(10000));
    QCOMPARE(Db->Query(check), expected);
}

// Another client writes a listed table while the run is on: the run holds
// it off until the commit, so that exit 0 means the tables were empty at the
// commit; without the transaction the check finds the rows and fails. A
// third client keeps the run waiting on its second table meanwhile.
void tst_resets::otherWriters_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("setup");   // the isolation the run's connection starts with
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit");
    QTest::addColumn<bool>("waited");     // whether the writer waited for the run's commit

    QTest::newRow("PostgreSQL, read committed") << "postgres" << "" << QStringList() << 0 << true;
    QTest::newRow("PostgreSQL, repeatable read")
        << "postgres"
        << "do $$ begin execute format('alter database %I set default_transaction_isolation = ''repeatable read''', "
           "current_database()); end $$;"
        << QStringList() << 0 << true;
    QTest::newRow("PostgreSQL, without the transaction") << "postgres" << "" << QStringList{"--no-transaction"} << 1
                                                         << false;
    QTest::newRow("MariaDB, read committed")
        << "mariadb" << "set global transaction isolation level read committed;" << QStringList() << 0 << true;
    QTest::newRow("MariaDB, without the transaction") << "mariadb" << "" << QStringList{"--no-transaction"} << 1
                                                      << false;
}

void tst_resets::otherWriters()
{
    QFETCH(QString, backend);
    QFETCH(QString, setup);
    QFETCH(QStringList, options);
    QFETCH(int, exit);
    QFETCH(bool, waited);
    MAKE_TEST_DATABASE(Db, backend, "tst_resets");
    const auto Restore = qScopeGuard([&] {
        if (backend == "mariadb")
            Db->Query("set global transaction isolation level repeatable read;");
    });
    const bool Pg = backend == "postgres";
    Db->Query("create table t (a int); create table slow (a int); insert into t values (1), (2); insert into slow "
              "values (1);" + setup);
    TADOConnection Locker;
    Connect(Locker, Db->ConnectionString());
    Locker.BeginTrans();
    Locker.QueryRows(Pg ? "lock table slow in access exclusive mode; select 1" : "select a from slow for update", 1);
    QTemporaryDir Dir;
    const QString Path = WriteProject(Dir, "reset.clh", Db->ConnectionString(), {"t", "slow"}, true);
    QProcess Reset;
    Start(Reset, QStringList{"--run", Path} + options, NoDisplay());
    // The run waits for slow, t held (or, without the transaction, emptied).
    const QString Waiting = Pg ? "select count(*) from pg_locks l join pg_class c on c.oid = l.relation where not "
                                 "l.granted and c.relname = 'slow';"
                               : "select count(*) from information_schema.processlist where info like 'delete from "
                                 "%slow%';";
    QElapsedTimer Clock;
    Clock.start();
    while (Db->Query(Waiting) != "1" && Clock.elapsed() < 20000)
        QTest::qWait(50);
    QVERIFY2(Clock.elapsed() < 20000, "the run never waited for slow");
    std::atomic<bool> Written{false};
    QString WriteFailure;
    std::thread Writer([&] {
        try {
            TADOConnection Connection;
            Connection.SetConnectionString(Db->ConnectionString());
            Connection.Open();
            TADOCommand Insert;
            Insert.SetConnection(&Connection);
            Insert.SetCommandText("insert into t values (42)");
            Insert.Execute();
        } catch (const Exception& E) {
            WriteFailure = E.Message();
        }
        Written = true;
    });
    QTest::qWait(1000);
    const bool WroteAtOnce = Written;
    Locker.RollbackTrans();
    const Outcome R = Finish(Reset);
    Writer.join();
    QVERIFY2(WriteFailure.isEmpty(), qPrintable(WriteFailure));
    QVERIFY2(R.Exit == exit, qPrintable(R.Out + R.Err));
    // Held off, the writer's row came after the commit; let in, the check
    // found it.
    QCOMPARE(!WroteAtOnce, waited);
    if (exit != 0)
        QVERIFY2(R.Err.contains("t still holds rows after its statement: rows came in after it"), qPrintable(R.Err));
    // The writer's row either way: after the commit, or after the delete.
    QCOMPARE(Db->Query("select count(*) from t;"), QString("1"));
}

QTEST_GUILESS_MAIN(tst_resets)
#include "tst_resets.moc"
