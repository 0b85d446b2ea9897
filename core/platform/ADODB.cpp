#include "ADODB.h"

#include "ConnectionString.h"
#include "Exceptions.h"

#include <QElapsedTimer>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#ifndef _WIN32
#include <langinfo.h>
#ifdef __linux__
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#endif
#include <strings.h>
#endif

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the ODBC wide API must be UTF-16");

namespace {

const SQLWCHAR* W(const QString& S)
{
    return reinterpret_cast<const SQLWCHAR*>(S.utf16());
}

SQLWCHAR* W(QString& S)
{
    return reinterpret_cast<SQLWCHAR*>(S.data());
}

QString FromW(const SQLWCHAR* P, qsizetype Length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(P), Length);
}

// Drivers without wide entry points get their text converted by the driver
// manager through the process locale; a non-ASCII name is mangled unless the
// character type locale is UTF-8.
void EnsureUtf8Locale()
{
#ifndef _WIN32
    // Connections of a fleet open at once, each on its own thread.
    static std::mutex Lock;
    const std::lock_guard<std::mutex> Guard(Lock);
    const char* Codeset = nl_langinfo(CODESET);
    if (Codeset && (strcasecmp(Codeset, "UTF-8") == 0 || strcasecmp(Codeset, "utf8") == 0))
        return;
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        std::setlocale(LC_CTYPE, "en_US.UTF-8");
#endif
}

QString DiagnosticText(SQLSMALLINT HandleType, SQLHANDLE Handle, QString* SqlState, int* NativeError = nullptr)
{
    QStringList Lines;
    for (SQLSMALLINT Rec = 1;; ++Rec) {
        SQLWCHAR State[6] = {};
        SQLINTEGER Native = 0;
        SQLSMALLINT Length = 0;
        QString Text(512, QChar());
        SQLRETURN Rc = SQLGetDiagRecW(HandleType, Handle, Rec, State, &Native, W(Text),
                                      SQLSMALLINT(Text.size()), &Length);
        if (!SQL_SUCCEEDED(Rc))
            break;
        if (Length >= Text.size()) {
            Text.resize(Length + 1);
            Rc = SQLGetDiagRecW(HandleType, Handle, Rec, State, &Native, W(Text),
                                SQLSMALLINT(Text.size()), &Length);
            if (!SQL_SUCCEEDED(Rc))
                break;
        }
        Text.truncate(std::min<qsizetype>(Length, Text.size()));
        if (Rec == 1 && SqlState)
            *SqlState = FromW(State, 5);
        if (Rec == 1 && NativeError)
            *NativeError = int(Native);
        Lines << Text;
    }
    return Lines.join(QLatin1Char('\n'));
}

[[noreturn]] void RaiseError(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLRETURN Rc, const char* Call)
{
    QString State;
    QString Message;
    int Native = 0;
    if (Rc == SQL_INVALID_HANDLE)
        Message = QStringLiteral("%1 failed: invalid handle").arg(QLatin1String(Call));
    else
        Message = DiagnosticText(HandleType, Handle, &State, &Native);
    if (Message.isEmpty())
        Message = QStringLiteral("%1 failed").arg(QLatin1String(Call));
    throw EDatabaseError(Message, State, Native);
}

// SQL_NO_DATA counts as success: a delete or update that touches no rows
// returns it on several drivers.
void Check(SQLRETURN Rc, SQLSMALLINT HandleType, SQLHANDLE Handle, const char* Call)
{
    if (Rc == SQL_SUCCESS || Rc == SQL_SUCCESS_WITH_INFO || Rc == SQL_NO_DATA)
        return;
    RaiseError(HandleType, Handle, Rc, Call);
}

class Statement {
public:
    explicit Statement(SQLHDBC Dbc)
    {
        ::Check(SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &FHandle), SQL_HANDLE_DBC, Dbc, "SQLAllocHandle");
    }
    // A handle lent by its connection, handed back by its owner: Release
    // takes it away from this object before it ends.
    struct TLentHandle {};
    Statement(SQLHSTMT Handle, TLentHandle) : FHandle(Handle) {}
    ~Statement()
    {
        if (!FHandle)
            return;
        SQLFreeStmt(FHandle, SQL_CLOSE);
        SQLFreeHandle(SQL_HANDLE_STMT, FHandle);
    }
    void Release() { FHandle = nullptr; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SQLHSTMT Handle() const { return FHandle; }
    void Check(SQLRETURN Rc, const char* Call) const { ::Check(Rc, SQL_HANDLE_STMT, FHandle, Call); }

    QString Text(SQLUSMALLINT Column) const
    {
        QString Result;
        SQLWCHAR Buffer[256];
        for (;;) {
            SQLLEN Indicator = 0;
            SQLRETURN Rc = SQLGetData(FHandle, Column, SQL_C_WCHAR, Buffer, sizeof Buffer, &Indicator);
            if (Rc == SQL_NO_DATA)
                break;
            Check(Rc, "SQLGetData");
            if (Indicator == SQL_NULL_DATA)
                return QString();
            const bool Truncated = Rc == SQL_SUCCESS_WITH_INFO
                && (Indicator == SQL_NO_TOTAL || Indicator >= SQLLEN(sizeof Buffer));
            const qsizetype Chars = Truncated ? qsizetype(sizeof Buffer / sizeof(SQLWCHAR)) - 1
                                              : qsizetype(Indicator / sizeof(SQLWCHAR));
            Result += FromW(Buffer, Chars);
            if (!Truncated)
                break;
        }
        return Result;
    }

    // Sends a text to the driver with its length. A text holding a NUL
    // character is refused, never sent (a driver would stop reading there).
    // A driver with narrow entry points only gets UTF-8 bytes: the driver
    // manager would convert the text for it, and mangles characters outside
    // the Basic Multilingual Plane (an emoji in a table name) on the way.
    void ExecDirect(const QString& Text, bool Narrow) const
    {
        if (Text.contains(QChar(0)))
            throw Exception(QStringLiteral("The statement holds a NUL character and was not sent"));
        if (Narrow) {
            QByteArray Bytes = Text.toUtf8();
            Check(SQLExecDirect(FHandle, reinterpret_cast<SQLCHAR*>(Bytes.data()), SQLINTEGER(Bytes.size())),
                  "SQLExecDirect");
        } else {
            Check(SQLExecDirectW(FHandle, const_cast<SQLWCHAR*>(W(Text)), SQLINTEGER(Text.size())), "SQLExecDirect");
        }
    }

    // The names of the current result's columns, in order.
    QStringList ColumnNames() const
    {
        SQLSMALLINT Count = 0;
        Check(SQLNumResultCols(FHandle, &Count), "SQLNumResultCols");
        QStringList Names;
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(std::max<SQLSMALLINT>(Count, 0)); ++c) {
            SQLWCHAR Name[256] = {};
            SQLSMALLINT Length = 0, Type = 0, Digits = 0, Nullable = 0;
            SQLULEN Size = 0;
            Check(SQLDescribeColW(FHandle, c, Name, SQLSMALLINT(std::size(Name)), &Length, &Type, &Size, &Digits,
                                  &Nullable),
                  "SQLDescribeCol");
            Names << FromW(Name, std::clamp<qsizetype>(Length, 0, qsizetype(std::size(Name)) - 1));
        }
        return Names;
    }

    // The rows the statement's current result changed; -1 when unknown.
    qint64 RowCount() const
    {
        SQLLEN Count = -1;
        if (!SQL_SUCCEEDED(SQLRowCount(FHandle, &Count)))
            return -1;
        return qint64(Count);
    }

    // Reads every row of the current result; Columns names them by position.
    std::vector<QStringList> Rows(int ColumnCount) const
    {
        SQLSMALLINT Available = 0;
        Check(SQLNumResultCols(FHandle, &Available), "SQLNumResultCols");
        const int Count = std::min<int>(ColumnCount, Available);
        std::vector<QStringList> Result;
        for (;;) {
            SQLRETURN Rc = SQLFetch(FHandle);
            if (Rc == SQL_NO_DATA)
                break;
            Check(Rc, "SQLFetch");
            QStringList Row;
            Row.reserve(ColumnCount);
            for (int c = 1; c <= Count; ++c)
                Row << Text(SQLUSMALLINT(c));
            while (Row.size() < ColumnCount)
                Row << QString();
            Result.push_back(std::move(Row));
        }
        return Result;
    }

    // Reads every row through bound buffers, a block of rows per fetch: far
    // fewer calls than a value at a time. False, with Result incomplete, when
    // a value did not fit its buffer.
    bool BoundRows(int ColumnCount, std::vector<QStringList>& Result) const
    {
        constexpr SQLULEN Block = 256;
        SQLSMALLINT Available = 0;
        Check(SQLNumResultCols(FHandle, &Available), "SQLNumResultCols");
        const int Count = std::min<int>(ColumnCount, Available);
        const size_t Columns = static_cast<size_t>(Count);
        // Left uninitialised: only what the driver writes is ever touched,
        // which matters for a row of a hundred columns.
        std::vector<std::unique_ptr<SQLWCHAR[]>> Buffers(Columns);
        std::vector<std::vector<SQLLEN>> Indicators(Columns, std::vector<SQLLEN>(Block));
        std::vector<SQLLEN> Widths(Columns);
        for (int c = 0; c < Count; ++c) {
            SQLLEN Size = 0;
            SQLColAttributeW(FHandle, SQLUSMALLINT(c + 1), SQL_DESC_LENGTH, nullptr, 0, nullptr, &Size);
            Widths[size_t(c)] = std::clamp<SQLLEN>(Size, 128, 4096) + 1;
            Buffers[size_t(c)].reset(new SQLWCHAR[size_t(Widths[size_t(c)]) * Block]);
            Check(SQLBindCol(FHandle, SQLUSMALLINT(c + 1), SQL_C_WCHAR, Buffers[size_t(c)].get(),
                             Widths[size_t(c)] * SQLLEN(sizeof(SQLWCHAR)), Indicators[size_t(c)].data()),
                  "SQLBindCol");
        }
        SQLULEN Fetched = 0;
        Check(SQLSetStmtAttr(FHandle, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
              "SQLSetStmtAttr");
        Check(SQLSetStmtAttr(FHandle, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(Block), 0),
              "SQLSetStmtAttr");
        Check(SQLSetStmtAttr(FHandle, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0), "SQLSetStmtAttr");
        // Drivers that hold the whole result know its size: a whole database's
        // tables then fill one block of memory.
        SQLLEN Expected = 0;
        if (SQL_SUCCEEDED(SQLRowCount(FHandle, &Expected)) && Expected > 0)
            Result.reserve(Result.size() + size_t(std::min<SQLLEN>(Expected, 1 << 20)));
        for (;;) {
            const SQLRETURN Rc = SQLFetch(FHandle);
            if (Rc == SQL_NO_DATA)
                break;
            Check(Rc, "SQLFetch");
            for (SQLULEN r = 0; r < Fetched; ++r) {
                QStringList Row;
                Row.reserve(ColumnCount);
                for (int c = 0; c < Count; ++c) {
                    const SQLLEN Indicator = Indicators[size_t(c)][r];
                    if (Indicator == SQL_NULL_DATA) {
                        Row << QString();
                        continue;
                    }
                    const SQLLEN Chars = Indicator / SQLLEN(sizeof(SQLWCHAR));
                    if (Indicator == SQL_NO_TOTAL || Chars >= Widths[size_t(c)])
                        return false;
                    Row << FromW(Buffers[size_t(c)].get() + r * SQLULEN(Widths[size_t(c)]), Chars);
                }
                while (Row.size() < ColumnCount)
                    Row << QString();
                Result.push_back(std::move(Row));
            }
        }
        return true;
    }

private:
    SQLHSTMT FHandle = SQL_NULL_HSTMT;
};

// A statement published where a Cancel from another thread finds it, for as
// long as it runs; a cancel that came before it fails it at once.
class TPublished {
public:
    TPublished(TCancelPoint& Point, const Statement& Stmt, int QueryTimeout) : FPoint(Point)
    {
        {
            std::lock_guard<std::mutex> Lock(FPoint.Lock);
            if (FPoint.Pending) {
                FPoint.Pending = false;
                throw Exception(QStringLiteral("Operation cancelled"));
            }
            FPoint.Running = Stmt.Handle();
        }
        // Where the driver takes no timeout, the caller's own bound still
        // cancels.
        if (QueryTimeout > 0)
            SQLSetStmtAttrW(Stmt.Handle(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(QueryTimeout)),
                            0);
    }
    ~TPublished()
    {
        std::lock_guard<std::mutex> Lock(FPoint.Lock);
        FPoint.Running = nullptr;
    }
    TPublished(const TPublished&) = delete;
    TPublished& operator=(const TPublished&) = delete;

private:
    TCancelPoint& FPoint;
};

// Runs a catalogue request and reads its rows, through bound buffers where
// the values fit them, else once more a value at a time.
std::vector<QStringList> ReadRows(SQLHDBC Dbc, TCancelPoint& Cancel, int QueryTimeout, int ColumnCount,
                                  const std::function<void(Statement&)>& Request)
{
    {
        Statement Stmt(Dbc);
        const TPublished Published(Cancel, Stmt, QueryTimeout);
        Request(Stmt);
        std::vector<QStringList> Rows;
        if (Stmt.BoundRows(ColumnCount, Rows))
            return Rows;
    }
    Statement Stmt(Dbc);
    const TPublished Published(Cancel, Stmt, QueryTimeout);
    Request(Stmt);
    return Stmt.Rows(ColumnCount);
}

// Catalogue arguments: an empty name is passed as NULL ("any"), since an
// empty string would ask for the empty name.
const SQLWCHAR* ArgOrNull(const QString& S)
{
    return S.isEmpty() ? nullptr : W(S);
}

SQLSMALLINT ArgLength(const QString& S)
{
    return SQLSMALLINT(S.size());
}

// Lists what SQLDriversW or SQLDataSourcesW report, through an environment of
// its own: the list is wanted with no connection open. The detail is a
// driver's attributes (one "key=value" a line) or a data source's driver.
struct TListed {
    QString Name;
    QString Detail;
};

QList<TListed> ReadFromDriverManager(bool Drivers)
{
    QList<TListed> Listed;
    SQLHENV Env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env)))
        return Listed;
    SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLUSMALLINT Direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR Name[512] = {};
        SQLWCHAR Detail[4096] = {};
        SQLSMALLINT NameLength = 0, DetailLength = 0;
        const SQLRETURN Rc = Drivers ? SQLDriversW(Env, Direction, Name, 512, &NameLength, Detail, 4096, &DetailLength)
                                     : SQLDataSourcesW(Env, Direction, Name, 512, &NameLength, Detail, 4096,
                                                       &DetailLength);
        if (!SQL_SUCCEEDED(Rc))
            break;
        QString Text = FromW(Detail, std::clamp<qsizetype>(DetailLength, 0, 4095));
        // Attributes come separated by NUL characters.
        Text.replace(QChar(0), QLatin1Char('\n'));
        Listed.append({FromW(Name, std::clamp<qsizetype>(NameLength, 0, 511)), Text});
        Direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, Env);
    return Listed;
}

// The driver manager reads its configuration file again for every entry it
// lists, a dozen times for one list, and checking one connection string asks
// for the list several times before it connects. What it said is kept for a
// moment: long enough for one command, short enough that a driver
// registered while the window is open shows up at the next.
QList<TListed> ListFromDriverManager(bool Drivers)
{
    struct TKept {
        QList<TListed> Listed;
        QElapsedTimer Age;
    };
    static std::mutex Lock;
    static TKept Kept[2];
    constexpr qint64 KeptFor = 2000;
    std::lock_guard<std::mutex> Guard(Lock);
    TKept& Entry = Kept[Drivers ? 1 : 0];
    if (!Entry.Age.isValid() || Entry.Age.elapsed() > KeptFor) {
        Entry.Listed = ReadFromDriverManager(Drivers);
        Entry.Age.start();
    }
    return Entry.Listed;
}

QStringList Names(const QList<TListed>& Listed)
{
    QStringList Result;
    for (const TListed& Item : Listed)
        Result << Item.Name;
    return Result;
}

} // namespace

QStringList OdbcDrivers()
{
    return Names(ListFromDriverManager(true));
}

QStringList OdbcDataSources()
{
    return Names(ListFromDriverManager(false));
}

QString RegisteredDriverLibrary(const QString& Name)
{
    for (const TListed& Driver : ListFromDriverManager(true)) {
        if (Driver.Name.compare(Name.trimmed(), Qt::CaseInsensitive) != 0)
            continue;
        for (const QString& Attribute : Driver.Detail.split(QLatin1Char('\n')))
            if (Attribute.section(QLatin1Char('='), 0, 0).trimmed().compare(QLatin1String("Driver"),
                                                                             Qt::CaseInsensitive) == 0)
                return Attribute.section(QLatin1Char('='), 1).trimmed();
        return QString();
    }
    return QString();
}

QString DataSourceDriver(const QString& DataSource)
{
    for (const TListed& Source : ListFromDriverManager(false))
        if (Source.Name.compare(DataSource.trimmed(), Qt::CaseInsensitive) == 0)
            return Source.Detail.trimmed();
    return QString();
}

TOdbcRegistry OdbcRegistry()
{
    return {RegisteredDriverLibrary, DataSourceDriver};
}

bool IsRegisteredDriver(const QString& Name)
{
    return OdbcDrivers().contains(Name, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------

void TADODataSet::Open(QStringList Columns, std::vector<QStringList> Rows)
{
    FColumns = std::move(Columns);
    FPlaces.clear();
    for (int i = int(FColumns.size()) - 1; i >= 0; --i)
        FPlaces.insert(FColumns[i], i);
    FRows = std::move(Rows);
    FRow = 0;
    FActive = true;
}

void TADODataSet::Close()
{
    FColumns.clear();
    FRows.clear();
    FRow = 0;
    FActive = false;
}

void TADODataSet::Next()
{
    if (FRow < FRows.size())
        ++FRow;
}

TField TADODataSet::FieldByName(const QString& Name) const
{
    int Index = FPlaces.value(Name, -1);
    for (int i = 0; Index < 0 && i < FColumns.size(); ++i)
        if (FColumns[i].compare(Name, Qt::CaseInsensitive) == 0)
            Index = i;
    if (Index < 0)
        throw Exception(QStringLiteral("Field '%1' not found").arg(Name));
    if (Eof())
        throw Exception(QStringLiteral("Cannot perform this operation on a closed dataset"));
    return TField(FRows[FRow].value(Index));
}

// ---------------------------------------------------------------------------

TADOConnection::TADOConnection(QObject* Parent) : QObject(Parent) {}

TADOConnection::~TADOConnection()
{
    Close();
}

void TADOConnection::SetConnectionString(const QString& Value)
{
    if (Connected())
        throw Exception(QStringLiteral("Operation is not allowed when the connection is open"));
    FConnectionString = Value;
}

bool TADOConnection::Connected() const
{
    return FDbc != nullptr;
}

void* TADOConnection::Handle() const
{
    return FDbc;
}

TADOConnection::TLent TADOConnection::LendStatement()
{
    std::lock_guard<std::mutex> Guard(FSpareLock);
    TLent Lent;
    Lent.Generation = FGeneration;
    if (FSpare) {
        Lent.Handle = FSpare;
        Lent.Kept = true;
        FSpare = nullptr;
        return Lent;
    }
    SQLHSTMT Handle = SQL_NULL_HSTMT;
    ::Check(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(FDbc), &Handle), SQL_HANDLE_DBC,
            static_cast<SQLHDBC>(FDbc), "SQLAllocHandle");
    Lent.Handle = Handle;
    return Lent;
}

void TADOConnection::TakeBack(const TLent& Lent) noexcept
{
    SQLHSTMT Handle = static_cast<SQLHSTMT>(Lent.Handle);
    SQLFreeStmt(Handle, SQL_CLOSE);
    std::lock_guard<std::mutex> Guard(FSpareLock);
    // The same generation: the connection has not closed since it lent it.
    if (Lent.Generation == FGeneration && !FSpare) {
        FSpare = Handle;
        return;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, Handle);
}

void TADOConnection::RequireOpen() const
{
    if (!Connected())
        throw Exception(QStringLiteral("Operation is not allowed when the connection is closed"));
}

#ifdef __linux__
namespace {

// The sockets the process holds now, by inode, with their descriptors.
std::vector<std::pair<ino_t, int>> OpenSockets()
{
    std::vector<std::pair<ino_t, int>> Sockets;
    DIR* Folder = ::opendir("/proc/self/fd");
    if (!Folder)
        return Sockets;
    const int Own = ::dirfd(Folder);
    while (const dirent* Entry = ::readdir(Folder)) {
        char* End = nullptr;
        const long Fd = std::strtol(Entry->d_name, &End, 10);
        if (End == Entry->d_name || *End || Fd == Own)
            continue;
        struct stat Info;
        if (::fstat(int(Fd), &Info) == 0 && S_ISSOCK(Info.st_mode))
            Sockets.emplace_back(Info.st_ino, int(Fd));
    }
    ::closedir(Folder);
    return Sockets;
}

// The sockets that open connections of the process hold, by inode: a
// connection severed shuts its own, and those to its peer that no other
// connection holds (a cancel request's), never another connection's to the
// same server (a fleet's targets on one server).
std::mutex OwnedLock;
std::multiset<ino_t> Owned;

std::string PeerOf(int Fd)
{
    sockaddr_storage Address{};
    socklen_t Length = sizeof Address;
    if (::getpeername(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0 || Length == 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(&Address), size_t(Length));
}

} // namespace
#endif

void TADOConnection::Sever() noexcept
{
#ifdef __linux__
    std::set<std::string> Peers;
    std::set<ino_t> Own;
    {
        std::lock_guard<std::mutex> Guard(FPeersLock);
        Peers.insert(FPeers.begin(), FPeers.end());
        Own.insert(FOwnSockets.begin(), FOwnSockets.end());
    }
    if (Peers.empty())
        return;
    const std::lock_guard<std::mutex> Guard(OwnedLock);
    for (const auto& [Inode, Fd] : OpenSockets())
        if (Own.count(Inode) || (!Owned.count(Inode) && Peers.count(PeerOf(Fd))))
            ::shutdown(Fd, SHUT_RDWR);
#endif
}

void TADOConnection::Open()
{
    if (Connected())
        return;
    // Before any call that could load the library.
    const TNativeCode Code = NativeCodeNamedBy(FConnectionString, IsRegisteredDriver, OdbcDrivers);
    if (!Code.Refusal.isEmpty())
        throw Exception(Code.Refusal);
    if (!Code.UnknownDriver.isEmpty())
        throw Exception(Code.UnknownDriver);
    if (!Code.DriverLibrary.isEmpty() && Code.DriverLibrary != FAllowedDriverLibrary)
        throw Exception(MaskSecrets(DriverLibraryRefusal(Code.DriverLibrary), FConnectionString));
    TConnectionKeys Keys = CheckConnectionKeys(FConnectionString, OdbcRegistry());
    RequireAllowedKeys(Keys, FAllowedKeys);
    EnsureUtf8Locale();

    // What was checked is what connects: a file data source's settings are
    // in the string (the check refused one that cannot be used).
    QString FileProblem;
    const QString Joined = JoinFileDataSource(FConnectionString, FileProblem);
    const auto Masked = [&](const QString& Text) { return MaskSecrets(MaskSecrets(Text, FConnectionString), Joined); };

    SQLHENV Env = SQL_NULL_HENV;
    SQLHDBC Dbc = SQL_NULL_HDBC;
    auto Release = [&] {
        if (Dbc)
            SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
        if (Env)
            SQLFreeHandle(SQL_HANDLE_ENV, Env);
    };
    try {
        SQLRETURN Rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
        if (!SQL_SUCCEEDED(Rc))
            throw EDatabaseError(QStringLiteral("Unable to load the ODBC driver manager"), QString());
        Check(SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_HANDLE_ENV, Env, "SQLSetEnvAttr");
        Check(SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_HANDLE_ENV, Env, "SQLAllocHandle");
        TConnectionSettings Given;
        if (!ParseConnectionString(Joined, Given) || !Keys.Database->BoundsItsLogin(Given))
            Check(SQLSetConnectAttrW(Dbc, SQL_ATTR_LOGIN_TIMEOUT,
                                     reinterpret_cast<SQLPOINTER>(SQLULEN(FLoginTimeout)), SQL_IS_UINTEGER),
                  SQL_HANDLE_DBC, Dbc, "SQLSetConnectAttr");

        SQLSMALLINT OutLength = 0;
        SQLWCHAR Out[1024];
        const QString Sent = WithDriverSettings(Joined, *Keys.Database, FLoginTimeout);
#ifdef __linux__
        // The sockets the driver opens are the connection's: Sever finds
        // them by their peer.
        std::set<ino_t> Before;
        for (const auto& [Inode, Fd] : OpenSockets())
            Before.insert(Inode);
#endif
        Rc = SQLDriverConnectW(Dbc, nullptr, const_cast<SQLWCHAR*>(W(Sent)), SQLSMALLINT(Sent.size()),
                               Out, SQLSMALLINT(std::size(Out)), &OutLength, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(Rc))
            RaiseError(SQL_HANDLE_DBC, Dbc, Rc, "SQLDriverConnect");
#ifdef __linux__
        std::vector<std::string> Peers;
        std::vector<ino_t> Mine;
        for (const auto& [Inode, Fd] : OpenSockets())
            if (!Before.count(Inode))
                if (std::string Peer = PeerOf(Fd); !Peer.empty()) {
                    Peers.push_back(std::move(Peer));
                    Mine.push_back(Inode);
                }
        {
            const std::lock_guard<std::mutex> Guard(OwnedLock);
            Owned.insert(Mine.begin(), Mine.end());
        }
        std::lock_guard<std::mutex> Guard(FPeersLock);
        FPeers = std::move(Peers);
        FOwnSockets = std::move(Mine);
#endif
    } catch (const EDatabaseError& E) {
        Release();
        QString Message = E.Message();
        if (const QString Missing = MissingDatabaseFile(Joined, *Keys.Database); !Missing.isEmpty())
            Message += QStringLiteral("\n%1: no such file (connecting never creates a database)").arg(Missing);
        throw EDatabaseError(Masked(Message), E.SqlState(), E.NativeError());
    } catch (const Exception& E) {
        Release();
        throw Exception(Masked(E.Message()));
    } catch (...) {
        Release();
        throw;
    }
    FEnv = Env;
    FDbc = Dbc;
    FInTransaction = false;
    FLostAfterCommit.clear();
    FDriverLibrary = Code.DriverLibrary;
    FKeys = std::move(Keys);

    // The database product and the database attached to, as the driver
    // names them; the catalogue queries depend on both.
    SQLWCHAR Name[256] = {};
    SQLSMALLINT Length = 0;
    auto Info = [&](SQLUSMALLINT Type) {
        Length = 0;
        if (!SQL_SUCCEEDED(SQLGetInfoW(FDbc, Type, Name, SQLSMALLINT(sizeof Name), &Length)))
            return QString();
        return FromW(Name, std::clamp<qsizetype>(Length / qsizetype(sizeof(SQLWCHAR)), 0, 255)).trimmed();
    };
    FDbmsName = Info(SQL_DBMS_NAME);
    // What is known of the product, found once: every question of the
    // catalogue and every rule for names asks it.
    FDatabase = &DatabaseNamed(FDbmsName);
    FIdentifierQuote = Info(SQL_IDENTIFIER_QUOTE_CHAR);
    FServerName = Info(SQL_SERVER_NAME);
    FDatabaseName = Info(SQL_DATABASE_NAME);
    SQLUSMALLINT Capable = SQL_TC_ALL;
    FDdlCommits = SQL_SUCCEEDED(SQLGetInfoW(FDbc, SQL_TXN_CAPABLE, &Capable, SQLSMALLINT(sizeof Capable), nullptr))
               && Capable == SQL_TC_DDL_COMMIT;
    SQLINTEGER Bytes = 0;
    FCurrentCatalog.clear();
    if (SQL_SUCCEEDED(SQLGetConnectAttrW(FDbc, SQL_ATTR_CURRENT_CATALOG, Name, SQLINTEGER(sizeof Name) - 2, &Bytes)))
        FCurrentCatalog = FromW(Name, std::clamp<qsizetype>(Bytes / qsizetype(sizeof(SQLWCHAR)), 0, 255));
    // How the server compares names is its setting, asked once: every key
    // that names a table depends on it.
    TConnected Db;
    Db.Query = [this](const QString& Sql, int Columns) { return QueryRows(Sql, Columns); };
    Db.Product = FDbmsName;
    Db.Catalog = FCurrentCatalog;
    try {
        FExactNames = FDatabase->ComparesNamesExactly(Db);
    } catch (const Exception&) {
        // A server that does not say compares as its kind usually does.
        FExactNames = FDatabase->ComparesNamesExactly(TConnected());
    }
    FNode.clear();
    try {
        FNode = FDatabase->ConnectedNode(Db);
    } catch (const Exception&) {
        // Only the reports miss it.
    }
}

void TADOConnection::Close() noexcept
{
    if (!FDbc)
        return;
    SQLHDBC Dbc = FDbc;
    {
        std::lock_guard<std::mutex> Guard(FSpareLock);
        if (FSpare)
            SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(FSpare));
        FSpare = nullptr;
        ++FGeneration;
    }
    // A disconnect with a transaction open fails, and switching autocommit
    // back on would commit it: roll back first.
    // Autocommit stays off: were the rollback to fail, switching it on would
    // commit what is left.
    if (FInTransaction)
        SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
    if (!SQL_SUCCEEDED(SQLDisconnect(Dbc))) {
        SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
        SQLDisconnect(Dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
    FDbc = nullptr;
    FEnv = nullptr;
    FInTransaction = false;
    FDriverLibrary.clear();
    FKeys = TConnectionKeys();
    FDbmsName.clear();
    FDatabase = &GenericDatabase();
    FCurrentCatalog.clear();
    FIdentifierQuote.clear();
    FServerName.clear();
    FDatabaseName.clear();
    FNode.clear();
    FExactNames = false;
#ifdef __linux__
    std::lock_guard<std::mutex> Guard(FPeersLock);
    {
        const std::lock_guard<std::mutex> Registry(OwnedLock);
        for (const ino_t Inode : FOwnSockets)
            if (const auto It = Owned.find(Inode); It != Owned.end())
                Owned.erase(It);
    }
    FOwnSockets.clear();
    FPeers.clear();
#endif
}

void TADOConnection::BeginTrans()
{
    RequireOpen();
    if (FInTransaction)
        throw Exception(QStringLiteral("A transaction is already active on this connection"));
    Check(SQLSetConnectAttrW(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
          SQL_HANDLE_DBC, FDbc, "SQLSetConnectAttr");
    FInTransaction = true;
}

void TADOConnection::EndTransaction(bool Commit)
{
    RequireOpen();
    if (!FInTransaction)
        throw Exception(QStringLiteral("No transaction is active on this connection"));
    const SQLRETURN Rc = SQLEndTran(SQL_HANDLE_DBC, FDbc, Commit ? SQL_COMMIT : SQL_ROLLBACK);
    if (!SQL_SUCCEEDED(Rc)) {
        // The transaction is over for this connection either way. Whatever
        // the database kept of it is not committed: a failed commit is
        // rolled back, and autocommit comes back on only where that rollback
        // succeeded (switching it on commits what is still open). Unless the
        // connection is gone: then the commit may have gone through before
        // its answer was lost, and nobody here can say which.
        try {
            RaiseError(SQL_HANDLE_DBC, FDbc, Rc, "SQLEndTran");
        } catch (const EDatabaseError& E) {
            if (Commit && ConnectionLost(E.SqlState())) {
                FInTransaction = false;
                throw ECommitOutcomeUnknown(E.Message(), E.SqlState(), E.NativeError());
            }
            if (Commit && SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_ROLLBACK)))
                SQLSetConnectAttrW(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                                   SQL_IS_UINTEGER);
            FInTransaction = false;
            throw;
        }
    }
    FInTransaction = false;
    const SQLRETURN Reset =
        SQLSetConnectAttrW(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
    if (SQL_SUCCEEDED(Reset))
        return;
    if (!Commit)
        RaiseError(SQL_HANDLE_DBC, FDbc, Reset, "SQLSetConnectAttr");
    // The database has committed; what fails now (MariaDB's driver sends
    // its own statement to switch autocommit back on) cannot undo that, and
    // must not be taken for a failed commit. The connection is closed: with
    // autocommit left off its next statement would open a transaction that
    // nobody commits.
    QString State;
    QString Message = DiagnosticText(SQL_HANDLE_DBC, FDbc, &State);
    Close();
    FLostAfterCommit = Message.isEmpty() ? QStringLiteral("SQLSetConnectAttr failed") : Message;
}

bool TADOConnection::ConnectionLost(const QString& SqlState) const
{
    // Class 08 is a connection exception; 57P01 to 57P03 are PostgreSQL's
    // server shutting down under the session. Otherwise the driver is asked
    // whether the connection is still alive.
    if (SqlState.startsWith(QLatin1String("08")) || SqlState == QLatin1String("57P01")
        || SqlState == QLatin1String("57P02") || SqlState == QLatin1String("57P03"))
        return true;
    SQLUINTEGER Dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttrW(FDbc, SQL_ATTR_CONNECTION_DEAD, &Dead, SQL_IS_UINTEGER, nullptr))
        && Dead == SQL_CD_TRUE;
}

bool TADOConnection::LostBy(const Exception& Failure) const
{
    const auto* Database = dynamic_cast<const EDatabaseError*>(&Failure);
    return Database && (!Connected() || ConnectionLost(Database->SqlState()));
}

void TADOConnection::CommitTrans()
{
    EndTransaction(true);
}

void TADOConnection::RollbackTrans()
{
    EndTransaction(false);
}

void TADOConnection::OpenSchema(TSchemaInfo Schema, TADODataSet& DataSet)
{
    RequireOpen();
    DataSet.Close();
    switch (Schema) {
    case siTables:
        ReadTables(DataSet);
        break;
    case siForeignKeys:
        OpenForeignKeys(DataSet);
        break;
    }
}

namespace {

const QStringList ForeignKeyColumns = {
    QStringLiteral("PK_TABLE_CATALOG"), QStringLiteral("PK_TABLE_SCHEMA"), QStringLiteral("PK_TABLE_NAME"),
    QStringLiteral("PK_COLUMN_NAME"), QStringLiteral("FK_TABLE_CATALOG"), QStringLiteral("FK_TABLE_SCHEMA"),
    QStringLiteral("FK_TABLE_NAME"), QStringLiteral("FK_COLUMN_NAME"), QStringLiteral("ORDINAL"),
    QStringLiteral("UPDATE_RULE"), QStringLiteral("DELETE_RULE"), QStringLiteral("FK_NAME"),
    QStringLiteral("PK_NAME"), QStringLiteral("DEFERRABILITY")};
enum { FkCatalogColumn = 4, FkSchemaColumn = 5, FkTableColumn = 6, FkNameColumn = 11 };

} // namespace

const QStringList& ForeignKeyRowsetColumns()
{
    return ForeignKeyColumns;
}

void SortForeignKeyRows(std::vector<QStringList>& Rows)
{
    // One order for every source; within a key the source's own order (the
    // column's place) stands, also where the driver names no keys.
    std::stable_sort(Rows.begin(), Rows.end(), [](const QStringList& A, const QStringList& B) {
        for (int Column : {int(FkCatalogColumn), int(FkSchemaColumn), int(FkTableColumn), int(FkNameColumn)})
            if (int c = A[Column].compare(B[Column]))
                return c < 0;
        return false;
    });
}

// The catalogue's tables of the database the connection is attached to. Some
// drivers (MariaDB's) list every database on the server unless asked for one.
std::vector<QStringList> TADOConnection::Tables(const QString& Type, const QString& OfCatalog)
{
    const QString Wanted = OfCatalog.isEmpty() ? FCurrentCatalog : OfCatalog;
    QString Catalog = FDatabase->CatalogueNamesDatabase() ? Wanted : QString();
    QString TableType = Type;
    std::vector<QStringList> Rows = ReadRows(FDbc, FCancel, FQueryTimeout, 5, [&](Statement& Stmt) {
        Stmt.Check(SQLTablesW(Stmt.Handle(), const_cast<SQLWCHAR*>(ArgOrNull(Catalog)), ArgLength(Catalog), nullptr,
                              0, nullptr, 0, const_cast<SQLWCHAR*>(ArgOrNull(TableType)), ArgLength(TableType)),
                   "SQLTables");
    });
    if (!Wanted.isEmpty())
        Rows.erase(std::remove_if(Rows.begin(), Rows.end(),
                                  [&Wanted](const QStringList& Row) {
                                      return !Row[0].isEmpty() && Row[0].compare(Wanted, Qt::CaseInsensitive) != 0;
                                  }),
                   Rows.end());
    return Rows;
}

void TADOConnection::ReadTables(TADODataSet& DataSet, const QString& Catalog)
{
    static const QStringList Columns = {
        QStringLiteral("TABLE_CATALOG"), QStringLiteral("TABLE_SCHEMA"), QStringLiteral("TABLE_NAME"),
        QStringLiteral("TABLE_TYPE"), QStringLiteral("DESCRIPTION")};
    DataSet.Open(Columns, Tables(QString(), Catalog));
}

void TADOConnection::OpenTables(TADODataSet& DataSet, const QString& Catalog)
{
    RequireOpen();
    DataSet.Close();
    ReadTables(DataSet, Catalog);
}

std::vector<QStringList> TADOConnection::QueryRows(const QString& Sql, int Columns)
{
    RequireOpen();
    return ReadRows(FDbc, FCancel, FQueryTimeout, Columns,
                    [&](Statement& Stmt) { Stmt.ExecDirect(Sql, NarrowDriver()); });
}

void TADOConnection::OpenQuery(const QString& Sql, TADODataSet& DataSet)
{
    RequireOpen();
    DataSet.Close();
    // Run once: a query may have effects, so it is never run again to read
    // its values another way.
    Statement Stmt(static_cast<SQLHDBC>(FDbc));
    const TPublished Published(FCancel, Stmt, FQueryTimeout);
    Stmt.ExecDirect(Sql, NarrowDriver());
    const QStringList Columns = Stmt.ColumnNames();
    std::vector<QStringList> Rows;
    if (!Columns.isEmpty())
        Rows = Stmt.Rows(int(Columns.size()));
    DataSet.Open(Columns, std::move(Rows));
}

void TADOConnection::OpenForeignKeys(TADODataSet& DataSet)
{
    RequireOpen();
    DataSet.Close();
    std::vector<QStringList> Rows = ForeignKeysPerTable();
    SortForeignKeyRows(Rows);
    DataSet.Open(ForeignKeyColumns, std::move(Rows));
}

// ODBC answers foreign keys one referencing table at a time, so the generic
// path lists the base tables and asks for each, naming its schema (with no
// schema some drivers look only at their search path).
std::vector<QStringList> TADOConnection::ForeignKeysPerTable()
{
    std::vector<QStringList> Rows;
    for (const QStringList& Table : Tables(QStringLiteral("TABLE"))) {
        const QString& Catalog = Table[0];
        const QString& Schema = Table[1];
        const QString& Name = Table[2];
        const auto Request = [&](Statement& Stmt) {
            Stmt.Check(SQLForeignKeysW(Stmt.Handle(), nullptr, 0, nullptr, 0, nullptr, 0,
                                       const_cast<SQLWCHAR*>(ArgOrNull(Catalog)), ArgLength(Catalog),
                                       const_cast<SQLWCHAR*>(ArgOrNull(Schema)), ArgLength(Schema),
                                       const_cast<SQLWCHAR*>(W(Name)), ArgLength(Name)),
                       "SQLForeignKeys");
        };
        for (QStringList& Row : ReadRows(FDbc, FCancel, FQueryTimeout, int(ForeignKeyColumns.size()), Request))
            Rows.push_back(std::move(Row));
    }
    return Rows;
}

// ---------------------------------------------------------------------------

TADOCommand::TADOCommand(QObject* Parent) : QObject(Parent) {}

void TADOCommand::Execute()
{
    ExecuteEach(nullptr);
}

void TADOCommand::ExecuteEach(const std::function<void(int Place, qint64 Rows)>& OnResult)
{
    if (!FConnection)
        throw Exception(QStringLiteral("Missing Connection or ConnectionString"));
    if (!FConnection->Connected())
        throw Exception(QStringLiteral("Operation is not allowed when the connection is closed"));

    FRowsAffected = -1;
    FResultsRead = 0;
    const TADOConnection::TLent Lent = FConnection->LendStatement();
    Statement Stmt(static_cast<SQLHSTMT>(Lent.Handle), Statement::TLentHandle{});
    // Handed back once no one may cancel it any more (Published ends first).
    struct TGiveBack {
        TADOConnection& Connection;
        const TADOConnection::TLent& Lent;
        Statement& Stmt;
        ~TGiveBack()
        {
            Stmt.Release();
            Connection.TakeBack(Lent);
        }
    } GiveBack{*FConnection, Lent, Stmt};
    // A kept handle has the timeout its last statement had.
    if (Lent.Kept && FQueryTimeout <= 0)
        SQLSetStmtAttrW(Stmt.Handle(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(0)), 0);
    const TPublished Published(FCancel, Stmt, FQueryTimeout);
    Stmt.ExecDirect(FCommandText, FConnection->NarrowDriver());
    // A text of several statements may fail in a later one; walk every result
    // so that such a failure is not taken for success. The counts of the
    // results that changed rows add up.
    qint64 Affected = -1;
    for (;;) {
        const qint64 Count = Stmt.RowCount();
        if (Count >= 0)
            Affected = std::max<qint64>(Affected, 0) + Count;
        if (OnResult)
            OnResult(FResultsRead, Count);
        ++FResultsRead;
        SQLRETURN Rc = SQLMoreResults(Stmt.Handle());
        if (Rc == SQL_NO_DATA)
            break;
        Stmt.Check(Rc, "SQLMoreResults");
    }
    FRowsAffected = Affected;
}

void TADOCommand::Cancel() noexcept
{
    FCancel.Cancel();
}

void TADOCommand::ResetCancel() noexcept
{
    FCancel.Reset();
}

void TCancelPoint::Cancel() noexcept
{
    std::lock_guard<std::mutex> Guard(Lock);
    if (Running)
        SQLCancel(static_cast<SQLHSTMT>(Running));
    else
        Pending = true;
}

void TCancelPoint::Reset() noexcept
{
    std::lock_guard<std::mutex> Guard(Lock);
    Pending = false;
}
