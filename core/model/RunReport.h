#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>

#include "RunResult.h"

class TADOConnection;

// A machine-readable account of one run, for CI: where it ran (never the
// connection string), when, how it ended, and what became of each table.
struct TRunReport {
    QString Dbms;
    QString Database;
    QString Server;
    // Where the connection went, as the server says, and its role.
    QString Node;
    QString Role;
    // What the server's commit waits for (TPreparedRun::Durability).
    QString Durability;
    QDateTime Started;
    QDateTime Ended;
    bool Transaction = true;
    QString Outcome; // "succeeded", "completed with errors", "rolled back", "interrupted", "unknown", "failed"
    // How the run ended; none where it ended by an exception ("failed").
    std::optional<TBatchOutcome> Result;
    int ExitStatus = 0;
    QList<TTableResult> Tables;
    QList<TAttemptResult> Attempts;
    // In a session: the catalogue was read again after the run failed, and
    // this is the run that followed.
    bool Refreshed = false;
    // In a session: the connection was opened again since the last answer
    // (the server went away, a failover), and database.node is where.
    bool Reconnected = false;
    // After a connection lost during the commit (exit status 4): what a
    // new connection found, once, on the node it reached.
    struct TLookedAgain {
        QDateTime At;
        QString Node;
        QString Role;
        // Why it could not look; empty where it did.
        QString Failure;
        // The listed tables that hold rows, as their entries.
        QStringList HoldingRows;
    };
    std::optional<TLookedAgain> LookedAgain;
    // The tables part holds the failed tables only (a session's "run
    // brief"): the summary still counts them all.
    bool Brief = false;
    // Why a run refused before anything ran, as the plan's findings.
    QJsonArray Refusals;
};

// The version of the report's and the plan's JSON format, as their
// schemas (docs/report.schema.json, docs/plan.schema.json) describe it.
constexpr int JsonFormatVersion = 1;

QString OutcomeName(TBatchOutcome Outcome);
// The report as one line of compact JSON, as a session answers it, and
// indented, as --report writes it.
QByteArray RunReportLine(const TRunReport& Report);
QByteArray RunReportJson(const TRunReport& Report);
// Where a report goes: the file that the name leads to, its symbolic links
// followed, and why a report could not be written there, or empty: a target
// that exists and is no regular file (a device, a FIFO, a folder), which the
// report would replace, or a folder that does not exist or cannot be
// written. Resolved before anything runs.
struct TReportTarget {
    QString Path;
    QString Problem;
};
TReportTarget ResolveReportTarget(const QString& FileName);
// Written whole or not at all to Path (a resolved target): a reader never
// sees half a report, nor an empty one. Throws Exception with the system's
// reason ("No space left on device").
void WriteRunReport(const TRunReport& Report, const QString& Path);
