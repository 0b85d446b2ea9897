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

// "PWD" or "Password", in any letter case: the keys whose value is a secret.
bool IsPasswordKey(const QString& Key);
// Text with the value of every password key of the connection string
// written as asterisks wherever it appears: a driver manager's message may
// echo the string (a library name read up to an unclosed brace). Keys are
// found also where the string does not parse.
QString MaskPasswords(const QString& Text, const QString& ConnectionString);

// Whether the string has a password key, with or without a value. A text that is not made
// of pairs is looked through for such a key anywhere, so that a string the
// parser refuses is still taken for one holding a secret.
bool HoldsPassword(const QString& ConnectionString);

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
