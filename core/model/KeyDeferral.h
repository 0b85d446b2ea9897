#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "Catalogue.h"

class TADOConnection;

// How a run checks the foreign keys once, at its end, rather than at each
// statement, so that tables referencing each other (or themselves) can be
// emptied in any order.
struct TKeyDeferral {
    // Run right after the transaction begins, and as the run ends whatever
    // its outcome, before the commit or the rollback.
    QStringList Begin;
    QStringList End;
    // The keys whose orphaned rows are counted before the commit, where the
    // database does not check them at the commit itself.
    QList<TForeignKey> Counted;
    // One query that counts them (OrphanCountQuery), run before the commit.
    QString OrphanQuery;
    // The milestone line that says so.
    QString Milestone;
    // Whether the database checks the keys itself at the commit (row by
    // row, as at each statement); else its checks are off until the run
    // ends, and only the count stands for them.
    bool AtCommit = false;
    // Whether the tables' own triggers stay silent until the run ends too.
    bool SilencesTriggers = false;
};

// Reads the keys of the listed tables and chooses the way: SQLite defers its
// keys to the commit; PostgreSQL too where every key involving a listed table
// is deferrable, else the replication role "replica" switches them off where
// the login may; MariaDB and MySQL switch the checks off. Throws Exception,
// before anything runs, where none of these can be had: without the
// transaction, on another database, or on PostgreSQL with keys that are not
// deferrable under a login that may not switch the role.
TKeyDeferral PrepareKeyDeferral(TADOConnection& Connection, const QList<TTableName>& Tables, bool UseTransaction);
// The same with the database's keys already read (ReadForeignKeys).
TKeyDeferral PrepareKeyDeferral(TADOConnection& Connection, const QList<TTableName>& Tables, bool UseTransaction,
                                const QList<TForeignKey>& DatabaseKeys);

// The refusal without the transaction, which needs no connection.
void CheckKeyDeferralInput(bool DeferKeys, bool UseTransaction);

