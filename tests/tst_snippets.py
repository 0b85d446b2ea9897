"""The README's snippets for pytest, Node's test runner and RSpec, pasted into
a project as a user would, run against a PostgreSQL schema with a cycle of
keys, a self-referencing table, a second schema and a migration table. Each
suite's tests find the database empty and fill it again; a session that
cannot start and a reset that fails must fail the suite with their reason.

Usage: tst_snippets.py CLEARHOLD README.md"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

BINARY, README = sys.argv[1], sys.argv[2]
DATABASE = "snippets_test"
TESTS = 5  # per suite

# The keys are deferrable, so that checking them at the end leaves the
# tables' triggers on: the failing reset below is a trigger's.
SCHEMA = """
create table users (id integer primary key, name text, address integer);
create table addresses (id integer primary key, person integer not null references users (id) deferrable);
alter table users add foreign key (address) references addresses (id) deferrable;
create table categories (id integer primary key, parent integer references categories (id) deferrable);
create table schema_migrations (version text primary key);
insert into schema_migrations values ('20270101000000');
create schema shop;
create table shop.orders (id integer primary key, person integer references public.users (id) deferrable);
"""

FILL = ("insert into users (id, name) values (1, 'ann'); insert into addresses values (1, 1); "
        "update users set address = 1; insert into categories values (1, null), (2, 1); "
        "insert into shop.orders values (1, 1);")
LEFT = ("select (select count(*) from users) + (select count(*) from addresses) + "
        "(select count(*) from categories) + (select count(*) from shop.orders)")
KEPT = "select count(*) from schema_migrations"


def snippets():
    """The section's first block of each language, as the README has it."""
    text = pathlib.Path(README).read_text()
    section = text[text.index("### A reset between every two tests"):]
    section = section[:section.index("\n### ", 1)]
    found = {}
    for language, body in re.findall(r"```(\w+)\n(.*?)```", section, re.S):
        found.setdefault(language, body)
    for language in ("python", "js", "ruby"):
        if language not in found:
            raise SystemExit(f"the README has no {language} snippet in its session section")
    return found


PYTEST = f"""
import subprocess, pytest

def sql(text):
    return subprocess.run(["psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", "-c", text],
                          check=True, capture_output=True, text=True).stdout.strip()

@pytest.mark.parametrize("n", range({TESTS}))
def test_starts_empty(n):
    assert sql({LEFT!r}) == "0"
    assert sql({KEPT!r}) == "1"
    sql({FILL!r})
"""

NODE = f"""
const {{ test, beforeEach, after }} = require("node:test");
const assert = require("node:assert");
const {{ execFileSync }} = require("node:child_process");
const {{ resetDatabase, endSession }} = require("./reset.js");

const sql = (text) =>
  execFileSync("psql", ["-X", "-At", "-v", "ON_ERROR_STOP=1", "-c", text], {{ encoding: "utf8" }}).trim();

beforeEach(resetDatabase);
after(endSession);
for (let n = 0; n < {TESTS}; n++)
  test(`starts empty ${{n}}`, () => {{
    assert.strictEqual(sql({LEFT!r}), "0");
    assert.strictEqual(sql({KEPT!r}), "1");
    sql({FILL!r});
  }});
"""

RSPEC = f"""
require_relative "reset_helper"
require "open3"

def sql(text)
  out, status = Open3.capture2("psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", "-c", text)
  raise "psql failed" unless status.success?
  out.strip
end

RSpec.describe "the shop" do
  {TESTS}.times do |n|
    it "starts empty #{{n}}" do
      expect(sql({LEFT!r})).to eq("0")
      expect(sql({KEPT!r})).to eq("1")
      sql({FILL!r})
    end
  end
end
"""


def suites(root, code):
    """Each framework's project: its folder and the command that runs it."""
    made = []
    folder = root / "pytest"
    folder.mkdir()
    (folder / "conftest.py").write_text(code["python"])
    (folder / "test_shop.py").write_text(PYTEST)
    made.append(("pytest", folder, ["/usr/bin/python3", "-m", "pytest", "-q", "-p", "no:cacheprovider"]))
    folder = root / "node"
    folder.mkdir()
    (folder / "reset.js").write_text(code["js"])
    (folder / "shop.test.js").write_text(NODE)
    made.append(("node", folder, ["node", "--test", "shop.test.js"]))
    folder = root / "rspec"
    (folder / "suite").mkdir(parents=True)
    (folder / "suite" / "reset_helper.rb").write_text(code["ruby"])
    (folder / "suite" / "shop_test.rb").write_text(RSPEC)
    made.append(("rspec", folder, ["rspec", "suite/shop_test.rb"]))
    return made


def main():
    folder = os.environ.get("CLEARHOLD_PG_DIR", "")
    port_file = pathlib.Path(folder, "port")
    if not port_file.exists():
        if os.environ.get("CLEARHOLD_REQUIRE_PG") == "1":
            raise SystemExit(f"PostgreSQL: no server in {folder}")
        print("skipped: no PostgreSQL server")
        return 0
    port = port_file.read_text().strip()
    for tool in ("node", "rspec"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is not installed (./test installs it)")
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "CLEARHOLD_CONNECTION", "DATABASE_URL")}
    environment.update(PGHOST="127.0.0.1", PGPORT=port, PGUSER="postgres", PGDATABASE=DATABASE,
                       PATH=str(pathlib.Path(BINARY).resolve().parent) + os.pathsep + environment.get("PATH", ""))
    admin = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", "postgres"]
    subprocess.run(admin + ["-c", f"drop database if exists {DATABASE}"], env=environment, check=True)
    subprocess.run(admin + ["-c", f"create database {DATABASE}"], env=environment, check=True)
    sql = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c"]
    subprocess.run(sql + [SCHEMA + FILL], env=environment, check=True)

    url = f"postgres://postgres@127.0.0.1:{port}/{DATABASE}"
    cases = [
        # name, DATABASE_URL, SQL first (the last test of a suite leaves
        # the rows for the next one's first reset), passes, what the output
        # must hold
        ("resets", url, "", True, None),
        ("cannot start", url + "?pool=5", "", False, "--allow-key pool"),
        ("reset fails", url,
         "create or replace function kept() returns trigger language plpgsql as $$ begin "
         "raise exception 'categories are kept'; end $$; "
         "create or replace trigger kept before delete on categories execute function kept();",
         False, "categories are kept"),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as temporary:
        projects = suites(pathlib.Path(temporary), snippets())
        for name, database_url, first, passes, said in cases:
            for framework, project, command in projects:
                if first:
                    subprocess.run(sql + [first], env=environment, check=True, capture_output=True)
                run = subprocess.run(command, cwd=project, env=dict(environment, DATABASE_URL=database_url),
                                     capture_output=True, text=True, timeout=120)
                output = run.stdout + run.stderr
                good = (run.returncode == 0) == passes and (said is None or said in output)
                if not good:
                    failed += 1
                    print(f"FAIL: {framework}, {name}: exit {run.returncode}\n{output}")
                else:
                    print(f"PASS: {framework}, {name}")
            if name == "reset fails":
                subprocess.run(sql + ["drop trigger kept on categories"], env=environment, check=True)
    print(f"{len(cases) * 3 - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
