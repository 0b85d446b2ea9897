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

// A file data source as the driver manager finds it: ".dsn" added where the
// name does not end so, a name that is not an absolute path taken in the
// driver manager's folder of file data sources (FileDSNPath in the [ODBC]
// section of its odbcinst.ini, else ODBCDataSources in its configuration
// folder, ODBCSYSINI or /etc).
QString FileDataSourcePath(const QString& Name);

// The settings of a file data source, from its [ODBC] section, as the
// driver manager would join them into the string; Problem says why the file
// cannot be used: it cannot be read, or it names another file data source
// or a configured one (settings nobody checked).
struct TFileDataSource {
    QString Path;
    TConnectionSettings Settings;
    QString Problem;
};
TFileDataSource ReadFileDataSource(const QString& Name);

// The string as it connects: a FILEDSN key replaced by the file's settings
// that the string does not set itself, so that the keys checked are the
// keys that connect (the driver manager's wide-character connect would not
// read the file at all). The string as it stands without FILEDSN, or where
// it does not parse; Problem says why a file cannot be used.
QString JoinFileDataSource(const QString& ConnectionString, QString& Problem);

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
    // Where the string names a driver by a name that the driver manager
    // does not know: why it cannot connect, with the drivers it knows. The
    // string itself may still be shown (a dry run).
    QString UnknownDriver;
};
// IsRegisteredDriver tells whether a name is a driver of the driver
// manager's list; it is asked only for a value that names an existing file.
// A driver named by a name that is not registered is refused too, with the
// registered ones (RegisteredDrivers), the likely ones first.
TNativeCode NativeCodeNamedBy(const QString& ConnectionString,
                              const std::function<bool(const QString&)>& IsRegisteredDriver,
                              const std::function<QStringList()>& RegisteredDrivers = {});
// The message that refuses to load a driver library.
QString DriverLibraryRefusal(const QString& Library);
