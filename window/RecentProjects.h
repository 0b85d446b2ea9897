#pragma once

#include <QString>
#include <QStringList>

// The project files opened or saved last, newest first, kept in the user's
// settings so that every window and every later session sees the same list.
namespace RecentProjects {

constexpr int MaxCount = 8;

QStringList Files();
// Puts the file first, once (the same file named twice counts once).
void Add(const QString& FileName);
void Remove(const QString& FileName);
void Clear();

} // namespace RecentProjects
