#pragma once

#include <QString>

struct TPreparedRun;

// The script that a prepared run sends, for the database's own client
// (sqlite3, psql, mariadb), so that the client running it gives what the run
// gives: the transaction's start and end as the client honours them, the
// program's own statements (the keys' deferral, the identities' restarts,
// the check of the rows left orphaned, which fails the script as it fails
// the run), and every statement ending with ";" on a line of its own. The
// client stops at the first failure, so that nothing is committed after one.
// A table whose statement the run would not send is a comment saying why;
// in a transaction the script rolls back there, as the run does. What the
// run only asks (which tables hold rows) is a comment too.
struct TRunScript {
    QString Text;
    int Refused = 0; // tables whose statement is not sent
};
// ConnectionString: the run's, for what the driver sets up that the client
// must be told (SQLite's foreign keys).
TRunScript RunScript(const TPreparedRun& Run, const QString& ConnectionString);
