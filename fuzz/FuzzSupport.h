#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>

// A file of the fuzzer's own in a folder of its own (FUZZ_DIR, else the
// temporary folder), overwritten by each input.
inline QString FuzzFile(const QString& Name)
{
    static const QString Folder = [] {
        QString Dir = qEnvironmentVariable("FUZZ_DIR", QDir::tempPath() + QStringLiteral("/clearhold-fuzz"));
        QDir().mkpath(Dir);
        return Dir;
    }();
    return Folder + QLatin1Char('/') + Name;
}

inline void WriteBytes(const QString& Path, const QByteArray& Data)
{
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) || File.write(Data) != Data.size())
        std::abort();
}

inline QByteArray ReadBytes(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}
