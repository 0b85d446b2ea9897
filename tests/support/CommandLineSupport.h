#pragma once

// The built program run as a process, as a script or CI job runs it: without
// any display in its environment. For the tests that define CLEARHOLD_BINARY.

#include "Project.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

// What a run of the program printed and how it ended (-1: it did not end).
struct Outcome {
    int Exit = -1;
    QString Out;
    QString Err;
};

inline QProcessEnvironment NoDisplay()
{
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "CLEARHOLD_CONNECTION", "DATABASE_URL"})
        Environment.remove(QString::fromLatin1(Name));
    return Environment;
}

inline void Start(QProcess& Process, const QStringList& Arguments, const QProcessEnvironment& Environment)
{
    Process.setProcessEnvironment(Environment);
    Process.start(QStringLiteral(CLEARHOLD_BINARY), Arguments);
    QVERIFY2(Process.waitForStarted(), qPrintable(Process.errorString()));
}

// The file's bytes; none where it cannot be read.
inline QByteArray FileBytes(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Keeps a copy of the plan a run printed (--plan --format json) or the
// report it wrote (--report FILE) in CLEARHOLD_JSON_OUTPUTS, where the suite
// checks them against their schemas once the tests have ended.
inline void CollectJson(const QStringList& Arguments, const QString& Out)
{
    const QString Folder = qEnvironmentVariable("CLEARHOLD_JSON_OUTPUTS");
    if (Folder.isEmpty() || !QDir().mkpath(Folder))
        return;
    static int Count = 0;
    auto Keep = [&Folder](const QByteArray& Json, const char* Kind) {
        if (Json.trimmed().isEmpty())
            return;
        QFile Copy(QStringLiteral("%1/%2-%3-%4-%5.json")
                       .arg(Folder, QCoreApplication::applicationName())
                       .arg(QCoreApplication::applicationPid())
                       .arg(++Count)
                       .arg(QLatin1String(Kind)));
        if (Copy.open(QIODevice::WriteOnly))
            Copy.write(Json);
    };
    const qsizetype Format = Arguments.indexOf(QStringLiteral("--format"));
    if (Arguments.contains(QStringLiteral("--plan")) && Format >= 0 && Arguments.value(Format + 1) == "json")
        Keep(Out.toUtf8(), "plan");
    const qsizetype Report = Arguments.indexOf(QStringLiteral("--report"));
    // Never a FIFO or a device that a test gave as the report's target.
    const bool Fleet = Arguments.contains(QStringLiteral("--targets")) || Arguments.count(QStringLiteral("--connection")) > 1;
    if (Report >= 0 && QFileInfo(Arguments.value(Report + 1)).isFile()) {
        Keep(FileBytes(Arguments.value(Report + 1)), Fleet ? "fleet" : "report");
    }
}

inline Outcome Finish(QProcess& Process)
{
    Outcome Result;
    if (!Process.waitForFinished(60000) || Process.exitStatus() != QProcess::NormalExit)
        return Result;
    Result.Exit = Process.exitCode();
    Result.Out = QString::fromUtf8(Process.readAllStandardOutput());
    Result.Err = QString::fromUtf8(Process.readAllStandardError());
    CollectJson(Process.arguments(), Result.Out);
    return Result;
}

inline Outcome Run(const QStringList& Arguments, const QProcessEnvironment& Environment = NoDisplay())
{
    QProcess Process;
    Start(Process, Arguments, Environment);
    return Finish(Process);
}

// Standard output read as it comes, until it holds Text or the process ends.
inline QString ReadUntil(QProcess& Process, const QString& Text)
{
    QString Out;
    while (!Out.contains(Text) && Process.state() == QProcess::Running) {
        Process.waitForReadyRead(5000);
        Out += QString::fromUtf8(Process.readAllStandardOutput());
    }
    return Out;
}

// A session's answer to one command: one line of JSON.
inline QJsonObject Ask(QProcess& Session, const QByteArray& Command)
{
    Session.write(Command + '\n');
    Session.waitForBytesWritten();
    QByteArray Line;
    while (!Line.endsWith('\n') && Session.state() == QProcess::Running) {
        if (!Session.canReadLine())
            Session.waitForReadyRead(30000);
        Line += Session.readLine();
    }
    return QJsonDocument::fromJson(Line).object();
}

// A project file in Dir with the given connection, tables, switch and template.
inline QString WriteProject(const QTemporaryDir& Dir, const QString& Name, const QString& ConnectionString,
                            const QStringList& Tables, bool Transaction,
                            const QStringList& Template = {QStringLiteral("delete from %TABLE%")})
{
    TProject Project;
    Project.SetConnectionString(ConnectionString);
    Project.SetTableList(Tables);
    Project.SetTransaction(Transaction);
    Project.CommandText() = Template;
    const QString Path = Dir.filePath(Name);
    Project.SaveToFile(Path);
    return Path;
}

