/*
 * Asks the operating system for the program's own path, and otherwise makes Argv0 absolute against
 * the current folder.
 */
#include "SystemPaths.h"

#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#endif

QString ExecutablePath(const char* Argv0)
{
#ifdef _WIN32
    wchar_t Buffer[32768];
    const DWORD Length = GetModuleFileNameW(nullptr, Buffer, DWORD(std::size(Buffer)));
    // A length equal to the buffer's size means the path was cut short.
    if (Length > 0 && Length < std::size(Buffer))
        return QString::fromWCharArray(Buffer, int(Length));
#else
    const QString Self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!Self.isEmpty())
        return Self;
#endif
    return QFileInfo(QString::fromLocal8Bit(Argv0)).absoluteFilePath();
}
