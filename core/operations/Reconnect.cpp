#include "Reconnect.h"

#include "ADODB.h"
#include "Exceptions.h"
#include "Failures.h"
#include "PreparedRun.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

int RetryPause(int Try)
{
    const int Base = 100 << std::min(Try, 6);
    return Base * 3 / 4 + int(QRandomGenerator::global()->bounded(Base / 2 + 1));
}

TPreparedRun PrepareRunRetrying(TADOConnection& Connection, const TRunOptions& Options, bool WithPlan, int& Retries,
                                QList<TAttemptResult>& Attempts, const std::function<bool()>& Stopped)
{
    for (int Try = 0;; ++Try) {
        QElapsedTimer Clock;
        Clock.start();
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
            Attempts.append(Attempt);
            const bool Stop = Stopped && Stopped();
            if (!Attempt.Temporary || Retries <= 0 || Stop)
                throw;
        }
        --Retries;
        Attempts.last().Retried = true;
        const int Pause = RetryPause(Try);
        for (int Waited = 0; Waited < Pause && !(Stopped && Stopped()); Waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, Pause - Waited)));
        Connection.Close();
        try {
            Connection.Open();
        } catch (const Exception& E) {
            // Still gone: that is the account of the try that follows.
            TAttemptResult Attempt;
            Attempt.Failure = E.Message();
            if (const auto* Database = dynamic_cast<const EDatabaseError*>(&E))
                Attempt.SqlState = Database->SqlState();
            Attempt.Temporary = true;
            Attempt.ConnectionLost = true;
            Attempts.append(Attempt);
            throw;
        }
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
