#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Database URLs as application frameworks keep them (DATABASE_URL):
// "postgres://app:secret@localhost:5432/shop_test?sslmode=require",
// "mysql2://app@[::1]/shop", "sqlite3:db/test.sqlite3". Each becomes the
// connection string of the driver registered for its database, which is then
// checked like any other string: a query parameter that has no driver key
// of its own becomes a key of that name, and an unknown key is refused.

// The drivers registered with the driver manager, and each one's library.
struct TRegisteredDrivers {
    std::function<QStringList()> Names;
    std::function<QString(const QString& Driver)> Library;
};
TRegisteredDrivers DriverManagerDrivers();

// Whether the text starts with a URL scheme this program reads.
bool IsDatabaseUrl(const QString& Text);

// The connection string for the URL; throws an Exception that says what is
// wrong with it (an unknown scheme, a bad percent escape, a port that is no
// number, no driver registered for its database).
QString UrlConnectionString(const QString& Url, const TRegisteredDrivers& Drivers = DriverManagerDrivers());

// A URL's connection string, or the text as it stands where it is no URL.
QString AsConnectionString(const QString& Text);

// The URL with its password masked, for messages.
QString MaskedUrl(const QString& Url);
