#include "Reconnect.h"

#include "ADODB.h"
#include "Catalogue.h"
#include "Exceptions.h"
#include "Failures.h"
#include "PreparedRun.h"
#include "Template.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

int RetryPause(int Try)
{
    // 0.1 s doubling up to 3.2 s: a failover's half a minute is crossed in
    // a dozen tries, and the new primary is found within seconds of it.
    const int Base = 100 << std::min(Try, 5);
    return Base * 3 / 4 + int(QRandomGenerator::global()->bounded(Base / 2 + 1));
}

TRetryBudget::TRetryBudget(const TRunOptions& Options)
    : FRetries(Options.RetryFor > 0 && Options.Retries <= 0 ? std::numeric_limits<int>::max() : Options.Retries),
      FSeconds(Options.RetryFor)
{
    if (!Options.Transaction)
        FRetries = 0, FSeconds = 0;
}

bool TRetryBudget::Take(int Pause)
{
    if (!FClock.isValid())
        FClock.start();
    if (FTaken >= FRetries)
        return false;
    if (FSeconds > 0 && FClock.elapsed() + Pause > qint64(FSeconds) * 1000)
        return false;
    ++FTaken;
    return true;
}

bool TRetryBudget::Left() const
{
    return FTaken < FRetries && (FSeconds <= 0 || !FClock.isValid() || FClock.elapsed() < qint64(FSeconds) * 1000);
}

QString TRetryBudget::Counted() const
{
    if (FSeconds <= 0)
        return QStringLiteral("%1 of %2").arg(FTaken).arg(FRetries);
    const qint64 Left = std::max<qint64>(0, qint64(FSeconds) * 1000 - FClock.elapsed());
    return QStringLiteral("%1, %2 s left").arg(FTaken).arg((Left + 999) / 1000);
}

void PauseUnlessStopped(int Milliseconds, const std::function<bool()>& Stopped)
{
    for (int Waited = 0; Waited < Milliseconds && !(Stopped && Stopped()); Waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, Milliseconds - Waited)));
}

QString ReopenRetrying(TADOConnection& Connection, bool Writes, TRetryBudget& Budget, QList<TAttemptResult>& Attempts,
                       const std::function<bool()>& Stopped,
                       const std::function<void(const QString& Line, bool Failure)>& Log)
{
    // Asked before the close, which forgets it: the failures of a login are
    // read in the words of the database that was reached before.
    const TDatabase& Unit = Connection.Database().Known()
                                ? Connection.Database()
                                : TIdentifierRules::ForConnectionString(Connection.ConnectionString()).Database();
    for (;;) {
        QElapsedTimer Clock;
        Clock.start();
        TAttemptResult Attempt;
        QString Said;
        Connection.Close();
        try {
            Connection.Open();
            Attempt.Node = Connection.Node();
            Attempt.Role = Connection.Role();
            const QString ReadOnly = Writes ? Connection.Database().ReadOnlyReason(Connected(Connection)) : QString();
            if (ReadOnly.isEmpty())
                return QString();
            // A standby that a failover has not promoted yet.
            Said = QStringLiteral("connected again, but %1").arg(ReadOnly);
            Attempt.Failure = Said;
            Attempt.Temporary = true;
        } catch (const Exception& E) {
            Said = E.Message().trimmed();
            Attempt.Failure = QStringLiteral("cannot connect again: %1").arg(Said);
            if (const auto* Database = dynamic_cast<const EDatabaseError*>(&E)) {
                Attempt.SqlState = Database->SqlState();
                Attempt.Temporary = Unit.ConnectFailureMayPass(Database->SqlState(), Database->NativeError(), E.Message())
                                    || Connection.LostBy(E);
            }
        }
        Attempt.ConnectionLost = true;
        Attempt.Milliseconds = Clock.elapsed();
        Connection.Close();
        Attempts.append(Attempt);
        const int Wait = Budget.NextPause();
        if (!Attempt.Temporary || (Stopped && Stopped()) || !Budget.Take(Wait)) {
            Log(Attempt.Failure, true);
            return Attempt.Failure;
        }
        Attempts.last().Retried = true;
        Log(QStringLiteral("*** Retrying after a failed reconnect (%1): %2")
                .arg(Budget.Counted(), Said.section(QLatin1Char('\n'), 0, 0).trimmed()),
            false);
        PauseUnlessStopped(Wait, Stopped);
        if (Stopped && Stopped())
            return Attempt.Failure;
    }
}

TPreparedRun PrepareRunRetrying(TADOConnection& Connection, const TRunOptions& Options, bool WithPlan,
                                TRetryBudget& Budget, QList<TAttemptResult>& Attempts,
                                const std::function<bool()>& Stopped)
{
    for (;;) {
        QElapsedTimer Clock;
        Clock.start();
        int Wait = 0;
        try {
            return PrepareRun(Connection, Options, WithPlan);
        } catch (const Exception& E) {
            const TFailureClass Class = ClassifyFailure(E, Connection);
            TAttemptResult Attempt;
            Attempt.Failure = Class.Message;
            Attempt.SqlState = Class.SqlState;
            // A connection lost here took nothing with it: nothing was sent.
            Attempt.ConnectionLost = Class.ConnectionLost;
            Attempt.Temporary = Class.ConnectionLost;
            Attempt.Milliseconds = Clock.elapsed();
            Attempt.Node = Connection.Node();
            Attempt.Role = Connection.Role();
            Attempts.append(Attempt);
            Wait = Budget.NextPause();
            if (!Attempt.Temporary || (Stopped && Stopped()) || !Budget.Take(Wait))
                throw;
        }
        Attempts.last().Retried = true;
        PauseUnlessStopped(Wait, Stopped);
        // Still gone: the last attempt is the account of it, and what it
        // says is thrown.
        const QString Failure = ReopenRetrying(Connection, WritingVerb(FirstVerb(Options.Template)), Budget, Attempts,
                                               Stopped, [](const QString&, bool) {});
        if (!Failure.isEmpty())
            throw Exception(Failure);
    }
}

TPreparedConnection::TPreparedConnection(TADOConnection& Connection, TRunOptions Options, bool WithPlan)
    : FConnection(Connection), FOptions(std::move(Options)), FWithPlan(WithPlan)
{
}

TPreparedConnection::TPreparedConnection(TADOConnection& Connection, TRunOptions Options, bool WithPlan,
                                         TPreparedRun Prepared)
    : FConnection(Connection), FOptions(std::move(Options)), FWithPlan(WithPlan), FRun(std::move(Prepared))
{
}

QString TPreparedConnection::Reopen(bool Lost)
{
    if (Lost)
        FConnection.Close();
    if (FConnection.Connected())
        return QString();
    FConnection.Close();
    try {
        FConnection.Open();
    } catch (const Exception& E) {
        return QStringLiteral("cannot connect: %1").arg(E.Message());
    }
    // The server may have changed while it was away.
    try {
        FChanged = Prepare() || FChanged;
    } catch (const Exception& E) {
        if (FConnection.LostBy(E)) {
            FConnection.Close();
            return QStringLiteral("cannot connect: %1").arg(E.Message());
        }
        throw Exception(QStringLiteral("cannot read the catalogue: %1").arg(E.Message()));
    }
    return QString();
}

bool TPreparedConnection::Prepare()
{
    // Asked first: a change while the catalogue is read shows next time.
    const QString Version = AskSchemaVersion(FConnection, FOptions.Tables);
    TPreparedRun Again = PrepareRun(FConnection, FOptions, FWithPlan);
    Again.SchemaVersion = Version;
    const bool Changed = Fingerprint(Again) != Fingerprint(FRun);
    FRun = std::move(Again);
    return Changed;
}

bool TPreparedConnection::PrepareIfChanged()
{
    const QString Version = AskSchemaVersion(FConnection, FOptions.Tables);
    if (Version == FRun.SchemaVersion && !Version.isEmpty())
        return false;
    TPreparedRun Again = PrepareRun(FConnection, FOptions, FWithPlan);
    Again.SchemaVersion = Version;
    FRun = std::move(Again);
    return true;
}

void TPreparedConnection::KeepOwnChanges()
{
    const auto& Steps = FRun.Steps();
    if (FRun.SchemaVersion.isEmpty()
        || std::none_of(Steps.cbegin(), Steps.cend(),
                        [](const TRunStep& Step) { return Step.Kind == TRunStep::skRestart; }))
        return;
    FRun.SchemaVersion = AskSchemaVersion(FConnection, FOptions.Tables);
}

bool TPreparedConnection::TakeChanged()
{
    return std::exchange(FChanged, false);
}

QString TPreparedConnection::Fingerprint(const TPreparedRun& Run)
{
    // The schema's version first: a migration changes what the run depends
    // on even where it sends the same.
    QStringList Parts{Run.SchemaVersion};
    for (const TRunStep& Step : Run.Steps())
        Parts << QString::number(int(Step.Kind)) + QLatin1Char(':') + QString::number(Step.Table) + QLatin1Char(':')
                     + Step.Text;
    for (const TPlanFinding& Finding : Run.Plan.Findings)
        Parts << Finding.Text;
    Parts << Run.Refusals;
    return Parts.join(QLatin1Char('\n'));
}
