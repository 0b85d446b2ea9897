#include "StrUtils.h"

#include <algorithm>
#include <vector>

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

namespace {

// The edits (a character put in, taken out, changed, or two swapped) that
// make A into B, letter case aside; Limit + 1 once it is past Limit.
int EditDistance(const QString& A, const QString& B, int Limit)
{
    const QString X = A.toCaseFolded(), Y = B.toCaseFolded();
    if (qAbs(X.size() - Y.size()) > Limit)
        return Limit + 1;
    std::vector<int> Before(size_t(Y.size()) + 1), Previous(size_t(Y.size()) + 1), Row(size_t(Y.size()) + 1);
    for (qsizetype j = 0; j <= Y.size(); ++j)
        Previous[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= X.size(); ++i) {
        Row[0] = int(i);
        int Least = Row[0];
        for (qsizetype j = 1; j <= Y.size(); ++j) {
            const int Cost = X[i - 1] == Y[j - 1] ? 0 : 1;
            int Value = std::min({Previous[size_t(j)] + 1, Row[size_t(j - 1)] + 1, Previous[size_t(j - 1)] + Cost});
            if (i > 1 && j > 1 && X[i - 1] == Y[j - 2] && X[i - 2] == Y[j - 1])
                Value = std::min(Value, Before[size_t(j - 2)] + 1);
            Row[size_t(j)] = Value;
            Least = std::min(Least, Value);
        }
        if (Least > Limit)
            return Limit + 1;
        std::swap(Before, Previous);
        std::swap(Previous, Row);
    }
    return Previous[size_t(Y.size())];
}

} // namespace

QStringList CloseMatches(const QString& Word, const QStringList& Candidates, int Most)
{
    // A typo is an edit or two; more than a third of the word is another word.
    const int Limit = std::max(1, std::min(3, int(Word.size()) / 3));
    QList<QPair<int, QString>> Found;
    for (const QString& Candidate : Candidates) {
        const int Distance = EditDistance(Word, Candidate, Limit);
        if (Distance <= Limit && !std::any_of(Found.cbegin(), Found.cend(), [&](const auto& F) { return F.second == Candidate; }))
            Found.append({Distance, Candidate});
    }
    std::stable_sort(Found.begin(), Found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    QStringList Closest;
    for (const auto& F : Found.mid(0, Most))
        Closest << F.second;
    return Closest;
}
