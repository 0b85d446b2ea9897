/*
 * Keeps the recent list in QSettings alone: Add and Remove edit a fresh copy and write it back
 * whole.
 */
#include "RecentProjects.h"

#include <QSettings>

namespace {

const QString Key = QStringLiteral("RecentProjects");

void Store(const QStringList& Files)
{
    QSettings Settings;
    if (Files.isEmpty())
        Settings.remove(Key);
    else
        Settings.setValue(Key, Files);
}

} // namespace

namespace RecentProjects {

QStringList Files()
{
    QStringList Stored = QSettings().value(Key).toStringList();
    Stored.removeAll(QString());
    return Stored.mid(0, MaxCount);
}

void Add(const QString& FileName)
{
    QStringList Stored = Files();
    // Names match exactly, case included; with eight stored, a new one drops the last.
    Stored.removeAll(FileName);
    Stored.prepend(FileName);
    Store(Stored.mid(0, MaxCount));
}

void Remove(const QString& FileName)
{
    QStringList Stored = Files();
    Stored.removeAll(FileName);
    Store(Stored);
}

void Clear()
{
    // An empty list makes Store remove the key.
    Store({});
}

} // namespace RecentProjects
