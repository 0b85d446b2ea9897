/*
 * Splits a connection string into key and value pairs, writes such pairs back as text, and tells
 * whether a text carries a password. The pairs stay in a list, so their order and repeated keys
 * survive the way through the parser and the builder. The password test runs the parser first and
 * falls back to a pattern search where the parser refuses the text.
 */
#include "ConnectionString.h"

#include <QRegularExpression>

namespace {

bool NeedsBraces(const QString& Value)
{
    return Value.contains(QLatin1Char(';')) || Value.startsWith(QLatin1Char('{'));
}

} // namespace

bool IsPasswordKey(const QString& Key)
{
    return Key.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0
        || Key.compare(QLatin1String("PASSWORD"), Qt::CaseInsensitive) == 0;
}

bool HoldsPassword(const QString& ConnectionString)
{
    TConnectionSettings Settings;
    if (ParseConnectionString(ConnectionString, Settings)) {
        for (const auto& Setting : Settings)
            if (IsPasswordKey(Setting.first))
                return true;
        return false;
    }
    // Reached when the parser refused the text. A key counts after the start, a ";" or white
    // space, so "junk; pwd =x" matches and "mypwd=x" does not.
    static const QRegularExpression AnyPasswordKey(QStringLiteral("(^|[;\\s])(pwd|password)\\s*="),
                                                   QRegularExpression::CaseInsensitiveOption);
    return AnyPasswordKey.match(ConnectionString).hasMatch();
}

bool ParseConnectionString(const QString& Text, TConnectionSettings& Settings)
{
    Settings.clear();
    const qsizetype N = Text.size();
    qsizetype i = 0;
    while (i < N) {
        const qsizetype Equals = Text.indexOf(QLatin1Char('='), i);
        const qsizetype Semicolon = Text.indexOf(QLatin1Char(';'), i);
        if (Semicolon >= 0 && (Equals < 0 || Semicolon < Equals)) {
            // An empty part between two separators is allowed, text is not.
            if (!Text.mid(i, Semicolon - i).trimmed().isEmpty())
                return false;
            i = Semicolon + 1;
            continue;
        }
        if (Equals < 0)
            return Text.mid(i).trimmed().isEmpty();
        const QString Key = Text.mid(i, Equals - i).trimmed();
        if (Key.isEmpty() || Key.contains(QLatin1Char('{')) || Key.contains(QLatin1Char('}')))
            return false;
        qsizetype p = Equals + 1;
        while (p < N && Text[p] == QLatin1Char(' '))
            ++p;
        QString Value;
        if (p < N && Text[p] == QLatin1Char('{')) {
            // In "A={x;y}}z};B=1" the first ";" lies inside the braces, so Semicolon (4) is no use
            // here and the end is sought character by character. The doubled "}" at 6 and 7 gives
            // one "}", the one at 9 closes, and the value is "x;y}z".
            qsizetype q = p + 1;
            bool Closed = false;
            while (q < N) {
                if (Text[q] == QLatin1Char('}')) {
                    if (q + 1 < N && Text[q + 1] == QLatin1Char('}')) {
                        Value += QLatin1Char('}');
                        q += 2;
                        continue;
                    }
                    Closed = true;
                    break;
                }
                Value += Text[q++];
            }
            if (!Closed)
                return false;
            ++q;
            while (q < N && Text[q] == QLatin1Char(' '))
                ++q;
            if (q < N && Text[q] != QLatin1Char(';'))
                return false;
            i = q + 1;
        } else {
            const qsizetype End = Semicolon >= 0 ? Semicolon : N;
            // Blanks around an unbraced value stay part of it: "A= b" gives " b".
            Value = Text.mid(Equals + 1, End - Equals - 1);
            i = End + 1;
        }
        Settings.append({Key, Value});
    }
    return true;
}

QString BuildConnectionString(const TConnectionSettings& Settings)
{
    QStringList Parts;
    for (const auto& [Key, Value] : Settings) {
        if (Key.trimmed().isEmpty())
            continue;
        QString Written = Value;
        if (NeedsBraces(Value)) {
            // Doubling comes before the outer braces are added, else the closing one would be
            // doubled too.
            Written.replace(QLatin1Char('}'), QLatin1String("}}"));
            Written = QLatin1Char('{') + Written + QLatin1Char('}');
        }
        Parts << Key.trimmed() + QLatin1Char('=') + Written;
    }
    return Parts.join(QLatin1Char(';'));
}

