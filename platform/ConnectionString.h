#pragma once

#include <QList>
#include <QPair>
#include <QString>

// ODBC connection strings: "key=value" pairs separated by ";". A value that
// holds ";" or starts with "{" is written in braces, a "}" inside braces
// doubled.
using TConnectionSettings = QList<QPair<QString, QString>>;

// False when the text is not made of such pairs; Settings is then undefined.
bool ParseConnectionString(const QString& Text, TConnectionSettings& Settings);
QString BuildConnectionString(const TConnectionSettings& Settings);

// "PWD" or "Password", in any letter case: the keys whose value is a secret.
bool IsPasswordKey(const QString& Key);
// Whether the string has a password key, with or without a value. A text that is not made
// of pairs is looked through for such a key anywhere, so that a string the
// parser refuses is still taken for one holding a secret.
bool HoldsPassword(const QString& ConnectionString);
