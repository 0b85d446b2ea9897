#pragma once

#include <QString>

// The data-access routines that show boxes and dialogs.

// Runs the connection-string editor on a scratch connection owned by the
// application object, which it names AppName; the caption reads
// "AppName. ConnectionString". True exactly when the user confirmed a string
// that differs from ConnectionString; NewConnectionString is then the edited
// string, else ConnectionString.
bool ConfigureConnectionString(const QString& AppName, const QString& ConnectionString, QString& NewConnectionString);

// Opens a web address in the default browser.
void OpenURL(const QString& URL);
// Asks the desktop to open a document with its default application. The
// result is not examined: where nothing can open it, nothing is reported.
// Parameters, Directory and ShowCommand have no meaning for the desktops
// served here and are accepted for the callers' sake.
void ShellOpen(const QString& Document, const QString& Parameters, const QString& Directory, int ShowCommand);

// Asks a question in a modal box with OK and Cancel; true only for OK.
// Details, where given, is shown as the box's informative text, and
// Detailed under its Show Details button.
bool Confirm(const QString& Message, const QString& Details = QString(), const QString& Detailed = QString());

// Asks before a connection string loads a driver library named by its path,
// unless the user chose "Always for this library" for that exact path
// before (kept in the settings); true to load it.
bool AllowDriverLibrary(const QString& Library);
// The driver library that ConnectionString names by its path and the user
// allowed (asking first, as AllowDriverLibrary), or empty where it names a
// registered driver; throws Exception for native code it refuses and EAbort
// when the answer is No.
QString AllowedDriverLibrary(const QString& ConnectionString);
