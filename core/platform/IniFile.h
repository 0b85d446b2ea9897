#pragma once

#include <QString>
#include <QStringList>

// An INI file kept with the rules of the Windows private-profile functions, so
// that files written there open here and the other way round:
// - section and key names are matched without regard to case;
// - a key is the text before the first "=" of its line, the value everything
//   after it; blanks around a value and one pair of matching quotes are
//   dropped on reading;
// - a written key replaces the line where it stands, a new key goes to the end
//   of its section, a new section to the end of the file; other lines are
//   kept as they are;
// - lines end with CRLF.
// A file that starts with a UTF-16 byte-order mark is read and written as
// UTF-16; other files are read as UTF-8, or as Windows-1252 where they are not
// valid UTF-8. New files are written as UTF-8.
//
// Changes stay in memory until UpdateFile, which replaces the file in one
// step, so a failed save never leaves a half-written file behind.
class TIniFile {
public:
    explicit TIniFile(const QString& FileName);

    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& Section, const QString& Key, const QString& Default) const;
    // Decimal with an optional sign, or hexadecimal after "0x", "0X" or "$";
    // Default for a missing key or a value that is not such an integer.
    int ReadInteger(const QString& Section, const QString& Key, int Default) const;
    // The keys of the section, in the order they stand in the file.
    QStringList ReadSection(const QString& Section) const;
    // The value of each key line of the section, in file order.
    QStringList ReadSectionValues(const QString& Section) const;

    // A value that starts or ends with a blank or a quotation mark is written
    // inside one more pair of quotes, so that every value reads back exactly
    // as written. A key or value holding a line break throws Exception.
    void WriteString(const QString& Section, const QString& Key, const QString& Value);
    // Replaces every section of that name by one at the end of the file with
    // these entries, in one pass however long the section is.
    void WriteSection(const QString& Section, const QStringList& Keys, const QStringList& Values);
    void WriteInteger(const QString& Section, const QString& Key, int Value);
    void EraseSection(const QString& Section);
    // Removes the key's line from the first section of that name, if any.
    void DeleteKey(const QString& Section, const QString& Key);

    // For files that hold a secret: a file that UpdateFile creates is
    // readable and writable by its owner only, and an existing file loses
    // every right of its group and of others (the owner's stay). Otherwise an
    // existing file keeps its permissions.
    void SetOwnerOnly(bool Value) { FOwnerOnly = Value; }
    // Whether the last UpdateFile took rights away from an existing file.
    bool PermissionsNarrowed() const { return FPermissionsNarrowed; }

    // Writes the file; throws Exception with the reason on failure.
    void UpdateFile();

    static bool ParseInteger(const QString& Text, int& Value);

private:
    enum class TEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows1252 };

    // Index of the section line of the first section named Section, or -1.
    int FindSection(const QString& Section) const;
    // The range of lines after a section line up to the next section line.
    int SectionEnd(int SectionLine) const;
    // Index of the line of Key in the section starting at SectionLine, or -1.
    int FindKey(int SectionLine, const QString& Key) const;
    static bool SplitEntry(const QString& Line, QString& Key, QString& Value);
    static bool IsSectionLine(const QString& Line, QString* Name = nullptr);
    // The file's text, and the encoding the reader takes the bytes for.
    static QString Decode(const QByteArray& Data, TEncoding& Encoding);
    // Whether reading Data, Text encoded as Encoding, gives Text again.
    static bool ReadsBack(const QString& Text, TEncoding Encoding, const QByteArray& Data);
    // False when some character has no code in that encoding.
    static bool Encode(const QString& Text, TEncoding Encoding, QByteArray& Data);

    QString FFileName;
    QStringList FLines;
    TEncoding FEncoding = TEncoding::Utf8;
    bool FOwnerOnly = false;
    bool FPermissionsNarrowed = false;
};
