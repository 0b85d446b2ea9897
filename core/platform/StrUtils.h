#pragma once

#include <QString>

// Text helpers that touch the ASCII letters only, the way the catalogue and
// the statement template are compared: other letters are left as they are.

QString UpperCaseAscii(const QString& S);

// True when every character is a space or a control character (code <= 32).
bool IsBlank(const QString& S);

// Where Pattern first occurs in S from From on, ignoring the case of a to z,
// or -1; StartsWithNoCase whether it occurs at Pos.
qsizetype IndexOfNoCase(const QString& S, const QString& Pattern, qsizetype From = 0);
bool StartsWithNoCase(const QString& S, qsizetype Pos, const QString& Pattern);

// Replaces every occurrence of Pattern, ignoring the case of a to z, scanning
// left to right; inserted text is not searched again.
QString ReplaceAllNoCase(const QString& S, const QString& Pattern, const QString& With);

// A count with its noun, singular or plural: "1 table", "2 tables".
QString Counted(qint64 Count, const char* One, const char* Many);
