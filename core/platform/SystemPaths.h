#pragma once

#include <QString>

// The running program's own file, found before any application object
// exists; Argv0 is the fallback where the system cannot tell.
QString ExecutablePath(const char* Argv0);

// The path a symbolic link leads to in the end, links followed one by one
// also where the last one leads nowhere yet (a target still to be written);
// the absolute path itself where it is no link. Empty for a loop of links.
QString FinalPath(const QString& Path);

// Replaces the file at Path with Data whole, or leaves it as it was: the
// bytes go to a new file in the same folder, are flushed to the disk and the
// new file is renamed over the old one, so that a reader never sees half a
// file or an empty one. A new file gets the permissions new files get, an
// existing one keeps its own. Path is the file itself, not a link to it.
// Throws Exception with the system's reason ("No space left on device").
void ReplaceFileWhole(const QString& Path, const QByteArray& Data);
