#pragma once

#include <QDateTime>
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
};

// The version of the report's and the plan's JSON format, as their
// schemas (docs/report.schema.json, docs/plan.schema.json) describe it.
constexpr int JsonFormatVersion = 1;

QString OutcomeName(TBatchOutcome Outcome);
// The report as one line of compact JSON, as a session answers it, and
// indented, as --report writes it.
QByteArray RunReportLine(const TRunReport& Report);
QByteArray RunReportJson(const TRunReport& Report);
// Written whole or not at all: a reader never sees half a report. Throws
// Exception with the reason where it cannot be written.
void WriteRunReport(const TRunReport& Report, const QString& FileName);
// Why a report could not be written there, or empty: a target that exists
// and is no regular file (a device, a FIFO, a folder), which the report
// would replace, or a folder that does not exist or cannot be written.
// Asked before anything runs, and again when the report is written.
QString ReportTargetProblem(const QString& FileName);
