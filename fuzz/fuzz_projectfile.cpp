// The project-file reader on any bytes: it reads them or refuses them with
// an Exception, never anything else (a crash, a sanitizer report).
#include "Exceptions.h"
#include "IniFile.h"
#include "Project.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const QString Path = FuzzFile(QStringLiteral("read.clh"));
    WriteBytes(Path, QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Size)));
    TProject Project;
    try {
        Project.LoadFromFile(Path);
    } catch (const Exception&) {
    }
    const TIniFile Ini(Path);
    for (const QString& Key : Ini.ReadSection(QStringLiteral("DEFAULT"))) {
        int Value = 0;
        TIniFile::ParseInteger(Ini.ReadString(QStringLiteral("DEFAULT"), Key, QString()), Value);
    }
    return 0;
}
