#pragma once

#include <QString>

// The running program's own file, found before any application object
// exists; Argv0 is the fallback where the system cannot tell.
QString ExecutablePath(const char* Argv0);
