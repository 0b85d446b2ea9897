#pragma once

#include <QString>

// Text helpers that touch the ASCII letters only, the way the catalogue and
// the statement template are compared: other letters are left as they are.

QString UpperCaseAscii(const QString& S);

// True when every character is a space or a control character (code <= 32).
bool IsBlank(const QString& S);

// Replaces every occurrence of Pattern, ignoring the case of a to z, scanning
// left to right; inserted text is not searched again.
QString ReplaceAllNoCase(const QString& S, const QString& Pattern, const QString& With);
