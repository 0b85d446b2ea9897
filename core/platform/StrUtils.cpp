/*
 * Text helpers that ignore case for ASCII letters only, independent of the locale. The searches
 * and the replacement share EqualNoCaseAt, which compares in place without making upper-case
 * copies.
 */
#include "StrUtils.h"

#include <algorithm>

namespace {

// "a" (97) becomes "A" (65); "é" stays as it is, so it does not match "É".
inline char16_t UpAscii(char16_t C)
{
    return (C >= u'a' && C <= u'z') ? char16_t(C - (u'a' - u'A')) : C;
}

// The caller makes sure that Pos + Pattern.size() stays within S.
bool EqualNoCaseAt(const QString& S, qsizetype Pos, const QString& Pattern)
{
    for (qsizetype i = 0; i < Pattern.size(); ++i)
        if (UpAscii(S[Pos + i].unicode()) != UpAscii(Pattern[i].unicode()))
            return false;
    return true;
}

} // namespace

QString UpperCaseAscii(const QString& S)
{
    QString R = S;
    for (QChar& C : R)
        C = QChar(UpAscii(C.unicode()));
    return R;
}

// True for empty text too; control characters count as blank, a no-break space (160) does not.
bool IsBlank(const QString& S)
{
    for (QChar C : S)
        if (C.unicode() > 32)
            return false;
    return true;
}

qsizetype IndexOfNoCase(const QString& S, const QString& Pattern, qsizetype From)
{
    for (qsizetype Pos = std::max<qsizetype>(From, 0); Pos + Pattern.size() <= S.size(); ++Pos)
        if (EqualNoCaseAt(S, Pos, Pattern))
            return Pos;
    return -1;
}

bool StartsWithNoCase(const QString& S, qsizetype Pos, const QString& Pattern)
{
    return Pos >= 0 && Pos + Pattern.size() <= S.size() && EqualNoCaseAt(S, Pos, Pattern);
}

// Matches are taken left to right and inserted text is not searched again: "aAa" with "aa"
// replaced by "b" gives "ba". A pattern longer than S makes Limit negative, and S comes back
// unchanged.
QString ReplaceAllNoCase(const QString& S, const QString& Pattern, const QString& With)
{
    if (Pattern.isEmpty())
        return S;
    QString R;
    R.reserve(S.size());
    qsizetype Pos = 0;
    const qsizetype Limit = S.size() - Pattern.size();
    qsizetype Start = 0;
    while (Pos <= Limit) {
        if (EqualNoCaseAt(S, Pos, Pattern)) {
            R += QStringView(S).mid(Start, Pos - Start);
            R += With;
            Pos += Pattern.size();
            Start = Pos;
        } else {
            ++Pos;
        }
    }
    R += QStringView(S).mid(Start);
    return R;
}

QString Counted(qint64 Count, const char* One, const char* Many)
{
    return QStringLiteral("%1 %2").arg(Count).arg(QLatin1String(Count == 1 ? One : Many));
}
