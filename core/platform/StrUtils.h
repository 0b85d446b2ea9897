#pragma once

#include <QString>
#include <QStringList>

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

// The candidates that are a typo away from Word (a few edits, letter case
// aside), closest first, at most Most of them: what "did you mean" offers.
QStringList CloseMatches(const QString& Word, const QStringList& Candidates, int Most = 3);

// A count with its noun, singular or plural: "1 table", "2 tables".
QString Counted(qint64 Count, const char* One, const char* Many);
