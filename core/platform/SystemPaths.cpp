#include "SystemPaths.h"

#include "Exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef _WIN32
#include <QSaveFile>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

QString FinalPath(const QString& Path)
{
    QString Current = QFileInfo(Path).absoluteFilePath();
    // As many links as the system itself follows before it gives up.
    for (int Hops = 0; Hops < 40; ++Hops) {
        const QFileInfo Info(Current);
        if (!Info.isSymLink())
            return Current;
        QString Target = Info.symLinkTarget();
        if (Target.isEmpty())
            return Current;
        Current = QFileInfo(Target).absoluteFilePath();
    }
    return QString();
}

void ReplaceFileWhole(const QString& Path, const QByteArray& Data)
{
#ifdef _WIN32
    QSaveFile File(Path);
    if (!File.open(QIODevice::WriteOnly) || File.write(Data) != Data.size() || !File.commit())
        throw Exception(File.errorString());
#else
    const QFileInfo Target(Path);
    const QByteArray Final = QFile::encodeName(Target.absoluteFilePath());
    const QByteArray Folder = QFile::encodeName(Target.absolutePath());
    const auto Reason = [](int Error) { return QString::fromLocal8Bit(std::strerror(Error)); };
    struct stat Existing {};
    const bool Replacing = ::stat(Final.constData(), &Existing) == 0;
    QByteArray Temporary;
    int Fd = -1;
    for (int Try = 0; Try < 100 && Fd < 0; ++Try) {
        Temporary = Folder + "/." + QFile::encodeName(Target.fileName()) + '.'
                  + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        Fd = ::open(Temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (Fd < 0 && errno != EEXIST)
            throw Exception(Reason(errno));
    }
    if (Fd < 0)
        throw Exception(Reason(EEXIST));
    const auto Fail = [&](int Error) {
        if (Fd >= 0)
            ::close(Fd);
        ::unlink(Temporary.constData());
        throw Exception(Reason(Error));
    };
    if (Replacing && ::fchmod(Fd, Existing.st_mode & 07777) != 0)
        Fail(errno);
    for (qsizetype Written = 0; Written < Data.size();) {
        const ssize_t Count = ::write(Fd, Data.constData() + Written, size_t(Data.size() - Written));
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count <= 0)
            Fail(Count < 0 ? errno : ENOSPC);
        Written += Count;
    }
    // A file system that reserves its blocks late says it is full only
    // here.
    if (::fsync(Fd) != 0)
        Fail(errno);
    const int Closed = ::close(Fd);
    Fd = -1;
    if (Closed != 0)
        Fail(errno);
    if (::rename(Temporary.constData(), Final.constData()) != 0)
        Fail(errno);
    // The rename itself is kept once the folder is.
    if (const int Dir = ::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); Dir >= 0) {
        ::fsync(Dir);
        ::close(Dir);
    }
#endif
}
