#include "BatchRun.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Catalogue.h"
#include "Exceptions.h"
#include "StrUtils.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

#include <chrono>
#include <memory>
#include <thread>

namespace {

const QString Placeholder = QStringLiteral("%TABLE%");
const QString QuotedPlaceholder = QStringLiteral("%QUOTED_TABLE%");

// A name as a message shows it: characters that would break the line or cut
// the text are written as escapes.
QString Visible(QString Name)
{
    Name.replace(QChar(0), QLatin1String("\\0"));
    Name.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    Name.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return Name;
}

// A mixed-case name that %TABLE% inserted bare, on a database that folds
// unquoted names, is looked for in the other case: when the table is then
// missing, say why. A name that exists in the folded case runs as before.
QString FoldingHint(const Exception& Failure, const QString& Template, const QString& Table,
                    const TIdentifierRules& Rules)
{
    const auto* Database = dynamic_cast<const EDatabaseError*>(&Failure);
    if (!Database || !UsesPlainPlaceholder(Template))
        return QString();
    const bool ToLower = Rules.Dialect() == TIdentifierRules::dlPostgreSQL;
    const bool ToUpper = Rules.Dialect() == TIdentifierRules::dlOracle;
    // 42P01: PostgreSQL's undefined table; 42S02: ODBC's "table not found".
    if ((!ToLower && !ToUpper) || (Database->SqlState() != QLatin1String("42P01")
                                   && Database->SqlState() != QLatin1String("42S02")))
        return QString();
    QList<TNamePart> Parts;
    if (!ParseTableEntry(Table, Rules, Parts))
        return QString();
    bool OtherCase = false;
    for (const TNamePart& Part : Parts)
        if (!Part.Quoted && Part.Name != (ToLower ? Part.Name.toLower() : Part.Name.toUpper()))
            OtherCase = true;
    if (!OtherCase)
        return QString();
    return QStringLiteral("\n%1 folds unquoted names to %2 case: use %QUOTED_TABLE% for %3")
        .arg(ToLower ? QStringLiteral("PostgreSQL") : QStringLiteral("Oracle"),
             ToLower ? QStringLiteral("lower") : QStringLiteral("upper"), Table);
}

} // namespace

QStringList TemplateLines(const QString& EditorText)
{
    QStringList Lines = EditorText.split(QLatin1Char('\n'));
    if (!Lines.isEmpty() && Lines.back().isEmpty())
        Lines.removeLast();
    return Lines;
}

QString TemplateText(const QStringList& Lines)
{
    QString Text;
    for (const QString& Line : Lines) {
        Text += Line;
        Text += QLatin1String("\r\n");
    }
    return Text;
}

QString TemplateAsSent(const QString& EditorText)
{
    return TemplateText(TemplateLines(EditorText));
}

void CheckBatchInput(int TableCount, const QString& Template)
{
    if (TableCount == 0)
        throw Exception(QStringLiteral("No tables selected"));
    if (IsBlank(Template))
        throw Exception(QStringLiteral("No command text specified"));
    if (!UsesPlainPlaceholder(Template) && !UsesQuotedPlaceholder(Template))
        throw Exception(QStringLiteral("Table variable \"%TABLE%\" is missing"));
}

bool UsesPlainPlaceholder(const QString& Template)
{
    return IndexOfNoCase(Template, Placeholder) >= 0;
}

bool UsesQuotedPlaceholder(const QString& Template)
{
    return IndexOfNoCase(Template, QuotedPlaceholder) >= 0;
}

QString ExpandStatement(const QString& Template, const QString& Table, const QString& QuotedName)
{
    // Only the letters a to z match without regard to case, as everywhere a
    // placeholder is looked for.
    QString Statement;
    Statement.reserve(Template.size() + std::max(Table.size(), QuotedName.size()));
    qsizetype Start = 0;
    for (qsizetype At = Template.indexOf(QLatin1Char('%')); At >= 0; At = Template.indexOf(QLatin1Char('%'), At)) {
        const QString* Found = nullptr;
        if (StartsWithNoCase(Template, At, Placeholder))
            Found = &Placeholder;
        else if (StartsWithNoCase(Template, At, QuotedPlaceholder))
            Found = &QuotedPlaceholder;
        if (!Found) {
            ++At;
            continue;
        }
        Statement += QStringView(Template).mid(Start, At - Start);
        Statement += Found == &Placeholder ? Table : QuotedName;
        At += Found->size();
        Start = At;
    }
    Statement += QStringView(Template).mid(Start);
    return Statement;
}

QString SelfCommittingVerb(const QString& Template)
{
    // The first word of each statement, after blanks and comments.
    static const QRegularExpression Statement(
        QStringLiteral("(?:^|;)(?:\\s|/\\*.*?\\*/|--[^\\n]*(?:\\n|$)|#[^\\n]*(?:\\n|$))*([A-Za-z]+)"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QStringList Verbs = {
        QStringLiteral("alter"),    QStringLiteral("analyze"), QStringLiteral("begin"),  QStringLiteral("commit"),
        QStringLiteral("create"),   QStringLiteral("drop"),    QStringLiteral("flush"),  QStringLiteral("grant"),
        QStringLiteral("install"),  QStringLiteral("lock"),    QStringLiteral("optimize"), QStringLiteral("rename"),
        QStringLiteral("repair"),   QStringLiteral("revoke"),  QStringLiteral("start"),  QStringLiteral("truncate"),
        QStringLiteral("uninstall"), QStringLiteral("unlock")};
    for (auto It = Statement.globalMatch(Template); It.hasNext();) {
        const QString Verb = It.next().captured(1).toLower();
        if (Verbs.contains(Verb))
            return Verb;
    }
    return QString();
}

void CheckTransactionTemplate(const TADOConnection& Connection, const QString& Template, bool UseTransaction)
{
    if (!UseTransaction || !Connection.DdlCommits())
        return;
    const QString Verb = SelfCommittingVerb(Template);
    if (Verb.isEmpty())
        return;
    const QString Database = Connection.DbmsName().isEmpty() ? QStringLiteral("this database") : Connection.DbmsName();
    throw Exception(QStringLiteral("The template's \"%1\" commits at once on %2, so the transaction could not undo "
                                   "it at a failure: switch the transaction off, or use delete instead")
                        .arg(Verb, Database));
}

QList<THoldingRowsQuery> HoldingRowsQueries(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                            const TIdentifierRules& Rules, int Batch)
{
    // One row of columns: a union of as many selects costs PostgreSQL several
    // times more to plan.
    QList<THoldingRowsQuery> Queries;
    for (qsizetype First = 0; First < Indexes.size(); First += Batch) {
        THoldingRowsQuery Query;
        Query.Indexes = Indexes.mid(First, Batch);
        QStringList Columns;
        for (int Index : Query.Indexes)
            Columns << QStringLiteral("case when exists (select 1 from %1) then 1 else 0 end")
                           .arg(Tables[Index].ReadWith(Rules).Quoted());
        Query.Sql = QStringLiteral("select ") + Columns.join(QStringLiteral(",\n       "));
        Queries << Query;
    }
    return Queries;
}

QString TablesWithoutPagesQuery(const QList<TTableName>& Tables, const QList<int>& Indexes,
                                const TIdentifierRules& Rules)
{
    if (Rules.Dialect() != TIdentifierRules::dlPostgreSQL || Indexes.isEmpty())
        return QString();
    QStringList Values;
    for (int Index : Indexes)
        Values << QStringLiteral("(%1, %2)").arg(Index).arg(SqlStringLiteral(Tables[Index].ReadWith(Rules).Quoted()));
    return QStringLiteral("select t.i from (values %1) t(i, name) "
                          "join pg_class c on c.oid = to_regclass(t.name) join pg_am a on a.oid = c.relam "
                          "where c.relkind = 'r' and a.amname = 'heap' and pg_relation_size(c.oid) = 0")
        .arg(Values.join(QStringLiteral(", ")));
}

QString RefusalFor(const QString& Template, const QString& Table, const TIdentifierRules& Rules)
{
    if (UsesPlainPlaceholder(Template) && !IsPlainEntry(Table, Rules))
        return QStringLiteral("Not run: \"%1\" is not a plain name for %TABLE%; use %QUOTED_TABLE% to have it quoted.")
            .arg(Visible(Table));
    if (UsesQuotedPlaceholder(Template) && Rules.Quote().isEmpty())
        return QStringLiteral("Not run: the database names no identifier quote character for %QUOTED_TABLE%.");
    return QString();
}

void CheckKeyDeferralInput(bool DeferKeys, bool UseTransaction)
{
    if (DeferKeys && !UseTransaction)
        throw Exception(QStringLiteral("Foreign keys can only be checked at the end of the run when it runs in one "
                                       "transaction: switch the transaction on, or the checking off"));
}

TKeyDeferral PrepareKeyDeferral(TADOConnection& Connection, const QList<TTableName>& Tables, bool UseTransaction)
{
    CheckKeyDeferralInput(true, UseTransaction);
    const TIdentifierRules Rules = IdentifierRules(Connection);
    const QString AtCommit = QStringLiteral("*** Foreign keys checked at the end of the run, by the database at the commit");
    const QString Counting =
        QStringLiteral("*** Foreign keys checked at the end of the run, by counting orphaned rows before the commit");
    auto InvolvedKeys = [&] {
        std::unique_ptr<TADODataSet> Rows = GetForeignKeys(Connection);
        return KeysInvolving(ReadForeignKeys(*Rows, Rules), Tables, Rules);
    };
    TKeyDeferral Deferral;
    switch (Rules.Dialect()) {
    case TIdentifierRules::dlSQLite:
        // Switched off again by the commit or the rollback. The commit's
        // refusal names no key: counting first names them.
        Deferral.Begin << QStringLiteral("pragma defer_foreign_keys = on");
        Deferral.Counted = InvolvedKeys();
        Deferral.Milestone = AtCommit;
        return Deferral;
    case TIdentifierRules::dlPostgreSQL: {
        const QList<TForeignKey> Keys = InvolvedKeys();
        QStringList Fixed;
        for (const TForeignKey& Key : Keys)
            if (!Key.Deferrable)
                Fixed << KeyText(Key);
        // The commit's refusal names one key; counting first names them all.
        Deferral.Counted = Keys;
        if (Fixed.isEmpty()) {
            Deferral.Begin << QStringLiteral("set constraints all deferred");
            Deferral.Milestone = AtCommit;
            return Deferral;
        }
        // Replica mode fires no key triggers until the transaction ends;
        // whether this login may set it is asked of the server itself.
        const QString Replica = QStringLiteral("set local session_replication_role = replica");
        try {
            TTransactionScope Probe(Connection);
            TADOCommand Command;
            Command.SetConnection(&Connection);
            Command.SetCommandText(Replica);
            Command.Execute();
            Probe.Rollback();
        } catch (const Exception& E) {
            throw Exception(QStringLiteral("Foreign keys cannot be checked at the end of the run: these keys are not "
                                           "deferrable, and the login may not switch the replication role (%1).\n\n"
                                           "%2\n\nDeclare the keys DEFERRABLE, run with a login allowed to set "
                                           "session_replication_role, or use a template such as "
                                           "\"truncate table %QUOTED_TABLE% cascade\".")
                                .arg(E.Message().simplified(), Fixed.join(QLatin1Char('\n'))));
        }
        Deferral.Begin << Replica;
        Deferral.Milestone = Counting;
        return Deferral;
    }
    case TIdentifierRules::dlMySQL: {
        // A session setting, not undone by the rollback: set back as it was.
        const std::vector<QStringList> Was = Connection.QueryRows(QStringLiteral("select @@foreign_key_checks"), 1);
        Deferral.Counted = InvolvedKeys();
        Deferral.Begin << QStringLiteral("set foreign_key_checks = 0");
        Deferral.End << QStringLiteral("set foreign_key_checks = %1")
                            .arg(!Was.empty() && Was.front()[0] == QLatin1String("0") ? 0 : 1);
        Deferral.Milestone = Counting;
        return Deferral;
    }
    default:
        throw Exception(QStringLiteral("Checking foreign keys at the end of the run is not supported on %1")
                            .arg(Connection.DbmsName().isEmpty() ? QStringLiteral("this database")
                                                                 : Connection.DbmsName()));
    }
}

const char* const CommitOutcomeUnknownLine = "*** Connection lost during commit: the outcome is unknown";

TTransactionScope::TTransactionScope(TADOConnection& Connection) : FConnection(Connection)
{
    FConnection.BeginTrans();
    FOpen = true;
}

TTransactionScope::~TTransactionScope()
{
    if (!FOpen)
        return;
    try {
        FConnection.RollbackTrans();
    } catch (...) {
        // Nothing more can be done here; closing the connection rolls back too.
    }
}

void TTransactionScope::Commit()
{
    try {
        FConnection.CommitTrans();
    } catch (...) {
        FOpen = FConnection.InTransaction();
        throw;
    }
    FOpen = false;
}

void TTransactionScope::Rollback()
{
    FOpen = false;
    FConnection.RollbackTrans();
}

TBatchRun::TBatchRun(TADOConnection& Connection, TADOCommand& Command)
    : FConnection(Connection), FCommand(Command)
{
}

void TBatchRun::Stop() noexcept
{
    FStop.store(true);
    // The statement running may be the template's or one of the program's
    // own queries (which tables hold rows, orphaned rows).
    FCommand.Cancel();
    FConnection.Cancel();
}

void TBatchRun::Stop(const QString& Message)
{
    {
        std::lock_guard<std::mutex> Lock(FStopLock);
        if (FStopReason.isEmpty())
            FStopReason = Message;
    }
    Stop();
}

QString TBatchRun::StopLine() const
{
    std::lock_guard<std::mutex> Lock(FStopLock);
    return FStopReason.isEmpty() ? StopMessage : FStopReason;
}

void TBatchRun::WaitUnlessStopped(int Milliseconds) const
{
    for (int Waited = 0; Waited < Milliseconds && !StopRequested(); Waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, Milliseconds - Waited)));
}

void TBatchRun::CancelAgain() noexcept
{
    if (FStop.load()) {
        FCommand.Cancel();
        FConnection.Cancel();
    }
}

void TBatchRun::Log(const QString& Text, TLogKind Kind)
{
    if (OnLog)
        OnLog(Text, Kind);
}

bool IsTemporaryFailure(const QString& SqlState, int NativeError, bool MySqlCodes, bool ConnectionLost)
{
    if (ConnectionLost || SqlState == QLatin1String("40001") || SqlState == QLatin1String("40P01"))
        return true;
    return MySqlCodes && (NativeError == 1213 || NativeError == 1205 || NativeError == 1047);
}

void TBatchRun::NoteFailure(const Exception& E)
{
    if (FFailure.Noted)
        return;
    FFailure.Noted = true;
    FFailure.Message = E.Message();
    const auto* Database = dynamic_cast<const EDatabaseError*>(&E);
    if (!Database)
        return;
    FFailure.ConnectionLost = FConnection.ConnectionLost(Database->SqlState());
    FFailure.Temporary =
        IsTemporaryFailure(Database->SqlState(), Database->NativeError(),
                           IdentifierRules(FConnection).Dialect() == TIdentifierRules::dlMySQL, FFailure.ConnectionLost);
}

TBatchResult TBatchRun::Run(const QList<TTableName>& Listed, const QString& Template, bool UseTransaction)
{
    // The names as the connected database reads them.
    const QList<TTableName> Tables = ReadAllWith(Listed, IdentifierRules(FConnection));
    for (int Try = 0;; ++Try) {
        FFailure = TFailure();
        TBatchResult Result = RunOnce(Tables, Template, UseTransaction);
        // Only a run that was rolled back whole is run again: without the
        // transaction some statements stayed done.
        Result.Temporary = UseTransaction && Result.Outcome == TBatchOutcome::boRolledBack && FFailure.Temporary;
        if (!Result.Temporary || Try >= Retries || StopRequested())
            return Result;
        Log(QStringLiteral("*** Retrying after a conflict (%1 of %2): %3")
                .arg(Try + 1)
                .arg(Retries)
                .arg(FFailure.Message.section(QLatin1Char('\n'), 0, 0).trimmed()),
            TLogKind::lkMilestone);
        // 0.1, 0.2, 0.4 s ... with a quarter either way, so that runs that
        // collided do not collide again in step.
        const int Base = 100 << std::min(Try, 6);
        const int Wait = Base * 3 / 4 + int(QRandomGenerator::global()->bounded(Base / 2 + 1));
        WaitUnlessStopped(Wait);
        if (StopRequested()) {
            Log(StopLine(), TLogKind::lkMilestone);
            Result.Outcome = TBatchOutcome::boStopped;
            return Result;
        }
        if (FFailure.ConnectionLost) {
            // The server dropped what the lost connection had open.
            FConnection.Close();
            try {
                FConnection.Open();
            } catch (const Exception& E) {
                Log(E.Message(), TLogKind::lkFailure);
                return Result;
            }
        }
    }
}

// One try of a run: the statements between the transaction's start and its
// end, each step returning the run's result where it ends the try. The keys'
// checks come back before the transaction ends, whichever way the try ends.
class TBatchRun::TAttempt {
public:
    TAttempt(TBatchRun& Run, const QList<TTableName>& Tables, const QString& Template, bool UseTransaction)
        : R(Run), Tables(Tables), Template(Template), UseTransaction(UseTransaction),
          Rules(IdentifierRules(Run.FConnection)), Empty(size_t(Tables.size()), 0)
    {
    }
    TAttempt(const TAttempt&) = delete;
    TAttempt& operator=(const TAttempt&) = delete;
    ~TAttempt() { RestoreKeys(); }

    TBatchResult Run();

private:
    using TEnded = std::optional<TBatchResult>;
    void RecordStatements();
    TEnded Begin();
    TEnded FindEmptyTables();
    TEnded RunStatements();
    TEnded RestartIdentities(QStringList& AfterCommit);
    TEnded CheckOrphans();
    TBatchResult Finish(const QStringList& AfterCommit);

    void RunOwn(const QString& Sql);
    void RestoreKeys();
    bool CountOrphans();
    TBatchResult Stopped();
    TBatchResult RolledBack(TTransactionScope* Scope);
    TBatchResult FailedInTransaction(const QString& Message);

    TBatchRun& R;
    const QList<TTableName>& Tables;
    const QString& Template;
    const bool UseTransaction;
    const TIdentifierRules Rules;
    TBatchResult Result;
    std::unique_ptr<TTransactionScope> Transaction;
    bool KeysDeferred = false;
    // Per table, whether it holds no rows and its statement is skipped.
    std::vector<char> Empty;
};

TBatchResult TBatchRun::RunOnce(const QList<TTableName>& Tables, const QString& Template, bool UseTransaction)
{
    return TAttempt(*this, Tables, Template, UseTransaction).Run();
}

TBatchResult TBatchRun::TAttempt::Run()
{
    RecordStatements();
    // A cancel left over from an earlier run must not fail this one; a Stop
    // of this run is kept in FStop.
    if (!R.StopRequested()) {
        R.FCommand.ResetCancel();
        R.FConnection.ResetCancel();
    }
    // Refused before anything runs; the callers check it first themselves.
    if (const QString Refusal = TransactionsOffRefusal(R.FConnection.Keys(), UseTransaction); !Refusal.isEmpty())
        throw Exception(Refusal);
    CheckTransactionTemplate(R.FConnection, Template, UseTransaction);
    if (R.Reseed)
        CheckReseedSupported(R.FConnection);
    CheckKeyDeferralInput(R.DeferKeys.has_value(), UseTransaction);
    QStringList AfterCommit;
    for (TEnded (TAttempt::*Step)() : {&TAttempt::Begin, &TAttempt::FindEmptyTables, &TAttempt::RunStatements})
        if (TEnded Ended = (this->*Step)())
            return *Ended;
    if (TEnded Ended = RestartIdentities(AfterCommit))
        return *Ended;
    if (TEnded Ended = CheckOrphans())
        return *Ended;
    return Finish(AfterCommit);
}

void TBatchRun::TAttempt::RecordStatements()
{
    const bool Quoting = UsesQuotedPlaceholder(Template) && !Rules.Quote().isEmpty();
    R.FResults.clear();
    R.FResults.reserve(Tables.size());
    for (const TTableName& Table : Tables) {
        TTableResult Record;
        Record.Table = Table.Entry();
        Record.Statement = ExpandStatement(Template, Table.Entry(), Quoting ? Table.Quoted() : QString());
        R.FResults.append(Record);
    }
}

// A statement of the program's own, logged and run like the template's.
void TBatchRun::TAttempt::RunOwn(const QString& Sql)
{
    R.FCommand.SetCommandText(Sql);
    R.Log(Sql, TLogKind::lkStatement);
    if (R.Execute)
        R.Execute(R.FCommand);
    else
        R.FCommand.Execute();
}

// A failure here is logged and the run goes on ending.
void TBatchRun::TAttempt::RestoreKeys()
{
    if (!KeysDeferred)
        return;
    KeysDeferred = false;
    for (const QString& Sql : R.DeferKeys->End) {
        try {
            RunOwn(Sql);
        } catch (const Exception& E) {
            R.Log(E.Message(), TLogKind::lkFailure);
        }
    }
}

TBatchResult TBatchRun::TAttempt::Stopped()
{
    R.Log(R.StopLine(), TLogKind::lkMilestone);
    RestoreKeys();
    if (Transaction) {
        // A database may have ended the transaction itself when its
        // statement was cancelled (SQLite rolls back at an interrupt);
        // either way nothing was committed, and the run has stopped.
        try {
            Transaction->Rollback();
        } catch (const Exception& E) {
            R.Log(E.Message(), TLogKind::lkFailure);
        }
        R.Log(QStringLiteral("*** Transaction rollback"), TLogKind::lkMilestone);
    } else {
        // Without the transaction what ran stays done: say how much.
        R.Log(QStringLiteral("*** %1 of %2 statements completed before the stop")
                  .arg(Result.Executed)
                  .arg(Tables.size()),
              TLogKind::lkMilestone);
    }
    Result.Outcome = TBatchOutcome::boStopped;
    return Result;
}

// Whatever ends a run in a transaction, its last line says that nothing was
// committed; a rollback that fails (the connection is gone) adds its reason,
// and the server discards the transaction with the connection.
TBatchResult TBatchRun::TAttempt::RolledBack(TTransactionScope* Scope)
{
    RestoreKeys();
    QString Line = QStringLiteral("*** Transaction rollback");
    try {
        if (Scope)
            Scope->Rollback();
    } catch (const Exception& E) {
        Line += QStringLiteral(" (the rollback failed, nothing was committed: %1)").arg(E.Message().simplified());
    }
    R.Log(Line, TLogKind::lkMilestone);
    Result.Outcome = TBatchOutcome::boRolledBack;
    return Result;
}

// A failure of the program's own work inside the transaction (its message
// logged unless already said) ends the run like a statement's.
TBatchResult TBatchRun::TAttempt::FailedInTransaction(const QString& Message)
{
    ++Result.Failed;
    if (!Message.isEmpty())
        R.Log(Message, TLogKind::lkFailure);
    if (R.StopRequested())
        return Stopped();
    return RolledBack(Transaction.get());
}

// The transaction's start, and the keys' checks put off where asked.
TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::Begin()
{
    if (!UseTransaction)
        return std::nullopt;
    R.Log(QStringLiteral("*** Transaction start"), TLogKind::lkMilestone);
    try {
        Transaction = std::make_unique<TTransactionScope>(R.FConnection);
    } catch (const Exception& E) {
        R.NoteFailure(E);
        ++Result.Failed;
        R.Log(E.Message(), TLogKind::lkFailure);
        return RolledBack(nullptr);
    }
    if (R.DeferKeys) {
        R.Log(R.DeferKeys->Milestone, TLogKind::lkMilestone);
        try {
            KeysDeferred = true;
            for (const QString& Sql : R.DeferKeys->Begin)
                RunOwn(Sql);
        } catch (const Exception& E) {
            R.NoteFailure(E);
            return FailedInTransaction(E.Message());
        }
    }
    return std::nullopt;
}

// With SkipEmpty, which tables hold no rows, asked inside the transaction.
TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::FindEmptyTables()
{
    if (!R.SkipEmpty)
        return std::nullopt;
    // A table the template refuses is not asked about: its refusal is
    // reported in its turn, as without the option.
    QList<int> Asked;
    for (int Index = 0; Index < Tables.size(); ++Index)
        if (RefusalFor(Template, Tables[Index].Entry(), Rules).isEmpty())
            Asked << Index;
    try {
        const QString WithoutPages = TablesWithoutPagesQuery(Tables, Asked, Rules);
        if (!WithoutPages.isEmpty()) {
            R.Log(WithoutPages, TLogKind::lkStatement);
            for (const QStringList& Row : R.FConnection.QueryRows(WithoutPages, 1))
                Empty[size_t(Row[0].toInt())] = 1;
            Asked.removeIf([this](int Index) { return Empty[size_t(Index)] != 0; });
        }
        for (const THoldingRowsQuery& Query : HoldingRowsQueries(Tables, Asked, Rules)) {
            if (R.StopRequested())
                return Stopped();
            R.Log(Query.Sql, TLogKind::lkStatement);
            const std::vector<QStringList> Rows = R.FConnection.QueryRows(Query.Sql, int(Query.Indexes.size()));
            for (int k = 0; k < Query.Indexes.size() && !Rows.empty(); ++k)
                if (Rows.front().value(k).trimmed() == QLatin1String("0"))
                    Empty[size_t(Query.Indexes[k])] = 1;
        }
        const auto Holding = std::count(Empty.begin(), Empty.end(), 0);
        R.Log(QStringLiteral("*** Skipping empty tables: %1 of %2 tables hold rows").arg(Holding).arg(Tables.size()),
              TLogKind::lkMilestone);
    } catch (const Exception& E) {
        R.NoteFailure(E);
        if (Transaction)
            return FailedInTransaction(E.Message());
        // Without the transaction nothing is undone anyway: every table is
        // run, as without the option.
        ++Result.Failed;
        R.Log(E.Message(), TLogKind::lkFailure);
        std::fill(Empty.begin(), Empty.end(), 0);
    }
    return std::nullopt;
}

// The template's statement for each table in turn.
TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::RunStatements()
{
    for (int Index = 0; Index < Tables.size(); ++Index) {
        const QString& Table = Tables[Index].Entry();
        if (R.StopRequested())
            return Stopped();
        TTableResult& Record = R.FResults[Index];
        if (Empty[size_t(Index)]) {
            Record.Outcome = TTableResult::trSkipped;
            if (R.OnTableSkipped)
                R.OnTableSkipped(Index, Table);
            continue;
        }
        if (R.OnTableStart)
            R.OnTableStart(Index, Table);
        const QString Statement = Record.Statement;
        R.FCommand.SetCommandText(Statement);
        QElapsedTimer Clock;
        Clock.start();
        try {
            R.Log(Statement, TLogKind::lkStatement);
            const QString Refusal = RefusalFor(Template, Table, Rules);
            if (!Refusal.isEmpty())
                throw Exception(Refusal);
            if (R.Execute)
                R.Execute(R.FCommand);
            else
                R.FCommand.Execute();
            ++Result.Executed;
            Record.Outcome = TTableResult::trSucceeded;
            Record.Milliseconds = Clock.elapsed();
            Record.RowsAffected = R.FCommand.RowsAffected();
        } catch (const Exception& E) {
            R.NoteFailure(E);
            ++Result.Failed;
            const QString Message = E.Message() + FoldingHint(E, Template, Table, Rules);
            Record.Outcome = TTableResult::trFailed;
            Record.Milliseconds = Clock.elapsed();
            Record.Message = E.Message();
            if (const auto* Database = dynamic_cast<const EDatabaseError*>(&E))
                Record.SqlState = Database->SqlState();
            R.Log(Message, TLogKind::lkFailure);
            if (R.OnTableFailed)
                R.OnTableFailed(Index, Message);
            if (R.StopRequested())
                return Stopped();
            if (Transaction)
                return RolledBack(Transaction.get());
        }
    }
    if (R.StopRequested())
        return Stopped();
    return std::nullopt;
}

// With Reseed and every statement done, the identities restarted: in the
// transaction, or kept in AfterCommit where such statements commit on their
// own.
TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::RestartIdentities(QStringList& AfterCommit)
{
    if (!R.Reseed || Result.Failed != 0)
        return std::nullopt;
    try {
        bool CommitsOnItsOwn = false;
        const QStringList Statements = ReseedStatements(R.FConnection, Tables, CommitsOnItsOwn);
        if (CommitsOnItsOwn)
            AfterCommit = Statements;
        else
            for (const QString& Sql : Statements)
                RunOwn(Sql);
    } catch (const Exception& E) {
        R.NoteFailure(E);
        ++Result.Failed;
        R.Log(E.Message(), TLogKind::lkFailure);
        if (R.StopRequested())
            return Stopped();
        if (Transaction)
            return RolledBack(Transaction.get());
    }
    return std::nullopt;
}

// The rows that the run left referencing nothing, named per key; true when
// there are any.
bool TBatchRun::TAttempt::CountOrphans()
{
    const QString Sql = OrphanCountQuery(R.DeferKeys->Counted, Rules);
    R.Log(Sql, TLogKind::lkStatement);
    bool Found = false;
    for (const QStringList& Row : R.FConnection.QueryRows(Sql, 2)) {
        const qint64 Count = Row[1].toLongLong();
        if (Count == 0)
            continue;
        const TForeignKey& Key = R.DeferKeys->Counted[Row[0].toInt()];
        R.Log(QStringLiteral("Foreign key %1: %2 %3 no row of %4")
                  .arg(KeyText(Key))
                  .arg(Count)
                  .arg(Count == 1 ? QStringLiteral("row of %1 references").arg(Key.Referencing)
                                  : QStringLiteral("rows of %1 reference").arg(Key.Referencing),
                       Key.Referenced),
              TLogKind::lkFailure);
        Found = true;
    }
    return Found;
}

// With the keys' checks put off, the run fails before its commit where it
// left rows referencing nothing.
TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::CheckOrphans()
{
    if (!R.DeferKeys || !Transaction || Result.Failed != 0 || R.DeferKeys->Counted.isEmpty())
        return std::nullopt;
    try {
        if (CountOrphans())
            return FailedInTransaction(QString());
    } catch (const Exception& E) {
        R.NoteFailure(E);
        return FailedInTransaction(E.Message());
    }
    return std::nullopt;
}

// The summary, the commit, and what commits on its own after it.
TBatchResult TBatchRun::TAttempt::Finish(const QStringList& AfterCommit)
{
    R.Log(Result.Failed ? QStringLiteral("*** Batch completed with errors")
                        : QStringLiteral("*** Batch completed succesfully"),
          TLogKind::lkMilestone);
    Result.Outcome = Result.Failed ? TBatchOutcome::boCompletedWithErrors : TBatchOutcome::boSucceeded;
    if (Transaction) {
        // A stop that came while the summary was logged still wins.
        if (R.StopRequested())
            return Stopped();
        RestoreKeys();
        try {
            Transaction->Commit();
        } catch (const ECommitOutcomeUnknown& E) {
            // Never reported as a rollback: the database may well have
            // committed before the connection went.
            ++Result.Failed;
            R.Log(E.Message(), TLogKind::lkFailure);
            R.Log(QString::fromLatin1(CommitOutcomeUnknownLine), TLogKind::lkMilestone);
            Result.Outcome = TBatchOutcome::boOutcomeUnknown;
            return Result;
        } catch (const Exception& E) {
            R.NoteFailure(E);
            // Nothing was committed, whatever the summary said: the run failed.
            ++Result.Failed;
            R.Log(E.Message(), TLogKind::lkFailure);
            R.Log(QStringLiteral("*** Transaction rollback"), TLogKind::lkMilestone);
            Result.Outcome = TBatchOutcome::boRolledBack;
            return Result;
        }
        if (R.OnCommitted)
            R.OnCommitted(!AfterCommit.isEmpty());
        R.Log(QStringLiteral("*** Transaction commit"), TLogKind::lkMilestone);
    }
    // These commit on their own: a failure can no longer undo the run.
    for (const QString& Sql : AfterCommit) {
        try {
            RunOwn(Sql);
        } catch (const Exception& E) {
            ++Result.Failed;
            R.Log(E.Message(), TLogKind::lkFailure);
            R.Log(QStringLiteral("*** Identities not restarted: the tables were emptied%1")
                      .arg(Transaction ? QStringLiteral(" and committed") : QString()),
                  TLogKind::lkMilestone);
            Result.Outcome = TBatchOutcome::boCompletedWithErrors;
            break;
        }
    }
    return Result;
}
