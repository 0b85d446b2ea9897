#include "BatchRun.h"

#include "ADODB.h"
#include "Catalogue.h"
#include "Exceptions.h"
#include "PreparedRun.h"
#include "Reconnect.h"
#include "StrUtils.h"
#include "Template.h"
#include "Transaction.h"

#include <QElapsedTimer>
#include <QHash>
#include <QScopeGuard>

#include <array>

#include <algorithm>

#include <chrono>
#include <memory>
#include <thread>

TBatchRun::TBatchRun(TADOConnection& Connection, TADOCommand& Command)
    : FConnection(Connection), FCommand(Command)
{
}

TBatchRun::~TBatchRun()
{
    Settle();
    if (FWatch.joinable())
        FWatch.join();
}

void TBatchRun::Settle() noexcept
{
    {
        std::lock_guard<std::mutex> Guard(FWatchLock);
        FSettled = true;
    }
    FWatchChanged.notify_all();
}

void TBatchRun::WatchTheCancel() noexcept
{
    std::lock_guard<std::mutex> Guard(FWatchLock);
    if (FWatch.joinable() || FSettled)
        return;
    try {
        FWatch = std::thread([this] {
            std::unique_lock<std::mutex> Lock(FWatchLock);
            if (FWatchChanged.wait_for(Lock, std::chrono::seconds(CancelSeconds), [this] { return FSettled; }))
                return;
            FSevered = true;
            Lock.unlock();
            FConnection.Sever();
        });
    } catch (...) {
        // Without a thread the cancel is only asked.
    }
}

void TBatchRun::Stop() noexcept
{
    FStop.store(true);
    // Before the cancel, which may itself wait on the server for ever.
    WatchTheCancel();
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

void TBatchRun::NoteFailure(const Exception& E)
{
    if (!FFailure)
        FFailure = ClassifyFailure(E, FConnection);
}

TBatchResult TBatchRun::Run(const TPreparedRun& Prepared, TRetryBudget* Budget)
{
    const bool UseTransaction = Prepared.Options.Transaction;
    TRetryBudget Own(Prepared.Options);
    TRetryBudget& Retries = Budget ? *Budget : Own;
    FAttempts.clear();
    // However the run ends, a stop has nothing more to end.
    const auto Settled = qScopeGuard([this] { Settle(); });
    for (;;) {
        FFailure.reset();
        FAttempts.append(TAttemptResult());
        FAttempts.last().Node = FConnection.Node();
        FAttempts.last().Role = FConnection.Role();
        QElapsedTimer Clock;
        Clock.start();
        // An attempt that throws is recorded as it stood.
        struct TRecord {
            TBatchRun& R;
            QElapsedTimer& Clock;
            ~TRecord()
            {
                TAttemptResult& Attempt = R.FAttempts.last();
                Attempt.Milliseconds = Clock.elapsed();
                if (R.FFailure) {
                    Attempt.Failure = R.FFailure->Message;
                    Attempt.SqlState = R.FFailure->SqlState;
                    Attempt.Temporary = R.FFailure->Temporary;
                    Attempt.ConnectionLost = R.FFailure->ConnectionLost;
                }
            }
        };
        TBatchResult Result;
        {
            TRecord Record{*this, Clock};
            Result = RunOnce(Prepared);
            if (FSevered)
                Log(QStringLiteral("*** The server answered neither the statement nor the cancel within %1 s: the "
                                   "connection was closed under them, and the server rolls back what was open when "
                                   "it wakes")
                        .arg(CancelSeconds),
                    TLogKind::lkMilestone);
            // A failure that another try may not meet is retried as it is;
            // else the statement that failed is found by running them again
            // one at a time, in a transaction rolled back however it ends.
            // A connection that went away has nothing left to find.
            const bool Retrying = FFailure && FFailure->Temporary && Retries.Left();
            const bool Lost = FFailure && FFailure->ConnectionLost;
            if (!FUnplaced.isEmpty() && Result.Outcome == TBatchOutcome::boRolledBack && !Retrying && !Lost
                && !StopRequested()) {
                Log(QStringLiteral("*** Running the statements again one at a time to find the one that failed, "
                                   "rolled back however it ends"),
                    TLogKind::lkMilestone);
                const std::optional<TFailureClass> First = std::exchange(FFailure, std::nullopt);
                FFinding = true;
                {
                    const auto Found = qScopeGuard([this] { FFinding = false; });
                    Result = RunOnce(Prepared);
                }
                if (!FFailure)
                    FFailure = First;
            }
            FAttempts.last().Outcome = Result.Outcome;
        }
        // Only a run that was rolled back whole is run again: without the
        // transaction some statements stayed done.
        Result.Temporary =
            UseTransaction && Result.Outcome == TBatchOutcome::boRolledBack && FFailure && FFailure->Temporary;
        const int Pause = Retries.NextPause();
        if (!Result.Temporary || StopRequested() || !Retries.Take(Pause))
            return Result;
        FAttempts.last().Retried = true;
        Log(QStringLiteral("*** Retrying after a conflict (%1): %2")
                .arg(Retries.Counted(), FFailure->Message.section(QLatin1Char('\n'), 0, 0).trimmed()),
            TLogKind::lkMilestone);
        PauseUnlessStopped(Pause, [this] { return StopRequested(); });
        if (StopRequested()) {
            Log(StopLine(), TLogKind::lkMilestone);
            Result.Outcome = TBatchOutcome::boStopped;
            return Result;
        }
        if (FFailure->ConnectionLost) {
            // The server dropped what the lost connection had open. During
            // a failover the hosts may take a while to offer a primary: the
            // failed tries are attempts of their own.
            const QString Failure = ReopenRetrying(
                FConnection, WritingVerb(FirstVerb(Prepared.Options.Template)), Retries, FAttempts,
                [this] { return StopRequested(); },
                [this](const QString& Line, bool Failure) {
                    Log(Line, Failure ? TLogKind::lkFailure : TLogKind::lkMilestone);
                });
            if (!Failure.isEmpty()) {
                if (StopRequested()) {
                    Log(StopLine(), TLogKind::lkMilestone);
                    Result.Outcome = TBatchOutcome::boStopped;
                }
                // Whether another run may succeed is the last failure's to say.
                Result.Temporary = Result.Outcome == TBatchOutcome::boRolledBack && FAttempts.last().Temporary;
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
    TAttempt(TBatchRun& Run, const TPreparedRun& Prepared)
        : R(Run), P(Prepared), Tables(Prepared.Tables), Template(Prepared.Options.Template),
          UseTransaction(Prepared.Options.Transaction), Rules(Prepared.Rules), Empty(size_t(Tables.size()), 0)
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
    // The tables' statements as one (TPreparedRun::Together).
    bool RunTogether(const QList<int>& Places);
    // The tables' statements at Places in one message; false where one
    // failed (recorded where the database says which).
    bool RunMessage(const QList<int>& Places);
    TEnded CheckOutcome();
    TEnded RestartIdentities(QStringList& AfterCommit);
    TEnded CheckOrphans();
    TEnded CheckWrites();
    // What the transaction's account of its writes held by table: rows
    // inserted, updated, deleted.
    using TWritten = QHash<QString, std::array<qint64, 3>>;
    TWritten WrittenSoFar();
    bool RunTable(int Index);
    // The command's text sent, counted as executed.
    void Execute();
    // A table whose statement failed: its account, and the window told.
    void RecordFailure(int Index, const Exception& E, qint64 Milliseconds, const QString& Said);
    // After a statement failed: stopped where Stop was asked, rolled back in
    // the transaction, else the run goes on.
    TEnded AfterFailure();
    QList<int> TablesHoldingRows(const QList<int>& Asked);
    TBatchResult Finish(const QStringList& AfterCommit);

    void RunOwn(const QString& Sql, TLogKind Kind);
    void RestoreKeys();
    bool CountOrphans();
    TBatchResult Stopped();
    TBatchResult RolledBack(TTransactionScope* Scope);
    TBatchResult FailedInTransaction(const QString& Message);

    TBatchRun& R;
    const TPreparedRun& P;
    const QList<TPreparedTable>& Tables;
    const QString& Template;
    const bool UseTransaction;
    const TIdentifierRules Rules;
    TBatchResult Result;
    std::unique_ptr<TTransactionScope> Transaction;
    bool KeysDeferred = false;
    // Per table, whether it holds no rows and its statement is skipped.
    std::vector<char> Empty;
    // What the transaction's account held once the tables were held, before
    // anything of the run: the rows of earlier transactions that the server
    // has not yet moved to its totals.
    TWritten WrittenBefore;
};

TBatchResult TBatchRun::RunOnce(const TPreparedRun& Prepared)
{
    if (!FFinding)
        FUnplaced.clear();
    return TAttempt(*this, Prepared).Run();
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
    // Refused before anything runs; the callers say why in their words
    // first themselves.
    if (!P.Refusals.isEmpty())
        throw Exception(P.Refusals.first());
    // The phases in the order the plan and the dry run list them.
    QStringList AfterCommit;
    for (const TRunPhase Phase : RunPhases()) {
        TEnded Ended;
        switch (Phase) {
        case TRunPhase::rpBegin:
            Ended = Begin();
            break;
        case TRunPhase::rpEmptyTables:
            Ended = FindEmptyTables();
            break;
        case TRunPhase::rpStatements:
            Ended = RunStatements();
            break;
        case TRunPhase::rpCheck:
            Ended = CheckOutcome();
            break;
        case TRunPhase::rpRestart:
            Ended = RestartIdentities(AfterCommit);
            break;
        case TRunPhase::rpOrphans:
            Ended = CheckOrphans();
            break;
        case TRunPhase::rpWrites:
            Ended = CheckWrites();
            break;
        case TRunPhase::rpCommit:
            Ended = Finish(AfterCommit);
            break;
        }
        if (Ended)
            return *Ended;
    }
    return Result;
}

void TBatchRun::TAttempt::RecordStatements()
{
    R.FResults.clear();
    R.FResults.reserve(Tables.size());
    for (const TPreparedTable& Table : Tables) {
        TTableResult Record;
        Record.Table = Table.Name.Entry();
        Record.Statement = Table.Statement;
        R.FResults.append(Record);
    }
}

// A statement of the program's own, logged as Kind and run like the
// template's.
void TBatchRun::TAttempt::RunOwn(const QString& Sql, TLogKind Kind)
{
    R.FCommand.SetCommandText(Sql);
    R.Log(Sql, Kind);
    R.FCommand.Execute();
}

// A failure here is logged and the run goes on ending.
void TBatchRun::TAttempt::RestoreKeys()
{
    if (!KeysDeferred)
        return;
    KeysDeferred = false;
    for (const QString& Sql : P.Deferral->End) {
        try {
            RunOwn(Sql, TLogKind::lkOwnStatement);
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
        R.Log(QStringLiteral("*** %1 of %2 completed before the stop")
                  .arg(Result.Executed)
                  .arg(Counted(Tables.size(), "statement", "statements")),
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
    // Other clients' writes wait from here until the commit; a wait for
    // the hold that times out may pass.
    try {
        if (!P.WaitForStandbys.isEmpty())
            RunOwn(P.WaitForStandbys, TLogKind::lkOwnStatement);
        for (const QString& Sql : P.Hold)
            RunOwn(Sql, TLogKind::lkOwnStatement);
        if (!P.WrittenQuery.isEmpty())
            WrittenBefore = WrittenSoFar();
    } catch (const Exception& E) {
        R.NoteFailure(E);
        if (R.StopRequested()) {
            Result.WaitedForHold = true;
            R.Log(QStringLiteral("*** Another client held a listed table until the run was stopped"),
                  TLogKind::lkMilestone);
        }
        return FailedInTransaction(E.Message());
    }
    if (P.Deferral) {
        R.Log(P.Deferral->Milestone, TLogKind::lkMilestone);
        try {
            KeysDeferred = true;
            for (const QString& Sql : P.Deferral->Begin)
                RunOwn(Sql, TLogKind::lkOwnStatement);
        } catch (const Exception& E) {
            R.NoteFailure(E);
            return FailedInTransaction(E.Message());
        }
    }
    return std::nullopt;
}

// With SkipEmpty, which tables hold no rows, asked inside the transaction:
// first the tables that have no pages at all, where the database tells,
// then whether the others hold a row.
TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::FindEmptyTables()
{
    if (!P.Options.SkipEmpty)
        return std::nullopt;
    // A table the template refuses is not asked about: its refusal is
    // reported in its turn, as without the option.
    QList<int> Asked;
    for (int Index = 0; Index < Tables.size(); ++Index)
        if (Tables[Index].Refusal.isEmpty())
            Asked << Index;
    try {
        QList<THoldingRowsQuery> Queries = P.HoldingRowsQueries;
        if (!P.WithoutPagesQuery.isEmpty()) {
            R.Log(P.WithoutPagesQuery, TLogKind::lkOwnStatement);
            for (const QStringList& Row : R.FConnection.QueryRows(P.WithoutPagesQuery, 1))
                Empty[size_t(Row[0].toInt())] = 1;
            const auto Before = Asked.size();
            Asked.removeIf([this](int Index) { return Empty[size_t(Index)] != 0; });
            if (Asked.size() != Before)
                Queries = HoldingRowsQueries(P.TableNames(), Asked, Rules);
        }
        for (const THoldingRowsQuery& Query : Queries) {
            if (R.StopRequested())
                return Stopped();
            R.Log(Query.Sql, TLogKind::lkOwnStatement);
            if (Query.Listing) {
                const std::vector<QStringList> Rows = R.FConnection.QueryRows(Query.Sql, 1);
                for (int Index : Query.Indexes)
                    Empty[size_t(Index)] = 1;
                for (const QStringList& Row : Rows) {
                    bool Number = false;
                    const int Index = Row[0].trimmed().toInt(&Number);
                    if (Number && Index >= 0 && size_t(Index) < Empty.size())
                        Empty[size_t(Index)] = 0;
                }
                continue;
            }
            const std::vector<QStringList> Rows = R.FConnection.QueryRows(Query.Sql, int(Query.Indexes.size()));
            for (int k = 0; k < Query.Indexes.size() && !Rows.empty(); ++k)
                if (Rows.front().value(k).trimmed() == QLatin1String("0"))
                    Empty[size_t(Query.Indexes[k])] = 1;
        }
        const auto Holding = std::count(Empty.begin(), Empty.end(), 0);
        R.Log(QStringLiteral("*** Skipping empty tables: %1 of %2 %3 rows")
                  .arg(Holding)
                  .arg(Counted(Tables.size(), "table", "tables"))
                  .arg(Holding == 1 ? QStringLiteral("holds") : QStringLiteral("hold")),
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
// The template's statement for one table; false where it failed (the
// failure logged and recorded).
bool TBatchRun::TAttempt::RunTable(int Index)
{
    const QString& Table = Tables[Index].Name.Entry();
    TTableResult& Record = R.FResults[Index];
    if (R.OnTableStart)
        R.OnTableStart(Index, Table);
    const QString Statement = Record.Statement;
    R.FCommand.SetCommandText(Statement);
    QElapsedTimer Clock;
    Clock.start();
    try {
        R.Log(Statement, TLogKind::lkStatement);
        if (!Tables[Index].Refusal.isEmpty())
            throw Exception(Tables[Index].Refusal);
        Execute();
        // A table run again (the outcome check) adds up its rows.
        const qint64 Rows = R.FCommand.RowsAffected();
        Record.RowsAffected = Record.Outcome == TTableResult::trSucceeded && Record.RowsAffected >= 0 && Rows >= 0
                                  ? Record.RowsAffected + Rows
                                  : Rows;
        Record.Outcome = TTableResult::trSucceeded;
        Record.Milliseconds = std::max<qint64>(Record.Milliseconds, 0) + Clock.elapsed();
        return true;
    } catch (const Exception& E) {
        R.NoteFailure(E);
        const QString Message = E.Message() + FoldingHint(E, Template, Table, Rules);
        R.Log(Message, TLogKind::lkFailure);
        RecordFailure(Index, E, Clock.elapsed(), Message);
        return false;
    }
}

void TBatchRun::TAttempt::Execute()
{
    R.FCommand.Execute();
    ++Result.Executed;
}

void TBatchRun::TAttempt::RecordFailure(int Index, const Exception& E, qint64 Milliseconds, const QString& Said)
{
    TTableResult& Record = R.FResults[Index];
    ++Result.Failed;
    Record.Outcome = TTableResult::trFailed;
    Record.Milliseconds = Milliseconds;
    Record.Message = E.Message();
    if (const auto* Database = dynamic_cast<const EDatabaseError*>(&E))
        Record.SqlState = Database->SqlState();
    if (R.OnTableFailed)
        R.OnTableFailed(Index, Said);
}

TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::AfterFailure()
{
    if (R.StopRequested())
        return Stopped();
    if (Transaction)
        return RolledBack(Transaction.get());
    return std::nullopt;
}

// One statement for the tables at Places: each table's result is the
// statement's, its time a share of the statement's.
bool TBatchRun::TAttempt::RunTogether(const QList<int>& Places)
{
    const QString Statement = P.TogetherStatement(Places);
    for (int Index : Places)
        if (R.OnTableStart)
            R.OnTableStart(Index, Tables[Index].Name.Entry());
    R.FCommand.SetCommandText(Statement);
    QElapsedTimer Clock;
    Clock.start();
    try {
        R.Log(Statement, TLogKind::lkStatement);
        Execute();
        const qint64 Share = Clock.elapsed() / Places.size();
        for (int Index : Places) {
            TTableResult& Record = R.FResults[Index];
            Record.Outcome = TTableResult::trSucceeded;
            Record.RowsAffected = 0;
            Record.Milliseconds = Share;
        }
        return true;
    } catch (const Exception& E) {
        R.NoteFailure(E);
        R.Log(E.Message(), TLogKind::lkFailure);
        for (int Index : Places)
            RecordFailure(Index, E, Clock.elapsed() / Places.size(), E.Message());
        return false;
    }
}

// A statement as one of several in a message: without its final ";", which
// would add an empty statement and its result.
static QString InMessage(const QString& Statement)
{
    qsizetype End = Statement.size();
    while (End > 0 && Statement[End - 1].isSpace())
        --End;
    if (End > 0 && Statement[End - 1] == QLatin1Char(';'))
        --End;
    return Statement.left(End);
}

bool TBatchRun::TAttempt::RunMessage(const QList<int>& Places)
{
    if (Places.size() == 1)
        return RunTable(Places.front());
    // Logged as the server takes them up: in turn where the driver reads
    // each result as it comes, else all as they are sent.
    const bool InTurn = P.Messages == TMessageAnswers::maInTurn;
    const auto Starting = [&](int Place) {
        const int Index = Places[Place];
        if (R.OnTableStart)
            R.OnTableStart(Index, Tables[Index].Name.Entry());
        R.Log(R.FResults[Index].Statement, TLogKind::lkStatement);
    };
    QStringList Texts;
    for (int Place = 0; Place < Places.size(); ++Place) {
        Texts << InMessage(R.FResults[Places[Place]].Statement);
        if (!InTurn || Place == 0)
            Starting(Place);
    }
    R.FCommand.SetCommandText(Texts.join(QStringLiteral(";\n")));
    QElapsedTimer Clock;
    Clock.start();
    qint64 Last = 0;
    int Read = 0;
    try {
        const auto OnResult = [&](int Place, qint64 Rows) {
            if (Place >= Places.size())
                return;
            TTableResult& Record = R.FResults[Places[Place]];
            Record.Outcome = TTableResult::trSucceeded;
            Record.RowsAffected = Rows;
            const qint64 Now = Clock.elapsed();
            Record.Milliseconds = Now - Last;
            Last = Now;
            ++Result.Executed;
            ++Read;
            if (InTurn && Place + 1 < Places.size())
                Starting(Place + 1);
        };
        R.FCommand.ExecuteEach(OnResult);
        if (R.FCommand.ResultsRead() != Places.size())
            throw Exception(QStringLiteral("The driver answered %1 to %2 statements sent in one message")
                                .arg(Counted(R.FCommand.ResultsRead(), "result", "results"))
                                .arg(Places.size()));
        if (!InTurn)
            for (int Index : Places)
                R.FResults[Index].Milliseconds = Clock.elapsed() / Places.size();
        return true;
    } catch (const Exception& E) {
        R.NoteFailure(E);
        if (InTurn && Read < Places.size()) {
            const int Index = Places[Read];
            const QString Message = E.Message() + FoldingHint(E, Template, Tables[Index].Name.Entry(), Rules);
            R.Log(Message, TLogKind::lkFailure);
            RecordFailure(Index, E, Clock.elapsed() - Last, Message);
            return false;
        }
        // Told as a step, not yet as the failure of a table: the try that
        // follows finds the statement and reports it.
        ++Result.Failed;
        R.Log(QStringLiteral("*** One of the %1 statements sent in one message failed, and the database does not say "
                             "which: %2")
                  .arg(Places.size())
                  .arg(E.Message().section(QLatin1Char('\n'), 0, 0).trimmed()),
              TLogKind::lkMilestone);
        R.FUnplaced = E.Message();
        return false;
    }
}

// The template's statement for each table in turn, several to a message
// where the driver takes them, or one statement for them all.
TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::RunStatements()
{
    QList<int> Together;
    const bool Messages = P.Messages != TMessageAnswers::maNotTaken && !R.FFinding;
    QList<int> Message;
    const auto SendMessage = [&]() -> TEnded {
        if (Message.isEmpty())
            return std::nullopt;
        const QList<int> Places = std::exchange(Message, {});
        if (R.StopRequested())
            return Stopped();
        if (!RunMessage(Places))
            return AfterFailure();
        return std::nullopt;
    };
    for (int Index = 0; Index < Tables.size(); ++Index) {
        if (R.StopRequested())
            return Stopped();
        if (Empty[size_t(Index)]) {
            R.FResults[Index].Outcome = TTableResult::trSkipped;
            if (R.OnTableSkipped)
                R.OnTableSkipped(Index, Tables[Index].Name.Entry());
            continue;
        }
        if (P.Together && Tables[Index].Refusal.isEmpty()) {
            Together << Index;
            continue;
        }
        if (Messages && Tables[Index].Refusal.isEmpty()) {
            Message << Index;
            if (Message.size() >= TPreparedRun::MessageStatements)
                if (TEnded Ended = SendMessage())
                    return Ended;
            continue;
        }
        if (TEnded Ended = SendMessage())
            return Ended;
        if (!RunTable(Index))
            if (TEnded Ended = AfterFailure())
                return Ended;
    }
    if (TEnded Ended = SendMessage())
        return Ended;
    if (!Together.isEmpty()) {
        if (R.StopRequested())
            return Stopped();
        if (!RunTogether(Together))
            if (TEnded Ended = AfterFailure())
                return Ended;
    }
    if (R.StopRequested())
        return Stopped();
    return std::nullopt;
}

// The places of the tables among Asked that hold at least one row.
QList<int> TBatchRun::TAttempt::TablesHoldingRows(const QList<int>& Asked)
{
    return ::TablesHoldingRows(R.FConnection, P, Asked,
                               [this](const QString& Query) { R.Log(Query, TLogKind::lkOwnStatement); });
}

// Where the template empties its table, every table must be empty at the
// end: a table that holds rows again (a trigger of a later table refilled
// it) gets its statement again, in list order, while that empties more of
// them; rows that stay fail the run, each table named with the reason the
// catalogue gives.
TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::CheckOutcome()
{
    if (!P.CheckOutcome || Result.Failed != 0)
        return std::nullopt;
    QList<int> Asked;
    for (int Index = 0; Index < Tables.size(); ++Index)
        if (Tables[Index].Refusal.isEmpty())
            Asked << Index;
    // Held against other writers since the transaction's start, with nothing
    // acting with the deletes, each statement has left its table empty until
    // the commit: there is nothing to ask.
    if (P.Held && !P.RowsMayStay) {
        for (int Index : Asked)
            R.FResults[Index].Emptied = true;
        R.Log(QStringLiteral("*** Checked: every listed table is empty"), TLogKind::lkMilestone);
        return std::nullopt;
    }
    QList<int> Holding;
    try {
        qsizetype Before = Asked.size() + 1;
        // Without the hold another client may have written a table since its
        // statement. Only where a trigger or rule acts are statements sent
        // again; other rows are the run's failure.
        for (;;) {
            if (R.StopRequested())
                return Stopped();
            Holding = TablesHoldingRows(Asked);
            if (Holding.isEmpty() || !P.RowsMayStay || Holding.size() >= Before)
                break;
            Before = Holding.size();
            for (int Index : Holding)
                if (!RunTable(Index)) {
                    if (R.StopRequested())
                        return Stopped();
                    if (Transaction)
                        return RolledBack(Transaction.get());
                    return std::nullopt;
                }
        }
    } catch (const Exception& E) {
        R.NoteFailure(E);
        return Transaction ? FailedInTransaction(E.Message()) : std::optional<TBatchResult>();
    }
    for (int Index : Asked)
        R.FResults[Index].Emptied = !Holding.contains(Index);
    if (Holding.isEmpty()) {
        R.Log(QStringLiteral("*** Checked: every listed table is empty"), TLogKind::lkMilestone);
        return std::nullopt;
    }
    QHash<int, QString> Reasons;
    try {
        Reasons = RowsRemainReasons(R.FConnection, P.TableNames(), Holding);
    } catch (const Exception&) {
        // The catalogue cannot say why: the rows remain all the same.
    }
    for (int Index : Holding) {
        const QString Message =
            QStringLiteral("%1 still holds rows after its statement: %2")
                .arg(Tables[Index].Name.Entry(),
                     Reasons.value(Index, QStringLiteral("rows came in after it, from another client or a trigger the catalogue does not show")));
        ++Result.Failed;
        R.FResults[Index].Message = Message;
        R.Log(Message, TLogKind::lkFailure);
        if (R.OnTableFailed)
            R.OnTableFailed(Index, Message);
    }
    if (Transaction)
        return RolledBack(Transaction.get());
    return std::nullopt;
}

// With Reseed and every statement done, the identities restarted: in the
// transaction, or kept in AfterCommit where such statements commit on their
// own.
TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::RestartIdentities(QStringList& AfterCommit)
{
    if (!P.Options.Reseed || Result.Failed != 0)
        return std::nullopt;
    for (const QString& Kept : P.KeptSequences)
        R.Log(QStringLiteral("*** Sequence not restarted, since an unlisted table takes its values from it too: %1")
                  .arg(Kept),
              TLogKind::lkMilestone);
    try {
        if (P.RestartsAfterCommit)
            AfterCommit = P.Restarts;
        else
            for (const QString& Sql : P.Restarts)
                RunOwn(Sql, TLogKind::lkStatement);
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
    const QString& Sql = P.OrphanQuery;
    R.Log(Sql, TLogKind::lkOwnStatement);
    QStringList Found;
    qint64 Orphans = 0;
    for (const QStringList& Row : R.FConnection.QueryRows(Sql, 2)) {
        const qint64 Count = Row[1].toLongLong();
        if (Count == 0)
            continue;
        const TForeignKey& Key = P.CountedKeys[Row[0].toInt()];
        Orphans += Count;
        Found << QStringLiteral("Foreign key %1: %2 %3 no row of %4")
                     .arg(KeyText(Key))
                     .arg(Count)
                     .arg(Count == 1 ? QStringLiteral("row of %1 references").arg(Key.Referencing)
                                     : QStringLiteral("rows of %1 reference").arg(Key.Referencing),
                          Key.Referenced);
    }
    const qsizetype Keys = P.CountedKeys.size();
    R.Log(QStringLiteral("*** Checked %1 for orphaned rows: %2")
              .arg(Counted(Keys, "foreign key", "foreign keys"))
              .arg(Orphans == 0 ? QStringLiteral("none")
                                : Orphans == 1 ? QStringLiteral("1 row references nothing")
                                               : QStringLiteral("%1 rows reference nothing").arg(Orphans)),
          TLogKind::lkMilestone);
    for (const QString& Line : Found)
        R.Log(Line, TLogKind::lkFailure);
    return !Found.isEmpty();
}

// With the keys' checks put off, or not enforced by the connection, the run
// fails before its commit where it left rows referencing nothing.
TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::CheckOrphans()
{
    if (P.OrphanQuery.isEmpty() || Result.Failed != 0)
        return std::nullopt;
    try {
        if (CountOrphans()) {
            if (Transaction)
                return FailedInTransaction(QString());
            // Without the transaction nothing can be undone: the run says so.
            ++Result.Failed;
        }
    } catch (const Exception& E) {
        R.NoteFailure(E);
        if (Transaction)
            return FailedInTransaction(E.Message());
        ++Result.Failed;
        R.Log(E.Message(), TLogKind::lkFailure);
    }
    return std::nullopt;
}

TBatchRun::TAttempt::TWritten TBatchRun::TAttempt::WrittenSoFar()
{
    R.Log(P.WrittenQuery, TLogKind::lkOwnStatement);
    TWritten Written;
    for (const QStringList& Row : R.FConnection.QueryRows(P.WrittenQuery, wcColumns))
        Written.insert(Row[wcId] + QLatin1Char('\n') + Row[wcSchema] + QLatin1Char('\n') + Row[wcTable],
                       {Row[wcInserted].toLongLong(), Row[wcUpdated].toLongLong(), Row[wcDeleted].toLongLong()});
    return Written;
}

// Where the database keeps an account of what the transaction wrote, every
// table outside the list that the run wrote must be one it may: else it
// rolls back, naming the table, what was done to it and by what.
TBatchRun::TAttempt::TEnded TBatchRun::TAttempt::CheckWrites()
{
    if (P.WrittenQuery.isEmpty() || !Transaction || Result.Failed != 0)
        return std::nullopt;
    QStringList Found;
    try {
        const TWritten Now = WrittenSoFar();
        for (auto It = Now.cbegin(); It != Now.cend(); ++It) {
            const std::array<qint64, 3> Before = WrittenBefore.value(It.key(), {0, 0, 0});
            const std::array<qint64, 3> Done = {(*It)[0] - Before[0], (*It)[1] - Before[1], (*It)[2] - Before[2]};
            if (Done[0] <= 0 && Done[1] <= 0 && Done[2] <= 0)
                continue;
            const QStringList Name = It.key().split(QLatin1Char('\n'));
            const QString Schema = Name.value(1), Table = Name.value(2);
            if (P.MayWriteTable(Schema, Table))
                continue;
            QStringList What;
            const char* const Verbs[] = {"inserted", "updated", "deleted"};
            for (int k = 0; k < 3; ++k)
                if (Done[size_t(k)] > 0)
                    What << QStringLiteral("%1 %2").arg(Counted(Done[size_t(k)], "row", "rows"), QLatin1String(Verbs[k]));
            const QString Entry = CatalogueEntry(Schema, Table, Rules);
            Found << QStringLiteral("%1 was written by the run, but it is not listed: %2, by %3; list it, or allow its "
                                    "writes (--allow-writes %1)")
                         .arg(Entry, What.join(QStringLiteral(", ")),
                              P.Writers.value(TableKey(Schema, Table, Rules),
                                              QStringLiteral("a trigger, rule or key that the catalogue does not "
                                                             "name")));
        }
    } catch (const Exception& E) {
        R.NoteFailure(E);
        return FailedInTransaction(E.Message());
    }
    if (Found.isEmpty())
        return std::nullopt;
    std::sort(Found.begin(), Found.end());
    for (const QString& Line : Found) {
        ++Result.Failed;
        R.Log(Line, TLogKind::lkFailure);
    }
    return RolledBack(Transaction.get());
}

// The summary, the commit, and what commits on its own after it.
TBatchResult TBatchRun::TAttempt::Finish(const QStringList& AfterCommit)
{
    if (Transaction && R.FFinding) {
        // Run again only to find the statement that failed in one message:
        // every statement went through this time, but the run failed.
        R.Log(R.FUnplaced, TLogKind::lkFailure);
        R.Log(QStringLiteral("*** One at a time every statement went through: the failure of the message stands"),
              TLogKind::lkMilestone);
        ++Result.Failed;
        return RolledBack(Transaction.get());
    }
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
        // The database answered the commit: the run is committed, whatever
        // the connection does next.
        if (const QString& Lost = R.FConnection.LostAfterCommit(); !Lost.isEmpty())
            R.Log(QStringLiteral("*** The connection was lost after the commit went through: %1")
                      .arg(Lost.section(QLatin1Char('\n'), 0, 0).trimmed()),
                  TLogKind::lkMilestone);
    }
    // These commit on their own: a failure can no longer undo the run.
    for (const QString& Sql : AfterCommit) {
        try {
            RunOwn(Sql, TLogKind::lkStatement);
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
