#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <functional>

// ODBC connection strings: "key=value" pairs separated by ";". A value that
// holds ";" or starts with "{" is written in braces, a "}" inside braces
// doubled.
using TConnectionSettings = QList<QPair<QString, QString>>;

// False when the text is not made of such pairs; Settings is then undefined.
bool ParseConnectionString(const QString& Text, TConnectionSettings& Settings);
QString BuildConnectionString(const TConnectionSettings& Settings);

// Native code that a connection string would have the driver manager or the
// driver load from a place the string itself names. Project files travel,
// so what they name is not loaded unless the user allows it.
struct TNativeCode {
    // A driver given as a library path rather than a registered name (its
    // Driver value holds a "/", or names an existing file that is no
    // registered driver), also through a file data source: loaded only
    // where the user allows that library.
    QString DriverLibrary;
    // Why the string is refused whatever the user allows, or empty: two
    // Driver keys (which one is loaded is not the file's to decide), a
    // folder of plug-ins (PLUGIN_DIR), extension libraries (LoadExt), a
    // file the driver manager would write (SAVEFILE).
    QString Refusal;
};
// IsRegisteredDriver tells whether a name is a driver of the driver
// manager's list; it is asked only for a value that names an existing file.
TNativeCode NativeCodeNamedBy(const QString& ConnectionString,
                              const std::function<bool(const QString&)>& IsRegisteredDriver);
// The message that refuses to load a driver library.
QString DriverLibraryRefusal(const QString& Library);
