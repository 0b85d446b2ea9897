"""clearhold --session driven from Python as a test suite's fixture drives it:
one session per test run, "run" written before each test, one JSON line read
back. Against SQLite files and the PostgreSQL and MariaDB servers that the
CTest fixtures start; each database's own client sets the schemas up and
reads what is left.

    tst_session.py CLEARHOLD_BINARY DOCS_FOLDER
"""
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

BINARY = sys.argv[1] if len(sys.argv) > 1 else "clearhold"
DOCS = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else "docs")
OUTPUTS = os.environ.get("CLEARHOLD_JSON_OUTPUTS")
SCHEMAS = {
    kind: jsonschema.Draft202012Validator(json.loads((DOCS / f"{kind}.schema.json").read_text(encoding="utf-8")))
    for kind in ("plan", "report")
}
collected = 0


def keep(kind, document):
    """Validates a plan or report against its schema and leaves a copy for
    the suite's schema check."""
    global collected
    SCHEMAS[kind].validate(document)
    if OUTPUTS:
        os.makedirs(OUTPUTS, exist_ok=True)
        collected += 1
        path = pathlib.Path(OUTPUTS) / f"session-{os.getpid()}-{collected}-{kind}.json"
        path.write_text(json.dumps(document), encoding="utf-8")


class Session:
    """The fixture: one process, a command a line, a JSON answer a line."""

    def __init__(self, *arguments):
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.process = subprocess.Popen([BINARY, "--session", *arguments], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        bufsize=1, env=environment)

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError(f"the session ended at {command!r}: {self.process.stderr.read()}")
        return json.loads(line)

    def reset(self):
        answer = self.ask("run")
        keep("report", answer)
        return answer

    def close(self, command="quit"):
        if command:
            self.process.stdin.write(command + "\n")
        self.process.stdin.close()
        rest = self.process.stdout.read()
        status = self.process.wait(timeout=30)
        self.process.stderr.close()
        self.process.stdout.close()
        return status, rest


class Database:
    """A database reached through clearhold's driver and through its own
    client for the setup and the checks."""

    name = ""

    def sql(self, text):
        raise NotImplementedError

    def rows(self, table):
        return int(self.sql(f"select count(*) from {table}").split()[-1])


class SQLite(Database):
    name = "SQLite"

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        self.file = os.path.join(self.folder.name, "session.db")
        self.sql("select 1")
        self.connection = f"Driver=SQLite3;Database={self.file};FKSupport=1"

    def sql(self, text):
        return subprocess.run(["sqlite3", "-batch", "-cmd", "PRAGMA foreign_keys=ON", self.file, text],
                              check=True, capture_output=True, text=True).stdout

    slow_template = ("delete from %QUOTED_TABLE% where (with recursive c(x) as (select 1 union all select x + 1 "
                     "from c where x < 30000000) select count(*) from c) > 0")

    def kill_sessions(self):
        """How many of the server's sessions were ended: none, without a
        server."""
        return 0


class PostgreSQL(Database):
    name = "PostgreSQL"

    def __init__(self, port):
        self.port = port
        base = ["psql", "-X", "-q", "-h", "127.0.0.1", "-p", port, "-U", "postgres", "-v", "ON_ERROR_STOP=1"]
        subprocess.run(base + ["-d", "postgres", "-c", "drop database if exists session_test"], check=True)
        subprocess.run(base + ["-d", "postgres", "-c", "create database session_test"], check=True)
        self.client = base + ["-d", "session_test", "-At"]
        self.connection = (f"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={port};Database=session_test;"
                           "Uid=postgres;Pwd=;")

    def sql(self, text):
        return subprocess.run(self.client + ["-c", text], check=True, capture_output=True, text=True).stdout

    slow_template = "delete from %QUOTED_TABLE%; select pg_sleep(30)"

    def kill_sessions(self):
        return len(self.sql("select pg_terminate_backend(pid) from pg_stat_activity "
                            "where datname = 'session_test' and pid <> pg_backend_pid()").split())


class MariaDB(Database):
    name = "MariaDB"

    def __init__(self, port):
        base = ["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", port, "-uclearhold", "-pclearhold"]
        subprocess.run(base + ["-e", "drop database if exists session_test; create database session_test"],
                       check=True)
        self.client = base + ["-N", "-B", "session_test"]
        self.connection = (f"Driver=MariaDB Unicode;Server=127.0.0.1;Port={port};Database=session_test;"
                           "Uid=clearhold;Pwd=clearhold;")

    def sql(self, text):
        return subprocess.run(self.client + ["-e", text], check=True, capture_output=True, text=True).stdout

    slow_template = "delete from %QUOTED_TABLE% where sleep(30) = 0"

    def kill_sessions(self):
        ids = self.sql("select id from information_schema.processlist "
                       "where db = 'session_test' and id <> connection_id()").split()
        for session in ids:
            self.sql(f"kill {session}")
        return len(ids)


def server_port(variable):
    folder = os.environ.get(variable)
    port = pathlib.Path(folder, "port") if folder else None
    return port.read_text().strip() if port and port.exists() else None


def databases():
    found = [SQLite()]
    for variable, required, kind in (("CLEARHOLD_PG_DIR", "CLEARHOLD_REQUIRE_PG", PostgreSQL),
                                     ("CLEARHOLD_MARIADB_DIR", "CLEARHOLD_REQUIRE_MARIADB", MariaDB)):
        port = server_port(variable)
        if port:
            found.append(kind(port))
        elif os.environ.get(required) == "1":
            raise RuntimeError(f"{kind.name}: no server in {os.environ.get(variable)}")
        else:
            print(f"skipped {kind.name}: no server", file=sys.stderr)
    return found


DATABASES = databases()

SCHEMA = """
drop table if exists extra;
drop table if exists orders;
drop table if exists customers;
create table customers (id integer primary key);
create table orders (id integer primary key, customer integer not null references customers (id));
"""

FILL = "insert into customers values (1), (2); insert into orders values (10, 1), (11, 2);"


def lay_schema(db):
    for statement in filter(str.strip, SCHEMA.split(";")):
        db.sql(statement)


class SessionTests(unittest.TestCase):
    def each(self):
        for db in DATABASES:
            with self.subTest(database=db.name):
                lay_schema(db)
                db.sql(FILL)
                yield db

    def test_runs_reset_plan_and_end(self):
        for db in self.each():
            session = Session("--connection", db.connection, "--all-tables")
            try:
                first = session.reset()
                self.assertEqual((first["outcome"], first["exitStatus"]), ("succeeded", 0))
                self.assertEqual([t["table"].split(".")[-1] for t in first["tables"]], ["orders", "customers"])
                self.assertEqual((db.rows("orders"), db.rows("customers")), (0, 0))
                db.sql(FILL)
                second = session.reset()
                self.assertEqual(second["summary"]["emptied"], 2)
                self.assertEqual((db.rows("orders"), db.rows("customers")), (0, 0))
                db.sql(FILL)
                # A brief answer leaves out the tables that went well.
                brief = session.ask("run brief")
                keep("report", brief)
                self.assertEqual((brief["brief"], brief["tables"], brief["summary"]["emptied"]), (True, [], 2))
                db.sql(FILL)
                plan = session.ask("plan")
                keep("plan", plan)
                self.assertEqual(plan["summary"]["rows"], 4)
                unknown = session.ask("status")
                self.assertFalse(unknown["ok"])
                self.assertIn("unknown command 'status'", unknown["error"])
                self.assertEqual(session.ask("refresh")["ok"], True)
            finally:
                status, rest = session.close()
            self.assertEqual((status, rest), (0, '{"command":"quit","ok":true}\n'))
            # The end of the input ends a session as quit does.
            session = Session("--connection", db.connection, "--table", "orders")
            self.assertEqual(session.reset()["outcome"], "succeeded")
            self.assertEqual(session.close(command=None), (0, ""))

    def test_failed_run_then_good_run(self):
        for db in self.each():
            db.sql("create table extra (id integer primary key, customer integer references customers (id))")
            db.sql("insert into extra values (1, 1)")
            session = Session("--connection", db.connection, "--table", "orders", "--table", "customers")
            try:
                failed = session.reset()
                self.assertEqual((failed["outcome"], failed["exitStatus"]), ("rolled back", 1))
                self.assertEqual(db.rows("orders"), 2)
                brief = session.ask("run brief")
                keep("report", brief)
                self.assertEqual([(t["table"].split(".")[-1], t["outcome"]) for t in brief["tables"]],
                                 [("customers", "failed")])
                self.assertEqual(brief["summary"]["tables"], 2)
                db.sql("delete from extra")
                good = session.reset()
                self.assertEqual((good["outcome"], good["exitStatus"]), ("succeeded", 0))
                self.assertEqual((db.rows("orders"), db.rows("customers")), (0, 0))
            finally:
                self.assertEqual(session.close()[0], 0)

    def test_catalogue_changed_between_runs(self):
        for db in self.each():
            session = Session("--connection", db.connection, "--all-tables")
            try:
                self.assertEqual(session.reset()["outcome"], "succeeded")
                # A migration between two tests: orders goes, extra comes and
                # references a listed table.
                db.sql("drop table orders")
                db.sql("create table extra (id integer primary key, customer integer not null "
                       "references customers (id))")
                db.sql("insert into customers values (1); insert into extra values (5, 1)")
                answer = session.reset()
                self.assertEqual((answer["outcome"], answer.get("refreshed")), ("succeeded", True))
                self.assertEqual([t["table"].split(".")[-1] for t in answer["tables"]], ["extra", "customers"])
                self.assertEqual((db.rows("extra"), db.rows("customers")), (0, 0))
            finally:
                self.assertEqual(session.close()[0], 0)

    def test_lost_connection_is_opened_again(self):
        for db in self.each():
            session = Session("--connection", db.connection, "--all-tables")
            try:
                self.assertEqual(session.reset()["outcome"], "succeeded")
                if isinstance(db, SQLite):
                    continue
                self.assertEqual(db.kill_sessions(), 1)
                db.sql(FILL)
                answer = session.reset()
                self.assertEqual((answer["outcome"], answer["exitStatus"]), ("succeeded", 0))
                self.assertEqual(db.rows("orders"), 0)
            finally:
                self.assertEqual(session.close()[0], 0)

    def test_interrupt_during_a_run_rolls_back(self):
        for db in self.each():
            session = Session("--connection", db.connection, "--table", "orders", "--template", db.slow_template)
            session.process.stdin.write("run\n")
            session.process.stdin.flush()
            time.sleep(1.5)
            session.process.send_signal(signal.SIGINT)
            answer = json.loads(session.process.stdout.readline())
            keep("report", answer)
            self.assertEqual((answer["outcome"], answer["exitStatus"]), ("interrupted", 130))
            self.assertEqual(session.process.wait(timeout=30), 130)
            session.close(command=None)
            self.assertEqual(db.rows("orders"), 2)

    def test_timed_out_run_then_plan(self):
        for db in self.each():
            session = Session("--connection", db.connection, "--table", "orders", "--template", db.slow_template,
                              "--timeout", "1")
            try:
                answer = session.reset()
                self.assertEqual((answer["outcome"], answer["exitStatus"]), ("interrupted", 1))
                # The cancel that stopped the run is not the next command's.
                plan = session.ask("plan")
                keep("plan", plan)
                self.assertEqual(plan["summary"]["rows"], 2)
                self.assertEqual(db.rows("orders"), 2)
            finally:
                self.assertEqual(session.close()[0], 0)

    def test_overlong_line(self):
        db = DATABASES[0]
        lay_schema(db)
        db.sql(FILL)
        session = Session("--connection", db.connection, "--table", "orders")
        try:
            answer = session.ask("x" * (1 << 20))
            self.assertEqual((answer["ok"], answer["error"]), (False, "the command is longer than 64 KiB"))
            self.assertLessEqual(len(answer["command"]), 80)
            self.assertEqual(session.reset()["exitStatus"], 0)
            self.assertEqual(db.rows("orders"), 0)
        finally:
            self.assertEqual(session.close()[0], 0)

    def test_interrupt_between_runs_ends_at_once(self):
        db = DATABASES[0]
        lay_schema(db)
        session = Session("--connection", db.connection, "--table", "orders")
        self.assertEqual(session.reset()["outcome"], "succeeded")
        session.process.send_signal(signal.SIGTERM)
        self.assertEqual(session.process.wait(timeout=10), 130)
        session.close(command=None)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
