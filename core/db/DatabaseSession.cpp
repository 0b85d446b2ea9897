#include "DatabaseSession.h"

#include "ADODB.h"
#include "ConnectionKeys.h"
#include "Exceptions.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The threads of abandoned jobs that have not ended yet.
struct TAbandonedThreads {
    std::mutex Lock;
    std::condition_variable Ended;
    int Running = 0;

    // Never destroyed: a thread may end after the process's own teardown.
    static TAbandonedThreads& Instance()
    {
        static auto* Threads = new TAbandonedThreads;
        return *Threads;
    }

    void Add()
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        // Once: as the application object goes, before the libraries do.
        static const bool Registered = [] {
            qAddPostRoutine(&TAbandonedThreads::WaitAtExit);
            return true;
        }();
        Q_UNUSED(Registered);
        ++Running;
    }

    void Remove()
    {
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            --Running;
        }
        Ended.notify_all();
    }

    // A login that hangs ends at its timeout; a driver that ignores it is
    // not waited for past half a minute.
    static void WaitAtExit()
    {
        TAbandonedThreads& Threads = Instance();
        std::unique_lock<std::mutex> Guard(Threads.Lock);
        Threads.Ended.wait_for(Guard, std::chrono::seconds(30), [&] { return Threads.Running == 0; });
    }
};

} // namespace

// Where the worker's reports go: the session while it exists. Reports wait
// in one queue, emptied by one queued call on the session's thread, so that
// a run that logs many lines costs one event per batch of them, not one per
// line. The worker posts under the lock, and the session's destructor clears
// the pointer under it, so that no report is posted to a session that is gone.
struct TDatabaseSession::TSink {
    std::mutex Lock;
    TDatabaseSession* Session = nullptr;
    std::vector<std::pair<quint64, std::function<void()>>> Pending;

    // Runs Call on the session's thread, if the job is still the session's.
    void Post(quint64 JobId, std::function<void()> Call)
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        if (!Session)
            return;
        const bool First = Pending.empty();
        Pending.emplace_back(JobId, std::move(Call));
        if (First) {
            TDatabaseSession* Target = Session;
            QMetaObject::invokeMethod(Target, [Target] { Target->FSink->Deliver(); }, Qt::QueuedConnection);
        }
    }

    // The job's end: the session is free again before OnDone runs, so that
    // OnDone may start the next job.
    void Done(quint64 JobId, std::function<void(std::exception_ptr)> OnDone, std::exception_ptr Failure)
    {
        TDatabaseSession* Target = nullptr;
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Target = Session;
        }
        if (!Target)
            return;
        Post(JobId, [Target, OnDone = std::move(OnDone), Failure] {
            Target->FBusy = false;
            if (OnDone)
                OnDone(Failure);
        });
    }

    // On the session's thread: runs what waits, in order, skipping reports
    // of a job that is no longer the session's.
    void Deliver()
    {
        std::vector<std::pair<quint64, std::function<void()>>> Calls;
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Calls.swap(Pending);
        }
        for (auto& [JobId, Call] : Calls)
            if (Session && Session->FBusy && Session->FJobId == JobId)
                Call();
    }
};

// A thread with its own connection, running what is queued for it in order.
// The connection is made and destroyed on the thread.
struct TDatabaseSession::TWorker {
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::function<void(TADOConnection&, TADOCommand&)>> Queue;
    bool Quit = false;
    TADOConnection* Connection = nullptr; // set while the thread runs
    TADOCommand* Command = nullptr;
    // Counted among the abandoned threads until it ends.
    bool Abandoned = false;

    static void Loop(const std::shared_ptr<TWorker>& Self)
    {
        TADOConnection Connection;
        TADOCommand Command;
        Command.SetConnection(&Connection);
        {
            const std::lock_guard<std::mutex> Guard(Self->Lock);
            Self->Connection = &Connection;
            Self->Command = &Command;
        }
        Self->Changed.notify_all();
        for (;;) {
            std::function<void(TADOConnection&, TADOCommand&)> Job;
            {
                std::unique_lock<std::mutex> Guard(Self->Lock);
                Self->Changed.wait(Guard, [&] { return Self->Quit || !Self->Queue.empty(); });
                if (Self->Queue.empty())
                    break;
                Job = std::move(Self->Queue.front());
                Self->Queue.pop_front();
            }
            Job(Connection, Command);
        }
        const std::lock_guard<std::mutex> Guard(Self->Lock);
        Self->Connection = nullptr;
        Self->Command = nullptr;
    }

    // The thread's whole life; the connection is gone when it returns.
    static void Run(const std::shared_ptr<TWorker>& Self)
    {
        Loop(Self);
        bool WasAbandoned = false;
        {
            const std::lock_guard<std::mutex> Guard(Self->Lock);
            WasAbandoned = Self->Abandoned;
        }
        if (WasAbandoned)
            TAbandonedThreads::Instance().Remove();
    }

    // Lets the thread go on by itself, counted until it ends.
    void Abandon()
    {
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Abandoned = true;
        }
        TAbandonedThreads::Instance().Add();
        Finish();
        Thread.detach();
    }

    void Enqueue(std::function<void(TADOConnection&, TADOCommand&)> Job)
    {
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Queue.push_back(std::move(Job));
        }
        Changed.notify_all();
    }

    // Ends the thread once what is queued has run.
    void Finish()
    {
        {
            const std::lock_guard<std::mutex> Guard(Lock);
            Quit = true;
        }
        Changed.notify_all();
    }
};

TDatabaseSession::TDatabaseSession(QObject* Parent) : QObject(Parent), FSink(std::make_shared<TSink>())
{
    FSink->Session = this;
    NewWorker();
}

TDatabaseSession::~TDatabaseSession()
{
    {
        const std::lock_guard<std::mutex> Guard(FSink->Lock);
        FSink->Session = nullptr;
    }
    // A job that hangs is left to end by itself; anything else is waited for.
    if (FBusy) {
        FWorker->Abandon();
    } else {
        FWorker->Finish();
        FWorker->Thread.join();
    }
}

void TDatabaseSession::NewWorker()
{
    auto Worker = std::make_shared<TWorker>();
    Worker->Thread = std::thread([Worker] { TWorker::Run(Worker); });
    std::unique_lock<std::mutex> Guard(Worker->Lock);
    Worker->Changed.wait(Guard, [&] { return Worker->Connection != nullptr; });
    FWorker = std::move(Worker);
}

bool TDatabaseSession::Start(TJob Job)
{
    if (FBusy)
        return false;
    FBusy = true;
    const quint64 Id = ++FJobId;
    std::shared_ptr<TSink> Sink = FSink;
    FWorker->Enqueue([Sink, Id, Job = std::move(Job)](TADOConnection& Connection, TADOCommand& Command) {
        const TPost Post = [Sink, Id](std::function<void()> Call) { Sink->Post(Id, std::move(Call)); };
        std::exception_ptr Failure;
        // A cancel meant for an earlier job does not fail this one.
        Connection.ResetCancel();
        try {
            if (Job.Connect) {
                Connection.Close();
                Connection.SetConnectionString(Job.ConnectionString);
                Connection.SetAllowance(Job.Allowance);
                // The box says where it tried: the server, the database.
                try {
                    Connection.Open();
                } catch (const EDatabaseError& E) {
                    const QString Target = ConnectionTarget(Job.ConnectionString);
                    if (Target.isEmpty())
                        throw;
                    throw EDatabaseError(QStringLiteral("Cannot connect to %1: %2").arg(Target, E.Message()),
                                         E.SqlState(), E.NativeError());
                }
                if (Job.OnConnected)
                    Post(Job.OnConnected);
            }
            if (Job.Work) {
                try {
                    Job.Work(Connection, Command, Post);
                } catch (const EDatabaseError& E) {
                    const QString Target = ConnectionTarget(Job.ConnectionString);
                    if (Job.Step.isEmpty() || Target.isEmpty())
                        throw;
                    throw EDatabaseError(QStringLiteral("%1 %2: %3").arg(Job.Step, Target, E.Message()), E.SqlState(),
                                         E.NativeError());
                }
            }
        } catch (...) {
            Failure = std::current_exception();
        }
        Sink->Done(Id, Job.OnDone, Failure);
    });
    return true;
}

void TDatabaseSession::Abandon()
{
    if (!FBusy)
        return;
    FBusy = false;
    ++FJobId;
    CancelQueries();
    FWorker->Abandon();
    NewWorker();
}

void TDatabaseSession::CancelQueries()
{
    const std::lock_guard<std::mutex> Guard(FWorker->Lock);
    if (FWorker->Connection)
        FWorker->Connection->Cancel();
}

void TDatabaseSession::Close()
{
    if (!FBusy)
        FWorker->Enqueue([](TADOConnection& Connection, TADOCommand&) { Connection.Close(); });
}

TADOConnection* TDatabaseSession::Connection() const
{
    return FWorker->Connection;
}

TADOCommand* TDatabaseSession::Command() const
{
    return FWorker->Command;
}

bool TDatabaseSession::AbandonedJobsRunning()
{
    TAbandonedThreads& Threads = TAbandonedThreads::Instance();
    const std::lock_guard<std::mutex> Guard(Threads.Lock);
    return Threads.Running > 0;
}
