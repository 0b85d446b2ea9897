#include "IniFile.h"

#include "Exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F.
const char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString DecodeCp1252(const QByteArray& Data)
{
    QString Text;
    Text.reserve(Data.size());
    for (char C : Data) {
        const auto B = static_cast<unsigned char>(C);
        Text += QChar(B >= 0x80 && B < 0xA0 ? Cp1252High[B - 0x80] : char16_t(B));
    }
    return Text;
}

// Fails (returns false) when a character has no Windows-1252 code.
bool EncodeCp1252(const QString& Text, QByteArray& Data)
{
    Data.clear();
    Data.reserve(Text.size());
    for (QChar C : Text) {
        const char16_t U = C.unicode();
        if (U < 0x80 || (U >= 0xA0 && U <= 0xFF)) {
            Data += char(U);
            continue;
        }
        int Code = -1;
        for (int i = 0; i < 32; ++i)
            if (Cp1252High[i] == U) {
                Code = 0x80 + i;
                break;
            }
        if (Code < 0)
            return false;
        Data += char(Code);
    }
    return true;
}

bool IsBlankChar(QChar C)
{
    return C == QLatin1Char(' ') || C == QLatin1Char('\t');
}

QString TrimBlanksOnly(const QString& S)
{
    qsizetype First = 0, Last = S.size();
    while (First < Last && IsBlankChar(S[First]))
        ++First;
    while (Last > First && IsBlankChar(S[Last - 1]))
        --Last;
    return S.mid(First, Last - First);
}

// A value or key must stay on its line: a line break would start a new entry
// or section in the file, and turning it into anything else would change the
// value. Such a value is refused.
const QString& OneLine(const QString& S)
{
    if (S.contains(QLatin1Char('\r')) || S.contains(QLatin1Char('\n'))) {
        QString Shown = S;
        Shown.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
        throw Exception(QStringLiteral("\"%1\" holds a line break, which a project file cannot keep").arg(Shown));
    }
    return S;
}

bool IsQuote(QChar C)
{
    return C == QLatin1Char('"') || C == QLatin1Char('\'');
}

// The reader drops blanks around a value and one pair of matching quotes: a
// value that starts or ends with either gets one more pair of quotes, so that
// it reads back exactly as written, here and on Windows.
QString Protected(const QString& Value)
{
    if (Value.isEmpty())
        return Value;
    if (IsBlankChar(Value.front()) || IsBlankChar(Value.back()) || IsQuote(Value.front()) || IsQuote(Value.back()))
        return QLatin1Char('"') + Value + QLatin1Char('"');
    return Value;
}

// A key's line as written: the key, "=", the value protected where needed.
QString EntryLine(const QString& Key, const QString& Value)
{
    const QString& K = OneLine(Key);
    const QString V = Protected(OneLine(Value));
    QString Entry;
    Entry.reserve(K.size() + 1 + V.size());
    Entry += K;
    Entry += QLatin1Char('=');
    Entry += V;
    return Entry;
}

} // namespace

TIniFile::TIniFile(const QString& FileName) : FFileName(FileName)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        return;
    QString Text = Decode(File.readAll(), FEncoding);
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    FLines = Text.split(QLatin1Char('\n'));
    if (!FLines.isEmpty() && FLines.back().isEmpty())
        FLines.removeLast();
}

QString TIniFile::Decode(const QByteArray& Data, TEncoding& Encoding)
{
    if (Data.startsWith("\xFF\xFE")) {
        Encoding = TEncoding::Utf16LE;
        return QStringDecoder(QStringDecoder::Utf16LE).decode(Data.mid(2));
    }
    if (Data.startsWith("\xFE\xFF")) {
        Encoding = TEncoding::Utf16BE;
        return QStringDecoder(QStringDecoder::Utf16BE).decode(Data.mid(2));
    }
    if (Data.startsWith("\xEF\xBB\xBF")) {
        Encoding = TEncoding::Utf8Bom;
        return QString::fromUtf8(Data.mid(3));
    }
    QStringDecoder Utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString Text = Utf8.decode(Data);
    Encoding = TEncoding::Utf8;
    if (Utf8.hasError()) {
        Encoding = TEncoding::Windows1252;
        Text = DecodeCp1252(Data);
    }
    return Text;
}

bool TIniFile::ReadsBack(const QString& Text, TEncoding Encoding, const QByteArray& Data)
{
    // Every Unicode encoding carries valid text whole, unless it starts with
    // U+FEFF, which may be taken for a byte-order mark.
    if (!Text.isValidUtf16())
        return false;
    if (Encoding != TEncoding::Windows1252 && !Text.startsWith(QChar(0xFEFF)))
        return true;
    TEncoding Read;
    return Decode(Data, Read) == Text;
}

bool TIniFile::Encode(const QString& Text, TEncoding Encoding, QByteArray& Data)
{
    switch (Encoding) {
    case TEncoding::Utf16LE:
        Data = QByteArray("\xFF\xFE", 2) + QStringEncoder(QStringEncoder::Utf16LE).encode(Text);
        return true;
    case TEncoding::Utf16BE:
        Data = QByteArray("\xFE\xFF", 2) + QStringEncoder(QStringEncoder::Utf16BE).encode(Text);
        return true;
    case TEncoding::Utf8Bom:
        Data = QByteArray("\xEF\xBB\xBF") + Text.toUtf8();
        return true;
    case TEncoding::Windows1252:
        return EncodeCp1252(Text, Data);
    case TEncoding::Utf8:
        Data = Text.toUtf8();
        return true;
    }
    return false;
}

bool TIniFile::IsSectionLine(const QString& Line, QString* Name)
{
    // Looked at for every line of every scan: no copy unless a name is asked.
    qsizetype First = 0;
    while (First < Line.size() && IsBlankChar(Line[First]))
        ++First;
    if (First == Line.size() || Line[First] != QLatin1Char('['))
        return false;
    const qsizetype Close = Line.indexOf(QLatin1Char(']'), First);
    if (Close < 0)
        return false;
    if (Name)
        *Name = TrimBlanksOnly(Line.mid(First + 1, Close - First - 1));
    return true;
}

bool TIniFile::SplitEntry(const QString& Line, QString& Key, QString& Value)
{
    const qsizetype Equals = Line.indexOf(QLatin1Char('='));
    if (Equals < 0)
        return false;
    Key = TrimBlanksOnly(Line.left(Equals));
    if (Key.startsWith(QLatin1Char(';')))
        return false;
    Value = TrimBlanksOnly(Line.mid(Equals + 1));
    if (Value.size() >= 2 && Value.front() == Value.back()
        && (Value.front() == QLatin1Char('"') || Value.front() == QLatin1Char('\'')))
        Value = Value.mid(1, Value.size() - 2);
    return true;
}

int TIniFile::FindSection(const QString& Section) const
{
    QString Name;
    for (int i = 0; i < FLines.size(); ++i)
        if (IsSectionLine(FLines[i], &Name) && Name.compare(Section, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int TIniFile::SectionEnd(int SectionLine) const
{
    int i = SectionLine + 1;
    while (i < FLines.size() && !IsSectionLine(FLines[i]))
        ++i;
    return i;
}

int TIniFile::FindKey(int SectionLine, const QString& Key) const
{
    const int End = SectionEnd(SectionLine);
    QString K, V;
    for (int i = SectionLine + 1; i < End; ++i)
        if (SplitEntry(FLines[i], K, V) && K.compare(Key, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString TIniFile::ReadString(const QString& Section, const QString& Key, const QString& Default) const
{
    const int S = FindSection(Section);
    if (S < 0)
        return Default;
    const int Line = FindKey(S, Key);
    if (Line < 0)
        return Default;
    QString K, V;
    SplitEntry(FLines[Line], K, V);
    return V;
}

bool TIniFile::ParseInteger(const QString& Text, int& Value)
{
    QStringView S(Text);
    bool Negative = false;
    if (!S.isEmpty() && (S.front() == QLatin1Char('-') || S.front() == QLatin1Char('+'))) {
        Negative = S.front() == QLatin1Char('-');
        S = S.mid(1);
    }
    int Base = 10;
    if (S.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        Base = 16;
        S = S.mid(2);
    } else if (S.startsWith(QLatin1Char('$'))) {
        Base = 16;
        S = S.mid(1);
    }
    if (S.isEmpty())
        return false;
    quint64 Magnitude = 0;
    for (QChar C : S) {
        int Digit;
        if (C >= QLatin1Char('0') && C <= QLatin1Char('9'))
            Digit = C.unicode() - '0';
        else if (Base == 16 && C.toLower() >= QLatin1Char('a') && C.toLower() <= QLatin1Char('f'))
            Digit = C.toLower().unicode() - 'a' + 10;
        else
            return false;
        Magnitude = Magnitude * Base + Digit;
        if (Magnitude > 0xFFFFFFFFull)
            return false;
    }
    if (Base == 10) {
        if (Magnitude > (Negative ? 0x80000000ull : 0x7FFFFFFFull))
            return false;
        Value = Negative ? int(-qint64(Magnitude)) : int(Magnitude);
    } else {
        // Hexadecimal covers the whole 32-bit pattern, as "$FFFFFFFF" = -1;
        // the sign is applied in unsigned arithmetic, which wraps, so that
        // "-$80000000" is INT_MIN rather than an overflow.
        const auto Bits = quint32(Magnitude);
        Value = qint32(Negative ? 0u - Bits : Bits);
    }
    return true;
}

int TIniFile::ReadInteger(const QString& Section, const QString& Key, int Default) const
{
    int Value = 0;
    return ParseInteger(ReadString(Section, Key, QString()), Value) ? Value : Default;
}

QStringList TIniFile::ReadSection(const QString& Section) const
{
    QStringList Keys;
    const int S = FindSection(Section);
    if (S < 0)
        return Keys;
    const int End = SectionEnd(S);
    QString K, V;
    for (int i = S + 1; i < End; ++i)
        if (SplitEntry(FLines[i], K, V))
            Keys << K;
    return Keys;
}

QStringList TIniFile::ReadSectionValues(const QString& Section) const
{
    QStringList Values;
    const int S = FindSection(Section);
    if (S < 0)
        return Values;
    const int End = SectionEnd(S);
    QString K, V;
    for (int i = S + 1; i < End; ++i)
        if (SplitEntry(FLines[i], K, V))
            Values << V;
    return Values;
}

void TIniFile::WriteString(const QString& Section, const QString& Key, const QString& Value)
{
    const QString Entry = EntryLine(Key, Value);
    const int S = FindSection(Section);
    if (S < 0) {
        FLines << QLatin1Char('[') + OneLine(Section) + QLatin1Char(']') << Entry;
        return;
    }
    const int Line = FindKey(S, Key);
    if (Line >= 0) {
        FLines[Line] = Entry;
        return;
    }
    int Position = SectionEnd(S);
    while (Position > S + 1 && TrimBlanksOnly(FLines[Position - 1]).isEmpty())
        --Position;
    FLines.insert(Position, Entry);
}

void TIniFile::WriteSection(const QString& Section, const QStringList& Keys, const QStringList& Values)
{
    EraseSection(Section);
    FLines.reserve(FLines.size() + Keys.size() + 1);
    FLines << QLatin1Char('[') + OneLine(Section) + QLatin1Char(']');
    for (qsizetype i = 0; i < Keys.size(); ++i)
        FLines << EntryLine(Keys[i], Values.value(i));
}

void TIniFile::WriteInteger(const QString& Section, const QString& Key, int Value)
{
    WriteString(Section, Key, QString::number(Value));
}

void TIniFile::DeleteKey(const QString& Section, const QString& Key)
{
    const int S = FindSection(Section);
    const int Line = S < 0 ? -1 : FindKey(S, Key);
    if (Line >= 0)
        FLines.removeAt(Line);
}

void TIniFile::EraseSection(const QString& Section)
{
    // Every section of that name goes, so that no stale copy is read later.
    for (int S = FindSection(Section); S >= 0; S = FindSection(Section))
        FLines.erase(FLines.begin() + S, FLines.begin() + SectionEnd(S));
}

void TIniFile::UpdateFile()
{
    QString Target = FFileName;
    const QFileInfo Link(Target);
    if (Link.isSymLink())
        Target = Link.symLinkTarget();

    const QFileInfo Info(Target);
    QFileDevice::Permissions Permissions;
    const bool Existed = Info.exists();
    FPermissionsNarrowed = false;
    if (Existed) {
        if (Info.isDir())
            throw Exception(QStringLiteral("%1 is a folder").arg(Target));
        // A file nobody may write stays unwritten, also for a user whom the
        // file system would let replace it.
        Permissions = Info.permissions();
        const auto AnyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        if (!(Permissions & AnyWrite) || !Info.isWritable())
            throw Exception(QStringLiteral("%1 is read-only").arg(Target));
    }

    QString Text = FLines.join(QLatin1String("\r\n"));
    if (!FLines.isEmpty())
        Text += QLatin1String("\r\n");
    // The file's own encoding where the next open reads the text back
    // exactly (a Windows-1252 file whose every byte above 127 went with the
    // lines dropped would be taken for UTF-8, and one whose characters have
    // no code there cannot be written so); else the first that does.
    QByteArray Data;
    bool Chosen = false;
    for (TEncoding Encoding : {FEncoding, TEncoding::Utf8, TEncoding::Utf8Bom, TEncoding::Utf16LE}) {
        if (Encode(Text, Encoding, Data) && ReadsBack(Text, Encoding, Data)) {
            Chosen = true;
            break;
        }
    }
    if (!Chosen)
        throw Exception(QStringLiteral("%1: the text cannot be encoded").arg(Target));

    // Never written in place: a write that failed half way (a full disk)
    // would leave a shorter file that still opens. In a folder where no
    // sibling file can be made the save fails and the file stays as it was.
    QSaveFile File(Target);
    if (!File.open(QIODevice::WriteOnly))
        throw Exception(File.errorString());
    // Set on the temporary file before anything is written into it, so that
    // the secret is never readable by others, not even for a moment.
    const auto OwnerRights = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                           | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    if (FOwnerOnly) {
        const QFileDevice::Permissions Narrowed =
            Existed ? Permissions & OwnerRights : QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (!File.setPermissions(Narrowed)) {
            const QString Reason = File.errorString();
            File.cancelWriting();
            throw Exception(Reason);
        }
        if (Existed && Narrowed != Permissions) {
            FPermissionsNarrowed = true;
            Permissions = Narrowed;
        }
    }
    if (File.write(Data) != Data.size()) {
        const QString Reason = File.errorString();
        File.cancelWriting();
        throw Exception(Reason);
    }
    if (!File.commit())
        throw Exception(File.errorString());
    if (Existed)
        QFile::setPermissions(Target, Permissions);
}
