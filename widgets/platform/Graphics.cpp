/*
 * Scales integers through a 64-bit product and builds pixel-sized fonts from a face's list of
 * families, preferred family first.
 */
#include "Graphics.h"

#include <cstdlib>
#include <limits>

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const qint64 Product = qint64(a) * qint64(b);
    const bool Negative = (Product < 0) != (c < 0);
    const quint64 P = quint64(Product < 0 ? -Product : Product);
    // Widened before negation, since the lowest int has no positive counterpart in 32 bits.
    const quint64 D = quint64(c < 0 ? -qint64(c) : qint64(c));
    // Adding half the divisor to the magnitude rounds halves away from zero: 7 * 1 / 2 gives (7 +
    // 1) / 2 = 4, and -7 gives -4.
    const quint64 Q = (P + D / 2) / D;
    const qint64 Result = Negative ? -qint64(Q) : qint64(Q);
    if (Result > std::numeric_limits<int>::max() || Result < std::numeric_limits<int>::min())
        return -1;
    return int(Result);
}

QStringList FaceFamilies(TFace Face)
{
    switch (Face) {
    case TFace::Mono:
        return {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")};
    case TFace::Banner:
        return {QStringLiteral("Arial"), QStringLiteral("Liberation Sans")};
    case TFace::Sans:
        break;
    }
    return {QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")};
}

QFont FontOfPixels(TFace Face, int Pixels, bool Bold)
{
    QFont Font;
    Font.setFamilies(FaceFamilies(Face));
    Font.setPixelSize(Pixels);
    Font.setBold(Bold);
    return Font;
}
