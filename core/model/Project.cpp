#include "Project.h"

#include "Template.h"
#include "ConnectionKeys.h"
#include "Exceptions.h"
#include "IniFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString SectionDefault = QStringLiteral("DEFAULT");
const QString SectionScript = QStringLiteral("SCRIPT");
const QString SectionTables = QStringLiteral("TABLES");
// Marks a file as a project file.
constexpr int ProjectFileId = 9001;

void WriteList(TIniFile& Ini, const QString& Section, const QStringList& List)
{
    if (List.isEmpty()) {
        Ini.EraseSection(Section);
        return;
    }
    QStringList Keys;
    Keys.reserve(List.size());
    // Three lines are stored under n0, n1 and n2; loading asks for the section's values only, so
    // the keys carry no meaning of their own.
    for (int i = 0; i < List.size(); ++i)
        Keys << QLatin1Char('n') + QString::number(i);
    Ini.WriteSection(Section, Keys, List);
}

} // namespace

TProject::TProject()
{
    ClearAll();
}

void TProject::ClearAll()
{
    FFileName.clear();
    FTables.SetEntries(QStringList());
    SetConnectionString(QString());
    FCommandText = QStringList{QStringLiteral("delete from %TABLE%")};
    FTransaction = true;
    FReseed = false;
    FDeferKeys = false;
    FSkipEmpty = false;
    FRetries = 0;
    FTimeout = 0;
    FListRule = TListRule();
}

namespace {

// Patterns in one value, separated by ",", a "," or "\\" of their own
// escaped with "\\".
QString JoinedPatterns(const QStringList& Patterns)
{
    QStringList Escaped;
    for (QString Pattern : Patterns)
        Escaped << Pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char(','), QLatin1String("\\,"));
    return Escaped.join(QLatin1Char(','));
}

QStringList SplitPatterns(const QString& Value)
{
    QStringList Patterns;
    QString Pattern;
    for (qsizetype i = 0; i < Value.size(); ++i) {
        if (Value[i] == QLatin1Char('\\') && i + 1 < Value.size()) {
            Pattern += Value[++i];
        } else if (Value[i] == QLatin1Char(',')) {
            Patterns << Pattern;
            Pattern.clear();
        } else {
            Pattern += Value[i];
        }
    }
    if (!Pattern.isEmpty() || !Patterns.isEmpty())
        Patterns << Pattern;
    Patterns.removeAll(QString());
    return Patterns;
}

} // namespace

void TProject::SetConnectionString(const QString& Value)
{
    // An unchanged string means unchanged rules, so the table list is left alone.
    if (Value == FConnectionString)
        return;
    FConnectionString = Value;
    FTables.SetRules(TIdentifierRules::ForConnectionString(Value));
}

QString TProject::SentTemplate() const
{
    return TemplateText(FCommandText);
}

void TProject::SaveToFile(const QString& AFileName)
{
    TIniFile Ini(AFileName);
    // A file whose connection string holds a password is kept from other
    // users, also one that they could read until now.
    Ini.SetOwnerOnly(HoldsSecret(FConnectionString));
    Ini.WriteInteger(SectionDefault, QStringLiteral("id"), ProjectFileId);
    Ini.WriteString(SectionDefault, QStringLiteral("cs"), FConnectionString);
    Ini.WriteInteger(SectionDefault, QStringLiteral("transaction"), FTransaction ? 1 : 0);
    // Written only when on: a project that does not use them saves as before.
    auto WriteSwitch = [&Ini](const QString& Key, bool On) {
        if (On)
            Ini.WriteInteger(SectionDefault, Key, 1);
        else
            Ini.DeleteKey(SectionDefault, Key);
    };
    WriteSwitch(QStringLiteral("reseed"), FReseed);
    WriteSwitch(QStringLiteral("deferkeys"), FDeferKeys);
    WriteSwitch(QStringLiteral("skipempty"), FSkipEmpty);
    auto WriteCount = [&Ini](const QString& Key, int Value) {
        if (Value > 0)
            Ini.WriteInteger(SectionDefault, Key, Value);
        else
            Ini.DeleteKey(SectionDefault, Key);
    };
    WriteCount(QStringLiteral("retries"), FRetries);
    WriteCount(QStringLiteral("timeout"), FTimeout);
    WriteSwitch(QStringLiteral("alltables"), FListRule.AllTables);
    auto WritePatterns = [&Ini](const QString& Key, const QStringList& Patterns) {
        if (Patterns.isEmpty())
            Ini.DeleteKey(SectionDefault, Key);
        else
            Ini.WriteString(SectionDefault, Key, JoinedPatterns(Patterns));
    };
    WritePatterns(QStringLiteral("schemas"), FListRule.AllTables ? FListRule.Schemas : QStringList());
    WritePatterns(QStringLiteral("excludes"), FListRule.AllTables ? FListRule.Excludes : QStringList());
    WriteSwitch(QStringLiteral("migrationtables"), FListRule.AllTables && FListRule.IncludeMigrationTables);
    WriteList(Ini, SectionScript, FCommandText);
    WriteList(Ini, SectionTables, FTables.Entries());
    try {
        Ini.UpdateFile();
    } catch (const Exception& E) {
        throw Exception(QStringLiteral("Unable to write to %1: %2").arg(AFileName, E.Message()));
    }
    FFileName = AFileName;
    FPermissionsNarrowed = Ini.PermissionsNarrowed();
}

void TProject::LoadFromFile(const QString& AFileName)
{
    const TIniFile Ini(AFileName);
    if (Ini.ReadInteger(SectionDefault, QStringLiteral("id"), -1) != ProjectFileId)
        throw Exception(QStringLiteral("Unknown project file."));
    FConnectionString = Ini.ReadString(SectionDefault, QStringLiteral("cs"), QString());
    const QStringList Tables = Ini.ReadSectionValues(SectionTables);
    FTransaction = Ini.ReadInteger(SectionDefault, QStringLiteral("transaction"), 1) != 0;
    FReseed = Ini.ReadInteger(SectionDefault, QStringLiteral("reseed"), 0) != 0;
    FDeferKeys = Ini.ReadInteger(SectionDefault, QStringLiteral("deferkeys"), 0) != 0;
    FSkipEmpty = Ini.ReadInteger(SectionDefault, QStringLiteral("skipempty"), 0) != 0;
    FRetries = std::clamp(Ini.ReadInteger(SectionDefault, QStringLiteral("retries"), 0), 0, MaxRetries);
    FTimeout = std::max(0, Ini.ReadInteger(SectionDefault, QStringLiteral("timeout"), 0));
    FListRule = TListRule();
    FListRule.AllTables = Ini.ReadInteger(SectionDefault, QStringLiteral("alltables"), 0) != 0;
    if (FListRule.AllTables) {
        FListRule.Schemas = SplitPatterns(Ini.ReadString(SectionDefault, QStringLiteral("schemas"), QString()));
        FListRule.Excludes = SplitPatterns(Ini.ReadString(SectionDefault, QStringLiteral("excludes"), QString()));
        FListRule.IncludeMigrationTables = Ini.ReadInteger(SectionDefault, QStringLiteral("migrationtables"), 0) != 0;
    }
    FCommandText = Ini.ReadSectionValues(SectionScript);
    FTables.SetEntries(Tables, TIdentifierRules::ForConnectionString(FConnectionString));
    FFileName = AFileName;
}

void LoadProjectFileNamed(TProject& Project, const QString& FileName)
{
    // Refused before opening: a FIFO would block the open, a device or a
    // huge file would be read whole into memory. A million tables make a
    // file of about 15 MB.
    constexpr qint64 LargestProjectFile = 256LL * 1024 * 1024;
    const QFileInfo Info(FileName);
    // A missing path passes both checks, its size being 0, and gets its message from the open
    // below.
    if (Info.exists() && !Info.isFile())
        throw Exception(QStringLiteral("%1: not a regular file.").arg(FileName));
    if (Info.size() > LargestProjectFile)
        throw Exception(QStringLiteral("%1: too large for a project file (%2 MB; at most 256 MB).")
                            .arg(FileName)
                            .arg(Info.size() / (1024 * 1024)));
    // Opened only to obtain the system's reason when the file cannot be read; LoadFromFile then
    // reads it by name.
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("%1: %2.").arg(FileName, File.errorString()));
    File.close();
    try {
        Project.LoadFromFile(FileName);
    } catch (const Exception& E) {
        // Named outside the open dialog, the file may be anything: say what
        // makes a project file.
        QString Message = QStringLiteral("%1: %2").arg(FileName, E.Message());
        // Matches the text thrown by LoadFromFile word for word, so the two must be changed
        // together.
        if (E.Message() == QLatin1String("Unknown project file."))
            Message += QStringLiteral(" A project file has the line \"id=9001\" in its [DEFAULT] section.");
        throw Exception(Message);
    }
}
